// The save-parameters dialog as a real window on an X server (Xvfb): what the
// screen shows while it runs modally is the form's own rendering, and the
// screenshot is kept in test-output for a person to look at.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "imaging/core/ie_bitmap.h"
#include "imaging/formats/format_filters.h"
#include "imaging/io/image_lib_io.h"
#include "imaging/io/io_params.h"
#include "imaging/views/io_previews.h"
#include "imaging/io/file_formats.h"
#include "imaging/io/format_descriptor.h"
#include "platform/ui/ext_ctrls.h"
#include "platform/ui/forms.h"
#include "platform/ui/qt/qt_backend.h"
#include "window_shot.h"

namespace {

TEST(IOPreviewsXvfbOracle, TheDialogShowsItsRenderingAsARealWindow) {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (!platform || std::string(platform) != "xcb") GTEST_SKIP() << "needs an X server";
  auto qt = MakeQtBackend();
  ASSERT_TRUE(qt);
  SetUIBackend(std::move(qt));
  InitializeUI();
  RegisterFormatFilters();
  if (FormatDescriptors().empty()) InstallFormatDescriptors(FormatFilterList());
  if (FileFormatCount() == 0) InitImageIO();
  RegisterParamsDialog();
  auto* io = new TImageLibIO(Application);
  TIEBitmap* picture = io->IEBitmap();
  picture->Allocate(160, 120, ie24RGB);
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 160; ++x) picture->SetPixelRGB(x, y, MakeRGB(uint8_t(x * 3 / 2), uint8_t(y * 2), uint8_t(255 - x)));
  io->SimplifiedParamsDialogs = false;
  io->PreviewsParams = {ioppApplyButton};
  io->Params().FileType = 3;
  TfIOPreviews* dialog = nullptr;
  io->OnIOPreview = [&](TObject*, TObject* form) { dialog = static_cast<TfIOPreviews*>(form); };
  int ticks = 0, differs = -2;
  bool shooting = false;
  std::string png;
  auto* timer = new TTimer(Application);
  timer->SetInterval(700);
  timer->OnTimer = [&](TObject*) {
    if (shooting || !dialog || ++ticks < 2) return;  // the first tick lets the window manager show it
    shooting = true;
    differs = ShownScreenDiff(dialog, "io_previews_xvfb.png", png);
    dialog->SetModalResult(mrCancel);
    shooting = false;
  };
  EXPECT_FALSE(io->ShowParamsDialog(1));
  EXPECT_EQ(differs, 0) << "see " << png;
  timer->SetEnabled(false);
  FinalizeUI();
  SetUIBackend(nullptr);
}

}  // namespace
