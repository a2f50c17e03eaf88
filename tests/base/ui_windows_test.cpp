// The helpers of the user interface that work on forms, driven headless.
#include <gtest/gtest.h>

#include "base/form_texts.h"
#include "base/rus_clipboard.h"
#include "base/ui_windows.h"
#include "platform/ui/ext_ctrls.h"
#include "platform/ui/file_dialogs.h"
#include "platform/ui/headless/headless_backend.h"
#include "platform/ui/std_ctrls.h"
#include "platform/ui/std_edits.h"
#include "platform/win/clipboard.h"
#include "platform/win/internet.h"
#include "platform/win/system_info.h"
#include "platform/ui/ui_test_support.h"

namespace {

class UiWindows : public UiTest {};

// The checks run inside this callback, set up before ShowErrorList is called, and copy what they
// see into locals so the expectations can be tested once ShowErrorList has returned; the Escape
// key pressed last is what closes the list.
TEST_F(UiWindows, ErrorListShowsTheTextsReadOnlyAndClosesWithItsButton) {
  std::string caption, text;
  bool readOnly = false;
  int width = 0;
  Headless().Then([&] {
    TCustomForm* form = Screen->ActiveForm();
    ASSERT_NE(dynamic_cast<TfmErrList*>(form), nullptr);
    caption = form->Caption();
    width = form->Width();
    auto* memo = dynamic_cast<TMemo*>(form->FindComponent("me"));
    ASSERT_NE(memo, nullptr);
    text = memo->Text();
    readOnly = memo->ReadOnly();
    headless::PressKey(VK_ESCAPE);
  });
  ShowErrorList({"first failed", "second failed"});
  EXPECT_EQ(caption, "Errors");
  EXPECT_EQ(width, 444);
  // The two texts reach the memo as separate lines joined by "\r\n", with no line break after the
  // last.
  EXPECT_EQ(text, "first failed\r\nsecond failed");
  EXPECT_TRUE(readOnly);
}

TEST_F(UiWindows, BusyCursorCoversTheScreenUntilRestored) {
  ShowBusyCursor();
  EXPECT_EQ(Screen->Cursor(), crHourGlass);
  RestoreCursor();
  EXPECT_EQ(Screen->Cursor(), crDefault);
}

TEST_F(UiWindows, SmallWindowsGoBesideTheMouseInsideTheScreen) {
  auto* form = new TForm(Application);
  form->SetBounds(0, 0, 200, 100);
  Mouse->SetCursorPos(Point(0, 0));
  // Centred on a cursor at 0,0, the 200 by 100 form would sit at -100,-50; it is pushed back to 30
  // pixels inside the screen on both axes.
  PlaceFormAtCursor(form);
  EXPECT_EQ(form->Left(), 30);
  EXPECT_EQ(form->Top(), 30);
  Mouse->SetCursorPos(Point(600, 500));
  // Left of the cursor puts the right edge at the pointer, 600 - 200 = 400, and centres the
  // height, 500 - 100 / 2 = 450.
  PlaceFormLeftOfCursor(form);
  EXPECT_EQ(form->Left(), 400);
  EXPECT_EQ(form->Top(), 450);
}

// A desktop of a laptop's panel (1024 x 600, its task bar 30 high) at 0,0
// and a primary screen of 1600 x 1000 right of it: a small window opened by
// the pointer comes by the pointer on whichever of the two it rests, kept 30
// pixels inside that screen, never pulled onto the other one.
TEST_F(UiWindows, SmallWindowsGoBesideTheMouseOnTheScreenItIsOn) {
  const TPanelBesidePrimary screens({1024, 0});
  auto* form = new TForm(Application);
  form->SetBounds(0, 0, 200, 100);
  const struct {
    const char* name;
    TPoint pointer;
    bool leftOf;  // PlaceFormLeftOfCursor, else PlaceFormAtCursor
    int left, top;
  } cases[] = {
      {"on the panel, centred", {500, 300}, false, 400, 250},
      {"on the panel, left of it", {500, 300}, true, 300, 250},
      {"near the panel's right edge", {1010, 560}, false, 1024 - 30 - 200, 570 - 30 - 100},
      {"on the primary, centred", {1600, 500}, false, 1500, 450},
      {"on the primary, left of it", {1600, 500}, true, 1400, 450},
      {"near the primary's left edge", {1030, 10}, false, 1024 + 30, 30},
  };
  // One form serves every case, and the pointer is set afresh before each placement.
  for (const auto& c : cases) {
    // A failing expectation reports the name of the case it came from.
    SCOPED_TRACE(c.name);
    Mouse->SetCursorPos(c.pointer);
    if (c.leftOf)
      PlaceFormLeftOfCursor(form);
    else
      PlaceFormAtCursor(form);
    EXPECT_EQ(form->Left(), c.left);
    EXPECT_EQ(form->Top(), c.top);
  }
}

TEST_F(UiWindows, FitImageInPanelStretchesOnlyPicturesThatDoNotFit) {
  auto* form = new TForm(Application);
  auto* panel = new TPanel(form);
  panel->SetParent(form);
  // With no outer bevel the panel's whole 104 by 54 is room for the image.
  panel->SetBevelOuter(bvNone);
  panel->SetBounds(0, 0, 104, 54);
  auto* image = new TImage(form);
  image->SetParent(panel);
  // With a margin of 2 the room is 100 by 50, so a 400 by 100 picture is too wide and is stretched
  // to 100 wide; keeping its 4:1 aspect makes it 25 high.
  FitImageInPanel(image, panel, 400, 100, 2);
  EXPECT_TRUE(image->Stretch());
  EXPECT_EQ(image->Width(), 100);
  EXPECT_NEAR(image->Height(), 25, 1);  // the aspect kept, to the fitting's rounding
  FitImageInPanel(image, panel, 20, 10, 2);
  EXPECT_FALSE(image->Stretch());
  // A 20 by 10 picture fits, so it keeps its own size and is centred across the panel: (104 - 20)
  // / 2 = 42.
  EXPECT_EQ(image->BoundsRect().left, 42);
  EXPECT_EQ(image->Width(), 20);
}

TEST_F(UiWindows, HelpWithoutAnyFileSaysSo) {
  Application->SetTitle("Quorvane");
  // A help file that cannot be found makes ShowHelp put up a message captioned with the
  // application's title, which Return dismisses.
  Application->SetHelpFile("/nonexistent/quorvane.chm");
  std::string caption;
  Headless().Then([&] {
    caption = Screen->ActiveForm()->Caption();
    headless::PressKey(VK_RETURN);
  });
  ShowHelp();
  EXPECT_EQ(caption, "Quorvane");
}

TEST_F(UiWindows, SelectedFilterExtFollowsTheFilterIndex) {
  TOpenDialog dialog(nullptr);
  dialog.SetFilter("Icons|*.ico|Cursors|*.cur");
  dialog.SetFilterIndex(2);
  // The filter index counts from 1 over the description and pattern pairs, so 2 selects "*.cur"
  // and yields "cur"; index 7 matches no pair and yields an empty string.
  EXPECT_EQ(GetSelectedFilterExt(&dialog), "cur");
  dialog.SetFilterIndex(7);
  EXPECT_EQ(GetSelectedFilterExt(&dialog), "");
}

TEST_F(UiWindows, LanguageFilesReachCaptionsHintsAndItems) {
  InstallFormTextAccess();
  const TFormTextAccess& access = FormTextAccess();
  auto* form = new TForm(Application);
  auto* button = new TButton(form);
  auto* group = new TRadioGroup(form);
  group->SetParent(form);
  group->Items()->Add("one");
  group->Items()->Add("two");
  group->SetItemIndex(1);
  EXPECT_EQ(access.RoleOf(button), ftrButton);
  EXPECT_EQ(access.RoleOf(group), ftrRadioGroup);
  // The application object has no form role, so RoleOf gives ftrNone.
  EXPECT_EQ(access.RoleOf(Application), ftrNone);
  access.SetCaption(button, "Schliessen");
  access.SetItems(group, {"eins", "zwei"});
  EXPECT_EQ(button->Caption(), "Schliessen");
  EXPECT_EQ(group->Items()->Strings(0), "eins");
  // Replacing the items keeps the group's selected index.
  EXPECT_EQ(group->ItemIndex(), 1);
  // Clearing the access keeps it from reaching later tests.
  SetFormTextAccess({});
}

// The clipboard opens under the main window when there is one, and under a
// window of its own, released at the last Close, when there is none.
TEST_F(UiWindows, ClipboardOpensUnderTheMainWindowWhenThereIsOne) {
  SetClipboardHeldByOtherWindow(false);
  TRusClipboard clip;
  TCustomForm* saved = Application->MainForm();
  // With no main form, Open has to make a window of its own; the saved main form is put back at
  // the end of the test.
  Application->SetMainForm(nullptr);
  clip.Open();
  // Emptying the clipboard makes the window that opened it the owner, so the owner check also
  // names the window Open used.
  EmptyClipboard();
  const HWND own = clip.Window();
  EXPECT_NE(own, nullptr);
  EXPECT_EQ(GetOpenClipboardWindow(), own);
  EXPECT_EQ(GetClipboardOwner(), own);
  EXPECT_TRUE(IsWindow(own));
  clip.Close();
  EXPECT_EQ(clip.Window(), nullptr);
  EXPECT_FALSE(IsWindow(own));

  auto* form = new TForm(Application);
  Application->SetMainForm(form);
  // Two Opens are matched by two Closes, and the clipboard window stays set until the second
  // Close.
  clip.Open();
  clip.Open();
  EXPECT_EQ(clip.Window(), form->Handle());
  EXPECT_EQ(GetOpenClipboardWindow(), form->Handle());
  clip.Close();
  clip.Close();
  EXPECT_EQ(clip.Window(), nullptr);
  EXPECT_TRUE(form->HandleAllocated()) << "the main window is not released with the clipboard";
  Application->SetMainForm(saved);
}

// The session's access type and proxy as the session reports them.
std::pair<DWORD, std::string> SessionAccess(void* session) {
  // The buffer is aligned for the structure that the cast below reads, and it also holds the proxy
  // text that the structure points into.
  alignas(INTERNET_PROXY_INFO) char buffer[256];
  DWORD length = sizeof buffer;
  // On failure the pair is all ones with "?", which matches no expected value, so the test fails
  // without reading the buffer.
  if (!InternetQueryOption(session, INTERNET_OPTION_PROXY, buffer, &length)) return {~DWORD{0}, "?"};
  const auto* info = reinterpret_cast<const INTERNET_PROXY_INFO*>(buffer);
  return {info->dwAccessType, info->lpszProxy ? info->lpszProxy : "(none)"};
}

TEST(InternetSession, NamedProxyWhenSetElsePreconfigured) {
  SetInternetModel(imConnected);
  ASSERT_TRUE(InternetSessionProxy().empty());  // as the program leaves it
  void* plain = OpenInternetSession("Quorvane");
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(SessionAccess(plain), (std::pair<DWORD, std::string>{INTERNET_OPEN_TYPE_PRECONFIG, "(none)"}));
  SetInternetSessionProxy("127.0.0.1:3128");
  void* proxied = OpenInternetSession("Quorvane");
  ASSERT_NE(proxied, nullptr);
  EXPECT_EQ(SessionAccess(proxied), (std::pair<DWORD, std::string>{INTERNET_OPEN_TYPE_PROXY, "127.0.0.1:3128"}));
  // While offline, no session opens at all.
  SetInternetModel(imOffline);
  EXPECT_EQ(OpenInternetSession("Quorvane"), nullptr);
  // The proxy is cleared and the model set to imMachine before the handles are closed, so later
  // tests do not inherit the proxy or the connected model.
  SetInternetSessionProxy("");
  SetInternetModel(imMachine);
  EXPECT_TRUE(InternetCloseHandle(plain));
  EXPECT_TRUE(InternetCloseHandle(proxied));
}

}  // namespace
