#include "imaging/formats/png_filter.h"

#include <png.h>

#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imaging/core/ie_bilevel.h"
#include "imaging/core/ie_bitmap.h"
#include "imaging/core/ie_mask.h"
#include "imaging/core/ie_quantizer.h"
#include "imaging/core/ie_view_link.h"
#include "imaging/formats/filter_rows.h"
#include "imaging/io/data_bound.h"
#include "imaging/io/io_params.h"
#include "imaging/io/io_types.h"
#include "platform/rtl/byte_order.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/rounding.h"
#include "platform/rtl/streams.h"

namespace {

// ---- reading ----

// The libpng read structure and its info structure, made and freed together;
// an exception that leaves the read early (a progress handler's, an
// allocation's) passes FreePNGReadHandle by, and they are freed here then.
struct PNGReadHandle {
  png_structp png = nullptr;
  png_infop info = nullptr;
  PNGReadHandle() = default;
  PNGReadHandle(const PNGReadHandle&) = delete;
  PNGReadHandle& operator=(const PNGReadHandle&) = delete;
  ~PNGReadHandle() { Free(); }
  void Free() {
    if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    png = nullptr;
    info = nullptr;
  }
};

struct TPngReadState : PNGReadHandle {
  TStream* stream = nullptr;
  TIEBitmap* bitmap = nullptr;
  TIOParamsVals* params = nullptr;
  TProgressRecord* progress = nullptr;
  bool paramsOnly = false;
  std::vector<uint8_t> buffer;  // RGBA rows, or the packed 1-bit palette row
  std::vector<std::string> keys, values;
  int64_t allocLimit = 0;  // the largest block libpng may ask for
};

// libpng sizes an ancillary chunk's buffer by the length the chunk claims
// before reading a byte of it (the user chunk limit covers only inflated
// text), so a 350-byte file claiming a 1.9 GB iTXt chunk asked for 1.9 GB.
// No chunk is longer than what is left of the stream; row buffers of the
// widest image libpng accepts fit in the floor. A refused block makes libpng
// skip an ancillary chunk or fail the read.
png_voidp PngMalloc(png_structp png, png_alloc_size_t size) {
  const auto* st = static_cast<const TPngReadState*>(png_get_mem_ptr(png));
  if (st && int64_t(size) > st->allocLimit) return nullptr;
  return std::malloc(size);
}

void PngFree(png_structp, png_voidp block) { std::free(block); }

// libpng names its errors only by their text; these are the reasons its texts
// map to, the first rule whose words the text holds (case aside). The text
// itself goes beside the reason (TIECodecMessage).
struct TPngErrorRule {
  const char* words;
  const char* reason;
};
constexpr const char* kPngSignature = "no PNG signature";
constexpr const char* kPngCrc = "a chunk's CRC does not match its data";
constexpr const char* kPngHeader = "a header chunk no picture has";
constexpr const char* kPngPalette = "the palette chunk missing or damaged";
constexpr const char* kPngChunkLength = "a chunk's length out of range";
constexpr const char* kPngCritical = "an unknown critical chunk";
constexpr const char* kPngFilter = "a row filter no PNG has";
constexpr const char* kPngData = "the compressed image data damaged";
constexpr const char* kPngDataEnds = "the data ends early";
constexpr TPngErrorRule kPngErrorRules[] = {
    {"not a png file", kPngSignature},
    {"corrupted by ascii", kPngSignature},
    {"crc error", kPngCrc},
    {"short read", kPngDataEnds},
    {"read error", kPngDataEnds},
    {"not enough image data", kPngDataEnds},
    {"out of memory", kRefusedNoMemory},
    {"insufficient memory", kRefusedNoMemory},
    {"ihdr", kPngHeader},
    {"image width", kPngHeader},
    {"image height", kPngHeader},
    {"bit depth", kPngHeader},
    {"color type", kPngHeader},
    {"plte", kPngPalette},
    {"palette", kPngPalette},
    {"chunk data is too large", kPngChunkLength},
    {"out of range", kPngChunkLength},
    {"chunk length", kPngChunkLength},
    {"unknown critical chunk", kPngCritical},
    {"filter", kPngFilter},
    {"idat", kPngData},
    {"invalid", kPngData},
    {"too far back", kPngData},
    {"header check", kPngData},
    {"decompression", kPngData},
    {"lz stream", kPngData},
};

const char* PngErrorReason(const std::string& text) {
  std::string lower(text);
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  for (const TPngErrorRule& rule : kPngErrorRules)
    if (lower.find(rule.words) != std::string::npos) return rule.reason;
  return kRefusedByCodec;
}

// Refuses with the reason the codec's text maps to. Everything made here ends
// before the caller's longjmp; nothing may leave as an exception.
void RefuseByPngCodec(TProgressRecord& progress, png_const_charp message, bool writing) {
  const std::string text = message != nullptr ? message : "";
  const char* reason = PngErrorReason(text);
  if (writing && reason != kRefusedNoMemory) reason = "the codec refused the picture or its settings";
  try {
    progress.RefuseByCodec(reason, TIECodecMessage{"libpng", 0, text});
  } catch (...) {
    progress.Refuse(reason);
  }
}

void PNGReadErrorCallback(png_structp png, png_const_charp message) {
  auto* st = static_cast<TPngReadState*>(png_get_error_ptr(png));
  RefuseByPngCodec(*st->progress, message, false);
  png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

// No C++ exception may cross libpng: a failing stream becomes a libpng error.
// A stream may give fewer bytes than asked before its end (one whose bytes are
// still coming): only its end is a short read.
void PNGReadCallback(png_structp png, png_bytep data, png_size_t length) {
  auto* s = static_cast<TStream*>(png_get_io_ptr(png));
  bool ok = false;
  try {
    ok = s->ReadFull(data, static_cast<int64_t>(length)) == static_cast<int64_t>(length);
  } catch (...) {
    ok = false;
  }
  if (!ok) png_error(png, "short read");
}

void FreePNGReadHandle(PNGReadHandle& handle) { handle.Free(); }

// False when either structure could not be made (then neither is kept).
// Errors reach st through PNGReadErrorCallback; st's limit bounds libpng's blocks.
bool CreatePNGReadHandle(TPngReadState& st) {
  st.png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &st, PNGReadErrorCallback, PngWarning, &st, PngMalloc,
                                    PngFree);
  if (st.png) st.info = png_create_info_struct(st.png);
  if (st.png && st.info) return true;
  FreePNGReadHandle(st);
  return false;
}

int DpiOf(png_uint_32 ppm, int fallback) {
  const int64_t dpi = Round(ppm / 100.0 * 2.54);
  return dpi == 0 ? fallback : static_cast<int>(std::min<int64_t>(dpi, INT32_MAX));
}

uint8_t To8Bits(unsigned v, int depth) {
  if (depth == 16) return uint8_t(v >> 8);
  if (depth >= 8) return uint8_t(v);
  return uint8_t(v * 255 / ((1u << depth) - 1));
}

// What a picture's rows are made of, decided from its header before the first
// row is read. Plain values only: a longjmp may leave the frames that fill it.
struct TPngRowPlan {
  png_uint_32 w = 0, h = 0;
  int bd = 0, ct = 0, interlace = 0, passes = 1, channels = 0, plteCount = 0;
  bool native = false;    // grey or palette samples kept as they are
  bool expand1 = false;   // a 1-bit picture with a transparent entry
  bool palette1 = false;  // two palette colours expanded here from packed bits
  TIEBitmapFormat format = ie24RGB;
  TRGB pal2[2] = {};
  TIEBitmap* alpha = nullptr;  // where the fourth channel goes
};

void ReadPngText(TPngReadState& st) {
  png_textp text = nullptr;
  int textCount = 0;
  png_get_text(st.png, st.info, &text, &textCount);
  st.keys.clear();
  st.values.clear();
  for (int i = 0; i < textCount; ++i) {
    st.keys.emplace_back(text[i].key ? text[i].key : "");
    st.values.emplace_back(text[i].text ? std::string(text[i].text, text[i].text_length ? text[i].text_length
                                                                                         : text[i].itxt_length)
                                        : std::string());
  }
}

void ReadPngBackground(TPngReadState& st, int bd, int ct) {
  png_color_16p bkgd = nullptr;
  if (!png_get_bKGD(st.png, st.info, &bkgd) || !bkgd) return;
  if (ct == PNG_COLOR_TYPE_GRAY || ct == PNG_COLOR_TYPE_GRAY_ALPHA) {
    const uint8_t g = To8Bits(bkgd->gray, bd);
    st.params->PngBackground = MakeRGB(g, g, g);
  } else {
    const int depth = ct == PNG_COLOR_TYPE_PALETTE ? 8 : bd;
    st.params->PngBackground =
        MakeRGB(To8Bits(bkgd->red, depth), To8Bits(bkgd->green, depth), To8Bits(bkgd->blue, depth));
  }
}

// The transformations libpng applies to the rows: samples kept as they are in
// the native mode, else blue-green-red (with alpha where there is any).
void SetPngTransforms(TPngReadState& st, TPngRowPlan& plan) {
  png_structp png = st.png;
  const int bd = plan.bd, ct = plan.ct;
  plan.native = st.params->NativePixelFormat && (bd == 8 || bd == 16) && (ct == 0 || ct == 3);
  // A 1-bit picture with a transparent entry is read as colour with alpha, as
  // any deeper one; without tRNS it stays two-colour.
  plan.expand1 = bd == 1 && png_get_valid(png, st.info, PNG_INFO_tRNS) != 0;
  const bool deep = bd > 1 || plan.expand1;
  if (plan.native) {
    if (bd == 16) png_set_swap(png);
  } else {
    if (ct == PNG_COLOR_TYPE_PALETTE && deep && bd <= 8) png_set_expand(png);
    if (ct == PNG_COLOR_TYPE_GRAY && deep && bd < 8) png_set_expand(png);
    if (bd == 16) png_set_strip_16(png);
    if (bd > 1 && bd < 8) png_set_packing(png);
    if ((ct == PNG_COLOR_TYPE_GRAY || ct == PNG_COLOR_TYPE_GRAY_ALPHA) && deep) png_set_gray_to_rgb(png);
    if (deep) png_set_bgr(png);
    if (deep) png_set_tRNS_to_alpha(png);
  }
  plan.passes = png_set_interlace_handling(png);
  png_read_update_info(png, st.info);
}

void SetPngFrameParams(TPngReadState& st, TPngRowPlan& plan) {
  TIOParamsVals& params = *st.params;
  const int ct = plan.ct;
  params.SetImageCount(1);
  params.Width = params.StoredWidth = static_cast<int32_t>(plan.w);
  params.Height = params.StoredHeight = static_cast<int32_t>(plan.h);
  params.BitsPerSample = plan.bd;
  params.SamplesPerPixel = ct == 2 ? 3 : ct == 4 ? 2 : ct == 6 ? 4 : 1;
  params.SetDpiX(DpiOf(png_get_x_pixels_per_meter(st.png, st.info), gDefaultDPIX));
  params.SetDpiY(DpiOf(png_get_y_pixels_per_meter(st.png, st.info), gDefaultDPIY));
  params.FreePalette();
  png_colorp plte = nullptr;
  int plteCount = 0;
  if (ct == PNG_COLOR_TYPE_PALETTE && png_get_PLTE(st.png, st.info, &plte, &plteCount)) {
    params.Palette.resize(size_t(plteCount));
    for (int i = 0; i < plteCount; ++i) params.Palette[size_t(i)] = MakeRGB(plte[i].red, plte[i].green, plte[i].blue);
    params.PaletteCount = plteCount;
  }
  plan.plteCount = plteCount;
  params.PngInterlaced = plan.interlace != PNG_INTERLACE_NONE;
}

// The header up to the frame's parameters: IHDR, text, background, the
// transformations and the palette.
void ReadPngHeader(TPngReadState& st, TPngRowPlan& plan) {
  png_set_read_fn(st.png, st.stream, PNGReadCallback);
  // Inflated text is bounded by the same rule as any single allocation
  // (PngMalloc), with less room: text is metadata.
  png_set_chunk_malloc_max(st.png, png_alloc_size_t(std::max<int64_t>(st.stream->Remaining() + 1, 8 << 20)));
  png_read_info(st.png, st.info);
  png_get_IHDR(st.png, st.info, &plan.w, &plan.h, &plan.bd, &plan.ct, &plan.interlace, nullptr, nullptr);
  ReadPngText(st);
  ReadPngBackground(st, plan.bd, plan.ct);
  SetPngTransforms(st, plan);
  SetPngFrameParams(st, plan);
}

// How many bytes of deflate data the picture's IDAT chunks hold, the stream
// at the first one's data (where the header read stops): up to the chunk
// after the last of them, or to the data's end; what follows the picture
// never counts. The count stops once it reaches enough, and the stream goes
// back to where it stood.
int64_t PngIdatBytes(TStream& stream, int64_t enough) {
  const int64_t start = stream.Position();
  int64_t counted = 0, chunk = start - 8;
  uint8_t header[8], data[4096];
  stream.SetPosition(chunk);
  while (counted < enough && stream.ReadFull(header, 8) == 8 && std::memcmp(header + 4, "IDAT", 4) == 0) {
    const int64_t length = ReadBE32(header);
    int64_t taken = 0;
    while (taken < length && counted < enough) {
      const int64_t got = stream.ReadFull(data, std::min<int64_t>(length - taken, sizeof data));
      taken += got, counted += got;
      if (got == 0) break;
    }
    if (taken < length && counted < enough) break;  // the data ends inside the chunk
    chunk += 8 + length + 4;
    stream.SetPosition(chunk);
  }
  stream.SetPosition(start);
  return counted;
}

// The bitmap and the row buffer of the plan; false with a reason when the data
// left cannot fill the picture or memory is short.
bool AllocatePngRows(TPngReadState& st, TPngRowPlan& plan) {
  TProgressRecord& progress = *st.progress;
  const png_uint_32 w = plan.w, h = plan.h;
  const int bd = plan.bd, ct = plan.ct;
  // The coded rows (a filter byte each) come out of the deflate data left.
  const int samples = ct == 2 ? 3 : ct == 4 ? 2 : ct == 6 ? 4 : 1;
  const int64_t codedRow = (int64_t(w) * bd * samples + 7) / 8 + 1;
  // libpng holds the sides to a million each: the product fits.
  const int64_t coded = codedRow * h;
  const int64_t enough = coded / kRatioDeflate.Pixels + 1;
  if (!DataCanDecodeTo(coded, PngIdatBytes(*st.stream, enough), kRatioDeflate))
    return progress.Refuse(kRefusedUnfilled), false;
  if (bd == 1 && ct != PNG_COLOR_TYPE_PALETTE && !plan.expand1) plan.format = ie1g;
  else if (plan.native && ct == PNG_COLOR_TYPE_PALETTE) plan.format = ie8p;
  else if (plan.native && bd == 8) plan.format = ie8g;
  else if (plan.native && bd == 16) plan.format = ie16g;
  TIEBitmap& bitmap = *st.bitmap;
  if (!bitmap.Allocate(int(w), int(h), plan.format)) return progress.Refuse(kRefusedNoMemory), false;
  const TIOParamsVals& params = *st.params;
  if (plan.format == ie8p) {
    bitmap.SetPaletteColorCount(1 << bd);
    for (int i = 0; i < plan.plteCount && i < 256; ++i) bitmap.SetPaletteColor(i, params.Palette[size_t(i)]);
  }
  plan.channels = png_get_channels(st.png, st.info);
  plan.palette1 = bd == 1 && ct == PNG_COLOR_TYPE_PALETTE && !plan.expand1;
  for (int i = 0; i < 2 && i < plan.plteCount; ++i) plan.pal2[i] = params.Palette[size_t(i)];
  // Interlaced rows are built up over the passes: each row keeps its own buffer.
  const size_t rows = plan.passes > 1 ? size_t(h) : 1;
  size_t bufferBytes = 0;
  if (plan.channels == 4) bufferBytes = size_t(w) * 4 * rows;  // sized in 64 bits for interlaced pictures
  else if (plan.palette1) bufferBytes = (size_t(w) / 8 + 1) * rows;
  else if (plan.format == ie16g && bitmap.PixelFormat() == ie8g) bufferBytes = size_t(w) * 2 * rows;
  if (bufferBytes == 0) return true;
  try {
    st.buffer.assign(bufferBytes, 0);
  } catch (...) {
    return progress.Refuse(kRefusedNoMemory), false;
  }
  if (plan.channels == 4) {
    plan.alpha = bitmap.AlphaChannel();
    plan.alpha->SetFull(false);
  }
  return true;
}

// Row y of every pass: libpng writes it straight into the bitmap, or into the
// row's buffer from which colour and alpha (or the two palette colours) are
// spread.
void ReadPngRow(TPngReadState& st, const TPngRowPlan& plan, png_uint_32 y) {
  const png_uint_32 w = plan.w;
  uint8_t* dest = st.bitmap->ScanLine(int(y));
  if (plan.channels == 4) {
    uint8_t* src = st.buffer.data() + (plan.passes > 1 ? size_t(y) * w * 4 : 0);
    png_read_rows(st.png, &src, nullptr, 1);
    uint8_t* a = plan.alpha->ScanLine(int(y));
    for (png_uint_32 x = 0; x < w; ++x) {
      std::memcpy(dest + 3 * size_t(x), src + 4 * size_t(x), 3);
      a[x] = src[4 * size_t(x) + 3];
    }
  } else if (plan.palette1) {
    uint8_t* src = st.buffer.data() + (plan.passes > 1 ? size_t(y) * (size_t(w) / 8 + 1) : 0);
    png_read_rows(st.png, &src, nullptr, 1);
    for (png_uint_32 x = 0; x < w; ++x) {
      const TRGB c = plan.pal2[(src[x >> 3] >> (7 - (x & 7))) & 1];
      std::memcpy(dest + 3 * size_t(x), &c, 3);
    }
  } else if (plan.format == ie16g && st.bitmap->PixelFormat() == ie8g) {
    // A framework-located bitmap holds 16-bit grey as 8-bit grey (its Allocate
    // narrows the format): the words land aside and their high bytes go in,
    // as the stripped rows of the non-native read would give.
    uint8_t* src = st.buffer.data() + (plan.passes > 1 ? size_t(y) * w * 2 : 0);
    png_read_rows(st.png, &src, nullptr, 1);
    for (png_uint_32 x = 0; x < w; ++x) dest[x] = src[2 * size_t(x) + 1];
  } else {
    png_read_rows(st.png, &dest, nullptr, 1);
  }
}

void ReadPngRows(TPngReadState& st, const TPngRowPlan& plan) {
  TProgressRecord& progress = *st.progress;
  const int64_t total = int64_t(plan.h) * plan.passes;
  for (int pass = 0; pass < plan.passes && !progress.Aborted(); ++pass) {
    int last = -1;
    for (png_uint_32 y = 0; y < plan.h && !progress.Aborted(); ++y) {
      ReadPngRow(st, plan, y);
      ++progress.Counter;
      if (progress.ProgressEvent) {
        const int per = static_cast<int>(int64_t(progress.Counter) * 100 / total);
        if (per != last) {
          last = per;
          progress.Report(per);
        }
      }
    }
  }
  if (!progress.Aborted()) png_read_end(st.png, nullptr);
}

// A native palette picture's tRNS entries become its alpha channel.
void ApplyPngPaletteAlpha(TPngReadState& st, const TPngRowPlan& plan) {
  png_bytep trns = nullptr;
  int trnsCount = 0;
  if (plan.format != ie8p || !png_get_tRNS(st.png, st.info, &trns, &trnsCount, nullptr) || !trns) return;
  TIEBitmap& bitmap = *st.bitmap;
  TIEBitmap* a = bitmap.AlphaChannel();
  a->SetFull(false);
  for (png_uint_32 y = 0; y < plan.h; ++y) {
    const uint8_t* s = bitmap.ScanLine(int(y));
    uint8_t* d = a->ScanLine(int(y));
    for (png_uint_32 x = 0; x < plan.w; ++x) d[x] = s[x] < trnsCount ? trns[s[x]] : 255;
  }
}

// Everything that a longjmp may leave lives in the state, built by the caller:
// this frame and the ones it calls hold only plain values while libpng runs.
bool ReadPngBody(TPngReadState& st, TPngRowPlan& plan) {
  if (setjmp(png_jmpbuf(st.png))) return false;
  ReadPngHeader(st, plan);
  if (st.paramsOnly) return true;
  if (!AllocatePngRows(st, plan)) return false;
  ReadPngRows(st, plan);
  ApplyPngPaletteAlpha(st, plan);
  return true;
}

// ---- writing ----

// The libpng write structure and its info structure, made and freed together
// (by the destructor too, when an exception leaves the write early).
struct PNGWriteHandle {
  png_structp png = nullptr;
  png_infop info = nullptr;
  PNGWriteHandle() = default;
  PNGWriteHandle(const PNGWriteHandle&) = delete;
  PNGWriteHandle& operator=(const PNGWriteHandle&) = delete;
  ~PNGWriteHandle() { Free(); }
  void Free() {
    if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
    png = nullptr;
    info = nullptr;
  }
};

struct TPngWriteState : PNGWriteHandle {
  TStream* stream = nullptr;
  TProgressRecord* progress = nullptr;
  bool failed = false;  // libpng refused the image
};

void PNGWriteErrorCallback(png_structp png, png_const_charp message) {
  auto* st = static_cast<TPngWriteState*>(png_get_error_ptr(png));
  st->failed = true;
  RefuseByPngCodec(*st->progress, message, true);
  png_longjmp(png, 1);
}

void PNGWriteCallback(png_structp png, png_bytep data, png_size_t length) {
  auto* st = static_cast<TPngWriteState*>(png_get_io_ptr(png));
  int64_t written = 0;
  try {
    written = st->stream->Write(data, static_cast<int64_t>(length));
  } catch (...) {
    written = -1;
  }
  if (written != static_cast<int64_t>(length)) st->progress->Refuse(kRefusedWriteFailed);
}

void PngFlush(png_structp) {}

void FreePNGWriteHandle(PNGWriteHandle& handle) { handle.Free(); }

// False when either structure could not be made (then neither is kept).
bool CreatePNGWriteHandle(TPngWriteState& st) {
  st.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &st, PNGWriteErrorCallback, PngWarning);
  if (st.png) st.info = png_create_info_struct(st.png);
  if (st.png && st.info) return true;
  FreePNGWriteHandle(st);
  return false;
}

