#include "imaging/formats/gif_filter.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "imaging/core/ie_bilevel.h"
#include "imaging/core/ie_bitmap.h"
#include "imaging/core/ie_helpers.h"
#include "imaging/core/ie_mask.h"
#include "imaging/core/ie_quantizer.h"
#include "imaging/core/ie_view_link.h"
#include "imaging/formats/filter_rows.h"
#include "imaging/io/io_params.h"
#include "imaging/io/io_types.h"
#include "pictures/gif/gif_blocks.h"
#include "pictures/gif/gif_codec.h"
#include "pictures/gif/gif_extensions.h"
#include "platform/rtl/byte_order.h"
#include "platform/rtl/streams.h"

namespace {

// An LZW code of w bits stands for at most 2^w pixels, so a byte of data
// yields at most 8 * 4096 / 12 of them; a frame that needs more than its
// data sub-blocks can give is refused before its buffers are allocated.
constexpr int64_t kMaxPixelsPerByte = 2731;

// The frame's colour table as the library's palette: the local table, else the
// global one, else (a stream with neither) a grey ramp.
struct TFramePalette {
  std::vector<TRGB> colors;  // 2^bits entries
  int bits = 8;
  int tableCount = 0;        // entries the file gave; indices past them are black
};

TFramePalette FramePalette(TGIFSubImage& frame, TGIFHeader& header) {
  TFramePalette p;
  TGIFColorMap* map = nullptr;
  if (frame.LocalMap().EntryCount() > 0)
    map = &frame.LocalMap();
  else if (header.GlobalMap().EntryCount() > 0)
    map = &header.GlobalMap();
  if (map == nullptr) {
    p.colors.resize(256);
    for (int i = 0; i < 256; ++i) p.colors[size_t(i)] = MakeRGB(uint8_t(i), uint8_t(i), uint8_t(i));
    p.tableCount = 256;
    return p;
  }
  p.bits = std::max(1, map->IndexBits());
  p.colors.assign(size_t(1) << p.bits, TRGB{});
  p.tableCount = std::min(map->EntryCount(), int(p.colors.size()));
  for (int i = 0; i < p.tableCount; ++i) {
    const uint32_t c = map->RawColor(i);
    p.colors[size_t(i)] = MakeRGB(uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16));
  }
  return p;
}

TRGB ColorAt(const TFramePalette& p, int index) {
  return index >= 0 && index < p.tableCount ? p.colors[size_t(index)] : TRGB{};
}

void SetParamsPalette(TIOParamsVals& params, const TFramePalette& p) {
  params.FreePalette();
  params.Palette = p.colors;
  params.PaletteCount = int32_t(p.colors.size());
  params.BitsPerSample = p.bits;
}

// The stream's signature: at the position, or after the 4-byte length some
// streams carry in front of the data (as the header reader accepts).
std::string ReadSignature(TStream& stream, int64_t start) {
  char sig[6];
  for (int64_t at : {start, start + 4}) {
    stream.SetPosition(at);
    if (stream.ReadFull(sig, 6) == 6 && std::toupper(sig[0]) == 'G' && std::toupper(sig[1]) == 'I' &&
        std::toupper(sig[2]) == 'F')
      return std::string(sig, 6);
  }
  return "GIF89a";
}

void AppendComments(TGIFSubImage& frame, TStringList& comments) {
  TGIFExtensionList& list = frame.ExtensionBlocks();
  for (int i = 0; i < list.Count(); ++i) {
    TGIFExtension* extension = list.GetExtensionAt(i);
    if (auto* run = dynamic_cast<TGIFCommentRun*>(extension)) {
      run->ForEachLine([&](const char* text, size_t size) { comments.Add(std::string(text, size)); });
      continue;
    }
    auto* comment = dynamic_cast<TGIFCommentExtension*>(extension);
    if (comment == nullptr) continue;
    for (int k = 0; k < comment->CommentLines.Count(); ++k)
      if (!comment->CommentLines[k].empty()) comments.Add(comment->CommentLines[k]);
  }
}

