/*
 * Wraps the system clipboard as a TPersistent so pictures and graphics can be assigned to and from
 * it, counting nested opens in FOpenCount. Open picks an owning window (the main form's handle, or
 * one it allocates), opens the clipboard and saves the sequence number. Close decrements the count
 * and, at the outermost level, closes the clipboard and gives back any allocated window. Every
 * Close first compares the sequence number with the saved one and stamps the locale when it moved.
 * Assign and AssignTo hold the clipboard through a scoped session, so an exception between still
 * balances Open and Close.
 */
#include "base/rus_clipboard.h"

#include <cstring>

#include "platform/graphics/gdi.h"
#include "platform/graphics/graphics_bitmap.h"
#include "platform/graphics/graphics_metafile.h"
#include "platform/graphics/graphics_picture.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/sysutils.h"
#include "platform/ui/forms.h"
#include "platform/ui/windows.h"
#include "platform/win/clipboard.h"
#include "platform/win/global_memory.h"
#include "platform/win/system_info.h"

const char* const kRusPictureFormatName = "Quorvane Picture";
const char* const kRusComponentFormatName = "Quorvane Component";

// The ids returned are not kept; registering the same name again yields the same id, so repeated
// calls change nothing.
void RegisterRusClipboardFormats() {
  RegisterClipboardFormat(kRusPictureFormatName);
  RegisterClipboardFormat(kRusComponentFormatName);
}

TRusClipboard::~TRusClipboard() {
  // A clipboard left open would block every other program.
  if (FOpenCount > 0) CloseClipboard();
  // Runs even when the count is already zero; with nothing allocated it only clears the handle.
  ReleaseWindow();
}

void TRusClipboard::Open() {
  // Only the outermost call opens; nested calls just raise the count, so each Open needs exactly
  // one Close.
  if (FOpenCount == 0) {
    // The main window owns what the program puts on the clipboard; without one
    // (no forms yet, or a tool without windows) a window of its own does.
    const TCustomForm* mainForm = Application ? Application->MainForm() : nullptr;
    if (mainForm && mainForm->HandleAllocated()) {
      FWindow = mainForm->Handle();
      FWindowAllocated = false;
    } else {
      // The handler ignores every message: this window exists only to own the clipboard.
      FWindow = AllocateHWnd([](TMessage&) {});
      FWindowAllocated = true;
    }
    // On failure the count is left unchanged and the window is given back, so a retry starts from
    // a clean state.
    if (!OpenClipboard(FWindow)) {
      ReleaseWindow();
      throw EClipboardException("Cannot open clipboard");
    }
    // Reset so the first Assign under this outermost Open empties the clipboard again.
    FEmptied = false;
    FSequenceAtOpen = GetClipboardSequenceNumber();
  }
  ++FOpenCount;
}

void TRusClipboard::Close() {
  if (FOpenCount == 0) return;
  // Runs before the count drops, while the clipboard is still open for SetLocale, and at every
  // nesting level; the re-read in StampLocaleIfWritten keeps a level from stamping twice for the
  // same write.
  StampLocaleIfWritten();
  if (--FOpenCount == 0) {
    CloseClipboard();
    FEmptied = false;
    ReleaseWindow();
  }
}

void TRusClipboard::ReleaseWindow() {
  if (FWindowAllocated) DeallocateHWnd(FWindow);
  FWindowAllocated = false;
  FWindow = nullptr;
}

void TRusClipboard::StampLocaleIfWritten() {
  // Stamping a clipboard that was only read would change how other programs'
  // text on it is read, so only what this program wrote gets the locale.
  if (GetClipboardSequenceNumber() == FSequenceAtOpen) return;
  SetLocale(kLocale);
  // Putting CF_LOCALE itself moves the sequence number, so the baseline is re-read; without this
  // the next Close would stamp again.
  FSequenceAtOpen = GetClipboardSequenceNumber();
}

void TRusClipboard::OpenWithRetries(int n) {
  // Each failure waits i*50 ms, including the last; with n=3 that is 300 ms in total before the
  // exception. For n <= 0 the exception comes at once.
  for (int i = 1; i <= n; ++i) {
    try {
      Open();
      return;
    } catch (const EClipboardException&) {
      Sleep(static_cast<DWORD>(i * 50));
    }
  }
  throw EClipboardException("Can not open Clipboard, times: " + IntToStr(n));
}

// Opens its own nesting level, so inside an outer Open it empties without closing the clipboard.
void TRusClipboard::Clear() {
  Open();
  try {
    EmptyClipboard();
  } catch (...) {
    // Close before rethrowing keeps the open count balanced.
    Close();
    throw;
  }
  Close();
}

