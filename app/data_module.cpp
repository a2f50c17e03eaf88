/*
 * Builds the program's shared data module: the colour, palette, library, picture, icon and cursor
 * dialogs and a transparent work bitmap. All of these are made in the constructor, and the dialogs
 * are owned by the module as components. The save dialogs run their close checks through
 * SaveDialogCanClose, which asks AskOverwrite about the name that will really be written.
 * ExecuteIconSaveDialog swaps that check for one based on IconFileToWrite for one run and puts the
 * old check back however the run ends. The global dm points at the running module and is cleared
 * when that module is destroyed.
 */
#include "app/data_module.h"

#include "app/config_file.h"
#include "app/program_start.h"
#include "base/ui_windows.h"
#include "icons/icon_library.h"
#include "platform/rtl/sysutils.h"
#include "platform/ui/dialogs.h"

Tdm* dm = nullptr;

namespace {

const char* const kOpenAnyFilter =
    "All (*.ico;*.gif;*.bmp;*.jpg;*.psd;*.wmf;*.cur;*.ani)|*.ico;*.cur;*.ani;*.jpg;*.jpeg;*.bmp;*.png;*.wbmp;*.psd;"
    "*.pdd;*.gif;*.xpm;*.xbm;*.wmf;*.emf;*.tga;*.pcx;*.tif;*.tiff;*.jpe;*.jp2;*.j2k;*.jpc;*.j2c|Icons (*.ico)|*.ico|"
    "Cursors (*.cur;*.ani)|*.cur;*.ani|Images (*.bmp;*.jpeg;*.png;*.psd;*.wbmp;*.gif;*.xpm)|*.jpg;*.jpeg;*.bmp;*.png;"
    "*.wbmp;*.psd;*.pdd;*.gif;*.xpm;*.xbm;*.wmf;*.emf;*.tga;*.pcx;*.tif;*.tiff;*.jpe;*.jp2;*.j2k;*.jpc;*.j2c|"
    "Windows bitmaps (*.bmp)|*.bmp|GIF images (*.gif)|*.gif|JPEG images (*.jpg;*.jpeg;*.jp2)|*.jpg;*.jpeg;*.jpe;*.jp2;"
    "*.j2k;*.jpc;*.j2c|PCX images (*.pcx)|*.pcx|Photoshop images (*.psd;*.pdd)|*.psd;*.pdd|PNG images (*.png)|*.png|"
    "Metafiles (*.wmf;*.emf)|*.wmf;*.emf|Targa  (*.tga)|*.tga|WAP bitmaps (*.wbmp)|*.wbmp|X pixmaps and bitmaps"
    "(*.xpm;*.xbm)|*.xpm;*.xbm|Icon projects (*.icpr)|*.icpr|All files(*.*)|*.*";

}  // namespace

void RegisterDataModuleClasses() { RegisterClass<TIconListHolder>(); }

