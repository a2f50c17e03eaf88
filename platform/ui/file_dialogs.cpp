/*
 * Runs the open/save, colour and folder dialogs as modal forms built from ordinary controls.
 * TOpenDialog::Execute builds a TFileDialogForm on its stack and points FForm and FHandle at it
 * only while ShowModal runs, so TemplateParent, Folder and DialogForm reach the live form from
 * event handlers. The form lists a folder (subfolders in brackets first, then files matching the
 * current patterns). OkClicked checks every chosen name, fills FileName and Files, asks
 * OnCanClose, and only then ends with mrOk. A successful choice stores its folder in a static that
 * UserSaveFolder reads later. TColorDialog::Execute runs TColorDialogForm, and SelectDirectory
 * browses folders beneath a root.
 */
#include "platform/ui/file_dialogs.h"

#include <fnmatch.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/ui/com_ctrls.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/ext_ctrls.h"
#include "platform/ui/forms.h"
#include "platform/ui/std_ctrls.h"
#include "platform/ui/std_edits.h"
#include "platform/ui/ui_paint.h"

namespace fs = std::filesystem;

namespace {

// Splits at every separator and keeps empty parts: "a||b" gives {"a", "", "b"}, a trailing
// separator gives a trailing empty part, and empty text gives one empty part.
std::vector<std::string> SplitBar(const std::string& text, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(sep, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return parts;
}

// Patterns are separated by ';'. Only leading spaces are trimmed, and empty entries are skipped.
// The match ignores case, so "*.BMP" takes "x.bmp".
bool MatchesAny(const std::string& name, const std::string& patterns) {
  for (std::string p : SplitBar(patterns, ';')) {
    while (!p.empty() && p.front() == ' ') p.erase(p.begin());
    if (p.empty()) continue;
    // "*.*" takes every name, with or without a dot, as Windows takes it.
    if (p == "*.*" || p == "*") return true;
    if (fnmatch(p.c_str(), name.c_str(), FNM_CASEFOLD) == 0) return true;
  }
  return false;
}

bool IsDirectory(const std::string& path) {
  std::error_code ec;
  // An empty path is never a folder, and a filesystem error reads as false rather than throwing.
  return !path.empty() && fs::is_directory(path, ec);
}

bool Exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

std::string& LastFolder() {
  // Shared by every dialog for the life of the process; it stays empty until a file dialog
  // succeeds or SetLastFileDialogFolder is called.
  static std::string folder;
  return folder;
}

}  // namespace

const std::string& LastFileDialogFolder() { return LastFolder(); }
void SetLastFileDialogFolder(const std::string& folder) { LastFolder() = folder; }

// Tries, in order, the last dialog folder if it still exists, then $HOME/Pictures, then $HOME,
// then the current directory. The error_code overload yields an empty path when even that fails.
std::string UserSaveFolder() {
  if (IsDirectory(LastFolder())) return LastFolder();
  const char* home = std::getenv("HOME");
  if (home && IsDirectory(home)) {
    const std::string pictures = (fs::path(home) / "Pictures").string();
    return IsDirectory(pictures) ? pictures : std::string(home);
  }
  std::error_code ec;
  return fs::current_path(ec).string();
}

// ".ico": dot is 0 and the first non-dot, non-space is at 1, and 1 > 0 gives true. "a.ico": the
// first is at 0, not past 4, so false. "x." has nothing after the dot, so false.
bool IsBareExtension(const std::string& fileName) {
  const std::string name = fs::path(fileName).filename().string();
  // Nothing but dots and spaces before the extension (".ico", "..ico",
  // " .ico") is no name either; "." and ".." (no extension) name folders.
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot + 1 == name.size()) return false;
  return name.find_first_not_of(". ") > dot;
}

// An empty filename (a path ending in '/') also finds no character and counts as no name.
bool IsNoFileName(const std::string& fileName) {
  const std::string name = fs::path(fileName).filename().string();
  // Dots and spaces alone ("  ", "...") name nothing either: the desktop's
  // file systems keep such a name, but no one finds the file again.
  return name.find_first_not_of(". ") == std::string::npos || IsBareExtension(name);
}

// The filter alternates name and patterns, "Name|pats|Name|pats", and index is 1-based: index 2
// gives part 3. An index below 1 or past the end yields "".
std::string TOpenDialog::FilterPatterns(const std::string& filter, int index) {
  std::vector<std::string> parts = SplitBar(filter, '|');
  size_t at = static_cast<size_t>(index - 1) * 2 + 1;
  if (index < 1 || at >= parts.size()) return "";
  return parts[at];
}

