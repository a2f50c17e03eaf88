#include "imaging/special/wic/wic_codec.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <utility>

#include "imaging/core/ie_bitmap.h"
#include "imaging/core/ie_bitmap_handover.h"
#include "imaging/core/ie_pixel_convert.h"
#include "imaging/core/ie_view_link.h"
#include "imaging/formats/tiff/exif_io.h"
#include "imaging/formats/tiff/tiff_reader.h"
#include "imaging/formats/tiff/tiff_tag_writer.h"
#include "imaging/io/filter_edge.h"
#include "imaging/io/image_lib_io.h"
#include "imaging/io/data_bound.h"
#include "imaging/io/io_params.h"
#include "imaging/io/tiff_ifd.h"
#include "imaging/io/tiff_tags.h"
#include "imaging/special/wic/jxr_glue.h"
#include "platform/rtl/byte_order.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "platform/win/ole.h"

namespace {

constexpr int kHDPhotoType = 29;

// The largest picture we decode, and the most pixels a byte of coded data can
// stand for (a macroblock of a flat picture at the coarsest step still costs
// a few bits of each band).
constexpr int64_t kHDPhotoPixelLimit = int64_t(1) << 28;
constexpr TDataRatio kRatioHDPhoto{4096, 1};

// Where the parts of one HD Photo file lie, relative to its start.
struct THDPhotoLayout {
  int64_t Width = 0, Height = 0;
  std::vector<uint8_t> PixelFormat;  // 16 bytes
  float ResolutionX = 0, ResolutionY = 0;  // 0: not given
  int64_t Orientation = -1;            // -1: not given
  int64_t ImageOffset = 0, ImageBytes = 0;
  int64_t AlphaOffset = 0, AlphaBytes = 0;
};

bool LiesInside(int64_t offset, int64_t count, int64_t size) {
  return offset >= 0 && count >= 0 && offset <= size && count <= size - offset;
}

uint32_t Bits(const uint8_t* p, int bit, int count) {
  uint32_t v = 0;
  for (int i = 0; i < count; ++i, ++bit) v = (v << 1) | ((p[bit >> 3] >> (7 - (bit & 7))) & 1u);
  return v;
}

// Why the codec's own image header at the start of the image data is refused,
// null when it is sound: its signature, the size it codes (which must be the
// directory's), a colour format and bit depth the format defines, and tiles
// and margins that fit the macroblocks. The codec divides by tile sizes and
// trusts these fields.
const char* CheckImageHeader(const uint8_t* p, int64_t n, const THDPhotoLayout& l) {
  if (n < 16 || std::memcmp(p, "WMPHOTO\0", 8) != 0)
    return "no HD Photo image header";
  const uint8_t* h = p + 8;
  const int64_t bits = (n - 8) * 8;
  const bool tiling = Bits(h, 8, 1) != 0;
  const bool shortHeader = Bits(h, 16, 1) != 0;
  const bool windowing = Bits(h, 18, 1) != 0;
  const uint32_t colour = Bits(h, 24, 4), depth = Bits(h, 28, 4);
  if (colour > 8 || depth == 5 || (depth >= 11 && depth <= 14))
    return "a colour format or bit depth the format does not define";
  // The layouts we know must be coded as their pixel format says; the codec
  // asserts when they are not.
  static const uint8_t kPrefix[15] = {0x24, 0xC3, 0xDD, 0x6F, 0x03, 0x4E, 0xFE, 0x4B,
                                      0xB1, 0x85, 0x3D, 0x77, 0x76, 0x8D, 0xC9};
  struct TCoding {
    uint8_t Last;
    uint32_t Colour, Depth, OtherDepth;
  };
  static const TCoding kCodings[] = {{0x05, 0, 0, 15}, {0x08, 0, 1, 1}, {0x0B, 0, 2, 2}, {0x0C, 7, 1, 1},
                                     {0x0D, 7, 1, 1},  {0x15, 7, 2, 2}, {0x1C, 4, 1, 1}};
  if (l.PixelFormat.size() == 16 && std::memcmp(l.PixelFormat.data(), kPrefix, 15) == 0)
    for (const TCoding& c : kCodings)
      if (c.Last == l.PixelFormat[15] && (colour != c.Colour || (depth != c.Depth && depth != c.OtherDepth)))
        return "image data coded otherwise than its pixel format";
  const int sizeBits = shortHeader ? 16 : 32;
  int at = 32 + 2 * sizeBits;
  auto fits = [&](int more) { return int64_t(at) + more <= bits; };
  if (!fits(0))
    return "a cut image header";
  const int64_t w = int64_t(Bits(h, 32, sizeBits)) + 1, ht = int64_t(Bits(h, 32 + sizeBits, sizeBits)) + 1;
  if (w != l.Width || ht != l.Height)
    return "the image header and the directory give different sizes";
  const int64_t mbColumns = (w + 15) / 16, mbRows = (ht + 15) / 16;
  if (tiling) {
    if (!fits(24))
      return "a cut image header";
    const int64_t columns = int64_t(Bits(h, at, 12)) + 1, rows = int64_t(Bits(h, at + 12, 12)) + 1;
    at += 24;
    if (columns > mbColumns || rows > mbRows)
      return "more tiles than macroblocks";
    const int sizeOfTile = shortHeader ? 8 : 16;
    for (const auto& [count, limit] : {std::pair{columns, mbColumns}, std::pair{rows, mbRows}}) {
      int64_t sum = 0;
      for (int64_t i = 0; i + 1 < count; ++i) {
        if (!fits(sizeOfTile))
          return "a cut image header";
        const int64_t t = Bits(h, at, sizeOfTile);
        at += sizeOfTile;
        sum += t;
        if (t == 0 || sum >= limit)
          return "tiles that do not fit the macroblocks";
      }
    }
  }
  if (windowing) {
    if (!fits(24))
      return "a cut image header";
    const int64_t top = Bits(h, at, 6), left = Bits(h, at + 6, 6), bottom = Bits(h, at + 12, 6),
                  right = Bits(h, at + 18, 6);
    if (top + bottom >= 16 * mbRows || left + right >= 16 * mbColumns)
      return "margins larger than the picture";
  }
  return nullptr;
}

// Why the container is refused (null when it is sound), checked before the
// codec sees a byte of it: header, directory inside the data, a size within
// bounds and image and alpha data inside the file. The stream is at the
// container's start; size is what it holds from there.
const char* ParseHDPhotoContainer(TStream& s, int64_t size, THDPhotoLayout& l) {
  const int64_t start = s.Position();
  uint8_t head[8];
  TIFFHeader header;
  if (size < 8 || s.ReadFull(head, 8) != 8 || !ParseTIFFHeader(head, header) || !header.LittleEndian || head[2] != 0xBC)
    return "no HD Photo signature";
  TIFFDirectoryContext dir;
  dir.Stream = &s;
  dir.Base = start;
  dir.LittleEndian = true;
  uint32_t next = 0;
  if (header.FirstOffset < 8 || !ReadTIFFEntries(s, start, header.FirstOffset, true, dir.Entries, next))
    return "the directory lies past the end";
  l.Width = GetTIFFTagInteger(dir, tagHDImageWidth, 0);
  l.Height = GetTIFFTagInteger(dir, tagHDImageHeight, 0);
  l.ImageOffset = GetTIFFTagInteger(dir, tagImageOffset, -1);
  l.ImageBytes = GetTIFFTagInteger(dir, tagImageByteCount, -1);
  l.AlphaOffset = GetTIFFTagInteger(dir, tagAlphaOffset, 0);
  l.AlphaBytes = GetTIFFTagInteger(dir, tagAlphaByteCount, 0);
  l.PixelFormat = ReadTIFFTagBlock(dir, tagPixelFormat);
  if (l.PixelFormat.size() != 16)
    return "no pixel format";
  for (const auto& [tag, res] : {std::pair{tagWidthResolution, &l.ResolutionX}, std::pair{tagHeightResolution, &l.ResolutionY}}) {
    const std::vector<uint8_t> v = ReadTIFFTagBlock(dir, tag);
    if (v.size() == 4) {
      float f;
      std::memcpy(&f, v.data(), 4);
      if (std::isfinite(f) && f > 0 && f < 1e6f) *res = f;
    }
  }
  if (FindTIFFTag(tagTransformation, dir) >= 0) {
    l.Orientation = GetTIFFTagInteger(dir, tagTransformation, -1);
    if (l.Orientation < 0 || l.Orientation > 7)
      return "an orientation outside the eight";
  }
  if (l.Width <= 0 || l.Height <= 0)
    return "no picture size";
  if (l.Width * l.Height > kHDPhotoPixelLimit)
    return "a picture too large to decode";
  if (l.ImageOffset < 8 || l.ImageBytes <= 0 || !LiesInside(l.ImageOffset, l.ImageBytes, size))
    return "the image data lies past the end";
  const bool alpha = l.AlphaOffset != 0 || l.AlphaBytes != 0;
  // libjxr's encoder writes the file's size as the alpha plane's byte count;
  // its decoder reads the plane to the end of the file. What the file holds
  // bounds the plane, not the count.
  if (alpha && l.AlphaOffset >= 8 && l.AlphaOffset < size && l.AlphaBytes > size - l.AlphaOffset)
    l.AlphaBytes = size - l.AlphaOffset;
  if (alpha && (l.AlphaOffset < 8 || l.AlphaBytes <= 0 || !LiesInside(l.AlphaOffset, l.AlphaBytes, size)))
    return "the alpha data lies past the end";
  if (!DataCanDecodeTo(l.Width * l.Height, l.ImageBytes, kRatioHDPhoto)) return kRefusedUnfilled;
  // The header with its tile table: at most 4,096 tiles a way at 16 bits.
  // An alpha plane is coded as a picture of its own, with a header as long.
  auto checkHeader = [&](int64_t offset, int64_t bytes, const char* past) -> const char* {
    std::vector<uint8_t> imageHead(size_t(std::min<int64_t>(bytes, 16 + 2 * 4096 * 2 + 16)));
    s.SetPosition(start + offset);
    if (s.ReadFull(imageHead.data(), int64_t(imageHead.size())) != int64_t(imageHead.size())) return past;
    return CheckImageHeader(imageHead.data(), int64_t(imageHead.size()), l);
  };
  if (const char* refusal = checkHeader(l.ImageOffset, l.ImageBytes, "the image data lies past the end"))
    return refusal;
  return alpha ? checkHeader(l.AlphaOffset, l.AlphaBytes, "the alpha data lies past the end") : nullptr;
}

TIEWICPixelFormat WICFormatOf(jxr::TJxrPixel p) {
  switch (p) {
    case jxr::jpBlackWhite: return iewpfBlackWhite;
    case jxr::jpGray8: return iewpf8bppGray;
    case jxr::jpGray16: return iewpf16bppGray;
    case jxr::jpBGR24:
    case jxr::jpRGB24: return iewpf24bppBGR;
    case jxr::jpRGB48: return iewpf48bppRGB;
    case jxr::jpCMYK32: return iewpf32bppCMYK;
    case jxr::jpBGRA32: return iewpf32bppBGRA;
    default: return iewpfOther;
  }
}

int BitsOf(TIEWICPixelFormat f) {
  switch (f) {
    case iewpf1bppIndexed:
    case iewpfBlackWhite: return 1;
    case iewpf8bppIndexed:
    case iewpf8bppGray: return 8;
    case iewpf16bppGray: return 16;
    case iewpf48bppRGB: return 48;
    case iewpf32bppCMYK:
    case iewpf32bppBGRA: return 32;
    default: return 24;
  }
}

}  // namespace

