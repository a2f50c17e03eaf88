/*
 * Puts a vector view on a headless form, 640 by 480 at the form's corner, over a white 400 by 300
 * 24-bit picture, for tests that drive it with scripted mouse and keys. Each input helper sends
 * one event and then pumps the message queue, so the view has handled it before the next step
 * runs. Drag and Click build on Down, Move and Up. Reloaded round-trips the objects through a
 * stream into a fresh view. DarkInk bounds the dark pixels of a drawn bitmap.
 */
#pragma once
// The vector view on a shown headless form, driven by scripted mouse and keys.
#include <memory>
#include <string>
#include <vector>

#include "imaging/extras/textedit/text_control.h"
#include "platform/rtl/streams.h"
#include "platform/ui/headless/headless_backend.h"
#include "vect_test_support.h"

std::string VectTestOutput(const std::string& name);

class VectEditTest : public VectTest {
protected:
  void SetUp() override {
    VectTest::SetUp();
    RegisterTextMemoClipboardFormat();
    form = MakeForm(660, 500);
    view = new TImageLibVect(form);
    view->SetParent(form);
    view->SetBorderStyle(bsNone);
    view->SetBounds(0, 0, 640, 480);
    view->SetCenter(false);
    view->SetScrollBars(ssNone);
    TIEBitmap* b = view->GetIEBitmap();
    b->Allocate(400, 300, ie24RGB);
    b->Fill(0xFFFFFF);
    // The view is updated and the form shown, then queued messages are handled, so each test
    // starts with the picture already in place.
    view->Update();
    form->Show();
    headless::ProcessMessages();
  }
  void Down(int x, int y, TShiftState s = {}) {
    headless::MouseDown(view, x, y, mbLeft, s);
    headless::ProcessMessages();
  }
  void Move(int x, int y, TShiftState s = {}) {
    headless::MouseMove(view, x, y, s);
    headless::ProcessMessages();
  }
  void Up(int x, int y, TShiftState s = {}) {
    headless::MouseUp(view, x, y, mbLeft, s);
    headless::ProcessMessages();
  }
  // Three moves at thirds of the way, with integer division: from x 10 to 40 they land at 20, 30
  // and 40, so the last move already reaches the point where the button is released.
  void Drag(int x1, int y1, int x2, int y2, TShiftState s = {}) {
    Down(x1, y1, s);
    for (int i = 1; i <= 3; ++i) Move(x1 + (x2 - x1) * i / 3, y1 + (y2 - y1) * i / 3, s);
    Up(x2, y2, s);
  }
  void Click(int x, int y, TShiftState s = {}) {
    Down(x, y, s);
    Up(x, y, s);
  }
  void DoubleClick(int x, int y) {
    headless::DoubleClick(view, x, y);
    headless::ProcessMessages();
  }
  void Press(WORD key, TShiftState s = {}) {
    headless::PressKey(key, s);
    headless::ProcessMessages();
  }
  void Mode(TIEMouseInteractVtItems item) { view->SetMouseInteractVt(TIEMouseInteractVt{item}); }
  TIEVObject& Last() { return *view->GetObjectRec(IEV_PREVIOUS_INSERTED_OBJECT); }
  std::vector<int> Box(int id) {
    TIEVObject* r = view->GetObjectRec(id);
    return {r->X1, r->Y1, r->X2, r->Y2};
  }
  // What a save and a load in a fresh view give back: the objects as stored.
  std::unique_ptr<TImageLibVect> Reloaded() {
    TMemoryStream s;
    EXPECT_TRUE(view->SaveObjectsToStream(s, IEV_ALL_OBJECTS));
    s.SetPosition(0);
    auto other = std::make_unique<TImageLibVect>(nullptr);
    EXPECT_TRUE(other->LoadObjectsFromStream(s, false));
    return other;
  }
  // The brush and pen colours differ from the white picture, so the box shows in drawn pixels.
  // Returns the id the view gives the new object.
  int AddBox(int x1, int y1, int x2, int y2, TIEVKind kind = ievkBox) {
    auto o = Obj(kind, x1, y1, x2, y2);
    o->BrushStyle = bsSolid;
    o->BrushColor = 0x80FFC0;
    o->PenColor = 0x800000;
    return view->AddObjectRec(*o);
  }
  TForm* form = nullptr;
  TImageLibVect* view = nullptr;
};

// Left, top, right, bottom (inclusive) of the pixels inside area darker than
// limit on every channel; right < left when there are none.
inline TRect DarkInk(TBitmap& b, const TRect& area, int limit = 100) {
  // Starts inverted, so an area with no dark pixel keeps right below left: for area {0, 0, 10, 10}
  // it starts as {10, 10, -1, -1}.
  TRect r{area.right, area.bottom, area.left - 1, area.top - 1};
  // The scan is clamped to the bitmap, so an area reaching past its edges reads no pixel outside
  // it.
  for (int y = std::max(area.top, 0); y < std::min(area.bottom, b.GetHeight()); ++y)
    for (int x = std::max(area.left, 0); x < std::min(area.right, b.GetWidth()); ++x) {
      const TColor c = b.Canvas()->Pixels(x, y);
      // A pixel counts only when all three colour bytes are under the limit, so the byte order
      // within TColor does not matter.
      if (int(c & 255) < limit && int((c >> 8) & 255) < limit && int((c >> 16) & 255) < limit) {
        r.left = std::min(r.left, x);
        r.top = std::min(r.top, y);
        r.right = std::max(r.right, x);
        r.bottom = std::max(r.bottom, y);
      }
    }
  return r;
}