// libpng's text records over owned copies of their keywords and texts.
class IEPNG_TextList {
public:
  void Add(const std::string& key, const std::string& text) {
    FKeys.push_back(key);
    FTexts.push_back(text);
  }
  bool Empty() const { return FKeys.empty(); }
  // The records, pointing into the copies: made once the list is complete.
  std::vector<png_text>& Records() {
    FRecords.assign(FKeys.size(), png_text{});
    for (size_t i = 0; i < FKeys.size(); ++i) {
      png_text& t = FRecords[i];
      t.compression = PNG_TEXT_COMPRESSION_NONE;
      t.key = FKeys[i].data();
      t.text = FTexts[i].data();
      t.text_length = FTexts[i].size();
    }
    return FRecords;
  }

private:
  std::vector<std::string> FKeys, FTexts;
  std::vector<png_text> FRecords;
};

uint8_t GreyLevel(TRGB c) { return uint8_t(Round((21.0 * c.r + 71.0 * c.g + 8.0 * c.b) / 100.0)); }

// What the rows are made of, decided before libpng is called.
struct TPngPlan {
  TIEBitmap* source = nullptr;
  std::unique_ptr<TIEBitmap> copy;
  std::unique_ptr<TIEQuantizer> quantizer;
  std::vector<png_color> palette;
  png_byte trns0 = 0;
  bool transparent = false;
  int colorType = 0, depth = 8;
  png_color_16 background{};
  IEPNG_TextList texts;
  std::vector<uint8_t> row;
};

