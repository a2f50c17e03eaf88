#include "imaging/formats/tiff/tiff_writer.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include "base/jpeg_segments.h"
#include "base/toolbox/row_convert.h"
#include "imaging/core/ie_bilevel.h"
#include "imaging/core/ie_bitmap.h"
#include "imaging/core/ie_icc.h"
#include "imaging/core/ie_quantizer.h"
#include "imaging/core/ie_streams.h"
#include "imaging/formats/jpeg_filter.h"
#include "imaging/formats/psd_filter.h"
#include "imaging/formats/tiff/tiff_ccitt.h"
#include "imaging/io/filter_edge.h"
#include "imaging/io/ie_filters.h"
#include "imaging/io/io_params.h"
#include "imaging/io/tiff_tags.h"
#include "imaging/io/zlib_streams.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"

namespace {

int KindPhotometric(uint8_t kind) {
  switch (kind) {
    case tkWhiteIsZero: return PhotometricWhiteIsZero;
    case tkGrey: return PhotometricBlackIsZero;
    case tkPalette: return PhotometricPalette;
    case tkCMYK: return PhotometricSeparated;
    case tkYCbCr: return PhotometricYCbCr;
    case tkLab: return PhotometricCIELab;
    default: return PhotometricRGB;
  }
}

// Packs the low bits of each byte, most significant bit first, without gaps.
void PackBits(const uint8_t* values, int count, int bits, uint8_t* out, int64_t outBytes) {
  std::memset(out, 0, size_t(outBytes));
  int64_t bit = 0;
  const unsigned mask = (1u << bits) - 1;
  for (int i = 0; i < count; ++i) {
    const unsigned v = values[i] & mask;
    for (int b = bits - 1; b >= 0; --b, ++bit)
      if (v >> b & 1) out[bit >> 3] |= uint8_t(0x80 >> (bit & 7));
  }
}

struct TTIFFLayoutPlan;

struct TTIFFWrite {
  TStream& stream;
  TProgressRecord& progress;
  TIOParamsVals& params;
  TFilterWriter w;
  TIFFWriterContext c;
  TIEBitmap* B = nullptr;
  std::unique_ptr<TIEBitmap> owned;  // a converted or inverted copy of the caller's bitmap
  std::unique_ptr<TIEQuantizer> quantizer;
  TTIFFTagList tags;

  TTIFFWrite(TStream& s, TProgressRecord& p, TIOParamsVals& pa) : stream(s), progress(p), params(pa), w{s, p} {}