// ---- the decoder and encoder of the factory ----

namespace {

// A minimal container: header, one directory of the checked values, the pixel
// format, then the image (and alpha) data read from the file. Empty when the
// data cannot be read.
std::vector<uint8_t> RebuildContainer(TStream& s, int64_t start, const THDPhotoLayout& l) {
  struct TEntry {
    uint16_t Tag, Type;
    uint32_t Count, Value;
  };
  const bool alpha = l.AlphaBytes > 0;
  const bool resolution = l.ResolutionX > 0 && l.ResolutionY > 0;
  std::vector<TEntry> entries;
  entries.push_back({tagPixelFormat, ttBYTE, 16, 0});
  if (l.Orientation >= 0) entries.push_back({tagTransformation, ttLONG, 1, uint32_t(l.Orientation)});
  entries.push_back({tagHDImageWidth, ttLONG, 1, uint32_t(l.Width)});
  entries.push_back({tagHDImageHeight, ttLONG, 1, uint32_t(l.Height)});
  if (resolution) {
    uint32_t x, y;
    std::memcpy(&x, &l.ResolutionX, 4);
    std::memcpy(&y, &l.ResolutionY, 4);
    entries.push_back({tagWidthResolution, ttFLOAT, 1, x});
    entries.push_back({tagHeightResolution, ttFLOAT, 1, y});
  }
  const uint32_t formatAt = 8 + 2 + 12 * uint32_t(entries.size() + (alpha ? 4 : 2)) + 4;
  const uint32_t imageAt = formatAt + 16;
  const uint32_t alphaAt = imageAt + uint32_t(l.ImageBytes);
  entries[0].Value = formatAt;
  entries.push_back({tagImageOffset, ttLONG, 1, imageAt});
  entries.push_back({tagImageByteCount, ttLONG, 1, uint32_t(l.ImageBytes)});
  if (alpha) {
    entries.push_back({tagAlphaOffset, ttLONG, 1, alphaAt});
    entries.push_back({tagAlphaByteCount, ttLONG, 1, uint32_t(l.AlphaBytes)});
  }
  std::vector<uint8_t> b = {'I', 'I', 0xBC, 0x01};
  b.reserve(size_t(alphaAt) + size_t(l.AlphaBytes));
  AppendLE32(b, 8);
  AppendLE16(b, uint16_t(entries.size()));
  for (const TEntry& e : entries) {
    AppendLE16(b, e.Tag);
    AppendLE16(b, e.Type);
    AppendLE32(b, e.Count);
    AppendLE32(b, e.Value);
  }
  AppendLE32(b, 0);
  b.insert(b.end(), l.PixelFormat.begin(), l.PixelFormat.end());
  auto append = [&](int64_t offset, int64_t count) {
    const size_t at = b.size();
    b.resize(at + size_t(count));
    s.SetPosition(start + offset);
    return s.ReadFull(b.data() + at, count) == count;
  };
  if (!append(l.ImageOffset, l.ImageBytes) || (alpha && !append(l.AlphaOffset, l.AlphaBytes))) return {};
  return b;
}

}  // namespace