// The dialog's form: the folder, its list, the name and type fields, and the template area.
class TFileDialogForm : public TForm {
public:
  // The form has no owner and lives on Execute's stack; every control is owned by the form and
  // freed with it.
  TFileDialogForm(TOpenDialog* dialog) : TForm(nullptr), FDialog(dialog) {
    bool save = dialog->IsSaveDialog();
    SetCaption(!dialog->Title().empty() ? dialog->Title() : save ? "Save As" : "Open");
    SetBorderStyle(bsDialog);
    SetPosition(poMainFormCenter);
    // The template area is added to the right of the standard layout only when Template is
    // non-empty.
    int width = kStdWidth + (dialog->Template().empty() ? 0 : kTemplateWidth);
    SetClientWidth(width);
    SetClientHeight(kStdHeight);
    auto* look = new TLabel(this);
    look->SetParent(this);
    look->SetCaption("Look &in:");
    look->SetBounds(8, 12, 60, 13);
    FFolderText = new TStaticText(this);
    FFolderText->SetParent(this);
    FFolderText->SetBorderStyle(sbsSunken);
    FFolderText->SetBounds(70, 8, 362, 21);
    FUp = new TButton(this);
    FUp->SetParent(this);
    FUp->SetCaption("Up");
    FUp->SetBounds(440, 7, 72, 23);
    FUp->OnClick = [this](TObject*) { GoUp(); };
    FList = new TListBox(this);
    FList->SetParent(this);
    FList->SetBounds(8, 36, 504, 168);
    // With ofAllowMultiSelect, ListClicked writes the selected files as quoted names, which
    // OkClicked parses back.
    FList->SetMultiSelect(dialog->Options().Contains(ofAllowMultiSelect));
    FList->OnClick = [this](TObject*) { ListClicked(); };
    FList->OnDblClick = [this](TObject*) { ListDoubleClicked(); };
    auto* nameLabel = new TLabel(this);
    nameLabel->SetParent(this);
    nameLabel->SetCaption("File &name:");
    nameLabel->SetBounds(8, 216, 80, 13);
    FName = new TEdit(this);
    FName->SetParent(this);
    FName->SetBounds(92, 212, 340, 21);
    auto* typeLabel = new TLabel(this);
    typeLabel->SetParent(this);
    typeLabel->SetCaption("Files of &type:");
    typeLabel->SetBounds(8, 244, 80, 13);
    FType = new TComboBox(this);
    FType->SetParent(this);
    FType->SetStyle(csDropDownList);
    FType->SetBounds(92, 240, 340, 21);
    std::vector<std::string> parts = SplitBar(dialog->Filter(), '|');
    // Takes only the name parts. A final name with no patterns after it is dropped by the i + 1
    // test.
    for (size_t i = 0; i + 1 < parts.size(); i += 2) FType->Items()->Add(parts[i]);
    if (FType->Items()->Count() > 0)
      FType->SetItemIndex(std::clamp(dialog->FilterIndex(), 1, FType->Items()->Count()) - 1);
    FType->OnSelect = [this](TObject*) { TypeChanged(); };
    FOk = new TButton(this);
    FOk->SetParent(this);
    FOk->SetCaption(save ? "&Save" : "&Open");
    FOk->SetDefault(true);
    FOk->SetBounds(440, 211, 72, 23);
    FOk->OnClick = [this](TObject*) { OkClicked(); };
    auto* cancel = new TButton(this);
    cancel->SetParent(this);
    cancel->SetCaption("Cancel");
    cancel->SetCancel(true);
    cancel->SetModalResult(mrCancel);
    cancel->SetBounds(440, 239, 72, 23);
    if (!dialog->Template().empty()) {
      FTemplate = new TPanel(this);
      FTemplate->SetParent(this);
      FTemplate->SetBevelOuter(bvNone);
      FTemplate->SetBounds(kStdWidth, 0, kTemplateWidth, kStdHeight);
    }
    SetActiveControl(FName);
    // The start folder is normalised so Folder() and the caption show it without "." or ".."
    // parts.
    FFolder = fs::path(StartFolder(*dialog)).lexically_normal().string();
    if (!dialog->FileName().empty()) FName->SetText(fs::path(dialog->FileName()).filename().string());
    Refill();
    // Execute has already set FForm by the time the form shows, so OnShow and OnFolderChange
    // handlers can use TemplateParent and Folder.
    OnShow = [this](TObject*) {
      FDialog->DoShow();
      FDialog->DoFolderChange();
    };
  }

  const std::string& Folder() const { return FFolder; }
  TWinControl* TemplateArea() const { return FTemplate; }
  TListBox* List() const { return FList; }
  TEdit* NameEdit() const { return FName; }
  TComboBox* TypeBox() const { return FType; }
  TButton* OkButton() const { return FOk; }