void TRusClipboard::EmptyBeforeAdd() {
  // Does nothing while closed; FEmptied then lets later Assigns under the same outer Open add
  // beside the first.
  if (FOpenCount > 0 && !FEmptied) {
    Clear();
    FEmptied = true;
  }
}

void TRusClipboard::SetLocale(LCID id) {
  HGLOBAL block = GlobalAlloc(GMEM_DDESHARE | GMEM_MOVEABLE, sizeof(id));
  if (!block) return;
  if (void* p = GlobalLock(block)) {
    std::memcpy(p, &id, sizeof(id));
    GlobalUnlock(block);
  } else {
    GlobalFree(block);
    return;
  }
  // An accepted block belongs to the system; only a refused one is freed here.
  if (!SetClipboardData(CF_LOCALE, block)) GlobalFree(block);
}

namespace {

// Closes the wrapper's clipboard when the work between leaves, also by an exception.
class TClipboardSession {
public:
  // If Open throws, the object never exists, so no Close runs to unbalance the count.
  explicit TClipboardSession(TRusClipboard& clipboard) : FClipboard(clipboard) { FClipboard.Open(); }
  ~TClipboardSession() { FClipboard.Close(); }
  TClipboardSession(const TClipboardSession&) = delete;
  TClipboardSession& operator=(const TClipboardSession&) = delete;

private:
  TRusClipboard& FClipboard;
};

HPALETTE ClipboardPalette() { return static_cast<HPALETTE>(GetClipboardData(CF_PALETTE)); }

bool IsObjectFormat(UINT format) {
  // Decides how PutOrRelease frees refused data: GDI objects with DeleteObject, everything else
  // with GlobalFree.
  return format == CF_BITMAP || format == CF_PALETTE || format == CF_ENHMETAFILE ||
         (format >= CF_GDIOBJFIRST && format <= CF_GDIOBJLAST);
}

// Data the clipboard refused still belongs to us.
void PutOrRelease(UINT format, HANDLE data) {
  if (!data || SetClipboardData(format, data)) return;
  if (IsObjectFormat(format)) DeleteObject(static_cast<HGDIOBJ>(data));
  else GlobalFree(data);
}

}  // namespace

void TRusClipboard::AssignTo(TPersistent* dest) {
  if (auto* picture = dynamic_cast<TPicture*>(dest)) {
    TClipboardSession session(*this);
    for (UINT format = EnumClipboardFormats(0); format != 0; format = EnumClipboardFormats(format)) {
      // Formats wider than a WORD are skipped rather than truncated into a different format id.
      if (format > 0xFFFF || !TPicture::SupportsClipboardFormat(static_cast<WORD>(format))) continue;
      picture->LoadFromClipboardFormat(static_cast<WORD>(format), GetClipboardData(format), ClipboardPalette());
      return;
    }
    // Also reached on an empty clipboard; the session closes it while the exception leaves.
    throw EInvalidGraphic("Invalid clipboard format");
  }
  if (auto* bitmap = dynamic_cast<TBitmap*>(dest)) {
    TClipboardSession session(*this);
    bitmap->LoadFromClipboardFormat(static_cast<WORD>(CF_BITMAP), GetClipboardData(CF_BITMAP), ClipboardPalette());
    return;
  }
  if (auto* metafile = dynamic_cast<TMetafile*>(dest)) {
    // A Windows metafile picture; an enhanced one on the clipboard is offered in that form too.
    RegisterMetafileClipboardSupport();
    TClipboardSession session(*this);
    metafile->LoadFromClipboardFormat(static_cast<WORD>(CF_METAFILEPICT), GetClipboardData(CF_METAFILEPICT),
                                      ClipboardPalette());
    return;
  }
  TPersistent::AssignTo(dest);
}

void TRusClipboard::Assign(TPersistent* source) {
  auto* picture = dynamic_cast<TPicture*>(source);
  auto* graphic = dynamic_cast<TGraphic*>(source);
  if (!picture && !graphic) {
    TPersistent::Assign(source);
    return;
  }
  TClipboardSession session(*this);
  // Comes after the session's Open, so the count is positive and the clipboard really is emptied.
  EmptyBeforeAdd();
  WORD format = 0;
  HANDLE data = nullptr;
  HPALETTE palette = nullptr;
  if (picture) picture->SaveToClipboardFormat(format, data, palette);
  else graphic->SaveToClipboardFormat(format, data, palette);
  PutOrRelease(format, data);
  // Placed after the data; a refused palette is deleted as a GDI object.
  if (palette) PutOrRelease(CF_PALETTE, palette);
}

TRusClipboard& SharedClipboard() {
  // Built on first call; its destructor at exit closes a clipboard still left open.
  static TRusClipboard clipboard;
  return clipboard;
}
