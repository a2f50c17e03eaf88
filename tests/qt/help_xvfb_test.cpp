// The real program on an X server (Xvfb), used as a person uses it: F1 hands
// the help beside the program to the desktop's opener (a stand-in on PATH
// notes what it gets), an opener that is slow to refuse holds nothing up and
// is told about (also while a menu is open), F1 from a terminal leaves the
// terminal to it, and File > Exit ends the program with status 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "test_support.h"

namespace {

// "" where there is no such file, also one gone since it was seen (a thread's
// name after the thread ended).
std::string ReadText(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  if (in) text << in.rdbuf();
  return text.str();
}

// Waits for done(); the limit only keeps a fault from hanging the test.
bool WaitFor(const std::function<bool()>& done, int seconds = 120) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return done();
}

bool Xdotool(const std::string& arguments) { return qvtest::RunCommand("xdotool " + arguments + " >/dev/null 2>&1") == 0; }

void WriteScript(const std::string& file, const std::string& body) {
  const std::string text = "#!/bin/sh\n" + body;
  qvtest::WriteFileBytes(file, std::vector<uint8_t>(text.begin(), text.end()));
  std::filesystem::permissions(file, std::filesystem::perms::owner_all);
}

// The processes of a session, by /proc: their ids.
std::vector<pid_t> ProcessesInSession(pid_t session) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = ReadText(entry.path().string() + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    // state parent group session ...
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    long parent = 0, group = 0, in = 0;
    fields >> state >> parent >> group >> in;
    if (in == session && state != "Z") found.push_back(pid_t(std::stol(name)));
  }
  return found;
}

