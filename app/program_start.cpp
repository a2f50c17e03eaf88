#include "app/program_start.h"

#include <unistd.h>

#include <cstdio>
#include <memory>

#include "app/background_paste.h"

#include "app/customize/model_seed.h"

#include "app/data_module.h"
#include "app/main_window.h"
#include "base/app_messages.h"
#include "base/path_utils.h"
#include "base/rus_clipboard.h"
#include "base/ui_helpers.h"
#include "base/ui_windows.h"
#include "base/toolbox/bitmap_fix32.h"
#include "icons/ani_cursor_image.h"
#include "icons/graphics_resources.h"
#include "icons/icon_project.h"
#include "icons/icon_library.h"
#include "imaging/core/ie_startup.h"
#include "imaging/extras/extras_registration.h"
#include "imaging/formats/format_filters.h"
#include "imaging/special/special_formats.h"
#include "imaging/views/ie_ui_support.h"
#include "imaging/views/image_view.h"
#include "imaging/views/io_previews.h"
#include "imaging/views/psd_view_layers.h"
#include "imaging/views/view_globals.h"
#include "pictures/picture_classes.h"
#include "imaging/special/video/video_frames.h"
#include "base/system_helpers.h"
#include "platform/rtl/sysutils.h"
#include "platform/ui/ui_backend.h"
#include "platform/win/shell.h"

const char* const kFeedbackPage = "https://www.marrowin.com/quorvane/feedback/";

bool HandleUninstallSwitch(const std::vector<std::string>& arguments) {
  if (arguments.size() != 1 || arguments[0] != "-uninstall") return false;
  if (IsInternetAvailable()) ShellExecute(nullptr, nullptr, kFeedbackPage, "", "", SW_SHOWNORMAL);
  return true;
}

std::string NameThatWillBeWritten(const std::string& fileName, const std::string& filterExtension) {
  // File names differ by case here: the check and the write use this one
  // rule, so the file asked about is the file written.
  return AppendExtension(fileName, LowerCase(filterExtension));
}

bool SaveDialogCanClose(const std::string& nameWritten, const std::function<bool(const std::string& question)>& askOverwrite) {
  if (!FileExists(nameWritten)) return true;
  return askOverwrite && askOverwrite(Format(AppMessages.FileExistsOverwrite, nameWritten));
}

void StartLibraries() {
  // The picture classes first: the registry takes later registrations of an
  // extension before earlier ones, and the classes below may override them.
  RegisterPictureClasses();
  RegisterRusClipboardFormats();
  RegisterFormatFilters();
  RegisterSpecialFormats();
  RegisterPSDViewLayers();
  RegisterLayersStream();
  RegisterParamsDialog();
  RegisterAcquireWindows();
  RegisterViewGlobals();
  RegisterImagingExtras();
  RegisterVideoFrameReader();
  LibraryStaticInit();
  RegisterExecutableLoaders();
  RegisterGraphicsResourceClasses();
  // The picture registry reads BMP files keeping their 32-bit alpha, and
  // knows icon projects (the file dialogs' previews load through it).
  RegisterBitmapFix32();
  RegisterIconProjectClass();
  RegisterAniCursorImage();
  RegisterDataModuleClasses();
}

void StopLibraries() {
  LibraryStaticDone();
  UnregisterAniCursorImage();
  UnregisterPictureClasses();
}

void StopProgram(int status) {
  if (!TBackgroundPaste::EndAll(TBackgroundPaste::kEndWait)) {
    SetUIBackend(nullptr);
    std::fflush(nullptr);
    _exit(status);
  }
  StopLibraries();
  // The back end goes while its toolkit is still whole: left to the exit
  // handlers, its windows would be destroyed after Qt's own globals.
  SetUIBackend(nullptr);
}

void ExecuteApplication() {
  InitializeUI();
  // The customisers of the desktop's icons look at the model's shell.
  SeedWindowsModel();
  LoadToolCursors();
  // The recent-file list is kept for the whole run (nothing reads it yet).
  const auto reopenFiles = std::make_unique<TReopenFileHolder>();
  Application->Initialize();
  Application->CreateForm(fmMain);
  dm = new Tdm(Application);
  Application->Run();
}
