// When the desktop's opener refuses an address or a document, the message
// names what is missing, as the desktop's own settings (xdg-mime) tell it: a
// web browser, a program for that kind of document, or the opener itself.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "model_root.h"
#include "platform/rtl/threads.h"
#include "platform/win/shell.h"
#include "queued_reports.h"
#include "test_support.h"

namespace {

// Set in a child that ends through exit(): how long its last exit step (after
// the destructors of its statics) waits, so that a watcher still running
// comes to its end while the program is ending.
std::atomic<int> gLingerAtExitMs{0};
__attribute__((destructor)) void LingerAtExit() {
  if (const int ms = gLingerAtExitMs.load()) usleep(useconds_t(ms) * 1000);
}

class ShellRefusal : public ModelRootTest {
protected:
  void SetUp() override {
    ModelRootTest::SetUp();
    bin = Root() + "/refusal-bin";
    std::filesystem::create_directories(bin);
    // An opener that refuses everything, and desktop settings read from files:
    // "filetype" answers with type.txt, "default X" with the file named after X.
    Script("xdg-open", "exit 4\n");
    Script("xdg-mime",
           "case \"$2\" in\n"
           "  filetype) f='" + Root() + "/type.txt' ;;\n"
           "  default) f='" + Root() + "/default-'$(echo \"$3\" | tr / _) ;;\n"
           "  *) exit 1 ;;\n"
           "esac\n"
           "[ -e \"$f\" ] && cat \"$f\"\n"
           "exit 0\n");
    const char* path = std::getenv("PATH");
    savedPath = path ? path : "";
    setenv("PATH", (bin + ":" + savedPath).c_str(), 1);
    SetShellErrorReporter([this](HWND, const std::string& text) { told.push_back(text); });
    SetShellExecuteHandler(OpenWithDesktop);
  }
  void TearDown() override {
    setenv("PATH", savedPath.c_str(), 1);
    SetShellErrorReporter(nullptr);
    SetShellExecuteHandler(nullptr);
    ClearShellExecuteLog();
    ModelRootTest::TearDown();
  }
  void Script(const std::string& name, const std::string& body) {
    const std::string text = "#!/bin/sh\n" + body;
    qvtest::WriteFileBytes(bin + "/" + name, std::vector<uint8_t>(text.begin(), text.end()));
    std::filesystem::permissions(bin + "/" + name, std::filesystem::perms::owner_all);
  }
  void Answer(const std::string& file, const std::string& text) {
    qvtest::WriteFileBytes(Root() + "/" + file, std::vector<uint8_t>(text.begin(), text.end()));
  }
  // What the user is told about the request, which the opener refuses when
  // it runs (told when it ends), or which cannot reach an opener at all.
  std::string Told(const char* file, bool reachesOpener = true) {
    told.clear();
    HWND window = reinterpret_cast<HWND>(intptr_t{0x1234});
    const intptr_t code = reinterpret_cast<intptr_t>(ShellExecute(window, nullptr, file, "", "", SW_SHOWNORMAL));
    if (reachesOpener) EXPECT_GT(code, 32) << file;
    else EXPECT_EQ(code, SE_ERR_NOASSOC) << file;
    WaitForReports(told, 1);
    return told.size() == 1 ? told[0] : "(" + std::to_string(told.size()) + " messages)";
  }
  std::string bin, savedPath;
  std::vector<std::string> told;
};

TEST_F(ShellRefusal, TheMessageNamesWhatTheDesktopLacks) {
  qvtest::WriteFileBytes(Root() + "/readme.txt", {'h'});
  const std::string readme = Root() + "/readme.txt";
  struct Case {
    const char* name;
    std::function<void()> settings;
    const char* file;
    std::vector<std::string> said;
  };
  const std::vector<Case> cases = {
      {"no browser", [] {}, "https://example.org/page",
       {"No web browser is set up on this desktop to open \"https://example.org/page\"", "Install a web browser"}},
      {"no browser for http either", [] {}, "http://example.org/", {"No web browser is set up"}},
      {"a browser that refused", [this] { Answer("default-x-scheme-handler_https", "firefox.desktop\n"); },
       "https://example.org/page", {"web browser of this desktop (firefox.desktop) did not open \"https://example.org/page\""}},
      {"no program for mail addresses", [] {}, "mailto:someone@example.org",
       {"No program on this desktop is set up for \"mailto:\" addresses", "mailto:someone@example.org"}},
      {"no program for text", [this] { Answer("type.txt", "text/plain\n"); }, "C:\\readme.txt",
       {"No program on this desktop is set up to open documents of the kind text/plain", readme}},
      {"a program for text that refused",
       [this] {
         Answer("type.txt", "text/plain\n");
         Answer("default-text_plain", "vim.desktop\n");
       },
       "C:\\readme.txt", {"(vim.desktop) did not open", readme}},
  };
  for (const Case& c : cases) {
    for (const char* f : {"type.txt", "default-x-scheme-handler_https", "default-text_plain"})
      std::filesystem::remove(Root() + "/" + f);
    c.settings();
    const std::string text = Told(c.file);
    for (const std::string& part : c.said) EXPECT_NE(text.find(part), std::string::npos) << c.name << ": " << text;
    // The opener is there: the message does not send the user looking for it.
    EXPECT_EQ(text.find("xdg-open"), std::string::npos) << c.name << ": " << text;
  }
  // No opener at all: that is what is missing.
  std::filesystem::remove(bin + "/xdg-open");
  setenv("PATH", bin.c_str(), 1);
  const std::string text = Told("https://example.org/page", false);
  EXPECT_NE(text.find("xdg-open is not installed"), std::string::npos) << text;
  EXPECT_NE(text.find("xdg-utils"), std::string::npos) << text;
  // A handler other than the desktop's opener gives no reason: the plain words.
  SetShellExecuteHandler([](const TShellExecuteRequest&) { return false; });
  EXPECT_EQ(Told("https://example.org/x", false), "No program on this desktop opens \"https://example.org/x\".");
}

// An opener that is slow to refuse: the caller is not held meanwhile, and the
// refusal is told when it comes, naming what the desktop lacks. The opener
// refuses only once the test lets it (or after two minutes, should the test
// hang), so nothing here depends on how fast the machine is.
TEST_F(ShellRefusal, ASlowRefusalIsToldWhenItEndsAndHoldsNoOne) {
  const std::string ended = Root() + "/ended", release = Root() + "/release";
  Script("xdg-open", "i=0\nwhile [ ! -e '" + release + "' ] && [ $i -lt 1200 ]; do sleep 0.1; i=$((i + 1)); done\n"
                     "touch '" + ended + "'\nexit 4\n");
  HWND window = reinterpret_cast<HWND>(intptr_t{0x1234});
  EXPECT_GT(reinterpret_cast<intptr_t>(ShellExecute(window, nullptr, "https://example.org/slow", "", "", SW_SHOWNORMAL)), 32);
  // Back while the opener still works.
  EXPECT_FALSE(std::filesystem::exists(ended));
  // The caller's loop keeps turning while the opener works, with nothing to tell.
  for (int turn = 0; turn < 20; ++turn) CheckSynchronize(10);
  EXPECT_FALSE(std::filesystem::exists(ended));
  EXPECT_TRUE(told.empty());
  qvtest::WriteFileBytes(release, {});
  EXPECT_TRUE(WaitForReports(told, 1));
  EXPECT_TRUE(std::filesystem::exists(ended));
  ASSERT_EQ(told.size(), 1u);
  EXPECT_NE(told[0].find("No web browser is set up on this desktop to open \"https://example.org/slow\""),
            std::string::npos) << told[0];
}

// Whether a thread of this program has the name (the opener's watcher names
// itself after what it waits for).
bool ThreadNamed(const std::string& name) {
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    // A thread that ended since the folder was listed has no name to read.
    std::ifstream in(it->path() / "comm");
    std::string comm;
    if (in && std::getline(in, comm) && comm == name) return true;
  }
  return false;
}