// Rows must come from ie1g, ie8g, ie16g, ie8p or ie24RGB in the combination
// the chosen colour type can read; anything else is written from a converted copy.
TIEBitmap* Converted(TPngPlan& plan, TIEBitmap& from, TIEBitmapFormat format) {
  if (from.PixelFormat() == format) return &from;
  auto c = TIEBitmap::CreateCopy(from);
  c->SetPixelFormat(format);
  plan.copy = std::move(c);
  return plan.copy.get();
}

void PlanPng(TPngPlan& plan, TIEBitmap& bitmap, TIOParamsVals& params, TIEMask* mask) {
  if (params.SamplesPerPixel == 1 && params.BitsPerSample != 1 && params.BitsPerSample != 8 &&
      params.BitsPerSample != 16)
    params.BitsPerSample = 8;
  const int bps = params.BitsPerSample;
  const bool grey1 = params.SamplesPerPixel == 1;
  plan.transparent = mask != nullptr && !mask->Full() && mask->HasBits();
  const TRGB bg = params.PngBackground;
  if (grey1 && bps == 1) {
    plan.colorType = PNG_COLOR_TYPE_GRAY;
    plan.depth = 1;
    plan.transparent = false;
    if (bitmap.PixelFormat() == ie1g) {
      plan.source = &bitmap;
    } else {
      TRGB c1, c2;
      plan.copy = ConvertTwoColorTo1Bit(bitmap, c1, c2);
      if (!plan.copy) {
        plan.copy = TIEBitmap::CreateCopy(bitmap);
        plan.copy->SetPixelFormat(ie1g);
      }
      plan.source = plan.copy.get();
    }
    plan.background.gray = GreyLevel(bg) >= 128 ? 1 : 0;
    return;
  }
  if (!grey1) {
    plan.source = Converted(plan, bitmap, ie24RGB);
    plan.colorType = plan.transparent ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
    plan.depth = 8;
    plan.background.red = bg.r, plan.background.green = bg.g, plan.background.blue = bg.b;
    return;
  }
  if (plan.transparent) {
    // Index 0 is the transparent background; the colours follow it.
    plan.source = Converted(plan, bitmap, ie24RGB);
    plan.colorType = PNG_COLOR_TYPE_PALETTE;
    plan.depth = 8;
    const int n = 1 << std::min(bps, 8);
    const int colours = std::min(n, 255);
    std::vector<TRGB> pal(static_cast<size_t>(colours));
    plan.quantizer = std::make_unique<TIEQuantizer>(*plan.source, colours, pal.data());
    plan.palette.push_back(png_color{bg.r, bg.g, bg.b});
    for (const TRGB& c : pal) plan.palette.push_back(png_color{c.r, c.g, c.b});
    plan.palette.resize(size_t(std::min(n + 1, 256)), png_color{0, 0, 0});
    plan.trns0 = 0;
    plan.background.index = 0;
    return;
  }
  TIEBitmapFormat f = bitmap.PixelFormat();
  TIEBitmap* src = &bitmap;
  if (f == ie16g && bps != 16) src = Converted(plan, bitmap, ie8g);
  else if (f != ie8p && f != ie8g && f != ie16g && f != ie24RGB) src = Converted(plan, bitmap, ie24RGB);
  std::vector<TRGB> pal(256);
  plan.quantizer = std::make_unique<TIEQuantizer>(*src, 256, pal.data());
  if (plan.quantizer->IsGray() || src->PixelFormat() == ie8g || src->PixelFormat() == ie16g) {
    plan.colorType = PNG_COLOR_TYPE_GRAY;
    plan.depth = bps == 16 ? 16 : 8;
    // A grey palette bitmap gives its grey levels, not its indices.
    if (src->PixelFormat() == ie8p) src = Converted(plan, *src, ie8g);
    const uint8_t g = GreyLevel(bg);
    plan.background.gray = plan.depth == 16 ? uint16_t(g * 257) : g;
  } else {
    plan.colorType = PNG_COLOR_TYPE_PALETTE;
    plan.depth = bps;  // 16 here is refused by libpng, as it must be
    for (const TRGB& c : pal) plan.palette.push_back(png_color{c.r, c.g, c.b});
    plan.background.index = png_byte(plan.quantizer->GetIndex(bg));
  }
  plan.source = src;
}

