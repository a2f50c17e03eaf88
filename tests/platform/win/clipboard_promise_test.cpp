// Formats promised by the desktop's mirror: listed at once, their data given by
// the mirror at the first read of an opening, never for a query or a copy.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "platform/win/clipboard.h"
#include "platform/win/global_memory.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Read(UINT format) {
  Bytes out;
  if (HANDLE h = GetClipboardData(format)) {
    auto* p = static_cast<const uint8_t*>(GlobalLock(h));
    out.assign(p, p + GlobalSize(h));
    GlobalUnlock(h);
  }
  return out;
}

HGLOBAL Block(const Bytes& bytes) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
  std::memcpy(GlobalLock(block), bytes.data(), bytes.size());
  GlobalUnlock(block);
  return block;
}

// A desktop whose formats hold the bytes given (none: it cannot give that
// one), counting how often each is fetched.
struct TDesktop {
  std::vector<TClipboardItem> Items;
  std::vector<UINT> Fetched;
  std::vector<std::pair<UINT, TClipboardFetch>> Promise(const std::vector<UINT>& formats) {
    std::vector<std::pair<UINT, TClipboardFetch>> promised;
    for (UINT format : formats)
      promised.push_back({format, [this, format](const TClipboardFetchRequest&) -> HANDLE {
                            Fetched.push_back(format);
                            for (const TClipboardItem& item : Items)
                              if (item.Format == format) return Block(item.Data);
                            return nullptr;
                          }});
    return promised;
  }
};

class ClipboardPromise : public ::testing::Test {
protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  static void Reset() {
    SetClipboardMirror(nullptr);
    while (CloseClipboard()) {
    }
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    CloseClipboard();
  }
};

const UINT kPng = RegisterClipboardFormat("PNG");

// What another program offers is listed at once and fetched format by format,
// each only when it is first read (a text read as CF_TEXT fetches the text it
// is made from), never for a query or an opening; a fetch that gives nothing
// leaves the format listed, to be fetched again at the next read.
TEST_F(ClipboardPromise, PromisedFormatsAreListedAndEachFetchedOnlyWhenRead) {
  TDesktop desktop;
  desktop.Items = {{CF_UNICODETEXT, {'h', 0, 'i', 0, 0, 0}}, {CF_DIB, {1, 2, 3}}};
  // The picture's PNG is promised too, but the desktop gives none.
  ASSERT_TRUE(PromiseClipboardContents(desktop.Promise({CF_UNICODETEXT, CF_DIB, kPng})));
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_DIB));
  EXPECT_TRUE(IsClipboardFormatAvailable(kPng));
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_TEXT));  // made from the text when read
  EXPECT_EQ(CountClipboardFormats(), 5);             // with CF_TEXT and CF_OEMTEXT
  EXPECT_EQ(GetClipboardOwner(), nullptr);
  EXPECT_TRUE(IsClipboardFormatPromised(CF_DIB));
  EXPECT_FALSE(IsClipboardFormatPromised(CF_TEXT));

  ASSERT_TRUE(OpenClipboard(nullptr));
  EXPECT_TRUE(desktop.Fetched.empty());
  EXPECT_EQ(Read(CF_TEXT), (Bytes{'h', 'i', 0}));
  EXPECT_EQ(desktop.Fetched, std::vector<UINT>{CF_UNICODETEXT});
  EXPECT_EQ(Read(CF_DIB), (Bytes{1, 2, 3}));
  EXPECT_EQ(Read(CF_DIB), (Bytes{1, 2, 3}));
  EXPECT_FALSE(IsClipboardFormatPromised(CF_DIB));
  EXPECT_EQ(GetClipboardData(kPng), nullptr);
  EXPECT_EQ(desktop.Fetched, (std::vector<UINT>{CF_UNICODETEXT, CF_DIB, kPng}));
  CloseClipboard();
  EXPECT_TRUE(IsClipboardFormatAvailable(kPng));
  desktop.Items.push_back({kPng, {8, 9}});
  ASSERT_TRUE(OpenClipboard(nullptr));
  EXPECT_EQ(Read(kPng), (Bytes{8, 9}));
  CloseClipboard();
  EXPECT_EQ(desktop.Fetched.size(), 4u);
}

