/*
 * An in-process model of the Windows clipboard. One process-wide store, guarded by gLock, keeps
 * one entry per format: a held block or object, a renderer or streamer for delayed rendering, or a
 * fetch for data another program promised. Writers open the clipboard on their thread, then call
 * EmptyClipboard and SetClipboardData, then CloseClipboard, which tells the mirror when anything
 * changed. Delayed and promised data are made by callbacks run outside the lock, and the result is
 * kept only while the sequence number is unchanged. Formats made from another are added on demand
 * and dropped whenever a real format changes.
 */
#include "platform/win/clipboard.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "platform/win/global_memory.h"
#include "platform/win/utf16_text.h"

namespace {

// Registered names map index i to kFirstRegistered + i, so the range admits 0x4000 names, the last
// numbered kLastRegistered.
constexpr UINT kFirstRegistered = 0xC000;
constexpr UINT kLastRegistered = 0xFFFF;
// What GetOpenClipboardWindow reports while the test switch says another
// program holds the clipboard.
const HWND kOtherWindow = reinterpret_cast<HWND>(uintptr_t{0xC11B0A2D});

// One format on the clipboard. A non-null Data means it is held; otherwise Render or a promised
// Fetch can supply it, or it is listed with no data at all.
struct TEntry {
  UINT Format = 0;
  HANDLE Data = nullptr;
  // Made by GetClipboardData from another entry through a TSynthesis rule; DropSynthesized removes
  // such entries.
  bool Synthesized = false;
  bool Promised = false;  // another program's: fetched by Fetch when first read
  TClipboardRenderer Render;  // no data yet: made by this when first read
  TClipboardStreamer Stream;  // or written span by span by this, where a reader takes it so
  TClipboardFetch Fetch;
  // The last holder of a block frees it: this entry, or a reader sharing the
  // bytes (ShareClipboardItem) that outlives it.
  std::shared_ptr<const void> Keep;
};

TEntry NewEntry(UINT format, HANDLE data = nullptr, bool synthesized = false, bool promised = false) {
  TEntry e;
  e.Format = format;
  e.Data = data;
  e.Synthesized = synthesized;
  e.Promised = promised;
  return e;
}

// A rule that Target can be made from Source. Rules are tried in list order, so when several share
// a target, the first one whose source is present wins.
struct TSynthesis {
  UINT Target;
  UINT Source;
  TClipboardSynthesizer Maker;
};

// Mutated only under gLock.
struct TState {
  bool Open = false;
  std::thread::id Opener;
  // The window given to OpenClipboard; it becomes Owner only when EmptyClipboard runs.
  HWND OpenWindow = nullptr;
  HWND Owner = nullptr;
  // Set by every change made while open, and read and cleared by CloseClipboard to decide whether
  // the mirror hears ContentsChanged.
  bool Changed = false;
  bool HeldByOther = false;
  // Bumped on each change of contents. Work done outside the lock compares it before and after, to
  // drop results made for contents that are gone.
  DWORD Sequence = 0;
  std::vector<TEntry> Entries;
  std::vector<std::string> Names;  // format 0xC000 + i
  std::map<UINT, std::function<void(HANDLE)>> Releasers;
  std::vector<TSynthesis> Syntheses;
  TClipboardMirror* Mirror = nullptr;
};

// Mirror, renderer, fetch and streamer callbacks are called with this released, since they may
// call back into the store.
std::mutex gLock;

// These formats hold drawing-object handles, not global blocks: they are never marked
// clipboard-owned, shared or snapshotted.
bool IsObjectFormat(UINT format) {
  return format == CF_BITMAP || format == CF_PALETTE || format == CF_ENHMETAFILE || format == CF_DSPBITMAP ||
         format == CF_DSPENHMETAFILE || (format >= CF_GDIOBJFIRST && format <= CF_GDIOBJLAST);
}

// The text of a block up to its first terminator, never past its end.
std::string BlockText(HANDLE block) {
  auto* p = static_cast<const char*>(GlobalLock(block));
  if (!p) return std::string();
  // strnlen is bounded by the block size, so an unterminated block yields all of its bytes.
  std::string text(p, strnlen(p, GlobalSize(block)));
  GlobalUnlock(block);
  return text;
}

HANDLE NewBlock(const void* data, size_t size) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
  if (!block) return nullptr;
  // A zero size still allocates a block, but nothing is copied into it.
  if (size > 0) {
    std::memcpy(GlobalLock(block), data, size);
    GlobalUnlock(block);
  }
  return block;
}