  TIEBitmap& Own(TIEBitmapFormat format) {
    auto copy = std::make_unique<TIEBitmap>();
    copy->Assign(B);
    if (copy->PixelFormat() != format && !copy->ConvertToPixelFormat(format)) FilterStop(kRefusedNoMemory);
    owned = std::move(copy);
    B = owned.get();
    return *B;
  }
  TTIFFLayoutPlan PlanRequest();
  void PlanBilevel(TTIFFLayoutPlan& l);
  void PlanPalette(TTIFFLayoutPlan& l);
  void PlanPhotometric(TTIFFLayoutPlan& l);
  uint8_t PlanKind(TTIFFLayoutPlan& l);
  void ChooseLayout();
  void ChooseCompression();
};

// Bits per sample, samples per pixel and Photometric as the request settles
// them, beside the pixel format of the bitmap the rows will come from.
struct TTIFFLayoutPlan {
  int bits, spp, photo;
  TIEBitmapFormat f;
};

// Brings the request within what the rows can carry, and the bitmap to a
// format that has a row path.
TTIFFLayoutPlan TTIFFWrite::PlanRequest() {
  TTIFFLayoutPlan l{params.BitsPerSample, params.SamplesPerPixel, params.TiffPhotometric, B->PixelFormat()};
  // Formats without a row path of their own are written as colour, alpha kept.
  if (l.f == ie32f || l.f == ieCIELab || l.f == ie32RGB || l.f == ieNoFormat) l.f = Own(ie24RGB).PixelFormat();
  // Grey deeper than a byte is stored in words; palette and grey bytes have no words.
  if (l.spp == 1 && l.bits > 8 && l.bits < 16) l.bits = 16;
  if ((l.f == ie8g || l.f == ie8p) && l.bits == 16) l.bits = 8;
  if (l.f == ie16g && l.spp == 1 && l.bits > 1) l.bits = 16;
  if (l.bits < 1 || l.bits > 16) l.bits = 8;
  if (l.spp < 1) l.spp = 1;
  const int compression = params.TiffCompression;
  // JPEG data comes from colour rows.
  const bool jpeg = compression == itcOldJPEG || compression == itcJPEG;
  if (jpeg && l.f != ie1g && l.f != ie24RGB) l.f = Own(ie24RGB).PixelFormat();
  // JPEG takes no bilevel rows: a bilevel bitmap is stored bilevel, uncompressed.
  if (l.f == ie1g && jpeg) l.bits = 1, l.spp = 1, l.photo = l.photo == itpWhiteIsZero ? itpWhiteIsZero : itpBlackIsZero;
  if (l.f == ie1g && l.photo == itpRGB && l.spp == 1 && l.bits == 1) l.photo = itpBlackIsZero;
  // One bit, one sample: bilevel, whatever the bitmap holds, unless a palette
  // picture asks for a palette of two.
  if (l.f != ie1g && l.spp == 1 && l.bits == 1 && !(l.f == ie8p && l.photo == itpPalette)) l.photo = itpBlackIsZero;
  return l;
}

// A bilevel layout takes a bilevel bitmap; any other layout a colour one.
void TTIFFWrite::PlanBilevel(TTIFFLayoutPlan& l) {
  if (l.bits == 1 && l.spp == 1 && (l.photo == itpWhiteIsZero || l.photo == itpBlackIsZero)) {
    if (l.f == ie1g) return;
    TRGB c1{}, c2{};
    std::unique_ptr<TIEBitmap> two = ConvertTwoColorTo1Bit(*B, c1, c2);
    if (!two) {
      two = std::make_unique<TIEBitmap>(B->Width(), B->Height(), ie1g);
      two->ConvertFrom(*B);
    }
    owned = std::move(two);
    B = owned.get();
    l.f = ie1g;
  } else if (l.f == ie1g) {
    l.f = Own(ie24RGB).PixelFormat();
  }
}

// One sample of colour: the picture's colours counted into a palette, which
// stays grey when they are all grey.
void TTIFFWrite::PlanPalette(TTIFFLayoutPlan& l) {
  if ((l.f == ie8g || l.f == ie16g) && l.spp == 1 && l.bits > 1) l.photo = itpBlackIsZero;
  if (!(l.spp == 1 && (l.bits < 9 || l.bits == 16) && (l.bits > 1 || l.photo == itpPalette) &&
        (l.f == ie24RGB || l.f == ie8p)))
    return;
  c.PaletteCount = std::min(1 << std::min(l.bits, 8), 256);
  // A palette bitmap keeps its own indices only where they fit the file as
  // they stand: 8 bits of colour. Fewer bits index the colours it uses (its
  // indices may lie anywhere in its palette), and grey stores levels, not
  // palette places; both are worked out from the colours.
  if (l.f == ie8p && (l.bits < 8 || IsGrayBitmap(*B))) l.f = Own(ie24RGB).PixelFormat();
  quantizer = std::make_unique<TIEQuantizer>(*B, c.PaletteCount, c.Palette);
  c.Quantizer = quantizer.get();
  if (quantizer->IsGray()) {
    l.photo = itpBlackIsZero;
    return;
  }
  if (params.TiffCompression != itcLZW && params.TiffCompression != itcPackBits && params.TiffCompression != itcDeflate)
    params.TiffCompression = itcNone;
  l.photo = itpPalette;
  if (l.bits == 16) l.bits = 8;
}

void TTIFFWrite::PlanPhotometric(TTIFFLayoutPlan& l) {
  if (l.photo == itpPalette && l.spp > 1) l.photo = itpRGB;
  if (l.f == ieRGB48) l.spp = 3, l.bits = 16, l.photo = itpRGB;
  if (l.bits > 8 && l.spp != 1) l.spp = 3, l.bits = 8, l.photo = itpRGB;
  if ((l.photo == itpWhiteIsZero || l.photo == itpBlackIsZero) && l.bits == 8 && l.spp == 3) l.photo = itpRGB;
  if (l.photo == itpRGB && l.spp == 1 && l.bits == 1) l.photo = itpBlackIsZero;
  if (l.photo == itpYCbCr && params.TiffCompression != itcJPEG) l.photo = itpRGB;
  if (l.photo == itpRGB && l.spp > 3) l.spp = 3;
  if (l.f == ieRGB48) l.spp = 3, l.bits = 16, l.photo = itpRGB;
  if (l.f == ieCMYK) l.spp = 4, l.bits = 8, l.photo = itpSeparated;
}

// The stored layout of the settled request, and the bitmap its rows come from.
uint8_t TTIFFWrite::PlanKind(TTIFFLayoutPlan& l) {
  uint8_t kind = tkRGB;
  switch (l.photo) {
    case itpWhiteIsZero:
    case itpBlackIsZero: kind = tkGrey; break;
    case itpPalette: kind = tkPalette; break;
    case itpSeparated: kind = tkCMYK, l.spp = 4; break;
    case itpCIELab: kind = tkLab; break;
    default: kind = tkRGB; break;
  }
  // Colour rows are bytes (words for 48-bit colour); grey and palette rows
  // hold one sample.
  if (kind == tkGrey || kind == tkPalette) {
    l.spp = 1;
    if (kind == tkPalette && c.Quantizer == nullptr) kind = tkGrey;
  } else if (l.f != ieRGB48) {
    l.bits = 8;
    if (kind != tkCMYK) l.spp = 3;
  }
  // Rows of one layout come from bitmaps of that layout.
  if ((kind == tkRGB || kind == tkLab || kind == tkCMYK) && l.f != ie24RGB && l.f != ieRGB48 && l.f != ieCMYK)
    l.f = Own(ie24RGB).PixelFormat();
  if ((kind == tkLab || (kind == tkCMYK && l.f != ieCMYK)) && l.f != ie24RGB) l.f = Own(ie24RGB).PixelFormat();
  if (kind == tkGrey && l.bits > 1 && l.f == ie1g) l.bits = 1;
  return kind;
}

void TTIFFWrite::ChooseLayout() {
  TTIFFLayoutPlan l = PlanRequest();
  PlanBilevel(l);
  PlanPalette(l);
  PlanPhotometric(l);
  c.Kind = PlanKind(l);
  c.BitsPerSample = l.bits;
  params.BitsPerSample = l.bits;
  params.SamplesPerPixel = l.spp;
  params.TiffPhotometric =
      uint8_t(l.photo == PhotometricCIELab ? itpCIELab : std::min<int>(l.photo, itpCIELab));
}

void TTIFFWrite::ChooseCompression() {
  const bool bilevel = B->PixelFormat() == ie1g;
  uint8_t layoutKind = c.Kind;
  c.FillOrder = params.TiffFillOrder == 2 ? 2 : 1;
  int code = CompressionNone;
  switch (params.TiffCompression) {
    case itcCCITTHuffman: code = CompressionCCITTHuffman; break;
    case itcG3Fax1D: code = CompressionT4; break;
    case itcG3Fax2D: code = CompressionT4, c.TwoD = true; break;
    case itcG4Fax: code = CompressionT6; break;
    case itcLZW:
      code = CompressionLZW;
      c.Predictor = 2;
      c.LZWEncoder = params.TiffLZWEncoder ? params.TiffLZWEncoder : IEFilters().TIFFLZWCompress;
      if (!c.LZWEncoder) code = CompressionNone, c.Predictor = 1;
      break;
    case itcOldJPEG:
    case itcJPEG: {
      code = params.TiffCompression == itcOldJPEG ? CompressionOldJPEG : CompressionJPEG;
      layoutKind = c.Kind;
      c.JpegQuality = params.TiffJpegQuality;
      c.JpegColorSpace = params.TiffJpegColorSpace;
      switch (c.JpegColorSpace) {
        case 0: c.Kind = tkRGB; break;
        case 1: c.Kind = tkGrey; break;
        case 2: c.Kind = tkYCbCr; break;
        case 3: c.Kind = tkCMYK; break;
        case 4: c.Kind = tkRGB, c.JpegColorSpace = 0; break;
        default: break;
      }
      break;
    }
    case itcPackBits: code = CompressionPackBits; break;
    case itcDeflate:
    case itcAdobeDeflate: code = CompressionDeflate; break;
    default: code = CompressionNone; break;
  }
  if (code >= CompressionCCITTHuffman && code <= CompressionT6) {
    // Fax codings take bilevel rows; anything else is stored as it stands.
    if (bilevel) c.Kind = tkWhiteIsZero, c.Invert = true;
    else code = CompressionNone, c.TwoD = false;
  }
  if ((code == CompressionOldJPEG || code == CompressionJPEG) && (bilevel || layoutKind == tkPalette)) {
    // JPEG takes no bilevel or palette rows: stored as they stand.
    code = CompressionNone;
    c.Kind = layoutKind;
  }
  if (code == CompressionOldJPEG || code == CompressionJPEG) {
    params.SamplesPerPixel = c.Kind == tkGrey ? 1 : c.Kind == tkCMYK ? 4 : 3;
    params.BitsPerSample = 8;
    c.BitsPerSample = 8;
  }
  c.Compression = code;
  params.TiffPhotometric = uint8_t(std::min<int>(KindPhotometric(c.Kind), itpCIELab));
  if (c.Kind == tkLab) params.TiffPhotometric = itpCIELab;
  // The predictor serves byte colour rows without alpha only.
  const bool alpha = B->HasAlphaChannel() && !B->AlphaChannel()->Full();
  if (c.Kind != tkRGB || c.BitsPerSample != 8 || B->PixelFormat() != ie24RGB || alpha) c.Predictor = 1;
  c.WritesAlpha = B->PixelFormat() == ie24RGB && c.Kind == tkRGB && alpha &&
                  (code == CompressionNone || code == CompressionLZW || code == CompressionPackBits ||
                   code == CompressionDeflate);
  if (c.WritesAlpha) params.SamplesPerPixel = 4;
  if (c.Invert) {
    if (owned.get() != B) Own(ie1g);
    InvertBitmap(*B);
  }
}

// Bytes of one row as the file stores it.
int64_t FileRowBytes(TIEBitmap* B, const TIFFWriterContext& c) {
  int samples = 3;
  switch (c.Kind) {
    case tkWhiteIsZero:
    case tkGrey:
    case tkPalette: samples = 1; break;
    case tkCMYK: samples = 4; break;
    default: samples = 3; break;
  }
  if (c.WritesAlpha) ++samples;
  const int bits = B->PixelFormat() == ie1g ? 1 : c.BitsPerSample;
  return (int64_t(B->Width()) * bits * samples + 7) / 8;
}

// Row y of the bitmap as the file stores it.
void MakeRow(TIEBitmap* B, const TIFFWriterContext& c, int y, std::vector<uint8_t>& row) {
  const int width = B->Width();
  const uint8_t* src = B->ScanLine(y);
  uint8_t* out = row.data();
  const int64_t R = int64_t(row.size());
  const int bits = c.BitsPerSample;
  switch (B->PixelFormat()) {
    case ie1g: std::memcpy(out, src, size_t(R)); return;
    case ie8p:
    case ie8g:
    case ie16g: {
      const bool words = B->PixelFormat() == ie16g;
      if (words && bits == 16) {
        std::memcpy(out, src, size_t(width) * 2);
        return;
      }
      // A palette bitmap comes here with 8-bit indices into its own palette
      // only (the layout plan); grey levels of fewer bits keep their top bits.
      std::vector<uint8_t> v(static_cast<size_t>(width));
      for (int x = 0; x < width; ++x) {
        uint8_t s = words ? uint8_t(reinterpret_cast<const uint16_t*>(src)[x] >> 8) : src[x];
        if (c.Kind == tkGrey && bits < 8 && B->PixelFormat() != ie8p) s = uint8_t(s >> (8 - bits));
        v[size_t(x)] = s;
      }
      if (bits == 8) std::memcpy(out, v.data(), size_t(width));
      else if (bits == 16)
        for (int x = 0; x < width; ++x) reinterpret_cast<uint16_t*>(out)[x] = uint16_t(v[size_t(x)] * 257);
      else PackBits(v.data(), width, bits, out, R);
      return;
    }
    case ie24RGB: {
      const TRGB* px = reinterpret_cast<const TRGB*>(src);
      if (c.Kind == tkCMYK) {
        ConvertRowColorSpace(src, kIccBGR, out, nullptr, width, kIccInvCMYK);
        for (int64_t i = 0; i < int64_t(width) * 4; ++i) out[i] = uint8_t(255 - out[i]);
      } else if (c.Kind == tkLab) {
        ConvertRowColorSpace(src, kIccBGR, out, nullptr, width, kIccLab);
      } else if (c.Kind == tkGrey || c.Kind == tkPalette) {
        std::vector<uint8_t> v(static_cast<size_t>(width));
        for (int x = 0; x < width; ++x) v[size_t(x)] = uint8_t(c.Quantizer ? c.Quantizer->GetIndex(px[x]) : px[x].g);
        if (bits == 8) std::memcpy(out, v.data(), size_t(width));
        else if (bits == 16)
          for (int x = 0; x < width; ++x) reinterpret_cast<uint16_t*>(out)[x] = uint16_t(v[size_t(x)] * 257);
        else PackBits(v.data(), width, bits, out, R);
      } else if (c.WritesAlpha) {
        const uint8_t* a = B->AlphaChannel()->ScanLine(y);
        for (int x = 0; x < width; ++x) {
          out[4 * x] = px[x].r, out[4 * x + 1] = px[x].g, out[4 * x + 2] = px[x].b, out[4 * x + 3] = a[x];
        }
      } else if (c.Predictor == 2) {
        // Red and blue exchanged and the differences taken in one pass.
        SwapRgbRowDifferenced(src, out, width);
      } else {
        SwapRgbRow(src, out, width);
      }
      return;
    }
    case ieCMYK:
      for (int64_t i = 0; i < int64_t(width) * 4; ++i) out[i] = uint8_t(255 - src[i]);
      return;
    case ieRGB48: std::memcpy(out, src, size_t(width) * 6); return;
    default: std::memset(out, 0, size_t(R)); return;
  }
}

int RowsPerStrip(TIEBitmap* B, const TIFFWriterContext& c) {
  const TIOParamsVals& params = *c.Params;
  const int height = B->Height();
  const int code = c.Compression;
  if (code == CompressionJPEG || code == CompressionAdobeDeflate || code == CompressionDeflate) return height;
  int64_t strips = params.TiffStripCount > 0 ? params.TiffStripCount
                                             : std::max<int64_t>(int64_t(height) * B->RowLen() / 524288, 1);
  // More strips than rows: one strip of every row.
  return strips > height ? height : int(std::max<int64_t>(height / strips, 1));
}

void AddStripTags(TTIFFTagList& tags, TFilterWriter& w, int rowsPerStrip, const std::vector<uint32_t>& offsets,
                  const std::vector<uint32_t>& counts) {
  AddTIFFLongTag(tags, tagRowsPerStrip, uint32_t(rowsPerStrip));
  if (offsets.size() == 1) {
    AddTIFFLongTag(tags, tagStripOffsets, offsets[0]);
    AddTIFFLongTag(tags, tagStripByteCounts, counts[0]);
  } else {
    AddTIFFLongArrayTag(tags, w, tagStripOffsets, offsets.data(), int(offsets.size()));
    AddTIFFLongArrayTag(tags, w, tagStripByteCounts, counts.data(), int(counts.size()));
  }
}

// One row into the strip's coder.
void EncodeTIFFRow(TTIFFStripState& strip, const std::vector<uint8_t>& row) {
  const TIFFWriterContext& c = *strip.Context;
  TStream& stream = strip.Writer.stream;
  if (strip.Compression == CompressionDeflate && !strip.Zip) {
    const int zipLevel = c.Params->TiffZipLevel;
    const int level = zipLevel >= 0 && zipLevel <= 2 ? zipLevel : 1;
    strip.Zip = std::make_unique<TZCompressionStream>(&stream, TZCompressionLevel(level + 1));
  }
  switch (strip.Compression) {
    case CompressionCCITTHuffman: CCITTEncodeHuffman(row.data(), strip.Width, stream, c.FillOrder); break;
    case CompressionT4:
      if (c.TwoD) CCITTEncodeG3_2D(row.data(), strip.Width, stream, c.FillOrder, strip.Fax);
      else CCITTEncodeG3(row.data(), strip.Width, stream, c.FillOrder, strip.Fax);
      break;
    case CompressionT6: CCITTEncodeG4(row.data(), strip.Width, stream, c.FillOrder, strip.Fax); break;
    case CompressionLZW: c.LZWEncoder(row.data(), strip.RowBytes, &stream, strip.LZW); break;
    case CompressionPackBits: TIFFPackBitsEncode(row.data(), int(strip.RowBytes), strip.Writer); break;
    case CompressionDeflate: strip.Zip->WriteBuffer(row.data(), strip.RowBytes); break;
    default: strip.Writer.Put(row.data(), strip.RowBytes); break;
  }
}

// After a failed write: the LZW coder frees what it holds without writing.
void AbandonTIFFStrip(TTIFFStripState& strip) {
  if (!strip.LZW) return;
  try {
    strip.Context->LZWEncoder(nullptr, 0, nullptr, strip.LZW);
  } catch (...) {
  }
}

}  // namespace