// The frame's own parameters, from its descriptor and control extension.
void StoreFrameParams(TGIFSubImage& frame, const TFramePalette& palette, TIOParamsVals& params) {
  TGIFGraphicControlExtension* control = frame.ControlExtension();
  const bool transparent = control != nullptr && control->HasTransparency();
  params.GifTransparentColor = ColorAt(palette, transparent ? control->TransparentEntry() : 0);
  params.GifXPos = frame.Left();
  params.GifYPos = frame.Top();
  params.Width = params.StoredWidth = frame.Width();
  params.Height = params.StoredHeight = frame.Height();
  params.GifDelay = control != nullptr ? control->FrameDelay() : 0;
  params.GifTransparent = transparent;
  params.GifInterlaced = frame.IsInterlaced();
  params.GifDisposal = uint8_t(control != nullptr ? control->DisposalMethod() : 0);
}

bool IsBlackWhite(const TFramePalette& p) {
  return p.bits == 1 && p.tableCount == 2 && p.colors[0] == TRGB{} && p.colors[1] == MakeRGB(255, 255, 255);
}

// Fills the bitmap (and the mask) from the index buffer.
bool FillBitmap(TIEBitmap& bitmap, const uint8_t* indices, int width, int height, const TFramePalette& palette,
                bool nativeFormat, int transparentIndex, TIEMaskOut* mask) {
  const bool blackWhite = IsBlackWhite(palette);
  const TIEBitmapFormat format = blackWhite ? ie1g : nativeFormat ? ie8p : ie24RGB;
  if (!bitmap.Allocate(width, height, format)) return false;
  if (format == ie8p) {
    bitmap.SetPaletteColorCount(int(palette.colors.size()));
    for (int i = 0; i < 256; ++i) bitmap.SetPaletteColor(i, ColorAt(palette, i));
  }
  TRGB lookup[256];
  for (int i = 0; i < 256; ++i) lookup[i] = ColorAt(palette, i);
  for (int y = 0; y < height; ++y) {
    const uint8_t* in = indices + int64_t(y) * width;
    uint8_t* out = bitmap.ScanLine(y);
    if (format == ie1g) {
      std::memset(out, 0, size_t(bitmap.RowLen()));
      for (int x = 0; x < width; ++x)
        if (in[x] & 1) out[x >> 3] |= uint8_t(0x80 >> (x & 7));
    } else if (format == ie8p) {
      std::memcpy(out, in, size_t(width));
    } else {
      TRGB* rgb = reinterpret_cast<TRGB*>(out);
      for (int x = 0; x < width; ++x) rgb[x] = lookup[in[x]];
    }
  }
  if (mask == nullptr) return true;
  if (!*mask) *mask = std::make_unique<TIEMask>();
  (*mask)->Allocate(width, height, 8);
  (*mask)->Fill(255);
  for (int y = 0; y < height; ++y) {
    const uint8_t* in = indices + int64_t(y) * width;
    uint8_t* m = (*mask)->ScanLine(y);
    for (int x = 0; x < width; ++x)
      if (in[x] == transparentIndex) m[x] = 0;
  }
  (*mask)->CheckFull();
  if ((*mask)->Full()) mask->reset();
  return true;
}

// The frame's data as the decoder reads it: a read aborted meanwhile (a paste
// given up) finds it ended, so that a frame of a hundred megapixels is not
// decoded on to its end first. Seeks and the size are the stream's.
class TAbortableStream : public TStream {
public:
  TAbortableStream(TStream& stream, const TProgressRecord& progress) : FStream(stream), FProgress(progress) {}
  int64_t Read(void* buffer, int64_t count) override { return FProgress.Aborted() ? 0 : FStream.Read(buffer, count); }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override { return FStream.Seek(offset, origin); }
  int64_t Size() override { return FStream.Size(); }

private:
  TStream& FStream;
  const TProgressRecord& FProgress;
};

