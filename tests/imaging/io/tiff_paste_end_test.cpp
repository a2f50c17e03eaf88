// Where a TIFF sent in pieces by another program ends, as the paste finds it
// from the file's own structure: it must cover every byte the TIFF reader
// reads of the file held (a strip without its byte count among them), and
// finding it must cost about the bytes, however many directories the file
// holds and however they name the same arrays, streams and tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "imaging/core/ie_proc.h"
#include "imaging/formats/format_filters.h"
#include "imaging/io/file_formats.h"
#include "imaging/io/image_lib_io.h"
#include "imaging/special/special_formats.h"
#include "io_test_support.h"
#include "platform/rtl/byte_order.h"
#include "platform/rtl/streams.h"
#include "platform/win/clipboard.h"
#include "platform/win/global_memory.h"

namespace {

// A TIFF laid out by hand in either byte order: blocks of bytes appended as
// they come, and directories of entries whose values are set (patched) once
// where they point is known.
class TTiffFile {
public:
  struct TEntry {
    uint16_t Tag, Type;
    uint32_t Count, Value;  // a SHORT that stands in the entry is its first two bytes
  };
  explicit TTiffFile(bool little = true) : FLittle(little) {
    FBytes = little ? std::vector<uint8_t>{'I', 'I', 42, 0} : std::vector<uint8_t>{'M', 'M', 0, 42};
    FBytes.resize(8);
  }
  uint32_t End() const { return uint32_t(FBytes.size()); }
  // Appends the bytes; returns where they start.
  uint32_t Put(const std::vector<uint8_t>& bytes) {
    const uint32_t at = End();
    FBytes.insert(FBytes.end(), bytes.begin(), bytes.end());
    return at;
  }
  // Appends SHORT (type 3) or LONG (4) values in the file's byte order.
  uint32_t Values(int type, const std::vector<uint32_t>& values) {
    const uint32_t at = End();
    for (const uint32_t v : values) {
      FBytes.resize(FBytes.size() + (type == 3 ? 2 : 4));
      if (type == 3) Write16(&FBytes[FBytes.size() - 2], uint16_t(v), FLittle);
      else Write32(&FBytes[FBytes.size() - 4], v, FLittle);
    }
    return at;
  }
  // Appends a directory whose next-directory field is 0; returns where.
  uint32_t Directory(const std::vector<TEntry>& entries) {
    const uint32_t at = End();
    FBytes.resize(FBytes.size() + 2 + 12 * entries.size() + 4);
    Write16(&FBytes[at], uint16_t(entries.size()), FLittle);
    for (size_t i = 0; i < entries.size(); ++i) {
      uint8_t* e = &FBytes[at + 2 + 12 * i];
      Write16(e, entries[i].Tag, FLittle);
      Write16(e + 2, entries[i].Type, FLittle);
      Write32(e + 4, entries[i].Count, FLittle);
      SetField(e + 8, entries[i]);
    }
    return at;
  }
  // The value of entry index of the directory at.
  void Patch(uint32_t directory, size_t index, uint32_t value) {
    uint8_t* e = &FBytes[directory + 2 + 12 * index];
    SetField(e + 8, TEntry{0, Read16(e + 2, FLittle), Read32(e + 4, FLittle), value});
  }
  void Link(uint32_t directory, uint32_t next) {
    Write32(&FBytes[directory + 2 + 12 * size_t(Read16(&FBytes[directory], FLittle))], next, FLittle);
  }
  void First(uint32_t directory) { Write32(&FBytes[4], directory, FLittle); }
  // Sets LONG values appended before (Values).
  void SetLongs(uint32_t at, const std::vector<uint32_t>& values) {
    for (size_t i = 0; i < values.size(); ++i) Write32(&FBytes[at + 4 * i], values[i], FLittle);
  }
  const std::vector<uint8_t>& Bytes() const { return FBytes; }

private:
  void SetField(uint8_t* field, const TEntry& e) {
    std::memset(field, 0, 4);
    if (e.Type == 3 && e.Count <= 2) Write16(field, uint16_t(e.Value), FLittle);
    else Write32(field, e.Value, FLittle);
  }
  bool FLittle;
  std::vector<uint8_t> FBytes;
};

constexpr int kSide = 16;

// Sample s of the test picture's pixel at x, y.
uint8_t Sample(int x, int y, int s) { return uint8_t(x * 13 + y * 7 + s * 85); }

// Rows from to to (excluded) of the picture: one sample, or three
// interleaved, or plane s alone.
std::vector<uint8_t> Rows(int from, int to, int samples, int plane = -1) {
  std::vector<uint8_t> rows;
  for (int y = from; y < to; ++y)
    for (int x = 0; x < kSide; ++x)
      for (int s = 0; s < samples; ++s) rows.push_back(Sample(x, y, plane >= 0 ? plane : s));
  return rows;
}

// The tags of a 16 x 16 page of samples samples of 8 bits; where its bits per
// sample are more than two SHORTs, they follow the file as it stands.
std::vector<TTiffFile::TEntry> PageTags(TTiffFile& file, int samples, int compression, int rowsPerStrip) {
  const uint32_t bits = samples <= 2 ? 8 : file.Values(3, std::vector<uint32_t>(size_t(samples), 8));
  return {{256, 3, 1, kSide},
          {257, 3, 1, kSide},
          {258, 3, uint32_t(samples), bits},
          {259, 3, 1, uint32_t(compression)},
          {262, 3, 1, samples == 1 ? 1u : 2u},
          {277, 3, 1, uint32_t(samples)},
          {278, 3, 1, uint32_t(rowsPerStrip)}};
}

// A gray 16 x 16 page, its directory before its one uncompressed strip (the
// paste has the directory long before the strip), the strip's byte count
// given, 0 or left out.
std::vector<uint8_t> GrayStripAfterDirectory(bool little, int byteCount /* -1: none */) {
  TTiffFile f(little);
  auto tags = PageTags(f, 1, 1, kSide);
  tags.push_back({273, 4, 1, 0});
  if (byteCount >= 0) tags.push_back({279, 4, 1, uint32_t(byteCount)});
  const uint32_t page = f.Directory(tags);
  f.Patch(page, 7, f.Put(Rows(0, kSide, 1)));
  f.First(page);
  return f.Bytes();
}

// RGB in strips of 6 rows (the last one of 4), without byte counts.
std::vector<uint8_t> RgbStripsWithoutCounts() {
  TTiffFile f;
  auto tags = PageTags(f, 3, 1, 6);
  tags.push_back({273, 4, 3, 0});
  const uint32_t page = f.Directory(tags), table = f.Values(4, {0, 0, 0});
  std::vector<uint32_t> starts;
  for (int from = 0; from < kSide; from += 6) starts.push_back(f.Put(Rows(from, std::min(kSide, from + 6), 3)));
  f.SetLongs(table, starts);
  f.Patch(page, 7, table);
  f.First(page);
  return f.Bytes();
}

// PackBits rows (each a run of 16 bytes as they are), the strip without its
// byte count: its reader reads it to the file's end.
std::vector<uint8_t> PackBitsWithoutCount() {
  TTiffFile f;
  auto tags = PageTags(f, 1, 32773, kSide);
  tags.push_back({273, 4, 1, 0});
  const uint32_t page = f.Directory(tags);
  std::vector<uint8_t> packed;
  const std::vector<uint8_t> rows = Rows(0, kSide, 1);
  for (int y = 0; y < kSide; ++y) {
    packed.push_back(kSide - 1);
    packed.insert(packed.end(), rows.begin() + y * kSide, rows.begin() + (y + 1) * kSide);
  }
  f.Patch(page, 7, f.Put(packed));
  f.First(page);
  return f.Bytes();
}

// RGB planes apart (planar configuration 2), one strip each, with or without
// their byte counts.
std::vector<uint8_t> PlanarRgb(bool counts) {
  TTiffFile f;
  auto tags = PageTags(f, 3, 1, kSide);
  tags.push_back({284, 3, 1, 2});
  tags.push_back({273, 4, 3, 0});
  if (counts) tags.push_back({279, 4, 3, 0});
  const uint32_t page = f.Directory(tags), table = f.Values(4, {0, 0, 0});
  if (counts) f.Patch(page, 9, f.Values(4, std::vector<uint32_t>(3, kSide * kSide)));
  std::vector<uint32_t> starts;
  for (int p = 0; p < 3; ++p) starts.push_back(f.Put(Rows(0, kSide, 1, p)));
  f.SetLongs(table, starts);
  f.Patch(page, 8, table);
  f.First(page);
  return f.Bytes();
}

// One gray tile of 16 x 16, with or without its byte count.
std::vector<uint8_t> GrayTile(bool count) {
  TTiffFile f;
  auto tags = PageTags(f, 1, 1, kSide);
  tags.pop_back();
  tags.push_back({322, 3, 1, kSide});
  tags.push_back({323, 3, 1, kSide});
  tags.push_back({324, 4, 1, 0});
  if (count) tags.push_back({325, 4, 1, kSide * kSide});
  const uint32_t page = f.Directory(tags);
  f.Patch(page, 8, f.Put(Rows(0, kSide, 1)));
  f.First(page);
  return f.Bytes();
}

// The gray page with its byte count, its directory's next pointing back at
// a second page that points back at the first: a cycle.
std::vector<uint8_t> ChainThatCycles() {
  TTiffFile f;
  auto tags = PageTags(f, 1, 1, kSide);
  tags.push_back({273, 4, 1, 0});
  tags.push_back({279, 4, 1, kSide * kSide});
  const uint32_t first = f.Directory(tags), second = f.Directory(tags);
  const uint32_t strip = f.Put(Rows(0, kSide, 1));
  f.Patch(first, 7, strip);
  f.Patch(second, 7, strip);
  f.Link(first, second);
  f.Link(second, first);
  f.First(first);
  return f.Bytes();
}

// The gray page, its EXIF directory (with a text of its own) and a sub-image
// (SubIFDs, with its own strip) lying after its strip, at the file's end.
std::vector<uint8_t> ExifAndSubImageAfterTheStrip() {
  TTiffFile f;
  auto tags = PageTags(f, 1, 1, kSide);
  tags.push_back({273, 4, 1, 0});
  tags.push_back({279, 4, 1, kSide * kSide});
  tags.push_back({330, 4, 1, 0});
  tags.push_back({34665, 4, 1, 0});
  const uint32_t page = f.Directory(tags);
  f.Patch(page, 7, f.Put(Rows(0, kSide, 1)));
  std::vector<uint8_t> date(20, '1');
  date.back() = 0;
  const uint32_t exif = f.Directory({{36867, 2, 20, 0}});
  f.Patch(exif, 0, f.Put(date));
  auto sub = PageTags(f, 1, 1, kSide);
  sub.push_back({273, 4, 1, 0});
  sub.push_back({279, 4, 1, kSide * kSide});
  const uint32_t subImage = f.Directory(sub);
  std::vector<uint8_t> other = Rows(0, kSide, 1);
  for (uint8_t& b : other) b = uint8_t(255 - b);
  f.Patch(subImage, 7, f.Put(other));
  f.Patch(page, 9, subImage);
  f.Patch(page, 10, exif);
  f.First(page);
  return f.Bytes();
}

// The gray page as a big TIFF (version 43, offsets of 8 bytes), which the
// reader does not read as such.
std::vector<uint8_t> BigTiff() {
  std::vector<uint8_t> f = {'I', 'I', 43, 0, 8, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0};
  const auto put = [&](uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) f.push_back(uint8_t(v >> (8 * i)));
  };
  const uint64_t entries = 9, strip = 16 + 8 + entries * 20 + 8;
  put(entries, 8);
  for (const auto& [tag, type, value] : std::vector<std::array<uint64_t, 3>>{{256, 3, kSide}, {257, 3, kSide}, {258, 3, 8},
                                                                       {259, 3, 1}, {262, 3, 1}, {273, 16, strip},
                                                                       {277, 3, 1}, {278, 3, kSide}, {279, 16, kSide * kSide}}) {
    put(tag, 2), put(type, 2), put(1, 8), put(value, 8);
  }
  put(0, 8);
  const std::vector<uint8_t> rows = Rows(0, kSide, 1);
  f.insert(f.end(), rows.begin(), rows.end());
  return f;
}