  void GoTo(const std::string& folder) {
    // lexically_normal turns "a/b/.." into "a/", so the trailing slash is dropped, except for "/"
    // itself. Refill runs before the folder-change event, so handlers see the new list.
    FFolder = fs::path(folder).lexically_normal().string();
    if (FFolder.size() > 1 && FFolder.back() == '/') FFolder.pop_back();
    Refill();
    FDialog->DoFolderChange();
  }

  void GoUp() {
    fs::path p(FFolder);
    // At "/" the parent equals the path, and a bare relative name has no parent; in both cases
    // nothing happens.
    if (p.has_parent_path() && p.parent_path() != p) GoTo(p.parent_path().string());
  }

private:
  // Wide enough for the type box to show a long filter name (the icon maker's
  // "Images (*.bmp;*.jpeg;...)") to its end.
  static constexpr int kStdWidth = 520;
  static constexpr int kStdHeight = 272;
  static constexpr int kTemplateWidth = 180;

  // InitialDir, else the folder of FileName; else, for a save, the user's
  // folder, and for an open the current one.
  static std::string StartFolder(const TOpenDialog& dialog) {
    std::string start = dialog.InitialDir();
    // An empty FileName has an empty parent, which IsDirectory rejects.
    if (!IsDirectory(start)) start = fs::path(dialog.FileName()).parent_path().string();
    if (IsDirectory(start)) return start;
    if (dialog.IsSaveDialog()) return UserSaveFolder();
    std::error_code ec;
    return fs::current_path(ec).string();
  }

  // What the list shows: a pattern in the name box, else the last one typed
  // there (it filters until another type is chosen, also once a file of the
  // list has taken its place in the box), else the chosen type's.
  std::string Patterns() const {
    std::string typed = FName->Text();
    if (typed.find_first_of("*?") != std::string::npos) return typed;
    if (!FTypedPattern.empty()) return FTypedPattern;
    // With no types, ItemIndex() is -1 and FilterPatterns gets 0, which yields "", so every file
    // is listed.
    return TOpenDialog::FilterPatterns(FDialog->Filter(), FType->ItemIndex() + 1).empty()
               ? "*"
               : TOpenDialog::FilterPatterns(FDialog->Filter(), FType->ItemIndex() + 1);
  }