// Decodes the frame whose blocks the reader has just read, the stream at its
// pixel data.
void ReadFramePixels(TGIFFrameReader& reader, TStream& stream, TIEBitmap& bitmap, bool ignoreTransparency,
                     TIEMaskOut& mask, TProgressRecord& progress, TIOParamsVals& params,
                     const TFramePalette& palette) {
  TGIFSubImage& frame = reader.Frame();
  const int width = frame.Width(), height = frame.Height();
  const int64_t pixels = int64_t(width) * height;
  if (pixels <= 0) return progress.Refuse("the frame has no pixels");
  if (pixels > kGIFMaxFramePixels) return progress.Refuse("a frame of more pixels than the reader holds");
  // The frame's own sub-blocks must hold codes enough: bytes after them (the
  // next frame, the trailer, whatever follows the picture) are no data of it.
  if (!DataCanFill(pixels, GIFImageDataBytes(stream, (pixels + kMaxPixelsPerByte - 1) / kMaxPixelsPerByte),
                   kMaxPixelsPerByte))
    return progress.Refuse(kRefusedUnfilled);
  // Pixels the codes never reach show what is behind the frame: the
  // transparent index where there is one, else index 0, as the picture draws them.
  const int transparentIndex = params.GifTransparent ? frame.TransparentIndex() : -1;
  std::vector<uint8_t> indices(size_t(pixels), uint8_t(std::max(transparentIndex, 0)));
  const GIFLZWDecoderProc& decoder = params.GifLZWDecoder ? params.GifLZWDecoder : IEFilters().DefaultGIFLZWDecoder;
  const int64_t before = stream.Position();
  TAbortableStream data(stream, progress);
  if (decoder) decoder(data, height, width, indices.data(), frame.IsInterlaced());
  if (progress.Aborted()) return;
  // A decoder that could not take the data leaves the stream where it was;
  // the rows decoded before the damage are kept all the same.
  const bool failed = stream.Position() == before;
  if (!failed) progress.Report(70);
  TIEMaskOut* maskOut = params.GifTransparent && !ignoreTransparency ? &mask : nullptr;
  if (!FillBitmap(bitmap, indices.data(), width, height, palette, params.NativePixelFormat, transparentIndex,
                  maskOut))
    return progress.Refuse(kRefusedNoMemory);
  if (failed) progress.Refuse("the frame's data cannot be decoded");
}

}  // namespace

void GIFLZWDecompress(TStream& stream, int height, int width, uint8_t* indices, bool interlaced) {
  const int64_t start = stream.Position();
  // Damaged codes end the decoding where they stand and fail the read: the
  // stream goes back to the frame's data, which its caller takes for failure.
  // So does a minimum code size outside 2 to 11, which decodes nothing: two
  // colours are coded at size 2 and the readers in the field disagree on 1;
  // from 12 on the 4,096-entry table has no room for its clear and end codes.
  // Sizes 10 and 11 fit the table, as the picture's reader takes them.
  uint8_t minimum = 0;
  if (stream.Read(&minimum, 1) == 1 && (minimum < 2 || minimum > 11)) {
    stream.SetPosition(start);
    return;
  }
  stream.SetPosition(start);
  if (DecodeGIFIndices(stream, width, height, indices, interlaced, nullptr, true) != gdDecoded)
    stream.SetPosition(start);
}

void GIFLZWCompress(TStream& stream, int height, int width, int bitsPerPixel, const uint8_t* indices,
                    bool interlaced) {
  const int bits = std::clamp(bitsPerPixel, 1, 8);
  EncodeGIFIndices(stream, bits, 1 << bits, indices, width, height, interlaced);
}

