/*
 * Each line goes to standard error and the library's input and output log, then to the sink that
 * SetProgramLogSink set; the lock guards standard error and the sink's slot.
 */
#include "app/program_log.h"

#include <cstdio>
#include <mutex>
#include <utility>

#include "imaging/core/ie_io_log.h"

namespace {

std::mutex& LogLock() {
  static std::mutex lock;
  return lock;
}

TProgramLogSink& Sink() {
  static TProgramLogSink sink;
  return sink;
}

}  // namespace

void WriteProgramLog(const std::string& line) {
  TProgramLogSink sink;
  {
    std::lock_guard<std::mutex> guard(LogLock());
    std::fprintf(stderr, "Quorvane: %s\n", line.c_str());
    std::fflush(stderr);
    // The sink is copied under the lock and called outside it, so a sink that logs or swaps the
    // sink does not block on the lock.
    sink = Sink();
  }
  WriteIOLog(line);
  if (sink) sink(line);
}

TProgramLogSink SetProgramLogSink(TProgramLogSink sink) {
  std::lock_guard<std::mutex> guard(LogLock());
  return std::exchange(Sink(), std::move(sink));
}