Tdm::Tdm(TComponent* owner) : TDataModule(owner) {
  // The components the module holds by design.
  cd = new TColorDialog(this);
  cd->SetOptions({cdFullOpen, cdAnyColor});
  odPal = new TOpenDialog(this);
  odPal->SetFilter(
      "Palettes and images (*.pal;*.act;*.bmp;*.rc)|*.pal;*.act;*.bmp;*.rc|Palettes (*.pal)|*.pal|"
      "Photoshop palettes (*.act)|*.act|Windows bitmaps (*.bmp)|*.bmp|Resource scripts (*.rc)|*.rc|All files (*.*)|*.*");
  sdPal = new TSaveDialog(this);
  sdPal->SetDefaultExt("pal");
  sdPal->SetOptions({ofOverwritePrompt, ofHideReadOnly, ofEnableSizing});
  // The palette save's default extension follows the chosen filter, so a name typed without an
  // extension gets the type that was picked.
  sdPal->OnTypeChange = [this](TObject* s) { sdPalTypeChange(s); };
  sdPal->SetFilter(
      "Palette (*.pal)|*.pal|Windows bitmap (*.bmp)|*.bmp|Photoshop palette (*.act)|*.act|Resource script (*.rc)|*.rc|"
      "Pascal source (*.pas)|*.pas");
  sdLib = new TSaveDialog(this);
  sdLib->SetOptions({ofHideReadOnly});
  // The library save dialog shares the overwrite check of the picture saves.
  sdLib->OnCanClose = [this](TObject* s, bool& can) { sdLibCanClose(s, can); };
  sdLib->SetFilter(
      "Icon Library (*.icl)|*.icl|Icon Collection (*.icc)|*.icc|Image List (*.bmp)|*.bmp|Image List (*.png)|*.png");

  TransparentBitmap = std::make_unique<TBitmap>();
  TransparentBitmap->SetTransparent(true);
  TransparentBitmap->SetTransparentColor(0xFFFFFF);
  TransparentBitmap->SetTransparentMode(tmFixed);

  // Shared setup of the image, icon and cursor save dialogs: filter, options and the overwrite
  // check.
  auto saveOptions = [this](TOpenDialog* d, const char* filter) {
    d->SetFilter(filter);
    d->SetOptions({ofHideReadOnly});
    d->OnCanClose = [this](TObject* s, bool& can) { SaveDialogCanClose(s, can); };
  };
  SaveImageDialog = new TSaveIcoDialog(this);
  saveOptions(SaveImageDialog, "Windows Bitmap (*.bmp)|*.bmp|PNG Image (*.png)|*.png");
  OpenAnyDialog = new TOpenIcoDialog(this);
  OpenAnyDialog->SetFilter(kOpenAnyFilter);
  SaveIconDialog = new TSaveIcoDialog(this);
  saveOptions(SaveIconDialog, "Icon (*.ico)|*.ico");
  SaveCursorDialog = new TSaveCurDialog(this);
  saveOptions(SaveCursorDialog,
              "Animated Cursor (*.ani)|*.ani|Animated GIF (*.gif)|*.gif|Image List (*.bmp)|*.bmp|Image List (*.png)|*.png|"
              "Icon Project (*.icpr)|*.icpr");

  OpenDialog = new TOpenIcoDialog(this);
  OpenDialog->SetGridDefaultDrawing(false);
  TOpenOptions options = OpenDialog->Options();
  // The option is added to the dialog's own options instead of replacing them, so what its
  // constructor set stays.
  options.Include(ofFileMustExist);
  OpenDialog->SetOptions(options);
  // The last file opened, as the settings file remembers it.
  OpenDialog->LoadLastFile(GetConfigFileName(), "Last", "Open");
}

Tdm::~Tdm() {
  // Only the module that dm points at clears it, so destroying any other instance leaves the
  // global untouched.
  if (dm == this) dm = nullptr;
}

void Tdm::SaveDialogCanClose(TObject* sender, bool& canClose) {
  auto* dialog = dynamic_cast<TOpenDialog*>(sender);
  if (!dialog) return;
  // The question is about the typed name with the selected filter's extension applied, which can
  // differ from the name as typed. The shared ::SaveDialogCanClose decides, asking through
  // AskOverwrite.
  canClose = ::SaveDialogCanClose(NameThatWillBeWritten(dialog->FileName(), GetSelectedFilterExt(dialog)), AskOverwrite);
}

bool Tdm::AskOverwrite(const std::string& question) {
  // With no owner window, only Yes allows the overwrite, and No or closing the box refuses it.
  return MessageBox(nullptr, question.c_str(), "Warning", MB_YESNO | MB_ICONWARNING) == IDYES;
}

std::string IconFileToWrite(const std::string& typedName) { return ChangeFileExt(typedName, ".ico"); }

bool ExecuteIconSaveDialog(TOpenDialog* dialog, std::string& nameWritten) {
  // The scope object restores the dialog's earlier close check when the function leaves, including
  // when Execute throws.
  struct TCanCloseScope {
    TOpenDialog* dialog;
    TCloseQueryEvent kept;
    ~TCanCloseScope() { dialog->OnCanClose = kept; }
  } scope{dialog, dialog->OnCanClose};
  dialog->OnCanClose = [dialog](TObject*, bool& canClose) {
    canClose = SaveDialogCanClose(IconFileToWrite(dialog->FileName()), Tdm::AskOverwrite);
  };
  if (!dialog->Execute()) return false;
  nameWritten = IconFileToWrite(dialog->FileName());
  // The dialog's file name is rewritten to the name that is written, so "a.png" becomes "a.ico" in
  // both the dialog and nameWritten.
  dialog->SetFileName(nameWritten);
  return true;
}

void Tdm::sdPalTypeChange(TObject* sender) {
  // A sender that is no open dialog is ignored.
  if (auto* dialog = dynamic_cast<TOpenDialog*>(sender)) dialog->SetDefaultExt(GetSelectedFilterExt(dialog));
}
