#include "imaging/core/ie_raw_stream.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "imaging/core/ie_bitmap.h"
#include "platform/rtl/row_bands.h"
#include "platform/rtl/streams.h"

namespace {

constexpr char kMagic[12] = {'T', 'I', 'E', 'B', 'I', 'T', 'M', 'A', 'P', 'R', 'A', 'W'};
constexpr int64_t kFixedBytes = 76;

int64_t AlphaRowLen(int width) { return (int64_t(width) + 3) / 4 * 4; }

// Row length of a bitmap written with the given alignment in bits.
int64_t StoredRowLen(int width, int bitsPerPixel, int alignmentBits) {
  const int64_t bits = int64_t(width) * bitsPerPixel;
  return (bits + alignmentBits - 1) / alignmentBits * alignmentBits / 8;
}

struct TRawHeader {
  std::vector<TRGB> palette;
  int32_t width = 0, height = 0;
  uint8_t format = 0, full = 0, adjust = 0;
  int32_t colorCount = 0, contrast = 0, alignment = 0;
  double rangeMin = 0, rangeMax = 0;
  int32_t brightness[4] = {};
};

template <class T>
bool Get(TStream& s, T& v) {
  return s.ReadFull(&v, sizeof(T)) == int64_t(sizeof(T));
}

bool ReadHeader(TStream& s, TRawHeader& h) {
  char magic[12];
  if (s.ReadFull(magic, 12) != 12 || std::memcmp(magic, kMagic, 12) != 0) return false;
  int32_t version = 0, n = 0;
  if (!Get(s, version) || version < 0 || !Get(s, n) || n < 0 || n > 65536) return false;
  if (s.Remaining() < 3 * int64_t(n)) return false;
  h.palette.resize(size_t(n));
  if (n && s.ReadFull(h.palette.data(), 3 * int64_t(n)) != 3 * int64_t(n)) return false;
  if (!Get(s, h.width) || !Get(s, h.height) || !Get(s, h.format) || !Get(s, h.full) || !Get(s, h.colorCount) ||
      !Get(s, h.rangeMin) || !Get(s, h.rangeMax) || s.ReadFull(h.brightness, 16) != 16 || !Get(s, h.adjust) ||
      !Get(s, h.contrast) || !Get(s, h.alignment))
    return false;
  if (h.width < 0 || h.height < 0 || h.format >= kIEFormatCount) return false;
  // Alignments a row can have: whole bytes, at most 1024 bits.
  return h.alignment >= 8 && h.alignment <= 1024 && h.alignment % 8 == 0;
}

bool Stopped(const std::atomic<bool>* stop) { return stop && stop->load(std::memory_order_relaxed); }

bool ReadRows(TStream& s, TIEBitmap& b, int64_t storedRowLen, const std::atomic<bool>* stop) {
  const int64_t keep = std::min<int64_t>(storedRowLen, b.RowLen());
  std::vector<uint8_t> row(static_cast<size_t>(storedRowLen));
  for (int y = 0; y < b.Height(); ++y) {
    if (Stopped(stop) || s.ReadFull(row.data(), storedRowLen) != storedRowLen) return false;
    std::memcpy(b.ScanLine(y), row.data(), size_t(keep));
  }
  return true;
}

}  // namespace

int64_t RawSize(TIEBitmap& bitmap) {
  const int n = bitmap.PixelFormat() == ie8p ? bitmap.PaletteLength() : 0;
  int64_t size = kFixedBytes + 3 * int64_t(n) + int64_t(bitmap.Height()) * bitmap.RowLen();
  if (bitmap.HasAlphaChannel()) size += int64_t(bitmap.Height()) * bitmap.AlphaChannel()->RowLen() + 1;
  return size;
}