void FillRow(TPngPlan& plan, TIEMask* mask, int y, int width) {
  TIEBitmap& src = *plan.source;
  const uint8_t* s = src.ScanLine(y);
  uint8_t* d = plan.row.data();
  const TIEBitmapFormat f = src.PixelFormat();
  if (plan.colorType == PNG_COLOR_TYPE_PALETTE) {
    if (plan.transparent) {
      for (int x = 0; x < width; ++x)
        d[x] = mask->GetPixel(x, y) == 255
                   ? uint8_t(plan.quantizer->GetIndex(*reinterpret_cast<const TRGB*>(s + 3 * size_t(x))) + 1)
                   : 0;
    } else if (f == ie8p) {
      std::memcpy(d, s, size_t(width));
    } else {
      for (int x = 0; x < width; ++x)
        d[x] = uint8_t(plan.quantizer->GetIndex(*reinterpret_cast<const TRGB*>(s + 3 * size_t(x))));
    }
  } else if (plan.colorType == PNG_COLOR_TYPE_RGB_ALPHA) {
    for (int x = 0; x < width; ++x) {
      std::memcpy(d + 4 * size_t(x), s + 3 * size_t(x), 3);
      d[4 * size_t(x) + 3] = uint8_t(mask->GetPixel(x, y));
    }
  } else if (plan.colorType == PNG_COLOR_TYPE_GRAY && plan.depth == 16) {
    for (int x = 0; x < width; ++x) {
      uint16_t v;
      if (f == ie16g) std::memcpy(&v, s + 2 * size_t(x), 2);
      else if (f == ie8g) v = uint16_t(s[x] * 257);
      else v = uint16_t(plan.quantizer->GetIndex(*reinterpret_cast<const TRGB*>(s + 3 * size_t(x))) * 257);
      d[2 * size_t(x)] = uint8_t(v >> 8);
      d[2 * size_t(x) + 1] = uint8_t(v);
    }
  } else if (plan.colorType == PNG_COLOR_TYPE_GRAY && plan.depth == 8) {
    if (f == ie8g) {
      std::memcpy(d, s, size_t(width));
    } else {
      for (int x = 0; x < width; ++x)
        d[x] = uint8_t(plan.quantizer->GetIndex(*reinterpret_cast<const TRGB*>(s + 3 * size_t(x))));
    }
  }
}

