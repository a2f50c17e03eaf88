/*
 * Stands in for the shell's folder browser. Item lists are heap records kept in a locked registry,
 * so CoTaskMemFree and SHGetPathFromIDList can tell them from other pointers. TBrowseForm is a
 * modal form whose owner-drawn list box shows a flat vector of nodes as a tree. Expanding a node
 * reads its drives or subfolders and inserts them right after it, one level deeper; collapsing
 * erases that run, and every change rebuilds the list's strings from the vector. SHBrowseForFolder
 * registers the form under its window handle only while the modal loop runs, so the hook, button
 * and test functions below reach it only then, and it turns an OK into a freshly allocated item.
 */
#include "platform/ui/shell_browse.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "platform/rtl/paths.h"
#include "platform/ui/forms.h"
#include "platform/ui/std_ctrls.h"
#include "platform/ui/std_edits.h"
#include "platform/win/system_folders.h"

namespace fs = std::filesystem;

// skComputer lists the drive letters, skNetwork has no children, and only skFolder has a
// file-system path.
enum TShellItemKind : uint8_t { skDesktop, skComputer, skNetwork, skFolder };

// What the opaque item pointers point to; each comes from NewItem and stays registered until
// CoTaskMemFree deletes it.
struct ITEMIDLIST {
  TShellItemKind Kind = skFolder;
  std::string Path;  // Windows path of a folder ("C:\", "C:\Program Files")
};

namespace {

// Every live item's address, under gItemLock: an item is deleted only through this set, and a
// pointer not in it is treated as an ordinary heap block.
std::mutex gItemLock;
std::set<const void*> gItems;

// The caller owns the result and frees it with CoTaskMemFree, which unregisters it.
LPITEMIDLIST NewItem(TShellItemKind kind, const std::string& path) {
  auto* item = new ITEMIDLIST{kind, path};
  std::lock_guard<std::mutex> lock(gItemLock);
  gItems.insert(item);
  return item;
}

// Checked before a caller's pointer is read as an item, so a pointer of another kind is never
// dereferenced as one.
bool IsItem(const void* p) {
  std::lock_guard<std::mutex> lock(gItemLock);
  return gItems.count(p) != 0;
}

// A CD-ROM at D, for example, gives "CD Drive (D:)"; fixed and unrecognised drive types fall back
// to "Local Disk".
std::string DriveCaption(char letter) {
  const char root[4] = {letter, ':', '\\', 0};
  const char* kind = "Local Disk";
  switch (GetDriveType(root)) {
    case DRIVE_REMOVABLE: kind = "Removable Disk"; break;
    case DRIVE_REMOTE: kind = "Network Drive"; break;
    case DRIVE_CDROM: kind = "CD Drive"; break;
    case DRIVE_RAMDISK: kind = "RAM Disk"; break;
    default: break;
  }
  return std::string(kind) + " (" + letter + ":)";
}

// The subfolders of a model folder, sorted ignoring case. A link is listed only
// when it leads to a folder inside the one it lies in (never out of the model).
std::vector<std::string> SubFolders(const std::string& windowsPath) {
  // An error opening or reading the folder ends the loop and returns whatever was collected so
  // far, possibly nothing.
  std::vector<std::string> names;
  const fs::path folder = NativePath(windowsPath);
  std::error_code ec;
  // Links are judged against the canonical folder, so the comparison below holds even when the
  // folder's own path runs through a link.
  const fs::path canonicalFolder = fs::weakly_canonical(folder, ec);
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code e2;
    // is_directory follows links, so a link to a folder passes here and is then judged by where it
    // leads.
    if (!it->is_directory(e2)) continue;
    if (it->is_symlink(e2)) {
      const fs::path target = fs::weakly_canonical(it->path(), e2);
      // A target inside the folder gives a path below it, such as "sub/deeper"; one outside starts
      // with "..", and a failed resolution leaves e2 set; both of these are skipped.
      auto rel = target.lexically_relative(canonicalFolder);
      if (e2 || rel.empty() || *rel.begin() == "..") continue;
    }
    const std::string name = it->path().filename().string();
    // The other drives' folders live in drive C's root; they are no folders of C.
    if (windowsPath.size() == 3 && (windowsPath[0] == 'C' || windowsPath[0] == 'c') && name == "drives") continue;
    names.push_back(name);
  }
  // Case-insensitive order, so "apps" sorts before "Bin".
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return ::strcasecmp(a.c_str(), b.c_str()) < 0; });
  return names;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  // Drive roots already end in a backslash: "C:\" and "Windows" give "C:\Windows", while
  // "C:\Windows" and "System" give "C:\Windows\System". The folder must not be empty.
  return folder.back() == '\\' ? folder + name : folder + "\\" + name;
}