// A paste reads another program's picture off the window's thread, the
// clipboard not held open meanwhile: the fetch runs on the reading thread,
// hears the reader's stop, hands the reader its pieces as they come, and what
// it gives is kept only while the contents are still those the reader was
// after (no stale picture once a newer copy came); held data is read the same
// way, and a fetch that gave up gives false.
TEST_F(ClipboardPromise, AReaderOnAnotherThreadFetchesWithItsStopAndOnlyForItsContents) {
  std::thread::id fetcher;
  const std::atomic<bool>* heard = nullptr;
  ASSERT_TRUE(PromiseClipboardContents({{CF_DIB, [&](const TClipboardFetchRequest& request) -> HANDLE {
                                           fetcher = std::this_thread::get_id();
                                           heard = request.Stop;
                                           if (*request.Stop) return nullptr;
                                           request.Piece(reinterpret_cast<const uint8_t*>("\x04"), 1);
                                           request.Piece(reinterpret_cast<const uint8_t*>("\x02"), 1);
                                           return Block({4, 2});
                                         }}}));
  DWORD sequence = GetClipboardSequenceNumber();
  std::atomic<bool> stop{false};
  Bytes pieces;
  auto read = [&] {
    return std::async(std::launch::async, [&] {
             TClipboardBytes bytes;
             TClipboardFetchRequest request;
             request.Stop = &stop;
             request.Piece = [&](const uint8_t* piece, size_t size) { pieces.insert(pieces.end(), piece, piece + size); };
             const bool ok = ReadClipboardItem(CF_DIB, sequence, bytes, request);
             return ok ? Bytes(bytes.Data, bytes.Data + bytes.Size) : Bytes{};
           }).get();
  };
  stop = true;
  EXPECT_TRUE(read().empty());
  EXPECT_EQ(heard, &stop);
  EXPECT_NE(fetcher, std::this_thread::get_id());
  stop = false;
  EXPECT_EQ(read(), (Bytes{4, 2}));
  EXPECT_EQ(pieces, (Bytes{4, 2}));  // handed on as they came
  heard = nullptr;
  EXPECT_EQ(read(), (Bytes{4, 2}));  // held now: not fetched again, and no pieces
  EXPECT_EQ(heard, nullptr);
  EXPECT_EQ(pieces, (Bytes{4, 2}));

  // A newer copy comes while the fetch of the one before is under way.
  ASSERT_TRUE(PromiseClipboardContents({{CF_DIB, [](const TClipboardFetchRequest&) -> HANDLE {
                                           EXPECT_TRUE(PromiseClipboardContents({}));
                                           return Block({7});
                                         }}}));
  sequence = GetClipboardSequenceNumber();
  const size_t blocks = GlobalBlockCount();
  EXPECT_TRUE(read().empty());
  EXPECT_EQ(GlobalBlockCount(), blocks);  // the fetched block went, not kept under the newer contents
  EXPECT_EQ(CountClipboardFormats(), 0);
}

// The program's own Copy over promised contents asks the desktop for nothing,
// and what it puts replaces what was promised.
TEST_F(ClipboardPromise, ACopyOverPromisedContentsRendersNothing) {
  TDesktop desktop;
  desktop.Items = {{CF_DIB, {9, 9}}};
  ASSERT_TRUE(PromiseClipboardContents(desktop.Promise({CF_DIB})));
  ASSERT_TRUE(OpenClipboard(nullptr));
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 2);
  std::memcpy(GlobalLock(block), "\x05\x06", 2);
  GlobalUnlock(block);
  ASSERT_TRUE(SetClipboardData(CF_DIB, block));  // not emptied: the promised entry is replaced
  EXPECT_EQ(Read(CF_DIB), (Bytes{5, 6}));
  CloseClipboard();
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  CloseClipboard();
  EXPECT_TRUE(desktop.Fetched.empty());
  EXPECT_EQ(CountClipboardFormats(), 0);
}

// While the clipboard is open its contents are the opener's: no promise replaces
// them.
TEST_F(ClipboardPromise, NoPromiseWhileOpen) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  TDesktop desktop;
  EXPECT_FALSE(PromiseClipboardContents(desktop.Promise({CF_DIB})));
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_DIB));
  CloseClipboard();
  // Object formats, repeats and formats without a fetch dropped.
  auto promised = desktop.Promise({CF_DIB, CF_BITMAP, 0, CF_DIB});
  promised.push_back({CF_TEXT, nullptr});
  EXPECT_TRUE(PromiseClipboardContents(promised));
  EXPECT_EQ(CountClipboardFormats(), 1);
}