HANDLE TextFromUnicode(HANDLE source) {
  auto* p = static_cast<const uint8_t*>(GlobalLock(source));
  if (!p) return nullptr;
  // The size is rounded down to even so p[end + 1] stays in range; for example, a 7-byte block is
  // scanned as 6 bytes, up to the first zero UTF-16 unit.
  size_t size = GlobalSize(source) & ~size_t{1};
  size_t end = 0;
  while (end < size && (p[end] || p[end + 1])) end += 2;
  std::string text = Utf16LEToUtf8(p, end);
  GlobalUnlock(source);
  // The + 1 keeps the single-byte terminator in the new block.
  return NewBlock(text.c_str(), text.size() + 1);
}

HANDLE UnicodeFromText(HANDLE source) {
  std::vector<uint8_t> wide = Utf8ToUtf16LE(BlockText(source));
  // Two zero bytes make one UTF-16 terminator.
  wide.push_back(0);
  wide.push_back(0);
  return NewBlock(wide.data(), wide.size());
}

HANDLE CopyText(HANDLE source) {
  std::string text = BlockText(source);
  return NewBlock(text.c_str(), text.size() + 1);
}

// The store lives as long as the process: what it holds at the end goes with
// the process, never through the global memory table, which may be gone by
// then (the order in which units' statics end is not known).
TState& State() {
  static TState& state = *[] {
    auto* s = new TState;
    // Text in our single-byte code page is UTF-8, so text formats convert freely.
    s->Syntheses.push_back({CF_UNICODETEXT, CF_TEXT, UnicodeFromText});
    s->Syntheses.push_back({CF_TEXT, CF_UNICODETEXT, TextFromUnicode});
    // CF_OEMTEXT has two rules; the CF_TEXT one comes first, so it is used when both sources are
    // present.
    s->Syntheses.push_back({CF_OEMTEXT, CF_TEXT, CopyText});
    s->Syntheses.push_back({CF_OEMTEXT, CF_UNICODETEXT, TextFromUnicode});
    return s;
  }();
  return state;
}

// An open clipboard counts only for the thread that opened it.
bool OpenedHere(const TState& s) { return s.Open && s.Opener == std::this_thread::get_id(); }

// The pointer is into Entries, so it is valid only until the vector next grows or has an element
// erased.
TEntry* FindEntry(TState& s, UINT format) {
  auto it = std::find_if(s.Entries.begin(), s.Entries.end(), [&](const TEntry& e) { return e.Format == format; });
  return it == s.Entries.end() ? nullptr : &*it;
}

// The entry takes data: a block becomes the clipboard's, freed by its last holder.
void Hold(TEntry& e, HANDLE data) {
  e.Data = data;
  e.Render = nullptr;
  e.Stream = nullptr;
  e.Fetch = nullptr;
  e.Promised = false;
  e.Keep.reset();
  // Object handles get no Keep, which is why ShareItem refuses them; a null data leaves the entry
  // listed but empty.
  if (!data || IsObjectFormat(e.Format)) return;
  SetGlobalBlockOwnedByClipboard(data, true);
  e.Keep = std::shared_ptr<const void>(data, [](const void* block) { FreeClipboardOwnedBlock(const_cast<void*>(block)); });
}

// Release leaves Promised as it was, so callers that reuse the entry clear it themselves.
void Release(TState& s, TEntry& e) {
  if (e.Data) {
    auto it = s.Releasers.find(e.Format);
    // A block that holds a handle of its own (CF_METAFILEPICT) has its releaser
    // free the handle; the block itself is always the clipboard's to free, once
    // no reader shares it any more.
    if (it != s.Releasers.end() && it->second) it->second(e.Data);
  }
  // Resetting Keep drops only this entry's share; the block is freed when the last reader's copy
  // goes too.
  e.Data = nullptr;
  e.Render = nullptr;
  e.Stream = nullptr;
  e.Fetch = nullptr;
  e.Keep.reset();
}

