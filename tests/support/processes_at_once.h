#pragma once
// Copies of this process doing work at the same moment, as two copies of the
// program do when both write their settings.
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <vector>

namespace qvtest {

// Runs work(i) for i = 0 .. count-1, each in a child process of its own; the
// children wait for one another and start together. True when every child's
// work returned true (an exception counts as false).
inline bool RunInProcessesAtOnce(int count, const std::function<bool(int index)>& work) {
  int start[2];
  if (pipe(start) != 0) return false;
  std::vector<pid_t> children;
  for (int i = 0; i < count; ++i) {
    const pid_t child = fork();
    if (child == 0) {
      close(start[1]);
      char go;
      // The end of the pipe, when the parent closes it, is the start.
      while (read(start[0], &go, 1) > 0) {
      }
      bool done = false;
      try {
        done = work(i);
      } catch (...) {
      }
      _exit(done ? 0 : 1);
    }
    if (child > 0) children.push_back(child);
  }
  close(start[0]);
  close(start[1]);
  bool all = static_cast<int>(children.size()) == count;
  for (pid_t child : children) {
    int status = 0;
    all = waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0 && all;
  }
  return all;
}

}  // namespace qvtest