  void Refill() {
    FFolderText->SetCaption(FFolder);
    std::vector<std::string> folders, files;
    std::error_code ec;
    // Names starting with '.' are hidden unless ofForceShowHidden is set; this applies to folders
    // as well as files.
    bool hidden = FDialog->Options().Contains(ofForceShowHidden);
    std::string patterns = Patterns();
    // Iteration stops quietly at the first error, so an unreadable folder shows an empty or
    // partial list.
    for (auto it = fs::directory_iterator(FFolder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      std::string name = it->path().filename().string();
      if (!hidden && !name.empty() && name[0] == '.') continue;
      std::error_code e2;
      // Folders are listed whatever the patterns are, so the user can always navigate.
      if (it->is_directory(e2)) folders.push_back(name);
      else if (MatchesAny(name, patterns)) files.push_back(name);
    }
    // Compares byte by byte with tolower, so "b.txt" sorts before "C.txt".
    auto byName = [](const std::string& a, const std::string& b) {
      return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
      });
    };
    std::sort(folders.begin(), folders.end(), byName);
    std::sort(files.begin(), files.end(), byName);
    FList->Items()->BeginUpdate();
    FList->Items()->Clear();
    // Folders take the indices 0 to FFolderCount - 1, and files follow; IsFolderItem and ItemName
    // depend on this order.
    FFolderCount = static_cast<int>(folders.size());
    for (const auto& f : folders) FList->Items()->Add("[" + f + "]");
    for (const auto& f : files) FList->Items()->Add(f);
    FList->Items()->EndUpdate();
    // Clears the selection so a stale index from the old list cannot be read.
    FList->SetItemIndex(-1);
  }

  bool IsFolderItem(int index) const { return index >= 0 && index < FFolderCount; }
  std::string ItemName(int index) const {
    std::string s = FList->Items()->Strings(index);
    // Strips the brackets Refill added: "[src]" becomes "src".
    return IsFolderItem(index) ? s.substr(1, s.size() - 2) : s;
  }
  std::string Join(const std::string& name) const {
    // An absolute name is kept as typed; any other name is resolved against the current folder.
    if (!name.empty() && name[0] == '/') return name;
    return (fs::path(FFolder) / name).lexically_normal().string();
  }

  void ListClicked() {
    int i = FList->ItemIndex();
    // Clicking a folder only selects it; it is entered by double-click.
    if (i < 0 || IsFolderItem(i)) return;
    if (FList->MultiSelect() && FList->SelCount() > 1) {
      std::string names;
      for (int k = 0; k < FList->Count(); ++k)
        if (FList->Selected(k) && !IsFolderItem(k)) names += "\"" + ItemName(k) + "\" ";
      FName->SetText(names);
    } else {
      FName->SetText(ItemName(i));
    }
    // FileName follows the clicked item alone, even in a multiple selection, so the
    // selection-change handler can preview it.
    FDialog->SetFileName(Join(ItemName(i)));
    FDialog->DoSelectionChange();
  }

  void ListDoubleClicked() {
    int i = FList->ItemIndex();
    if (i < 0) return;
    // A file is accepted through the same checks as the OK button, using whatever the name box
    // holds.
    if (IsFolderItem(i)) GoTo(Join(ItemName(i)));
    else OkClicked();
  }

  void TypeChanged() {
    // FilterIndex is 1-based, while ItemIndex is 0-based.
    FDialog->SetFilterIndex(FType->ItemIndex() + 1);
    // Dropping the typed pattern lets the chosen type's patterns filter again.
    FTypedPattern.clear();
    Refill();
    FDialog->DoTypeChange();
  }

  // A typed pattern filters the folder it names ("icons/*.ico" goes to icons
  // and lists its .ico files there), the current folder when it names none;
  // the name box keeps the pattern alone, so the folder's list follows it.
  void FilterByTyped(const std::string& typed) {
    const size_t slash = typed.rfind('/');
    if (slash == std::string::npos) {
      FTypedPattern = typed;
      Refill();
      return;
    }
    const std::string folder = Join(typed.substr(0, slash == 0 ? 1 : slash));
    if (!IsDirectory(folder)) {
      // The dialog stays in its folder, and the typed text stays in the box to be corrected.
      Warn(folder + "\nPath does not exist.\nCheck the path and try again.");
      return;
    }
    FTypedPattern = typed.substr(slash + 1);
    FName->SetText(FTypedPattern);
    GoTo(folder);
  }

  // ".ico" alone names a hidden file with no name: the user is asked for one,
  // and what is typed next goes before the extension (caret: where in the
  // name box the nameless name starts).
  void AskForName(const std::string& shown, int caret) {
    Warn(shown + "\nThis is an extension only.\nType a name for the file.");
    FName->SetFocus();
    // Places the caret where the nameless name starts, so typing goes in before the extension.
    FName->SetSelStart(caret);
    FName->SetSelLength(0);
  }

  void Warn(const std::string& text, UINT type = MB_OK | MB_ICONWARNING) {
    // The box is modal to the dialog form and uses the form's caption as its title.
    MessageBox(Handle(), text.c_str(), Caption().c_str(), type);
  }

  void OkClicked() {
    std::string typed = FName->Text();
    // An empty box does nothing; the dialog stays open.
    if (typed.empty()) return;
    if (typed.find_first_of("*?") != std::string::npos) {
      FilterByTyped(typed);
      return;
    }
    std::vector<std::string> names;
    // Where each name starts in the name box, and the name before the
    // default extension was added.
    std::vector<int> starts;
    std::vector<std::string> asTyped;
    if (typed.find('"') != std::string::npos) {
      // For "\"a\" \"b\"", the quote at 0 pairs with the one at 2 and gives a with start 1.
      // Setting a = b makes the loop search on from 3, so the next pair opens at 4.
      for (size_t a = typed.find('"'); a != std::string::npos; a = typed.find('"', a + 1)) {
        size_t b = typed.find('"', a + 1);
        if (b == std::string::npos) break;
        names.push_back(Join(typed.substr(a + 1, b - a - 1)));
        starts.push_back(int(a + 1));
        // Quoted names get no default extension, so their typed and written forms are the same.
        asTyped.push_back(names.back());
        a = b;
      }
      // A quote never closed names nothing: the text stays to be mended.
      if (names.empty()) return;
    } else {
      std::string full = Join(typed);
      // A typed folder name opens that folder instead of being accepted.
      if (IsDirectory(full)) {
        FName->SetText("");
        GoTo(full);
        return;
      }
      asTyped.push_back(full);
      if (!FDialog->DefaultExt().empty() && fs::path(full).extension().empty())
        full += "." + FDialog->DefaultExt();
      names.push_back(full);
      starts.push_back(0);
    }
    // Each name as it would be written, its quotes off and its extension on,
    // and as typed (".ico" has no extension to the path library, which would
    // add one): a save of no name is asked for one ("  ", " .ico" in quotes,
    // "..ico").
    if (FDialog->IsSaveDialog())
      for (size_t i = 0; i < names.size(); ++i)
        if (IsNoFileName(asTyped[i]) || IsNoFileName(names[i])) {
          AskForName(fs::path(asTyped[i]).filename().string(), starts[i]);
          return;
        }
    TOpenOptions options = FDialog->Options();
    // Every name must pass every check; the first failure returns and leaves the dialog open, with
    // nothing written to the component.
    for (const std::string& full : names) {
      std::string parent = fs::path(full).parent_path().string();
      // Either option requires the containing folder to exist, for open and save alike.
      if ((options.Contains(ofPathMustExist) || options.Contains(ofFileMustExist)) && !IsDirectory(parent)) {
        Warn(full + "\nPath does not exist.\nCheck the path and try again.");
        return;
      }
      if (!FDialog->IsSaveDialog() && options.Contains(ofFileMustExist) && !Exists(full)) {
        Warn(full + "\nFile not found.\nCheck the file name and try again.");
        // Gone since the list was made (deleted by another program): the
        // list shows the folder as it is now, still through the pattern typed
        // before, and the program's preview hears that no file of it is
        // chosen any more.
        Refill();
        FDialog->SetFileName(full);
        FDialog->DoSelectionChange();
        return;
      }
      // A "no" answer keeps the dialog open so another name can be chosen.
      if (FDialog->IsSaveDialog() && options.Contains(ofOverwritePrompt) && Exists(full)) {
        if (MessageBox(Handle(), (full + " already exists.\nDo you want to replace it?").c_str(), Caption().c_str(),
                       MB_YESNO | MB_ICONWARNING) != IDYES)
          return;
      }
      if (!FDialog->IsSaveDialog() && options.Contains(ofCreatePrompt) && !Exists(full)) {
        if (MessageBox(Handle(), (full + "\nThis file does not exist.\nCreate the file?").c_str(), Caption().c_str(),
                       MB_YESNO | MB_ICONQUESTION) != IDYES)
          return;
      }
    }
    std::string oldName = FDialog->FileName();
    // FileName and Files are filled before OnCanClose so the handler can inspect them; a veto puts
    // the old FileName back.
    FDialog->SetFileName(names.front());
    FDialog->Files()->Clear();
    for (const auto& n : names) FDialog->Files()->Add(n);
    if (!FDialog->DoCanClose()) {
      FDialog->SetFileName(oldName);
      return;
    }
    // Ends ShowModal with mrOk; until this point no exit leaves with OK.
    SetModalResult(mrOk);
  }

  // Not owned: the dialog outlives its form, which Execute destroys before returning.
  TOpenDialog* FDialog;
  std::string FFolder;
  // The pattern last typed into the name box ("zz*"), until the type changes.
  std::string FTypedPattern;
  int FFolderCount = 0;
  TStaticText* FFolderText;
  TButton* FUp;
  TListBox* FList;
  TEdit* FName;
  TComboBox* FType;
  TButton* FOk;
  // Null when the dialog has no Template; TemplateParent then returns null.
  TPanel* FTemplate = nullptr;
};