// The library's JPEG of a 32 x 24 picture.
std::vector<uint8_t> SmallJpeg() {
  TIEBitmap picture(32, 24, ie24RGB);
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 32; ++x) picture.SetPixelRGB(x, y, MakeRGB(uint8_t(x * 8), uint8_t(y * 10), 90));
  TMemoryStream jpeg;
  TImageLibIO::CreateForBitmap(&picture)->SaveStream(jpeg, ioJPEG);
  const auto* p = static_cast<const uint8_t*>(jpeg.Memory());
  return std::vector<uint8_t>(p, p + jpeg.Size());
}

// An old-style JPEG page (its JPEG stream at the file's end) followed by
// pages more of old-style JPEG directories: each naming the first page's
// stream (shared), or its own stream starting at its directory and running
// to the file's end (own: no such stream ends before the file does).
std::vector<uint8_t> OldStyleJpegPages(int pages, bool shared) {
  TTiffFile f;
  const uint32_t bits = f.Values(3, {8, 8, 8});
  const uint32_t first = f.Directory({{256, 3, 1, 32}, {257, 3, 1, 24}, {258, 3, 3, bits}, {259, 3, 1, 6},
                                      {262, 3, 1, 2}, {277, 3, 1, 3}, {278, 3, 1, 24}, {513, 4, 1, 0}});
  std::vector<uint32_t> more;
  uint32_t last = first;
  for (int i = 0; i < pages; ++i) {
    more.push_back(f.Directory({{259, 3, 1, 6}, {513, 4, 1, 0}}));
    f.Link(last, more.back());
    last = more.back();
  }
  const uint32_t jpeg = f.Put(SmallJpeg());
  f.Patch(first, 7, jpeg);
  for (const uint32_t d : more) f.Patch(d, 1, shared ? jpeg : d);
  f.First(first);
  return f.Bytes();
}