void ReadGIFStream(TStream& stream, TIEBitmap& bitmap, int& frameCount, bool ignoreTransparency, TIEMaskOut& mask,
                   bool paramsOnly, TProgressRecord& progress, TIOParamsVals& params) {
  progress.Report(0);
  frameCount = 0;
  mask.reset();
  if (progress.Aborted()) return;
  const int index = params.GifImageIndex;
  bool found = false;
  int counter = 0;
  FilterEdge(progress, [&] {
    const int64_t start = stream.Position();
    TGIFFrameReader reader(stream);
    reader.ReadHeader();
    const int64_t afterHeader = stream.Position();
    params.GifVersion = ReadSignature(stream, start);
    stream.SetPosition(afterHeader);
    TGIFHeader& header = reader.Header();
    params.GifWinWidth = header.ScreenBlock.LogicalWidth;
    params.GifWinHeight = header.ScreenBlock.LogicalHeight;
    params.GifAspectRatio = header.ScreenBlock.PixelAspect;
    params.SetDpiX(gDefaultDPIX);
    params.SetDpiY(gDefaultDPIY);
    params.SamplesPerPixel = 1;
    if (header.GlobalMap().EntryCount() > 0) {
      const int bg = header.ScreenBlock.BackgroundEntry;
      const uint32_t c = bg < header.GlobalMap().EntryCount() ? header.GlobalMap().RawColor(bg) : 0;
      params.GifBackground = MakeRGB(uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16));
    }
    if (stream.Position() >= stream.Size()) return progress.Refuse("the stream ends after the header");
    params.GifComments.Clear();
    while (!progress.Aborted()) {
      // Once the frame is read, damage further on only ends the count.
      bool more = false;
      try {
        more = reader.NextFrame();
      } catch (const Exception&) {
        if (!found) throw;
      }
      AppendComments(reader.Frame(), params.GifComments);
      if (!more) break;
      // The frame after the one asked for tells that there are more.
      if (!params.GifCountFrames && counter > index) {
        ++counter;
        break;
      }
      if (counter == index) {
        found = true;
        progress.Report(30);
        TGIFSubImage& frame = reader.Frame();
        const TFramePalette palette = FramePalette(frame, header);
        StoreFrameParams(frame, palette, params);
        if (paramsOnly)
          reader.SkipPixels();
        else
          ReadFramePixels(reader, stream, bitmap, ignoreTransparency, mask, progress, params, palette);
        SetParamsPalette(params, palette);
      } else {
        reader.SkipPixels();
      }
      ++counter;
    }
  });
  params.SetImageCount(counter);
  frameCount = counter;
  if (!found && !paramsOnly && !progress.Aborted()) progress.Refuse("no frame of that index");
  if (progress.Aborted()) mask.reset();
  if (!progress.Aborted()) progress.Report(100);
}

namespace {

void PutLE16(uint8_t* p, int v) { WriteLE16(p, uint16_t(v)); }

// What the writer codes: the bitmap itself or a converted copy.
struct TGIFSource {
  TIEBitmap* bitmap = nullptr;
  std::unique_ptr<TIEBitmap> owned;
  bool twoColors = false;  // a 1-bit copy of a two-colour picture; its colours follow
  TRGB c1, c2;
};

TGIFSource SourceFor(TIEBitmap& bitmap, int bits) {
  TGIFSource s;
  const TIEBitmapFormat format = bitmap.PixelFormat();
  if (bits == 1) {
    if (format == ie1g) {
      s.bitmap = &bitmap;
      return s;
    }
    s.owned = ConvertTwoColorTo1Bit(bitmap, s.c1, s.c2);
    if (s.owned) {
      s.twoColors = true;
    } else {
      s.owned = std::make_unique<TIEBitmap>(bitmap.Width(), bitmap.Height(), ie1g);
      s.owned->ConvertFrom(bitmap);
    }
  } else if (format == ie8p || format == ie24RGB) {
    s.bitmap = &bitmap;
    return s;
  } else {
    // Every other format is coded from its colours, never from its raw bytes.
    s.owned = std::make_unique<TIEBitmap>(bitmap.Width(), bitmap.Height(), ie24RGB);
    s.owned->ConvertFrom(bitmap);
  }
  s.bitmap = s.owned.get();
  return s;
}

}  // namespace

// One GIF picture being written: its depth, palette and the index of every
// pixel, worked out before the first byte.
struct TGIFWritePlan {
  int width = 0, height = 0, bits = 8, colors = 256;
  bool alpha = false;  // the last palette entry is kept for transparent pixels
  std::vector<uint8_t> indices;
  std::vector<TRGB> palette;
  // The background and transparent colours' entries as a 24-bit source's
  // quantiser gives them; -1 for other sources (the nearest entry).
  int backgroundIndex = -1, transparentColorIndex = -1;
};

