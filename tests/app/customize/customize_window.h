#pragma once
// The "Customize Windows Icons" window over the seeded model, as the tests of
// its pages and commands drive it: the open window, its entries by caption, the
// pixels of a row's picture, and a window that counts the broadcasts.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/customize/customize_icons.h"
#include "app/customize/shell_icon_locations.h"
#include "app/dialogs/icon_grid.h"
#include "customize_model.h"
#include "platform/ui/std_ctrls.h"
#include "platform/ui/com_ctrls_pages.h"
#include "platform/ui/img_list.h"

namespace customizetest {

// A top-level window of the test that counts the settings-change broadcasts.
struct TBroadcastCounter : public TForm {
  explicit TBroadcastCounter(TComponent* owner) : TForm(owner) {}
  void WndProc(TMessage& m) override {
    if (m.Msg == WM_WININICHANGE) {
      ++Count;
      if (Watch) Watch();
    }
    TForm::WndProc(m);
  }
  int Count = 0;
  // Called at each broadcast, to look at the program while it sends them.
  std::function<void()> Watch;
};

// The blue, green, red and alpha bytes of an image of a list, as it holds them.
inline std::vector<uint8_t> ImagePixels(TCustomImageList* list, int index) {
  TIcon icon;
  list->GetIcon(index, &icon);
  TBitmap bitmap;
  bitmap.SetPixelFormat(pf32bit);
  bitmap.SetSize(list->Width(), list->Height());
  std::vector<uint8_t> bytes;
  // Over black and white: two pictures that together pin colour and transparency.
  for (TColor back : {clBlack, clWhite}) {
    bitmap.Canvas()->Brush()->SetColor(back);
    bitmap.Canvas()->FillRect(Rect(0, 0, list->Width(), list->Height()));
    bitmap.Canvas()->Draw(0, 0, &icon);
    for (int y = 0; y < list->Height(); ++y)
      for (int x = 0; x < list->Width(); ++x) {
        const auto c = static_cast<uint32_t>(bitmap.Canvas()->Pixels(x, y));
        for (int shift : {0, 8, 16}) bytes.push_back(static_cast<uint8_t>(c >> shift));
      }
  }
  return bytes;
}

template <class T>
T* FindControl(TWinControl* parent) {
  if (!parent) return nullptr;
  for (int i = 0; i < parent->ControlCount(); ++i) {
    if (auto* t = dynamic_cast<T*>(parent->Controls(i))) return t;
    if (auto* w = dynamic_cast<TWinControl*>(parent->Controls(i)))
      if (T* t = FindControl<T>(w)) return t;
  }
  return nullptr;
}

// Every caption of labels and static texts on a form, one per line.
inline std::string FormTexts(TWinControl* parent) {
  std::string text;
  if (!parent) return text;
  for (int i = 0; i < parent->ControlCount(); ++i) {
    TControl* c = parent->Controls(i);
    if (dynamic_cast<TLabel*>(c) || dynamic_cast<TStaticText*>(c)) text += c->Caption() + "\n";
    if (auto* w = dynamic_cast<TWinControl*>(c)) text += FormTexts(w);
  }
  return text;
}

class CustomizeWindow : public CustomizeModel {
protected:
  static TfmCIcons& W() { return *OpenCustomizeWindowsDialog(); }
  static void Page(TTabSheet* page) {
    W().pc->SetActivePage(page);
    W().pcChange(W().pc);
  }
  static TCustomIconFileInfo* Entry(const std::string& caption) {
    for (auto& e : W().FIcons)
      if (e->DisplayCaption == caption) return e.get();
    return nullptr;
  }
  static TTabSheet* PageOf(TListView* lv) {
    return lv == W().lvDeskTop ? W().tsDesktop
           : lv == W().lvDrives ? W().tsDrives
           : lv == W().lvMiscIcons ? W().tsMiscIcons
                                   : W().tsStartMenu;
  }
  static void Select(const std::string& caption) {
    TCustomIconFileInfo* e = Entry(caption);
    ASSERT_NE(e, nullptr) << caption;
    Page(PageOf(e->Item->ListView()));
    e->Item->ListView()->SetSelected(e->Item);
  }
  // The pixels of the picture the entry's row shows.
  static std::vector<uint8_t> RowPixels(const std::string& caption) {
    TCustomIconFileInfo* e = Entry(caption);
    if (!e || !e->Item) return {};
    return ImagePixels(e->Item->ListView()->LargeImages(), e->Item->ImageIndex());
  }
  // The picker's parts while it is the active form.
  static TIcoDrawGrid* PickerGrid() { return FindControl<TIcoDrawGrid>(Screen->ActiveForm()); }
  static void PickCell(int index) {
    TIcoDrawGrid* grid = PickerGrid();
    ASSERT_NE(grid, nullptr);
    grid->SetRow(index / grid->ColCount());
    grid->SetCol(index % grid->ColCount());
  }
  static std::string Override(int n) {
    return ReadRegistryString(HKEY_LOCAL_MACHINE, std::string(kShellIconsKey) + "\\" + std::to_string(n));
  }
};

}  // namespace customizetest
