// The real program on an X server (Xvfb), used as a person uses it: F1 hands
// the help beside the program to the desktop's opener (a stand-in on PATH
// notes what it gets), an opener that is slow to refuse holds nothing up and
// is told about, and File > Exit ends the program with status 0.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace {

std::string ReadText(const std::string& file) {
  if (!std::filesystem::exists(file)) return "";
  const std::vector<uint8_t> bytes = qvtest::ReadFileBytes(file);
  return std::string(bytes.begin(), bytes.end());
}

bool WaitFor(const std::function<bool()>& done, int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return done();
}

bool Xdotool(const std::string& arguments) { return qvtest::RunCommand("xdotool " + arguments + " >/dev/null 2>&1") == 0; }

// The real program started for a new user (a fresh home), with a stand-in
// xdg-open on PATH that runs the given lines; its status is written when it
// ends.
class TRun {
public:
  explicit TRun(const std::string& openerBody) {
    const std::string bin = home.File("bin");
    std::filesystem::create_directories(bin);
    const std::string opener = "#!/bin/sh\n" + openerBody;
    qvtest::WriteFileBytes(bin + "/xdg-open", std::vector<uint8_t>(opener.begin(), opener.end()));
    std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
    const std::string program = std::string(QV_BINARY_DIR) + "/quorvane";
    const std::string start = "cd '" + home.Path().string() + "' && env -u XDG_CONFIG_HOME -u XDG_DATA_HOME HOME='" +
                              home.Path().string() + "' PATH='" + bin + ":" + std::getenv("PATH") +
                              "' NOTED='" + noted + "' QT_QPA_PLATFORM=xcb sh -c \"'" + program + "' > '" + log + "' 2>&1 & echo \\$! > '" +
                              pid + "'; wait \\$!; echo \\$? > '" + status + "'\" > /dev/null 2>&1 &";
    started = qvtest::RunCommand(start) == 0 && WaitFor([&] {
      return qvtest::RunCommand("xdotool search --onlyvisible --name '^Quorvane$' 2>/dev/null | head -1", &window) == 0 &&
             !window.empty();
    }, 30);
    window = window.substr(0, window.find('\n'));
    // The program's picture is built in its first idle moments.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  std::string Pid() const {
    const std::string id = ReadText(pid);
    return id.substr(0, id.find('\n'));
  }
  // The program's windows on the screen (its main window, menus, boxes).
  size_t Windows() const {
    std::string out;
    qvtest::RunCommand("xdotool search --onlyvisible --pid " + Pid() + " 2>/dev/null", &out);
    size_t lines = 0;
    for (char c : out) lines += c == '\n';
    return lines;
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
    Xdotool("windowfocus --sync " + window);
    Xdotool("key alt+f");
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    Xdotool("key Up");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Xdotool("key Return");
    if (WaitFor([&] { return !ReadText(status).empty(); }, 30)) return ReadText(status);
    // Left running by a failed step: only the program this test started goes.
    if (!Pid().empty()) qvtest::RunCommand("kill " + Pid());
    WaitFor([&] { return !ReadText(status).empty(); }, 10);
    return "";
  }
  qvtest::TempDir home;
  const std::string noted = home.File("opened.txt"), status = home.File("status"), pid = home.File("pid"),
                    log = home.File("log.txt");
  std::string window;
  bool started = false;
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
  EXPECT_TRUE(WaitFor([&] { return ReadText(run.noted).find("readme.txt") != std::string::npos; }, 15))
      << ReadText(run.noted);
  EXPECT_NE(ReadText(run.noted).find(std::filesystem::canonical(help).string()), std::string::npos)
      << ReadText(run.noted);
  EXPECT_EQ(run.ExitByMenu(), "0\n") << ReadText(run.log);
}

// An opener that takes four seconds and then refuses: the window answers
// meanwhile (its Edit menu opens and closes), and the refusal is told when it
// comes, in a box over the window.
TEST(HelpXvfbOracle, ASlowOpenerThatRefusesIsToldAndTheWindowAnswersMeanwhile) {
  if (!OnXServer()) GTEST_SKIP() << "needs an X server and xdotool";
  TRun run("echo \"$1\" >> \"$NOTED\"\nsleep 4\necho ended >> \"$NOTED\"\nexit 4\n");
  ASSERT_TRUE(run.started) << ReadText(run.log);
  const size_t alone = run.Windows();
  EXPECT_TRUE(Xdotool("windowfocus --sync " + run.window));
  EXPECT_TRUE(Xdotool("key F1"));
  ASSERT_TRUE(WaitFor([&] { return ReadText(run.noted).find("readme.txt") != std::string::npos; }, 15));
  EXPECT_TRUE(Xdotool("key alt+e"));
  EXPECT_TRUE(WaitFor([&] { return run.Windows() > alone; }, 3)) << "the Edit menu while the opener works";
  EXPECT_EQ(ReadText(run.noted).find("ended"), std::string::npos) << "the opener had ended already";
  EXPECT_TRUE(Xdotool("key Escape Escape"));
  EXPECT_TRUE(WaitFor([&] { return run.Windows() == alone; }, 5));
  // The box, once the opener has refused.
  EXPECT_TRUE(WaitFor([&] { return run.Windows() > alone; }, 20)) << "no word of the refusal";
  EXPECT_NE(ReadText(run.noted).find("ended"), std::string::npos);
  // A box can be on the screen a moment before it has the keyboard (a busy
  // machine): the Return goes to it, not to the window under it.
  const std::string box = run.OtherWindow();
  if (!box.empty()) Xdotool("windowfocus --sync " + box);
  Xdotool("key Return");
  EXPECT_TRUE(WaitFor([&] { return run.Windows() == alone; }, 5));
  EXPECT_EQ(run.ExitByMenu(), "0\n") << ReadText(run.log);
}

}  // namespace
