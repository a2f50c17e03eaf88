#include "imaging/io/clipboard_png.h"

#include <isa-l/igzip_lib.h>

#include <cstring>
#include <memory>

#include "imaging/core/ie_bitmap.h"
#include "imaging/core/ie_raw_stream.h"
#include "pictures/png/png_chunks.h"
#include "platform/rtl/byte_order.h"

namespace {

constexpr size_t kChunkBytes = 1 << 20;

void PutChunk(std::vector<uint8_t>& out, const char* type, const uint8_t* data, size_t size) {
  AppendBE32(out, uint32_t(size));
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data, data + size);
  AppendBE32(out, ChunkCrc(type, data, size));
}

// One zlib stream over the rows, cut into IDAT chunks as its output fills.
class TIdatWriter {
public:
  explicit TIdatWriter(std::vector<uint8_t>& out) : FOut(out), FLevel(ISAL_DEF_LVL1_DEFAULT), FBuffer(kChunkBytes) {
    isal_deflate_init(&FStream);
    FStream.level = 1;
    FStream.level_buf = FLevel.data();
    FStream.level_buf_size = uint32_t(FLevel.size());
    FStream.gzip_flag = IGZIP_ZLIB;
  }
  bool Row(const uint8_t* row, size_t size, bool last) {
    FStream.next_in = const_cast<uint8_t*>(row);
    FStream.avail_in = uint32_t(size);
    FStream.end_of_stream = last ? 1 : 0;
    while (FStream.avail_in > 0 || (last && FStream.internal_state.state != ZSTATE_END)) {
      FStream.next_out = FBuffer.data();
      FStream.avail_out = uint32_t(FBuffer.size());
      if (isal_deflate(&FStream) != COMP_OK) return false;
      const size_t made = FBuffer.size() - FStream.avail_out;
      if (made) PutChunk(FOut, "IDAT", FBuffer.data(), made);
    }
    return true;
  }

private:
  std::vector<uint8_t>& FOut;
  isal_zstream FStream{};
  std::vector<uint8_t> FLevel;
  std::vector<uint8_t> FBuffer;
};

// A row of the PNG: the filter byte (none) and the samples in R, G, B(, A)
// order from the bitmap's B, G, R and its alpha row.
void GatherRow(const uint8_t* bgr, const uint8_t* alpha, int width, uint8_t* row) {
  *row++ = 0;
  if (!alpha) {
    for (int x = 0; x < width; ++x, bgr += 3, row += 3) {
      row[0] = bgr[2];
      row[1] = bgr[1];
      row[2] = bgr[0];
    }
    return;
  }
  for (int x = 0; x < width; ++x, bgr += 3, row += 4) {
    row[0] = bgr[2];
    row[1] = bgr[1];
    row[2] = bgr[0];
    row[3] = alpha[x];
  }
}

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
// alphaAt(y); each row is gathered into one buffer and deflated from there.
template <class RgbAt, class AlphaAt>
std::vector<uint8_t> EncodeRows(int width, int height, bool withAlpha, RgbAt rgbAt, AlphaAt alphaAt) {
  std::vector<uint8_t> png;
  std::vector<uint8_t> row(1 + size_t(width) * (withAlpha ? 4 : 3));
  // Room for the rows as they are and deflate's worst case over them, so the
  // PNG of a big photo is not moved (and held twice) each time it outgrows its
  // buffer; pages that are never written are never taken.
  const size_t rows = row.size() * size_t(height);
  png.reserve(rows + rows / 64 + (size_t(64) << 10));
  PutHeader(png, width, height, withAlpha);
  TIdatWriter idat(png);
  for (int y = 0; y < height; ++y) {
    GatherRow(rgbAt(y), withAlpha ? alphaAt(y) : nullptr, width, row.data());
    if (!idat.Row(row.data(), row.size(), y == height - 1)) return {};
  }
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
  return EncodeRows(
      width, height, alpha != nullptr, [&](int y) { return source->ScanLine(y); },
      [&](int y) { return alpha->ScanLine(y); });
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
      raw.Width, raw.Height, withAlpha, [&](int y) { return raw.Rows + int64_t(y) * raw.RowLen; },
      [&](int y) { return raw.Alpha + int64_t(y) * raw.AlphaRowLen; });
}