// The gray page followed by directories whose entry tables lie over one
// another: each starts 4 bytes after the one before, and holds a third as
// many entries as there are directories, so that each table covers those of
// the directories after it.
std::vector<uint8_t> OverlappingDirectories(int directories) {
  TTiffFile f;
  auto tags = PageTags(f, 1, 1, kSide);
  tags.push_back({273, 4, 1, 0});
  tags.push_back({279, 4, 1, kSide * kSide});
  const uint32_t page = f.Directory(tags);
  f.Patch(page, 7, f.Put(Rows(0, kSide, 1)));
  const uint32_t base = f.End(), entries = uint32_t(directories) / 3 + 1;
  std::vector<uint8_t> bytes(2 + 12 * size_t(entries) + 4 * size_t(directories), 0);
  f.Put(bytes);
  std::vector<uint8_t> all = f.Bytes();
  for (int i = 0; i < directories; ++i) {
    const uint32_t at = base + 4 * uint32_t(i);
    Write16(&all[at], uint16_t(entries), true);
    Write32(&all[at + 2 + 12 * entries], i + 1 < directories ? at + 4 : 0, true);
  }
  Write32(&all[page + 2 + 12 * tags.size()], base, true);
  Write32(&all[4], page, true);
  return all;
}

// The gray page followed by directories that each name strip arrays of
// strips entries: the same two arrays (shared), or arrays starting 4 bytes
// further in for each directory.
std::vector<uint8_t> DirectoriesOverStripArrays(int directories, uint32_t strips, bool shared) {
  TTiffFile f;
  auto tags = PageTags(f, 1, 1, kSide);
  tags.push_back({273, 4, 1, 0});
  tags.push_back({279, 4, 1, kSide * kSide});
  const uint32_t page = f.Directory(tags);
  const uint32_t strip = f.Put(Rows(0, kSide, 1));
  f.Patch(page, 7, strip);
  const uint32_t starts = f.Values(4, std::vector<uint32_t>(strips + uint32_t(directories), strip));
  const uint32_t lengths = f.Values(4, std::vector<uint32_t>(strips + uint32_t(directories), 1));
  uint32_t last = page;
  for (int i = 0; i < directories; ++i) {
    const uint32_t shift = shared ? 0 : 4 * uint32_t(i);
    const uint32_t d = f.Directory({{273, 4, strips, starts + shift}, {279, 4, strips, lengths + shift}});
    f.Link(last, d);
    last = d;
  }
  f.First(page);
  return f.Bytes();
}

