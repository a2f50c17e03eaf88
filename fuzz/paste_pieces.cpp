// libFuzzer target: a picture another program sends, pasted from its pieces
// as they come (the piece stream, the end its structure tells, the readers
// on another thread). The first five bytes choose the format (PNG, JPEG, BMP,
// TIFF or GIF), the size of the pieces (0: the whole at once), what the
// sender announces (nothing, the whole, its first piece, half), where it
// pauses (nowhere, at the size it announced, before
// its last piece) and how it ends (whole, cut, or whole after more bytes);
// the rest is the file. The paste may refuse, never crash, hang or
// over-allocate; and whatever the sender announced and wherever it paused, a
// transfer that ended whole pastes as the same bytes held on the clipboard
// do (or is refused as they are), and one cut after the file pastes as the
// file held or not at all.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "imaging/core/ie_bitmap.h"
#include "imaging/core/ie_proc.h"
#include "imaging/core/ie_startup.h"
#include "imaging/formats/format_filters.h"
#include "imaging/io/file_formats.h"
#include "platform/win/clipboard.h"
#include "platform/win/global_memory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    RegisterFormatFilters();
    InitImageIO();
    return true;
  }();
  (void)ready;
  if (size < 5) return 0;
  CapLibraryAllocations(64 << 20);
  MemoryLimitOverride = 64 << 20;
  static const char* const kFormats[] = {"PNG", "image/jpeg", "image/bmp", "image/tiff", "image/gif"};
  const char* format = kFormats[data[0] % 5];
  const size_t piece = size_t(data[1] | data[2] << 8);
  const int announce = data[3] % 4, pause = data[3] / 4 % 3, ending = data[4] % 3;
  const std::vector<uint8_t> file(data + 5, data + size);
  const size_t step = piece ? piece : std::max<size_t>(file.size(), 1);
  // What the sender sent before it was told it need send no more, where it was.
  std::vector<uint8_t> sent;
  bool told = false;
  const bool promised = PromiseClipboardContents({{RegisterClipboardFormat(format), [&](const TClipboardFetchRequest& request) -> HANDLE {
    const size_t announced =
        announce == 0 ? 0 : announce == 1 ? file.size() : announce == 2 ? std::min(step, file.size()) : file.size() / 2;
    if (announced && request.Expect) request.Expect(announced);
    const auto wait = [] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); };
    for (size_t at = 0; at < file.size() && request.Piece; at += step) {
      if (request.Enough && *request.Enough) return told = true, nullptr;
      if ((pause == 1 && announced && at == announced) || (pause == 2 && at > 0 && at + step >= file.size())) wait();
      request.Piece(&file[at], std::min(step, file.size() - at));
      sent.insert(sent.end(), file.begin() + long(at), file.begin() + long(std::min(at + step, file.size())));
    }
    if (pause == 1 && announced >= file.size()) wait();
    std::vector<uint8_t> all = file;
    if (ending == 2) {
      const uint8_t more = 0x3B;
      for (int i = 0; i < 64 && !(request.Enough && *request.Enough) && request.Piece; ++i) {
        request.Piece(&more, 1);
        all.push_back(more);
        sent.push_back(more);
      }
      told = told || (request.Enough && *request.Enough);
    }
    if (ending == 1 || all.empty()) return nullptr;
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, all.size());
    if (!h) return nullptr;
    std::memcpy(GlobalLock(h), all.data(), all.size());
    GlobalUnlock(h);
    return h;
  }}});
  if (!promised) return 0;
  // A header may claim sides of up to 2^32 - 1 each: their product is not taken.
  const auto fits = [](int64_t w, int64_t h) { return w > 0 && h > 0 && w <= 4000000 / h; };
  TIEClipboardPicture picture;
  picture.SetFits(fits);
  const bool pieced = picture.Choose() && picture.Read();
  // The bytes the transfer gave, held: the file and what followed it where
  // it ended whole, or those sent until the sender was told it need send no
  // more (a reader may judge its picture by the bytes after its end); where
  // it was cut, the file, which a paste gives only where it came whole.
  std::vector<uint8_t> given = file;
  if (ending == 2) given.resize(file.size() + 64, 0x3B);
  if (told && ending != 1) given = sent;
  if (!given.empty() && (ending != 1 || pieced) && OpenClipboard(nullptr)) {
    EmptyClipboard();
    if (HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, given.size())) {
      std::memcpy(GlobalLock(h), given.data(), given.size());
      GlobalUnlock(h);
      SetClipboardData(RegisterClipboardFormat(format), h);
    }
    CloseClipboard();
    TIEClipboardPicture held;
    held.SetFits(fits);
    const bool read = held.Choose() && held.Read();
    bool same = read == pieced;
    // A refusal gives the same reason (a cut transfer's is its sender's).
    const char *why = picture.Refusal(), *heldWhy = held.Refusal();
    int64_t w = 0, h = 0;
    if (same && !read && ending != 1)
      same = (why == nullptr) == (heldWhy == nullptr) && (!why || std::strcmp(why, heldWhy) == 0) &&
             picture.TooLarge(w, h) == held.TooLarge(w, h);
    TIEBitmap &a = picture.Picture(), &b = held.Picture();
    if (same && read) same = a.Width() == b.Width() && a.Height() == b.Height();
    for (int y = 0; same && read && y < a.Height(); ++y)
      for (int x = 0; same && x < a.Width(); ++x) same = a.GetPixelRGB(x, y) == b.GetPixelRGB(x, y);
    if (!same) {
      std::fprintf(stderr, "%s sent in pieces of %zu (announced %d, pause %d, ending %d) %s (%s), held %s (%s)\n", format,
                   piece, announce, pause, ending, pieced ? "pasted" : "refused", why ? why : "no reason",
                   read ? "pasted" : "refused", heldWhy ? heldWhy : "no reason");
      std::abort();
    }
  }
  if (OpenClipboard(nullptr)) {
    EmptyClipboard();
    CloseClipboard();
  }
  return 0;
}