// One row of the tree. Rows form a flat vector in display order: a node's descendants follow it
// directly, each with a greater Depth, and the first later row whose Depth is not greater ends
// that run.
struct TNode {
  TShellItemKind Kind = skFolder;
  std::string Path;
  std::string Caption;
  int Depth = 0;
  bool Expanded = false;
  // Starts true so the box shows before the folder is read; Expand clears it for a folder found to
  // have no subfolders.
  bool Expandable = true;
};

class TBrowseForm : public TForm {
public:
  // Keeps a reference to the caller's record, which must outlive the form; each selection change
  // writes the record's display name.
  TBrowseForm(BROWSEINFOA& info) : TForm(nullptr), FInfo(info) {
    SetCaption("Browse for Folder");
    SetBorderStyle(bsDialog);
    SetPosition(poMainFormCenter);
    SetClientWidth(320);
    SetClientHeight(360);
    // A title pushes the tree down from 10 to 44, and the height 312 - top keeps its bottom at
    // 312, above the buttons at 324.
    int top = 10;
    if (info.lpszTitle && *info.lpszTitle) {
      auto* title = new TLabel(this);
      title->SetParent(this);
      title->SetWordWrap(true);
      title->SetAutoSize(false);
      title->SetBounds(12, 10, 296, 30);
      title->SetCaption(info.lpszTitle);
      top = 44;
    }
    FTree = new TListBox(this);
    FTree->SetParent(this);
    FTree->SetStyle(lbOwnerDrawFixed);
    FTree->SetItemHeight(18);
    FTree->SetBounds(12, top, 296, 312 - top);
    FTree->OnDrawItem = [this](TWinControl*, int index, const TRect& rect, TOwnerDrawState state) {
      DrawRow(index, rect, state);
    };
    FTree->OnClick = [this](TObject*) { SelectionChanged(); };
    // A press on a node's box opens or closes the node and leaves the
    // selection where it was, as a tree does; elsewhere it selects.
    for (UINT press : {WM_LBUTTONDOWN, WM_LBUTTONDBLCLK})
      FTree->SetMessageHandler(press, [this](TMessage& m) {
        // True from PressOnBox means the press opened or closed a node and is swallowed; any other
        // press gets the list box's default handling, which moves the selection.
        if (!PressOnBox(GET_X_LPARAM(m.LParam), GET_Y_LPARAM(m.LParam))) FTree->DefaultHandler(m);
      });
    FTree->OnDblClick = [this](TObject*) { Toggle(FTree->ItemIndex()); };
    FTree->OnKeyDown = [this](TObject*, WORD& key, TShiftState) {
      const int i = FTree->ItemIndex();
      if (i < 0) return;
      // Right opens a closed node and Left closes an open one; zeroing the key keeps the list box
      // from also moving the selection.
      if (key == VK_RIGHT && !FRows[i].Expanded) {
        Toggle(i);
        key = 0;
      } else if (key == VK_LEFT && FRows[i].Expanded) {
        Toggle(i);
        key = 0;
      }
    };
    FOk = new TButton(this);
    FOk->SetParent(this);
    FOk->SetCaption("OK");
    FOk->SetDefault(true);
    FOk->SetModalResult(mrOk);
    FOk->SetBounds(152, 324, 75, 25);
    FCancel = new TButton(this);
    FCancel->SetParent(this);
    FCancel->SetCaption("Cancel");
    FCancel->SetCancel(true);
    FCancel->SetModalResult(mrCancel);
    FCancel->SetBounds(233, 324, 75, 25);
    BuildRoot();
    OnShow = [this](TObject*) {
      // The callback hears BFFM_INITIALIZED first so it can choose the selection with
      // BFFM_SETSELECTION; the first row is selected only when it chose none.
      if (FInfo.lpfn) FInfo.lpfn(Handle(), BFFM_INITIALIZED, 0, FInfo.lParam);
      if (FTree->ItemIndex() < 0 && !FRows.empty()) Select(0);
      FInitialized = true;
    };
  }