// A stream over the bytes that counts what is read of it; its size is a
// paste's while the bytes still come: further than any.
class TCountedReads : public TCustomMemoryStream {
public:
  explicit TCountedReads(const std::vector<uint8_t>& bytes) : TCustomMemoryStream(bytes.data(), int64_t(bytes.size())) {}
  int64_t Read(void* buffer, int64_t count) override {
    const int64_t n = TCustomMemoryStream::Read(buffer, count);
    FRead += std::max<int64_t>(n, 0);
    return n;
  }
  int64_t Size() override { return int64_t(1) << 40; }
  int64_t Bytes() const { return FRead; }

private:
  int64_t FRead = 0;
};

class TiffPasteEnd : public ::testing::Test {
protected:
  void SetUp() override {
    RegisterFormatFilters();
    RegisterSpecialFormats();
    qvtest::EnsureImageIO();
    InitImageIO();
  }
  void TearDown() override {
    if (OpenClipboard(nullptr)) {
      EmptyClipboard();
      CloseClipboard();
    }
  }
  static TIEPasteEnd TiffEnd() {
    for (const TIEPasteFileReader& reader : IEPasteFileReaders)
      if (reader.Format == "image/tiff") return reader.End;
    return nullptr;
  }
  qvtest::FilterSlotsScope FSlots;
};

