#include "imaging/io/clipboard_png.h"

#include <isa-l/igzip_lib.h>

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <utility>

#include "imaging/core/ie_bitmap.h"
#include "imaging/core/ie_raw_stream.h"
#include "imaging/core/ie_thread_pool.h"
#include "pictures/png/png_chunks.h"
#include "platform/rtl/byte_order.h"

namespace {

// Rows are deflated in segments of about this many bytes, each on its own
// (no match reaches into the segment before), so that the worker threads can
// make them side by side; the split depends on the picture alone, so every
// machine writes the same bytes.
constexpr size_t kSegmentBytes = size_t(1) << 20;

void PutChunk(std::vector<uint8_t>& out, const char* type, const uint8_t* data, size_t size) {
  AppendBE32(out, uint32_t(size));
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data, data + size);
  AppendBE32(out, ChunkCrc(type, data, size));
}

// The samples of a row in R, G, B(, A) order, from the bitmap's B, G, R and
// its alpha row.
void GatherRow(const uint8_t* bgr, const uint8_t* alpha, int width, uint8_t* out) {
  if (!alpha) {
    for (int x = 0; x < width; ++x, bgr += 3, out += 3) {
      out[0] = bgr[2];
      out[1] = bgr[1];
      out[2] = bgr[0];
    }
    return;
  }
  for (int x = 0; x < width; ++x, bgr += 3, out += 4) {
    out[0] = bgr[2];
    out[1] = bgr[1];
    out[2] = bgr[0];
    out[3] = alpha[x];
  }
}

// A row of the PNG filtered "up": each sample less the one above it (zero
// above the first row). A photo's PNG comes to about half the size of
// unfiltered rows, and deflate is no slower over it.
void FilterUp(const uint8_t* samples, const uint8_t* above, size_t count, uint8_t* row) {
  row[0] = 2;
  for (size_t i = 0; i < count; ++i) row[1 + i] = uint8_t(samples[i] - above[i]);
}

// One segment's IDAT chunk, whole: its deflate blocks (after the zlib
// stream's head in the first segment; the last segment's blocks end the
// stream, the others stop at a byte's end), and the Adler-32 sum of its rows.
struct TSegment {
  std::unique_ptr<uint8_t[]> Chunk;
  size_t Size = 0, Room = 0;
  uint32_t Adler = 1;
  size_t RowBytes = 0;
};

class TSegmentDeflater {
public:
  TSegmentDeflater() : FLevel(ISAL_DEF_LVL1_DEFAULT) {}
  void Start(TSegment& segment, bool first) {
    isal_deflate_init(&FStream);
    FStream.level = 1;
    FStream.level_buf = FLevel.data();
    FStream.level_buf_size = uint32_t(FLevel.size());
    FStream.gzip_flag = IGZIP_DEFLATE;
    FSegment = &segment;
    // Room for the rows as they are and deflate's worst case over them; not
    // zeroed, as deflate writes it.
    Grow(segment.RowBytes + segment.RowBytes / 64 + 1024);
    segment.Size = 8;  // the chunk's length and type, once known
    if (first) {
      segment.Chunk[8] = 0x78;  // zlib's head: deflate, the fastest level
      segment.Chunk[9] = 0x01;
      segment.Size = 10;
    }
  }
  // Deflates one filtered row; the segment's last row flushes its blocks.
  bool Row(const uint8_t* row, size_t size, bool segmentEnd, bool streamEnd) {
    FStream.next_in = const_cast<uint8_t*>(row);
    FStream.avail_in = uint32_t(size);
    FStream.flush = segmentEnd && !streamEnd ? SYNC_FLUSH : NO_FLUSH;
    FStream.end_of_stream = streamEnd ? 1 : 0;
    for (;;) {
      TSegment& s = *FSegment;
      if (s.Room - s.Size < 4096) Grow(s.Room + s.Room / 2);
      FStream.next_out = s.Chunk.get() + s.Size;
      FStream.avail_out = uint32_t(std::min<size_t>(s.Room - s.Size, UINT32_MAX));
      const uint32_t room = FStream.avail_out;
      if (isal_deflate(&FStream) != COMP_OK) return false;
      s.Size += room - FStream.avail_out;
      // A flush is whole once deflate stops short of the room it had.
      const bool done = streamEnd ? FStream.internal_state.state == ZSTATE_END : !segmentEnd || FStream.avail_out > 0;
      if (FStream.avail_in == 0 && done) return true;
    }
  }
  // The chunk's head and its CRC.
  void Finish() {
    TSegment& s = *FSegment;
    Grow(s.Size + 4);
    WriteBE32(s.Chunk.get(), uint32_t(s.Size - 8));
    std::memcpy(s.Chunk.get() + 4, "IDAT", 4);
    WriteBE32(s.Chunk.get() + s.Size, ChunkCrc("IDAT", s.Chunk.get() + 8, s.Size - 8));
    s.Size += 4;
  }

private:
  void Grow(size_t room) {
    TSegment& s = *FSegment;
    if (room <= s.Room) return;
    std::unique_ptr<uint8_t[]> more(new uint8_t[room]);
    if (s.Size) std::memcpy(more.get(), s.Chunk.get(), s.Size);
    s.Chunk = std::move(more);
    s.Room = room;
  }