// The decoder's steps stop (FilterStop) on the rule that fires; the reader's
// public calls run them through the one edge.
class TIEWICDecoder {
public:
  using TRowTarget = std::function<uint8_t*(int y)>;
  virtual ~TIEWICDecoder() = default;
  virtual uint32_t FrameCount() const = 0;
  // With thumbnail set, the frame's thumbnail where it carries one, else the
  // frame itself: what Width, Height and the rows give.
  virtual bool SelectFrame(uint32_t index, bool thumbnail) = 0;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  // The frame's own size, also when its thumbnail was selected.
  virtual int FrameWidth() const { return Width(); }
  virtual int FrameHeight() const { return Height(); }
  virtual double ResolutionX() const = 0;
  virtual double ResolutionY() const = 0;
  // The layout the frame is stored in, and the one CopyRows and CopySource give.
  virtual TIEWICPixelFormat PixelFormat() const = 0;
  virtual TIEWICPixelFormat SourceFormat() const = 0;
  // The frame's rows, top first, each where rowAt points, in SourceFormat().
  virtual void CopyRows(const TRowTarget& rowAt) = 0;
  // The frame as a bitmap source.
  void CopySource(TIEWICBitmapSource& out) {
    out.PixelFormat = SourceFormat();
    out.Width = Width();
    out.Height = Height();
    out.Stride = (size_t(out.Width) * size_t(BitsOf(out.PixelFormat)) + 7) / 8;
    out.Pixels.resize(out.Stride * size_t(out.Height));
    CopyRows([&out](int y) { return out.Pixels.data() + size_t(y) * out.Stride; });
    CopyPalette(out.Palette);
  }

protected:
  virtual void CopyPalette(std::vector<TRGB>&) {}
};

namespace {

// HD Photo through libjxr.
class THDPhotoDecoder : public TIEWICDecoder {
public:
  void Open(TStream& stream) {
    const int64_t start = stream.Position();
    FilterStopOn(ParseHDPhotoContainer(stream, stream.Remaining(), FLayout));
    // The codec gets a container of our making around the checked parts, so
    // no tag of the file reaches its own container parser.
    FBytes = RebuildContainer(stream, start, FLayout);
    if (FBytes.empty()) FilterStop("the file ends early");
    FilterStopOn(FCodec.Open(FBytes.data(), FBytes.size()));
    if (int64_t(FCodec.Width()) != FLayout.Width || int64_t(FCodec.Height()) != FLayout.Height)
      FilterStop("the codec reads a different size");
  }
  uint32_t FrameCount() const override { return FCodec.FrameCount(); }
  // HD Photo frames carry no thumbnail: a thumbnail request reads the frame.
  bool SelectFrame(uint32_t index, bool) override { return FCodec.SelectFrame(index); }
  int Width() const override { return FCodec.Width(); }
  int Height() const override { return FCodec.Height(); }
  double ResolutionX() const override { return FCodec.ResolutionX(); }
  double ResolutionY() const override { return FCodec.ResolutionY(); }
  TIEWICPixelFormat PixelFormat() const override { return WICFormatOf(FCodec.Pixel()); }

  // Its own layout where we know it (red and blue put in our order), else
  // 24-bit colour.
  TIEWICPixelFormat SourceFormat() const override {
    const TIEWICPixelFormat f = WICFormatOf(FCodec.Pixel());
    return f == iewpfOther ? iewpf24bppBGR : f;
  }