// The real program started for a new user (a fresh home), with a stand-in
// xdg-open on PATH that runs the given lines (none: the desktop's own
// xdg-open); its status is written when it ends. On a terminal, it is
// started as a shell starts a program in a terminal: it leads the terminal's
// session, in its foreground, the terminal its standard input and output.
class TRun {
public:
  // prepare sets up the home folder and the environment before the start.
  explicit TRun(const std::string& openerBody, bool onTerminal = false,
                const std::function<void(TRun&)>& prepare = nullptr) {
    bin = home.File("bin");
    std::filesystem::create_directories(bin);
    if (!openerBody.empty()) WriteScript(bin + "/xdg-open", openerBody);
    if (prepare) prepare(*this);
    if (onTerminal) StartOnTerminal();
    else StartInBackground();
    started = started && WaitFor([&] {
      return qvtest::RunCommand("xdotool search --onlyvisible --name '^Quorvane$' 2>/dev/null | head -1", &window) == 0 &&
             !window.empty();
    }, 60);
    window = window.substr(0, window.find('\n'));
    // The program's picture is built in its first idle moments.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  ~TRun() {
    if (FChild <= 0) return;
    if (Status().empty()) {
      kill(FChild, SIGKILL);
      waitpid(FChild, nullptr, 0);
    }
    // What the program left in its terminal's session goes too.
    for (pid_t left : ProcessesInSession(FChild)) kill(left, SIGKILL);
    FStopReading = true;
    if (FReader.joinable()) FReader.join();
    close(FTerminal);
  }
  std::string Pid() const {
    if (FChild > 0) return std::to_string(FChild);
    const std::string id = ReadText(pid);
    return id.substr(0, id.find('\n'));
  }
  // The status it ended with, as a shell writes it; "" while it runs.
  std::string Status() {
    if (FChild <= 0) return ReadText(status);
    int code = 0;
    if (FStatus.empty() && waitpid(FChild, &code, WNOHANG) == FChild)
      FStatus = std::to_string(WIFEXITED(code) ? WEXITSTATUS(code) : 128 + WTERMSIG(code)) + "\n";
    return FStatus;
  }
  // The program's windows on the screen (its main window, menus, boxes).
  size_t Windows() const {
    std::string out;
    qvtest::RunCommand("xdotool search --onlyvisible --pid " + Pid() + " 2>/dev/null", &out);
    size_t lines = 0;
    for (char c : out) lines += c == '\n';
    return lines;
  }
  // The program's windows on the screen, by id.
  std::vector<std::string> WindowIds() const {
    std::string out;
    qvtest::RunCommand("xdotool search --onlyvisible --pid " + Pid() + " 2>/dev/null", &out);
    std::istringstream in(out);
    std::vector<std::string> ids;
    for (std::string id; std::getline(in, id);)
      if (!id.empty()) ids.push_back(id);
    return ids;
  }
  // A window of the program's other than its main one (a box, a menu), the
  // newest listed; "" when there is none.
  std::string OtherWindow() const {
    std::string out;
    qvtest::RunCommand("xdotool search --onlyvisible --pid " + Pid() + " 2>/dev/null", &out);
    std::istringstream in(out);
    std::string id, other;
    while (std::getline(in, id))
      if (!id.empty() && id != window) other = id;
    return other;
  }
  // File > Exit, by keys: Alt+F opens the menu, Up goes round to Exit. The
  // status it ended with ("" when it had to be stopped).
  std::string ExitByMenu() {
    const size_t before = Windows();
    Xdotool("windowfocus --sync " + window);
    Xdotool("key alt+f");
    WaitFor([&] { return Windows() > before; }, 60);
    Xdotool("key Up Return");
    if (WaitFor([&] { return !Status().empty(); }, 60)) return Status();
    // Left running by a failed step: only the program this test started goes.
    if (!Pid().empty()) qvtest::RunCommand("kill " + Pid());
    WaitFor([&] { return !Status().empty(); }, 30);
    return "";
  }
  // The terminal's foreground process group and whether it echoes what is
  // typed (a program that took it over leaves its echo off).
  pid_t TerminalForeground() const { return tcgetpgrp(FTerminal); }
  bool TerminalEchoes() const {
    termios settings{};
    return tcgetattr(FTerminal, &settings) == 0 && (settings.c_lflag & ECHO);
  }
  // What the terminal showed.
  std::string TerminalText() {
    std::lock_guard<std::mutex> lock(FShownLock);
    return FShown;
  }
  qvtest::TempDir home;
  const std::string noted = home.File("opened.txt"), status = home.File("status"), pid = home.File("pid"),
                    log = home.File("log.txt"), release = home.File("release");
  std::string bin, window;
  // Set for a program started on a terminal.
  std::vector<std::pair<std::string, std::string>> environment;
  bool started = false;

private:
  std::string Program() const { return std::string(QV_BINARY_DIR) + "/quorvane"; }
  void StartInBackground() {
    const std::string start = "cd '" + home.Path().string() + "' && env -u XDG_CONFIG_HOME -u XDG_DATA_HOME HOME='" +
                              home.Path().string() + "' PATH='" + bin + ":" + std::getenv("PATH") + "' NOTED='" +
                              noted + "' RELEASE='" + release + "' QT_QPA_PLATFORM=xcb sh -c \"'" + Program() +
                              "' > '" + log + "' 2>&1 & echo \\$! > '" + pid + "'; wait \\$!; echo \\$? > '" +
                              status + "'\" > /dev/null 2>&1 &";
    started = qvtest::RunCommand(start) == 0;
  }
  void StartOnTerminal() {
    FTerminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (FTerminal < 0 || grantpt(FTerminal) != 0 || unlockpt(FTerminal) != 0) return;
    const std::string side = ptsname(FTerminal);
    const std::string path = bin + ":" + std::getenv("PATH");
    FChild = fork();
    if (FChild == 0) {
      // A session of its own whose controlling terminal is the one opened
      // first, as a terminal window makes it for its shell.
      setsid();
      const int terminal = open(side.c_str(), O_RDWR);
      if (terminal < 0 || chdir(home.Path().c_str()) != 0) _exit(126);
      for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) dup2(terminal, fd);
      close(terminal);
      for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION"})
        unsetenv(name);
      setenv("HOME", home.Path().c_str(), 1);
      setenv("PATH", path.c_str(), 1);
      setenv("NOTED", noted.c_str(), 1);
      setenv("QT_QPA_PLATFORM", "xcb", 1);
      setenv("TERM", "xterm", 1);
      for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
      execl(Program().c_str(), Program().c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    started = FChild > 0;
    // What the program writes to its terminal is read, so that it never waits
    // for a full terminal.
    FReader = std::thread([this] {
      while (!FStopReading) {
        pollfd ready{FTerminal, POLLIN, 0};
        if (poll(&ready, 1, 100) <= 0) continue;
        char buffer[512];
        const ssize_t got = read(FTerminal, buffer, sizeof buffer);
        if (got <= 0) {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          continue;
        }
        std::lock_guard<std::mutex> lock(FShownLock);
        FShown.append(buffer, size_t(got));
      }
    });
  }
  pid_t FChild = -1;
  int FTerminal = -1;
  std::string FStatus;
  std::thread FReader;
  std::atomic<bool> FStopReading{false};
  std::mutex FShownLock;
  std::string FShown;
};

bool OnXServer() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  return platform && std::string(platform) == "xcb" && qvtest::HaveProgram("xdotool");
}