// The opener hands the document to a viewer and fails when the viewer fails,
// as the desktop's xdg-open does where it waits for the viewer. A viewer that
// fails at once did not open it: told. One that showed the document (it runs
// until the test has seen its watcher judge so) and fails when it is closed
// later opened it: nothing is told, and the desktop is not even asked why.
TEST_F(ShellRefusal, AViewerThatFailsAtOnceIsToldOneThatFailsAfterShowingTheDocumentIsNot) {
  const std::string asked = Root() + "/asked", release = Root() + "/release";
  Script("xdg-mime", "echo \"$*\" >> '" + asked + "'\nexit 0\n");
  Script("xdg-open", "'" + bin + "/viewer' \"$1\" || exit 4\nexit 0\n");
  Script("viewer", "exit 1\n");
  EXPECT_NE(Told("https://example.org/at-once").find("No web browser is set up on this desktop"), std::string::npos);

  Script("viewer", "i=0\nwhile [ ! -e '" + release + "' ] && [ $i -lt 1800 ]; do sleep 0.1; i=$((i + 1)); done\nexit 1\n");
  told.clear();
  std::filesystem::remove(asked);
  HWND window = reinterpret_cast<HWND>(intptr_t{0x1234});
  EXPECT_GT(reinterpret_cast<intptr_t>(ShellExecute(window, nullptr, "https://example.org/shown", "", "", SW_SHOWNORMAL)), 32);
  EXPECT_TRUE(RunQueuedUntil([] { return ThreadNamed("viewer shown"); }));
  qvtest::WriteFileBytes(release, {});
  // The watcher has ended: whatever it had to tell is queued.
  EXPECT_TRUE(RunQueuedUntil([] { return !ThreadNamed("viewer shown") && !ThreadNamed("opener watch"); }));
  CheckSynchronize(0);
  EXPECT_TRUE(told.empty()) << told.front();
  EXPECT_FALSE(std::filesystem::exists(asked)) << "the desktop was asked why";
}