bool WritePngBody(TPngWriteState& st, TPngPlan& plan, TIEBitmap& bitmap, TIOParamsVals& params, TIEMask* mask) {
  png_structp png = st.png;
  png_infop info = st.info;
  TProgressRecord& progress = *st.progress;
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, &st, PNGWriteCallback, PngFlush);
  const int width = plan.source->Width(), height = plan.source->Height();
  png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), plan.depth, plan.colorType,
               params.PngInterlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!plan.palette.empty()) png_set_PLTE(png, info, plan.palette.data(), int(plan.palette.size()));
  if (plan.transparent && plan.colorType == PNG_COLOR_TYPE_PALETTE) png_set_tRNS(png, info, &plan.trns0, 1, nullptr);
  png_set_pHYs(png, info, png_uint_32(Round(params.DpiX * 100 / 2.54)), png_uint_32(Round(params.DpiY * 100 / 2.54)),
               PNG_RESOLUTION_METER);
  static const int kFilters[] = {PNG_FILTER_NONE, PNG_FILTER_SUB,   PNG_FILTER_PAETH,
                                 PNG_FILTER_UP,   PNG_FILTER_AVG,   PNG_ALL_FILTERS};
  if (params.PngFilter <= 5) png_set_filter(png, 0, kFilters[params.PngFilter]);
  png_set_bKGD(png, info, &plan.background);
  png_set_compression_level(png, params.PngCompression);
  png_set_bgr(png);
  if (!plan.texts.Empty()) {
    std::vector<png_text>& records = plan.texts.Records();
    png_set_text(png, info, records.data(), int(records.size()));
  }
  png_write_info(png, info);
  const int passes = png_set_interlace_handling(png);
  const bool direct = plan.colorType == PNG_COLOR_TYPE_RGB || plan.depth == 1;
  const int64_t total = int64_t(height) * passes;
  for (int pass = 0; pass < passes && !progress.Aborted(); ++pass) {
    for (int y = 0; y < height && !progress.Aborted(); ++y) {
      png_bytep row = direct ? plan.source->ScanLine(y) : plan.row.data();
      if (!direct) FillRow(plan, mask, y, width);
      png_write_rows(png, &row, 1);
      ++progress.Counter;
      if (progress.ProgressEvent) progress.Report(static_cast<int>(int64_t(progress.Counter) * 100 / total));
    }
  }
  if (!progress.Aborted()) png_write_end(png, info);
  (void)bitmap;
  return true;
}

}  // namespace

void ReadPNGStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool paramsOnly,
                   TProgressRecord& progress) {
  TPngReadState st;
  st.stream = &stream;
  st.bitmap = &bitmap;
  st.params = &params;
  st.progress = &progress;
  st.paramsOnly = paramsOnly;
  FilterEdge(progress, [&] {
    constexpr int64_t kMinAllocRoom = 64 << 20;
    st.allocLimit = std::max<int64_t>(stream.Remaining() + 1, kMinAllocRoom);
    const bool made = CreatePNGReadHandle(st);
    bool ok = false;
    if (made) {
      st.keys.reserve(8);
      TPngRowPlan plan;
      ok = ReadPngBody(st, plan);
    }
    FreePNGReadHandle(st);
    // A read that failed has refused through the codec's text or its own rule.
    if (!ok) return progress.Refuse(made ? kRefusedByCodec : kRefusedNoMemory);
    params.PngTextKeys.Clear();
    params.PngTextValues.Clear();
    for (size_t i = 0; i < st.keys.size(); ++i) {
      params.PngTextKeys.Add(st.keys[i]);
      params.PngTextValues.Add(st.values[i]);
    }
  });
}

bool IsPNGStream(TStream& stream) {
  const int64_t pos = stream.Position();
  uint8_t sig[8] = {};
  const int64_t got = stream.ReadFull(sig, 8);
  stream.SetPosition(pos);
  return got == 8 && sig[0] == 0x89 && sig[1] == 'P' && sig[2] == 'N' && sig[3] == 'G';
}

