// The real program on an X server (Xvfb), used as a person uses it: F1 hands
// the help beside the program to the desktop's opener (a stand-in on PATH
// notes what it gets), and File > Exit ends the program with status 0.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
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

TEST(HelpXvfbOracle, F1InTheRealProgramOpensTheHelpBesideIt) {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (!platform || std::string(platform) != "xcb") GTEST_SKIP() << "needs an X server";
  if (!qvtest::HaveProgram("xdotool")) GTEST_SKIP() << "xdotool missing";
  const std::string program = std::string(QV_BINARY_DIR) + "/quorvane";
  const std::string help = std::string(QV_BINARY_DIR) + "/readme.txt";
  ASSERT_TRUE(std::filesystem::exists(program));
  ASSERT_TRUE(std::filesystem::exists(help)) << "the build puts the help beside the program";
  qvtest::TempDir home;
  const std::string bin = home.File("bin"), noted = home.File("opened.txt"), status = home.File("status"),
                    pid = home.File("pid"), log = home.File("log.txt");
  std::filesystem::create_directories(bin);
  const std::string opener = "#!/bin/sh\necho \"$1\" >> '" + noted + "'\nexit 0\n";
  qvtest::WriteFileBytes(bin + "/xdg-open", std::vector<uint8_t>(opener.begin(), opener.end()));
  std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
  // A new user's home; the program's status is written when it ends.
  const std::string start = "cd '" + home.Path().string() + "' && env -u XDG_CONFIG_HOME -u XDG_DATA_HOME HOME='" +
                            home.Path().string() + "' PATH='" + bin + ":" + std::getenv("PATH") +
                            "' QT_QPA_PLATFORM=xcb sh -c \"'" + program + "' > '" + log + "' 2>&1 & echo \\$! > '" + pid +
                            "'; wait \\$!; echo \\$? > '" + status + "'\" > /dev/null 2>&1 &";
  ASSERT_EQ(qvtest::RunCommand(start), 0);
  std::string window;
  ASSERT_TRUE(WaitFor([&] {
    return qvtest::RunCommand("xdotool search --onlyvisible --name '^Quorvane$' 2>/dev/null | head -1", &window) == 0 &&
           !window.empty();
  }, 30)) << ReadText(log);
  window = window.substr(0, window.find('\n'));
  // The program's picture is built in its first idle moments; F1 then.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(Xdotool("windowfocus --sync " + window));
  EXPECT_TRUE(Xdotool("key F1"));
  EXPECT_TRUE(WaitFor([&] { return ReadText(noted).find("readme.txt") != std::string::npos; }, 15)) << ReadText(noted);
  EXPECT_NE(ReadText(noted).find(std::filesystem::canonical(help).string()), std::string::npos) << ReadText(noted);
  // File > Exit, by keys: Alt+F opens the menu, Up goes round to Exit.
  Xdotool("windowfocus --sync " + window);
  Xdotool("key alt+f");
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  Xdotool("key Up");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Xdotool("key Return");
  const bool ended = WaitFor([&] { return !ReadText(status).empty(); }, 30);
  if (!ended) {
    // Left running by a failed step: only the program this test started goes.
    const std::string id = ReadText(pid);
    if (!id.empty()) qvtest::RunCommand("kill " + id.substr(0, id.find('\n')));
    WaitFor([&] { return !ReadText(status).empty(); }, 10);
  }
  EXPECT_TRUE(ended) << ReadText(log);
  EXPECT_EQ(ReadText(status), "0\n") << ReadText(log);
}

}  // namespace