  // Layouts we do not know go through the codec's converter.
  void CopyRows(const TRowTarget& rowAt) override {
    const jxr::TJxrPixel pixel = FCodec.Pixel();
    if (WICFormatOf(pixel) == iewpfOther) return FilterStopOn(FCodec.CopyBGR24(rowAt));
    FilterStopOn(FCodec.CopyNative(rowAt));
    if (pixel == jxr::jpRGB24)
      for (int y = 0; y < Height(); ++y) {
        uint8_t* p = rowAt(y);
        for (int x = 0; x < Width(); ++x, p += 3) std::swap(p[0], p[2]);
      }
  }

private:
  std::vector<uint8_t> FBytes;
  THDPhotoLayout FLayout;
  jxr::TJxrDecoder FCodec;
};

// The everyday types decode through the library's own filters: a frame is
// read in its native layout and handed on in the layout it maps to.
bool IsFilterCodecType(int fileType, bool writing) {
  switch (fileType) {
    case ioTIFF:
    case ioGIF:
    case ioJPEG:
    case ioBMP:
    case ioPNG: return true;
    case ioICO: return !writing;  // icons are read only
    default: return false;
  }
}

// The layout a library bitmap's rows map to (alpha beside 24-bit colour
// makes 32-bit BGRA); iewpfOther for formats the stand-in converts to 24-bit
// colour first (alpha beside any other format among them).
TIEWICPixelFormat WICFormatOfBitmap(TIEBitmap& bitmap) {
  if (bitmap.HasAlphaChannel()) return bitmap.PixelFormat() == ie24RGB ? iewpf32bppBGRA : iewpfOther;
  switch (bitmap.PixelFormat()) {
    case ie1g: return iewpfBlackWhite;
    case ie8p: return iewpf8bppIndexed;
    case ie8g: return iewpf8bppGray;
    case ie16g: return iewpf16bppGray;
    case ie24RGB: return iewpf24bppBGR;
    case ieRGB48: return iewpf48bppRGB;
    case ieCMYK: return iewpf32bppCMYK;
    default: return iewpfOther;
  }
}

class TFilterDecoder : public TIEWICDecoder {
public:
  TFilterDecoder(TStream& stream, int fileType) : FStream(stream), FStart(stream.Position()), FType(fileType) {
    TIEBitmap scratch;
    auto io = TImageLibIO::CreateForBitmap(&scratch);
    io->ReadParamsFromStreamAsType(stream, TImageFileType(fileType));
    FStream.SetPosition(FStart);
    if (io->Aborting()) FilterStop(io->LastRefusal().Refused() ? io->LastRefusal().Reason : "the filter refuses the stream");
    FCount = uint32_t(std::max(1, io->Params().ImageCount));
  }
  uint32_t FrameCount() const override { return FCount; }
  // A JPEG's thumbnail is the one its EXIF block carries, which the JPEG
  // filter reads in place of the picture when asked; the other types have
  // none here.
  bool SelectFrame(uint32_t index, bool thumbnail) override {
    TIEBitmap frame;
    auto io = TImageLibIO::CreateForBitmap(&frame);
    TIOParamsVals& params = io->Params();
    params.SetImageIndex(int32_t(index));
    params.NativePixelFormat = true;
    const bool exifThumbnail = thumbnail && FType == ioJPEG;
    if (exifThumbnail) params.SetUseEXIFThumbnail(true);
    FStream.SetPosition(FStart);
    io->LoadStreamAsType(FStream, TImageFileType(FType));
    if (io->Aborting() || frame.IsEmpty()) return false;
    if (WICFormatOfBitmap(frame) == iewpfOther && !frame.ConvertToPixelFormat(ie24RGB)) return false;
    FFrame.Assign(&frame);
    FDpiX = params.DpiX;
    FDpiY = params.DpiY;
    // The thumbnail came instead of the picture, whose size the header gave.
    const bool tookThumbnail = exifThumbnail && params.ExifThumbnail && !params.ExifThumbnail->IsEmpty();
    FFrameWidth = tookThumbnail ? params.StoredWidth : FFrame.Width();
    FFrameHeight = tookThumbnail ? params.StoredHeight : FFrame.Height();
    return true;
  }
  int Width() const override { return FFrame.Width(); }
  int Height() const override { return FFrame.Height(); }
  int FrameWidth() const override { return FFrameWidth; }
  int FrameHeight() const override { return FFrameHeight; }
  double ResolutionX() const override { return FDpiX; }
  double ResolutionY() const override { return FDpiY; }
  TIEWICPixelFormat PixelFormat() const override { return WICFormatOfBitmap(FFrame); }
  TIEWICPixelFormat SourceFormat() const override { return PixelFormat(); }
  void CopyRows(const TRowTarget& rowAt) override {
    const TIEWICPixelFormat f = SourceFormat();
    const int w = Width();
    const size_t bytes = (size_t(w) * size_t(BitsOf(f)) + 7) / 8;
    for (int y = 0; y < Height(); ++y) {
      const uint8_t* s = FFrame.ScanLine(y);
      uint8_t* d = rowAt(y);
      if (f == iewpf32bppBGRA) {
        const uint8_t* a = FFrame.AlphaChannel()->ScanLine(y);
        for (int x = 0; x < w; ++x, s += 3, d += 4) d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = a[x];
      } else if (f == iewpf32bppCMYK) {
        // Our CMYK stores the inverse of the ink; the source layout counts ink.
        for (size_t i = 0; i < bytes; ++i) d[i] = uint8_t(~s[i]);
      } else {
        std::memcpy(d, s, bytes);
      }
    }
  }

protected:
  void CopyPalette(std::vector<TRGB>& palette) override {
    palette.clear();
    if (FFrame.PixelFormat() != ie8p) return;
    const TRGB* colours = FFrame.Palette();
    if (colours != nullptr) palette.assign(colours, colours + FFrame.PaletteLength());
  }

private:
  TStream& FStream;
  int64_t FStart;
  int FType;
  uint32_t FCount = 1;
  mutable TIEBitmap FFrame;
  int FFrameWidth = 0, FFrameHeight = 0;
  double FDpiX = gDefaultDPIX, FDpiY = gDefaultDPIY;
};

}  // namespace

class TIEWICEncoder {
public:
  explicit TIEWICEncoder(int fileType) : FileType(fileType) {}
  int FileType;
  std::vector<uint8_t> Coded;
};

