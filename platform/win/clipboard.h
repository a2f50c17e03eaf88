#pragma once
// The clipboard: an in-process store of formats and their data, with the
// Windows calls over it.
//
// Data of ordinary formats is a global memory block (GlobalAlloc); once given to
// SetClipboardData the block belongs to the clipboard, which frees it when the
// clipboard is emptied or the format is replaced, and GlobalFree on it fails.
// Formats that carry drawing objects (CF_BITMAP, CF_PALETTE, CF_ENHMETAFILE and
// the CF_GDIOBJ range) hold a handle that the drawing layer releases through a
// releaser it registers here.
//
// Only one thread at a time has the clipboard open. The test switch
// SetClipboardHeldByOtherWindow makes OpenClipboard fail as when another program
// holds the clipboard.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/win/win_types.h"

constexpr UINT CF_TEXT = 1;
constexpr UINT CF_BITMAP = 2;
constexpr UINT CF_METAFILEPICT = 3;
constexpr UINT CF_SYLK = 4;
constexpr UINT CF_DIF = 5;
constexpr UINT CF_TIFF = 6;
constexpr UINT CF_OEMTEXT = 7;
constexpr UINT CF_DIB = 8;
constexpr UINT CF_PALETTE = 9;
constexpr UINT CF_PENDATA = 10;
constexpr UINT CF_RIFF = 11;
constexpr UINT CF_WAVE = 12;
constexpr UINT CF_UNICODETEXT = 13;
constexpr UINT CF_ENHMETAFILE = 14;
constexpr UINT CF_HDROP = 15;
constexpr UINT CF_LOCALE = 16;
constexpr UINT CF_DIBV5 = 17;
constexpr UINT CF_OWNERDISPLAY = 0x0080;
constexpr UINT CF_DSPTEXT = 0x0081;
constexpr UINT CF_DSPBITMAP = 0x0082;
constexpr UINT CF_DSPMETAFILEPICT = 0x0083;
constexpr UINT CF_DSPENHMETAFILE = 0x008E;
constexpr UINT CF_PRIVATEFIRST = 0x0200;
constexpr UINT CF_PRIVATELAST = 0x02FF;
constexpr UINT CF_GDIOBJFIRST = 0x0300;
constexpr UINT CF_GDIOBJLAST = 0x03FF;

BOOL OpenClipboard(HWND newOwner);
BOOL CloseClipboard();
BOOL EmptyClipboard();
// Returns data on success, null (ERROR_CLIPBOARD_NOT_OPEN, ERROR_INVALID_HANDLE)
// on failure, in which case the caller still owns data.
HANDLE SetClipboardData(UINT format, HANDLE data);
// Delayed rendering, as SetClipboardData(format, NULL) with the owner answering
// WM_RENDERFORMAT: the format is on the open clipboard at once, without data,
// and render makes its global block when the format is first read
// (GetClipboardData, ShareClipboardItem, CopyClipboardItem), on the reader's
// thread and outside the store's lock; the clipboard then holds that block as
// any other. render must not touch the clipboard; when it gives null (or
// throws) the read gets nothing and the next read asks again. FALSE when the
// clipboard is not open here, for a format 0 or a drawing object's format.
using TClipboardRenderer = std::function<HANDLE()>;
BOOL SetClipboardDataLater(UINT format, TClipboardRenderer render);
// A format's bytes written span by span as a reader takes them, never made
// whole (the DIB of a big picture, which another program reads in pieces):
// their size, and what writes the count bytes from offset into out, from any
// thread (it keeps what it writes from).
struct TClipboardStream {
  size_t Size = 0;
  std::function<void(size_t offset, size_t count, uint8_t* out)> Write;
};
// How a format placed for rendering later is streamed instead: once what its
// bytes are made of is there, at once, or after waiting for it on the
// caller's thread (wait); no Write where it cannot be (not yet, without wait).
// It must not touch the clipboard.
using TClipboardStreamer = std::function<TClipboardStream(bool wait)>;
// SetClipboardDataLater with a streamer beside the renderer.
BOOL SetClipboardDataLater(UINT format, TClipboardRenderer render, TClipboardStreamer stream);
// The data of a format placed for rendering later, made elsewhere (a picture
// written off the window's thread): the clipboard holds data as if the
// renderer had given it, while the contents are still those of sequence and
// the format has none yet; from any thread, the clipboard open or not. Null
// data takes the format off the clipboard, as none will come for it (the
// sequence number stays: the other formats are what they were). False, the
// caller still owning data, when the contents changed meanwhile or the
// format is not one waiting for its data.
bool DeliverClipboardData(UINT format, DWORD sequence, HANDLE data);
// Whether the format's data is held now, in the contents of sequence (put,
// rendered or fetched already): reading it then makes nothing.
bool IsClipboardDataHeld(UINT format, DWORD sequence);
// The clipboard's own handle: the caller reads it and must not free it. A
// format placed for rendering later is rendered first.
HANDLE GetClipboardData(UINT format);
// The format after format (0 starts), in the order the data was put; 0 at the end
// with ERROR_SUCCESS.
UINT EnumClipboardFormats(UINT format);
int CountClipboardFormats();
BOOL IsClipboardFormatAvailable(UINT format);
// Registered formats are numbered from 0xC000; a name registered again (in any
// case) gets the same number.
UINT RegisterClipboardFormat(const char* formatName);
// Copies at most maxCount - 1 characters and a terminator; 0 for a format that is
// not registered (the predefined formats have no names).
int GetClipboardFormatName(UINT format, char* formatName, int maxCount);
inline int GetClipboardFormatNameA(UINT format, char* formatName, int maxCount) {
  return GetClipboardFormatName(format, formatName, maxCount);
}
HWND GetClipboardOwner();
HWND GetOpenClipboardWindow();
DWORD GetClipboardSequenceNumber();