TTIFFStripState::TTIFFStripState(TStream& stream, TProgressRecord& progress, const TIFFWriterContext& context,
                                 int width, int64_t rowBytes)
    : Writer{stream, progress}, Context(&context), Compression(context.Compression), Width(width),
      RowBytes(rowBytes), StripStart(stream.Position()) {}

TTIFFStripState::~TTIFFStripState() = default;

void FinishTIFFStrip(TTIFFStripState& strip) {
  const TIFFWriterContext& c = *strip.Context;
  TStream& stream = strip.Writer.stream;
  const int code = strip.Compression;
  if (code == CompressionT4 && c.TwoD) CCITTEncodeG3_2D(nullptr, strip.Width, stream, c.FillOrder, strip.Fax);
  else if (code == CompressionT4) CCITTEncodeG3(nullptr, strip.Width, stream, c.FillOrder, strip.Fax);
  else if (code == CompressionT6) CCITTEncodeG4(nullptr, strip.Width, stream, c.FillOrder, strip.Fax);
  else if (code == CompressionLZW) c.LZWEncoder(nullptr, 0, &stream, strip.LZW);
  if (strip.Zip) {
    strip.Zip->Finish();
    strip.Zip.reset();
  }
  // The next strip's coders start afresh.
  strip.Fax = TCCITTEncoderState{};
  strip.LZW = nullptr;
  const int64_t end = stream.Position();
  strip.Offsets.push_back(uint32_t(strip.StripStart));
  strip.Counts.push_back(uint32_t(end - strip.StripStart));
  strip.StripStart = end;
}