std::unique_ptr<TIEWICDecoder> TIEWICImagingFactory::CreateDecoderFromStream(TStream& stream, int fileType) {
  if (IsFilterCodecType(fileType, false)) return std::make_unique<TFilterDecoder>(stream, fileType);
  if (fileType != kHDPhotoType) FilterStop("no decoder for the file type");
  auto d = std::make_unique<THDPhotoDecoder>();
  d->Open(stream);
  return d;
}

std::unique_ptr<TIEWICEncoder> TIEWICImagingFactory::CreateEncoder(int fileType) {
  if (fileType != kHDPhotoType && !IsFilterCodecType(fileType, true)) return nullptr;
  return std::make_unique<TIEWICEncoder>(fileType);
}

// ---- availability ----

namespace {
std::once_flag gWICTested;
bool gWICAnswer = false;
std::atomic<int> gWICProbes{0};
}  // namespace

bool IsWICAvailable() {
  std::call_once(gWICTested, [] {
    const bool ownOle = SUCCEEDED(OleInitialize(nullptr));
    ++gWICProbes;
    // The factory exists when the codec library can make its coder objects.
    gWICAnswer = jxr::CodecPresent();
    if (ownOle) OleUninitialize();
  });
  return gWICAnswer;
}

int WICAvailabilityProbes() { return gWICProbes.load(); }

// ---- options ----

void SetWICEncoderOption(TIEWICPropertyBag& bag, const std::string& name, double value, uint16_t variantType) {
  double v = value;
  switch (variantType) {
    case VT_R4: v = double(float(value)); break;
    case VT_BOOL: v = value != 0 ? -1.0 : 0.0; break;
    case VT_UI1: v = double(uint8_t(int64_t(value))); break;
    case VT_UI2: v = double(uint16_t(int64_t(value))); break;
    default: break;
  }
  for (TIEWICOption& o : bag)
    if (o.Name == name) {
      o.Value = v;
      o.VariantType = variantType;
      return;
    }
  bag.push_back({name, v, variantType});
}

// ---- the reader ----

TIEWICReader::TIEWICReader() : FDpiX(gDefaultDPIX), FDpiY(gDefaultDPIY) {
  FOleInitialized = SUCCEEDED(OleInitialize(nullptr));
  FFactory = std::make_unique<TIEWICImagingFactory>();
}

TIEWICReader::~TIEWICReader() {
  Close();
  FFactory.reset();
  if (FOleInitialized) OleUninitialize();
}

bool TIEWICReader::IsAvailable() const { return FFactory != nullptr && IsWICAvailable(); }

void TIEWICReader::Close() {
  FHasFrame = false;
  FDecoder.reset();
}

namespace {

// A public call of the reader or writer: its steps run through the one edge,
// and the rule that stopped them refuses the caller's progress (when given).
template <class Body>
bool RunStep(TProgressRecord* progress, Body&& body) {
  TProgressRecord own;
  return FilterEdgePassed(progress != nullptr ? *progress : own, std::forward<Body>(body));
}

}  // namespace

bool TIEWICReader::Open(TStream& stream, int fileType, TProgressRecord* progress) {
  if (!IsAvailable()) {
    if (progress != nullptr) progress->Refuse(kRefusedNoCodec);
    return false;
  }
  FStream = &stream;
  FStreamPos = stream.Position();
  Close();
  return RunStep(progress, [&] { FDecoder = FFactory->CreateDecoderFromStream(stream, fileType); });
}

int TIEWICReader::GetFrameWidth() const { return FHasFrame ? FDecoder->FrameWidth() : 0; }
int TIEWICReader::GetFrameHeight() const { return FHasFrame ? FDecoder->FrameHeight() : 0; }

namespace {

// Bits per sample and samples per pixel a frame of this layout arrives with.
void LayoutOfResult(TIEWICPixelFormat f, bool keepNative, int& bits, int& samples) {
  // Alpha goes to the alpha channel: the colour is 24-bit either way.
  if (!keepNative && f != iewpfBlackWhite && f != iewpf24bppBGR) f = iewpf24bppBGR;
  switch (f) {
    case iewpf1bppIndexed: bits = 8, samples = 1; return;  // arrives as ie8p
    case iewpfBlackWhite: bits = 1, samples = 1; return;
    case iewpf8bppGray: bits = 8, samples = 1; return;
    case iewpf16bppGray: bits = 16, samples = 1; return;
    case iewpf48bppRGB: bits = 16, samples = 3; return;
    case iewpf32bppCMYK: bits = 8, samples = 4; return;
    default: bits = 8, samples = 3; return;
  }
}

}  // namespace

void TIEWICReader::ReadFrame(int index, TIEBitmap* bitmap, TProgressRecord* progress, TIOParamsVals* params) {
  RunStep(progress, [&] { ReadFrameOrStop(index, bitmap, params); });
}