// What a worker that encodes for other programs reads: the bytes of the
// contents it was started for, never those of a later copy, and never promised
// ones that hold nothing yet.
TEST_F(ClipboardPromise, HeldBytesAreCopiedOnlyForTheContentsAskedAbout) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 3);
  std::memcpy(GlobalLock(block), "\x01\x02\x03", 3);
  GlobalUnlock(block);
  ASSERT_TRUE(SetClipboardData(CF_DIB, block));
  CloseClipboard();
  DWORD sequence = 0;
  EXPECT_EQ(ClipboardHeldFormats(sequence), std::vector<UINT>{CF_DIB});
  Bytes bytes;
  EXPECT_TRUE(CopyClipboardItem(CF_DIB, sequence, bytes));
  EXPECT_EQ(bytes, (Bytes{1, 2, 3}));
  EXPECT_FALSE(CopyClipboardItem(CF_TEXT, sequence, bytes));

  TDesktop desktop;
  ASSERT_TRUE(PromiseClipboardContents(desktop.Promise({CF_DIB})));  // another program copied
  EXPECT_FALSE(CopyClipboardItem(CF_DIB, sequence, bytes));
  DWORD now = 0;
  EXPECT_TRUE(ClipboardHeldFormats(now).empty());
  EXPECT_FALSE(CopyClipboardItem(CF_DIB, now, bytes));  // promised: nothing held
}

// A format the owner renders later (a picture's DIB made from its other
// format): listed at once, rendered on the first read and only then, outside
// the store's lock (another thread's query answers while it renders), kept
// for later reads; a render that gives nothing leaves the next read to ask
// again; what the renderer holds goes when the clipboard is emptied.
TEST_F(ClipboardPromise, AFormatRenderedLaterIsMadeAtItsFirstReadOnce) {
  int renders = 0;
  bool give = false;
  auto held = std::make_shared<int>(0);
  std::thread asker;
  bool answered = false;
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  ASSERT_TRUE(SetClipboardDataLater(CF_DIB, [&, held]() -> HANDLE {
    if (++renders == 1) {  // another thread asks the store meanwhile
      auto answer = std::make_shared<std::promise<BOOL>>();
      std::future<BOOL> got = answer->get_future();
      asker = std::thread([answer] { answer->set_value(IsClipboardFormatAvailable(CF_TEXT)); });
      answered = got.wait_for(std::chrono::seconds(30)) == std::future_status::ready && got.get();
    }
    return give ? Block({4, 5, 6}) : nullptr;
  }));
  ASSERT_TRUE(SetClipboardData(CF_TEXT, Block({'a', 0})));
  EXPECT_FALSE(SetClipboardDataLater(CF_BITMAP, [] { return HANDLE(nullptr); }));  // no drawing objects
  CloseClipboard();
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_DIB));
  DWORD sequence = 0;
  EXPECT_EQ(ClipboardHeldFormats(sequence), (std::vector<UINT>{CF_DIB, CF_TEXT}));
  EXPECT_EQ(renders, 0);

  ASSERT_TRUE(OpenClipboard(nullptr));
  EXPECT_EQ(EnumClipboardFormats(0), UINT(CF_DIB));
  EXPECT_EQ(GetClipboardData(CF_DIB), nullptr);
  asker.join();
  EXPECT_TRUE(answered);
  EXPECT_EQ(renders, 1);
  give = true;
  EXPECT_EQ(Read(CF_DIB), (Bytes{4, 5, 6}));
  EXPECT_EQ(Read(CF_DIB), (Bytes{4, 5, 6}));
  EXPECT_EQ(renders, 2);
  CloseClipboard();
  EXPECT_EQ(GetClipboardSequenceNumber(), sequence);  // rendering changes no contents
  EXPECT_EQ(held.use_count(), 1);                     // the renderer went once it had rendered

  ASSERT_TRUE(OpenClipboard(nullptr));
  ASSERT_TRUE(SetClipboardDataLater(CF_DIB, [held] { return HANDLE(nullptr); }));
  EXPECT_EQ(held.use_count(), 2);
  EmptyClipboard();
  EXPECT_EQ(held.use_count(), 1);
  CloseClipboard();
}