namespace {

void WritePngStreamBody(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TIEMask* mask,
                        TProgressRecord& progress) {
  TPngPlan plan;
  TPngWriteState st;
  st.stream = &stream;
  st.progress = &progress;
  bool ok = false, made = false;
  {
    PlanPng(plan, bitmap, params, mask);
    const int n = std::min(params.PngTextKeys.Count(), params.PngTextValues.Count());
    for (int i = 0; i < n; ++i) {
      const std::string key = params.PngTextKeys[i];
      if (key.empty() || key.size() > 79) continue;  // libpng takes keywords of 1 to 79 bytes
      plan.texts.Add(key, params.PngTextValues[i]);
    }
    const int w = plan.source->Width();
    if (plan.source->IsEmpty() || w <= 0) return progress.Refuse(kRefusedEmptyPicture);
    plan.row.assign(size_t(w) * 4 + 16, 0);
    made = CreatePNGWriteHandle(st);
    if (made) ok = WritePngBody(st, plan, bitmap, params, mask);
    FreePNGWriteHandle(st);
  }
  // A codec error has refused with its text (PNGWriteErrorCallback).
  if (!ok) progress.Refuse(made ? kRefusedByCodec : kRefusedNoMemory);
}

}  // namespace

void WritePNGStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TIEMask* mask,
                    TProgressRecord& progress) {
  FilterEdge(progress, [&] { WritePngStreamBody(stream, bitmap, params, mask, progress); });
}

// ---- the format ----

namespace {

void ReadPNGFormat(TIEFormatReadArgs& a) { ReadPNGStream(a.Stream, *a.Bitmap, a.Params, a.ParamsOnly, a.Progress); }

void WritePNGFormat(TIEFormatWriteArgs& a) { WritePNGStream(a.Stream, a.Bitmap, a.Params, a.AlphaMask, a.Progress); }

}  // namespace

TIEFormatDescriptor PNGFormat() {
  return {
      .FileType = ioPNG,
      .FullName = "Portable Network Graphics",
      .Suffixes = "PNG",
      .Access = ieaReadWrite,
      .DialogPage = iedpPNG,
      .Probe = IsPNGStream,
      .ProbeOrder = 30,
      .ProbeMinSize = 8,
      .Read = ReadPNGFormat,
      .ReadsParams = true,
      .Write = WritePNGFormat,
      .LoadOptions = {ielFixDPI, ielAdjustDPI, ielSyncView, ielResetMetadata, ielTakeBackground},
      .SaveOptions = {iesAlphaMask},
      .SaveOrder = 80,
      .SaveSuffixes = "PNG",
  };
}
