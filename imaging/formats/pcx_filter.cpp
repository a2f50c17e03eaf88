/*
 * Reads and writes PCX pictures and the multipage DCX container built from them. A read decodes
 * the 128-byte header and fills params. It then decodes the planes line by line through
 * TPCXLineDecoder and DecodeRow into a 1-bit or 24-bit bitmap. A write first plans a source at the
 * asked depth, then the header and any quantized palette; it sends the rows through TPcxLineWriter
 * and ends 8-bit files with a 256-colour palette. DCX reading picks one page from the offset table
 * and hands it to the PCX reader. DCX writing rebuilds the whole container in memory with the new
 * page inserted, then replaces the stream's bytes from the DCX start.
 */
#include "imaging/formats/pcx_filter.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "imaging/core/ie_bilevel.h"
#include "imaging/core/ie_bitmap.h"
#include "imaging/core/ie_quantizer.h"
#include "imaging/core/ie_streams.h"
#include "imaging/core/ie_view_link.h"
#include "imaging/formats/filter_rows.h"
#include "imaging/io/io_params.h"
#include "imaging/io/io_types.h"
#include "pictures/pcx/pcx_image.h"
#include "platform/rtl/byte_order.h"
#include "platform/rtl/streams.h"
#include "imaging/io/format_descriptor.h"

namespace {

// Fixed header size; a picture's data begins right after it.
constexpr int kHeaderSize = 128;
// 256 entries of three bytes each, in red, green, blue order.
constexpr int kEndPaletteSize = 768;
// A run byte repeats its value at most 63 times.
constexpr int kMaxRun = 63;

// The plane layouts the reader decodes.
enum TPCXLayout { plOther, pl1Bit, pl4Bit, pl8Bit, pl16Planes, pl24Bit };

// Only these five plane and bit combinations decode; any other, such as 2 bits on one plane,
// becomes plOther, which ReadBody refuses only after params are filled.
TPCXLayout LayoutOf(const TPCXHeader& h) {
  if (h.Planes == 1 && h.BitsPerPixel == 1) return pl1Bit;
  if (h.Planes == 1 && h.BitsPerPixel == 4) return pl4Bit;
  if (h.Planes == 1 && h.BitsPerPixel == 8) return pl8Bit;
  if (h.Planes == 4 && h.BitsPerPixel == 1) return pl16Planes;
  if (h.Planes == 3 && h.BitsPerPixel == 8) return pl24Bit;
  return plOther;
}

// Lines of bytes from the picture's data, stored or run-length coded. A run
// may cross the end of a line (and of a plane): what it still owes is kept for
// the next line.
struct TPCXLineDecoder {
  const uint8_t* data;
  int64_t size;
  bool coded;
  // The read position and the pending run both carry over between calls, so lines must be asked
  // for in file order.
  int64_t pos = 0;
  // Bytes of the current run not yet handed out: a run of 40 that meets a line with 10 bytes left
  // leaves 30 for the next line.
  int pendingCount = 0;
  uint8_t pendingValue = 0;