// Indices of a 1-bit source: its bits, under its two colours (else black and white).
void IndexGIFBits(TGIFWritePlan& plan, const TGIFSource& source) {
  TIEBitmap& src = *source.bitmap;
  plan.palette[0] = source.twoColors ? source.c1 : TRGB{};
  plan.palette[1] = source.twoColors ? source.c2 : MakeRGB(255, 255, 255);
  for (int y = 0; y < plan.height; ++y) {
    const uint8_t* row = src.ScanLine(y);
    uint8_t* out = plan.indices.data() + size_t(y) * plan.width;
    for (int x = 0; x < plan.width; ++x) out[x] = (row[x >> 3] >> (7 - (x & 7))) & 1;
  }
}

namespace {

// The last index lookup gave for colours seen lately, in a small direct-mapped
// table: a photo changes colour at almost every pixel, and its few hundred
// colours all fit, so a pixel costs a load and a compare instead of the
// lookup's own search. Keys are 24-bit colours; an empty slot holds a value
// no colour has.
class TRecentColorIndex {
public:
  TRecentColorIndex() : FKeys(kSlots, kEmpty), FIndices(kSlots, 0) {}
  // The slot of the key: its index when cached.
  bool Find(uint32_t key, uint8_t& index) const {
    const size_t at = Slot(key);
    index = FIndices[at];
    return FKeys[at] == key;
  }
  void Store(uint32_t key, uint8_t index) {
    const size_t at = Slot(key);
    FKeys[at] = key;
    FIndices[at] = index;
  }

private:
  // Sixteen thousand slots: a photo's neighbouring colours, which differ in
  // their low bits only, seldom share one and push each other out by turns.
  static constexpr int kBits = 14;
  static constexpr size_t kSlots = size_t(1) << kBits;
  static constexpr uint32_t kEmpty = 0xFFFFFFFFu;
  static size_t Slot(uint32_t key) { return size_t((key * 0x9E3779B1u) >> (32 - kBits)); }
  std::vector<uint32_t> FKeys;
  std::vector<uint8_t> FIndices;
};

// The colour of pixel x of a 24-bit row as 24 bits (blue lowest); every pixel
// but a row's last reads four bytes, the fourth being the next pixel's.
inline uint32_t PixelKey(const uint8_t* row, int x, bool last) {
  const uint8_t* p = row + size_t(x) * 3;
  if (last) return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v & 0x00FFFFFFu;
}

}  // namespace

// Each pixel of a 24-bit source gets lookup's index, asked once per colour
// while it stays in the recent colours (lookup must give a colour the same
// index every time). False as soon as lookup answers -1 or a row cannot be had.
template <class Lookup>
bool IndexGIFRows(TGIFWritePlan& plan, TIEBitmap& src, Lookup lookup) {
  TRecentColorIndex recent;
  const int width = plan.width;
  for (int y = 0; y < plan.height; ++y) {
    const uint8_t* row = src.ScanLine(y);
    if (!row) return false;
    uint8_t* out = plan.indices.data() + size_t(y) * width;
    uint32_t lastKey = 0xFFFFFFFFu;
    uint8_t lastIndex = 0;
    for (int x = 0; x < width; ++x) {
      const uint32_t key = PixelKey(row, x, x + 1 == width);
      if (key != lastKey) {
        lastKey = key;
        if (!recent.Find(key, lastIndex)) {
          const int i = lookup(reinterpret_cast<const TRGB*>(row)[x]);
          if (i < 0) return false;
          lastIndex = uint8_t(i);
          recent.Store(key, lastIndex);
        }
      }
      out[x] = lastIndex;
    }
  }
  return true;
}

// The palette and indices of a 24-bit picture of few colours, in one pass: its
// colours in order of first appearance (rows from the top, left to right), as
// GetExactPalette lists them. False, the palette cleared again, when the
// picture has more colours than the plan holds.
bool IndexExactGIFColors(TGIFWritePlan& plan, TIEBitmap& src, TExactColorIndex& index) {
  TIEAccessScope readOnly(src, 1);
  const bool exact = IndexGIFRows(plan, src, [&](TRGB c) {
    int i = index.Find(c);
    if (i < 0) {
      if (index.Count() == plan.colors) return -1;
      i = index.Count();
      index.Add(c);
      plan.palette[size_t(i)] = c;
    }
    return i;
  });
  if (!exact) std::fill(plan.palette.begin(), plan.palette.end(), TRGB{});
  return exact;
}

