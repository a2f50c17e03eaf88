// The mouse wheel and the scroll bars of the scrolling controls, driven as a
// user drives them: a notch over each control, and presses on each part of a
// bar (arrows, page areas, the thumb dragged).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/ui/com_ctrls.h"
#include "platform/ui/com_ctrls_pages.h"
#include "platform/ui/ext_ctrls.h"
#include "platform/ui/grids.h"
#include "platform/ui/menus.h"
#include "platform/ui/std_ctrls.h"
#include "platform/ui/std_edits.h"
#include "platform/ui/ui_paint.h"
#include "platform/graphics/graphics_bitmap.h"
#include "platform/ui/windows.h"
#include "platform/win/system_info.h"
#include "ui_test_support.h"

namespace {

using namespace headless;

template <class T> T* Put(TWinControl* parent, int left, int top, int width, int height) {
  auto* c = new T(parent);
  c->SetParent(parent);
  c->SetBounds(left, top, width, height);
  return c;
}

std::string OutputFile(const std::string& name) {
  const auto dir = std::filesystem::path(QV_BINARY_DIR) / "test-output";
  std::filesystem::create_directories(dir);
  return (dir / name).string();
}

// A form with one of each scrolling control, each holding more than it shows,
// and controls that do not scroll (a button, a label, a panel, a check box)
// over which the wheel must climb to the form and stop there.
struct ScrollForm {
  TForm* form = nullptr;
  TListBox* list = nullptr;
  TMemo* memo = nullptr;
  TListView* view = nullptr;
  TDrawGrid* grid = nullptr;
  TTrackBar* track = nullptr;
  TComboBox* combo = nullptr;
  TPanel* panel = nullptr;
  TButton* button = nullptr;
  TLabel* label = nullptr;
  TCheckBox* check = nullptr;
};

ScrollForm MakeScrollForm(TForm* form) {
  ScrollForm f;
  f.form = form;
  f.list = Put<TListBox>(form, 8, 8, 120, 100);
  for (int i = 0; i < 40; ++i) f.list->Items()->Add("Line " + std::to_string(i));
  f.memo = Put<TMemo>(form, 136, 8, 120, 100);
  f.memo->SetScrollBars(ssVertical);
  std::string text;
  for (int i = 0; i < 40; ++i) text += (i ? "\r\n" : "") + std::string("memo line ") + std::to_string(i);
  f.memo->SetText(text);
  f.view = Put<TListView>(form, 264, 8, 120, 100);
  for (int i = 0; i < 40; ++i) f.view->Items()->Add()->SetCaption("Item " + std::to_string(i));
  f.grid = Put<TDrawGrid>(form, 8, 116, 120, 100);
  f.grid->SetFixedCols(0);
  f.grid->SetFixedRows(0);
  f.grid->SetColCount(3);
  f.grid->SetRowCount(30);
  f.grid->SetDefaultColWidth(30);
  f.grid->SetDefaultRowHeight(20);
  f.track = Put<TTrackBar>(form, 136, 116, 120, 30);
  f.track->SetMax(10);
  f.track->SetPosition(5);
  f.combo = Put<TComboBox>(form, 136, 156, 120, 21);
  f.combo->SetStyle(csDropDownList);
  for (int i = 0; i < 5; ++i) f.combo->Items()->Add("Choice " + std::to_string(i));
  f.combo->SetItemIndex(2);
  f.panel = Put<TPanel>(form, 264, 116, 120, 100);
  f.button = Put<TButton>(f.panel, 10, 10, 75, 25);
  f.button->SetCaption("Button");
  f.label = Put<TLabel>(f.panel, 10, 45, 60, 15);
  f.label->SetCaption("Label");
  f.check = Put<TCheckBox>(f.panel, 10, 65, 90, 20);
  f.check->SetCaption("Check");
  return f;
}

TEST_F(UiTest, WheelOverEveryControlScrollsTheScrollingOnesAndEndsAtTheForm) {
  TForm* form = MakeForm(392, 224);
  ScrollForm f = MakeScrollForm(form);
  form->Show();
  ProcessMessages();
  // The focus stays on the button: the wheel goes to what is under the pointer.
  f.button->SetFocus();
  int formWheels = 0;
  form->OnMouseWheel = [&](TObject*, TShiftState, int, TPoint, bool&) { ++formWheels; };

  // One notch towards the user scrolls down (by the desktop's three lines where
  // the control counts lines), one away scrolls back.
  Wheel(f.list, -WHEEL_DELTA);
  ProcessMessages();
  EXPECT_EQ(f.list->TopIndex(), 3);
  Wheel(f.memo, -WHEEL_DELTA);
  ProcessMessages();
  EXPECT_EQ(f.memo->TopLine(), 3);
  Wheel(f.view, -WHEEL_DELTA);
  ProcessMessages();
  EXPECT_GT(f.view->ViewOrigin().y, 0);
  Wheel(f.grid, -WHEEL_DELTA);
  ProcessMessages();
  EXPECT_EQ(f.grid->TopRow(), 1);
  Wheel(f.track, -WHEEL_DELTA);
  ProcessMessages();
  EXPECT_EQ(f.track->Position(), 6);
  // A combo box without the keyboard keeps its choice; the notch goes on to the form.
  Wheel(f.combo, -WHEEL_DELTA);
  ProcessMessages();
  EXPECT_EQ(f.combo->ItemIndex(), 2);
  form->SaveToPng(OutputFile("wheel_scrolled_controls.png"));
  EXPECT_EQ(formWheels, 1);

  Wheel(f.list, WHEEL_DELTA);
  Wheel(f.memo, WHEEL_DELTA);
  Wheel(f.view, WHEEL_DELTA);
  Wheel(f.grid, WHEEL_DELTA);
  Wheel(f.track, WHEEL_DELTA);
  Wheel(f.combo, WHEEL_DELTA);
  ProcessMessages();
  EXPECT_EQ(f.list->TopIndex(), 0);
  EXPECT_EQ(f.memo->TopLine(), 0);
  EXPECT_EQ(f.view->ViewOrigin().y, 0);
  EXPECT_EQ(f.grid->TopRow(), 0);
  EXPECT_EQ(f.track->Position(), 5);
  EXPECT_EQ(f.combo->ItemIndex(), 2);
  EXPECT_EQ(formWheels, 2);

  // The controls that do not scroll pass the notch up once: the panel, then the
  // form, which takes it and sends it nowhere else.
  int panelWheels = 0;
  f.panel->OnMouseWheel = [&](TObject*, TShiftState, int, TPoint, bool&) { ++panelWheels; };
  for (TControl* c : std::initializer_list<TControl*>{f.button, f.label, f.check, f.panel})
    for (int delta : {WHEEL_DELTA, -WHEEL_DELTA}) Wheel(c, delta);
  ProcessMessages();
  EXPECT_EQ(panelWheels, 8);
  EXPECT_EQ(formWheels, 10);
  EXPECT_TRUE(form->Visible());
}

TEST_F(UiTest, WheelOffTheClientAreaGoesToTheFocusedControl) {
  TForm* form = MakeForm(392, 224);
  ScrollForm f = MakeScrollForm(form);
  form->Show();
  ProcessMessages();
  f.list->SetFocus();
  // A notch with the pointer on the title bar: the list has the focus.
  const TPoint title = form->ClientToScreen(Point(10, -5));
  PostMessage(form->Handle(), WM_MOUSEWHEEL, MAKELONG(0, static_cast<WORD>(-WHEEL_DELTA)), MAKELPARAM(title.x, title.y));
  ProcessMessages();
  EXPECT_EQ(f.list->TopIndex(), 3);
}

TEST_F(UiTest, WheelOverADisabledControlGoesToItsParent) {
  TForm* form = MakeForm(392, 224);
  ScrollForm f = MakeScrollForm(form);
  f.list->SetEnabled(false);
  int formWheels = 0;
  form->OnMouseWheel = [&](TObject*, TShiftState, int, TPoint, bool&) { ++formWheels; };
  form->Show();
  ProcessMessages();
  Wheel(f.list, -WHEEL_DELTA);
  ProcessMessages();
  EXPECT_EQ(f.list->TopIndex(), 0);
  EXPECT_EQ(formWheels, 1);
}

// The open list of a combo box is a list of its own: the wheel scrolls it by
// lines and leaves the combo's choice alone until one is picked.
TEST_F(UiTest, WheelScrollsTheOpenListOfAComboBox) {
  TForm* form = MakeForm(300, 200);
  auto* combo = Put<TComboBox>(form, 10, 10, 150, 21);
  combo->SetStyle(csDropDownList);
  combo->SetDropDownCount(8);
  for (int i = 0; i < 30; ++i) combo->Items()->Add("Choice " + std::to_string(i));
  combo->SetItemIndex(0);
  form->Show();
  ProcessMessages();
  int top = -1, choice = -1;
  bool open = false;
  Headless().Then([&] {
    TCustomForm* popup = ActivePopupForm();
    ASSERT_NE(popup, nullptr);
    open = true;
    TListBox* list = nullptr;
    for (int i = 0; i < popup->ControlCount(); ++i)
      if (auto* l = dynamic_cast<TListBox*>(popup->Controls(i))) list = l;
    ASSERT_NE(list, nullptr);
    Wheel(list, -WHEEL_DELTA);
    ProcessMessages();
    top = list->TopIndex();
    choice = combo->ItemIndex();
    popup->SaveToPng(OutputFile("wheel_combo_list.png"));
    PressKey(VK_ESCAPE);
  });
  combo->DropDown();
  EXPECT_TRUE(open);
  EXPECT_EQ(top, 3);
  EXPECT_EQ(choice, 0);
  EXPECT_EQ(combo->ItemIndex(), 0);
}

// The keyboard scrolls a memo too: the lines follow the caret down past the
// last shown line, back up past the first, and after typed lines.
TEST_F(UiTest, AMemoFollowsItsCaret) {
  TForm* form = MakeForm(392, 224);
  ScrollForm f = MakeScrollForm(form);
  form->Show();
  ProcessMessages();
  f.memo->SetFocus();
  const int shown = (f.memo->Height() - 4) / [&] {
    TBitmap b;
    b.Canvas()->Font()->Assign(f.memo->Font());
    return b.Canvas()->TextHeight("Ag");
  }();
  ASSERT_GT(shown, 2);
  for (int i = 0; i < shown; ++i) PressKey(VK_DOWN);
  ProcessMessages();
  EXPECT_EQ(f.memo->TopLine(), 1);
  PressKey(VK_END, {ssCtrl});
  ProcessMessages();
  EXPECT_EQ(f.memo->TopLine(), 40 - shown);
  PressKey(VK_HOME, {ssCtrl});
  ProcessMessages();
  EXPECT_EQ(f.memo->TopLine(), 0);
  PressKey(VK_END, {ssCtrl});
  TypeText("\rmore\rand more");
  ProcessMessages();
  EXPECT_EQ(f.memo->TopLine(), 42 - shown);
}

// Where the parts of a control's vertical bar are, in its own coordinates.
struct BarParts {
  TPoint downArrow, upArrow, pageBelow, thumb;
  int length = 0;
};

BarParts VerticalBar(TWinControl* c) {
  const TRect cr = c->ClientRect();
  const int cx = GetSystemMetrics(SM_CXVSCROLL);
  const TRect bar = Rect(cr.right, 0, cr.right + cx, cr.bottom);
  SCROLLINFO si;
  si.fMask = SIF_ALL;
  GetScrollInfo(c->Handle(), SB_VERT, &si);
  const TRect t = ScrollBarThumbRect(bar, false, si);
  BarParts p;
  p.upArrow = Point(bar.left + cx / 2, bar.top + 3);
  p.downArrow = Point(bar.left + cx / 2, bar.bottom - 3);
  p.pageBelow = Point(bar.left + cx / 2, (t.bottom + bar.bottom - cx) / 2);
  p.thumb = Point(bar.left + cx / 2, (t.top + t.bottom) / 2);
  p.length = bar.bottom - bar.top;
  return p;
}

// One row of the table: a control, how to read where it is scrolled to, and
// the size of one line and of one page in those units.
struct ScrollCase {
  const char* name;
  std::function<TWinControl*(ScrollForm&)> control;
  std::function<int(ScrollForm&)> position;
  std::function<int(ScrollForm&)> line;
  std::function<int(ScrollForm&)> page;
};

// Test names show the control, not the case's bytes.
void PrintTo(const ScrollCase& c, std::ostream* os) { *os << c.name; }

class ScrollBarParts : public UiTest, public ::testing::WithParamInterface<ScrollCase> {};

TEST_P(ScrollBarParts, ArrowsPageAreasAndThumbMoveTheView) {
  const ScrollCase& sc = GetParam();
  TForm* form = MakeForm(392, 224);
  ScrollForm f = MakeScrollForm(form);
  form->Show();
  ProcessMessages();
  TWinControl* c = sc.control(f);
  ASSERT_TRUE(ScrollBarVisible(c->Handle(), SB_VERT)) << sc.name;
  auto pos = [&] { return sc.position(f); };

  BarParts p = VerticalBar(c);
  Click(c, p.downArrow.x, p.downArrow.y);
  ProcessMessages();
  const int line = sc.line(f), page = sc.page(f);
  ASSERT_GT(line, 0);
  ASSERT_GT(page, line);
  EXPECT_EQ(pos(), line) << sc.name << ": down arrow";
  Click(c, p.upArrow.x, p.upArrow.y);
  ProcessMessages();
  EXPECT_EQ(pos(), 0) << sc.name << ": up arrow";
  p = VerticalBar(c);
  Click(c, p.pageBelow.x, p.pageBelow.y);
  ProcessMessages();
  EXPECT_EQ(pos(), page) << sc.name << ": page area below the thumb";

  // The thumb dragged to the bottom of the bar: the view follows while it moves
  // and ends at its last position.
  p = VerticalBar(c);
  MouseDown(c, p.thumb.x, p.thumb.y);
  MouseMove(c, p.thumb.x, p.thumb.y + 10, {ssLeft});
  ProcessMessages();
  const int during = pos();
  EXPECT_GT(during, page) << sc.name << ": thumb track";
  MouseMove(c, p.thumb.x, p.length + 40, {ssLeft});
  MouseUp(c, p.thumb.x, p.length + 40);
  ProcessMessages();
  const int bottom = pos();
  EXPECT_GT(bottom, during) << sc.name << ": thumb at the end";
  // Nothing further down: the arrow below and the wheel do not move it past the end.
  p = VerticalBar(c);
  Click(c, p.downArrow.x, p.downArrow.y);
  Wheel(c, -WHEEL_DELTA);
  ProcessMessages();
  EXPECT_EQ(pos(), bottom) << sc.name << ": past the end";
  form->SaveToPng(OutputFile(std::string("scroll_bar_") + sc.name + ".png"));
}

INSTANTIATE_TEST_SUITE_P(
    Controls, ScrollBarParts,
    ::testing::Values(
        // A list box and a memo count items and lines: a page is the lines
        // that fit whole inside the border.
        ScrollCase{"ListBox", [](ScrollForm& f) -> TWinControl* { return f.list; },
                   [](ScrollForm& f) { return f.list->TopIndex(); }, [](ScrollForm&) { return 1; },
                   [](ScrollForm& f) { return (f.list->Height() - 4) / f.list->Canvas()->TextHeight("Ag"); }},
        ScrollCase{"Memo", [](ScrollForm& f) -> TWinControl* { return f.memo; },
                   [](ScrollForm& f) { return f.memo->TopLine(); }, [](ScrollForm&) { return 1; },
                   [](ScrollForm& f) {
                     TBitmap b;
                     b.Canvas()->Font()->Assign(f.memo->Font());
                     return (f.memo->Height() - 4) / b.Canvas()->TextHeight("Ag");
                   }},
        // A grid pages by the rows in view (20 pixels and a grid line each).
        ScrollCase{"Grid", [](ScrollForm& f) -> TWinControl* { return f.grid; },
                   [](ScrollForm& f) { return f.grid->TopRow(); }, [](ScrollForm&) { return 1; },
                   [](ScrollForm& f) { return f.grid->ClientHeight() / 21; }},
        // A list view counts pixels: a line is a row of items, a page the client height.
        ScrollCase{"ListView", [](ScrollForm& f) -> TWinControl* { return f.view; },
                   [](ScrollForm& f) { return f.view->ViewOrigin().y; },
                   [](ScrollForm& f) { const TRect r = f.view->ItemRect(0); return r.bottom - r.top; },
                   [](ScrollForm& f) { return f.view->ClientHeight(); }}),
    [](const ::testing::TestParamInfo<ScrollCase>& p) { return std::string(p.param.name); });

// A box holding more than it shows: its bar, the wheel over anything inside
// it and a control inside it taking the focus all bring the rest into view,
// and a box made taller leaves no empty space below its content.
TEST_F(UiTest, AScrollBoxShowsItsContentByItsBarTheWheelAndTheFocus) {
  TForm* form = MakeForm(300, 200);
  auto* box = Put<TScrollBox>(form, 10, 10, 200, 120);
  box->HorzScrollBar()->SetVisible(false);
  auto* content = Put<TPanel>(box, 0, 0, 180, 400);
  content->SetBevelOuter(bvNone);
  auto* first = Put<TButton>(content, 10, 10, 75, 25);
  auto* last = Put<TButton>(content, 10, 360, 75, 25);
  box->VertScrollBar()->SetRange(400);
  form->Show();
  ProcessMessages();
  TControlScrollBar* bar = box->VertScrollBar();
  EXPECT_TRUE(bar->IsScrollBarVisible());
  EXPECT_EQ(box->ClientWidth(), 200 - GetSystemMetrics(SM_CXVSCROLL));
  auto inView = [&](TControl* c) {
    const TPoint p = box->ScreenToClient(c->ClientToScreen(Point(0, 0)));
    return p.y >= 0 && p.y + c->Height() <= box->ClientHeight();
  };
  EXPECT_TRUE(inView(first));
  EXPECT_FALSE(inView(last));

  // A notch of the wheel over a button in the box, or over the box's content:
  // three lines.
  Wheel(first, -WHEEL_DELTA);
  ProcessMessages();
  EXPECT_EQ(bar->Position(), 3 * bar->Increment());
  EXPECT_EQ(content->Top(), -bar->Position());
  Wheel(box, WHEEL_DELTA);
  ProcessMessages();
  EXPECT_EQ(bar->Position(), 0);

  // The keyboard's focus.
  last->SetFocus();
  EXPECT_TRUE(inView(last));
  first->SetFocus();
  EXPECT_TRUE(inView(first));

  // The bar to its end, then the box made taller: the content's end stays at
  // the box's bottom; taller than the content, the bar goes.
  box->Perform(WM_VSCROLL, SB_BOTTOM, 0);
  EXPECT_EQ(bar->Position(), 400 - 120);
  EXPECT_TRUE(inView(last));
  box->SetBounds(10, 10, 200, 300);
  EXPECT_EQ(bar->Position(), 100);
  EXPECT_EQ(content->Top(), -100);
  box->SetBounds(10, 10, 200, 450);
  EXPECT_FALSE(bar->IsScrollBarVisible());
  EXPECT_EQ(content->Top(), 0);
  form->SaveToPng(OutputFile("scroll_box.png"));
}

// A slider inside a box that scrolls: a notch over it turns the box, not the
// slider, until the slider has the keyboard (clicked or reached with Tab); in
// a box that shows all it holds the slider takes the notch as anywhere.
TEST_F(UiTest, InAScrollingBoxTheWheelTurnsTheBoxUnlessTheControlUnderThePointerHasTheFocus) {
  TForm* form = MakeForm(300, 200);
  auto* box = Put<TScrollBox>(form, 10, 10, 200, 120);
  box->HorzScrollBar()->SetVisible(false);
  auto* content = Put<TPanel>(box, 0, 0, 180, 400);
  content->SetBevelOuter(bvNone);
  auto* track = Put<TTrackBar>(content, 10, 40, 150, 30);
  track->SetMax(100);
  track->SetPosition(50);
  auto* button = Put<TButton>(content, 10, 360, 75, 25);
  box->VertScrollBar()->SetRange(400);
  form->Show();
  button->SetFocus();
  box->VertScrollBar()->SetPosition(0);
  ProcessMessages();
  TControlScrollBar* bar = box->VertScrollBar();
  ASSERT_TRUE(bar->IsScrollBarVisible());

  Wheel(track, -WHEEL_DELTA);
  ProcessMessages();
  EXPECT_EQ(bar->Position(), 3 * bar->Increment());
  EXPECT_EQ(track->Position(), 50);

  track->SetFocus();
  Wheel(track, -WHEEL_DELTA);
  ProcessMessages();
  EXPECT_EQ(bar->Position(), 3 * bar->Increment());
  EXPECT_NE(track->Position(), 50);

  track->SetPosition(50);
  button->SetFocus();
  bar->SetRange(100);
  ASSERT_FALSE(bar->IsScrollBarVisible());
  Wheel(track, -WHEEL_DELTA);
  ProcessMessages();
  EXPECT_NE(track->Position(), 50);
}

// A spin edit takes the wheel as its arrow keys once it has the keyboard: a
// step a notch, up away from the user, kept within its range, each new value
// heard by OnChange; a touchpad's fine turns add up to notches. Without the
// keyboard the notch turns the box around it, and the number stays.
TEST_F(UiTest, ASpinEditWithTheKeyboardStepsByTheWheelAndOtherwiseTheBoxTurns) {
  TForm* form = MakeForm(300, 200);
  auto* box = Put<TScrollBox>(form, 10, 10, 200, 120);
  box->HorzScrollBar()->SetVisible(false);
  auto* content = Put<TPanel>(box, 0, 0, 180, 400);
  content->SetBevelOuter(bvNone);
  auto* spin = Put<TSpinEdit>(content, 10, 40, 90, 21);
  spin->SetMinValue(1);
  spin->SetMaxValue(7);
  spin->SetValue(5);
  auto* button = Put<TButton>(content, 105, 38, 60, 25);
  box->VertScrollBar()->SetRange(400);
  int changes = 0;
  spin->OnChange = [&](TObject*) { ++changes; };
  form->Show();
  ProcessMessages();
  TControlScrollBar* bar = box->VertScrollBar();
  ASSERT_TRUE(bar->IsScrollBarVisible());
  struct Step {
    const char* what;
    TWinControl* focus;
    std::vector<int> deltas;
    int value, changes, barLines;  // after the step; the box's position in lines
  };
  const Step steps[] = {
      {"without the keyboard: the box turns", button, {-WHEEL_DELTA}, 5, 0, 3},
      {"with it: a step down a notch", spin, {-WHEEL_DELTA}, 4, 1, 3},
      {"two notches up", spin, {WHEEL_DELTA, WHEEL_DELTA}, 6, 3, 3},
      {"past the maximum: kept at it", spin, {WHEEL_DELTA, WHEEL_DELTA, WHEEL_DELTA}, 7, 4, 3},
      {"a touchpad's quarter turns make one notch", spin, {-30, -30, -30, -30}, 6, 5, 3},
      {"half a turn up, then a notch down: a step down", spin, {60, -WHEEL_DELTA}, 5, 6, 3},
      {"down past the minimum", spin, std::vector<int>(8, -WHEEL_DELTA), 1, 10, 3},
      {"the keyboard gone again", button, {WHEEL_DELTA}, 1, 10, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.focus->SetFocus();
    for (int delta : s.deltas) {
      Wheel(spin, delta);
      ProcessMessages();
    }
    EXPECT_EQ(spin->Value(), s.value);
    EXPECT_EQ(changes, s.changes);
    EXPECT_EQ(bar->Position(), s.barLines * bar->Increment());
  }
  // A read-only one is not stepped by the wheel either.
  spin->SetReadOnly(true);
  spin->SetFocus();
  Wheel(spin, WHEEL_DELTA);
  ProcessMessages();
  EXPECT_EQ(spin->Value(), 1);
}

// A combo box likewise, on a page that does not scroll (a dialog's page of
// settings): with the keyboard a notch picks the next item (towards the user)
// or the one before, heard by OnChange, and stops at the ends of the list;
// without it the notch goes on to the page, and the choice stays.
TEST_F(UiTest, AComboBoxWithTheKeyboardPicksByTheWheelAndOtherwiseLeavesItToItsParent) {
  TForm* form = MakeForm(300, 200);
  auto* page = Put<TPanel>(form, 10, 10, 200, 120);
  auto* combo = Put<TComboBox>(page, 10, 40, 90, 21);
  for (const char* ext : {".bmp", ".gif", ".ico", ".png"}) combo->Items()->Add(ext);
  combo->SetItemIndex(1);
  auto* button = Put<TButton>(page, 105, 38, 60, 25);
  int changes = 0, pageNotches = 0;
  combo->OnChange = [&](TObject*) { ++changes; };
  page->OnMouseWheel = [&](TObject*, TShiftState, int, TPoint, bool&) { ++pageNotches; };
  form->Show();
  ProcessMessages();
  struct Step {
    const char* what;
    TWinControl* focus;
    std::vector<int> deltas;
    const char* text;
    int changes, pageNotches;  // after the step
  };
  const Step steps[] = {
      {"without the keyboard: the page's", button, {-WHEEL_DELTA, WHEEL_DELTA}, ".gif", 0, 2},
      {"with it: the next item", combo, {-WHEEL_DELTA}, ".ico", 1, 2},
      {"past the last: kept at it", combo, {-WHEEL_DELTA, -WHEEL_DELTA}, ".png", 2, 2},
      {"back up past the first", combo, std::vector<int>(5, WHEEL_DELTA), ".bmp", 5, 2},
      {"the keyboard gone again", button, {-WHEEL_DELTA}, ".bmp", 5, 3},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.focus->SetFocus();
    for (int delta : s.deltas) {
      Wheel(combo, delta);
      ProcessMessages();
    }
    EXPECT_EQ(combo->Text(), s.text);
    EXPECT_EQ(changes, s.changes);
    EXPECT_EQ(pageNotches, s.pageNotches);
  }
}

}  // namespace
