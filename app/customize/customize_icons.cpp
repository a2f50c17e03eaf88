/*
 * A tabbed dialog for changing the shell's icons. It has four icon-table pages that list entries
 * with their current icons, a settings page for icon size, colour depth, spacing and shortcut
 * overlays, a folders page and a file-types page. The constructor builds every control, then reads
 * the system's current metrics into FApplied, copies them to FPending and fills the table pages
 * and the drive list. Each edit only records a pending value, sets one of FIconsChanged,
 * FFolderChanged or FFileTypeChanged and enables Apply. btApplyClick then writes just the flagged
 * groups and disables Apply again; OK, and a close with mrOk, apply first.
 * ShowCustomizeWindowsDialog runs the form modally and keeps it in gOpen.
 */
#include "app/customize/customize_icons.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iterator>

#include "app/config_file.h"
#include "app/customize/file_type_icons.h"
#include "app/customize/folder_icon_dialog.h"
#include "app/customize/folder_icons.h"
#include "app/customize/shell_icon_locations.h"
#include "app/data_module.h"
#include "app/dialogs/browse_folder.h"
#include "app/dialogs/icon_file_dialogs.h"
#include "app/dialogs/select_color.h"
#include "app/picture_utils.h"
#include "app/program_start.h"
#include "base/file_type_sniffer.h"
#include "app/dialogs/modal_form.h"
#include "base/form_texts.h"
#include "base/path_utils.h"
#include "base/registry_helpers.h"
#include "base/system_helpers.h"
#include "base/toolbox/bitmap_utils.h"
#include "base/ui_windows.h"
#include "icons/advanced_icon.h"
#include "icons/icon_library.h"
#include "icons/sub_icon.h"
#include "platform/graphics/graphics_icon.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/sysutils.h"
#include "platform/ui/com_ctrls.h"
#include "platform/ui/com_ctrls_pages.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/ext_ctrls.h"
#include "platform/ui/img_list.h"
#include "platform/ui/menus.h"
#include "platform/ui/std_ctrls.h"
#include "platform/ui/std_edits.h"
#include "platform/win/kernel_files.h"
#include "platform/win/system_folders.h"

namespace {

// The form being shown modally, handed to ShowModalTracked and returned by
// OpenCustomizeWindowsDialog.
TfmCIcons* gOpen = nullptr;
// Stored in an entry's NewLocation, or in FExtIconFile, in place of a location, to ask for the
// default icon at Apply; CurrentLocation maps it back to DefaultLocation.
constexpr const char* kDefaultMark = "#DEFAULT#";
// Item i of rgSize stands for kSizes[i], so the six entries must keep the order of the six radio
// items; a size read that is not here selects no item.
const int kSizes[] = {16, 24, 32, 48, 64, 72};
// Item i of rgColors stands for kDepths[i], in the same order as its three captions.
const int kDepths[] = {4, 16, 24};

TButton* NewButton(TWinControl* parent, const char* caption, int left, int top, int width, int height,
                   TNotifyEvent click) {
  auto* b = PlaceControl<TButton>(parent, left, top, width, height);
  b->SetCaption(caption);
  b->OnClick = std::move(click);
  return b;
}

// Whether a place the picker gave holds an icon: a module without icons, or a
// file that is none, would turn the item blank.
bool HasIcon(const std::string& file, int index) {
  // The handle is only a probe and is destroyed at once.
  HICON icon = ExtractIconFromFile(file, index);
  if (!icon) return false;
  DestroyIcon(icon);
  return true;
}

}  // namespace

// Returns the new image's index. Each path tries exactly one add, and a failed draw or add falls
// back to an empty image, so an item's image is its own and never the previous entry's. The caller
// keeps its own handle and destroys it afterwards (see FillPages).
int AddIconToImageList(TCustomImageList* list, HICON icon, TColor colour) {
  const int w = list->Width(), h = list->Height();
  if (icon && IsWindowsXP()) {
    // XP's lists draw an icon's alpha edge badly: the icon goes onto the list
    // view's colour first and the picture is added without mask.
    std::unique_ptr<TBitmap> scratch = NewBitmap(pf24bit, w, h, colour);
    if (DrawIconEx(scratch->Canvas()->Handle(), 0, 0, icon, w, h, 0, nullptr, DI_NORMAL)) {
      const int index = list->Add(scratch.get(), nullptr);
      if (index >= 0) return index;
    }
  } else if (icon) {
    TIcon picture;
    // A copy, because the caller destroys its handle once this returns.
    picture.SetHandle(CopyIcon(icon));
    const int index = list->AddIcon(&picture);
    if (index >= 0) return index;
  }
  // A missing handle, or one the list cannot take, adds an empty image: the
  // item must show its own image, never the entry before it.
  TBitmap empty;
  // An empty bitmap of the list's size, black taken as transparent.
  empty.SetSize(w, h);
  return list->AddMasked(&empty, clBlack);
}

// The same three cases as AddIconToImageList, but in place at index. Unlike adding, an icon that
// cannot be drawn or copied is not replaced by an empty image: the call fails with the one message
// and the old image stays.
void ReplaceIconInImageList(TCustomImageList* list, int index, HICON icon, TColor colour) {
  const int w = list->Width(), h = list->Height();
  try {
    if (!icon) {
      TBitmap empty;
      empty.SetSize(w, h);
      list->ReplaceMasked(index, &empty, clBlack);
    } else if (IsWindowsXP()) {
      std::unique_ptr<TBitmap> scratch = NewBitmap(pf24bit, w, h, colour);
      if (!DrawIconEx(scratch->Canvas()->Handle(), 0, 0, icon, w, h, 0, nullptr, DI_NORMAL))
        throw EInvalidOperation("Unable to Replace Image");
      list->Replace(index, scratch.get(), nullptr);
    } else {
      TIcon picture;
      picture.SetHandle(CopyIcon(icon));
      // A handle that could not be copied leaves the picture empty.
      if (picture.Empty()) throw EInvalidOperation("Unable to Replace Image");
      list->ReplaceIcon(index, &picture);
    }
  } catch (const Exception&) {
    throw EInvalidOperation("Unable to Replace Image");
  }
}

// The image is added before the item so the item can take its index. data is stored untouched:
// FillPages passes the table entry, which SelectedEntry reads back.
TListItem* AddIconItem(TListView* listView, HICON icon, const std::string& caption, void* data) {
  auto* images = static_cast<TCustomImageList*>(listView->LargeImages());
  const int index = AddIconToImageList(images, icon, listView->Color());
  TListItem* item = listView->Items()->Add();
  item->SetImageIndex(index);
  item->SetCaption(caption);
  item->SetData(data);
  return item;
}