void WriteTIFFImage(TStream& stream, TIEBitmap& bitmap, TTIFFTagList& tags, TProgressRecord& progress,
                    TIFFWriterContext& context) {
  TIEBitmap* B = &bitmap;
  const int height = B->Height();
  const int64_t R = FileRowBytes(B, context);
  const int rowsPerStrip = RowsPerStrip(B, context);
  std::vector<uint8_t> row(static_cast<size_t>(R));
  TTIFFStripState strip(stream, progress, context, B->Width(), R);
  int inStrip = 0;
  progress.Step = height > 0 ? 100.0 / height : 0;
  try {
    for (int y = 0; y < height; ++y) {
      if (progress.ProgressEvent) progress.Report(int(y * progress.Step));
      MakeRow(B, context, y, row);
      EncodeTIFFRow(strip, row);
      if (progress.Aborted()) break;
      if (++inStrip == rowsPerStrip || y == height - 1) {
        FinishTIFFStrip(strip);
        inStrip = 0;
      }
    }
  } catch (const Exception&) {
    // The coders write through the stream's raising write.
    AbandonTIFFStrip(strip);
    progress.Refuse(kRefusedStreamFailed);
    return;
  }
  if (progress.Aborted()) return;
  AddStripTags(tags, strip.Writer, rowsPerStrip, strip.Offsets, strip.Counts);
}

