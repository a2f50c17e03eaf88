#pragma once
// The icon maker's main window on the headless back end, made as the program
// makes it, with its settings kept in the test's own folder.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "app/background_paste.h"
#include "app/data_module.h"
#include "app/main_window.h"
#include "app/program_start.h"
#include "app_data_model.h"
#include "hang_limit.h"
#include "platform/ui/forms.h"
#include "platform/ui/headless/headless_backend.h"
#include "test_support.h"

class MainWindowFixture : public ::testing::Test {
protected:
  void SetUp() override {
    // The libraries start once per process, as in the program.
    static const bool started = (StartLibraries(), true);
    (void)started;
    model = std::make_unique<TAppDataModelScope>(dir.Path().string());
    Headless().ClearScript();
    Headless().SetStallLimit(3000);
    InitializeUI();
    BeforeTheWindow();
    TfmMain::SetProgramFolder(ProgramFolder());
    Application->CreateForm(fmMain);
    dm = new Tdm(Application);
    fmMain->Show();
    headless::ProcessMessages();
  }
  void TearDown() override {
    Headless().ClearScript();
    FinalizeUI();
    // A paste given up as the window went ends on its own, as the program's
    // end waits for it: not in the next test.
    EXPECT_TRUE(TBackgroundPaste::EndAll(qvtest::kHangLimit));
    model.reset();
  }
  // Waits, the window's loop running, until a paste under way has ended, as a
  // person waits for the picture (a paste of the program's own copy whose
  // pixels are still being written comes once they are); false when it did
  // not end.
  static bool WaitForThePaste() {
    return qvtest::WaitUntil([] { return !fmMain->Pasting(); }, [] {
      headless::ProcessMessages();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
  }
  // A file of the build's test output (screenshots looked at by eye).
  static std::string OutputFile(const std::string& name) {
    const auto out = std::filesystem::path(QV_BINARY_DIR) / "test-output";
    std::filesystem::create_directories(out);
    return (out / name).string();
  }
  // Where the window finds its data files.
  virtual std::string ProgramFolder() { return std::string(QV_BINARY_DIR) + "/"; }
  // The screen and the settings the window starts with (the settings file is
  // the test's own by then).
  virtual void BeforeTheWindow() {}

  qvtest::TempDir dir;
  std::unique_ptr<TAppDataModelScope> model;
};