  // Set through SetBrowseDialogHook; it sees each message before the form's own handling.
  TBrowseDialogHook Hook;

  void WndProc(TMessage& message) override {
    // A hook that returns true keeps the message, including the two browser messages below.
    if (Hook && Hook(message)) return;
    switch (message.Msg) {
      case BFFM_ENABLEOK:
        FOk->SetEnabled(message.LParam != 0);
        message.Result = 0;
        return;
      case BFFM_SETSELECTIONA:
        // Only the path form is handled: a zero WParam or a null LParam answers 0 without looking
        // at the tree.
        message.Result = message.WParam && message.LParam ? SelectPath(reinterpret_cast<const char*>(message.LParam)) : 0;
        return;
      default: break;
    }
    TForm::WndProc(message);
  }

  // The chosen row as an item (null when none is selected).
  LPITEMIDLIST Chosen() const {
    const int i = FTree->ItemIndex();
    if (i < 0) return nullptr;
    // A new item on every call; SHBrowseForFolder hands it to the caller, who frees it.
    return NewItem(FRows[i].Kind, FRows[i].Path);
  }
  std::string ChosenCaption() const {
    const int i = FTree->ItemIndex();
    return i < 0 ? std::string() : FRows[i].Caption;
  }

  std::vector<std::string> Rows() const {
    std::vector<std::string> rows;
    // A drive at depth 2, for example, reads "    Local Disk (C:)".
    for (const TNode& n : FRows) rows.push_back(std::string(2 * n.Depth, ' ') + n.Caption);
    return rows;
  }
  int Selection() const { return FTree->ItemIndex(); }
  void Select(int row) {
    if (row < 0 || row >= static_cast<int>(FRows.size())) return;
    FTree->SetItemIndex(row);
    SelectionChanged();
  }
  void Toggle(int row) {
    if (row < 0 || row >= static_cast<int>(FRows.size()) || !FRows[row].Expandable) return;
    if (FRows[row].Expanded) Collapse(row);
    else Expand(row);
    // Afterwards the toggled row is the selected one, whatever was selected before; its index
    // holds because expanding and collapsing only change rows below it.
    Refill(row);
  }
  TButton* Ok() const { return FOk; }
  TButton* Cancel() const { return FCancel; }

  // The box of a row that opens or closes it, in the list's coordinates
  // (empty for a row without one).
  TRect BoxRect(int row) {
    if (row < 0 || row >= static_cast<int>(FRows.size())) return TRect{};
    const TNode& node = FRows[row];
    // Desktop is always shown open and has no box; a folder found empty has none either.
    if (!node.Expandable || node.Kind == skDesktop) return TRect{};
    const TRect r = FTree->ItemRect(row);
    // The same geometry as DrawRow's box: 4 pixels in, 16 per level, 9 by 9 around the row's
    // middle; a depth-1 row starting at 0 spans x 20 to 29.
    const int x = r.left + 4 + node.Depth * 16, mid = (r.top + r.bottom) / 2;
    return Rect(x, mid - 4, x + 9, mid + 5);
  }

private:
  bool PressOnBox(int x, int y) {
    // BoxRect gives an empty box for no row (-1), so a press below the last row falls through.
    const int row = FTree->ItemAtPos(Point(x, y), true);
    const TRect box = BoxRect(row);
    // A little slack around the nine pixels of the box.
    if (box.right <= box.left || x < box.left - 2 || x >= box.right + 2) return false;
    const int selected = FTree->ItemIndex();
    // The selected node is remembered by kind, path and depth rather than by index, because rows
    // above it may be added or removed.
    const TShellItemKind kind = selected >= 0 ? FRows[selected].Kind : skFolder;
    const std::string path = selected >= 0 ? FRows[selected].Path : std::string();
    const int depth = selected >= 0 ? FRows[selected].Depth : 0;
    if (FRows[row].Expanded) Collapse(row);
    else Expand(row);
    // The selected node keeps the selection; one that a collapse hid gives it
    // to the node that closed.
    int keep = -1;
    for (size_t i = 0; selected >= 0 && i < FRows.size(); ++i)
      if (FRows[i].Kind == kind && FRows[i].Path == path && FRows[i].Depth == depth) keep = static_cast<int>(i);
    if (selected >= 0 && keep < 0) keep = row;
    Refill(keep);
    // Indices are compared, so the callback also hears of a change when an expansion above only
    // moved the selected node down.
    if (keep != selected) SelectionChanged();
    return true;
  }