void TIEWICReader::ReadFrameOrStop(int index, TIEBitmap* bitmap, TIOParamsVals* params) {
  if (!IsAvailable() || !FDecoder) FilterStop("the reader is not open");
  FHasFrame = false;
  // With the thumbnail flag the frame's thumbnail is read where it has one.
  const bool thumbnail = params != nullptr && params->GetThumbnail;
  if (index < 0 || uint32_t(index) >= FDecoder->FrameCount() || !FDecoder->SelectFrame(uint32_t(index), thumbnail))
    FilterStop("no frame of that index");
  FHasFrame = true;
  FDpiX = FDecoder->ResolutionX();
  FDpiY = FDecoder->ResolutionY();
  const bool keepNative = params == nullptr || params->NativePixelFormat;

  if (bitmap != nullptr) {
    TIEBitmap decoded;
    const TIEWICPixelFormat f = FDecoder->SourceFormat();
    const TIEBitmapFormat target = TargetFormat(f, keepNative);
    if (RowsAsStored(f, target)) {
      // The codec's rows go straight into the picture's.
      if (FDecoder->Width() <= 0 || FDecoder->Height() <= 0 ||
          !decoded.Allocate(FDecoder->Width(), FDecoder->Height(), target))
        FilterStop("the frame cannot be converted");
      FDecoder->CopyRows([&decoded](int y) { return decoded.ScanLine(y); });
    } else {
      TIEWICBitmapSource source;
      FDecoder->CopySource(source);
      if (!CopyFrame(source, decoded, keepNative)) FilterStop("the frame cannot be converted");
    }
    TakeOverDecoded(*bitmap, decoded);
  }

  if (params != nullptr) {
    const THDPhotoTagHooks& hooks = HDPhotoTagHooks();
    if (hooks.ReadTags && FStream) {
      const int64_t keep = FStream->Position();
      FStream->SetPosition(FStreamPos);
      hooks.ReadTags(*FStream, *params);
      FStream->SetPosition(keep);
    }
    if (bitmap != nullptr) {
      const int channels = std::max(1, bitmap->ChannelCount());
      params->BitsPerSample = bitmap->BitCount() / channels;
      params->SamplesPerPixel = channels;
      params->Width = bitmap->Width();
      params->Height = bitmap->Height();
    } else {
      // A parameters-only read: size, layout and resolution from the headers.
      int bits = 8, samples = 3;
      LayoutOfResult(FDecoder->PixelFormat(), keepNative, bits, samples);
      params->BitsPerSample = bits;
      params->SamplesPerPixel = samples;
      params->Width = FDecoder->Width();
      params->Height = FDecoder->Height();
    }
    params->StoredWidth = FDecoder->FrameWidth();
    params->StoredHeight = FDecoder->FrameHeight();
    params->SetDpiX(int32_t(FDpiX));
    params->SetDpiY(int32_t(FDpiY));
  }
}

namespace {

void GreyToBGR(const uint8_t* s, uint8_t* d, int w) {
  for (int x = 0; x < w; ++x, d += 3) d[0] = d[1] = d[2] = s[x];
}

void Grey16ToBGR(const uint8_t* s, uint8_t* d, int w) {
  const uint16_t* p = reinterpret_cast<const uint16_t*>(s);
  for (int x = 0; x < w; ++x, d += 3) d[0] = d[1] = d[2] = uint8_t(p[x] >> 8);
}

void RGB48ToBGR(const uint8_t* s, uint8_t* d, int w) {
  const uint16_t* p = reinterpret_cast<const uint16_t*>(s);
  for (int x = 0; x < w; ++x, d += 3, p += 3) {
    d[0] = uint8_t(p[2] >> 8);
    d[1] = uint8_t(p[1] >> 8);
    d[2] = uint8_t(p[0] >> 8);
  }
}

// The codec's CMYK counts ink; the library's CMYK bitmaps store its inverse.
void InvertInk(const uint8_t* s, uint8_t* d, int w) {
  for (int i = 0; i < 4 * w; ++i) d[i] = uint8_t(~s[i]);
}

void CMYKToBGR(const uint8_t* s, uint8_t* d, int w) {
  std::vector<TCMYK> inverted(static_cast<size_t>(w));
  InvertInk(s, reinterpret_cast<uint8_t*>(inverted.data()), w);
  IECMYKToRGBRow(inverted.data(), reinterpret_cast<TRGB*>(d), w);
}

void IndexedToBGR(const uint8_t* s, uint8_t* d, int w, int bits, const std::vector<TRGB>& pal) {
  for (int x = 0; x < w; ++x, d += 3) {
    const size_t i = bits == 1 ? size_t((s[x >> 3] >> (7 - (x & 7))) & 1) : s[x];
    const TRGB c = i < pal.size() ? pal[i] : TRGB{};
    std::memcpy(d, &c, 3);
  }
}

// Colour to the picture, alpha to its alpha channel.
void BGRAToBGR(const uint8_t* s, uint8_t* d, uint8_t* alpha, int w) {
  for (int x = 0; x < w; ++x, s += 4, d += 3) {
    d[0] = s[0];
    d[1] = s[1];
    d[2] = s[2];
    alpha[x] = s[3];
  }
}

void BitsToIndices(const uint8_t* s, uint8_t* d, int w) {
  for (int x = 0; x < w; ++x) d[x] = uint8_t((s[x >> 3] >> (7 - (x & 7))) & 1);
}

}  // namespace

TIEBitmapFormat TIEWICReader::TargetFormat(TIEWICPixelFormat f, bool keepNative) {
  if (f == iewpfBlackWhite) return ie1g;
  if (!keepNative) return ie24RGB;
  switch (f) {
    case iewpf1bppIndexed: return ie8p;
    case iewpf8bppGray: return ie8g;
    case iewpf16bppGray: return ie16g;
    case iewpf48bppRGB: return ieRGB48;
    case iewpf32bppCMYK: return ieCMYK;
    default: return ie24RGB;
  }
}

bool TIEWICReader::RowsAsStored(TIEWICPixelFormat f, TIEBitmapFormat target) {
  if (target == ie24RGB) return f == iewpf24bppBGR;
  return target != ie8p && target != ieCMYK;
}

bool TIEWICReader::CopyFrame(const TIEWICBitmapSource& source, TIEBitmap& bitmap, bool keepNative) {
  const int w = source.Width, h = source.Height;
  if (w <= 0 || h <= 0 || source.Pixels.size() < source.Stride * size_t(h)) return false;
  const TIEWICPixelFormat f = source.PixelFormat;
  const TIEBitmapFormat target = TargetFormat(f, keepNative);
  if (!bitmap.Allocate(w, h, target)) return false;
  const size_t native = (size_t(w) * size_t(BitsOf(f)) + 7) / 8;
  for (int y = 0; y < h; ++y) {
    const uint8_t* s = source.Pixels.data() + size_t(y) * source.Stride;
    uint8_t* d = bitmap.ScanLine(y);
    if (target == ie24RGB) {
      switch (f) {
        case iewpf1bppIndexed: IndexedToBGR(s, d, w, 1, source.Palette); break;
        case iewpf8bppIndexed: IndexedToBGR(s, d, w, 8, source.Palette); break;
        case iewpf8bppGray: GreyToBGR(s, d, w); break;
        case iewpf16bppGray: Grey16ToBGR(s, d, w); break;
        case iewpf48bppRGB: RGB48ToBGR(s, d, w); break;
        case iewpf32bppCMYK: CMYKToBGR(s, d, w); break;
        case iewpf32bppBGRA: BGRAToBGR(s, d, bitmap.AlphaChannel()->ScanLine(y), w); break;
        default: std::memcpy(d, s, size_t(w) * 3); break;
      }
    } else if (target == ie8p) {
      BitsToIndices(s, d, w);
    } else if (target == ieCMYK) {
      InvertInk(s, d, w);
    } else {
      std::memcpy(d, s, native);
    }
  }
  if (target == ie8p)
    for (size_t i = 0; i < source.Palette.size() && i < 256; ++i) bitmap.SetPaletteColor(int(i), source.Palette[i]);
  if (f == iewpf32bppBGRA) bitmap.AlphaChannel()->SetFull(false);
  return true;
}

