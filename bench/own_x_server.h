#pragma once
// An X server of the benchmark's own (Xvfb), so that what it times is not
// shared with another program's windows and clipboard: started with the
// benchmark, ended with it (also where the benchmark dies without ending it).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace benchx {

class TOwnXServer {
public:
  TOwnXServer() {
    int ready[2];
    if (pipe(ready) != 0) return;
    const pid_t parent = getpid();
    FPid = fork();
    if (FPid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(127);
      close(ready[0]);
      const int none = open("/dev/null", O_RDWR);
      if (none >= 0) {
        dup2(none, 0);
        dup2(none, 1);
        dup2(none, 2);
      }
      const std::string fd = std::to_string(ready[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(ready[1]);
    // The server writes its display's number and a line's end once it takes connections.
    std::string number;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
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
  ~TOwnXServer() {
    if (FPid <= 0) return;
    kill(FPid, SIGTERM);
    waitpid(FPid, nullptr, 0);
  }
  TOwnXServer(const TOwnXServer&) = delete;
  TOwnXServer& operator=(const TOwnXServer&) = delete;
  // ":N", or "" when no server could be started.
  const std::string& Display() const { return FDisplay; }

private:
  pid_t FPid = -1;
  std::string FDisplay;
};

}  // namespace benchx