void WriteTIFFJpegStrip(TStream& stream, TIEBitmap& bitmap, TTIFFTagList& tags, TProgressRecord& progress,
                        TIFFWriterContext& context) {
  const TIFFWriterContext& c = context;
  TIEBitmap* B = &bitmap;
  TFilterWriter w{stream, progress};
  TIOParamsVals scratch(nullptr);
  scratch.JpegQuality = c.JpegQuality;
  scratch.JpegColorSpace = TIOJpegColorSpace(c.JpegColorSpace);
  scratch.JpegChromaSubsampling = 1;  // 2 x 2, the TIFF default the tags say
  TMemoryStream jpeg;
  WriteJpegStream(jpeg, *B, scratch, progress);
  if (progress.Aborted()) return;
  const int64_t J = stream.Position();
  jpeg.SetPosition(0);
  if (CopyStream(stream, jpeg, jpeg.Size()) != jpeg.Size()) return progress.Refuse("the stream failed");
  const uint8_t* p = static_cast<const uint8_t*>(jpeg.Memory());
  // The strip starts at the scan; bytes FF DA inside a segment before it are
  // no scan.
  int64_t k = JpegScanOffset(p, size_t(jpeg.Size()), jsbSkip);
  if (k < 0) k = std::max<int64_t>(jpeg.Size() - 1, 0);
  AddTIFFLongTag(tags, tagJPEGInterchangeFormatLength, uint32_t(jpeg.Size()));
  AddTIFFLongTag(tags, tagJPEGInterchangeFormat, uint32_t(J));
  AddTIFFLongTag(tags, tagRowsPerStrip, uint32_t(B->Height()));
  AddTIFFLongTag(tags, tagStripByteCounts, uint32_t(jpeg.Size() - k));
  AddTIFFLongTag(tags, tagStripOffsets, uint32_t(J + k));
  AddTIFFShortTag(tags, tagJPEGProc, 1);
  const uint16_t sub[2] = {2, 2};
  if (c.Kind == tkYCbCr) AddTIFFShortArrayTag(tags, w, tagYCbCrSubSampling, sub, 2);
}