// ---- model controls ----

// While set, OpenClipboard fails with ERROR_ACCESS_DENIED.
void SetClipboardHeldByOtherWindow(bool held);

// How the drawing layer frees the object handles of its formats. A releaser of
// a block format (CF_METAFILEPICT) frees what the block refers to; the block
// itself is then freed as any other.
void SetClipboardObjectReleaser(UINT format, std::function<void(HANDLE)> releaser);
// The releaser set for the format (empty when none), so a caller can put it back.
std::function<void(HANDLE)> ClipboardObjectReleaser(UINT format);

// A format that can be made from another when asked for (CF_UNICODETEXT from
// CF_TEXT, a DIB from a bitmap). The maker returns a new handle of the target
// format (a global block or an object) that the clipboard then owns, or null.
using TClipboardSynthesizer = std::function<HANDLE(HANDLE source)>;
void SetClipboardSynthesizer(UINT target, UINT source, TClipboardSynthesizer maker);
// The maker set for the pair (empty when none), so a caller can put it back.
TClipboardSynthesizer ClipboardSynthesizer(UINT target, UINT source);

struct TClipboardItem {
  UINT Format = 0;
  std::vector<uint8_t> Data;
};

// The seam to a desktop clipboard: a mirror hears about changes made here and can
// put the desktop's contents in when the program opens the clipboard.
class TClipboardMirror {
public:
  virtual ~TClipboardMirror() = default;
  // Called by OpenClipboard before it opens; may call ReplaceClipboardContents
  // or PromiseClipboardContents.
  virtual void BeforeOpen() {}
  // Called while the clipboard is closed, before IsClipboardFormatAvailable,
  // CountClipboardFormats and GetClipboardOwner answer: the desktop may hold
  // something newer; may call ReplaceClipboardContents or PromiseClipboardContents.
  virtual void BeforeQuery() {}
  // Called by EmptyClipboard, which makes the opener the clipboard's owner:
  // the desktop can be told so at once, before the new contents come (at
  // CloseClipboard, through ContentsChanged).
  virtual void Emptied() {}
  // Called by CloseClipboard when the contents changed while it was open.
  virtual void ContentsChanged() {}
  };
void SetClipboardMirror(TClipboardMirror* mirror);

