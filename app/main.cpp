// The icon maker's entry: the libraries' start-up, the "-uninstall" switch, the
// desktop (or, without a display, the headless) back end, and the main window.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/customize/customize_icons.h"
#include "app/main_window.h"
#include "app/program_start.h"
#include "base/path_utils.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/stop_signals.h"
#include "platform/rtl/sysutils.h"
#include "platform/ui/com_ctrls_pages.h"
#include "platform/ui/headless/headless_backend.h"
#include "platform/ui/img_list.h"
#include "platform/win/shell.h"
#ifdef QV_HAVE_QT
#include "platform/ui/qt/qt_backend.h"
#endif

namespace {

std::string StartBackend() {
#ifdef QV_HAVE_QT
  return StartUIBackend();
#else
  return UIBackend().Name();
#endif
}

// Where the headless run saves its picture: the name QUORVANE_PICTURE gives,
// else beside the program (the build folder), never the folder the user
// happened to start it from.
std::string WindowPictureFile() {
  if (const char* given = std::getenv("QUORVANE_PICTURE"); given && *given) return given;
  return GetApplicationDir() + "quorvane-window.png";
}

// The status the program ends with: 1 when the run without windows could not
// save a picture it was started to make.
int gExitCode = 0;

// A form's picture for the run without windows. A save that fails (a folder
// that takes no file, a pipe that nobody reads) is said on the standard error
// and the run ends with 1; the caller closes the form all the same.
bool SavePictureOf(TCustomForm* form, const std::string& file) {
  try {
    form->SaveToPng(file);
    return true;
  } catch (const Exception& e) {
    std::fprintf(stderr, "Quorvane: the picture was not saved. %s\n", e.Message().c_str());
    gExitCode = 1;
    return false;
  }
}

// The icons the first list of a form's shown page holds (an item whose image
// the list's image list really has).
int IconsOnShownPage(TCustomForm* form) {
  std::vector<TWinControl*> all;
  form->GetTabOrderList(all);
  for (TWinControl* c : all) {
    auto* pages = dynamic_cast<TPageControl*>(c);
    if (!pages || !pages->ActivePage()) continue;
    std::vector<TWinControl*> onPage;
    pages->ActivePage()->GetTabOrderList(onPage);
    for (TWinControl* p : onPage) {
      auto* list = dynamic_cast<TListView*>(p);
      if (!list) continue;
      const int images = list->LargeImages() ? list->LargeImages()->Count() : 0;
      int icons = 0;
      for (int i = 0; i < list->Items()->Count(); ++i) {
        const int index = list->Items()->Item(i)->ImageIndex();
        if (index >= 0 && index < images) ++icons;
      }
      return icons;
    }
  }
  return 0;
}

// QUORVANE_OPEN=customize-windows: the run without windows opens Customize
// Windows too, keeps the picture of its first page beside the main window's
// (the name with "-customize" before the extension) and says how many icons it
// shows, so that a copy of the program can be checked without a desktop.
void PictureTheCustomiserFirst(const std::string& windowFile) {
  const char* open = std::getenv("QUORVANE_OPEN");
  if (!open || std::string(open) != "customize-windows") return;
  const std::string file = ChangeFileExt(windowFile, "") + "-customize.png";
  Headless().Then([] { ShowCustomizeWindowsDialog(); });
  Headless().Then([file] {
    TCustomForm* form = Screen->ActiveForm();
    if (!form) return;
    if (SavePictureOf(form, file))
      std::fprintf(stderr, "Quorvane: Customize Windows shows %d icons on its first page; its picture is in %s\n",
                   IconsOnShownPage(form), file.c_str());
    form->Close();
  });
}

// Without a display the window cannot be used; it is built all the same, its
// picture saved where the user can look at it, and the program ends (with no
// one to answer a box on the way). What it says goes to the standard error:
// the picture may be saved to the standard output (/dev/stdout), to be piped
// on, and must come there alone.
void PictureTheWindowAndClose() {
  const std::string file = WindowPictureFile();
  PictureTheCustomiserFirst(file);
  Headless().Then([file] {
    if (SavePictureOf(fmMain, file))
      std::fprintf(stderr, "Quorvane: the main window as it looks now is in %s\n", file.c_str());
    fmMain->CloseUnattended();
  });
}

// Ctrl+C in the terminal, kill or the session's end close the main window as
// File > Exit does: its settings are written and the program ends with 0. No
// one may be there to answer a box by then (a logout waits for no one).
void CloseOnStopSignals() {
  HandleStopSignals([] {
    if (fmMain) fmMain->CloseUnattended();
    else if (Application) Application->Terminate();
  });
}

}  // namespace

int main(int argc, char** argv) {
  HoldClosedStandardHandles();
  // A pipe whose reader has gone (a save onto a named pipe that a program
  // stopped reading) is a write that fails, an error that names the file, not
  // the end of the program and of the user's unsaved work. An ignored signal
  // stays ignored across exec: a program started from here must get the
  // default back in its child.
  std::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  StartLibraries();
  // Links and documents the program opens go to the desktop's opener.
  SetShellExecuteHandler(OpenWithDesktop);
  if (!HandleUninstallSwitch(arguments)) {
    CloseOnStopSignals();
    if (StartBackend() == "headless") {
      std::fprintf(stderr, "Quorvane: no display found (or QUORVANE_UI=headless): running without windows.\n");
      PictureTheWindowAndClose();
    }
    ExecuteApplication();
  }
  StopProgram(gExitCode);
  return gExitCode;
}