void ReleaseAll(TState& s) {
  for (auto& e : s.Entries) Release(s, e);
  s.Entries.clear();
}

// Made formats go stale when a real one changes.
void DropSynthesized(TState& s) {
  // Entries are released before they are erased, so the releasers run for their handles.
  for (auto& e : s.Entries)
    if (e.Synthesized) Release(s, e);
  s.Entries.erase(std::remove_if(s.Entries.begin(), s.Entries.end(), [](const TEntry& e) { return e.Synthesized; }),
                  s.Entries.end());
}

// The source must be a real entry that is held or promised. A promised source lists the target
// before any fetch. A source waiting only on Render does not count.
const TSynthesis* SynthesisFor(TState& s, UINT target) {
  for (const auto& syn : s.Syntheses) {
    const TEntry* source = FindEntry(s, syn.Source);
    if (syn.Target == target && source && !source->Synthesized && (source->Data || source->Promised)) return &syn;
  }
  return nullptr;
}

// Formats in the order they were put, then those that could be made from them.
std::vector<UINT> AvailableFormats(TState& s) {
  std::vector<UINT> formats;
  for (const auto& e : s.Entries) formats.push_back(e.Format);
  // Each target is listed once, even when several rules can make it.
  for (const auto& syn : s.Syntheses)
    if (std::find(formats.begin(), formats.end(), syn.Target) == formats.end() && SynthesisFor(s, syn.Target))
      formats.push_back(syn.Target);
  return formats;
}

// What the store holds may be stale beside the desktop's clipboard: the mirror
// is asked first, except while the clipboard is open (its contents are then
// the opener's to work with).
void AskMirrorBeforeQuery() {
  // The mirror pointer is copied under the lock, then called without it, because BeforeQuery may
  // call ReplaceClipboardContents, which takes gLock.
  TClipboardMirror* mirror = nullptr;
  {
    std::lock_guard<std::mutex> lock(gLock);
    const TState& s = State();
    if (s.Open) return;
    mirror = s.Mirror;
  }
  if (mirror) mirror->BeforeQuery();
}

// A format placed for rendering later, or promised by another program (when
// promisedToo), gets its block: made outside the lock (a big picture takes a
// while, and the store must answer meanwhile), kept while the contents are
// still those it was asked for.
void RenderLater(UINT format, bool promisedToo, const TClipboardFetchRequest& request) {
  TClipboardRenderer render;
  TClipboardFetch fetch;
  DWORD sequence = 0;
  {
    std::lock_guard<std::mutex> lock(gLock);
    TState& s = State();
    const TEntry* e = FindEntry(s, format);
    // There is nothing to make when the data is already held, when there is no renderer, or when
    // there is a fetch but promisedToo is false.
    if (!e || e->Data || (!e->Render && !(promisedToo && e->Fetch))) return;
    render = e->Render;
    fetch = e->Fetch;
    sequence = s.Sequence;
  }
  HANDLE made = nullptr;
  try {
    // A renderer is preferred over a fetch. A throw is treated as a null result, so the next read
    // asks again.
    made = render ? render() : fetch(request);
  } catch (...) {
    made = nullptr;
  }
  if (!made) return;
  std::lock_guard<std::mutex> lock(gLock);
  TState& s = State();
  TEntry* e = FindEntry(s, format);
  // The result is kept only if the contents are the same, the entry still waits for data (another
  // reader may have filled it meanwhile), and the handle is a global block.
  if (s.Sequence != sequence || !e || e->Data || (!e->Render && !e->Fetch) || !IsGlobalBlock(made)) {
    GlobalFree(made);  // rendered twice at once, or the contents changed meanwhile
    return;
  }
  Hold(*e, made);
}

bool RequireOpen(const TState& s) {
  if (OpenedHere(s)) return true;
  SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
  return false;
}

}  // namespace