  // Fills count bytes; false when the data ends first.
  bool Line(uint8_t* out, int64_t count) {
    // Stored data is copied as it is; a line needing more bytes than remain fails without a
    // partial copy.
    if (!coded) {
      if (size - pos < count) return false;
      std::memcpy(out, data + pos, size_t(count));
      pos += count;
      return true;
    }
    int64_t k = 0;
    while (k < count) {
      if (pendingCount > 0) {
        const int64_t n = std::min<int64_t>(pendingCount, count - k);
        std::memset(out + k, pendingValue, size_t(n));
        k += n;
        pendingCount -= int(n);
        continue;
      }
      if (pos >= size) return false;
      const uint8_t b = data[pos++];
      // Bytes below 0xC0 are literal. From 0xC0 up, the low six bits count a run of the byte that
      // follows: 0xC5 0x20 gives five 0x20 bytes, and 0xC0 gives none.
      if (b < 0xC0) {
        out[k++] = b;
        continue;
      }
      // A run byte as the data's last byte has no value to repeat, so the line fails.
      if (pos >= size) return false;
      pendingCount = b - 0xC0;
      pendingValue = data[pos++];
    }
    return true;
  }
};

// Reads three bytes per entry: red, green, blue.
TRGB PaletteEntry(const uint8_t* rgb, int index) { return MakeRGB(rgb[3 * index], rgb[3 * index + 1], rgb[3 * index + 2]); }

// Replaces whatever palette params held with count entries.
void SetPalette(TIOParamsVals& params, const uint8_t* rgb, int count) {
  params.FreePalette();
  params.Palette.resize(size_t(count));
  for (int i = 0; i < count; ++i) params.Palette[size_t(i)] = PaletteEntry(rgb, i);
  params.PaletteCount = count;
}

// The 256-colour palette that ends 8-bit pictures, when the data holds one;
// a grey ramp otherwise.
void ReadEndPalette(TStream& stream, int64_t start, int64_t size, uint8_t out[kEndPaletteSize]) {
  // The grey ramp stays when the data after the header is shorter than a palette, or when the last
  // 768 bytes cannot be read.
  for (int i = 0; i < 256; ++i) out[3 * i] = out[3 * i + 1] = out[3 * i + 2] = uint8_t(i);
  if (size - kHeaderSize < kEndPaletteSize) return;
  // The palette is taken as the last 768 bytes of the picture's size counted from start; the
  // position is left there, so the caller has to seek back.
  stream.SetPosition(start + size - kEndPaletteSize);
  uint8_t buffer[kEndPaletteSize];
  if (stream.ReadFull(buffer, kEndPaletteSize) == kEndPaletteSize) std::memcpy(out, buffer, kEndPaletteSize);
}

// Fills one bitmap row from one decoded line that holds all planes back to back, each bytesPerLine
// long. Colour rows take blue first, so a palette entry r, g, b lands as b, g, r.
void DecodeRow(TPCXLayout layout, const uint8_t* line, int bytesPerLine, int width, const uint8_t* header16,
               const uint8_t* palette256, uint8_t* row) {
  switch (layout) {
    // Bilevel lines are copied as packed bits, (width + 7) / 8 bytes, and the padding up to
    // bytesPerLine is dropped.
    case pl1Bit: std::memcpy(row, line, size_t((width + 7) / 8)); break;
    case pl8Bit:
      for (int x = 0; x < width; ++x) {
        const uint8_t* c = palette256 + 3 * line[x];
        row[3 * x] = c[2], row[3 * x + 1] = c[1], row[3 * x + 2] = c[0];
      }
      break;
    case pl4Bit:
      for (int x = 0; x < width; ++x) {
        // Even pixels take the high nibble and odd pixels the low one: byte 0x3A gives entry 3,
        // then entry 10, of the header's 16-colour map.
        const uint8_t* c = header16 + 3 * ((x & 1) ? line[x / 2] & 0x0F : line[x / 2] >> 4);
        row[3 * x] = c[2], row[3 * x + 1] = c[1], row[3 * x + 2] = c[0];
      }
      break;
    case pl24Bit:
      for (int x = 0; x < width; ++x) {
        // Planes come red, green, blue, each a full bytesPerLine long, so pixel x of the green
        // plane is at bytesPerLine + x.
        row[3 * x + 2] = line[x];
        row[3 * x + 1] = line[bytesPerLine + x];
        row[3 * x] = line[2 * bytesPerLine + x];
      }
      break;
    case pl16Planes:
      for (int x = 0; x < width; ++x) {
        // Plane p supplies bit p of the index: a pixel set in planes 0 and 2 takes entry 5.
        const uint8_t mask = kIEBitMask[x & 7];
        int index = 0;
        for (int p = 0; p < 4; ++p)
          if (line[p * bytesPerLine + x / 8] & mask) index |= 1 << p;
        const uint8_t* c = header16 + 3 * index;
        row[3 * x] = c[2], row[3 * x + 1] = c[1], row[3 * x + 2] = c[0];
      }
      break;
    case plOther: break;
  }
}

// Reads one PCX from the stream position; size is the number of bytes it may use. Every refusal
// goes through progress, and with paramsOnly the read stops once params are filled.
void ReadBody(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool paramsOnly, TProgressRecord& progress,
              int64_t size) {
  const int64_t start = stream.Position();
  // The picture cannot run past the stream, so size is clipped to the bytes left.
  size = std::min(size, stream.Size() - start);
  uint8_t raw[kHeaderSize];
  if (size < kHeaderSize || stream.ReadFull(raw, kHeaderSize) != kHeaderSize)
    return progress.Refuse("the header is cut short");
  TPCXHeader h;
  DecodePCXHeader(raw, h);
  if (h.Manufacturer != 10) return progress.Refuse("the manufacturer byte is not 10");
  if (h.BitsPerPixel > 8) return progress.Refuse("more than 8 bits a plane");
  if (h.Encoding > 1) return progress.Refuse("an encoding other than 0 or 1");
  // An upside-down window has no pixels, and lines shorter than their pixels
  // would be read past their end.
  if (h.XMax < h.XMin || h.YMax < h.YMin) return progress.Refuse("the window is upside down");
  if (h.Planes == 0 || h.BitsPerPixel == 0) return progress.Refuse("no planes or no bits");
  // Window bounds are inclusive: XMin 0 and XMax 639 give 640 pixels.
  const int width = int(h.XMax) - h.XMin + 1, height = int(h.YMax) - h.YMin + 1;
  // 640 pixels at 1 bit need 80 bytes, so a BytesPerLine of 79 is refused; the products are taken
  // in 64 bits.
  if (int64_t(h.BytesPerLine) * 8 < int64_t(width) * h.BitsPerPixel)
    return progress.Refuse("rows wider than their bytes per line");

  params.SetImageCount(1);
  // A zero resolution on either axis sends both axes to the defaults.
  if (h.HDpi == 0 || h.VDpi == 0) {
    params.SetDpiX(gDefaultDPIX);
    params.SetDpiY(gDefaultDPIY);
  } else {
    params.SetDpiX(h.HDpi);
    params.SetDpiY(h.VDpi);
  }
  uint8_t palette256[kEndPaletteSize];
  // A single plane of more than 4 bits takes its palette from the end of the file rather than from
  // the header.
  const bool endPalette = h.Planes == 1 && h.BitsPerPixel > 4;
  if (endPalette) {
    ReadEndPalette(stream, start, size, palette256);
    // ReadEndPalette moved the position to the file's end, so it returns to the first data byte.
    stream.SetPosition(start + kHeaderSize);
  }
  params.BitsPerSample = h.BitsPerPixel;
  params.SamplesPerPixel = h.Planes;
  params.Width = params.StoredWidth = width;
  params.Height = params.StoredHeight = height;
  params.PcxVersion = h.Version;
  params.FreePalette();
  if (endPalette) {
    SetPalette(params, palette256, 256);
  } else if (h.BitsPerPixel == 1 && h.Planes == 4) {
    SetPalette(params, h.ColorMap, 16);
    params.BitsPerSample = 4;
    params.SamplesPerPixel = 1;
  } else if (h.BitsPerPixel < 8) {
    // Fewer bits take 2 to the power of the bits entries, at most 16: a 1-bit picture gets 2 and a
    // 2-bit one gets 4.
    SetPalette(params, h.ColorMap, std::min(16, 1 << h.BitsPerPixel));
  }
  // A params-only read stops here, so even layouts that cannot be decoded still report their size
  // and palette.
  if (paramsOnly) return;

  const TPCXLayout layout = LayoutOf(h);
  if (layout == plOther) return progress.Refuse("a plane layout that is not read");
  // One decoded line holds every plane: 3 planes of 642 bytes make 1,926 bytes.
  const int64_t lineBytes = int64_t(h.BytesPerLine) * h.Planes;
  // The whole data after the header is read into memory at once, including an end palette when
  // there is one.
  std::vector<uint8_t> data(size_t(size - kHeaderSize));
  if (stream.ReadFull(data.data(), int64_t(data.size())) != int64_t(data.size()))
    return progress.Refuse(kRefusedStreamFailed);
  // Before allocating, DataCanFill weighs the bytes all rows need against the bytes read, with
  // kMaxRun for run-coded data and 1 for stored data.
  if (!DataCanFill(lineBytes * height, int64_t(data.size()), h.Encoding == 1 ? kMaxRun : 1))
    return progress.Refuse(kRefusedUnfilled);
  if (!bitmap.Allocate(width, height, layout == pl1Bit ? ie1g : ie24RGB)) return progress.Refuse(kRefusedNoMemory);

  std::vector<uint8_t> line(static_cast<size_t>(lineBytes));
  // Encoding 1 means run-length coded; 0 means stored.
  TPCXLineDecoder decoder{data.data(), int64_t(data.size()), h.Encoding == 1};
  progress.Step = 100.0 / height;
  TFilterRowProgress rp{progress};
  for (int y = 0; y < height; ++y) {
    rp.Row(y);
    // An abort keeps the decoded rows and blanks the rest.
    if (progress.Aborted()) return ClearBitmapRows(bitmap, y, height);
    if (!decoder.Line(line.data(), lineBytes)) {
      // The rows read stay; the rest of the picture is cleared.
      ClearBitmapRows(bitmap, y, height);
      return progress.Refuse(kRefusedRowsCut);
    }
    // Only the first width pixels of each plane are used; the rest of bytesPerLine is padding.
    DecodeRow(layout, line.data(), h.BytesPerLine, width, h.ColorMap, palette256, bitmap.ScanLine(y));
  }
}

// ---- writing ----

// One PCX being written: the rows' source and depth, the header and the
// palette chosen before the first byte.
struct TPcxWrite {
  TPcxWrite(TIEBitmap& b, TIOParamsVals& p) : source(b), params(p) {}
  TIEBitmap& source;
  TIOParamsVals& params;
  TIEBitmap* work = nullptr;  // the bitmap, or its 1-bit or 24-bit copy
  std::unique_ptr<TIEBitmap> copy;
  // Once planned, totalBits is the bits per pixel over all planes (1, 4, 8 or 24), and
  // bytesPerLine is one plane's line length, always even.
  int totalBits = 24, width = 0, height = 0, bytesPerLine = 0;
  TRGB c1 = MakeRGB(0, 0, 0), c2 = MakeRGB(255, 255, 255);  // a 1-bit picture's two colours, darker first
  TPCXHeader h{};
  // Set only for 4- and 8-bit pictures; it maps each 24-bit pixel to an index into palette.
  std::unique_ptr<TIEQuantizer> quantizer;
  std::vector<TRGB> palette;
};

// The rows' source at the depth the parameters ask; stops on a depth PCX does
// not have (a header for it would describe no picture).
void PlanPcxSource(TPcxWrite& p) {
  TIEBitmap& source = p.source;
  // Samples above 3 count as 3, so 8 bits with 4 samples are written as 24-bit.
  const int samples = std::min(p.params.SamplesPerPixel, 3);
  p.work = &source;
  if (p.params.BitsPerSample == 1) {
    p.totalBits = 1;
    if (source.PixelFormat() != ie1g) {
      // ConvertTwoColorTo1Bit is tried first with c1 and c2; when it gives nothing, a plain
      // conversion to ie1g is made.
      p.copy = ConvertTwoColorTo1Bit(source, p.c1, p.c2);
      if (!p.copy) {
        p.copy = std::make_unique<TIEBitmap>(source.Width(), source.Height(), ie1g);
        p.copy->ConvertFrom(source);
      }
      p.work = p.copy.get();
    }
    // The two colours come ordered with the bits that stand for them; a
    // second ordering here would exchange the colours and not the bits.
  } else {
    // 8 bits by 3 samples give 24 and 4 by 1 give 4, while 8 by 2 give 16 and stop.
    p.totalBits = p.params.BitsPerSample * samples;
    if (p.totalBits != 4 && p.totalBits != 8 && p.totalBits != 24) FilterStop("a depth PCX does not have");
    // 4- and 8-bit pictures also start from 24-bit RGB, because their indices come from the
    // quantizer's lookup of each pixel's colour.
    if (source.PixelFormat() != ie24RGB) {
      p.copy = std::make_unique<TIEBitmap>(source.Width(), source.Height(), ie24RGB);
      p.copy->ConvertFrom(source);
      p.work = p.copy.get();
    }
  }
  // Checked on the planned source, after any conversion.
  if (p.work->IsEmpty()) FilterStop(kRefusedEmptyPicture);
  p.width = p.work->Width(), p.height = p.work->Height();
}

// The header, and the palette (quantized from the rows' source) of a 4- or
// 8-bit picture.
void PlanPcxHeader(TPcxWrite& p) {
  TPCXHeader& h = p.h;
  const TIOParamsVals& params = p.params;
  h.Manufacturer = 10;
  h.Version = uint8_t(params.PcxVersion);
  h.Encoding = params.PcxCompression ? 1 : 0;
  // XMin and YMin stay 0 from the value-initialised header, so the window spans the full width and
  // height.
  h.XMax = uint16_t(p.width - 1);
  h.YMax = uint16_t(p.height - 1);
  // A resolution of 0 stays 0: the reader gives such a file the default.
  h.HDpi = uint16_t(std::clamp<int32_t>(params.DpiX, 0, 0xFFFF));
  h.VDpi = uint16_t(std::clamp<int32_t>(params.DpiY, 0, 0xFFFF));
  // PaletteInfo is 1 for every palette depth; only the 24-bit case below sets 0.
  h.PaletteInfo = 1;
  int bytesPerLine = p.width;
  switch (p.totalBits) {
    case 1:
      h.BitsPerPixel = 1, h.Planes = 1, bytesPerLine = (p.width + 7) / 8;
      // c1 fills colour map entry 0 and c2 entry 1.
      h.ColorMap[0] = p.c1.r, h.ColorMap[1] = p.c1.g, h.ColorMap[2] = p.c1.b;
      h.ColorMap[3] = p.c2.r, h.ColorMap[4] = p.c2.g, h.ColorMap[5] = p.c2.b;
      break;
    case 4:
      h.BitsPerPixel = 4, h.Planes = 1, bytesPerLine = (p.width + 1) / 2;
      p.palette.resize(16);
      // The quantizer builds 16 colours from the source into palette, and the header's colour map
      // holds them.
      p.quantizer = std::make_unique<TIEQuantizer>(*p.work, 16, p.palette.data());
      for (int i = 0; i < 16; ++i)
        h.ColorMap[3 * i] = p.palette[size_t(i)].r, h.ColorMap[3 * i + 1] = p.palette[size_t(i)].g,
                      h.ColorMap[3 * i + 2] = p.palette[size_t(i)].b;
      break;
    case 8:
      h.BitsPerPixel = 8, h.Planes = 1;
      p.palette.resize(256);
      // The 256-colour palette does not go in the header's colour map; WriteBody writes it after
      // the rows.
      p.quantizer = std::make_unique<TIEQuantizer>(*p.work, 256, p.palette.data());
      break;
    default: h.BitsPerPixel = 8, h.Planes = 3, h.PaletteInfo = 0; break;
  }
  // Lines are padded to an even byte count. At width 13 a line takes 2 bytes at 1 bit, 8 at 4 bits
  // (7 rounded up) and 14 at 8 bits per plane.
  bytesPerLine += bytesPerLine & 1;
  p.bytesPerLine = bytesPerLine;
  h.BytesPerLine = uint16_t(bytesPerLine);
}

// Plane lines out to the stream: run-length coded, or raw and padded to the
// bytes per line.
struct TPcxLineWriter {
  // plane has one byte beyond lineBytes, and coded has room for two bytes per input byte plus a
  // pad, the most EncodePCXLine can emit.
  TPcxLineWriter(TFilterWriter& writer, bool rle, int lineBytes)
      : w(writer), encoded(rle), bytesPerLine(lineBytes), plane(size_t(lineBytes) + 1, 0),
        coded(size_t(2 * lineBytes + 2)) {}
  TFilterWriter& w;
  bool encoded;
  int bytesPerLine;
  std::vector<uint8_t> plane;
  std::vector<uint8_t> coded;
  // Writes count bytes taken every stride bytes from offset, so one plane can be pulled out of
  // interleaved pixels.
  void Put(const uint8_t* bytes, int count, int stride, int offset) {
    if (encoded) {
      w.Put(coded.data(), EncodePCXLine(coded.data(), bytes, count, stride, offset));
      return;
    }
    // Zeroing first makes the padding between count and bytesPerLine zero.
    std::fill(plane.begin(), plane.end(), 0);
    for (int i = 0; i < count; ++i) plane[size_t(i)] = bytes[int64_t(i) * stride + offset];
    w.Put(plane.data(), bytesPerLine);
  }
};

// One row of the picture as its plane lines.
void PutPcxRow(TPcxWrite& p, TPcxLineWriter& out, const uint8_t* row, std::vector<uint8_t>& indices) {
  const int width = p.width;
  // For 4- and 8-bit pictures the row comes from the 24-bit source and is read as TRGB pixels for
  // the quantizer.
  const TRGB* colors = reinterpret_cast<const TRGB*>(row);
  switch (p.totalBits) {
    case 1: out.Put(row, (width + 7) / 8, 1, 0); break;
    case 4:
      // indices is cleared because 4-bit pixels are ORed into it two per byte: entries 3 and 10
      // for pixels 0 and 1 give 0x3A.
      std::fill(indices.begin(), indices.end(), 0);
      for (int x = 0; x < width; ++x) {
        const int index = p.quantizer->GetIndex(colors[x]) & 0x0F;
        indices[size_t(x / 2)] |= uint8_t((x & 1) ? index : index << 4);
      }
      out.Put(indices.data(), (width + 1) / 2, 1, 0);
      break;
    case 8:
      for (int x = 0; x < width; ++x) indices[size_t(x)] = uint8_t(p.quantizer->GetIndex(colors[x]));
      out.Put(indices.data(), width, 1, 0);
      break;
    default:
      // Three planes come from the interleaved row with stride 3, at offsets 2, 1, then 0. Since
      // rows are stored blue first, this gives red, green, blue planes in file order.
      for (int k = 0; k < 3; ++k) out.Put(row, width, 3, 2 - k);
      break;
  }
}

void WriteBody(TStream& stream, TIEBitmap& source, TIOParamsVals& params, TProgressRecord& progress) {
  if (source.IsEmpty()) return progress.Refuse(kRefusedEmptyPicture);
  // 65536 is the largest side whose maximum coordinate, width minus 1, fits the header's 16 bits.
  if (source.Width() > 65536 || source.Height() > 65536) return progress.Refuse(kRefusedPictureTooLarge);
  TPcxWrite p{source, params};
  PlanPcxSource(p);
  PlanPcxHeader(p);
  uint8_t raw[kHeaderSize];
  EncodePCXHeader(p.h, raw);
  TFilterWriter w{stream, progress};
  w.Put(raw, kHeaderSize);

  // The lines are coded as the header's Encoding states, so the reader sees the same choice.
  TPcxLineWriter out{w, p.h.Encoding == 1, p.bytesPerLine};
  std::vector<uint8_t> indices(size_t(p.bytesPerLine) + 1, 0);
  progress.Step = 100.0 / p.height;
  for (int y = 0; y < p.height && !progress.Aborted(); ++y) {
    // Reports the percent done as each row starts.
    progress.Report(int(y * 100 / p.height));
    PutPcxRow(p, out, p.work->ScanLine(y), indices);
  }
  // The 8-bit palette follows the rows after a byte 12, as r, g, b per entry; it is left out when
  // the write was aborted.
  if (p.totalBits == 8 && !progress.Aborted()) {
    uint8_t end[1 + kEndPaletteSize];
    end[0] = 12;
    for (int i = 0; i < 256; ++i)
      end[1 + 3 * i] = p.palette[size_t(i)].r, end[2 + 3 * i] = p.palette[size_t(i)].g,
                  end[3 + 3 * i] = p.palette[size_t(i)].b;
    w.Put(end, sizeof end);
  }
}

}  // namespace

