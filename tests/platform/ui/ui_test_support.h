#pragma once
// A fresh program for each test: application, screen and headless back end,
// torn down again afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/forms.h"
#include "platform/ui/headless/headless_backend.h"
#include "platform/win/system_info.h"

class UiTest : public ::testing::Test {
protected:
  void SetUp() override {
    Headless().ClearScript();
    Headless().SetStallLimit(3000);
    InitializeUI();
  }
  void TearDown() override {
    Headless().ClearScript();
    FinalizeUI();
  }
  // A shown form of the given client size, owned by the application.
  TForm* MakeForm(int width = 300, int height = 200) {
    auto* form = new TForm(Application);
    form->SetBorderStyle(bsDialog);
    form->SetClientWidth(width);
    form->SetClientHeight(height);
    return form;
  }
  std::vector<std::string> log;
  // An event handler that writes its name into the log.
  TNotifyEvent Note(const std::string& name) {
    return [this, name](TObject*) { log.push_back(name); };
  }
  TMouseEvent NoteMouse(const std::string& name) {
    return [this, name](TObject*, TMouseButton, TShiftState, int, int) { log.push_back(name); };
  }
};

// A laptop's panel of 1024 x 600 (its task bar 30 high) at 0,0 beside a
// primary screen of 1600 x 1000 whose top-left is primaryOrigin (a test may
// move it with Headless().SetPrimaryOrigin); the screens come back as they
// were when it goes.
class TPanelBesidePrimary {
public:
  explicit TPanelBesidePrimary(TPoint primaryOrigin) : FScreen(VirtualScreen()) {
    TVirtualScreen primary = FScreen;
    primary.Width = 1600;
    primary.Height = 1000;
    SetVirtualScreen(primary);
    Headless().SetPrimaryOrigin(primaryOrigin);
    Headless().SetOtherWorkAreas({{0, 0, 1024, 570}});
  }
  ~TPanelBesidePrimary() {
    SetVirtualScreen(FScreen);
    Headless().SetPrimaryOrigin({0, 0});
    Headless().SetOtherWorkAreas({});
  }
  TPanelBesidePrimary(const TPanelBesidePrimary&) = delete;
  TPanelBesidePrimary& operator=(const TPanelBesidePrimary&) = delete;

private:
  TVirtualScreen FScreen;
};