TOpenDialog::TOpenDialog(TComponent* owner) : TCommonDialog(owner) {}
TOpenDialog::~TOpenDialog() = default;

// These accessors answer only during Execute; outside it they return null or empty.
TWinControl* TOpenDialog::TemplateParent() const { return FForm ? FForm->TemplateArea() : nullptr; }
TCustomForm* TOpenDialog::DialogForm() const { return FForm; }
std::string TOpenDialog::Folder() const { return FForm ? FForm->Folder() : std::string(); }
TRect TOpenDialog::GetStaticRect() const { return FForm ? Rect(0, 0, 420, 272) : TRect{}; }

bool TOpenDialog::DoCanClose() {
  bool can = true;
  // The handler starts from true and may set it to false to keep the dialog open.
  if (OnCanClose) OnCanClose(this, can);
  return can;
}
void TOpenDialog::DoFolderChange() {
  if (OnFolderChange) OnFolderChange(this);
}
void TOpenDialog::DoSelectionChange() {
  if (OnSelectionChange) OnSelectionChange(this);
}
void TOpenDialog::DoTypeChange() {
  if (OnTypeChange) OnTypeChange(this);
}

bool TOpenDialog::Execute() {
  InitializeUI();
  // Browsing changes FileName through ListClicked, so this copy is restored when the user cancels.
  std::string before = FFileName;
  TFileDialogForm form(this);
  // Points at the stack form; both the exception path and the normal path clear it, so no pointer
  // outlives the form.
  FForm = &form;
  FHandle = form.Handle();
  TModalResult result = mrCancel;
  try {
    result = form.ShowModal();
  } catch (...) {
    FForm = nullptr;
    FHandle = nullptr;
    throw;
  }
  // Runs before FForm is cleared, so OnClose handlers can still reach the form.
  DoClose();
  FForm = nullptr;
  FHandle = nullptr;
  if (result != mrOk) {
    FFileName = before;
    return false;
  }
  // Remembers the chosen file's folder for the next save dialog's default.
  SetLastFileDialogFolder(fs::path(FFileName).parent_path().string());
  return true;
}