// Run-length codes count bytes read at offset + i × stride and returns how many bytes it wrote.
// Runs reach at most kMaxRun. A lone byte below 0xC0 is written as it is, but a lone byte from
// 0xC0 up needs the count byte 0xC1 so it is not read as a run. Example: 7, 7, 7, 0xD0 gives 0xC3,
// 7, 0xC1, 0xD0.
int EncodePCXLine(uint8_t* destination, const uint8_t* source, int count, int stride, int offset) {
  int out = 0;
  auto at = [&](int i) { return source[int64_t(i) * stride + offset]; };
  for (int i = 0; i < count;) {
    const uint8_t b = at(i);
    int run = 1;
    while (i + run < count && run < kMaxRun && at(i + run) == b) ++run;
    if (run > 1 || b >= 0xC0) destination[out++] = uint8_t(0xC0 + run);
    destination[out++] = b;
    i += run;
  }
  // An odd count gets a trailing literal 0, so the output decodes to count + 1 bytes, the even
  // bytesPerLine the header states.
  if (count & 1) destination[out++] = 0;
  return out;
}

// A DCX read also comes here, with the size of its page.
void ReadPCXStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool paramsOnly,
                   TProgressRecord& progress, int64_t size) {
  FilterEdge(progress, [&] { ReadBody(stream, bitmap, params, paramsOnly, progress, size); });
}

void WritePCXStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRecord& progress) {
  FilterEdge(progress, [&] { WriteBody(stream, bitmap, params, progress); });
}

// ---- DCX ----
// Page offsets count from the first byte of the DCX, which is the start of
// the stream for a file and the position of the DCX inside a larger stream.

namespace {

// The magic at the position and every page inside the stream; the table is
// read. Null when it is sound, else why it is refused.
const char* ReadDCXTable(TStream& stream, std::vector<uint32_t>& offsets) {
  // Page offsets count from this position and are checked against the stream's size from it.
  const int64_t start = stream.Position();
  uint8_t b[4];
  if (stream.ReadFull(b, 4) != 4 || ReadLE32(b) != kDCXMagic) return "the DCX magic is missing";
  // The table is read on from just after the magic.
  offsets = ReadDCXPageTable(stream);
  for (uint32_t offset : offsets)
    if (start + offset >= stream.Size()) return "a DCX page lies past the end";
  return nullptr;
}

void ReadDCXBody(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool paramsOnly,
                 TProgressRecord& progress) {
  const int64_t start = stream.Position();
  std::vector<uint32_t> offsets;
  if (const char* refusal = ReadDCXTable(stream, offsets)) return progress.Refuse(refusal);
  // A DCX without pages has no picture to give.
  if (offsets.empty()) return progress.Refuse("a DCX without pages");
  // Sizes come from the offset values, not from the table's order.
  const std::vector<int64_t> sizes = GetDCXPageSizes(stream, offsets, start);
  // Clamps the asked page: index 7 of 3 pages reads page 2, and a negative index reads page 0.
  const int index = std::clamp(params.DcxImageIndex, 0, int(offsets.size()) - 1);
  params.SetImageIndex(index);
  stream.SetPosition(start + offsets[size_t(index)]);
  ReadPCXStream(stream, bitmap, params, paramsOnly, progress, sizes[size_t(index)]);
  // Set after the page is read, because the PCX read sets the image count to 1.
  params.SetImageCount(int(offsets.size()));
}

void WriteDCXBody(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRecord& progress) {
  const int64_t start = stream.Position();
  std::vector<uint32_t> offsets;
  std::vector<int64_t> sizes;
  if (stream.Size() > start) {
    // Pages are added to a DCX file, or the stream is empty: anything else would be overwritten.
    if (const char* refusal = ReadDCXTable(stream, offsets)) return progress.Refuse(refusal);
    sizes = GetDCXPageSizes(stream, offsets, start);
  }
  const int count = int(offsets.size());
  // The table holds at most kDCXMaxPages offsets and its ending 0.
  if (count >= kDCXMaxPages) return progress.Refuse("the DCX table has no room for another page");
  // A page asked past the pages there are goes last, not nowhere.
  const int insertAt = std::clamp(params.DcxImageIndex, 0, count);
  // The new container is built in memory, so the pages already there are copied from the stream
  // before it is cut.
  TMemoryStream out;
  // The magic, an offset for every page (the new one too) and the ending 0.
  std::vector<uint8_t> table(size_t(4 * (count + 3)), 0);
  WriteLE32(table.data(), kDCXMagic);
  // With 2 pages already there the table is 20 bytes: magic, three offsets, the ending 0. It is
  // written first as a placeholder so the pages land after it; the real offsets overwrite it at
  // the end.
  out.WriteBuffer(table.data(), int64_t(table.size()));
  std::vector<uint32_t> newOffsets;
  // Walks the old pages in table order and puts the new page before page insertAt. With 2 pages
  // and insertAt 1 the result is old 0, new, old 1; insertAt equal to the count appends the new
  // page.
  for (int k = 0;; ++k) {
    if (k == insertAt) {
      newOffsets.push_back(uint32_t(out.Position()));
      WritePCXStream(out, bitmap, params, progress);
      // An aborted page ends the write before the stream is touched, so the old container stays as
      // it was.
      if (progress.Aborted()) return;
    }
    if (k >= count) break;
    newOffsets.push_back(uint32_t(out.Position()));
    stream.SetPosition(start + offsets[size_t(k)]);
    if (CopyStream(out, stream, sizes[size_t(k)]) != sizes[size_t(k)]) return progress.Refuse("a page already there is cut short");
  }
  for (size_t i = 0; i < newOffsets.size(); ++i) WriteLE32(table.data() + 4 * (i + 1), newOffsets[i]);
  out.SetPosition(0);
  out.WriteBuffer(table.data(), int64_t(table.size()));
  // Cutting the stream at start drops the old container and anything after it, then the rebuilt
  // one is written in its place.
  stream.SetSize(start);
  stream.SetPosition(start);
  TFilterWriter w{stream, progress};
  w.Put(out.Memory(), out.Size());
}

}  // namespace