namespace {

// The caller's block of RawSize bytes as a stream to write into.
class TBlockWriter : public TStream {
public:
  TBlockWriter(uint8_t* block, int64_t size) : FBlock(block), FSize(size) {}
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void* buffer, int64_t count) override {
    const int64_t n = std::clamp<int64_t>(FSize - FPosition, 0, std::max<int64_t>(count, 0));
    if (n > 0) std::memcpy(FBlock + FPosition, buffer, size_t(n));
    FPosition += n;
    return n;
  }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    const int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? FPosition : FSize;
    FPosition = std::clamp<int64_t>(base + offset, 0, FSize);
    return FPosition;
  }
  int64_t Size() override { return FSize; }
  // The next bytes of the block to be written in place (the position moved
  // past them), or null when the block has not that many left.
  uint8_t* Take(int64_t bytes) {
    if (bytes < 0 || FSize - FPosition < bytes) return nullptr;
    uint8_t* at = FBlock + FPosition;
    FPosition += bytes;
    return at;
  }

private:
  uint8_t* FBlock;
  int64_t FSize;
  int64_t FPosition = 0;
};

// Room for bytes more at the stream's position; a stream that cannot grow is
// simply written on.
void Grow(TStream& stream, int64_t bytes) {
  try {
    const int64_t want = stream.Position() + bytes;
    if (stream.Size() < want) {
      const int64_t at = stream.Position();
      stream.SetSize(want);
      stream.SetPosition(at);
    }
  } catch (const std::exception&) {
  }
}

// One row of a bitmap, its pixels' bits as they are and every bit after them
// (those left in the last pixel byte, the padding to the row's alignment) as
// zero: nothing a row's memory happened to hold past its pixels goes out with
// them, to the clipboard or into a file.
void PutRow(uint8_t* out, const uint8_t* row, int64_t rowLen, int64_t pixelBits) {
  const int64_t whole = std::min(pixelBits / 8, rowLen);
  std::memcpy(out, row, size_t(whole));
  int64_t written = whole;
  if (const int rest = int(pixelBits % 8); rest && written < rowLen) out[written++] = uint8_t(row[whole] & (0xFF00 >> rest));
  std::memset(out + written, 0, size_t(rowLen - written));
}

void WriteRow(TStream& stream, const uint8_t* row, int64_t rowLen, int64_t pixelBits) {
  const int64_t whole = std::min(pixelBits / 8, rowLen);
  stream.WriteBuffer(row, whole);
  int64_t written = whole;
  if (const int rest = int(pixelBits % 8); rest && written < rowLen) {
    const uint8_t last = uint8_t(row[whole] & (0xFF00 >> rest));
    stream.WriteBuffer(&last, 1);
    ++written;
  }
  static constexpr uint8_t kZeros[64] = {};
  while (written < rowLen) {
    const int64_t n = std::min<int64_t>(rowLen - written, sizeof kZeros);
    stream.WriteBuffer(kZeros, n);
    written += n;
  }
}

// Every row of rows, one after another. Into a block the rows are put in
// place in bands over the parked threads: a new block of many megabytes costs
// mostly the kernel's first touch of each of its pages, which a single thread
// takes one at a time (Ctrl+C on a big photo would hold the window that long).
void WriteRows(TIEBitmap& rows, TStream& stream) {
  const int64_t rowLen = rows.RowLen();
  const int64_t pixelBits = int64_t(rows.Width()) * IEBitsPerPixel(rows.PixelFormat());
  // Rows kept in a temporary file or made on request are had one at a time;
  // the others' addresses are taken here, on the calling thread. A tall
  // narrow picture's addresses can take more memory than its rows (eight
  // bytes a row against four): where they cannot be had, its rows go one at
  // a time as into a stream, which needs no memory at all.
  auto* block = rows.Location() != ieFile && !rows.IsVirtual() ? dynamic_cast<TBlockWriter*>(&stream) : nullptr;
  const int64_t bytes = int64_t(rows.Height()) * rowLen;
  if (block && block->Size() - block->Position() >= bytes) {
    std::vector<const uint8_t*> from;
    try {
      from.resize(size_t(rows.Height()));
    } catch (const std::bad_alloc&) {
    }
    if (from.size() == size_t(rows.Height())) {
      for (int y = 0; y < rows.Height(); ++y) from[size_t(y)] = rows.ScanLine(y);
      uint8_t* out = block->Take(bytes);
      RunCopyBands(size_t(bytes), rows.Height(), [&](int first, int last) {
        for (int y = first; y <= last; ++y) PutRow(out + int64_t(y) * rowLen, from[size_t(y)], rowLen, pixelBits);
      });
      return;
    }
  }
  for (int y = 0; y < rows.Height(); ++y) WriteRow(stream, rows.ScanLine(y), rowLen, pixelBits);
}