  void BuildRoot() {
    const ITEMIDLIST* root = FInfo.pidlRoot;
    // & binds before ||, so either the flag or a network root gives the network list: one row
    // marked open and not expandable, as the network has no computers.
    if (FInfo.ulFlags & BIF_BROWSEFORCOMPUTER || (root && root->Kind == skNetwork)) {
      FRows.push_back({skNetwork, "", "Entire Network", 0, true, false});
    } else if (root && root->Kind == skFolder) {
      // A folder root is the top row, opened at once to show its subfolders.
      FRows.push_back({skFolder, root->Path, root->Path, 0, false, true});
      Expand(0);
    } else {
      int depth = 0;
      // With no root or a desktop root, Desktop sits at depth 0 and My Computer at depth 1; a My
      // Computer root puts My Computer itself at depth 0.
      if (!root || root->Kind == skDesktop) FRows.push_back({skDesktop, "", "Desktop", depth++, true, true});
      FRows.push_back({skComputer, "", "My Computer", depth, false, true});
      Expand(static_cast<int>(FRows.size()) - 1);
    }
    Refill(-1);
  }

  // Must be called on a closed node: it inserts the children without looking for ones already
  // shown.
  void Expand(int row) {
    TNode& node = FRows[row];
    std::vector<TNode> children;
    if (node.Kind == skComputer) {
      const DWORD drives = GetLogicalDrives();
      for (int i = 0; i < 26; ++i)
        if (drives & (1u << i)) {
          const char letter = static_cast<char>('A' + i);
          children.push_back({skFolder, std::string(1, letter) + ":\\", DriveCaption(letter), node.Depth + 1});
        }
    } else if (node.Kind == skFolder) {
      // Each child starts expandable; whether it has subfolders is found out only when it is
      // opened.
      for (const std::string& name : SubFolders(node.Path))
        children.push_back({skFolder, JoinPath(node.Path, name), name, node.Depth + 1});
    }
    node.Expanded = true;
    // Only folders lose their box when empty; My Computer with no drives keeps it.
    if (children.empty() && node.Kind == skFolder) node.Expandable = false;
    FRows.insert(FRows.begin() + row + 1, children.begin(), children.end());
  }

  void Collapse(int row) {
    // Finds the end of the node's whole run of descendants, so grandchildren opened below go too
    // and reopening reads the disk again.
    size_t end = static_cast<size_t>(row) + 1;
    while (end < FRows.size() && FRows[end].Depth > FRows[row].Depth) ++end;
    FRows.erase(FRows.begin() + row + 1, FRows.begin() + static_cast<long>(end));
    FRows[row].Expanded = false;
  }

  void Refill(int keep) {
    // The list holds one string per node, while DrawRow paints each index from FRows, so the two
    // must keep the same length.
    FTree->Items()->BeginUpdate();
    FTree->Items()->Clear();
    for (const TNode& n : FRows) FTree->Items()->Add(n.Caption);
    FTree->Items()->EndUpdate();
    if (keep >= 0) FTree->SetItemIndex(keep);
  }