void WriteTIFFJpegImage(TStream& stream, TIEBitmap& bitmap, TTIFFTagList& tags, TProgressRecord& progress,
                        TIFFWriterContext& context) {
  const TIFFWriterContext& c = context;
  TIEBitmap* B = &bitmap;
  TFilterWriter w{stream, progress};
  TIOParamsVals scratch(nullptr);
  scratch.JpegQuality = c.JpegQuality;
  scratch.JpegColorSpace = TIOJpegColorSpace(c.JpegColorSpace);
  scratch.JpegChromaSubsampling = 1;
  const int64_t start = stream.Position();
  WriteJpegStream(stream, *B, scratch, progress);
  if (progress.Aborted()) return;
  AddTIFFLongTag(tags, tagRowsPerStrip, uint32_t(B->Height()));
  AddTIFFLongTag(tags, tagStripOffsets, uint32_t(start));
  AddTIFFLongTag(tags, tagStripByteCounts, uint32_t(stream.Position() - start));
  const uint16_t sub[2] = {2, 2};
  if (c.Kind == tkYCbCr) AddTIFFShortArrayTag(tags, w, tagYCbCrSubSampling, sub, 2);
}

namespace {

// Walks the chain of an existing TIFF from the header at start: the offset
// field where the new directory goes (P) and what it held (O). Returns the
// page count after the insertion; 0 for a chain that loops or leaves the stream.
int FindInsertionPoint(TStream& s, int64_t start, int index, int64_t& P, uint32_t& O) {
  if (index < 0) index = INT_MAX;
  uint8_t b[4];
  s.Seek(start + 4, soBeginning);
  if (s.ReadFull(b, 4) != 4) return 0;
  const uint32_t first = TIFFGet32(b, true);
  if (first != 0 && (first < 8 || int64_t(first) + 2 > s.Size())) return 0;
  int i = 0;
  bool found = false;
  // The header's field is the link before page 0, each directory's next
  // field the link before the page after it.
  const auto consider = [&](int64_t at, uint32_t next) {
    if (!found && (index == i || (next == 0 && i < index))) {
      P = at, O = next;
      found = true;
    }
    ++i;
  };
  consider(start + 4, first);
  bool cut = false;
  TIFFDirectoryWalker walker(s, 0, true);
  const TTIFFChainEnd end = walker.WalkChain(first, [&](const TIFFDirectoryPlace& place) {
    if (place.Cut) return !(cut = true);
    consider(place.LinkAt, place.Next);
    return true;
  });
  return end == tceEnd && !cut ? i : 0;
}

}  // namespace