// ---- the writer ----

TIEWICWriter::TIEWICWriter() : FDpiX(gDefaultDPIX), FDpiY(gDefaultDPIY) {
  FOleInitialized = SUCCEEDED(OleInitialize(nullptr));
  if (IsWICAvailable()) FFactory = std::make_unique<TIEWICImagingFactory>();
}

TIEWICWriter::~TIEWICWriter() {
  FEncoder.reset();
  FFactory.reset();
  if (FOleInitialized) OleUninitialize();
}

bool TIEWICWriter::Open(TStream& stream, int fileType, TProgressRecord* progress) {
  return RunStep(progress, [&] {
    if (!FFactory) FilterStop(kRefusedNoCodec);
    FStream = &stream;
    FStreamPos = stream.Position();
    FEncoder = FFactory->CreateEncoder(fileType);
    if (!FEncoder) FilterStop("no encoder for the file type");
  });
}

namespace {

// The codec's quantiser for an image quality of 0..1: 1 and above is
// lossless; below it the step grows as the quality falls.
int QuantIndexOf(double quality) {
  if (quality >= 1.0) return 1;
  const double q = std::max(0.0, quality);
  return std::clamp(int(std::lround(1.0 + (1.0 - q) * 90.0)), 2, 255);
}

double OptionOf(const TIEWICPropertyBag& bag, const char* name, double def) {
  for (const TIEWICOption& o : bag)
    if (o.Name == name) return o.Value;
  return def;
}

}  // namespace

// The everyday types are written by the library's own filters, at the
// writer's resolution.
void TIEWICWriter::EncodeThroughFilter(TIEBitmap& bitmap) {
  auto io = TImageLibIO::CreateForBitmap(&bitmap);
  io->Params().SetDpiX(int32_t(FDpiX));
  io->Params().SetDpiY(int32_t(FDpiY));
  TMemoryStream coded;
  io->SaveStream(coded, TImageFileType(FEncoder->FileType));
  if (io->Aborting() || coded.Size() <= 0)
    FilterStop(io->LastRefusal().Refused() ? io->LastRefusal().Reason : "the filter wrote nothing");
  const auto* bytes = static_cast<const uint8_t*>(coded.Memory());
  FEncoder->Coded.assign(bytes, bytes + coded.Size());
}

bool TIEWICWriter::WriteFrame(TIEBitmap& bitmap, TIOParamsVals* params, TProgressRecord* progress) {
  return RunStep(progress, [&] { WriteFrameOrStop(bitmap, params); });
}

void TIEWICWriter::WriteFrameOrStop(TIEBitmap& bitmap, TIOParamsVals* params) {
  if (!FEncoder) FilterStop("the writer is not open");
  if (bitmap.Width() <= 0 || bitmap.Height() <= 0) FilterStop(kRefusedEmptyPicture);
  if (params != nullptr) {
    FDpiX = params->DpiX;
    FDpiY = params->DpiY;
    ImageQuality = params->HdpQuality;
    Lossless = params->HdpLossless;
  }
  if (FEncoder->FileType != kHDPhotoType) return EncodeThroughFilter(bitmap);
  FOptions.clear();
  if (ImageQuality >= 0) SetWICEncoderOption(FOptions, "ImageQuality", ImageQuality, VT_R4);
  if (CompressionQuality >= 0) SetWICEncoderOption(FOptions, "CompressionQuality", CompressionQuality, VT_R4);
  SetWICEncoderOption(FOptions, "Lossless", Lossless, VT_BOOL);
  if (UseCodecOptions) {
    SetWICEncoderOption(FOptions, "UseCodecOptions", 1, VT_BOOL);
    SetWICEncoderOption(FOptions, "Quality", Quality, VT_UI1);
    SetWICEncoderOption(FOptions, "Overlap", Overlap, VT_UI1);
    SetWICEncoderOption(FOptions, "Subsampling", Subsampling, VT_UI1);
  }
  SetWICEncoderOption(FOptions, "HorizontalTileSlices", HorizontalTileSlices, VT_UI2);
  SetWICEncoderOption(FOptions, "VerticalTileSlices", VerticalTileSlices, VT_UI2);
  SetWICEncoderOption(FOptions, "FrequencyOrder", FrequencyOrder, VT_BOOL);
  // The method is the index itself, kept inside the codec's seven (a negative
  // index used to read before the table that mapped each index to itself).
  SetWICEncoderOption(FOptions, "TiffCompressionMethod", std::clamp<int>(TiffCompressionIndex, 0, 6), VT_UI1);

  // The codec's settings from the bag.
  jxr::TJxrEncodeOptions o;
  const bool lossless = OptionOf(FOptions, "Lossless", 0) != 0;
  const double quality = OptionOf(FOptions, "ImageQuality", 1.0);
  o.QuantIndex = lossless ? 1 : QuantIndexOf(quality);
  if (OptionOf(FOptions, "UseCodecOptions", 0) != 0) {
    o.QuantIndex = std::max(1, int(OptionOf(FOptions, "Quality", 1)));
    o.Overlap = int(OptionOf(FOptions, "Overlap", 1));
    o.Subsampling = int(OptionOf(FOptions, "Subsampling", 3));
  }
  o.HorizontalTiles = int(OptionOf(FOptions, "HorizontalTileSlices", 0));
  o.VerticalTiles = int(OptionOf(FOptions, "VerticalTileSlices", 0));
  o.FrequencyOrder = OptionOf(FOptions, "FrequencyOrder", -1) != 0;

  // Formats the codec has no layout for go as 24-bit colour.
  TIEBitmap* source = &bitmap;
  std::unique_ptr<TIEBitmap> converted;
  jxr::TJxrPixel pixel = jxr::jpOther;
  switch (bitmap.PixelFormat()) {
    case ie1g: pixel = jxr::jpBlackWhite; break;
    case ie8g: pixel = jxr::jpGray8; break;
    case ie16g: pixel = jxr::jpGray16; break;
    case ie24RGB: pixel = jxr::jpBGR24; break;
    case ieCMYK: pixel = jxr::jpCMYK32; break;
    case ieRGB48: pixel = jxr::jpRGB48; break;
    default:
      converted = TIEBitmap::CreateCopy(bitmap);
      if (!converted || !converted->ConvertToPixelFormat(ie24RGB))
        FilterStop("the picture cannot be converted to 24-bit colour");
      source = converted.get();
      pixel = jxr::jpBGR24;
      break;
  }
  const int w = source->Width(), h = source->Height();
  const size_t rowBytes = (size_t(w) * size_t(jxr::PixelBits(pixel)) + 7) / 8;
  // The picture's rows go into the codec's buffer as they are read.
  const auto fillRow = [source, pixel, w, rowBytes](int y, uint8_t* d) {
    const uint8_t* s = source->ScanLine(y);
    // Our CMYK stores the inverse of the ink; the file stores ink.
    if (pixel == jxr::jpCMYK32)
      InvertInk(s, d, w);
    else
      std::memcpy(d, s, rowBytes);
  };
  std::vector<uint8_t> coded;
  FilterStopOn(jxr::EncodeJxr(pixel, w, h, float(FDpiX), float(FDpiY), fillRow, o, coded));
  FEncoder->Coded = std::move(coded);
}