// BeforeOpen runs before the lock is taken and before the state is open, so the mirror can still
// replace the contents, which fails once the clipboard is open.
BOOL OpenClipboard(HWND newOwner) {
  TClipboardMirror* mirror = nullptr;
  {
    std::lock_guard<std::mutex> lock(gLock);
    mirror = State().Mirror;
  }
  if (mirror) mirror->BeforeOpen();
  std::lock_guard<std::mutex> lock(gLock);
  TState& s = State();
  if (s.HeldByOther || (s.Open && s.Opener != std::this_thread::get_id())) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // A second open by the same thread succeeds and keeps the pending Changed flag.
  if (!s.Open) s.Changed = false;
  s.Open = true;
  s.Opener = std::this_thread::get_id();
  s.OpenWindow = newOwner;
  return TRUE;
}

BOOL CloseClipboard() {
  TClipboardMirror* mirror = nullptr;
  {
    std::lock_guard<std::mutex> lock(gLock);
    TState& s = State();
    if (!RequireOpen(s)) return FALSE;
    s.Open = false;
    s.OpenWindow = nullptr;
    // Only a session that changed something tells the mirror, and it does so after the lock is
    // released.
    if (s.Changed) mirror = s.Mirror;
    s.Changed = false;
  }
  if (mirror) mirror->ContentsChanged();
  return TRUE;
}

BOOL EmptyClipboard() {
  TClipboardMirror* mirror = nullptr;
  {
    std::lock_guard<std::mutex> lock(gLock);
    TState& s = State();
    if (!RequireOpen(s)) return FALSE;
    ReleaseAll(s);
    // The opener's window becomes the owner, and the sequence bump invalidates pending renders and
    // shares of the old contents.
    s.Owner = s.OpenWindow;
    s.Changed = true;
    ++s.Sequence;
    mirror = s.Mirror;
  }
  if (mirror) mirror->Emptied();
  return TRUE;
}

