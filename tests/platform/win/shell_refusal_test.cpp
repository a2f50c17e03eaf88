// When the desktop's opener refuses an address or a document, the message
// names what is missing, as the desktop's own settings (xdg-mime) tell it: a
// web browser, a program for that kind of document, or the opener itself.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include "model_root.h"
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

// An opener that works until the test lets it end, then refuses: the caller
// is not held meanwhile, and the refusal is told when it comes, naming what
// the desktop lacks. (Were the caller held, the opener would end on its own
// after the hang limit, and the test would see it had ended.)
TEST_F(ShellRefusal, ASlowRefusalIsToldWhenItEndsAndHoldsNoOne) {
  const std::string ended = Root() + "/ended", gate = Root() + "/gate";
  Script("xdg-open", "i=0\nwhile [ ! -e '" + gate + "' ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i + 1)); done\ntouch '" +
                         ended + "'\nexit 4\n");
  HWND window = reinterpret_cast<HWND>(intptr_t{0x1234});
  EXPECT_GT(reinterpret_cast<intptr_t>(ShellExecute(window, nullptr, "https://example.org/slow", "", "", SW_SHOWNORMAL)), 32);
  EXPECT_FALSE(std::filesystem::exists(ended));
  EXPECT_TRUE(told.empty());
  // The caller's loop keeps turning while the opener works.
  int turns = 0;
  RunQueuedUntil([&] { return ++turns > 20; });
  EXPECT_FALSE(std::filesystem::exists(ended));
  EXPECT_TRUE(told.empty());
  qvtest::WriteFileBytes(gate, {1});
  EXPECT_TRUE(RunQueuedUntil([&] { return !told.empty(); }));
  EXPECT_TRUE(std::filesystem::exists(ended));
  ASSERT_EQ(told.size(), 1u);
  EXPECT_NE(told[0].find("No web browser is set up on this desktop to open \"https://example.org/slow\""),
            std::string::npos) << told[0];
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