// ---- the colour dialog ----

namespace {

// The 48 basic colours of the classic colour dialog, row by row.
const COLORREF kBasicColors[48] = {
    RGB(255, 128, 128), RGB(255, 255, 128), RGB(128, 255, 128), RGB(0, 255, 128), RGB(128, 255, 255), RGB(0, 128, 255),
    RGB(255, 128, 192), RGB(255, 128, 255), RGB(255, 0, 0),     RGB(255, 255, 0),   RGB(128, 255, 0),   RGB(0, 255, 64),
    RGB(0, 255, 255),   RGB(0, 128, 192),   RGB(128, 128, 192), RGB(255, 0, 255),   RGB(128, 64, 64),   RGB(255, 128, 64),
    RGB(0, 255, 0),     RGB(0, 128, 128),   RGB(0, 64, 128),    RGB(128, 128, 255), RGB(128, 0, 64),    RGB(255, 0, 128),
    RGB(128, 0, 0),     RGB(255, 128, 0),   RGB(0, 128, 0),     RGB(0, 128, 64),    RGB(0, 0, 255),     RGB(0, 0, 160),
    RGB(128, 0, 128),   RGB(128, 0, 255),   RGB(64, 0, 0),      RGB(128, 64, 0),    RGB(0, 64, 0),      RGB(0, 64, 64),
    RGB(0, 0, 128),     RGB(0, 0, 64),      RGB(64, 0, 64),     RGB(64, 0, 128),    RGB(0, 0, 0),       RGB(128, 128, 0),
    RGB(128, 128, 64),  RGB(128, 128, 128), RGB(64, 128, 128),  RGB(192, 192, 192), RGB(64, 0, 64),     RGB(255, 255, 255)};

class TColorDialogForm : public TForm {
public:
  // The dialog's options and colour shape the form; the caller takes Chosen() back.
  explicit TColorDialogForm(TColorDialog* dialog) : TForm(nullptr) {
    SetCaption("Color");
    SetBorderStyle(bsDialog);
    SetPosition(poMainFormCenter);
    // cdPreventFullOpen overrides cdFullOpen; without full mode the form is narrower and has no
    // sample or RGB edits.
    bool full = dialog->Options().Contains(cdFullOpen) && !dialog->Options().Contains(cdPreventFullOpen);
    SetClientWidth(full ? 400 : 222);
    SetClientHeight(300);
    // Only the low 24 bits are kept, so the colour compares equal to swatch entries, which are
    // masked the same way.
    FColor = static_cast<COLORREF>(ColorToRGB(dialog->Color())) & 0xFFFFFF;
    auto* basic = new TLabel(this);
    basic->SetParent(this);
    basic->SetCaption("&Basic colors:");
    basic->SetBounds(8, 8, 120, 13);
    FGrid = new TPaintBox(this);
    FGrid->SetParent(this);
    // Eight columns and six rows of 26-by-22 cells, matching the swatch geometry PaintSwatches and
    // the click handler use.
    FGrid->SetBounds(8, 26, 8 * 26, 6 * 22);
    FGrid->OnPaint = [this](TObject*) { PaintSwatches(FGrid->Canvas(), kBasicColors, 48, 8); };
    FGrid->OnMouseDown = [this](TObject*, TMouseButton, TShiftState, int x, int y) {
      // A click at x 60, y 30 is row 1, column 2, which is index 10.
      int i = (y / 22) * 8 + x / 26;
      if (i >= 0 && i < 48) Pick(kBasicColors[i]);
    };
    auto* custom = new TLabel(this);
    custom->SetParent(this);
    custom->SetCaption("&Custom colors:");
    custom->SetBounds(8, 166, 120, 13);
    for (int i = 0; i < 16; ++i) {
      char key[16];
      // Keys run from ColorA to ColorP for the 16 slots.
      std::snprintf(key, sizeof key, "Color%c", 'A' + i);
      std::string v = dialog->CustomColors()->Values(key);
      // A missing key leaves the slot white. A stored value is read as hexadecimal, and text that
      // is not hex reads as 0.
      FCustom[i] = v.empty() ? 0xFFFFFF : static_cast<COLORREF>(std::strtoul(v.c_str(), nullptr, 16)) & 0xFFFFFF;
    }
    FCustomBox = new TPaintBox(this);
    FCustomBox->SetParent(this);
    FCustomBox->SetBounds(8, 184, 8 * 26, 2 * 22);
    FCustomBox->OnPaint = [this](TObject*) { PaintSwatches(FCustomBox->Canvas(), FCustom, 16, 8); };
    FCustomBox->OnMouseDown = [this](TObject*, TMouseButton, TShiftState, int x, int y) {
      int i = (y / 22) * 8 + x / 26;
      if (i >= 0 && i < 16) Pick(FCustom[i]);
    };
    auto* ok = new TButton(this);
    ok->SetParent(this);
    ok->SetCaption("OK");
    ok->SetDefault(true);
    ok->SetModalResult(mrOk);
    ok->SetBounds(8, 268, 66, 23);
    auto* cancel = new TButton(this);
    cancel->SetParent(this);
    cancel->SetCaption("Cancel");
    cancel->SetCancel(true);
    cancel->SetModalResult(mrCancel);
    cancel->SetBounds(80, 268, 66, 23);
    // In the basic form FSample and FEdits stay null, which Pick and EditsChanged test before use.
    if (!full) return;
    FSample = new TPanel(this);
    FSample->SetParent(this);
    FSample->SetBevelOuter(bvLowered);
    FSample->SetBounds(232, 26, 160, 60);
    const char* names[3] = {"&Red:", "&Green:", "Bl&ue:"};
    for (int k = 0; k < 3; ++k) {
      auto* l = new TLabel(this);
      l->SetParent(this);
      l->SetCaption(names[k]);
      l->SetBounds(232, 104 + k * 30, 50, 13);
      FEdits[k] = new TEdit(this);
      FEdits[k]->SetParent(this);
      FEdits[k]->SetBounds(290, 100 + k * 30, 60, 21);
      FEdits[k]->OnChange = [this](TObject*) { EditsChanged(); };
    }
    auto* add = new TButton(this);
    add->SetParent(this);
    add->SetCaption("&Add to Custom Colors");
    add->SetBounds(232, 196, 160, 23);
    add->OnClick = [this](TObject*) {
      // Slots are filled round-robin from the first, so the seventeenth add overwrites slot 0
      // again. The counter starts at 0 for every dialog run.
      FCustom[FNextCustom] = FColor;
      FNextCustom = (FNextCustom + 1) % 16;
      FCustomBox->Invalidate();
    };
    // Fills the RGB edits and the sample from the initial colour.
    Pick(FColor);
  }