  // Opens the tree down to the folder and selects it; TRUE when it was found.
  LRESULT SelectPath(const std::string& path) {
    // Both slash kinds are accepted, and the path must start with a drive letter and colon; "d:"
    // alone becomes "d:\".
    std::string want = path;
    std::replace(want.begin(), want.end(), '/', '\\');
    if (want.size() < 2 || want[1] != ':') return 0;
    if (want.size() == 2) want += '\\';
    int row = -1;
    // Looks for the drive's root among the rows already shown, comparing three characters
    // case-insensitively; a tree rooted in a folder finds a drive only when that folder is a drive
    // root.
    for (size_t i = 0; i < FRows.size(); ++i)
      if (FRows[i].Kind == skFolder && ::strncasecmp(FRows[i].Path.c_str(), want.c_str(), 3) == 0 &&
          FRows[i].Path.size() == 3) {
        row = static_cast<int>(i);
        break;
      }
    if (row < 0) return 0;
    // Walks down one level per pass, opening each folder on the way, until the current row's path
    // equals the wanted one.
    while (::strcasecmp(FRows[row].Path.c_str(), want.c_str()) != 0) {
      if (!FRows[row].Expanded) Expand(row);
      int next = -1;
      for (size_t i = static_cast<size_t>(row) + 1; i < FRows.size() && FRows[i].Depth > FRows[row].Depth; ++i) {
        const std::string& p = FRows[i].Path;
        // A direct child matches when its path is a prefix of the wanted one that ends at a
        // backslash or at the end: for "C:\Program Files\App", "C:\Program Files" matches but
        // "C:\Program" does not, as a blank follows it.
        if (FRows[i].Depth == FRows[row].Depth + 1 && ::strncasecmp(p.c_str(), want.c_str(), p.size()) == 0 &&
            (want.size() == p.size() || want[p.size()] == '\\')) {
          next = static_cast<int>(i);
          break;
        }
      }
      if (next < 0) {
        // No child leads on: the folders opened so far stay open, and the list is rebuilt with the
        // current selection index.
        Refill(FTree->ItemIndex());
        return 0;
      }
      row = next;
    }
    Refill(row);
    SelectionChanged();
    return 1;
  }

  void SelectionChanged() {
    const int i = FTree->ItemIndex();
    if (i < 0) return;
    // With BIF_RETURNONLYFSDIRS, OK is enabled only on folder and drive rows, not on Desktop, My
    // Computer or the network.
    if (FInfo.ulFlags & BIF_RETURNONLYFSDIRS) FOk->SetEnabled(FRows[i].Kind == skFolder);
    if (FInfo.pszDisplayName) {
      const std::string& caption = FRows[i].Caption;
      // Cut to MAX_PATH - 1 bytes so the terminator fits in the caller's MAX_PATH buffer.
      const size_t n = std::min<size_t>(caption.size(), MAX_PATH - 1);
      std::memcpy(FInfo.pszDisplayName, caption.data(), n);
      FInfo.pszDisplayName[n] = 0;
    }
    if (FInfo.lpfn) {
      // The item lives only for the call and is freed right after it, so the callback must copy
      // what it needs.
      LPITEMIDLIST item = NewItem(FRows[i].Kind, FRows[i].Path);
      FInfo.lpfn(Handle(), BFFM_SELCHANGED, reinterpret_cast<LPARAM>(item), FInfo.lParam);
      CoTaskMemFree(item);
    }
  }

  void DrawRow(int index, const TRect& rect, TOwnerDrawState state) {
    TCanvas* c = FTree->Canvas();
    const TNode& node = FRows[index];
    const bool selected = state.Contains(odSelected);
    c->Brush()->SetColor(clWindow);
    c->FillRect(rect);
    int x = rect.left + 4 + node.Depth * 16;
    const int mid = (rect.top + rect.bottom) / 2;
    // The box that opens or closes a node.
    if (node.Expandable && node.Kind != skDesktop) {
      c->Pen()->SetColor(clGray);
      c->Brush()->SetColor(clWindow);
      c->Rectangle(x, mid - 4, x + 9, mid + 5);
      c->Pen()->SetColor(clBlack);
      c->MoveTo(x + 2, mid);
      c->LineTo(x + 7, mid);
      // The minus is always drawn; a closed node adds the vertical stroke that makes it a plus.
      if (!node.Expanded) {
        c->MoveTo(x + 4, mid - 2);
        c->LineTo(x + 4, mid + 3);
      }
    }
    x += 13;
    // A small picture of the item: a folder, a drive or a screen.
    c->Pen()->SetColor(clBlack);
    // A three-character folder path is a drive root and gets a drive picture; other folders get a
    // tab and a body; Desktop and My Computer get a screen on a stand in different colours.
    if (node.Kind == skFolder && node.Path.size() == 3) {
      c->Brush()->SetColor(clSilver);
      c->Rectangle(x, mid - 4, x + 16, mid + 5);
      c->Brush()->SetColor(clLime);
      c->Rectangle(x + 11, mid, x + 14, mid + 3);
    } else if (node.Kind == skFolder) {
      c->Brush()->SetColor(static_cast<TColor>(0x4CC8F0));
      c->Rectangle(x, mid - 6, x + 7, mid - 2);
      c->Rectangle(x, mid - 4, x + 16, mid + 6);
    } else {
      c->Brush()->SetColor(node.Kind == skDesktop ? clTeal : clNavy);
      c->Rectangle(x + 1, mid - 6, x + 15, mid + 4);
      c->Brush()->SetColor(clSilver);
      c->Rectangle(x + 4, mid + 4, x + 12, mid + 7);
    }
    x += 20;
    const int textWidth = c->TextWidth(node.Caption);
    // When selected, only the caption's own width plus 4 is highlighted, not the whole row.
    TRect textRect = Rect(x, rect.top + 1, x + textWidth + 4, rect.bottom - 1);
    c->Brush()->SetColor(selected ? clHighlight : clWindow);
    c->FillRect(textRect);
    c->Font()->SetColor(selected ? clHighlightText : clWindowText);
    c->TextOut(x + 2, rect.top + (rect.bottom - rect.top - c->TextHeight("Wg")) / 2, node.Caption);
  }

