// What tells a person what the window's controls do: every toolbar button's
// hint, the help file beside the program (F1), and the words of a link the
// desktop could not open.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/dialogs/about_box.h"
#include "base/image_button.h"
#include "main_window_fixture.h"
#include "platform/ui/actions.h"
#include "platform/ui/hint_window.h"
#include "platform/ui/menus.h"
#include "platform/ui/std_ctrls.h"
#include "platform/rtl/threads.h"
#include "platform/win/shell.h"

namespace {

using namespace headless;

class HelpAndHints : public MainWindowFixture {};

std::string ReadText(const std::string& file) {
  const std::vector<uint8_t> bytes = qvtest::ReadFileBytes(file);
  return std::string(bytes.begin(), bytes.end());
}

// Each toolbar button names itself in a hint of its own; resting the pointer
// on one shows it in a box as wide as the name.
TEST_F(HelpAndHints, EveryToolbarButtonShowsItsHint) {
  TfmMain& f = *fmMain;
  ASSERT_EQ(f.ToolButtons.size(), 19u);
  std::set<std::string> hints;
  for (TImageButton* b : f.ToolButtons) {
    const std::string hint = GetShortHint(b->Hint());
    EXPECT_FALSE(hint.empty()) << "the button at " << b->Left();
    EXPECT_TRUE(b->ShowHint()) << hint;
    hints.insert(hint);
  }
  EXPECT_EQ(hints.size(), f.ToolButtons.size());
  // The buttons on actions take the hint from the action, as the menus do.
  for (TAction* a : {f.aFileOpen, f.aEditCopy, f.aEditPaste, f.aRotate90, f.aRotate270, f.aFlipH, f.aFlipV,
                     f.aHelpReadyIcons, f.aHelpContents})
    EXPECT_EQ(hints.count(GetShortHint(a->Hint())), 1u) << a->Caption();
  EXPECT_EQ(f.aRotate270->Hint(), "Rotate Left");
  EXPECT_EQ(f.aFlipV->Hint(), "Flip Vertically");
  // The customisers that take the result icon say what they do with it.
  EXPECT_EQ(hints.count("Apply icon to folders"), 1u);
  EXPECT_EQ(hints.count("Apply icon to file types"), 1u);

  TImageButton* open = f.ToolButtons.front();
  MouseMove(open, 5, 5);
  for (int i = 0; i < 10 && !ActiveHintWindow(); ++i) Application->HandleMessage();
  THintWindow* shown = ActiveHintWindow();
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->Caption(), "Open");
  EXPECT_LT(shown->Width(), 80);
  shown->SaveToPng(OutputFile("main_window_toolbar_hint_open.png"));
  // A longer name, the pipette's.
  MouseMove(f.ToolButtons[5], 5, 5);
  for (int i = 0; i < 10 && !(ActiveHintWindow() && ActiveHintWindow()->Caption() != "Open"); ++i)
    Application->HandleMessage();
  ASSERT_NE(ActiveHintWindow(), nullptr);
  EXPECT_EQ(ActiveHintWindow()->Caption(), "Pick Transparent Color");
  ActiveHintWindow()->SaveToPng(OutputFile("main_window_toolbar_hint_pick.png"));
}