TEST(HelpXvfbOracle, F1InTheRealProgramOpensTheHelpBesideIt) {
  if (!OnXServer()) GTEST_SKIP() << "needs an X server and xdotool";
  const std::string help = std::string(QV_BINARY_DIR) + "/readme.txt";
  ASSERT_TRUE(std::filesystem::exists(help)) << "the build puts the help beside the program";
  TRun run("echo \"$1\" >> \"$NOTED\"\nexit 0\n");
  ASSERT_TRUE(run.started) << ReadText(run.log);
  EXPECT_TRUE(Xdotool("windowfocus --sync " + run.window));
  EXPECT_TRUE(Xdotool("key F1"));
  EXPECT_TRUE(WaitFor([&] { return ReadText(run.noted).find("readme.txt") != std::string::npos; }))
      << ReadText(run.noted);
  EXPECT_NE(ReadText(run.noted).find(std::filesystem::canonical(help).string()), std::string::npos)
      << ReadText(run.noted);
  EXPECT_EQ(run.ExitByMenu(), "0\n") << ReadText(run.log);
}

// An opener that is slow to refuse (it waits until the test lets it): the
// window answers meanwhile (its Edit menu opens and closes), and the refusal is
// told when it comes, in a box over the window.
TEST(HelpXvfbOracle, ASlowOpenerThatRefusesIsToldAndTheWindowAnswersMeanwhile) {
  if (!OnXServer()) GTEST_SKIP() << "needs an X server and xdotool";
  TRun run("echo \"$1\" >> \"$NOTED\"\ni=0\n"
           "while [ ! -e \"$RELEASE\" ] && [ $i -lt 1800 ]; do sleep 0.1; i=$((i + 1)); done\n"
           "echo ended >> \"$NOTED\"\nexit 4\n");
  ASSERT_TRUE(run.started) << ReadText(run.log);
  const size_t alone = run.Windows();
  EXPECT_TRUE(Xdotool("windowfocus --sync " + run.window));
  EXPECT_TRUE(Xdotool("key F1"));
  ASSERT_TRUE(WaitFor([&] { return ReadText(run.noted).find("readme.txt") != std::string::npos; }));
  EXPECT_TRUE(Xdotool("key alt+e"));
  EXPECT_TRUE(WaitFor([&] { return run.Windows() > alone; })) << "the Edit menu while the opener works";
  EXPECT_TRUE(Xdotool("key Escape Escape"));
  EXPECT_TRUE(WaitFor([&] { return run.Windows() == alone; }));
  EXPECT_EQ(ReadText(run.noted).find("ended"), std::string::npos) << "the opener ended before it was let";
  qvtest::WriteFileBytes(run.release, {});
  // The box, once the opener has refused.
  EXPECT_TRUE(WaitFor([&] { return run.Windows() > alone; })) << "no word of the refusal";
  EXPECT_NE(ReadText(run.noted).find("ended"), std::string::npos);
  // A box can be on the screen a moment before it has the keyboard (a busy
  // machine): the Return goes to it, not to the window under it.
  const std::string box = run.OtherWindow();
  if (!box.empty()) Xdotool("windowfocus --sync " + box);
  Xdotool("key Return");
  EXPECT_TRUE(WaitFor([&] { return run.Windows() == alone; }));
  EXPECT_EQ(run.ExitByMenu(), "0\n") << ReadText(run.log);
}