HANDLE SetClipboardData(UINT format, HANDLE data) {
  std::lock_guard<std::mutex> lock(gLock);
  TState& s = State();
  if (!RequireOpen(s)) return nullptr;
  if (format == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The same handle may already be on the clipboard: under the same format it is accepted as is,
  // under another it is refused.
  if (data) {
    bool sameEntry = false;
    const bool object = IsObjectFormat(format);
    for (const auto& e : s.Entries) {
      // Blocks and drawing objects are numbered apart, so a bitmap may carry
      // the number of a block on the clipboard; only one of its own kind is it.
      if (e.Data != data || IsObjectFormat(e.Format) != object) continue;
      if (e.Format != format) {  // one block cannot be owned twice
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
      }
      sameEntry = true;
    }
    // Handing the same data again for its own format changes nothing and does not bump the
    // sequence.
    if (sameEntry) return data;
    if (!IsObjectFormat(format) && !IsGlobalBlock(data)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
  }
  // Derived formats are dropped first, as they may have come from the format being replaced.
  DropSynthesized(s);
  TEntry* entry = FindEntry(s, format);
  if (entry) {
    // Reusing the existing entry keeps the format's place in the enumeration order.
    Release(s, *entry);
  } else {
    s.Entries.push_back(NewEntry(format));
    entry = &s.Entries.back();
  }
  Hold(*entry, data);
  s.Changed = true;
  ++s.Sequence;
  return data;
}

BOOL SetClipboardDataLater(UINT format, TClipboardRenderer render) {
  return SetClipboardDataLater(format, std::move(render), nullptr);
}

BOOL SetClipboardDataLater(UINT format, TClipboardRenderer render, TClipboardStreamer stream) {
  std::lock_guard<std::mutex> lock(gLock);
  TState& s = State();
  if (!RequireOpen(s)) return FALSE;
  if (format == 0 || IsObjectFormat(format) || !render) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DropSynthesized(s);
  TEntry* entry = FindEntry(s, format);
  if (entry) {
    Release(s, *entry);
    // Release does not clear Promised, so a format taken over from another program stops counting
    // as promised here.
    entry->Promised = false;
  } else {
    s.Entries.push_back(NewEntry(format));
    entry = &s.Entries.back();
  }
  entry->Render = std::move(render);
  entry->Stream = std::move(stream);
  s.Changed = true;
  ++s.Sequence;
  return TRUE;
}

bool DeliverClipboardData(UINT format, DWORD sequence, HANDLE data) {
  std::lock_guard<std::mutex> lock(gLock);
  TState& s = State();
  TEntry* e = FindEntry(s, format);
  // Delivery is accepted only while the contents match sequence and the format still waits on a
  // renderer with no data.
  if (s.Sequence != sequence || !e || e->Data || !e->Render) return false;
  if (!data) {
    Release(s, *e);
    // The entry index is recovered from the pointer; the sequence is left as is.
    s.Entries.erase(s.Entries.begin() + (e - s.Entries.data()));
    return true;
  }
  if (!IsGlobalBlock(data)) return false;
  Hold(*e, data);
  return true;
}

bool IsClipboardDataHeld(UINT format, DWORD sequence) {
  std::lock_guard<std::mutex> lock(gLock);
  TState& s = State();
  const TEntry* e = FindEntry(s, format);
  return s.Sequence == sequence && e && e->Data;
}

HANDLE GetClipboardData(UINT format) {
  {
    std::lock_guard<std::mutex> lock(gLock);
    if (!RequireOpen(State())) return nullptr;
  }
  // The requested format is rendered or fetched first. If it is absent but can be made, its source
  // is fetched next.
  RenderLater(format, true, {});
  // A format made from another program's: that one is fetched first.
  UINT source = 0;
  {
    std::lock_guard<std::mutex> lock(gLock);
    TState& s = State();
    const TSynthesis* syn = FindEntry(s, format) ? nullptr : SynthesisFor(s, format);
    if (syn) source = syn->Source;
  }
  if (source) RenderLater(source, true, {});
  std::lock_guard<std::mutex> lock(gLock);
  TState& s = State();
  // Checked again because the lock was released while rendering, and the clipboard may have been
  // closed meanwhile.
  if (!RequireOpen(s)) return nullptr;
  if (TEntry* e = FindEntry(s, format)) return e->Data;
  const TSynthesis* syn = SynthesisFor(s, format);
  if (!syn) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  // SynthesisFor found this source entry, so FindEntry is non-null here, but its data stays null
  // when the fetch gave nothing.
  const HANDLE sourceData = FindEntry(s, syn->Source)->Data;
  if (!sourceData) return nullptr;  // its fetch gave nothing
  HANDLE made = syn->Maker(sourceData);
  if (!made) return nullptr;
  // The made handle becomes a synthesized entry, so later reads return it without making it again.
  s.Entries.push_back(NewEntry(format, nullptr, true));
  Hold(s.Entries.back(), made);
  return made;
}

UINT EnumClipboardFormats(UINT format) {
  std::lock_guard<std::mutex> lock(gLock);
  TState& s = State();
  if (!RequireOpen(s)) return 0;
  std::vector<UINT> formats = AvailableFormats(s);
  SetLastError(ERROR_SUCCESS);
  // Example: with CF_TEXT held and CF_UNICODETEXT makeable, 0 gives CF_TEXT, CF_TEXT gives
  // CF_UNICODETEXT, and that gives 0; an unlisted format also gives 0.
  if (format == 0) return formats.empty() ? 0 : formats.front();
  auto it = std::find(formats.begin(), formats.end(), format);
  if (it == formats.end() || ++it == formats.end()) return 0;
  return *it;
}

int CountClipboardFormats() {
  AskMirrorBeforeQuery();
  std::lock_guard<std::mutex> lock(gLock);
  return static_cast<int>(AvailableFormats(State()).size());
}

BOOL IsClipboardFormatAvailable(UINT format) {
  AskMirrorBeforeQuery();
  std::lock_guard<std::mutex> lock(gLock);
  std::vector<UINT> formats = AvailableFormats(State());
  return std::find(formats.begin(), formats.end(), format) != formats.end() ? TRUE : FALSE;
}

UINT RegisterClipboardFormat(const char* formatName) {
  if (!formatName || !*formatName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string name(formatName);
  // Names compare by ASCII upper case but are stored as first spelt, so "Rich" then "RICH" get the
  // same number and the name reads back as "Rich".
  auto upper = [](std::string t) {
    for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return t;
  };
  std::lock_guard<std::mutex> lock(gLock);
  TState& s = State();
  for (size_t i = 0; i < s.Names.size(); ++i)
    if (upper(s.Names[i]) == upper(name)) return kFirstRegistered + static_cast<UINT>(i);
  // Fails once all 0x4000 numbers up to kLastRegistered are taken.
  if (kFirstRegistered + s.Names.size() > kLastRegistered) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  s.Names.push_back(name);
  return kFirstRegistered + static_cast<UINT>(s.Names.size() - 1);
}

int GetClipboardFormatName(UINT format, char* formatName, int maxCount) {
  std::lock_guard<std::mutex> lock(gLock);
  TState& s = State();
  // Formats below kFirstRegistered, and registered numbers not yet given out, have no name.
  if (format < kFirstRegistered || format - kFirstRegistered >= s.Names.size() || !formatName || maxCount <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::string& name = s.Names[format - kFirstRegistered];
  // Example: maxCount 1 copies no characters, only the terminator, and returns 0; the result never
  // counts the terminator.
  size_t n = std::min(name.size(), static_cast<size_t>(maxCount - 1));
  std::memcpy(formatName, name.data(), n);
  formatName[n] = 0;
  return static_cast<int>(n);
}

HWND GetClipboardOwner() {
  AskMirrorBeforeQuery();
  std::lock_guard<std::mutex> lock(gLock);
  return State().Owner;
}

HWND GetOpenClipboardWindow() {
  std::lock_guard<std::mutex> lock(gLock);
  TState& s = State();
  // While the test switch is set, this window is reported whether or not this program has the
  // clipboard open.
  if (s.HeldByOther) return kOtherWindow;
  return s.Open ? s.OpenWindow : nullptr;
}

DWORD GetClipboardSequenceNumber() {
  std::lock_guard<std::mutex> lock(gLock);
  return State().Sequence;
}

void SetClipboardHeldByOtherWindow(bool held) {
  std::lock_guard<std::mutex> lock(gLock);
  State().HeldByOther = held;
}

void SetClipboardObjectReleaser(UINT format, std::function<void(HANDLE)> releaser) {
  std::lock_guard<std::mutex> lock(gLock);
  // An empty releaser is stored but acts as none, since Release checks it before calling.
  State().Releasers[format] = std::move(releaser);
}

std::function<void(HANDLE)> ClipboardObjectReleaser(UINT format) {
  std::lock_guard<std::mutex> lock(gLock);
  auto& releasers = State().Releasers;
  const auto it = releasers.find(format);
  return it == releasers.end() ? nullptr : it->second;
}

TClipboardSynthesizer ClipboardSynthesizer(UINT target, UINT source) {
  std::lock_guard<std::mutex> lock(gLock);
  for (const TSynthesis& s : State().Syntheses)
    if (s.Target == target && s.Source == source) return s.Maker;
  return nullptr;
}

void SetClipboardSynthesizer(UINT target, UINT source, TClipboardSynthesizer maker) {
  std::lock_guard<std::mutex> lock(gLock);
  auto& list = State().Syntheses;
  // Replacing a maker removes the old rule and appends the new one, so the pair moves to the end
  // and loses priority to other rules for the same target.
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](const TSynthesis& s) { return s.Target == target && s.Source == source; }),
             list.end());
  if (maker) list.push_back({target, source, std::move(maker)});
}

void SetClipboardMirror(TClipboardMirror* mirror) {
  std::lock_guard<std::mutex> lock(gLock);
  State().Mirror = mirror;
}

std::vector<TClipboardItem> ClipboardSnapshot() {
  std::lock_guard<std::mutex> lock(gLock);
  std::vector<TClipboardItem> items;
  for (const auto& e : State().Entries) {
    // Only real held blocks are copied: synthesized, unheld and object formats are skipped.
    if (e.Synthesized || !e.Data || IsObjectFormat(e.Format)) continue;
    TClipboardItem item;
    item.Format = e.Format;
    SIZE_T size = GlobalSize(e.Data);
    // A block that fails to lock still yields an item, with empty data.
    if (auto* p = static_cast<const uint8_t*>(GlobalLock(e.Data))) {
      item.Data.assign(p, p + size);
      GlobalUnlock(e.Data);
    }
    items.push_back(std::move(item));
  }
  return items;
}

std::vector<UINT> ClipboardHeldFormats(DWORD& sequence) {
  std::lock_guard<std::mutex> lock(gLock);
  const TState& s = State();
  sequence = s.Sequence;
  std::vector<UINT> formats;
  for (const auto& e : s.Entries)
    if (!e.Synthesized && (e.Data || e.Render) && !IsObjectFormat(e.Format)) formats.push_back(e.Format);
  return formats;
}

namespace {

bool ShareItem(UINT format, DWORD sequence, TClipboardBytes& bytes, bool promisedToo,
               const TClipboardFetchRequest& request) {
  {
    std::lock_guard<std::mutex> lock(gLock);
    // Checked before rendering, so nothing is made for contents that have already gone.
    if (State().Sequence != sequence) return false;
  }
  RenderLater(format, promisedToo, request);
  std::lock_guard<std::mutex> lock(gLock);
  TState& s = State();
  const TEntry* e = s.Sequence == sequence ? FindEntry(s, format) : nullptr;
  // Synthesized entries and object formats (which have no Keep) are never shared.
  if (!e || e->Synthesized || !e->Data || !e->Keep) return false;
  // The block cannot move or go while it is shared (the clipboard's blocks
  // are not resized, and the last holder frees it), so its address holds
  // after the lock is given back.
  bytes.Data = static_cast<const uint8_t*>(GlobalLock(e->Data));
  bytes.Size = bytes.Data ? GlobalSize(e->Data) : 0;
  if (bytes.Data) GlobalUnlock(e->Data);
  // The copy of Keep is what keeps the block alive after the entry is released.
  bytes.Keep = e->Keep;
  return true;
}

}  // namespace

bool ShareClipboardItem(UINT format, DWORD sequence, TClipboardBytes& bytes) {
  return ShareItem(format, sequence, bytes, false, {});
}

bool ReadClipboardItem(UINT format, DWORD sequence, TClipboardBytes& bytes, const TClipboardFetchRequest& request) {
  return ShareItem(format, sequence, bytes, true, request);
}

bool CopyClipboardItem(UINT format, DWORD sequence, std::vector<uint8_t>& bytes) {
  TClipboardBytes shared;
  if (!ShareClipboardItem(format, sequence, shared)) return false;
  // The copy is made outside the lock; the shared Keep holds the block until the copy is done.
  bytes.assign(shared.Data, shared.Data + shared.Size);
  return true;
}

bool StreamClipboardItem(UINT format, DWORD sequence, bool wait, TClipboardStream& stream) {
  TClipboardStreamer streamer;
  {
    std::lock_guard<std::mutex> lock(gLock);
    TState& s = State();
    const TEntry* e = s.Sequence == sequence ? FindEntry(s, format) : nullptr;
    // Only a format not yet rendered, with both a renderer and a streamer, can stream.
    if (!e || e->Data || !e->Render || !e->Stream) return false;
    streamer = e->Stream;
  }
  try {
    stream = streamer(wait);
  } catch (...) {
    stream = {};
  }
  // Success means only that the streamer gave a Write.
  return bool(stream.Write);
}

namespace {

// The encoders apart from the store's lock: an encoding takes long, and the
// store must answer meanwhile.
struct TPngEncoders {
  std::mutex Lock;
  std::condition_variable Ended;
  std::map<UINT, TClipboardPngEncoder> Encoders;
  // The number of encodings of each format in progress, raised before an encoder runs and lowered
  // after, even when it throws.
  std::map<UINT, int> Running;
};

TPngEncoders& PngEncoders() {
  static TPngEncoders encoders;
  return encoders;
}

}  // namespace

void SetClipboardPngEncoder(UINT format, TClipboardPngEncoder encoder) {
  TPngEncoders& r = PngEncoders();
  std::unique_lock<std::mutex> lock(r.Lock);
  if (encoder) {
    // Setting an encoder never waits for running encodings to end.
    r.Encoders[format] = std::move(encoder);
    return;
  }
  // The encoder is erased before waiting, so no new encoding of this format can start while
  // running ones finish.
  r.Encoders.erase(format);
  r.Ended.wait(lock, [&] { return r.Running[format] == 0; });
}

bool HasClipboardPngEncoder(UINT format) {
  TPngEncoders& r = PngEncoders();
  std::lock_guard<std::mutex> lock(r.Lock);
  return r.Encoders.count(format) != 0;
}

std::vector<uint8_t> EncodeClipboardPng(UINT format, const uint8_t* data, size_t size) {
  TPngEncoders& r = PngEncoders();
  TClipboardPngEncoder encoder;
  {
    std::lock_guard<std::mutex> lock(r.Lock);
    const auto it = r.Encoders.find(format);
    if (it == r.Encoders.end()) return {};
    // A copy of the encoder runs, so erasing the map entry meanwhile leaves the running call
    // intact.
    encoder = it->second;
    ++r.Running[format];
  }
  std::vector<uint8_t> png;
  try {
    png = encoder(data, size);
  } catch (...) {
    png.clear();
  }
  std::lock_guard<std::mutex> lock(r.Lock);
  --r.Running[format];
  // Each end wakes every waiter; each one rechecks its own format's count.
  r.Ended.notify_all();
  return png;
}

bool ReplaceClipboardContents(const std::vector<TClipboardItem>& items) {
  std::lock_guard<std::mutex> lock(gLock);
  TState& s = State();
  if (s.Open) return false;
  // New blocks are built before the old contents are touched, so an allocation failure leaves the
  // clipboard as it was and frees only the new blocks.
  std::vector<TEntry> entries;
  for (const auto& item : items) {
    if (IsObjectFormat(item.Format) || item.Format == 0) continue;
    bool seen = std::any_of(entries.begin(), entries.end(), [&](const TEntry& e) { return e.Format == item.Format; });
    // A repeated format keeps its first item.
    if (seen) continue;
    HANDLE block = NewBlock(item.Data.data(), item.Data.size());
    if (!block) {
      for (const auto& e : entries) GlobalFree(e.Data);
      return false;
    }
    entries.push_back(NewEntry(item.Format, block));
  }
  ReleaseAll(s);
  // Each new block is marked clipboard-owned through Hold. Owner is cleared and the sequence
  // bumped; Changed stays unset and the mirror is not called.
  for (auto& e : entries) Hold(e, e.Data);
  s.Entries = std::move(entries);
  s.Owner = nullptr;
  ++s.Sequence;
  return true;
}

bool IsClipboardFormatPromised(UINT format) {
  std::lock_guard<std::mutex> lock(gLock);
  const TEntry* e = FindEntry(State(), format);
  // A promised format that has been fetched already no longer counts.
  return e && e->Promised && !e->Data;
}

bool PromiseClipboardContents(const std::vector<std::pair<UINT, TClipboardFetch>>& formats) {
  std::lock_guard<std::mutex> lock(gLock);
  TState& s = State();
  if (s.Open) return false;
  // The old contents go even when no offered format is accepted.
  ReleaseAll(s);
  for (const auto& [format, fetch] : formats) {
    // Formats with no fetch, object formats, format 0 and repeats are skipped; the first fetch
    // given for a format is kept.
    if (IsObjectFormat(format) || format == 0 || !fetch || FindEntry(s, format)) continue;
    s.Entries.push_back(NewEntry(format, nullptr, false, true));
    s.Entries.back().Fetch = fetch;
  }
  s.Owner = nullptr;
  ++s.Sequence;
  return true;
}
