/*
 * Drives TImageButton through a headless UI loop and checks its press, drop-down, auto-repeat,
 * group, hot-tracking, accelerator and action behaviour, then its painting. The fixture builds a
 * form with a one-image 16 × 16 red list and a button whose events are recorded by name in log. A
 * 10 ms timer keeps the headless clock moving, so RunFor can wait out delays. StateMachineCases
 * rebuilds the fixture before each case. The painting test reads pixels from PaintTo output.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/image_button.h"
#include "platform/ui/actions.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/ui_test_support.h"

using namespace headless;

namespace {

class ImageButtonTest : public UiTest {
protected:
  void SetUp() override {
    UiTest::SetUp();
    form = MakeForm(200, 100);
    images = new TImageList(form);
    TBitmap red;
    red.SetPixelFormat(pf24bit);
    red.SetSize(16, 16);
    red.Canvas()->Brush()->SetColor(clRed);
    red.Canvas()->FillRect(Rect(0, 0, 16, 16));
    // Fuchsia is only the mask colour; the all-red bitmap has none, so the whole image draws
    // opaque.
    images->AddMasked(&red, clFuchsia);
    button = MakeButton(10, 10);
    // A metronome keeps the headless clock moving in small steps.
    auto* metronome = new TTimer(form);
    metronome->SetInterval(10);
    metronome->OnTimer = [](TObject*) {};
    form->Show();
    // The form is shown and its messages processed before any case sends mouse input.
    ProcessMessages();
  }

  TImageButton* MakeButton(int left, int top) {
    auto* b = new TImageButton(form);
    b->SetParent(form);
    b->SetLeft(left);
    b->SetTop(top);
    b->SetImages(images);
    b->SetImageIndex(0);
    b->OnClick = Note("click");
    // Left unset so that only the cases that assign a handler see drop-down events.
    b->OnDropDown = nullptr;
    b->OnMouseEnter = Note("enter");
    b->OnMouseLeave = Note("leave");
    return b;
  }

  TPopupMenu* MakeMenu() {
    auto* menu = new TPopupMenu(form);
    auto* item = new TMenuItem(form);
    item->SetCaption("Item");
    menu->Items()->Add(item);
    // The menu runs its own loop: it notes where it opened and is dismissed.
    menu->OnPopup = [this](TObject*) {
      log.push_back("menu");
      // The popup runs a modal loop; the scheduled Escape is what lets it return so the case can
      // continue.
      Headless().Then([] { PressKey(VK_ESCAPE); });
    };
    return menu;
  }

  // Runs the loop until the clock has moved on by ms.
  void RunFor(uint64_t ms) {
    const uint64_t end = Headless().Now() + ms;
    while (Headless().Now() < end) Application->HandleMessage();
  }

  // Counts only this case's entries, because the loop clears log before each case.
  int Count(const std::string& name) const { return static_cast<int>(std::count(log.begin(), log.end(), name)); }

  // The button painted alone, as the screen shows it.
  TColor PixelOf(int x, int y) {
    TBitmap picture;
    picture.SetPixelFormat(pf24bit);
    picture.SetSize(button->Width(), button->Height());
    button->PaintTo(picture.Canvas(), 0, 0);
    // GetPixel yields an RGB value, so the checks compare against ColorToRGB of each system colour
    // rather than against the colour constant itself.
    return static_cast<TColor>(GetPixel(picture.Canvas()->Handle(), x, y));
  }

  TForm* form = nullptr;
  TImageList* images = nullptr;
  TImageButton* button = nullptr;
};

TEST_F(ImageButtonTest, StateMachineCases) {
  struct TCase {
    const char* name;
    std::function<void()> run;
  };
  const TCase cases[] = {
      {"a press on the corner arrow drops the menu before the release",
       [this] {
         button->SetDropDownMenu(MakeMenu());
         button->OnDropDown = Note("dropdown");
         // Pressing at 20, 19 hits the corner arrow: the drop-down and menu fire during the press,
         // no press state or timer is left, and the release does not click.
         MouseDown(button, 20, 19);
         ProcessMessages();
         EXPECT_EQ(log, (std::vector<std::string>{"dropdown", "menu"}));
         EXPECT_FALSE(button->Pressed());
         EXPECT_EQ(button->Timer(), nullptr);
         MouseUp(button, 20, 19);
         ProcessMessages();
         EXPECT_EQ(Count("click"), 0);
       }},
      {"a press elsewhere with no delay clicks, then drops down",
       [this] {
         button->SetDropDownMenu(MakeMenu());
         Click(button, 5, 5);
         ProcessMessages();
         EXPECT_EQ(Count("click"), 1);
         EXPECT_EQ(Count("menu"), 1);
       }},
      {"a press held for the delay drops the menu and ends the press",
       [this] {
         button->SetDropDownMenu(MakeMenu());
         button->SetDropDownDelay(500);
         MouseDown(button, 5, 5);
         ProcessMessages();
         // 490 ms falls short of the 500 ms delay and the following 20 ms crosses it, so the menu
         // opens between the two checks.
         RunFor(490);
         EXPECT_EQ(Count("menu"), 0);
         RunFor(20);
         EXPECT_EQ(Count("menu"), 1);
         EXPECT_FALSE(button->Pressed());
         EXPECT_EQ(button->State(), ibsUp);
         MouseUp(button, 5, 5);
         ProcessMessages();
         EXPECT_EQ(Count("click"), 0);
       }},
      {"a shorter press clicks without the menu",
       [this] {
         button->SetDropDownMenu(MakeMenu());
         button->SetDropDownDelay(500);
         MouseDown(button, 5, 5);
         ProcessMessages();
         RunFor(200);
         MouseUp(button, 5, 5);
         ProcessMessages();
         // The extra 600 ms waits past the old deadline, to show that the release cancelled the
         // pending drop-down.
         RunFor(600);
         EXPECT_EQ(Count("click"), 1);
         EXPECT_EQ(Count("menu"), 0);
       }},
      {"auto-repeat clicks after 400 ms, then every 100 ms",
       [this] {
         button->SetAutoRepeat(true);
         MouseDown(button, 5, 5);
         ProcessMessages();
         // 390 and 410 ms bracket the 400 ms first repeat; each later repeat follows after 100 ms.
         RunFor(390);
         EXPECT_EQ(Count("click"), 0);
         RunFor(20);
         EXPECT_EQ(Count("click"), 1);
         RunFor(100);
         EXPECT_EQ(Count("click"), 2);
         RunFor(100);
         EXPECT_EQ(Count("click"), 3);
         MouseUp(button, 5, 5);
         ProcessMessages();
         EXPECT_EQ(Count("click"), 4);  // the release clicks too
         EXPECT_EQ(button->Timer(), nullptr);
         // With the timer already gone, waiting 300 ms adds no clicks.
         RunFor(300);
         EXPECT_EQ(Count("click"), 4);
       }},
      {"auto-repeat beside a drop-down handler: the held press drops down and never repeats",
       [this] {
         button->SetAutoRepeat(true);
         button->OnDropDown = Note("dropdown");
         button->SetDropDownDelay(300);
         MouseDown(button, 5, 5);
         ProcessMessages();
         RunFor(290);
         EXPECT_EQ(Count("dropdown"), 0);
         RunFor(20);
         EXPECT_EQ(Count("dropdown"), 1);
         EXPECT_FALSE(button->Pressed());
         // 500 ms more exceeds several repeat intervals, yet no click arrives after the drop-down
         // has ended the press.
         RunFor(500);
         EXPECT_EQ(Count("click"), 0);
         EXPECT_EQ(Count("dropdown"), 1);
         MouseUp(button, 5, 5);
         ProcessMessages();
         EXPECT_EQ(Count("click"), 0);
         EXPECT_TRUE(button->AutoRepeat()) << "only a menu turns it off";
       }},
      {"a box that comes while an auto-repeating press is held ends the press: up, no repeat, no click after",
       [this] {
         button->SetAutoRepeat(true);
         MouseDown(button, 5, 5);
         ProcessMessages();
         RunFor(410);
         EXPECT_EQ(Count("click"), 1);
         // Return is queued before the modal box opens, so the box's own loop receives it and
         // closes.
         Headless().Then([] { PressKey(VK_RETURN); });
         MessageBox(form->Handle(), "The help could not be opened.", "Quorvane", MB_OK | MB_ICONERROR);
         ProcessMessages();
         EXPECT_FALSE(button->Pressed());
         EXPECT_EQ(button->State(), ibsUp);
         EXPECT_EQ(button->Timer(), nullptr);
         // A move back inside the button after the box must not restart the press.
         MouseMove(button, 6, 5);
         ProcessMessages();
         EXPECT_EQ(button->State(), ibsUp);
         RunFor(300);
         MouseUp(button, 6, 5);  // the release, after the box
         ProcessMessages();
         EXPECT_EQ(Count("click"), 1);
       }},
      {"a drop-down menu turns auto-repeat off",
       [this] {
         button->SetAutoRepeat(true);
         button->SetDropDownMenu(MakeMenu());
         EXPECT_FALSE(button->AutoRepeat());
       }},
      {"the press stays inside down to the client height itself",
       [this] {
         MouseDown(button, 5, 5);
         ProcessMessages();
         // y equal to ClientHeight still counts as inside while ClientHeight + 1 does not, but x
         // equal to ClientWidth is already outside.
         MouseMove(button, 5, button->ClientHeight());
         ProcessMessages();
         EXPECT_EQ(button->State(), ibsDown);
         MouseMove(button, 5, button->ClientHeight() + 1);
         ProcessMessages();
         EXPECT_EQ(button->State(), ibsUp);
         MouseMove(button, button->ClientWidth(), 5);
         ProcessMessages();
         EXPECT_EQ(button->State(), ibsUp);
         MouseMove(button, 5, 5);
         ProcessMessages();
         EXPECT_EQ(button->State(), ibsDown);
         // The release on the bottom edge counts as inside, so it clicks.
         MouseUp(button, 5, button->ClientHeight());
         ProcessMessages();
         EXPECT_EQ(Count("click"), 1);
       }},
      {"a group keeps one button down",
       [this] {
         TImageButton* second = MakeButton(40, 10);
         button->SetGroupIndex(1);
         second->SetGroupIndex(1);
         Click(button, 5, 5);
         ProcessMessages();
         EXPECT_TRUE(button->Down());
         Click(second, 5, 5);
         ProcessMessages();
         EXPECT_TRUE(second->Down());
         EXPECT_FALSE(button->Down());
         // Without AllowAllUp the down button stays down when clicked.
         Click(second, 5, 5);
         ProcessMessages();
         EXPECT_TRUE(second->Down());
         // The button that stays down reports the exclusive state, not plain down.
         EXPECT_EQ(second->State(), ibsExclusive);
         second->SetAllowAllUp(true);
         // Setting AllowAllUp on one button changes the other in the same group, which is what
         // makes the next click able to raise it.
         EXPECT_TRUE(button->AllowAllUp());  // the group shares it
         Click(second, 5, 5);
         ProcessMessages();
         EXPECT_FALSE(second->Down());
       }},
      {"a plain button never stays down",
       [this] {
         // With no group index, SetDown is ignored.
         button->SetDown(true);
         EXPECT_FALSE(button->Down());
         EXPECT_EQ(button->State(), ibsUp);
       }},
      {"after a click a flat button under the mouse is hot again",
       [this] {
         button->SetFlat(true);
         MouseMove(button, 5, 5);
         ProcessMessages();
         EXPECT_TRUE(button->Hot());
         EXPECT_EQ(TImageButton::HotButton(), button);
         Click(button, 5, 5);
         ProcessMessages();
         EXPECT_TRUE(button->Hot());
         // The click ends with a second enter: the button becomes hot again because the mouse is
         // still over it.
         EXPECT_EQ(log, (std::vector<std::string>{"enter", "click", "enter"}));
         MouseMove(button, 100, 60);
         ProcessMessages();
         EXPECT_FALSE(button->Hot());
         EXPECT_EQ(log.back(), "leave");
       }},
      {"another button taking the mouse takes the hot flag",
       [this] {
         TImageButton* second = MakeButton(40, 10);
         MouseMove(button, 5, 5);
         ProcessMessages();
         MouseMove(second, 5, 5);
         ProcessMessages();
         EXPECT_FALSE(button->Hot());
         EXPECT_TRUE(second->Hot());
         EXPECT_EQ(TImageButton::HotButton(), second);
         // Destroying the hot button must clear the static HotButton, so nothing is left pointing
         // at freed memory.
         delete second;
         EXPECT_EQ(TImageButton::HotButton(), nullptr);
       }},
      {"the caption's accelerator clicks",
       [this] {
         button->SetCaption("&Open");
         // Perform returns 1 only for the accelerator; the lower-case o matches the O after the
         // ampersand, and x is refused with 0.
         EXPECT_EQ(button->Perform(CM_DIALOGCHAR, 'o', 0), 1);
         EXPECT_EQ(button->Perform(CM_DIALOGCHAR, 'x', 0), 0);
         EXPECT_EQ(Count("click"), 1);
       }},
      {"an action gives its image list and index",
       [this] {
         auto* list = new TActionList(form);
         auto* other = new TImageList(form);
         list->SetImages(other);
         auto* action = new TAction(form);
         action->SetActionList(list);
         action->SetImageIndex(3);
         button->SetAction(action);
         EXPECT_EQ(button->Images(), other);
         // The action's list supplies the images, replacing the fixture's list.
         EXPECT_EQ(button->ImageIndex(), 3);
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // gtest has already run SetUp, so each pass first tears down the previous fixture; gtest's own
    // TearDown handles the last one.
    TearDown();
    log.clear();
    SetUp();
    c.run();
  }
}

TEST_F(ImageButtonTest, PaintsFrameDownStateImageAndArrow) {
  const int w = button->Width(), h = button->Height();
  // A raised push button, the image in the middle, no arrow without a menu.
  EXPECT_EQ(PixelOf(0, 0), ColorToRGB(clBtnHighlight));
  EXPECT_EQ(PixelOf(w - 1, h - 1), ColorToRGB(cl3DDkShadow));
  // The image is centred, so the middle pixel is red.
  EXPECT_EQ(PixelOf(w / 2, h / 2), ColorToRGB(clRed));
  // Without a menu, the corner where the arrow would go shows plain face colour.
  EXPECT_EQ(PixelOf(w - 3, h - 3), ColorToRGB(clBtnFace));

  button->SetDropDownMenu(MakeMenu());
  EXPECT_EQ(PixelOf(w - 3, h - 3), ColorToRGB(clBlack));  // the arrow's top line
  EXPECT_EQ(PixelOf(w - 5, h - 2), ColorToRGB(clWhite));  // its outline

  // Flat: no frame until hot, then a raised inner edge.
  button->SetFlat(true);
  button->SetDropDownMenu(nullptr);
  // A flat button that is not hot draws no frame: its corners match the pixel just inside them.
  EXPECT_EQ(PixelOf(0, 0), PixelOf(1, 1));
  EXPECT_EQ(PixelOf(w - 1, h - 1), PixelOf(1, 1));
  MouseMove(button, 5, 5);
  ProcessMessages();
  EXPECT_EQ(PixelOf(0, 0), ColorToRGB(clBtnHighlight));
  EXPECT_EQ(PixelOf(w - 1, h - 1), ColorToRGB(clBtnShadow));

  // Down: a sunken edge and the image moved by one pixel.
  MouseDown(button, 5, 5);
  ProcessMessages();
  EXPECT_EQ(PixelOf(0, 0), ColorToRGB(clBtnShadow));
  EXPECT_EQ(PixelOf(w - 1, h - 1), ColorToRGB(clBtnHighlight));
  // The undisplaced image starts at left, top; when pressed it shifts by one pixel, so left + 16,
  // top + 16 is red and left, top is not.
  const int left = (w - 16) / 2, top = (h - 16) / 2;
  EXPECT_EQ(PixelOf(left + 16, top + 16), ColorToRGB(clRed));
  EXPECT_NE(PixelOf(left, top), ColorToRGB(clRed));
  MouseUp(button, 5, 5);
  ProcessMessages();

  // An index past the list draws nothing and raises nothing.
  button->SetImageIndex(5);
  EXPECT_NE(PixelOf(w / 2, h / 2), ColorToRGB(clRed));
}

}  // namespace