// The build puts the help beside the program, where F1 looks for it: the
// program's own words on each control of the window and on the keyboard.
TEST_F(HelpAndHints, TheHelpBesideTheProgramTellsEveryControlAndKey) {
  const std::string file = std::string(QV_BINARY_DIR) + "/readme.txt";
  ASSERT_TRUE(std::filesystem::exists(file)) << "the build copies the help beside the program";
  ASSERT_TRUE(std::filesystem::exists(std::string(QV_BINARY_DIR) + "/quorvane"));
  const std::string help = ReadText(file);
  TfmMain& f = *fmMain;
  // A caption as the help writes it: no underlined letter, no "...".
  auto plain = [](const std::string& caption) {
    std::string text;
    for (char ch : caption)
      if (ch != '&') text += ch;
    if (text.size() > 3 && text.compare(text.size() - 3, 3, "...") == 0) text.resize(text.size() - 3);
    return text;
  };
  // The commands of the toolbar's buttons, by their menu names.
  std::vector<std::string> words;
  for (TImageButton* b : f.ToolButtons) {
    auto* a = dynamic_cast<TCustomAction*>(b->Action());
    words.push_back(plain(a ? a->Caption() : f.mnCustomizeWin->Caption()));
  }
  // The captions of the option groups and their controls.
  for (TControl* c : {static_cast<TControl*>(f.gbResult), static_cast<TControl*>(f.gbEffects),
                      static_cast<TControl*>(f.gbResampling), static_cast<TControl*>(f.gbTransparency),
                      static_cast<TControl*>(f.cbColorize), static_cast<TControl*>(f.cbMergeBG),
                      static_cast<TControl*>(f.cbIconszSmooth), static_cast<TControl*>(f.cbIconszStoreProportions),
                      static_cast<TControl*>(f.cbIconszShrink), static_cast<TControl*>(f.cbIconszZoom),
                      static_cast<TControl*>(f.rbIcontrNone), static_cast<TControl*>(f.rbIcontrColor),
                      static_cast<TControl*>(f.rbIcontrLeftBottom), static_cast<TControl*>(f.cbStyle48),
                      static_cast<TControl*>(f.cbEffects48), static_cast<TControl*>(f.cbShadow48)}) {
    words.push_back(plain(c->Caption()));
  }
  for (const char* w : {"Hue", "Saturation", "Lightness", "Opacity", "Sharpness", "Source image", "Default Settings",
                        "Capture Image", "Select All", "Zoom Factor", "Actual size"})
    words.push_back(w);
  // Every shortcut of the menus, as the menus show it.
  std::function<void(TMenuItem*)> shortcuts = [&](TMenuItem* parent) {
    for (int i = 0; i < parent->Count(); ++i) {
      TMenuItem* item = parent->Items(i);
      if (item->ShortCut() != 0 && item->Parent() != f.mnHidden) {
        const std::string text = ShortCutToText(item->ShortCut());
        if (text.rfind("Num", 0) != 0) words.push_back(text);  // the keypad keys are told by their signs
      }
      shortcuts(item);
    }
  };
  shortcuts(f.mnMain->Items());
  for (const std::string& w : words) EXPECT_NE(help.find(w), std::string::npos) << "the help does not tell \"" << w << "\"";
  for (const char* key : {"Ctrl+O", "Ctrl+S", "Ctrl+V", "Shift+Ins", "Ctrl+Ins", "F1", "Keypad +", "Alt+letter"})
    EXPECT_NE(help.find(key), std::string::npos) << key;
  // It is the program's own help: no word about where its design came from.
  for (const char* foreign : {"spec", "Spec", "Part ", "Delphi", "VCL"})
    EXPECT_EQ(help.find(foreign), std::string::npos) << foreign;
}

// A link of the About box that the desktop cannot open says what is missing: a
// web browser (the desktop's opener, a stand-in here, refuses; its settings,
// a stand-in too, name no browser).
TEST_F(HelpAndHints, AnAboutLinkWithoutABrowserSaysSo) {
  const std::string bin = dir.File("bin");
  std::filesystem::create_directories(bin);
  for (const auto& [name, body] : {std::pair<std::string, std::string>{"xdg-open", "exit 4\n"},
                                   std::pair<std::string, std::string>{"xdg-mime", "exit 0\n"}}) {
    const std::string text = "#!/bin/sh\n" + body;
    qvtest::WriteFileBytes(bin + "/" + name, std::vector<uint8_t>(text.begin(), text.end()));
    std::filesystem::permissions(bin + "/" + name, std::filesystem::perms::owner_all);
  }
  const char* oldPath = std::getenv("PATH");
  const std::string savedPath = oldPath ? oldPath : "";
  setenv("PATH", (bin + ":" + savedPath).c_str(), 1);
  SetShellExecuteHandler(OpenWithDesktop);
  std::vector<std::string> said;
  Headless().Then([] { Click(OpenAboutBox()->lbWWW); });
  // The opener's refusal comes when it has ended; the box that tells it
  // runs the next step. The limit only keeps a fault from hanging the test.
  Headless().Then([] {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!CheckSynchronize(50) && std::chrono::steady_clock::now() < giveUp) {
    }
  });
  Headless().Then([&] {
    TCustomForm* box = Screen->ActiveForm();
    std::string text;
    for (int i = 0; i < box->ControlCount(); ++i)
      if (auto* l = dynamic_cast<TLabel*>(box->Controls(i))) text += l->Caption();
    said.push_back(text);
    box->SaveToPng(OutputFile("about_link_no_browser.png"));
    PressKey(VK_RETURN);
  });
  Headless().Then([] { PressKey(VK_ESCAPE); });
  ShowAboutBox();
  setenv("PATH", savedPath.c_str(), 1);
  SetShellExecuteHandler(nullptr);
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find("No web browser is set up on this desktop to open \"https://"), std::string::npos) << said[0];
  EXPECT_EQ(said[0].find("xdg-open"), std::string::npos) << said[0];
}

}  // namespace