// Any exception while reading counts as not a DCX, and the position is restored either way.
bool IsDCXStream(TStream& stream) {
  const int64_t start = stream.Position();
  std::vector<uint32_t> offsets;
  bool ok = false;
  try {
    ok = ReadDCXTable(stream, offsets) == nullptr;
  } catch (...) {
  }
  stream.SetPosition(start);
  return ok;
}

// Reads 32-bit little-endian offsets until a 0, the end of the stream, or kDCXMaxPages of them.
std::vector<uint32_t> ReadDCXPageTable(TStream& stream) {
  std::vector<uint32_t> offsets;
  uint8_t b[4];
  while (int(offsets.size()) < kDCXMaxPages && stream.ReadFull(b, 4) == 4) {
    const uint32_t offset = ReadLE32(b);
    if (offset == 0) break;
    offsets.push_back(offset);
  }
  return offsets;
}

// A page's size is the distance to the nearest larger offset, or to the stream's end when no
// offset is larger. Offsets 4100 and 1000 in 9000 bytes from start give 4900 and 3100, and equal
// offsets get equal sizes.
std::vector<int64_t> GetDCXPageSizes(TStream& stream, const std::vector<uint32_t>& offsets, int64_t start) {
  const int64_t end = stream.Size() - start;
  std::vector<int64_t> sizes;
  for (uint32_t offset : offsets) {
    int64_t next = end;
    for (uint32_t other : offsets)
      if (other > offset && other < next) next = other;
    sizes.push_back(std::max<int64_t>(0, next - offset));
  }
  return sizes;
}

void ReadDCXStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool paramsOnly,
                   TProgressRecord& progress) {
  FilterEdge(progress, [&] { ReadDCXBody(stream, bitmap, params, paramsOnly, progress); });
}

void WriteDCXStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRecord& progress) {
  FilterEdge(progress, [&] { WriteDCXBody(stream, bitmap, params, progress); });
}

// ---- the formats ----

namespace {

void ReadPCXFormat(TIEFormatReadArgs& a) {
  ReadPCXStream(a.Stream, *a.Bitmap, a.Params, a.ParamsOnly, a.Progress, a.Size);
}

void WritePCXFormat(TIEFormatWriteArgs& a) { WritePCXStream(a.Stream, a.Bitmap, a.Params, a.Progress); }

void ReadDCXFormat(TIEFormatReadArgs& a) { ReadDCXStream(a.Stream, *a.Bitmap, a.Params, a.ParamsOnly, a.Progress); }

void WriteDCXFormat(TIEFormatWriteArgs& a) { WriteDCXStream(a.Stream, a.Bitmap, a.Params, a.Progress); }

}  // namespace

// PCX carries no probe, while DCX is recognised by IsDCXStream at probe order 110.
TIEFormatDescriptor PCXFormat() {
  return {
      .FileType = ioPCX,
      .FullName = "PaintBrush",
      .Suffixes = "PCX",
      .Access = ieaReadWrite,
      .DialogPage = iedpPCX,
      .Read = ReadPCXFormat,
      .ReadsParams = true,
      .Write = WritePCXFormat,
      .LoadOpenFailure = ieofKeepFlag,
      .SaveOptions = {iesConvert24},
      .SaveOrder = 40,
      .SaveSuffixes = "PCX",
      .StreamTag = "PCX2",
      .ShortStreamTag = "PCX",
  };
}

// A DCX save reads what the stream already holds, because the new page is inserted into the
// existing container.
TIEFormatDescriptor DCXFormat() {
  return {
      .FileType = ioDCX,
      .FullName = "Multipage PCX",
      .Suffixes = "DCX",
      .Access = ieaReadWrite,
      .Probe = IsDCXStream,
      .ProbeOrder = 110,
      .Read = ReadDCXFormat,
      .ReadsParams = true,
      .Write = WriteDCXFormat,
      .LoadOpenFailure = ieofKeepFlag,
      .SaveOptions = {iesTruncateStream},
      .SaveOpenFailure = ieofAbortQuietly,
      .SaveOrder = 50,
      .SaveSuffixes = "DCX",
  };
}