// Indices of a deeper source. A picture of few colours keeps them exactly; the
// quantiser would give a grey one an even ramp. A 24-bit source's background
// and transparent colours are indexed as its pixels are.
void IndexGIFColors(TGIFWritePlan& plan, const TGIFSource& source, const TIOParamsVals& params) {
  TIEBitmap& src = *source.bitmap;
  if (src.PixelFormat() == ie24RGB) {
    TExactColorIndex exact;
    if (IndexExactGIFColors(plan, src, exact)) {
      const auto lookup = [&](TRGB c) {
        const int i = exact.Find(c);
        return i >= 0 ? i : FindNearestPaletteEntry(plan.palette.data(), exact.Count(), c);
      };
      plan.backgroundIndex = lookup(params.GifBackground);
      plan.transparentColorIndex = lookup(params.GifTransparentColor);
      return;
    }
  }
  TIEQuantizer quantizer(src, plan.colors, plan.palette.data());
  if (src.PixelFormat() != ie8p) {
    IndexGIFRows(plan, src, [&](TRGB c) { return quantizer.GetIndex(c); });
    if (src.PixelFormat() == ie24RGB) {
      plan.backgroundIndex = quantizer.GetIndex(params.GifBackground);
      plan.transparentColorIndex = quantizer.GetIndex(params.GifTransparentColor);
    }
    return;
  }
  uint8_t map8[256] = {};
  TRGB c;
  for (int i = 0; i < 256; ++i) {
    src.GetPaletteColor(i, c);
    map8[i] = uint8_t(quantizer.GetIndex(c));
  }
  for (int y = 0; y < plan.height; ++y) {
    const uint8_t* row = src.ScanLine(y);
    uint8_t* out = plan.indices.data() + size_t(y) * plan.width;
    for (int x = 0; x < plan.width; ++x) out[x] = map8[row[x]];
  }
}

// Pixels not wholly opaque take the transparent entry, coloured GifTransparentColor.
void IndexGIFAlpha(TGIFWritePlan& plan, TIEBitmap& bitmap, const TIOParamsVals& params) {
  TIEBitmap* alpha = bitmap.AlphaChannel();
  for (int y = 0; y < plan.height; ++y) {
    const uint8_t* a = alpha->ScanLine(y);
    uint8_t* out = plan.indices.data() + size_t(y) * plan.width;
    for (int x = 0; x < plan.width; ++x)
      if (a[x] != 255) out[x] = uint8_t(plan.colors);
  }
  plan.palette[size_t(plan.colors)] = params.GifTransparentColor;
}

void PlanGIFWrite(TGIFWritePlan& plan, TIEBitmap& bitmap, TIOParamsVals& params) {
  plan.alpha = bitmap.HasAlphaChannel();
  plan.bits = std::clamp<int>(params.BitsPerSample, 1, 8);
  // One bit leaves no entry for the transparent pixels.
  if (plan.bits == 1 && plan.alpha) plan.bits = 2;
  TGIFSource source = SourceFor(bitmap, plan.bits);
  plan.colors = 1 << plan.bits;
  if (plan.alpha) {
    plan.colors -= 1;
    params.GifTransparent = true;
  }
  plan.indices.assign(size_t(plan.width) * size_t(plan.height), 0);
  plan.palette.assign(size_t(1) << plan.bits, TRGB{});
  if (plan.bits == 1) IndexGIFBits(plan, source);
  else IndexGIFColors(plan, source, params);
  if (plan.alpha) IndexGIFAlpha(plan, bitmap, params);
}

