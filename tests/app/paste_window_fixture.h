// The main window with a picture made and opened, for the tests of pastes at
// the window: the window idled, a plain picture saved to the test's folder,
// and the size of the picture the view shows.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "app/main_window.h"
#include "app/picture_transfer.h"
#include "app_test_util.h"
#include "imaging/core/ie_bitmap.h"
#include "imaging/io/image_lib_io.h"
#include "imaging/views/image_view.h"
#include "main_window_fixture.h"
#include "platform/ui/actions.h"
#include "platform/ui/headless/headless_backend.h"

class PasteWindowFixture : public MainWindowFixture {
protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    Idle();
  }
  static TfmMain& F() { return *fmMain; }
  static void Idle() {
    headless::ProcessMessages();
    fmMain->ProcessPendingUpdates();
    fmMain->ActionList->UpdateActions();
    headless::ProcessMessages();
  }
  std::string Picture(const std::string& name, int w, int h, uint32_t colour) {
    auto p = apptest::Bitmap24(w, h, [&](int, int) { return colour; });
    TIEBitmap ie;
    Bitmap32ToIEBitmap(*p, ie);
    ie.RemoveAlphaChannel();
    TImageLibIO::CreateForBitmap(&ie)->SaveFile(dir.File(name));
    return dir.File(name);
  }
  static std::string Size() {
    TIEBitmap* shown = F().img->GetIEBitmap();
    return std::to_string(shown->Width()) + "x" + std::to_string(shown->Height());
  }
};