void TIFFPackBitsEncode(const uint8_t* data, int length, TFilterWriter& w) {
  std::vector<uint8_t> out(size_t(length) + size_t(length) / 128 + 2);
  const int n = PackBitsEncodeRow(data, length, out.data());
  w.Put(out.data(), n);
}

namespace {

// Where the new directory's offset goes (At) and what that field held before (Next).
struct TTIFFLink {
  int64_t At;
  uint32_t Next;
};

// A new file gets its header with a blank first offset; an insertion finds
// its place in the existing chain and writes after the end of the file.
// Returns the page count after the write.
int StartTIFFFile(TTIFFWrite& t, bool insert, int64_t start, TTIFFLink& link) {
  if (!insert) {
    const uint8_t placeholder[8] = {'I', 'I', 42, 0, 0, 0, 0, 0};
    t.w.Put(placeholder, 8);
    return 1;
  }
  uint8_t h[4] = {};
  if (t.stream.ReadFull(h, 4) != 4 || h[0] != 'I' || h[1] != 'I' || TIFFGet16(h + 2, true) != 42)
    FilterStop("the stream to insert into is no little-endian TIFF");
  const int pages = FindInsertionPoint(t.stream, start, t.params.TiffImageIndex, link.At, link.Next);
  if (pages == 0) FilterStop("the chain of directories loops or leaves the stream");
  t.stream.Seek(0, soEnd);
  return pages;
}

void AddTIFFDescriptionTags(TTIFFWrite& t, const TEXIFCarried* carried) {
  TIOParamsVals& params = t.params;
  if (params.HasExifData) {
    WriteTIFFMetadataTags(t.tags, t.w, params, carried);
    return;
  }
  AddTIFFASCIITag(t.tags, t.w, tagImageDescription, params.TiffImageDescription);
  AddTIFFRationalTag(t.tags, t.w, tagXResolution, params.DpiX);
  AddTIFFRationalTag(t.tags, t.w, tagYResolution, params.DpiY);
  AddTIFFShortTag(t.tags, tagResolutionUnit, 2);
}

// The tags that say how the rows are laid out, written before the rows.
void AddTIFFLayoutTags(TTIFFWrite& t) {
  TIEBitmap& B = *t.B;
  const TIFFWriterContext& c = t.c;
  AddTIFFLongTag(t.tags, tagImageWidth, uint32_t(B.Width()));
  AddTIFFLongTag(t.tags, tagImageLength, uint32_t(B.Height()));
  const int spp = t.params.SamplesPerPixel;
  if (B.PixelFormat() == ie1g) {
    AddTIFFShortTag(t.tags, tagBitsPerSample, 1);
  } else if (spp == 1) {
    AddTIFFShortTag(t.tags, tagBitsPerSample, uint16_t(c.BitsPerSample));
  } else {
    const uint16_t bps[4] = {uint16_t(c.BitsPerSample), uint16_t(c.BitsPerSample), uint16_t(c.BitsPerSample),
                             uint16_t(c.BitsPerSample)};
    AddTIFFShortArrayTag(t.tags, t.w, tagBitsPerSample, bps, spp);
  }
  AddTIFFShortTag(t.tags, tagCompression, uint16_t(c.Compression));
  AddTIFFShortTag(t.tags, tagPhotometricInterpretation, uint16_t(KindPhotometric(c.Kind)));
  AddTIFFASCIITag(t.tags, t.w, tagDocumentName, t.params.TiffDocumentName);
  if (c.Compression >= CompressionCCITTHuffman && c.Compression <= CompressionT6) {
    AddTIFFShortTag(t.tags, tagFillOrder, uint16_t(c.FillOrder));
    AddTIFFShortTag(t.tags, tagPlanarConfiguration, 1);
    AddTIFFShortTag(t.tags, tagCleanFaxData, 0);
  }
}

void WriteTIFFRows(TTIFFWrite& t) {
  {
    TIEAccessScope access(*t.B, 1);
    t.c.Params = &t.params;
    if (t.c.Compression == CompressionOldJPEG) WriteTIFFJpegStrip(t.stream, *t.B, t.tags, t.progress, t.c);
    else if (t.c.Compression == CompressionJPEG) WriteTIFFJpegImage(t.stream, *t.B, t.tags, t.progress, t.c);
    else WriteTIFFImage(t.stream, *t.B, t.tags, t.progress, t.c);
  }
  if (t.progress.Aborted()) FilterStop("the write was stopped");
}

void AddTIFFColorMapTag(TTIFFWrite& t) {
  const TIFFWriterContext& c = t.c;
  const int n = 1 << c.BitsPerSample;
  std::vector<uint16_t> map(size_t(3 * n), 0);
  for (int i = 0; i < n && i < c.PaletteCount; ++i) {
    map[size_t(i)] = uint16_t(c.Palette[i].r * 257);
    map[size_t(n + i)] = uint16_t(c.Palette[i].g * 257);
    map[size_t(2 * n + i)] = uint16_t(c.Palette[i].b * 257);
  }
  AddTIFFShortArrayTag(t.tags, t.w, tagColorMap, map.data(), 3 * n);
}

// The tags written after the rows: their data follows the picture's.
void AddTIFFTrailingTags(TTIFFWrite& t) {
  TIOParamsVals& params = t.params;
  const TIFFWriterContext& c = t.c;
  AddTIFFShortTag(t.tags, tagSamplesPerPixel, uint16_t(params.SamplesPerPixel));
  if (c.WritesAlpha) AddTIFFShortTag(t.tags, tagExtraSamples, 2);
  if (c.Predictor == 2) AddTIFFShortTag(t.tags, tagPredictor, 2);
  AddTIFFASCIITag(t.tags, t.w, tagPageName, params.TiffPageName);
  if (params.TiffXPos != 0) AddTIFFRationalTag(t.tags, t.w, tagXPosition, params.TiffXPos);
  if (params.TiffYPos != 0) AddTIFFRationalTag(t.tags, t.w, tagYPosition, params.TiffYPos);
  if (c.Compression == CompressionT4) AddTIFFLongTag(t.tags, tagT4Options, c.TwoD ? 1 : 0);
  // Group 4 pages carry T4Options 0 beside T6Options 0, as the Group 3 ones do.
  if (c.Compression == CompressionT6) AddTIFFLongTag(t.tags, tagT4Options, 0);
  if (c.Compression == CompressionT4 || c.Compression == CompressionT6) AddTIFFLongTag(t.tags, tagT6Options, 0);
  AddTIFFLongTag(t.tags, tagNewSubfileType, uint32_t(params.TiffNewSubfileType));
  if (params.TiffPageNumber > -1 || params.TiffPageCount > -1) {
    const uint16_t pn[2] = {uint16_t(std::max(params.TiffPageNumber, 0)), uint16_t(std::max(params.TiffPageCount, 0))};
    AddTIFFShortArrayTag(t.tags, t.w, tagPageNumber, pn, 2);
  }
  AddTIFFIPTCTag(t.tags, t.w, params);
  AddTIFFXMPTag(t.tags, t.w, params);
  AddTIFFAnnotationTag(t.tags, t.w, params);
  AddTIFFICCTag(t.tags, t.w, params);
  if (c.Kind == tkPalette) AddTIFFColorMapTag(t);
}

// The compression choice as the caller names it, for the compression written.
uint8_t ReportedTIFFCompression(const TIFFWriterContext& c, int requested) {
  switch (c.Compression) {
    case CompressionCCITTHuffman: return itcCCITTHuffman;
    case CompressionT4: return c.TwoD ? itcG3Fax2D : itcG3Fax1D;
    case CompressionT6: return itcG4Fax;
    case CompressionLZW: return itcLZW;
    case CompressionOldJPEG: return itcOldJPEG;
    case CompressionJPEG: return itcJPEG;
    case CompressionPackBits: return itcPackBits;
    case CompressionDeflate: return requested == itcAdobeDeflate ? itcAdobeDeflate : itcDeflate;
    default: return itcNone;
  }
}

// The directory first, then the one offset that makes it part of the file.
void LinkTIFFDirectory(TTIFFWrite& t, bool insert, int64_t start, const TTIFFLink& link) {
  if (t.progress.Aborted() || t.w.Failed())
    FilterStop(kRefusedStreamFailed);
  const int64_t D = AlignTIFFStream(t.w);
  WriteTIFFDirectory(t.w, t.tags, insert ? link.Next : 0);
  if (t.w.Failed()) FilterStop(kRefusedStreamFailed);
  const int64_t end = t.stream.Position();
  uint8_t b[4];
  TIFFPut32(b, uint32_t(D), true);
  t.stream.Seek(insert ? link.At : start + 4, soBeginning);
  t.w.Put(b, 4);
  t.stream.Seek(end, soBeginning);
  if (t.w.Failed()) FilterStop(kRefusedStreamFailed);
}

}  // namespace

int WriteTIFFStream(TStream& stream, bool insert, TIEBitmap* bitmap, TProgressRecord& progress,
                    TIOParamsVals& params, const TEXIFCarried* carried) {
  TTIFFWrite t(stream, progress, params);
  int pages = 0;
  FilterEdge(progress, [&] {
    const int64_t start = stream.Position();
    TTIFFLink link{start + 4, 0};
    if (bitmap != nullptr && bitmap->IsEmpty()) FilterStop(kRefusedEmptyPicture);
    const int count = StartTIFFFile(t, insert, start, link);
    if (bitmap != nullptr) {
      t.B = bitmap;
      t.ChooseLayout();
      t.ChooseCompression();
    }
    AddTIFFDescriptionTags(t, carried);
    if (bitmap != nullptr) {
      AddTIFFLayoutTags(t);
      WriteTIFFRows(t);
      AddTIFFTrailingTags(t);
      params.TiffCompression = ReportedTIFFCompression(t.c, params.TiffCompression);
    }
    LinkTIFFDirectory(t, insert, start, link);
    pages = count;
  });
  return pages;
}