void WriteRaw(TIEBitmap& bitmap, TStream& stream, bool presize) {
  stream.WriteBuffer(kMagic, 12);
  stream.WriteValue<int32_t>(0);
  const int32_t n = bitmap.PixelFormat() == ie8p ? bitmap.PaletteLength() : 0;
  stream.WriteValue(n);
  for (int i = 0; i < n; ++i) {
    TRGB c;
    bitmap.GetPaletteColor(i, c);
    stream.WriteValue(c);
  }
  stream.WriteValue<int32_t>(bitmap.Width());
  stream.WriteValue<int32_t>(bitmap.Height());
  stream.WriteValue<uint8_t>(bitmap.PixelFormat());
  stream.WriteValue<uint8_t>(bitmap.Full() ? 1 : 0);
  stream.WriteValue<int32_t>(bitmap.PaletteColorCount());
  stream.WriteValue<double>(bitmap.RangeMin());
  stream.WriteValue<double>(bitmap.RangeMax());
  const int32_t brightness[4] = {bitmap.BrightnessRed(), bitmap.BrightnessGreen(), bitmap.BrightnessBlue(),
                                 bitmap.BrightnessFourth()};
  stream.WriteBuffer(brightness, 16);
  stream.WriteValue<uint8_t>(bitmap.AdjustDisplay() ? 1 : 0);
  stream.WriteValue<int32_t>(bitmap.Contrast());
  stream.WriteValue<int32_t>(bitmap.RowAlignment());
  if (presize) Grow(stream, int64_t(bitmap.Height()) * bitmap.RowLen());
  WriteRows(bitmap, stream);
  stream.WriteValue<uint8_t>(bitmap.HasAlphaChannel() ? 1 : 0);
  if (!bitmap.HasAlphaChannel()) return;
  TIEBitmap* a = bitmap.AlphaChannel();
  if (presize) Grow(stream, int64_t(a->Height()) * a->RowLen());
  WriteRows(*a, stream);
  stream.WriteValue<uint8_t>(a->Full() ? 1 : 0);
}