// An opener that runs no program of its own while it works (it waits on its
// own, or has become the viewer) has no viewer there to fail in its name: its
// watcher, asking past the time a viewer shows in, does not walk through all
// the system's programs each time. It ends with the opener, telling nothing.
TEST_F(ShellRefusal, AnOpenerThatRunsNoProgramIsNotLookedForAmongAllPrograms) {
  const std::string go = Root() + "/go";
  ASSERT_EQ(mkfifo(go.c_str(), 0600), 0);
  Script("xdg-open", "read line < '" + go + "'\nexit 4\n");
  const TOpenerLooks before = DesktopOpenerLooks();
  HWND window = reinterpret_cast<HWND>(intptr_t{0x1234});
  EXPECT_GT(reinterpret_cast<intptr_t>(ShellExecute(window, nullptr, "https://example.org/alone", "", "", SW_SHOWNORMAL)), 32);
  EXPECT_TRUE(RunQueuedUntil([&] { return DesktopOpenerLooks().Asked >= before.Asked + 3; }));
  EXPECT_EQ(DesktopOpenerLooks().Walks, before.Walks);
  // Let go: the opener reads its line (it waits until there is one to read).
  const int fd = open(go.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(write(fd, "\n", 1), 1);
  close(fd);
  EXPECT_TRUE(WaitForReports(told, 1));
  ASSERT_EQ(told.size(), 1u);
  EXPECT_NE(told[0].find("No web browser is set up"), std::string::npos) << told[0];
}

// Run alone by the test below, in a process started with the signals that
// test chose: the program ignores SIGPIPE of its own accord, as it does from
// its start-up on, and opens an address with the desktop's opener, a stand-in
// on PATH that writes down what it was given.
TEST(DesktopOpenerAlone, OpensAnAddressIgnoringSigpipe) {
  const char* facts = std::getenv("QV_OPENER_FACTS");
  if (!facts) GTEST_SKIP() << "runs only as the child of TheOpenerIsTheDesktopsNotTheTerminals";
  std::signal(SIGPIPE, SIG_IGN);
  SetShellExecuteHandler(OpenWithDesktop);
  EXPECT_GT(reinterpret_cast<intptr_t>(ShellExecute(nullptr, nullptr, "https://example.org/", "", "", SW_SHOWNORMAL)), 32);
  EXPECT_TRUE(RunQueuedUntil([&] { return std::filesystem::exists(facts); }));
  SetShellExecuteHandler(nullptr);
}

class DesktopOpener : public ShellRefusal {};

// The opener belongs to the desktop, not to the terminal the program was
// started from: it leads a session of its own (no terminal is its, so one that
// needs a terminal cannot take the program's over), reads nothing from the
// program's standard input, and has SIGPIPE at its default although the
// program ignores it; a signal the program was started ignoring (nohup's
// SIGHUP) it is started ignoring too.
TEST_F(DesktopOpener, TheOpenerIsTheDesktopsNotTheTerminals) {
  const std::string facts = Root() + "/facts";
  Script("xdg-open", "{\n  cat /proc/$$/stat\n  echo\n  readlink /proc/$$/fd/0\n  grep '^SigIgn:' /proc/$$/status\n"
                     "} > '" + facts + ".part'\nmv '" + facts + ".part' '" + facts + "'\nexit 0\n");
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  for (const bool nohup : {false, true}) {
    std::filesystem::remove(facts);
    const pid_t child = fork();
    if (child == 0) {
      // Standard input that a program could read: a pipe.
      int input[2];
      const int log = open((Root() + "/alone.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (pipe(input) != 0 || log < 0) _exit(126);
      dup2(input[0], STDIN_FILENO);
      dup2(log, STDOUT_FILENO);
      dup2(log, STDERR_FILENO);
      std::signal(SIGPIPE, SIG_DFL);
      std::signal(SIGHUP, nohup ? SIG_IGN : SIG_DFL);
      setenv("QV_OPENER_FACTS", facts.c_str(), 1);
      execl(self.c_str(), self.c_str(), "--gtest_filter=DesktopOpenerAlone.*", static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = -1;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "nohup " << nohup << ": " << status;
    ASSERT_TRUE(std::filesystem::exists(facts)) << "nohup " << nohup;
    const std::vector<uint8_t> bytes = qvtest::ReadFileBytes(facts);
    std::istringstream lines(std::string(bytes.begin(), bytes.end()));
    std::string stat, input, ignored;
    std::getline(lines, stat);
    std::getline(lines, input);
    std::getline(lines, input);
    std::getline(lines, ignored);
    // pid (name) state parent group session terminal ...
    std::istringstream fields(stat.substr(stat.rfind(')') + 1));
    std::string state;
    long parent = 0, group = 0, session = 0, terminal = -1;
    fields >> state >> parent >> group >> session >> terminal;
    const long opener = std::atol(stat.c_str());
    EXPECT_EQ(session, opener) << "nohup " << nohup << ": " << stat;
    EXPECT_EQ(group, opener) << stat;
    EXPECT_NE(session, long(getsid(0))) << stat;
    EXPECT_EQ(terminal, 0) << stat;
    EXPECT_EQ(input, "/dev/null");
    const unsigned long long mask = std::stoull(ignored.substr(ignored.find(':') + 1), nullptr, 16);
    EXPECT_FALSE(mask & (1ull << (SIGPIPE - 1))) << ignored;
    EXPECT_EQ((mask & (1ull << (SIGHUP - 1))) != 0, nohup) << ignored;
  }
}

// Run alone by the test below, with a slow refusing opener on PATH: the
// program ends through exit() while the opener is still busy.
TEST(ShellRefusalAtExit, EndingWhileTheOpenerWorks) {
  if (!std::getenv("QV_OPENER_CHILD")) GTEST_SKIP() << "runs only as the child of ARefusalThatComesAsTheProgramEndsIsDropped";
  SetShellErrorReporter([](HWND, const std::string&) {});
  SetShellExecuteHandler(OpenWithDesktop);
  ShellExecute(reinterpret_cast<HWND>(intptr_t{0x1234}), nullptr, "https://example.org/late", "", "", SW_SHOWNORMAL);
  gLingerAtExitMs = 1500;
  std::exit(0);
}

// The program ends while the opener is still busy; its refusal comes after
// the main thread's queue is gone, and is dropped instead of being queued
// into freed memory (the sanitizer build sees that).
TEST_F(ShellRefusal, ARefusalThatComesAsTheProgramEndsIsDropped) {
  Script("xdg-open", "sleep 0.3\nexit 4\n");
  EXPECT_EQ(qvtest::RunTestAlone("ShellRefusalAtExit.EndingWhileTheOpenerWorks", "QV_OPENER_CHILD=1"), 0);
}

}  // namespace