  isal_zstream FStream{};
  std::vector<uint8_t> FLevel;
  TSegment* FSegment = nullptr;
};

void PutHeader(std::vector<uint8_t>& out, int width, int height, bool withAlpha) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  out.insert(out.end(), kSignature, kSignature + 8);
  std::vector<uint8_t> ihdr;
  AppendBE32(ihdr, uint32_t(width));
  AppendBE32(ihdr, uint32_t(height));
  ihdr.insert(ihdr.end(), {8, uint8_t(withAlpha ? 6 : 2), 0, 0, 0});
  PutChunk(out, "IHDR", ihdr.data(), ihdr.size());
}

// The PNG of rows given by rgbAt(y) (blue, green, red) and, with alpha,
// alphaAt(y): its segments made on the worker threads, each from the row
// above it on, then put one after another. Rows that live in a file, valid
// only until the next is asked for, are read on the calling thread alone.
template <class RgbAt, class AlphaAt>
std::vector<uint8_t> EncodeRows(int width, int height, bool withAlpha, bool inFile, RgbAt rgbAt, AlphaAt alphaAt) {
  const size_t samples = size_t(width) * (withAlpha ? 4 : 3), rowBytes = 1 + samples;
  const int perSegment = int(std::clamp<size_t>(kSegmentBytes / rowBytes, 1, size_t(height)));
  const int count = (height + perSegment - 1) / perSegment;
  std::vector<TSegment> segments(static_cast<size_t>(count));
  std::atomic<bool> failed{false};
  IERunRowBands(count, inFile, [&](int firstSegment, int lastSegment, int) {
    TSegmentDeflater deflater;
    std::vector<uint8_t> here(samples), above(samples), row(rowBytes);
    for (int s = firstSegment; s <= lastSegment && !failed; ++s) {
      const int top = s * perSegment, bottom = std::min(height, top + perSegment);
      TSegment& segment = segments[size_t(s)];
      segment.RowBytes = rowBytes * size_t(bottom - top);
      deflater.Start(segment, s == 0);
      if (top > 0) GatherRow(rgbAt(top - 1), withAlpha ? alphaAt(top - 1) : nullptr, width, above.data());
      else std::fill(above.begin(), above.end(), uint8_t(0));
      for (int y = top; y < bottom && !failed; ++y) {
        GatherRow(rgbAt(y), withAlpha ? alphaAt(y) : nullptr, width, here.data());
        FilterUp(here.data(), above.data(), samples, row.data());
        segment.Adler = isal_adler32(segment.Adler, row.data(), rowBytes);
        if (!deflater.Row(row.data(), rowBytes, y == bottom - 1, y == height - 1)) failed = true;
        here.swap(above);
      }
      deflater.Finish();
    }
  });
  if (failed) return {};
  size_t size = 8 + 25 + 16 + 12;
  for (const TSegment& segment : segments) size += segment.Size;
  std::vector<uint8_t> png;
  png.reserve(size);
  PutHeader(png, width, height, withAlpha);
  uint32_t adler = 1;
  for (TSegment& segment : segments) {
    png.insert(png.end(), segment.Chunk.get(), segment.Chunk.get() + segment.Size);
    segment.Chunk.reset();  // held once, not twice, on the way
    adler = uint32_t(adler32_combine(adler, segment.Adler, z_off_t(segment.RowBytes)));
  }
  // The zlib stream's end: the sum over all rows, in a chunk of its own.
  uint8_t sum[4];
  WriteBE32(sum, adler);
  PutChunk(png, "IDAT", sum, 4);
  PutChunk(png, "IEND", nullptr, 0);
  return png;
}