bool ReadRaw(TIEBitmap& bitmap, TStream& stream, const std::atomic<bool>* stop) {
  TRawHeader h;
  if (!ReadHeader(stream, h)) return false;
  const TIEBitmapFormat format = TIEBitmapFormat(h.format);
  const bool empty = h.width == 0 || h.height == 0 || format == ieNoFormat;
  const int64_t rowLen = empty ? 0 : StoredRowLen(h.width, IEBitsPerPixel(format), h.alignment);
  // Nothing is allocated for rows the data cannot hold.
  if (rowLen && (stream.Remaining() - 1) / rowLen < h.height) return false;
  TIEBitmap loaded;
  loaded.SetMemoryLimit(bitmap.MemoryLimit());
  if (!empty) {
    if (h.alignment != 32) {
      loaded.SetLocation(ieMemory);
      loaded.SetRowAlignment(h.alignment);
    }
    if (!loaded.Allocate(h.width, h.height, format)) return false;
    const int n = std::min<int>(int(h.palette.size()), loaded.PaletteLength());
    for (int i = 0; i < n; ++i) loaded.SetPaletteColor(i, h.palette[size_t(i)]);
    if (!ReadRows(stream, loaded, rowLen, stop)) return false;
  }
  loaded.SetFull(h.full != 0);
  loaded.SetPaletteColorCount(h.colorCount);
  loaded.SetRange(h.rangeMin, h.rangeMax);
  loaded.SetBrightness(h.brightness[0], h.brightness[1], h.brightness[2]);
  loaded.SetBrightnessFourth(h.brightness[3]);
  loaded.SetAdjustDisplay(h.adjust != 0);
  loaded.SetContrast(h.contrast);
  uint8_t hasAlpha = 0;
  if (!Get(stream, hasAlpha)) return false;
  if (hasAlpha && !empty) {
    const int64_t alphaRowLen = AlphaRowLen(h.width);
    if (stream.Remaining() / alphaRowLen < h.height) return false;
    TIEBitmap* a = loaded.AlphaChannel();
    if (!a || !ReadRows(stream, *a, alphaRowLen, stop)) return false;
    uint8_t full = 0;
    Get(stream, full);  // a missing last byte leaves the channel marked as not full
    a->SetFull(full != 0);
  }
  // As Assign, which keeps the bitmap as it was where the copy cannot be had.
  bitmap.AssignFrom(loaded, stop);
  if (Stopped(stop)) return false;
  // The display settings are the stream's too; a copy of the pixels does not carry them.
  bitmap.SetFull(loaded.Full());
  bitmap.SetPaletteColorCount(loaded.PaletteColorCount());
  bitmap.SetRange(loaded.RangeMin(), loaded.RangeMax());
  bitmap.SetBrightness(loaded.BrightnessRed(), loaded.BrightnessGreen(), loaded.BrightnessBlue());
  bitmap.SetBrightnessFourth(loaded.BrightnessFourth());
  bitmap.SetAdjustDisplay(loaded.AdjustDisplay());
  bitmap.SetContrast(loaded.Contrast());
  if (!loaded.HasAlphaChannel()) bitmap.RemoveAlphaChannel();
  return true;
}

}  // namespace

void SaveRawToStream(TIEBitmap& bitmap, uint8_t* memory, TStream* stream, bool presize) {
  if (memory != nullptr) {
    TBlockWriter block(memory, RawSize(bitmap));
    WriteRaw(bitmap, block, false);
  } else if (stream != nullptr) {
    WriteRaw(bitmap, *stream, presize);
  }
}

bool ReadRawLayout(const uint8_t* memory, size_t size, TRawLayout& layout) {
  if (memory == nullptr) return false;
  TCustomMemoryStream s(memory, int64_t(size));
  TRawHeader h;
  if (!ReadHeader(s, h)) return false;
  TRawLayout l;
  l.Format = TIEBitmapFormat(h.format);
  l.Width = h.width;
  l.Height = h.height;
  // The palette lies before the geometry: 12 bytes of magic, the version and the count.
  l.Palette = h.palette.empty() ? nullptr : memory + 20;
  l.PaletteCount = int(h.palette.size());
  const bool empty = h.width == 0 || h.height == 0 || l.Format == ieNoFormat;
  l.RowLen = empty ? 0 : StoredRowLen(h.width, IEBitsPerPixel(l.Format), h.alignment);
  if (l.RowLen && (s.Remaining() - 1) / l.RowLen < h.height) return false;
  if (l.RowLen) {
    l.Rows = memory + s.Position();
    s.Seek(l.RowLen * h.height, soCurrent);
  }
  uint8_t hasAlpha = 0;
  if (!Get(s, hasAlpha)) return false;
  if (hasAlpha && !empty) {
    l.AlphaRowLen = AlphaRowLen(h.width);
    if (s.Remaining() / l.AlphaRowLen < h.height) return false;
    l.Alpha = memory + s.Position();
    s.Seek(l.AlphaRowLen * h.height, soCurrent);
    uint8_t full = 0;
    Get(s, full);  // a missing last byte leaves the channel marked as not full
    l.AlphaFullClaimed = full != 0;
  }
  layout = l;
  return true;
}

bool LoadRawFromStream(TIEBitmap& bitmap, const uint8_t* memory, size_t size, TStream* stream,
                       const std::atomic<bool>* stop) {
  if (memory != nullptr) {
    TCustomMemoryStream s(memory, int64_t(size));
    return ReadRaw(bitmap, s, stop);
  }
  return stream != nullptr && ReadRaw(bitmap, *stream, stop);
}
