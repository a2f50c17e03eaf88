#pragma once
// An X server of the program's own (Xvfb) with one screen of the given size
// and no window manager (so no panel either), as a small laptop's: for tests
// that run the real program and for benchmarks that time what goes through an
// X server, so that nothing is shared with another program's windows and
// clipboard. The server goes with the test or benchmark also where that dies
// without ending it.
//
// A server that does not start (it ends at once, or gives no display number
// within the hang limit, as on a machine whose cores are all busy) is tried
// once more; Why() then says what became of each try: how the server ended and
// what it printed.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "hang_limit.h"

namespace qvtest {

class TOwnXServer {
public:
  explicit TOwnXServer(int width = 1024, int height = 768) {
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    for (int attempt = 1; attempt <= 2; ++attempt) {
      const std::string why = Start(screen);
      if (!FDisplay.empty()) {
        FWhy.clear();
        break;
      }
      FWhy += (FWhy.empty() ? "" : "\n") + ("Xvfb -screen 0 " + screen + ", try " + std::to_string(attempt) + ": ") +
              why;
    }
  }
  ~TOwnXServer() {
    End();
    if (FOutput >= 0) close(FOutput);
  }
  TOwnXServer(const TOwnXServer&) = delete;
  TOwnXServer& operator=(const TOwnXServer&) = delete;
  // ":N", or empty when no server could be started.
  const std::string& Display() const { return FDisplay; }
  // Why no server could be started; empty when one was.
  const std::string& Why() const { return FWhy; }
  void End() {
    if (FPid <= 0) return;
    kill(FPid, SIGTERM);
    waitpid(FPid, nullptr, 0);
    FPid = -1;
  }

private:
  // Starts a server; its display's number goes to FDisplay, and what went
  // wrong is returned when it does not come.
  std::string Start(const std::string& screen) {
    // What the server prints goes to a file in memory, read when it fails.
    if (FOutput >= 0) close(FOutput);
    FOutput = memfd_create("xvfb-output", MFD_CLOEXEC);
    // The pipe goes to the server alone, not to what other threads of the
    // test start meanwhile: one of those holding its end would keep it from
    // ending with the server. The child hands the server its end.
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return "no pipe for its display's number";
    // Everything the child needs is made before the fork: a test program may
    // have other threads, one of which could hold the allocator's lock.
    const std::string fd = std::to_string(ready[1]);
    const pid_t test = getpid();
    const int none = open("/dev/null", O_RDONLY | O_CLOEXEC);
    FPid = fork();
    if (FPid == 0) {
      // The server goes with the test program also where that dies without
      // ending it (a crash, a kill), rather than stay behind with its display.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != test) _exit(127);
      close(ready[0]);
      fcntl(ready[1], F_SETFD, 0);
      if (none >= 0) dup2(none, 0);
      const int output = FOutput >= 0 ? FOutput : none;
      if (output >= 0) {
        dup2(output, 1);
        dup2(output, 2);
      }
      // Never reset when its last client leaves: what a test set up on it
      // (RandR monitors, made by xrandr before the program connects) stays.
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
             "-noreset", static_cast<char*>(nullptr));
      _exit(127);
    }
    if (none >= 0) close(none);
    close(ready[1]);
    // The server writes its display's number, then a line's end, once ready;
    // the pipe ends without them when the server ends first.
    std::string number;
    bool ended = false;
    const auto giveUp = std::chrono::steady_clock::now() + qvtest::kHangLimit;
    pollfd in{ready[0], POLLIN, 0};
    while (FPid > 0 && std::chrono::steady_clock::now() < giveUp) {
      if (poll(&in, 1, 100) <= 0) continue;
      char c = 0;
      if (read(ready[0], &c, 1) != 1) {
        ended = true;
        break;
      }
      if (c == '\n') break;
      number += c;
    }
    close(ready[0]);
    if (FPid > 0 && !number.empty() && !ended) {
      FDisplay = ":" + number;
      return {};
    }
    std::string why;
    if (FPid <= 0) {
      why = "it could not be started (no process)";
    } else {
      int status = 0;
      pid_t gone = 0;
      // A server that closed the pipe is ending: it has a moment to be seen
      // ending of itself before it is stopped.
      for (int wait = 0; wait < (ended ? 50 : 1) && gone == 0; ++wait) {
        gone = waitpid(FPid, &status, WNOHANG);
        if (gone == 0 && ended) usleep(20000);
      }
      if (gone == FPid) {
        why = WIFEXITED(status) && WEXITSTATUS(status) == 127 ? "it could not be run (exit status 127: not on PATH?)"
              : WIFEXITED(status) ? "it ended with exit status " + std::to_string(WEXITSTATUS(status))
                                  : "it was ended by signal " + std::to_string(WTERMSIG(status));
      } else {
        why = ended ? "it closed its display's pipe without a number and was stopped"
                    : "it gave no display number within " + std::to_string(qvtest::kHangLimit.count()) +
                          " s and was stopped";
        kill(FPid, SIGKILL);
        waitpid(FPid, nullptr, 0);
      }
      FPid = -1;
    }
    return why + "; it printed: " + Printed();
  }

  // What the server printed, at most the last 4 KB.
  std::string Printed() const {
    if (FOutput < 0) return "(not kept)";
    const off_t size = lseek(FOutput, 0, SEEK_END);
    if (size <= 0) return "nothing";
    const off_t from = size > 4096 ? size - 4096 : 0;
    std::string text(size_t(size - from), '\0');
    const ssize_t got = pread(FOutput, text.data(), text.size(), from);
    text.resize(got > 0 ? size_t(got) : 0);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return "\n" + text;
  }

  pid_t FPid = -1;
  int FOutput = -1;
  std::string FDisplay;
  std::string FWhy;
};

}  // namespace qvtest