// A format placed for rendering later with a streamer (a big picture's DIB,
// written for another program as it takes it): streamed while it has no
// data, the streamer told whether to wait and its spans written; not once
// the format is rendered, for other contents, for a format without one, nor
// where the streamer gives none; what the streamer holds goes when the
// clipboard is emptied.
TEST_F(ClipboardPromise, AFormatRenderedLaterIsStreamedWhileItHasNoData) {
  const UINT raw = RegisterClipboardFormat("Clipboard test raw picture");
  auto held = std::make_shared<int>(0);
  std::vector<bool> asked;  // the wait of each streaming
  bool ready = true;
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  ASSERT_TRUE(SetClipboardDataLater(
      CF_DIB, [] { return Block({9, 8, 7}); },
      [&, held](bool wait) {
        asked.push_back(wait);
        TClipboardStream stream;
        if (!ready) return stream;
        stream.Size = 5;
        stream.Write = [held](size_t offset, size_t count, uint8_t* out) {
          for (size_t i = 0; i < count; ++i) out[i] = uint8_t(10 + offset + i);
        };
        return stream;
      }));
  ASSERT_TRUE(SetClipboardDataLater(raw, [] { return Block({1}); }));
  CloseClipboard();
  DWORD sequence = 0;
  ClipboardHeldFormats(sequence);

  TClipboardStream stream;
  ASSERT_TRUE(StreamClipboardItem(CF_DIB, sequence, true, stream));
  ASSERT_EQ(stream.Size, 5u);
  Bytes spans(5);
  stream.Write(0, 2, spans.data());
  stream.Write(2, 3, spans.data() + 2);
  EXPECT_EQ(spans, (Bytes{10, 11, 12, 13, 14}));
  ready = false;
  EXPECT_FALSE(StreamClipboardItem(CF_DIB, sequence, false, stream));
  EXPECT_EQ(asked, (std::vector<bool>{true, false}));
  EXPECT_FALSE(StreamClipboardItem(CF_DIB, sequence + 1, true, stream));
  EXPECT_FALSE(StreamClipboardItem(raw, sequence, true, stream));
  EXPECT_FALSE(IsClipboardDataHeld(CF_DIB, sequence));  // streaming made nothing

  ready = true;
  ASSERT_TRUE(OpenClipboard(nullptr));
  EXPECT_EQ(Read(CF_DIB), (Bytes{9, 8, 7}));
  CloseClipboard();
  EXPECT_FALSE(StreamClipboardItem(CF_DIB, sequence, true, stream));
  EXPECT_EQ(asked.size(), 2u);

  stream = {};
  ASSERT_TRUE(OpenClipboard(nullptr));
  ASSERT_TRUE(
      SetClipboardDataLater(CF_DIB, [] { return HANDLE(nullptr); }, [held](bool) { return TClipboardStream{}; }));
  EXPECT_EQ(held.use_count(), 2);
  EmptyClipboard();
  EXPECT_EQ(held.use_count(), 1);
  CloseClipboard();
}

// A format placed for rendering later whose data a worker makes and hands
// over (a copy's pixels written off the window's thread): held as if rendered
// while the contents are still those it was made for, so that readers after
// it take it as it is; refused once they changed, or for a format that is not
// waiting for its data (the worker then still owns its block). Null takes the
// format off the clipboard, the other formats as they were.
TEST_F(ClipboardPromise, DataDeliveredForAFormatRenderedLaterIsHeldWhileTheContentsAreTheSame) {
  const UINT raw = RegisterClipboardFormat("Clipboard test raw picture");
  int renders = 0;
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  ASSERT_TRUE(SetClipboardDataLater(CF_DIB, [&]() -> HANDLE {
    ++renders;
    return nullptr;
  }));
  ASSERT_TRUE(SetClipboardDataLater(raw, [&]() -> HANDLE {
    ++renders;
    return nullptr;
  }));
  ASSERT_TRUE(SetClipboardData(CF_TEXT, Block({'a', 0})));
  CloseClipboard();
  DWORD sequence = 0;
  ClipboardHeldFormats(sequence);
  EXPECT_FALSE(IsClipboardDataHeld(CF_DIB, sequence));
  EXPECT_TRUE(IsClipboardDataHeld(CF_TEXT, sequence));

  HGLOBAL dib = Block({1, 2, 3});
  EXPECT_TRUE(DeliverClipboardData(CF_DIB, sequence, dib));
  EXPECT_TRUE(IsClipboardDataHeld(CF_DIB, sequence));
  HGLOBAL again = Block({9});
  EXPECT_FALSE(DeliverClipboardData(CF_DIB, sequence, again));   // it has its data
  EXPECT_FALSE(DeliverClipboardData(CF_TEXT, sequence, again));  // put, not rendered later
  EXPECT_FALSE(DeliverClipboardData(raw, sequence + 1, again));  // other contents
  EXPECT_EQ(GlobalFree(again), nullptr);                         // still the caller's
  TClipboardBytes shared;
  ASSERT_TRUE(ShareClipboardItem(CF_DIB, sequence, shared));
  EXPECT_EQ(Bytes(shared.Data, shared.Data + shared.Size), (Bytes{1, 2, 3}));
  EXPECT_EQ(renders, 0);

  EXPECT_TRUE(DeliverClipboardData(raw, sequence, nullptr));  // none will come
  EXPECT_FALSE(IsClipboardFormatAvailable(raw));
  EXPECT_EQ(GetClipboardSequenceNumber(), sequence);
  EXPECT_EQ(ClipboardHeldFormats(sequence), (std::vector<UINT>{CF_DIB, CF_TEXT}));
  ASSERT_TRUE(OpenClipboard(nullptr));
  EXPECT_EQ(Read(CF_DIB), (Bytes{1, 2, 3}));
  EXPECT_EQ(Read(CF_TEXT), (Bytes{'a', 0}));
  EXPECT_EQ(renders, 0);

  // A copy made after it: what the worker made for the older one is refused.
  EmptyClipboard();
  ASSERT_TRUE(SetClipboardDataLater(CF_DIB, [] { return HANDLE(nullptr); }));
  CloseClipboard();
  HGLOBAL late = Block({4});
  EXPECT_FALSE(DeliverClipboardData(CF_DIB, sequence, late));
  EXPECT_EQ(GlobalFree(late), nullptr);
  EXPECT_FALSE(IsClipboardDataHeld(CF_DIB, GetClipboardSequenceNumber()));
}