// Screen descriptor, global colour table, graphic control extension and image
// descriptor.
void PutGIFHeaders(TFilterWriter& w, const TGIFWritePlan& plan, const TIOParamsVals& params) {
  auto indexOf = [&](TRGB c) { return FindNearestPaletteEntry(plan.palette.data(), plan.colors, c); };
  std::string version = params.GifVersion.substr(0, 6);
  if (version.size() != 6 || version.compare(0, 3, "GIF") != 0) version = "GIF89a";
  uint8_t screen[13];
  std::memcpy(screen, version.data(), 6);
  PutLE16(screen + 6, plan.width);
  PutLE16(screen + 8, plan.height);
  screen[10] = uint8_t(0x80 | (plan.bits - 1) << 4 | (plan.bits - 1));
  screen[11] = uint8_t(plan.backgroundIndex >= 0 ? plan.backgroundIndex : indexOf(params.GifBackground));
  screen[12] = 0;
  w.Put(screen, 13);
  std::vector<uint8_t> table(plan.palette.size() * 3);
  for (size_t i = 0; i < plan.palette.size(); ++i) {
    table[3 * i] = plan.palette[i].r;
    table[3 * i + 1] = plan.palette[i].g;
    table[3 * i + 2] = plan.palette[i].b;
  }
  w.Put(table.data(), int64_t(table.size()));

  const int transparentIndex = plan.alpha                         ? plan.colors
                               : plan.transparentColorIndex >= 0 ? plan.transparentColorIndex
                                                                  : indexOf(params.GifTransparentColor);
  uint8_t control[8] = {0x21, 0xF9, 4, uint8_t((params.GifDisposal & 7) << 2 | (params.GifTransparent ? 1 : 0)),
                        0, 0, uint8_t(transparentIndex), 0};
  PutLE16(control + 4, params.GifDelay);
  w.Put(control, 8);
  uint8_t descriptor[10] = {0x2C};
  PutLE16(descriptor + 1, params.GifXPos);
  PutLE16(descriptor + 3, params.GifYPos);
  PutLE16(descriptor + 5, plan.width);
  PutLE16(descriptor + 7, plan.height);
  descriptor[9] = params.GifInterlaced ? 0x40 : 0;
  w.Put(descriptor, 10);
}

void WriteGIFStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRecord& progress) {
  progress.Report(0);
  if (progress.Aborted()) return;
  TGIFWritePlan plan;
  plan.width = bitmap.Width(), plan.height = bitmap.Height();
  if (plan.width <= 0 || plan.height <= 0 || plan.width > 65535 || plan.height > 65535)
    return progress.Refuse("the picture does not fit a GIF screen");
  FilterEdge(progress, [&] {
    PlanGIFWrite(plan, bitmap, params);
    progress.Report(30);
    TFilterWriter w{stream, progress};
    PutGIFHeaders(w, plan, params);
    if (w.Failed()) return;
    progress.Report(70);

    const GIFLZWEncoderProc& encoder = params.GifLZWEncoder ? params.GifLZWEncoder : IEFilters().DefaultGIFLZWEncoder;
    if (!encoder) return progress.Refuse("no LZW encoder");
    encoder(stream, plan.height, plan.width, plan.bits, plan.indices.data(), params.GifInterlaced);

    // Comments longer than a sub-block go on in the next one.
    TGIFCommentExtension comment(nullptr);
    comment.CommentLines.Assign(&params.GifComments);
    comment.SaveToStream(stream);
    const uint8_t trailer = 0x3B;
    w.Put(&trailer, 1);
  });
  if (!progress.Aborted()) progress.Report(100);
}

TIEFormatDescriptor GIFFormat() {
  return {
      .FileType = ioGIF,
      .FullName = "CompuServe Bitmap",
      .Suffixes = "GIF",
      .Access = ieaReadWrite,
      .DialogPage = iedpGIF,
      .Read =
          [](TIEFormatReadArgs& a) {
            int frames = 0;
            ReadGIFStream(a.Stream, *a.Bitmap, frames, false, a.AlphaMask, a.ParamsOnly, a.Progress, a.Params);
          },
      .ReadsParams = true,
      .Write = [](TIEFormatWriteArgs& a) { WriteGIFStream(a.Stream, a.Bitmap, a.Params, a.Progress); },
      .LoadOptions = {ielAlphaFromMask, ielFixDPI, ielAdjustDPI, ielResetMetadata},
      .LoadOpenFailure = ieofKeepFlag,
      .SaveOrder = 60,
      .SaveSuffixes = "GIF",
  };
}