  COLORREF Chosen() const { return FColor; }
  void SaveCustomColors(TStrings* list) {
    list->Clear();
    for (int i = 0; i < 16; ++i) {
      char line[32];
      // Writes "ColorA=" and six hex digits, the same format the constructor reads.
      std::snprintf(line, sizeof line, "Color%c=%06X", 'A' + i, static_cast<unsigned>(FCustom[i]));
      list->Add(line);
    }
  }
  TEdit* Edit(int k) const { return FEdits[k]; }

private:
  void PaintSwatches(TCanvas* c, const COLORREF* colors, int count, int columns) {
    for (int i = 0; i < count; ++i) {
      // Index 9 with 8 columns is column 1, row 1, giving the rectangle (28, 24, 50, 42), which is
      // inset from its 26-by-22 cell.
      TRect r = Rect((i % columns) * 26 + 2, (i / columns) * 22 + 2, (i % columns) * 26 + 24, (i / columns) * 22 + 20);
      // Every swatch equal to the current colour gets the focus frame, so duplicates are all
      // marked.
      if (colors[i] == FColor) c->DrawFocusRect(InflateRect(r, 2, 2));
      TRect f = r;
      DrawSunkenBox(c, f, static_cast<TColor>(colors[i]));
    }
  }

  void Pick(COLORREF color) {
    FColor = color & 0xFFFFFF;
    // Setting one edit fires EditsChanged, which would rebuild the colour from edits not yet
    // updated; the flag suppresses that until all three are set.
    FUpdating = true;
    if (FEdits[0]) {
      FEdits[0]->SetText(std::to_string(GetRValue(FColor)));
      FEdits[1]->SetText(std::to_string(GetGValue(FColor)));
      FEdits[2]->SetText(std::to_string(GetBValue(FColor)));
    }
    FUpdating = false;
    if (FSample) FSample->SetColor(static_cast<TColor>(FColor));
    FGrid->Invalidate();
    FCustomBox->Invalidate();
  }