  BROWSEINFOA& FInfo;
  std::vector<TNode> FRows;
  TListBox* FTree = nullptr;
  TButton* FOk = nullptr;
  TButton* FCancel = nullptr;
  bool FInitialized = false;
};

// Open browsers by window handle, under gDialogLock; an entry exists only while its form is in
// ShowModal.
std::mutex gDialogLock;
std::map<HWND, TBrowseForm*> gDialogs;

TBrowseForm* DialogOf(HWND window) {
  std::lock_guard<std::mutex> lock(gDialogLock);
  auto it = gDialogs.find(window);
  return it == gDialogs.end() ? nullptr : it->second;
}

}  // namespace

HRESULT SHGetSpecialFolderLocation(HWND, int folder, LPITEMIDLIST* pidl) {
  if (!pidl) return E_INVALIDARG;
  *pidl = nullptr;
  switch (folder) {
    case CSIDL_DESKTOP: *pidl = NewItem(skDesktop, ""); return S_OK;
    case CSIDL_DRIVES: *pidl = NewItem(skComputer, ""); return S_OK;
    case CSIDL_NETWORK: *pidl = NewItem(skNetwork, ""); return S_OK;
    default: return E_INVALIDARG;
  }
}

BOOL SHGetPathFromIDList(LPCITEMIDLIST pidl, char* path) {
  if (!path) return FALSE;
  path[0] = 0;
  // Desktop, My Computer and the network have no path, and a path of MAX_PATH or more characters
  // would not fit with its terminator.
  if (!pidl || !IsItem(pidl) || pidl->Kind != skFolder || pidl->Path.size() >= MAX_PATH) return FALSE;
  // Copies the terminator too: "C:\" takes four bytes.
  std::memcpy(path, pidl->Path.c_str(), pidl->Path.size() + 1);
  return TRUE;
}

// Zero is raised to one byte, so the result is an ordinary block that CoTaskMemFree passes to
// free.
void* CoTaskMemAlloc(size_t size) { return std::malloc(size ? size : 1); }

void CoTaskMemFree(void* block) {
  if (!block) return;
  {
    // Lookup and delete happen under one lock, so a block is either deleted as an item or freed,
    // never both.
    std::lock_guard<std::mutex> lock(gItemLock);
    auto it = gItems.find(block);
    if (it != gItems.end()) {
      gItems.erase(it);
      delete static_cast<ITEMIDLIST*>(block);
      return;
    }
  }
  std::free(block);
}

int LiveItemIdLists() {
  std::lock_guard<std::mutex> lock(gItemLock);
  return static_cast<int>(gItems.size());
}