bool TIEWICWriter::Close() {
  if (!FEncoder) return false;
  const bool ok = !FEncoder->Coded.empty() && FStream != nullptr;
  if (ok) {
    FStream->SetPosition(FStreamPos);
    FStream->WriteBuffer(FEncoder->Coded.data(), int64_t(FEncoder->Coded.size()));
  }
  FEncoder.reset();
  return ok;
}

// ---- the entry points ----

namespace {

// The container is a TIFF directory, so its EXIF, GPS, XMP and IPTC tags read
// as a TIFF's do.
void ReadHDPhotoTags(TStream& stream, TIOParamsVals& params) { ReadTIFFEXIF(stream, params); }

// The tag writer rewrites the whole container (the image and alpha data move
// behind the longer directory), so the written file is copied out, tagged in
// memory and put back only when that worked; otherwise the file stays as the
// encoder wrote it.
void WriteHDPhotoTags(TStream& stream, TIOParamsVals& params) {
  const int64_t start = stream.Position();
  try {
    const int64_t size = stream.Size() - start;
    if (size <= 0) return;
    TMemoryStream written;
    written.CopyFrom(stream, size);
    written.SetPosition(0);
    TMemoryStream tagged;
    if (!WriteTIFFTagBlock(&written, &tagged, "", params, 0, "") || tagged.Size() <= 0) return;
    stream.SetPosition(start);
    stream.WriteBuffer(tagged.Memory(), tagged.Size());
    if (stream.Size() > start + tagged.Size()) stream.SetSize(start + tagged.Size());
  } catch (const Exception&) {
    // Reading the written file back failed: it keeps no tags.
  }
}

}  // namespace

THDPhotoTagHooks& HDPhotoTagHooks() {
  static THDPhotoTagHooks hooks{ReadHDPhotoTags, WriteHDPhotoTags};
  return hooks;
}

void ReadHDPhotoStream(TStream& stream, TIEBitmap* bitmap, TIOParamsVals& params, bool paramsOnly,
                       TProgressRecord& progress) {
  progress.Report(0);
  FilterEdge(progress, [&] {
    TIEWICReader reader;
    TProgressRecord step;
    if (reader.Open(stream, kHDPhotoType, &step)) reader.ReadFrame(params.ImageIndex, paramsOnly ? nullptr : bitmap, &step, &params);
    if (step.Refusal != nullptr) FilterStop(step.Refusal);
    params.SetImageCount(1);
  });
  progress.Report(0);
}

void WriteHDPhotoStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRecord& progress) {
  if (!IsWICAvailable()) return progress.Refuse("no imaging component");
  progress.Report(0);
  const int64_t start = stream.Position();
  bool written = false;
  FilterEdge(progress, [&] {
    TIEWICWriter writer;
    TProgressRecord step;
    if (writer.Open(stream, kHDPhotoType, &step) && writer.WriteFrame(bitmap, &params, &step)) written = writer.Close();
    if (step.Refusal != nullptr) FilterStop(step.Refusal);
    if (!written) FilterStop("nothing was written");
  });
  // Tags enter only a file that was written.
  if (written && HDPhotoTagHooks().WriteTags) {
    FilterEdge(progress, [&] {
      stream.SetPosition(start);
      HDPhotoTagHooks().WriteTags(stream, params);
    });
  }
  progress.Report(0);
}

namespace {

void ReadHDPhotoFormat(TIEFormatReadArgs& a) {
  ReadHDPhotoStream(a.Stream, a.Bitmap, a.Params, a.ParamsOnly, a.Progress);
}

void WriteHDPhotoFormat(TIEFormatWriteArgs& a) { WriteHDPhotoStream(a.Stream, a.Bitmap, a.Params, a.Progress); }

}  // namespace

TIEFormatDescriptor HDPhotoFormat() {
  return {
      .FileType = ioHDP,
      .FullName = "Microsoft HD Photo",
      .Suffixes = "WDP;HDP",
      .Access = ieaReadWrite,
      .Available = [] { return IsWICAvailable(); },
      .Probe = IsHDPhotoStream,
      .ProbeOrder = 10,
      .Read = ReadHDPhotoFormat,
      .ReadsParams = true,
      .Write = WriteHDPhotoFormat,
      .LoadOpenFailure = ieofKeepFlag,
      .SaveOpenFailure = ieofAbortQuietly,
      .SaveOrder = 170,
      .SaveSuffixes = "HDP;WDP",
  };
}