  void EditsChanged() {
    if (FUpdating) return;
    int v[3];
    // Text that is not a number reads as 0, and 300 is clamped to 255.
    for (int k = 0; k < 3; ++k) v[k] = std::clamp(std::atoi(FEdits[k]->Text().c_str()), 0, 255);
    FColor = RGB(static_cast<BYTE>(v[0]), static_cast<BYTE>(v[1]), static_cast<BYTE>(v[2]));
    if (FSample) FSample->SetColor(static_cast<TColor>(FColor));
    FGrid->Invalidate();
  }

  COLORREF FColor;
  COLORREF FCustom[16];
  int FNextCustom = 0;
  bool FUpdating = false;
  TPaintBox* FGrid;
  TPaintBox* FCustomBox;
  TPanel* FSample = nullptr;
  TEdit* FEdits[3] = {nullptr, nullptr, nullptr};
};

}  // namespace

bool TColorDialog::Execute() {
  InitializeUI();
  TColorDialogForm form(this);
  FHandle = form.Handle();
  DoShow();
  TModalResult result = form.ShowModal();
  DoClose();
  FHandle = nullptr;
  // On cancel, Color and CustomColors keep their old values.
  if (result != mrOk) return false;
  FColor = static_cast<TColor>(form.Chosen());
  // Custom colours are saved only on OK, so additions made during a cancelled run are lost.
  form.SaveCustomColors(&FCustomColors);
  return true;
}

// ---- the folder chooser ----

bool SelectDirectory(const std::string& caption, const std::string& root, std::string& directory) {
  InitializeUI();
  TForm form(nullptr);
  form.SetCaption(caption.empty() ? "Browse for Folder" : caption);
  form.SetBorderStyle(bsDialog);
  form.SetPosition(poMainFormCenter);
  form.SetClientWidth(300);
  form.SetClientHeight(320);
  // An empty root means the whole filesystem, "/".
  std::string top = root.empty() ? "/" : fs::path(root).lexically_normal().string();
  std::string current = IsDirectory(directory) ? fs::path(directory).lexically_normal().string() : top;
  // A starting directory that does not begin with the root string is replaced by the root.
  if (current.rfind(top, 0) != 0) current = top;
  auto* path = new TStaticText(&form);
  path->SetParent(&form);
  path->SetBorderStyle(sbsSunken);
  path->SetBounds(8, 8, 284, 21);
  auto* list = new TListBox(&form);
  list->SetParent(&form);
  list->SetBounds(8, 36, 284, 240);
  auto* ok = new TButton(&form);
  ok->SetParent(&form);
  ok->SetCaption("OK");
  ok->SetDefault(true);
  ok->SetModalResult(mrOk);
  ok->SetBounds(136, 288, 75, 23);
  auto* cancel = new TButton(&form);
  cancel->SetParent(&form);
  cancel->SetCaption("Cancel");
  cancel->SetCancel(true);
  cancel->SetModalResult(mrCancel);
  cancel->SetBounds(217, 288, 75, 23);
  auto fill = [&] {
    path->SetCaption(current);
    list->Items()->BeginUpdate();
    list->Items()->Clear();
    // ".." is offered only below the root, so the list never leads above it.
    if (current != top) list->Items()->Add("..");
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = fs::directory_iterator(current, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      std::error_code e2;
      std::string name = it->path().filename().string();
      // Hidden folders are never shown here.
      if (!name.empty() && name[0] != '.' && it->is_directory(e2)) names.push_back(name);
    }
    // Sorted case-sensitively, unlike the file dialog's list.
    std::sort(names.begin(), names.end());
    for (const auto& n : names) list->Items()->Add(n);
    list->Items()->EndUpdate();
  };
  list->OnDblClick = [&](TObject*) {
    int i = list->ItemIndex();
    if (i < 0) return;
    std::string name = list->Items()->Strings(i);
    current = name == ".." ? fs::path(current).parent_path().string() : (fs::path(current) / name).string();
    fill();
  };
  list->OnKeyDown = [&](TObject* sender, WORD& key, TShiftState) {
    if (key == VK_RETURN && list->ItemIndex() >= 0) {
      // Enter opens the selected entry as a double-click does; setting key to 0 marks the key as
      // handled.
      list->OnDblClick(sender);
      key = 0;
    }
  };
  fill();
  form.SetActiveControl(list);
  if (form.ShowModal() != mrOk) return false;
  // A folder picked in the list (not opened) is the choice; else the one shown.
  int i = list->ItemIndex();
  std::string chosen = current;
  // A selected, unopened folder wins over the folder shown; ".." selected counts as no selection.
  if (i >= 0 && list->Items()->Strings(i) != "..") chosen = (fs::path(current) / list->Items()->Strings(i)).string();
  // directory is written only when the user presses OK.
  directory = chosen;
  return true;
}
