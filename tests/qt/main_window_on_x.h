#pragma once
// The icon maker's main window on a real X server, started as the program
// starts it, and the loop those tests run while the server delivers events.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

#include "app/background_paste.h"
#include "app/data_module.h"
#include "app/main_window.h"
#include "app/program_start.h"
#include "platform/ui/forms.h"
#include "platform/ui/qt/qt_backend.h"
#include "platform/ui/ui_backend.h"
#include "hang_limit.h"
#include "window_shot.h"

// Whether the tests run on an X server (xvfb-run sets QT_QPA_PLATFORM=xcb).
inline bool OnXServer() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  return platform && std::string(platform) == "xcb";
}

// Runs the loop, Qt's events included, until done says so or the seconds pass
// (by default the hang limit: what is waited for must come at all).
inline bool RunUntil(const std::function<bool()>& done, int seconds = static_cast<int>(qvtest::kHangLimit.count())) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    Application->ProcessMessages();
    if (done()) return true;
    UIBackend().WaitForEvents(20);
  }
  return done();
}

// The libraries, the Qt back end, the main window and its data module, and the
// window shown with its icon built; the caller's data model scope is in place.
inline ::testing::AssertionResult StartMainWindowOnX() {
  StartLibraries();
  auto qt = MakeQtBackend();
  if (!qt) return ::testing::AssertionFailure() << "no Qt back end";
  SetUIBackend(std::move(qt));
  InitializeUI();
  TfmMain::SetProgramFolder(std::string(QV_BINARY_DIR) + "/");
  Application->CreateForm(fmMain);
  dm = new Tdm(Application);
  fmMain->Show();
  Application->ProcessMessages();
  fmMain->ProcessPendingUpdates();
  if (!WaitUntilShown(fmMain)) return ::testing::AssertionFailure() << "the main window never showed";
  return ::testing::AssertionSuccess();
}

// The windows closed and the back end let go of while Qt is still whole,
// once the pastes given up as the window went have ended, as at the
// program's end.
inline void StopMainWindowOnX() {
  FinalizeUI();
  EXPECT_TRUE(TBackgroundPaste::EndAll(qvtest::kHangLimit));
  SetUIBackend(nullptr);
}