// Whether every alpha sample of the rows is opaque.
bool AllOpaque(const TRawLayout& raw) {
  for (int y = 0; y < raw.Height; ++y) {
    const uint8_t* a = raw.Alpha + int64_t(y) * raw.AlphaRowLen;
    for (int x = 0; x < raw.Width; ++x)
      if (a[x] != 255) return false;
  }
  return true;
}

}  // namespace

std::vector<uint8_t> QuickPng(TIEBitmap& bitmap) {
  const int width = bitmap.Width(), height = bitmap.Height();
  if (width <= 0 || height <= 0) return {};
  TIEBitmap* source = &bitmap;
  std::unique_ptr<TIEBitmap> rgb;
  if (bitmap.PixelFormat() != ie24RGB) {
    rgb = TIEBitmap::CreateCopy(bitmap);
    rgb->SetPixelFormat(ie24RGB);
    source = rgb.get();
  }
  TIEBitmap* alpha = bitmap.HasAlphaChannel() && !bitmap.AlphaChannel()->Full() ? bitmap.AlphaChannel() : nullptr;
  const bool inFile = source->Location() == ieFile || (alpha && alpha->Location() == ieFile);
  if (inFile)
    return EncodeRows(
        width, height, alpha != nullptr, true, [&](int y) { return std::as_const(*source).ScanLine(y); },
        [&](int y) { return std::as_const(*alpha).ScanLine(y); });
  // The workers read the rows through addresses taken here, not through the
  // bitmaps, which are not theirs to ask.
  std::vector<const uint8_t*> rgbRows(static_cast<size_t>(height)), alphaRows(alpha ? static_cast<size_t>(height) : 0);
  for (int y = 0; y < height; ++y) {
    rgbRows[size_t(y)] = std::as_const(*source).ScanLine(y);
    if (alpha) alphaRows[size_t(y)] = std::as_const(*alpha).ScanLine(y);
  }
  return EncodeRows(
      width, height, alpha != nullptr, false, [&](int y) { return rgbRows[size_t(y)]; },
      [&](int y) { return alphaRows[size_t(y)]; });
}

std::vector<uint8_t> RawPictureAsPng(const uint8_t* data, size_t size) {
  TRawLayout raw;
  if (!ReadRawLayout(data, size, raw)) return {};
  if (raw.Format != ie24RGB || raw.Rows == nullptr) {
    TIEBitmap bitmap;
    if (!LoadRawFromStream(bitmap, data, size, nullptr)) return {};
    return QuickPng(bitmap);
  }
  // A 24-bit picture is encoded from the block's rows where they lie: the
  // clipboard's copy is not copied again. The alpha goes in as a loaded
  // bitmap's would: unless the writer said it is opaque and its rows are.
  const bool withAlpha = raw.Alpha && !(raw.AlphaFullClaimed && AllOpaque(raw));
  return EncodeRows(
      raw.Width, raw.Height, withAlpha, false, [&](int y) { return raw.Rows + int64_t(y) * raw.RowLen; },
      [&](int y) { return raw.Alpha + int64_t(y) * raw.AlphaRowLen; });
}