// The refusal comes while the File menu, opened by the pointer, is open: the
// menu closes, the box takes the Return that answers it, and Alt+F4 then
// closes the program with status 0.
TEST(HelpXvfbOracle, ARefusalThatComesWhileAMenuIsOpenIsAnsweredAndAltF4Closes) {
  if (!OnXServer()) GTEST_SKIP() << "needs an X server and xdotool";
  TRun run("echo \"$1\" >> \"$NOTED\"\ni=0\n"
           "while [ ! -e \"$RELEASE\" ] && [ $i -lt 1800 ]; do sleep 0.1; i=$((i + 1)); done\n"
           "echo ended >> \"$NOTED\"\nexit 4\n");
  ASSERT_TRUE(run.started) << ReadText(run.log);
  const size_t alone = run.Windows();
  EXPECT_TRUE(Xdotool("windowfocus --sync " + run.window));
  EXPECT_TRUE(Xdotool("key F1"));
  ASSERT_TRUE(WaitFor([&] { return ReadText(run.noted).find("readme.txt") != std::string::npos; }));
  // File, on the menu bar: its drop-down holds the mouse.
  EXPECT_TRUE(Xdotool("mousemove --window " + run.window + " 20 10 click 1"));
  ASSERT_TRUE(WaitFor([&] { return run.Windows() > alone; })) << "no File menu";
  const std::vector<std::string> withMenu = run.WindowIds();
  qvtest::WriteFileBytes(run.release, {});
  // The box: a window that was not there with the menu.
  std::string box;
  EXPECT_TRUE(WaitFor([&] {
    for (const std::string& id : run.WindowIds())
      if (std::find(withMenu.begin(), withMenu.end(), id) == withMenu.end()) box = id;
    return !box.empty();
  })) << "no word of the refusal";
  if (!box.empty()) Xdotool("windowfocus --sync " + box);
  Xdotool("key Return");
  EXPECT_TRUE(WaitFor([&] { return run.Windows() == alone; })) << "the box or the menu stayed";
  Xdotool("windowfocus --sync " + run.window);
  Xdotool("key alt+F4");
  EXPECT_TRUE(WaitFor([&] { return !run.Status().empty(); }, 60)) << "Alt+F4 did not close the program";
  EXPECT_EQ(run.Status(), "0\n") << ReadText(run.log);
}

// Whether a thread of the process has the name (the program's watcher of the
// desktop's opener names itself after what it waits for).
bool ThreadNamed(const std::string& pid, const std::string& name) {
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/" + pid + "/task", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    if (ReadText(it->path().string() + "/comm") == name + "\n") return true;
  return false;
}

// F1 on a desktop whose opener waits for the viewer it starts and fails when
// the viewer fails (xdg-open does so without a desktop environment). The
// viewer showed the help (it runs until the program has seen it run) and
// fails when it is closed: that is no refusal, so no box says the help did
// not open, and the desktop is not even asked why.
TEST(HelpXvfbOracle, AViewerThatShowedTheHelpAndFailsWhenClosedIsNoRefusal) {
  if (!OnXServer()) GTEST_SKIP() << "needs an X server and xdotool";
  TRun run("\"$(dirname \"$0\")/viewer\" \"$1\" || exit 4\nexit 0\n", false, [](TRun& set) {
    WriteScript(set.bin + "/viewer", "echo \"viewer $1\" >> \"$NOTED\"\ni=0\n"
                                     "while [ ! -e \"$RELEASE\" ] && [ $i -lt 1800 ]; do sleep 0.1; i=$((i + 1)); done\n"
                                     "echo closed >> \"$NOTED\"\nexit 1\n");
    WriteScript(set.bin + "/xdg-mime", "echo \"asked $*\" >> \"$NOTED\"\nexit 0\n");
  });
  ASSERT_TRUE(run.started) << ReadText(run.log);
  const size_t alone = run.Windows();
  EXPECT_TRUE(Xdotool("windowfocus --sync " + run.window));
  EXPECT_TRUE(Xdotool("key F1"));
  ASSERT_TRUE(WaitFor([&] { return ReadText(run.noted).find("viewer") != std::string::npos; })) << ReadText(run.noted);
  EXPECT_TRUE(WaitFor([&] { return ThreadNamed(run.Pid(), "viewer shown"); })) << "the viewer was never seen showing";
  qvtest::WriteFileBytes(run.release, {});
  EXPECT_TRUE(WaitFor([&] { return ReadText(run.noted).find("closed") != std::string::npos; }));
  // The watcher has ended: whatever it had to tell was told by then.
  EXPECT_TRUE(WaitFor([&] { return !ThreadNamed(run.Pid(), "viewer shown") && !ThreadNamed(run.Pid(), "opener watch"); }));
  EXPECT_EQ(ReadText(run.noted).find("asked"), std::string::npos) << ReadText(run.noted);
  EXPECT_EQ(run.Windows(), alone);
  EXPECT_EQ(run.ExitByMenu(), "0\n") << ReadText(run.log);
}