// What a worker that encodes for other programs reads: the store's own bytes,
// not a copy of them, which stay as they are while it reads, also when the
// clipboard is emptied meanwhile; the last reader lets the block go. A format
// rendered later is rendered for it.
TEST_F(ClipboardPromise, SharedBytesAreTheStoresOwnAndOutliveTheContents) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  ASSERT_TRUE(SetClipboardData(CF_DIB, Block({1, 2, 3})));
  ASSERT_TRUE(SetClipboardDataLater(kPng, [] { return Block({7}); }));
  const auto* held = static_cast<const uint8_t*>(GlobalLock(GetClipboardData(CF_DIB)));
  GlobalUnlock(GetClipboardData(CF_DIB));
  CloseClipboard();
  DWORD sequence = 0;
  ClipboardHeldFormats(sequence);

  TClipboardBytes shared;
  ASSERT_TRUE(ShareClipboardItem(CF_DIB, sequence, shared));
  EXPECT_EQ(shared.Data, held);
  EXPECT_EQ(Bytes(shared.Data, shared.Data + shared.Size), (Bytes{1, 2, 3}));
  TClipboardBytes png;
  ASSERT_TRUE(ShareClipboardItem(kPng, sequence, png));
  EXPECT_EQ(Bytes(png.Data, png.Data + png.Size), Bytes{7});
  EXPECT_FALSE(ShareClipboardItem(CF_TEXT, sequence, png));

  const size_t blocks = GlobalBlockCount();
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  CloseClipboard();
  EXPECT_EQ(GlobalBlockCount(), blocks);  // both still read
  EXPECT_EQ(Bytes(shared.Data, shared.Data + shared.Size), (Bytes{1, 2, 3}));
  EXPECT_FALSE(ShareClipboardItem(CF_DIB, sequence, png));  // those contents are gone
  shared = {};
  png = {};
  EXPECT_EQ(GlobalBlockCount(), blocks - 2);
}

// An encoder being removed (its library shutting down) is not cut off in the
// middle of an encoding on another thread: the removal waits for it, and later
// encodings find none.
TEST_F(ClipboardPromise, RemovingAPngEncoderWaitsForTheEncodingUnderWay) {
  const UINT format = RegisterClipboardFormat("Clipboard test picture");
  std::promise<void> started, release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> finished{false};
  SetClipboardPngEncoder(format, [&](const uint8_t* data, size_t size) {
    started.set_value();
    released.wait();
    finished = true;
    return Bytes(data, data + size);
  });
  ASSERT_TRUE(HasClipboardPngEncoder(format));
  const uint8_t picture[2] = {7, 8};
  auto encoding = std::async(std::launch::async, [&] { return EncodeClipboardPng(format, picture, 2); });
  started.get_future().wait();
  auto removal = std::async(std::launch::async, [&] { SetClipboardPngEncoder(format, nullptr); });
  EXPECT_EQ(removal.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  release.set_value();
  removal.wait();
  EXPECT_TRUE(finished);
  EXPECT_EQ(encoding.get(), (Bytes{7, 8}));
  EXPECT_FALSE(HasClipboardPngEncoder(format));
  EXPECT_TRUE(EncodeClipboardPng(format, picture, 2).empty());
}

}  // namespace