// What a paste gave: its verdict, the reader's reason, the pixels.
struct TPasted {
  bool Read = false;
  std::string Refusal;
  int Width = 0, Height = 0;
  std::vector<TRGB> Pixels;
  size_t Trickled = 0;  // bytes sent after the picture before the sender was told it need send no more
};

enum TSender { sdHeld, sdWhole, sdBytes, sdPieces, sdGoesOn, sdGoesOnUnannounced };

// A sender going on sends at most trickle bytes after the picture, then ends
// its transfer.
TPasted Paste(const std::vector<uint8_t>& bytes, TSender sender, size_t trickle = 20) {
  const UINT format = RegisterClipboardFormat("image/tiff");
  std::atomic<size_t> trickled{0};
  if (sender == sdHeld) {
    EXPECT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    std::memcpy(GlobalLock(h), bytes.data(), bytes.size());
    GlobalUnlock(h);
    SetClipboardData(format, h);
    CloseClipboard();
  } else {
    EXPECT_TRUE(PromiseClipboardContents({{format, [&](const TClipboardFetchRequest& request) -> HANDLE {
                                             if (sender != sdBytes && sender != sdGoesOnUnannounced)
                                               request.Expect(bytes.size());
                                             const size_t piece = sender == sdBytes ? 1 : sender == sdPieces ? 4096 : bytes.size();
                                             for (size_t at = 0; at < bytes.size(); at += piece)
                                               request.Piece(&bytes[at], std::min(piece, bytes.size() - at));
                                             // Bytes after the picture, a few milliseconds apart, until
                                             // told it need send no more or at most trickle.
                                             const uint8_t more = 0x20;
                                             while ((sender == sdGoesOn || sender == sdGoesOnUnannounced) &&
                                                    trickled < trickle && !*request.Enough) {
                                               request.Piece(&more, 1);
                                               ++trickled;
                                               std::this_thread::sleep_for(std::chrono::milliseconds(2));
                                             }
                                             if (*request.Enough) return nullptr;
                                             std::vector<uint8_t> all = bytes;
                                             all.resize(bytes.size() + trickled, more);
                                             HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, all.size());
                                             std::memcpy(GlobalLock(h), all.data(), all.size());
                                             GlobalUnlock(h);
                                             return h;
                                           }}}));
  }
  TIEClipboardPicture picture;
  TPasted pasted;
  pasted.Read = picture.Choose() && picture.Read();
  pasted.Refusal = picture.Refusal() ? picture.Refusal() : "";
  TIEBitmap& b = picture.Picture();
  pasted.Width = b.IsEmpty() ? 0 : b.Width();
  pasted.Height = b.IsEmpty() ? 0 : b.Height();
  for (int y = 0; y < pasted.Height; ++y)
    for (int x = 0; x < pasted.Width; ++x) pasted.Pixels.push_back(b.GetPixelRGB(x, y));
  pasted.Trickled = trickled;
  return pasted;
}