// F1 in a program started from a terminal, on a desktop whose program for
// text files runs in a terminal (Debian's default, vim: a stand-in here that
// takes the terminal it is given, echo off, and waits for keys). The desktop's
// own xdg-open finds no terminal for it, so it refuses (a terminal window,
// $TERMINAL, is a stand-in that has none to give), and the program says so in
// a box, as it does when started without a terminal. Nothing it started is left
// in the terminal's session, the terminal stays the program's and keeps its
// echo, also after File > Exit.
TEST(HelpXvfbOracle, F1FromATerminalLeavesTheTerminalAlone) {
  if (!OnXServer() || !qvtest::HaveProgram("xdg-open")) GTEST_SKIP() << "needs an X server, xdotool and xdg-utils";
  TRun run("", true, [](TRun& set) {
    const std::string editor = set.bin + "/text-editor", terminal = set.bin + "/no-terminal";
    WriteScript(editor, "echo \"editor $1\" >> \"$NOTED\"\nstty -echo\nread line\n");
    WriteScript(terminal, "echo \"terminal asked $*\" >> \"$NOTED\"\nexit 3\n");
    set.environment.emplace_back("TERMINAL", terminal);
    const std::string applications = set.home.File(".local/share/applications");
    std::filesystem::create_directories(applications);
    std::filesystem::create_directories(set.home.File(".config"));
    const std::string entry = "[Desktop Entry]\nType=Application\nName=Text editor\nExec=" + editor +
                              " %F\nTerminal=true\nMimeType=text/plain;\n";
    const std::string defaults = "[Default Applications]\ntext/plain=qvtest-text-editor.desktop\n";
    qvtest::WriteFileBytes(applications + "/qvtest-text-editor.desktop",
                           std::vector<uint8_t>(entry.begin(), entry.end()));
    qvtest::WriteFileBytes(set.home.File(".config/mimeapps.list"),
                           std::vector<uint8_t>(defaults.begin(), defaults.end()));
  });
  ASSERT_TRUE(run.started) << run.TerminalText();
  const pid_t program = std::stoi(run.Pid());
  ASSERT_TRUE(run.TerminalEchoes());
  const size_t alone = run.Windows();
  EXPECT_TRUE(Xdotool("windowfocus --sync " + run.window));
  EXPECT_TRUE(Xdotool("key F1"));
  EXPECT_TRUE(WaitFor([&] { return run.Windows() > alone; })) << "no word of the refusal: " << ReadText(run.noted);
  EXPECT_EQ(ProcessesInSession(program), std::vector<pid_t>{program}) << ReadText(run.noted);
  EXPECT_EQ(run.TerminalForeground(), program);
  EXPECT_TRUE(run.TerminalEchoes());
  const std::string box = run.OtherWindow();
  if (!box.empty()) Xdotool("windowfocus --sync " + box);
  Xdotool("key Return");
  EXPECT_TRUE(WaitFor([&] { return run.Windows() == alone; }));
  EXPECT_EQ(run.ExitByMenu(), "0\n") << run.TerminalText();
  EXPECT_EQ(ProcessesInSession(program), std::vector<pid_t>{}) << ReadText(run.noted);
  EXPECT_TRUE(run.TerminalEchoes());
}

}  // namespace