namespace {

std::string ControlText(TComboBox* box) { return box->Text(); }

// The icon picker on a location's file. It opens where the model keeps the
// file, with its icons shown and the current one chosen; OK on a file whose
// grid has no chosen cell gives no icon and counts as Cancel, so that the item
// keeps what it had rather than turning blank.
bool PickIcon(std::string& file, int& index) {
  // file and index are both in and out; an empty file is passed as it is, any other in the file
  // system's form, and the chosen file comes back in the model's form.
  auto dialog = std::make_unique<TOpenIcoDialog>(Application);
  dialog->SetFileName(file.empty() ? file : NativePath(file));
  // Cancel, or OK without a chosen cell, returns false with file and index left as they came.
  if (!dialog->ExecuteIconIndex(index) || dialog->IconIndex < 0) return false;
  file = ModelPathOf(dialog->FileName());
  index = dialog->IconIndex;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Building

TfmCIcons::TfmCIcons(TComponent* owner) : TForm(owner) {
  SetName("fmCIcons");
  SetCaption("Customize Windows Icons");
  SetBorderStyle(bsDialog);
  SetPosition(poMainFormCenter);
  SetClientWidth(454);
  SetClientHeight(346);
  // A face of Arial's metrics, as the dialog was laid out for: in a wider one
  // the seven tabs would not fit its width.
  Font()->SetName("Arial");
  Font()->SetSize(8);
  SetKeyPreview(true);
  // The page control fills the client area above the row of buttons at the bottom.
  pc = new TPageControl(this);
  pc->SetParent(this);
  pc->SetBounds(0, 0, 454, 305);
  // Tabs are created in the order of the calls below, and that order is the order shown.
  auto page = [this](const char* caption) {
    auto* t = new TTabSheet(this);
    t->SetPageControl(pc);
    t->SetCaption(caption);
    return t;
  };
  tsDesktop = page("Desktop");
  tsStartMenu = page("Start Menu");
  tsDrives = page("Drives");
  tsMiscIcons = page("Miscellaneous");
  tsFileTypes = page("File Types");
  tsFolders = page("Folders");
  tsParams = page("Settings");
  pc->OnChange = [this](TObject* s) { pcChange(s); };
  // The controls must exist before ReadIconMetrics, LoadIconTable and FillDriveList below set and
  // fill them.
  BuildIconPages();
  BuildSettingsPage();
  BuildFoldersPage();
  BuildFileTypesPage();
  btHelp = NewButton(this, "&Help", 8, 314, 75, 25, [this](TObject* s) { btHelpClick(s); });
  btOk = NewButton(this, "OK", 210, 314, 75, 25, [this](TObject* s) { btOkClick(s); });
  // No default button: Return belongs to the folder edit (show its icon) and to
  // the lists (Change), as their handlers say.
  btCancel = NewButton(this, "Cancel", 291, 314, 75, 25, [this](TObject* s) { btCancelClick(s); });
  btCancel->SetCancel(true);
  btCancel->SetModalResult(mrCancel);
  btApply = NewButton(this, "&Apply", 372, 314, 75, 25, [this](TObject* s) { btApplyClick(s); });
  btApply->SetEnabled(false);
  OnActivate = [this](TObject* s) { FormActivate(s); };
  OnCloseQuery = [this](TObject* s, bool& can) { FormCloseQuery(s, can); };
  OnKeyDown = [this](TObject* s, WORD& key, TShiftState shift) { FormKeyDown(s, key, shift); };

  // Run after every control exists, so that all their captions are reached.
  TranslateForm(this);
  FVersion = TIconTableVersion::Current();
  FIsWin95 = FVersion.IsWin95;
  FIsNT5 = FVersion.IsNT5;
  FIsXP = FVersion.IsXP;
  // Fills FApplied from the system and sets the settings page's controls without counting that as
  // an edit.
  ReadIconMetrics();
  // Pending starts equal to applied; ApplyIconMetrics compares field by field, so anything left
  // untouched writes nothing.
  CopyIconState(FApplied, FPending);
  // On XP only the tab is hidden; its list is still built and filled.
  if (FIsXP) tsStartMenu->SetTabVisible(false);
  LoadIconTable();
  FillDriveList();
  // The count is a statistic no one reads: a settings file that cannot be
  // written must not keep the window from opening.
  try {
    // Any Exception from reading or writing the count is swallowed; the window opens regardless.
    IncrementStartCount();
  } catch (const Exception&) {
  }
  pc->SetActivePage(tsDesktop);
  // Called directly so that the command panel is put on the Desktop page and the first page's
  // setup runs.
  pcChange(pc);
}

TfmCIcons::~TfmCIcons() = default;

void TfmCIcons::BuildIconPages() {
  // Each icon page gets a 32-by-32 image list and a read-only list view; a double-click and Return
  // (see lvDeskTopKeyDown) both open Change.
  auto list = [this](TTabSheet* sheet, TImageList*& images) {
    images = new TImageList(this);
    images->SetWidth(32);
    images->SetHeight(32);
    auto* lv = PlaceControl<TListView>(sheet, 4, 4, 318, 268);
    lv->SetLargeImages(images);
    lv->SetReadOnly(true);
    lv->SetHideSelection(false);
    lv->OnDblClick = [this](TObject* s) { btChangeIconClick(s); };
    lv->OnKeyDown = [this](TObject* s, WORD& key, TShiftState shift) { lvDeskTopKeyDown(s, key, shift); };
    return lv;
  };
  // Each list sits on its own sheet: GetActiveListView finds the list by its parent being the
  // active sheet.
  lvDeskTop = list(tsDesktop, ilDeskTop);
  lvStartMenu = list(tsStartMenu, ilStartMenu);
  lvDrives = list(tsDrives, ilDrives);
  lvMiscIcons = list(tsMiscIcons, ilMiscIcons);
  // One popup serves all four lists; pmlviconPopup enables its items by whether an entry is
  // selected.
  pmlvicon = new TPopupMenu(this);
  auto item = [this](const char* caption, TNotifyEvent click) {
    auto* m = new TMenuItem(this);
    m->SetCaption(caption);
    m->OnClick = std::move(click);
    pmlvicon->Items()->Add(m);
    return m;
  };
  pmChangeIcon = item("Change...", [this](TObject* s) { btChangeIconClick(s); });
  pmColorizeIcon = item("Colorize...", [this](TObject* s) { pmColorizeIconClick(s); });
  pmSaveIconAs = item("Save Icon as...", [this](TObject* s) { pmSaveIconAsClick(s); });
  pmDefaultIcon = item("Default", [this](TObject* s) { btDefaultIconClick(s); });
  pmlvicon->OnPopup = [this](TObject* s) { pmlviconPopup(s); };
  for (TListView* lv : {lvDeskTop, lvStartMenu, lvDrives, lvMiscIcons}) lv->SetPopupMenu(pmlvicon);
  // Made on the Desktop page, then moved by pcChange onto whichever icon page is shown, so one set
  // of buttons serves all four.
  pnIconCommands = PlaceControl<TPanel>(tsDesktop, 326, 0, 120, 276);
  pnIconCommands->SetBevelOuter(bvNone);
  pnIconCommands->SetCaption("");
  btRestoreAllIcons = NewButton(pnIconCommands, "&Restore All", 8, 4, 104, 25, [this](TObject* s) { btRestoreAllIconsClick(s); });
  btSaveIcon = NewButton(pnIconCommands, "&Save as...", 8, 140, 104, 25, [this](TObject* s) { pmSaveIconAsClick(s); });
  btSaveIcon->SetHint("Save icon|Saves current icon");
  btSaveIcon->SetShowHint(true);
  btColorizeIcon = NewButton(pnIconCommands, "Colori&ze...", 8, 172, 104, 25, [this](TObject* s) { pmColorizeIconClick(s); });
  btChangeIcon = NewButton(pnIconCommands, "&Change...", 8, 212, 104, 25, [this](TObject* s) { btChangeIconClick(s); });
  btDefaultIcon = NewButton(pnIconCommands, "&Default", 8, 244, 104, 25, [this](TObject* s) { btDefaultIconClick(s); });
}

void TfmCIcons::BuildSettingsPage() {
  rgSize = PlaceControl<TRadioGroup>(tsParams, 8, 4, 208, 96);
  rgSize->SetCaption("Icon size");
  rgSize->SetColumns(2);
  // Captions in the order of kSizes.
  for (const char* s : {"&16 x 16", "&24 x 24", "&32 x 32", "&48 x 48", "&64 x 64", "&72 x 72"}) rgSize->Items()->Add(s);
  rgSize->OnClick = [this](TObject* s) { rgSizeClick(s); };
  rgColors = PlaceControl<TRadioGroup>(tsParams, 224, 4, 216, 96);
  rgColors->SetCaption("Icon color depth");
  // Captions in the order of kDepths.
  for (const char* s : {"16 c&olors (4 bits)", "&Hi Color (16 bits)", "&True Color (24 bits)"}) rgColors->Items()->Add(s);
  rgColors->OnClick = [this](TObject* s) { rgColorsClick(s); };
  gbSpace = PlaceControl<TGroupBox>(tsParams, 8, 106, 208, 76);
  gbSpace->SetCaption("Space between icons");
  auto* h = PlaceControl<TLabel>(gbSpace, 10, 22, 70, 13);
  h->SetCaption("Horizontal");
  edIconSpaceH = PlaceControl<TSpinEdit>(gbSpace, 100, 18, 90, 21);
  auto* v = PlaceControl<TLabel>(gbSpace, 10, 48, 70, 13);
  v->SetCaption("Vertical");
  edIconSpaceV = PlaceControl<TSpinEdit>(gbSpace, 100, 44, 90, 21);
  // Both spacings are limited to 1 through 256.
  for (TSpinEdit* e : {edIconSpaceH, edIconSpaceV}) {
    e->SetMinValue(1);
    e->SetMaxValue(256);
  }
  edIconSpaceH->OnChange = [this](TObject* s) { edIconSpaceHChange(s); };
  edIconSpaceV->OnChange = [this](TObject* s) { edIconSpaceVChange(s); };
  cbShortcut = PlaceControl<TCheckBox>(tsParams, 16, 192, 200, 17);
  cbShortcut->SetCaption("Display shortcut overlays");
  cbShortcut->OnClick = [this](TObject* s) { cbShortcutClick(s); };
  gbCache = PlaceControl<TGroupBox>(tsParams, 224, 106, 216, 160);
  gbCache->SetCaption("Windows Icon Cache");
  btRebuild = NewButton(gbCache, "Rebuild", 10, 20, 80, 25, [this](TObject* s) { btRebuildClick(s); });
  auto* n1 = PlaceControl<TLabel>(gbCache, 10, 50, 196, 30);
  n1->SetWordWrap(true);
  n1->SetCaption("Use if Windows does not update icons");
  btRepair = NewButton(gbCache, "Repair", 10, 86, 80, 25, [this](TObject* s) { btRepairClick(s); });
  auto* n2 = PlaceControl<TLabel>(gbCache, 10, 116, 196, 40);
  n2->SetWordWrap(true);
  n2->SetCaption("Use if Windows displays corrupt icons (Reboot required)");
}

void TfmCIcons::BuildFoldersPage() {
  lbFolder = PlaceControl<TLabel>(tsFolders, 8, 8, 60, 13);
  lbFolder->SetCaption("&Folder");
  edFolder = PlaceControl<TEdit>(tsFolders, 8, 24, 400, 21);
  lbFolder->SetFocusControl(edFolder);
  edFolder->OnKeyDown = [this](TObject* s, WORD& key, TShiftState shift) { edFolderKeyDown(s, key, shift); };
  btFolder = PlaceControl<TSpeedButton>(tsFolders, 414, 23, 24, 23);
  btFolder->SetFlat(true);
  btFolder->SetHint("Open folder");
  btFolder->SetShowHint(true);
  SetMainImageGlyph(btFolder, kOpenFolderImage);
  btFolder->OnClick = [this](TObject* s) { btFolderClick(s); };
  lbLDisks = PlaceControl<TLabel>(tsFolders, 8, 56, 120, 13);
  lbLDisks->SetCaption("&Local hard drives");
  cbDisk = PlaceControl<TComboBox>(tsFolders, 8, 72, 120, 21);
  cbDisk->SetStyle(csDropDownList);
  lbLDisks->SetFocusControl(cbDisk);
  cbDisk->OnChange = [this](TObject* s) { cbDiskChange(s); };
  imicon = PlaceControl<TImage>(tsFolders, 40, 120, 48, 48);
  imicon->SetCenter(true);
  btChangeF = NewButton(tsFolders, "&Change icon...", 160, 120, 110, 25, [this](TObject* s) { btChangeFClick(s); });
  btChangeF->SetHint("Change icon");
  btDefaultF = NewButton(tsFolders, "&Default icon", 160, 152, 110, 25, [this](TObject* s) { btDefaultFClick(s); });
  btDefaultF->SetHint("Restore default icon");
  cbCopyF = PlaceControl<TCheckBox>(tsFolders, 8, 196, 200, 17);
  cbCopyF->SetCaption("Copy &icon into folder");
  // Checked by default; read only when the folder's icon is applied.
  cbCopyF->SetChecked(true);
}

void TfmCIcons::BuildFileTypesPage() {
  Label5 = PlaceControl<TLabel>(tsFileTypes, 8, 8, 90, 13);
  Label5->SetCaption("&File extension");
  cbExt = PlaceControl<TComboBox>(tsFileTypes, 8, 24, 110, 21);
  // Sorted, and ShowFileTypeIcon accepts only text that is exactly one of these items.
  cbExt->SetSorted(true);
  Label5->SetFocusControl(cbExt);
  cbExt->OnChange = [this](TObject* s) { cbExtChange(s); };
  Label7 = PlaceControl<TLabel>(tsFileTypes, 128, 8, 200, 13);
  Label7->SetCaption("Type name and content type");
  edDescr = PlaceControl<TEdit>(tsFileTypes, 128, 24, 310, 21);
  edDescr->SetReadOnly(true);
  edDescr->Font()->SetColor(clBlue);
  imIconFT48 = PlaceControl<TImage>(tsFileTypes, 16, 64, 48, 48);
  imIconFT16 = PlaceControl<TImage>(tsFileTypes, 80, 96, 16, 16);
  lbFromFile = PlaceControl<TLabel>(tsFileTypes, 112, 80, 100, 13);
  lbFromFile->SetCaption("Icon from file");
  lbFromFile->SetVisible(false);
  Label6 = PlaceControl<TLabel>(tsFileTypes, 8, 132, 80, 13);
  Label6->SetCaption("Icon location");
  lbFileTypeIconLocationNotFound = PlaceControl<TLabel>(tsFileTypes, 84, 132, 100, 13);
  lbFileTypeIconLocationNotFound->SetCaption("- file not found");
  lbFileTypeIconLocationNotFound->Font()->SetColor(clRed);
  lbFileTypeIconLocationNotFound->SetVisible(false);
  edFileExtIconLocation = PlaceControl<TEdit>(tsFileTypes, 8, 148, 430, 21);
  edFileExtIconLocation->SetReadOnly(true);
  edFileExtIconLocation->Font()->SetColor(clBlue);
  btSaveFileTypeIcon = NewButton(tsFileTypes, "&Save icon...", 8, 184, 110, 25, [this](TObject* s) { btSaveFileTypeIconClick(s); });
  btSaveFileTypeIcon->SetHint("Save icon|Saves current icon");
  btChangeExtIcon = NewButton(tsFileTypes, "&Change icon...", 200, 184, 110, 25, [this](TObject* s) { btChangeExtIconClick(s); });
  btChangeExtIcon->SetHint("Change icon");
  btDefaultExtIcon = NewButton(tsFileTypes, "&Default icon", 318, 184, 110, 25, [this](TObject* s) { btDefaultExtIconClick(s); });
  btDefaultExtIcon->SetHint("Restore default icon");
}

// ---------------------------------------------------------------------------
// Settings

void TfmCIcons::ReadIconMetrics() {
  // Each registry value is read as text; an absent one gives "32" or "4", and text that is not a
  // number reads as 0.
  const std::string size = ReadRegistryString(HKEY_CURRENT_USER, std::string(kWindowMetricsKey) + "\\Shell Icon Size");
  const std::string depth = ReadRegistryString(HKEY_CURRENT_USER, std::string(kWindowMetricsKey) + "\\Shell Icon BPP");
  FApplied.Size = StrToIntDef(size.empty() ? "32" : size, 0);
  FApplied.BitsPerPixel = StrToIntDef(depth.empty() ? "4" : depth, 0);
  // cbSize must be set before the call fills the structure.
  FApplied.Metrics.cbSize = sizeof(ICONMETRICSA);
  SystemParametersInfo(SPI_GETICONMETRICS, sizeof(ICONMETRICSA), &FApplied.Metrics, 0);
  FApplied.ShortcutOverlay = GetShortcutOverlay();
  // Gives -1 for a value not in the table, which leaves the group with no selected item; the click
  // handlers ignore -1.
  auto indexOf = [](const int* values, int count, int v) {
    for (int i = 0; i < count; ++i)
      if (values[i] == v) return i;
    return -1;
  };
  // The radio groups fire OnClick when the window sets them, as the framework's
  // do; what the window reads itself is no edit of the user's.
  FReadingMetrics = true;
  // The flag is cleared on both paths, so a failure here does not leave every later edit ignored.
  try {
    rgSize->SetItemIndex(indexOf(kSizes, 6, FApplied.Size));
    rgColors->SetItemIndex(indexOf(kDepths, 3, FApplied.BitsPerPixel));
    edIconSpaceH->SetValue(FApplied.Metrics.iHorzSpacing);
    edIconSpaceV->SetValue(FApplied.Metrics.iVertSpacing);
    cbShortcut->SetChecked(FApplied.ShortcutOverlay);
  } catch (...) {
    FReadingMetrics = false;
    throw;
  }
  FReadingMetrics = false;
}

// One flag covers both the metrics and the icon table: btApplyClick applies the two together.
void TfmCIcons::SettingsEdited() {
  EnableApply();
  FIconsChanged = true;
}

void TfmCIcons::rgSizeClick(TObject*) {
  // Also ignores -1, where no item is selected and kSizes has no entry.
  if (FReadingMetrics || rgSize->ItemIndex() < 0) return;
  FPending.Size = kSizes[rgSize->ItemIndex()];
  SettingsEdited();
}

void TfmCIcons::rgColorsClick(TObject*) {
  if (FReadingMetrics || rgColors->ItemIndex() < 0) return;
  FPending.BitsPerPixel = kDepths[rgColors->ItemIndex()];
  SettingsEdited();
}

void TfmCIcons::edIconSpaceHChange(TObject*) {
  if (FReadingMetrics) return;
  FPending.Metrics.iHorzSpacing = edIconSpaceH->Value();
  SettingsEdited();
}

void TfmCIcons::edIconSpaceVChange(TObject*) {
  if (FReadingMetrics) return;
  FPending.Metrics.iVertSpacing = edIconSpaceV->Value();
  SettingsEdited();
}

void TfmCIcons::cbShortcutClick(TObject*) {
  if (FReadingMetrics) return;
  FPending.ShortcutOverlay = cbShortcut->Checked();
  SettingsEdited();
}

// Runs at once, not at Apply; it is no pending edit.
void TfmCIcons::btRebuildClick(TObject*) { RebuildIconCache(); }

void TfmCIcons::btRepairClick(TObject*) { RepairIconCache(); }

// A pending field of 0 stands for no value and is never written; any other value is written only
// when it differs from the applied one. Only a new colour depth asks for a restart
// (FRestartNeeded, read by btApplyClick).
void TfmCIcons::ApplyIconMetrics() {
  FRestartNeeded = false;
  bool changed = false, rebuild = false, refresh = false;
  const std::string key = std::string(kWindowMetricsKey) + "\\";
  if (FPending.Size != 0 && FPending.Size != FApplied.Size) {
    WriteRegistryString(HKEY_CURRENT_USER, key + "Shell Icon Size", std::to_string(FPending.Size));
    changed = true;
  }
  if (FPending.BitsPerPixel != 0 && FPending.BitsPerPixel != FApplied.BitsPerPixel) {
    WriteRegistryString(HKEY_CURRENT_USER, key + "Shell Icon BPP", std::to_string(FPending.BitsPerPixel));
    changed = true;
    FRestartNeeded = true;
  }
  const bool hChanged = FPending.Metrics.iHorzSpacing != 0 && FPending.Metrics.iHorzSpacing != FApplied.Metrics.iHorzSpacing;
  const bool vChanged = FPending.Metrics.iVertSpacing != 0 && FPending.Metrics.iVertSpacing != FApplied.Metrics.iVertSpacing;
  if (hChanged || vChanged) {
    // The metrics are read afresh, and only the two spacings are overwritten, so the other fields
    // keep the system's present values rather than those read at opening.
    ICONMETRICSA metrics{};
    metrics.cbSize = sizeof metrics;
    SystemParametersInfo(SPI_GETICONMETRICS, sizeof metrics, &metrics, 0);
    metrics.iHorzSpacing = FPending.Metrics.iHorzSpacing;
    metrics.iVertSpacing = FPending.Metrics.iVertSpacing;
    SystemParametersInfo(SPI_SETICONMETRICS, sizeof metrics, &metrics, SPIF_SENDCHANGE);
    changed = true;
  }
  // A change of the overlay also rebuilds the icon cache and refreshes the desktop.
  if (FPending.ShortcutOverlay != FApplied.ShortcutOverlay) {
    SetShortcutOverlay(FPending.ShortcutOverlay);
    changed = rebuild = refresh = true;
  }
  // Order: the cache is rebuilt, then the change is broadcast, then the desktop is refreshed.
  if (rebuild) RebuildIconCache();
  if (changed) BroadcastIniChange();
  if (refresh) RefreshDesktop();
  // Pending becomes applied, so a second Apply with no new edit writes nothing.
  CopyIconState(FPending, FApplied);
}

// ---------------------------------------------------------------------------
// The icon table pages

TListView* TfmCIcons::ListOfPage(const std::string& page) {
  // Maps a record's page code to its list; any other code gives null, and FillPages leaves such an
  // entry with no item.
  if (page == "D") return lvDeskTop;
  if (page == "M") return lvMiscIcons;
  if (page == "Dr") return lvDrives;
  if (page == "S") return lvStartMenu;
  return nullptr;
}

void TfmCIcons::LoadIconTable() {
  ::LoadIconTable(FIcons, FVersion);
  FillPages();
}

// Lists and image lists are cleared together, so image indices start at 0 again in step with the
// new items.
void TfmCIcons::FillPages() {
  for (TListView* lv : {lvDeskTop, lvStartMenu, lvDrives, lvMiscIcons}) lv->Items()->Clear();
  for (TImageList* il : {ilDeskTop, ilStartMenu, ilDrives, ilMiscIcons}) il->Clear();
  for (const auto& e : FIcons) {
    HICON icon = ExtractIconFromLocation(e->IconLocation);
    // An entry whose location gives no icon shows the fallback icon.
    if (!icon) icon = GetFallbackIcon();
    TListView* lv = ListOfPage(e->Rec->Page);
    if (!lv) {
      // Entries of no page still have their handle freed.
      if (icon) DestroyIcon(icon);
      continue;
    }
    // The item's data is the entry, and entry->Item points back at the item for ShowEntryIcon.
    e->Item = AddIconItem(lv, icon, e->DisplayCaption, e.get());
    // AddIconItem copied the icon, so this handle is freed.
    if (icon) DestroyIcon(icon);
  }
  // The first item of each non-empty list is selected, giving the commands an entry to act on.
  for (TListView* lv : {lvDeskTop, lvStartMenu, lvDrives, lvMiscIcons})
    if (lv->Items()->Count() > 0) lv->SetItemIndex(0);
}

void TfmCIcons::ApplyIconTable() {
  ::ApplyIconTable(FIcons, FVersion, FForceRebuild);
  FForceRebuild = false;
}

TListView* TfmCIcons::GetActiveListView() {
  // Null on the settings, folders and file-types pages, so the icon commands do nothing there.
  TTabSheet* page = pc->ActivePage();
  for (TListView* lv : {lvDeskTop, lvStartMenu, lvDrives, lvMiscIcons})
    if (lv->Parent() == page) return lv;
  return nullptr;
}

TCustomIconFileInfo* TfmCIcons::SelectedEntry() {
  TListView* lv = GetActiveListView();
  if (!lv || !lv->Selected()) return nullptr;
  return static_cast<TCustomIconFileInfo*>(lv->Selected()->Data());
}

// Precedence: the default mark gives DefaultLocation, any other pending location gives itself, and
// with none pending the entry's current IconLocation is used.
std::string TfmCIcons::CurrentLocation(const TCustomIconFileInfo& entry) {
  if (entry.NewLocation == kDefaultMark) return entry.DefaultLocation;
  if (!entry.NewLocation.empty()) return entry.NewLocation;
  return entry.IconLocation;
}

void TfmCIcons::EnableApply() { btApply->SetEnabled(true); }

// With useDefault a location without an icon shows the fallback icon; without it the item's image
// becomes empty. The handle is freed on both paths, also when the replace fails, and an entry
// without an item only has it freed.
void TfmCIcons::ShowEntryIcon(TCustomIconFileInfo& entry, const std::string& location, bool useDefault) {
  HICON icon = ExtractIconFromLocation(location);
  if (!icon && useDefault) icon = GetFallbackIcon();
  if (entry.Item) {
    TListView* lv = entry.Item->ListView();
    try {
      ReplaceIconInImageList(static_cast<TCustomImageList*>(lv->LargeImages()), entry.Item->ImageIndex(), icon,
                             lv->Color());
    } catch (...) {
      if (icon) DestroyIcon(icon);
      throw;
    }
    lv->Invalidate();
  }
  if (icon) DestroyIcon(icon);
}

void TfmCIcons::btChangeIconClick(TObject*) {
  TCustomIconFileInfo* entry = SelectedEntry();
  if (!entry) return;
  std::string file;
  int index = 0;
  ParseIconLocation(CurrentLocation(*entry), file, index);
  // A place the picker gave that holds no icon changes nothing, leaving the item as it was.
  if (PickIcon(file, index) && HasIcon(file, index)) {
    // Stored as "file,index", for example "file,3" for the fourth icon.
    entry->NewLocation = file + "," + std::to_string(index);
    EnableApply();
    FIconsChanged = true;
    ShowEntryIcon(*entry, entry->NewLocation, false);
  }
}

void TfmCIcons::lvDeskTopKeyDown(TObject* sender, WORD& key, TShiftState) {
  if (key == VK_RETURN) {
    btChangeIconClick(sender);
    // Cleared so that Return goes no further.
    key = 0;
  }
}

void TfmCIcons::btDefaultIconClick(TObject*) {
  TCustomIconFileInfo* entry = SelectedEntry();
  if (!entry) return;
  entry->NewLocation = kDefaultMark;
  EnableApply();
  FIconsChanged = true;
  // The default is shown at once; it is written only at Apply.
  ShowEntryIcon(*entry, entry->DefaultLocation, true);
}

void TfmCIcons::btRestoreAllIconsClick(TObject*) {
  // Acts only on the list of the page shown; items without an entry are skipped.
  TListView* lv = GetActiveListView();
  if (!lv) return;
  for (int i = 0; i < lv->Items()->Count(); ++i) {
    auto* entry = static_cast<TCustomIconFileInfo*>(lv->Items()->Item(i)->Data());
    if (!entry) continue;
    entry->NewLocation = kDefaultMark;
    EnableApply();
    FIconsChanged = true;
    ShowEntryIcon(*entry, entry->DefaultLocation, true);
  }
}

// Null when the location does not parse or its file is missing. An icon or cursor file is loaded
// whole and the index is not used; a load that failed but left images still returns them. Any
// other file gives the image at index from PickLibraryIcon.
std::unique_ptr<TAdvancedIcon> TfmCIcons::LoadEntryIcon(const TCustomIconFileInfo& entry) {
  std::string file;
  int index = 0;
  if (!ParseIconLocation(CurrentLocation(entry), file, index) || !FileExists(file)) return nullptr;
  TSniffedFileType type = 0;
  int32_t sub = 0;
  DetectFileType(file, type, sub);
  if (type == sftIconOrCursor) {
    auto icon = std::make_unique<TAdvancedIcon>();
    if (!icon->LoadFromFile(file) && icon->Count() == 0) return nullptr;
    return icon;
  }
  return PickLibraryIcon(file, index);
}

// With filter 1 (Icons) the name gets ".ico" when it has no extension; with "All files" it is kept
// as typed. OnCanClose and the save both use it, so the name asked about is the one written.
std::string TfmCIcons::SaveAsFileToWrite() const {
  const std::string typed = FSaveDialog->FileName();
  return FSaveDialog->FilterIndex() == 1 ? ApplyDefaultExtension(typed, "ico") : typed;
}

void TfmCIcons::pmSaveIconAsClick(TObject*) {
  // Made once and kept, so the folder of the last name is offered again.
  if (!FSaveDialog) {
    FSaveDialog = new TSaveIcoDialog(this);
    FSaveDialog->SetFilter("Icons (*.ico)|*.ico|All files (*.*)|*.*");
    // The program's other icon saves ask before a file is written over; so
    // does this one, about the very name it writes.
    FSaveDialog->OnCanClose = [this](TObject*, bool& canClose) {
      canClose = SaveDialogCanClose(SaveAsFileToWrite(), Tdm::AskOverwrite);
    };
  }
  // The icons filter is chosen anew at each save.
  FSaveDialog->SetFilterIndex(1);
  TCustomIconFileInfo* entry = SelectedEntry();
  if (!entry) return;
  // The last folder used, with a name made from the entry's caption.
  FSaveDialog->SetFileName(ExtractFilePath(FSaveDialog->FileName()) + ProposedIconFileName(entry->DisplayCaption));
  if (!FSaveDialog->Execute()) return;
  const std::string target = SaveAsFileToWrite();
  std::unique_ptr<TAdvancedIcon> icon = LoadEntryIcon(*entry);
  if (!icon) {
    ShowMessage("Invalid icon. Can not save");
    return;
  }
  SaveIconReplacing(*icon, target, FILE_ATTRIBUTE_NORMAL);
}

void TfmCIcons::pmColorizeIconClick(TObject*) {
  TCustomIconFileInfo* entry = SelectedEntry();
  if (!entry) return;
  // Starts from the last colour chosen; kept as an RGB value, so a system colour turns into its
  // present RGB.
  TColor colour = FColorizeColor;
  if (!SelectColor(colour)) return;
  FColorizeColor = static_cast<TColor>(ColorToRGB(colour));
  // The busy cursor is restored on every way out: the early return, a failure and the end.
  ShowBusyCursor();
  try {
    std::unique_ptr<TAdvancedIcon> icon = LoadEntryIcon(*entry);
    if (!icon) {
      RestoreCursor();
      ShowMessage("Invalid icon. Can not save");
      return;
    }
    ColorizeIcon(icon.get(), FColorizeColor);
    const std::string folder = GetInstalledIconsFolder();
    ForceDirectories(folder);
    // Written into the installed-icons folder under a name made from the entry's record; an
    // existing file of that name is replaced.
    const std::string file = folder + "\\" + MakeColorizedIconName(*entry->Rec) + ".ico";
    SaveIconReplacing(*icon, file, FILE_ATTRIBUTE_NORMAL);
    entry->NewLocation = file + ",0";
    // When the entry already used this very file (compared without regard to case), its location
    // does not change, so FForceRebuild makes ApplyIconTable rebuild anyway.
    if (SameText(entry->IconLocation, entry->NewLocation)) FForceRebuild = true;
    EnableApply();
    FIconsChanged = true;
    ShowEntryIcon(*entry, entry->NewLocation, false);
  } catch (...) {
    RestoreCursor();
    throw;
  }
  RestoreCursor();
}

void TfmCIcons::pmlviconPopup(TObject*) {
  const bool any = SelectedEntry() != nullptr;
  for (TMenuItem* m : {pmChangeIcon, pmDefaultIcon, pmSaveIconAs, pmColorizeIcon}) m->SetEnabled(any);
}

void TfmCIcons::pcChange(TObject*) {
  TTabSheet* page = pc->ActivePage();
  // The command panel goes with whichever icon page is shown.
  if (page == tsDesktop || page == tsStartMenu || page == tsDrives || page == tsMiscIcons) pnIconCommands->SetParent(page);
  if (page == tsFolders) ShowFolderIcon();
  if (page == tsFileTypes) ShowFileTypeIcon();
}

// ---------------------------------------------------------------------------
// Window

void TfmCIcons::FormActivate(TObject*) {
  // Done on the first activation only; every later one refreshes just the folder preview.
  if (!FActivated) {
    FActivated = true;
    FColorizeColor = clBlue;
    Application->SetHelpFile(GetApplicationDir() + "help.chm");
    Application->SetTitle("Quorvane");
  }
  ShowFolderIcon();
}

// can is never cleared, so the close always goes on; a pending change is applied first when the
// result is OK.
void TfmCIcons::FormCloseQuery(TObject*, bool&) {
  if (ModalResult() == mrOk && btApply->Enabled()) btApplyClick(this);
}

void TfmCIcons::FormKeyDown(TObject*, WORD& key, TShiftState) {
  if (key == VK_F1) {
    btHelpClick(this);
    key = 0;
  } else if (key == VK_F5) {
    LoadIconTable();
    pcChange(pc);
    key = 0;
  }
}

void TfmCIcons::btHelpClick(TObject*) { ShowHelp(); }

// Each group is applied only when edited and then marked done. FRestartNeeded comes from
// ApplyIconMetrics, which resets it at its start.
void TfmCIcons::btApplyClick(TObject*) {
  if (FIconsChanged) {
    ApplyIconMetrics();
    ApplyIconTable();
    FIconsChanged = false;
  }
  if (FFolderChanged) {
    ApplyFolderIcon();
    FFolderChanged = false;
  }
  if (FFileTypeChanged) {
    ApplyFileTypeIcon();
    FFileTypeChanged = false;
  }
  btApply->SetEnabled(false);
  if (FRestartNeeded) AskRestartWindows();
}

void TfmCIcons::btOkClick(TObject*) {
  // Applying disables Apply, so FormCloseQuery does not apply a second time.
  if (btApply->Enabled()) btApplyClick(this);
  Close();
}

void TfmCIcons::btCancelClick(TObject*) { SetModalResult(mrCancel); }

void TfmCIcons::FillDriveList() {
  // Only fixed drives are listed.
  const unsigned fixed[] = {DRIVE_FIXED};
  ListDrives(cbDisk->Items(), fixed, 0, true);
}

void TfmCIcons::IncrementStartCount() {
  std::unique_ptr<TConfigFile> config = TConfigFile::Open();
  const int32_t count = config->ReadInteger("Stat", "CountStart", 0);
  // A count that is absent reads as 0 and becomes 1; a negative one, from an edited file, starts
  // again at 1.
  config->WriteInteger("Stat", "CountStart", count < 0 ? 1 : count + 1);
}

// ---------------------------------------------------------------------------
// Folders page

void TfmCIcons::SetFolderPreview(HICON icon) {
  TIcon picture;
  // The handle is set as it is, not copied.
  picture.SetHandle(icon);
  imicon->Picture()->Assign(&picture);
}

void TfmCIcons::ShowFolderIcon() {
  const std::string folder = Trim(edFolder->Text());
  if (!folder.empty()) {
    // Reads the folder's present icon into FFolderIconFile and FFolderIconIndex, so an Apply with
    // no new choice writes back what was read.
    GetFolderIconLocation(folder, FFolderIconFile, FFolderIconIndex);
    SetFolderPreview(GetFolderIcon(folder));
  } else {
    SetFolderPreview(GetDefaultFolderIcon());
  }
}

void TfmCIcons::edFolderKeyDown(TObject*, WORD& key, TShiftState) {
  // Any key in the edit clears the drive choice, so that the combo never names another folder than
  // the edit.
  cbDisk->SetItemIndex(-1);
  if (key == VK_RETURN) ShowFolderIcon();
}

void TfmCIcons::btFolderClick(TObject*) {
  std::string folder = Trim(edFolder->Text());
  // A folder that does not exist is not given to the browser, which then starts from none.
  if (!DirectoryExists(folder)) folder.clear();
  if (!BrowseForFolder(folder, "", 0)) return;
  CheckNotSystemFolder(folder);
  edFolder->SetText(folder);
  ShowFolderIcon();
  cbDisk->SetItemIndex(-1);
}

void TfmCIcons::cbDiskChange(TObject*) {
  const std::string drive = cbDisk->Text();
  if (drive.empty()) return;
  edFolder->SetText(drive);
  ShowFolderIcon();
}

void TfmCIcons::btChangeFClick(TObject*) {
  if (Trim(edFolder->Text()).empty()) return;
  std::string folder = Trim(edFolder->Text());
  // A trailing separator is dropped except on a root: "D:\Photos\" becomes "D:\Photos", while
  // "C:\" (three characters) stays.
  if (folder.size() > 3 && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
  CheckFolderInModel(folder);
  CheckNotSystemFolder(folder);
  std::string file;
  int index = 0;
  GetFolderIconLocation(folder, file, index);
  // Cancel, or a place without an icon, leaves the folder's choice as it was.
  if (!PickIcon(file, index) || !HasIcon(file, index)) return;
  SetFolderPreview(ExtractIconFromFile(file, index));
  FFolderIconFile = file;
  FFolderIconIndex = index;
  EnableApply();
  FFolderChanged = true;
}

void TfmCIcons::btDefaultFClick(TObject*) {
  const std::string folder = Trim(edFolder->Text());
  if (folder.empty()) return;
  // An empty file stands for the default icon at Apply; a drive's root previews the drive's own
  // default.
  FFolderIconFile.clear();
  SetFolderPreview(IsDriveRoot(folder) ? GetDefaultDriveIcon(folder) : GetDefaultFolderIcon());
  EnableApply();
  FFolderChanged = true;
}

void TfmCIcons::ApplyFolderIcon() {
  const std::string folder = Trim(edFolder->Text());
  if (folder.empty()) return;
  // The checks run again at Apply, on the text the edit holds now.
  CheckFolderInModel(folder);
  CheckNotSystemFolder(folder);
  ApplyFolderWrite(folder, [&] { SetFolderIcon(folder, FFolderIconFile, FFolderIconIndex, cbCopyF->Checked()); });
}

// ---------------------------------------------------------------------------
// File Types page

namespace {

// The best image of one preview on a square of the window's colour: a 48-pixel
// box holds a 48-wide image at 0,0 and a smaller one at 8,8 in the larger of 32
// and its width, so a 32-pixel icon sits in the middle; a wider image is scaled
// into the box rather than cut. The 16-pixel box holds its image at 0,0.
void DrawFileTypePreview(TImage* control, TSubIcon* image, int box, TColor colour) {
  // Cleared first, so a missing image leaves the box blank.
  control->Picture()->Assign(nullptr);
  if (!image) return;
  std::unique_ptr<TBitmap> bitmap = NewBitmap(pf24bit, box, box, colour);
  const int width = image->GetWidth();
  int at = 0, size = box;
  // For example a 32-wide image is drawn at 8,8 at 32, leaving 8 pixels each side; a 16-wide one
  // is drawn at 8,8 scaled up to 32; a 64-wide one is drawn at 0,0 scaled down to 48.
  if (box == 48 && width < 48) {
    at = 8;
    size = std::max(32, width);
  }
  HICON handle = image->GetHandle();
  if (handle) DrawIconEx(bitmap->Canvas()->Handle(), at, at, handle, size, size, 0, nullptr, DI_NORMAL);
  control->Picture()->Assign(bitmap.get());
}

}  // namespace

void ShowFileTypeIconPreview(TImage* image48, TImage* image16, const std::string& file, TColor colour,
                             const std::string& indexText) {
  // A missing or absent file clears both previews.
  if (file.empty() || !FileExists(file)) {
    image48->Picture()->Assign(nullptr);
    image16->Picture()->Assign(nullptr);
    return;
  }
  TAdvancedIcon icon;
  LoadIconFromLocation(file, indexText, &icon);
  // Images of 32 bits are preferred on XP, of 8 bits otherwise.
  const int depth = IsWindowsXP() ? 32 : 8;
  DrawFileTypePreview(image48, icon.GetBestImage(48, 48, depth), 48, colour);
  DrawFileTypePreview(image16, icon.GetBestImage(16, 16, depth), 16, colour);
}

void TfmCIcons::ShowFileTypeIcon() {
  if (cbExt->Items()->Count() == 0) {
    // The extensions are listed on the first showing only, with no extension chosen.
    ListRegisteredExtensions(cbExt->Items());
    cbExt->SetText("");
  }
  lbFileTypeIconLocationNotFound->SetVisible(false);
  const std::string ext = ControlText(cbExt);
  std::string location, typeName, contentType;
  // Only text that is exactly a listed extension is looked up; anything else shows the unknown
  // file type's icon.
  if (!ext.empty() && cbExt->Items()->IndexOf(ext) >= 0) GetFileTypeIcon(ext, location, typeName, contentType);
  else location = GetUnknownFileTypeIcon();
  std::string file, indexText;
  bool fromFile = false;
  SplitIconLocation(location, file, indexText, fromFile);
  edFileExtIconLocation->SetText(location);
  // "type name - content type", or the type name alone when there is no content type.
  edDescr->SetText(contentType.empty() ? typeName : typeName + " - " + contentType);
  ShowFileTypeIconPreview(imIconFT48, imIconFT16, file, Color(), indexText);
  lbFromFile->SetVisible(fromFile);
  // Shown when a file is named but does not exist.
  lbFileTypeIconLocationNotFound->SetVisible(!file.empty() && !FileExists(file));
  btChangeExtIcon->SetEnabled(!ext.empty());
  btDefaultExtIcon->SetEnabled(!ext.empty());
}

void TfmCIcons::cbExtChange(TObject*) {
  ShowFileTypeIcon();
  // Choosing another extension drops the pending change, so an icon picked for the previous one is
  // not applied.
  FFileTypeChanged = false;
}

void TfmCIcons::btChangeExtIconClick(TObject*) {
  std::string ext = Trim(ControlText(cbExt));
  if (ext.empty()) return;
  // A leading dot is added: "txt" becomes ".txt".
  if (ext[0] != '.') ext = "." + ext;
  CheckExtensionAllowed(ext);
  std::string location, typeName, contentType, file, indexText;
  bool fromFile = false;
  GetFileTypeIcon(ext, location, typeName, contentType);
  SplitIconLocation(location, file, indexText, fromFile);
  int index = StrToIntDef(indexText, 0);
  if (!PickIcon(file, index)) return;
  ShowFileTypeIconPreview(imIconFT48, imIconFT16, file, Color(), std::to_string(index));
  // The picker's place is kept only when its 16-pixel preview holds an image; otherwise the file
  // is cleared and the index set to 0.
  if (!imIconFT16->Picture()->Graphic() || imIconFT16->Picture()->Graphic()->Empty()) {
    FExtIconFile.clear();
    FExtIconIndex = 0;
  } else {
    FExtIconFile = file;
    FExtIconIndex = index;
  }
  // The index is shown only when it is not 0: "file" for 0, "file,2" for 2.
  edFileExtIconLocation->SetText(FExtIconIndex != 0 ? FExtIconFile + "," + std::to_string(FExtIconIndex) : FExtIconFile);
  lbFromFile->SetVisible(false);
  lbFileTypeIconLocationNotFound->SetVisible(false);
  EnableApply();
  FFileTypeChanged = true;
}

void TfmCIcons::btDefaultExtIconClick(TObject*) {
  const std::string location = GetDefaultFileTypeIcon(ControlText(cbExt));
  std::string file, indexText;
  bool fromFile = false;
  SplitIconLocation(location, file, indexText, fromFile);
  ShowFileTypeIconPreview(imIconFT48, imIconFT16, file, Color(), indexText);
  lbFromFile->SetVisible(fromFile);
  lbFileTypeIconLocationNotFound->SetVisible(!file.empty() && !FileExists(file));
  edFileExtIconLocation->SetText(location);
  // The default mark makes ApplyFileTypeIcon restore the type's default icon.
  FExtIconFile = kDefaultMark;
  FExtIconIndex = 0;
  EnableApply();
  FFileTypeChanged = true;
}

void TfmCIcons::btSaveFileTypeIconClick(TObject*) {
  std::string file, indexText;
  bool fromFile = false;
  SplitIconLocation(edFileExtIconLocation->Text(), file, indexText, fromFile);
  TAdvancedIcon icon;
  // Loaded from the location the edit shows, pending or not.
  LoadIconFromLocation(file, indexText, &icon);
  if (!dm || !dm->SaveIconDialog) return;
  // Named as the main window's Save names its file.
  std::string name;
  if (!ExecuteIconSaveDialog(dm->SaveIconDialog, name)) return;
  // The best 48-by-48, 24-bit image is saved under the name the dialog gave.
  ExportSubIcon(&icon, icon.GetBestImage(48, 48, 24), dm->SaveIconDialog, name);
}

void TfmCIcons::ApplyFileTypeIcon() {
  const std::string ext = ControlText(cbExt);
  if (Trim(ext).empty()) return;
  std::string before, after, typeName, contentType;
  // The location is read before and after the write; the cache is rebuilt only when it changed,
  // while the desktop is refreshed every time.
  GetFileTypeIcon(ext, before, typeName, contentType);
  SetFileTypeIcon(FExtIconFile, FExtIconIndex, ext);
  GetFileTypeIcon(ext, after, typeName, contentType);
  if (after != before) RebuildIconCache();
  RefreshDesktop();
}

// ---------------------------------------------------------------------------

std::string ProposedIconFileName(const std::string& caption) {
  // A caption comes from the registry and may hold anything; a path separator
  // in it would name another folder.
  std::string name;
  // Drops each character not allowed in a file name and each control character below 0x20:
  // "My:Doc/s" gives "MyDocs.ico", and an empty caption ".ico".
  for (char c : caption)
    if (std::string("\\/:*?\"<>|").find(c) == std::string::npos && static_cast<unsigned char>(c) >= 0x20) name += c;
  return name + ".ico";
}

TfmCIcons* OpenCustomizeWindowsDialog() { return gOpen; }

void ShowCustomizeWindowsDialog() {
  InitializeUI();
  // The form lives only as long as this call.
  TfmCIcons form(Application);
  // The window is a dialog over the main window, which stays shown (hidden, the
  // program would seem to have closed its window) and takes no input meanwhile.
  TCustomForm* main = Application->MainForm();
  // The main window is enabled again on both paths, also when showing fails.
  if (main) main->SetEnabled(false);
  try {
    ShowModalTracked(form, gOpen);
  } catch (...) {
    if (main) main->SetEnabled(true);
    throw;
  }
  if (main) main->SetEnabled(true);
}