// A TIFF sent in pieces by another program pastes as the same bytes held on
// the clipboard do: the same verdict, reason and pixels, whatever the sender
// does (at once, a byte at a time, in 4 KB pieces, going on after the
// picture with its size announced or not). A strip without its byte count is
// read as its reader reads it held: uncompressed rows as far as the rows go
// (the sender going on is told at once it need send no more), any other to
// the end of the file, which the paste then waits for. So are big-endian
// files, tiles, planes apart, a chain that cycles, an EXIF directory and a
// sub-image after the strip, a big TIFF, and files of many directories that
// name the same JPEG stream, lay their tables over one another or name the
// same strip arrays.
TEST_F(TiffPasteEnd, ATiffSentInPiecesPastesAsHeld) {
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    bool endKnown;  // told from the structure, before the sender stops
    bool read;
  } cases[] = {
      {"uncompressed, no byte count", GrayStripAfterDirectory(true, -1), true, true},
      {"uncompressed, no byte count, big-endian", GrayStripAfterDirectory(false, -1), true, true},
      {"uncompressed, a byte count of 0", GrayStripAfterDirectory(true, 0), true, true},
      {"uncompressed, its byte count", GrayStripAfterDirectory(false, kSide * kSide), true, true},
      {"RGB in three strips without byte counts", RgbStripsWithoutCounts(), true, true},
      {"PackBits, no byte count", PackBitsWithoutCount(), false, true},
      {"planes apart, no byte counts", PlanarRgb(false), false, true},
      {"planes apart, their byte counts", PlanarRgb(true), true, true},
      {"a tile, no byte count", GrayTile(false), false, true},
      {"a tile, its byte count", GrayTile(true), true, true},
      {"a chain that cycles", ChainThatCycles(), false, true},
      {"EXIF and a sub-image after the strip", ExifAndSubImageAfterTheStrip(), true, true},
      {"a big TIFF", BigTiff(), false, false},
      {"old-style JPEG pages naming one stream", OldStyleJpegPages(200, true), true, true},
      {"old-style JPEG pages each running to the end", OldStyleJpegPages(200, false), false, true},
      {"directories laid over one another", OverlappingDirectories(300), false, true},
      {"directories naming the same strip arrays", DirectoriesOverStripArrays(200, 500, true), true, true},
  };
  for (const auto& c : cases) {
    const TPasted held = Paste(c.bytes, sdHeld);
    ASSERT_EQ(held.Read, c.read) << c.name << ": " << held.Refusal;
    for (const TSender sender : {sdWhole, sdBytes, sdPieces, sdGoesOn, sdGoesOnUnannounced}) {
      SCOPED_TRACE(std::string(c.name) + ", sent " +
                   (sender == sdWhole   ? "at once"
                    : sender == sdBytes ? "a byte at a time"
                    : sender == sdPieces ? "in 4 KB pieces"
                    : sender == sdGoesOn ? "whole, then going on"
                                         : "whole, then going on, no size announced"));
      // A sender whose picture's end is told is told it need send no more
      // long before it would stop; one whose is not stops after a few bytes.
      constexpr size_t kTrickle = 1500;
      const TPasted pasted = Paste(c.bytes, sender, c.endKnown ? kTrickle : 20);
      EXPECT_EQ(pasted.Read, held.Read);
      EXPECT_EQ(pasted.Refusal, held.Refusal);
      EXPECT_EQ(pasted.Width, held.Width);
      EXPECT_EQ(pasted.Height, held.Height);
      EXPECT_TRUE(pasted.Pixels == held.Pixels);
      if (c.endKnown && (sender == sdGoesOn || sender == sdGoesOnUnannounced)) {
        EXPECT_LT(pasted.Trickled, kTrickle / 3) << "the picture's end was not told before its sender stopped";
      }
    }
  }
}

// Finding a TIFF's end reads each directory once, and each strip array and
// JPEG stream once however many directories name it; what would have it read
// the same bytes again and again (tables over one another, arrays or streams
// starting inside one another) is given up on. What it reads stays within a
// small multiple of the file, where it read every array and stream once for
// each directory that names it.
TEST_F(TiffPasteEnd, FindingTheEndReadsAboutTheFilesBytes) {
  const TIEPasteEnd endOf = TiffEnd();
  ASSERT_TRUE(endOf);
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    bool told;  // the end told, at the file's end
  } cases[] = {{"old-style JPEG pages naming one stream", OldStyleJpegPages(2000, true), true},
               {"old-style JPEG pages each running to the end", OldStyleJpegPages(2000, false), false},
               {"directories laid over one another", OverlappingDirectories(3000), false},
               {"directories naming the same strip arrays", DirectoriesOverStripArrays(1000, 5000, true), true},
               {"directories naming arrays inside one another", DirectoriesOverStripArrays(1000, 5000, false), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TCountedReads file(c.bytes);
    int64_t end = 0;
    const bool told = endOf(file, end);
    EXPECT_LE(file.Bytes(), 16 * int64_t(c.bytes.size()) + (int64_t(1) << 20)) << "of " << c.bytes.size() << " bytes";
    EXPECT_EQ(told, c.told);
    if (c.told) {
      EXPECT_EQ(end, int64_t(c.bytes.size()));
    }
  }
}

}  // namespace
