#pragma once
// An X server of the program's own (Xvfb) with one screen of the given size
// and no window manager (so no panel either), as a small laptop's: for tests
// that run the real program and for benchmarks that time what goes through an
// X server, so that nothing is shared with another program's windows and
// clipboard. The server goes with the test or benchmark also where that dies
// without ending it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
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
    int ready[2];
    if (pipe(ready) != 0) return;
    const pid_t test = getpid();
    FPid = fork();
    if (FPid == 0) {
      // The server goes with the test program also where that dies without
      // ending it (a crash, a kill), rather than stay behind with its display.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != test) _exit(127);
      close(ready[0]);
      const int none = open("/dev/null", O_RDWR);
      if (none >= 0) {
        dup2(none, 0);
        dup2(none, 1);
        dup2(none, 2);
      }
      const std::string fd = std::to_string(ready[1]);
      const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
      // Never reset when its last client leaves: what a test set up on it
      // (RandR monitors, made by xrandr before the program connects) stays.
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
             "-noreset", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(ready[1]);
    // The server writes its display's number, then a line's end, once ready.
    std::string number;
    const auto giveUp = std::chrono::steady_clock::now() + qvtest::kHangLimit;
    pollfd in{ready[0], POLLIN, 0};
    while (FPid > 0 && std::chrono::steady_clock::now() < giveUp) {
      if (poll(&in, 1, 100) <= 0) continue;
      char c = 0;
      if (read(ready[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    close(ready[0]);
    if (!number.empty()) FDisplay = ":" + number;
  }
  ~TOwnXServer() { End(); }
  TOwnXServer(const TOwnXServer&) = delete;
  TOwnXServer& operator=(const TOwnXServer&) = delete;
  const std::string& Display() const { return FDisplay; }
  void End() {
    if (FPid <= 0) return;
    kill(FPid, SIGTERM);
    waitpid(FPid, nullptr, 0);
    FPid = -1;
  }

private:
  pid_t FPid = -1;
  std::string FDisplay;
};

}  // namespace qvtest