LPITEMIDLIST SHBrowseForFolder(BROWSEINFOA* info) {
  if (!info) return nullptr;
  InitializeUI();
  TBrowseForm form(*info);
  const HWND window = form.Handle();
  {
    std::lock_guard<std::mutex> lock(gDialogLock);
    // Registered before ShowModal so the callback's BFFM_INITIALIZED, and any hook it installs,
    // can find the form by its handle.
    gDialogs[window] = &form;
  }
  TModalResult result = mrCancel;
  try {
    result = form.ShowModal();
  } catch (...) {
    // An exception out of the modal loop still unregisters the window before it passes on, so no
    // entry outlives the form on the stack.
    std::lock_guard<std::mutex> lock(gDialogLock);
    gDialogs.erase(window);
    throw;
  }
  // The caller's hook hears the window go, as a subclass would.
  TMessage destroy{WM_NCDESTROY, 0, 0, 0};
  // The hook hears this before the form is unregistered and destroyed; its return value is
  // ignored.
  if (form.Hook) form.Hook(destroy);
  {
    std::lock_guard<std::mutex> lock(gDialogLock);
    gDialogs.erase(window);
  }
  // Cancel returns null without allocating; OK allocates the chosen item, or gives null when no
  // row was selected.
  if (result != mrOk) return nullptr;
  LPITEMIDLIST chosen = form.Chosen();
  // The image index is always 0, and the display name is written again from the final choice.
  info->iImage = 0;
  if (info->pszDisplayName) {
    const std::string caption = form.ChosenCaption();
    const size_t n = std::min<size_t>(caption.size(), MAX_PATH - 1);
    std::memcpy(info->pszDisplayName, caption.data(), n);
    info->pszDisplayName[n] = 0;
  }
  return chosen;
}

BOOL SetBrowseDialogHook(HWND browser, TBrowseDialogHook hook) {
  TBrowseForm* form = DialogOf(browser);
  if (!form) return FALSE;
  form->Hook = std::move(hook);
  return TRUE;
}

HWND AddBrowseDialogButton(HWND browser, const std::string& caption, WORD id, int left) {
  TBrowseForm* form = DialogOf(browser);
  if (!form) return nullptr;
  TButton* first = form->Ok();
  // Owned by the form, so it goes with the form when SHBrowseForFolder returns.
  auto* button = new TButton(form);
  button->SetParent(form);
  button->SetCaption(caption);
  button->Font()->Assign(first->Font());
  button->SetBounds(left, first->Top(), first->Width(), first->Height());
  // The command goes through the browser's WndProc, so the hook sees it, with WParam holding the
  // id.
  button->OnClick = [browser, id](TObject*) { SendMessage(browser, WM_COMMAND, id, 0); };
  return button->Handle();
}

HWND FindBrowseDialogButton(HWND browser) {
  TBrowseForm* form = DialogOf(browser);
  return form ? form->Ok()->Handle() : nullptr;
}

HWND ActiveBrowseDialog() {
  std::lock_guard<std::mutex> lock(gDialogLock);
  // The map is ordered by handle value, so this is the open browser with the greatest handle, the
  // only one when just one is open.
  return gDialogs.empty() ? nullptr : gDialogs.rbegin()->first;
}

std::vector<std::string> BrowseDialogRows(HWND browser) {
  TBrowseForm* form = DialogOf(browser);
  return form ? form->Rows() : std::vector<std::string>{};
}

int BrowseDialogSelection(HWND browser) {
  TBrowseForm* form = DialogOf(browser);
  return form ? form->Selection() : -1;
}

void BrowseDialogSelectRow(HWND browser, int row) {
  if (TBrowseForm* form = DialogOf(browser)) form->Select(row);
}

void BrowseDialogToggleRow(HWND browser, int row) {
  if (TBrowseForm* form = DialogOf(browser)) form->Toggle(row);
}

TRect BrowseDialogBoxRect(HWND browser, int row) {
  TBrowseForm* form = DialogOf(browser);
  return form ? form->BoxRect(row) : TRect{};
}

bool BrowseDialogOkEnabled(HWND browser) {
  TBrowseForm* form = DialogOf(browser);
  return form && form->Ok()->Enabled();
}

void BrowseDialogPress(HWND browser, bool ok) {
  // Ends the modal loop, as the OK or Cancel button's modal result would.
  if (TBrowseForm* form = DialogOf(browser)) form->SetModalResult(ok ? mrOk : mrCancel);
}