// The formats held in global memory, with copies of their bytes.
std::vector<TClipboardItem> ClipboardSnapshot();
// The formats whose data is held (neither made from another nor promised),
// those placed for rendering later among them, in the order they were put,
// and the sequence number of those contents.
std::vector<UINT> ClipboardHeldFormats(DWORD& sequence);
// One held format's bytes, shared rather than copied: they stay where they
// are, unchanged, until the last copy of Keep goes, even when the clipboard is
// emptied or the format replaced meanwhile; they are read without the store's
// lock, from any thread.
struct TClipboardBytes {
  const uint8_t* Data = nullptr;
  size_t Size = 0;
  std::shared_ptr<const void> Keep;
};
// The bytes of one held format while the contents are still those of
// sequence (a format placed for rendering later is rendered first, on the
// caller's thread); false when they changed meanwhile or the format is not
// held. Any thread may ask, the clipboard open or not.
bool ShareClipboardItem(UINT format, DWORD sequence, TClipboardBytes& bytes);
// The same as a copy of the bytes, made outside the store's lock.
bool CopyClipboardItem(UINT format, DWORD sequence, std::vector<uint8_t>& bytes);
// The stream of a format placed for rendering later with a streamer and not
// rendered yet, while the contents are still those of sequence (see
// TClipboardStreamer; wait on the caller's thread); false where there is none
// (the format is held, gone or has no streamer, or the streamer gave none).
bool StreamClipboardItem(UINT format, DWORD sequence, bool wait, TClipboardStream& stream);
// The bytes of one format as a reader of the contents of sequence gets them,
// from any thread, the clipboard open or not: a format promised by the
// desktop is fetched first and one placed for rendering later is rendered,
// on the caller's thread (a fetch heeds the request: its stop, and where its
// pieces go as they come). False when the contents changed meanwhile, the format is not there
// or its data could not be had. A picture that has to come from another
// program is read this way off the window's thread, without holding the
// clipboard open for as long as it takes.
struct TClipboardFetchRequest;
// How another program failed to send what it offered, where it was its doing:
// it went quiet (sent nothing more for too long), or went away (it ended).
enum TClipboardSenderFault : uint8_t { csfNone, csfQuiet, csfGone };
bool ReadClipboardItem(UINT format, DWORD sequence, TClipboardBytes& bytes, const TClipboardFetchRequest& request);

// Puts new contents in place of the old (owner none); false while the clipboard is open.
bool ReplaceClipboardContents(const std::vector<TClipboardItem>& items);
// What the reader of a format another program holds asks of its fetch: to
// stop early once *Stop is set (none when null) and, where the reader takes
// the bytes as they come (a picture decoded while the rest is on its way),
// to hand each piece to Piece, on the fetching thread, before the whole is
// had. Pieces may come and the fetch still fail: only a read that succeeds
// says the pieces were the whole data.
struct TClipboardFetchRequest {
  const std::atomic<bool>* Stop = nullptr;
  // Set by the reader once it has all it wants of the pieces (the picture's
  // end came) or wants no more of them (it refused the picture): the fetch
  // then ends early as when stopped, the bytes after left unsent.
  const std::atomic<bool>* Enough = nullptr;
  std::function<void(const uint8_t* piece, size_t size)> Piece;
  // The size the other program announces before its pieces, where it does:
  // a lower bound of the whole, from a program that may lie.
  std::function<void(size_t bytes)> Expect;
  // Where the fetch counts what comes (whatever the reader does with the
  // pieces), on the fetching thread: the bytes come so far, 0 as it begins.
  std::function<void(size_t bytes)> Came;
  // Why a fetch gave nothing, where the other program sent, but too slowly
  // for the whole ever to come: the bytes that came and the milliseconds the
  // fetch took.
  std::function<void(size_t bytes, int64_t milliseconds)> TooSlow;
  // Why a fetch gave nothing, where the other program stopped sending before
  // the end (see TClipboardSenderFault): the bytes that had come.
  std::function<void(TClipboardSenderFault fault, size_t bytes)> SenderFailed;
};
// How the data of a format another program holds is had: fetched from that
// program when the format is first read, on the reader's thread and outside
// the store's lock. It gives a new global block (the clipboard then holds it
// as any other) or null; it stops early, giving null, when asked to. A fetch
// that gives null leaves the format listed, and the next read fetches again.
using TClipboardFetch = std::function<HANDLE(const TClipboardFetchRequest& request)>;
// Whether the format's data is still to be fetched from another program (the
// desktop promised it and nobody has read it yet): reading it may take long.
bool IsClipboardFormatPromised(UINT format);
// The same with the formats the desktop's clipboard offers, each fetched only
// when it is read (delayed rendering), so that listing them costs nothing.
bool PromiseClipboardContents(const std::vector<std::pair<UINT, TClipboardFetch>>& formats);

// How a format of the program's own becomes PNG data for other programs: the
// side that knows the format sets it (the imaging library for its raw picture,
// which keeps the alpha a DIB loses). It runs on a worker thread, never touches
// the clipboard, and gives no bytes when it cannot encode.
using TClipboardPngEncoder = std::function<std::vector<uint8_t>(const uint8_t* data, size_t size)>;
// An empty encoder removes the format's; removing waits for the encodings
// running with it to end, so what it uses may go away afterwards.
void SetClipboardPngEncoder(UINT format, TClipboardPngEncoder encoder);
bool HasClipboardPngEncoder(UINT format);
// The format's bytes through its encoder, on the caller's thread; empty when
// the format has none or it failed.
std::vector<uint8_t> EncodeClipboardPng(UINT format, const uint8_t* data, size_t size);
