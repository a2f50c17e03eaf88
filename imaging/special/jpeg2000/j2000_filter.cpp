#include "imaging/special/jpeg2000/j2000_filter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "imaging/core/ie_bitmap.h"
#include "imaging/core/ie_bitmap_handover.h"
#include "imaging/core/ie_startup.h"
#include "imaging/core/ie_view_link.h"
#include "imaging/io/filter_edge.h"
#include "imaging/io/io_params.h"
#include "imaging/io/io_types.h"
#include "pictures/jpeg2000/jpeg2000_opj.h"
#include "platform/rtl/byte_order.h"
#include "platform/rtl/rounding.h"
#include "platform/rtl/streams.h"

#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#define QV_J2000_SSSE3 1
#endif

namespace {

// Chroma contributions of a Cr or Cb sample of `bits` bits, from the grey
// weights 0.299, 0.587 and 0.114 held in single precision.
struct TYccTables {
  std::vector<int> crToRed, cbToBlue, crToGreen, cbToGreen;
};

TYccTables MakeYccTables(int bits) {
  TYccTables t;
  const size_t count = size_t(1) << bits;
  t.crToRed.resize(count), t.cbToBlue.resize(count), t.crToGreen.resize(count), t.cbToGreen.resize(count);
  const float wr = 0.299f, wg = 0.587f, wb = 0.114f;
  const float e = 2.0f - 2.0f * wr, l = 2.0f - 2.0f * wb;
  const float g = wr * e / wg, m = wb * l / wg;
  const int half = 1 << (bits - 1);
  for (size_t c = 0; c < count; ++c) {
    const float o = static_cast<float>(int(c) - half);
    t.crToRed[c] = static_cast<int>(Round(e * o));
    t.cbToBlue[c] = static_cast<int>(Round(l * o));
    t.crToGreen[c] = -static_cast<int>(Round(g * o));
    t.cbToGreen[c] = -static_cast<int>(Round(m * o));
  }
  return t;
}

const TYccTables& YccTables() {
  static const TYccTables tables = MakeYccTables(8);
  return tables;
}

bool ReadWordsAt(TStream& stream, uint8_t* buffer, int count) {
  const int64_t start = stream.Position();
  const bool ok = stream.Remaining() >= count && stream.ReadFull(buffer, count) == count;
  stream.SetPosition(start);
  return ok;
}

enum TJ2Space : uint8_t { j2Grey, j2RGB, j2YCC, j2None };

// Unspecified colour spaces (bare code streams) go by the component count;
// three components whose second is subsampled across are Y, Cb and Cr (an
// RGB picture is never stored with a thinned green), as opj_decompress and
// Pillow take them.
TJ2Space SpaceOf(const opj_image_t& image) {
  switch (image.color_space) {
    case OPJ_CLRSPC_GRAY: return j2Grey;
    case OPJ_CLRSPC_SRGB: return j2RGB;
    case OPJ_CLRSPC_SYCC: return j2YCC;
    case OPJ_CLRSPC_UNSPECIFIED:
    case OPJ_CLRSPC_UNKNOWN:
      if (image.numcomps == 3 && image.comps[0].dx == image.comps[0].dy && image.comps[1].dx != 1) return j2YCC;
      return image.numcomps >= 3 ? j2RGB : j2Grey;
    default: return j2None;
  }
}

// One component's samples at the picture's pixels, reduced to 8 bits: a
// signed sample is moved up by half its range first (so it does not wrap),
// then its top eight bits are kept (a 1-bit sample of 1 becomes 128). The
// component's grid maps a pixel column x to sample floor((x + X0) / dx) -
// ceil(X0 / dx), held inside the component; rows alike. A component whose
// grid is the picture's (the usual case) is read straight, without the maps.
struct TSampleDepth {
  uint32_t offset = 0, mask = 0;
  int shift = 0;

  uint8_t Reduce(OPJ_INT32 sample) const {
    const uint32_t v = (static_cast<uint32_t>(sample) + offset) & mask;
    return static_cast<uint8_t>((v << shift) >> 24);
  }
};

struct TComponentRows {
  const OPJ_INT32* data = nullptr;
  uint32_t samplesPerRow = 0;
  TSampleDepth depth;
  std::vector<uint32_t> columns, rows;
  bool plain = false;  // column x is sample x

  const OPJ_INT32* Row(uint32_t y) const { return data + size_t(rows[y]) * samplesPerRow; }
};

std::vector<uint32_t> SampleIndexes(uint32_t origin, uint32_t count, uint32_t step, uint32_t first, uint32_t samples) {
  std::vector<uint32_t> index(count);
  for (uint32_t p = 0; p < count; ++p) {
    const int64_t i = static_cast<int64_t>((uint64_t(origin) + p) / step) - first;
    index[p] = static_cast<uint32_t>(std::clamp<int64_t>(i, 0, int64_t(samples) - 1));
  }
  return index;
}

bool IsIdentity(const std::vector<uint32_t>& index) {
  for (size_t i = 0; i < index.size(); ++i)
    if (index[i] != i) return false;
  return true;
}

bool PrepareComponent(const opj_image_t& image, const opj_image_comp_t& c, TComponentRows& out) {
  if (!c.data || c.w == 0 || c.h == 0 || c.dx == 0 || c.dy == 0 || c.prec < 1 || c.prec > 31) return false;
  const uint32_t width = image.x1 - image.x0, height = image.y1 - image.y0;
  out.data = c.data;
  out.samplesPerRow = c.w;
  out.depth.offset = c.sgnd ? uint32_t(1) << (c.prec - 1) : 0;
  out.depth.mask = c.prec >= 32 ? ~0u : (uint32_t(1) << c.prec) - 1;
  out.depth.shift = (32 - static_cast<int>(c.prec)) % 32;
  out.columns = SampleIndexes(image.x0, width, c.dx, c.x0, c.w);
  out.rows = SampleIndexes(image.y0, height, c.dy, c.y0, c.h);
  out.plain = IsIdentity(out.columns);
  return true;
}

#if QV_J2000_SSSE3

bool HasSsse3() {
  static const bool has = __builtin_cpu_supports("ssse3");
  return has;
}

// Sixteen samples of a plane reduced to bytes, as TSampleDepth::Reduce does.
__attribute__((target("ssse3"))) inline __m128i ReduceSixteen(const OPJ_INT32* s, __m128i offset, __m128i mask,
                                                              __m128i shift) {
  __m128i v[4];
  for (int i = 0; i < 4; ++i) {
    const __m128i x = _mm_and_si128(_mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * i)), offset), mask);
    v[i] = _mm_srli_epi32(_mm_sll_epi32(x, shift), 24);
  }
  // The values are bytes already: neither pack saturates.
  return _mm_packus_epi16(_mm_packs_epi32(v[0], v[1]), _mm_packs_epi32(v[2], v[3]));
}

// Red, green and blue planes to blue, green, red bytes, sixteen pixels (48
// bytes, all inside the row) a step; the pixels done, the rest left over.
__attribute__((target("ssse3"))) int PlanesToBgrSsse3(const OPJ_INT32* const source[3], const TSampleDepth depth[3],
                                                      uint8_t* d, int count) {
  // order[block][c]: where plane c's bytes go in output block `block` (c = 0
  // blue, 1 green, 2 red); -128 leaves a byte for another plane.
  __m128i order[3][3];
  for (int block = 0; block < 3; ++block)
    for (int c = 0; c < 3; ++c) {
      alignas(16) int8_t m[16];
      for (int t = 0; t < 16; ++t) {
        const int j = 16 * block + t;
        m[t] = j % 3 == c ? static_cast<int8_t>(j / 3) : static_cast<int8_t>(-128);
      }
      order[block][c] = _mm_load_si128(reinterpret_cast<const __m128i*>(m));
    }
  __m128i offset[3], mask[3], shift[3];
  for (int k = 0; k < 3; ++k) {
    offset[k] = _mm_set1_epi32(static_cast<int>(depth[k].offset));
    mask[k] = _mm_set1_epi32(static_cast<int>(depth[k].mask));
    shift[k] = _mm_cvtsi32_si128(depth[k].shift);
  }
  int x = 0;
  for (; x + 16 <= count; x += 16) {
    const __m128i red = ReduceSixteen(source[0] + x, offset[0], mask[0], shift[0]);
    const __m128i green = ReduceSixteen(source[1] + x, offset[1], mask[1], shift[1]);
    const __m128i blue = ReduceSixteen(source[2] + x, offset[2], mask[2], shift[2]);
    for (int block = 0; block < 3; ++block) {
      const __m128i out = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(blue, order[block][0]),
                                                    _mm_shuffle_epi8(green, order[block][1])),
                                       _mm_shuffle_epi8(red, order[block][2]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 3 * x + 16 * block), out);
    }
  }
  return x;
}

#endif

// The leading pixels of an RGB row that vector code converts; 0 where none does.
int PlanesToBgr(const OPJ_INT32* const source[3], const TSampleDepth depth[3], uint8_t* d, int count) {
#if QV_J2000_SSSE3
  if (HasSsse3()) return PlanesToBgrSsse3(source, depth, d, count);
#endif
  (void)source, (void)depth, (void)d, (void)count;
  return 0;
}

// One row of the bitmap from sample(k, x), the 8-bit value of used component
// k at column x: the conversion is chosen per row, never per pixel.
template <class TSample>
void FillRow(uint8_t* row, int width, TJ2Space space, bool oneBit, int used, const TYccTables& ycc,
             TSample sample) {
  if (oneBit) {
    std::memset(row, 0, size_t(width + 7) / 8);
    for (int x = 0; x < width; ++x)
      if (sample(0, x)) row[x >> 3] |= kIEBitMask[x & 7];
  } else if (used == 1) {
    for (int x = 0; x < width; ++x, row += 3) row[0] = row[1] = row[2] = sample(0, x);
  } else if (space == j2YCC) {
    for (int x = 0; x < width; ++x, row += 3) {
      const int yy = sample(0, x), cb = sample(1, x), cr = sample(2, x);
      row[2] = static_cast<uint8_t>(std::clamp(yy + ycc.crToRed[cr], 0, 255));
      row[1] = static_cast<uint8_t>(std::clamp(yy + ycc.cbToGreen[cb] + ycc.crToGreen[cr], 0, 255));
      row[0] = static_cast<uint8_t>(std::clamp(yy + ycc.cbToBlue[cb], 0, 255));
    }
  } else {
    for (int x = 0; x < width; ++x, row += 3) {
      row[2] = sample(0, x);
      row[1] = sample(1, x);
      row[0] = sample(2, x);
    }
  }
}

// The bitmap's rows straight from the decoder's component planes, in one
// pass: components on the picture's own grid are read and reduced where they
// lie; others go through their sample maps into a row of bytes first.
void FillRows(TIEBitmap& bitmap, TJ2Space space, const std::vector<TComponentRows>& components,
              TProgressRecord& progress) {
  const int width = bitmap.Width(), height = bitmap.Height();
  const int used = static_cast<int>(components.size());
  const double step = height > 0 ? 100.0 / height : 0;
  const TYccTables& ycc = YccTables();
  const bool oneBit = bitmap.PixelFormat() == ie1g;
  bool plain = true;
  // The depths as locals: the row's byte stores cannot then alias them, and
  // they stay in registers across the row.
  TSampleDepth depth[3];
  for (int k = 0; k < used; ++k) {
    plain = plain && components[size_t(k)].plain;
    depth[k] = components[size_t(k)].depth;
  }
  std::vector<uint8_t> mapped(plain ? 0 : size_t(width) * size_t(used));
  for (int y = 0; y < height; ++y) {
    uint8_t* row = bitmap.ScanLine(y);
    const OPJ_INT32* source[3] = {};
    for (int k = 0; k < used; ++k) source[k] = components[size_t(k)].Row(uint32_t(y));
    if (plain) {
      const int done = space == j2RGB && used == 3 && !oneBit ? PlanesToBgr(source, depth, row, width) : 0;
      FillRow(row + 3 * done, width - done, space, oneBit, used, ycc,
              [&](int k, int x) { return depth[k].Reduce(source[k][done + x]); });
    } else {
      for (int k = 0; k < used; ++k) {
        const uint32_t* columns = components[size_t(k)].columns.data();
        uint8_t* out = mapped.data() + size_t(k) * width;
        for (int x = 0; x < width; ++x) out[x] = depth[k].Reduce(source[k][columns[x]]);
      }
      const uint8_t* values = mapped.data();
      FillRow(row, width, space, oneBit, used, ycc,
              [&](int k, int x) { return values[size_t(k) * width + size_t(x)]; });
    }
    progress.Report(static_cast<int>(y * step));
    if (progress.Aborted()) return;
  }
}

// Y, Cb and Cr of `bits` bits (9 to 16) through tables of as many bits, each
// result then cut to its top 8 bits: a wide picture converts before it is
// cut, so the cuts of Y, Cb and Cr do not add up.
void FillWideYccRows(TIEBitmap& bitmap, const std::vector<TComponentRows>& components, int bits,
                     TProgressRecord& progress) {
  const int width = bitmap.Width(), height = bitmap.Height();
  const double step = height > 0 ? 100.0 / height : 0;
  const TYccTables ycc = MakeYccTables(bits);
  const int top = (1 << bits) - 1, drop = bits - 8;
  for (int y = 0; y < height; ++y) {
    uint8_t* row = bitmap.ScanLine(y);
    const OPJ_INT32* source[3];
    for (int k = 0; k < 3; ++k) source[k] = components[size_t(k)].Row(uint32_t(y));
    auto sample = [&](int k, int x) {
      const TComponentRows& c = components[size_t(k)];
      const uint32_t i = c.plain ? uint32_t(x) : c.columns[size_t(x)];
      return static_cast<int>((static_cast<uint32_t>(source[k][i]) + c.depth.offset) & c.depth.mask);
    };
    for (int x = 0; x < width; ++x, row += 3) {
      const int yy = sample(0, x), cb = sample(1, x), cr = sample(2, x);
      row[2] = static_cast<uint8_t>(std::clamp(yy + ycc.crToRed[size_t(cr)], 0, top) >> drop);
      row[1] = static_cast<uint8_t>(std::clamp(yy + ycc.cbToGreen[size_t(cb)] + ycc.crToGreen[size_t(cr)], 0, top) >> drop);
      row[0] = static_cast<uint8_t>(std::clamp(yy + ycc.cbToBlue[size_t(cb)], 0, top) >> drop);
    }
    progress.Report(static_cast<int>(y * step));
    if (progress.Aborted()) return;
  }
}

}  // namespace

void InitJ2000Codec() { YccTables(); }

void DoneJ2000Codec() {}

bool IsJP2Stream(TStream& stream) {
  uint8_t h[12];
  return ReadWordsAt(stream, h, 12) && ReadBE32(h) == 12 && ReadBE32(h + 4) == 0x6A502020 &&
         ReadBE32(h + 8) == 0x0D0A870A;
}

bool IsJ2KStream(TStream& stream) {
  uint8_t h[4];
  return ReadWordsAt(stream, h, 4) && h[0] == 0xFF && h[1] == 0x4F && h[2] == 0xFF && h[3] == 0x51;
}

namespace {

void ReadJ2000Body(TStream& stream, TIEBitmap* bitmap, TIOParamsVals& params, bool paramsOnly,
                   TProgressRecord& progress, const jp2::TAreaBound* within) {
  if (!IsJP2Stream(stream) && !IsJ2KStream(stream)) return progress.Refuse("no JP2 or J2K signature");
  const std::vector<uint8_t> bytes = stream.ReadBytes(std::max<int64_t>(stream.Remaining(), 0));
  const char* refusal = nullptr;
  jp2::TImagePtr image = jp2::DecodeImage(bytes, refusal, within ? *within : jp2::TAreaBound{});
  if (!image) return progress.Refuse(refusal);
  const TJ2Space space = SpaceOf(*image);
  if (space == j2None) return progress.Refuse("a colour space other than grey, RGB or YCbCr");
  // Grey (and a grey picture's opacity) uses the first component; colour the
  // first three, whatever follows them.
  const bool colour = space != j2Grey && image->numcomps >= 3;
  const int used = colour ? 3 : 1;
  const int width = static_cast<int>(image->x1 - image->x0), height = static_cast<int>(image->y1 - image->y0);
  params.SetImageCount(1);
  params.BitsPerSample = static_cast<int32_t>(image->comps[0].prec);
  params.SamplesPerPixel = used;
  params.SetDpiX(gDefaultDPIX);
  params.SetDpiY(gDefaultDPIY);
  params.FreePalette();
  params.Width = width;
  params.Height = height;
  params.J2000ColorSpace = space == j2Grey ? 0 : space == j2RGB ? 1 : 2;
  if (paramsOnly || !bitmap) return;

  std::vector<TComponentRows> components(static_cast<size_t>(used));
  for (int k = 0; k < used; ++k)
    if (!PrepareComponent(*image, image->comps[k], components[size_t(k)]))
      return progress.Refuse("a component without usable samples");
  const bool oneBit = !colour && params.BitsPerSample == 1;
  TIEBitmap decoded;
  if (!decoded.Allocate(width, height, oneBit ? ie1g : ie24RGB)) return progress.Refuse(kRefusedNoMemory);
  const OPJ_UINT32 precision = image->comps[0].prec;
  if (colour && space == j2YCC && precision > 8 && precision <= 16 && image->comps[1].prec == precision &&
      image->comps[2].prec == precision)
    FillWideYccRows(decoded, components, int(precision), progress);
  else
    FillRows(decoded, colour ? space : j2Grey, components, progress);
  if (progress.Aborted()) return;
  image.reset();
  TakeOverDecoded(*bitmap, decoded);
}

// The grey weights of the library, in hundredths.
uint32_t GreyOf(const uint8_t* bgr) {
  return (bgr[2] * IEGrayWeightRed + bgr[1] * IEGrayWeightGreen + bgr[0] * IEGrayWeightBlue) / 100;
}

// An empty image whose every component covers the whole picture at the
// parameters' precision.
jp2::TImagePtr CreateJ2000Image(int components, int width, int height, int bits, bool grey) {
  const IEJP2K_ComponentParamsList list(size_t(components), IEJP2K_ComponentParams{0, 0, 1, 1, width, height, bits, 0});
  opj_image_cmptparm_t parameters[4];
  std::memset(parameters, 0, sizeof(parameters));
  for (int c = 0; c < components; ++c) {
    const IEJP2K_ComponentParams& p = list[size_t(c)];
    parameters[c].x0 = static_cast<OPJ_UINT32>(p.Left);
    parameters[c].y0 = static_cast<OPJ_UINT32>(p.Top);
    parameters[c].dx = static_cast<OPJ_UINT32>(p.HorizontalStep);
    parameters[c].dy = static_cast<OPJ_UINT32>(p.VerticalStep);
    parameters[c].w = static_cast<OPJ_UINT32>(p.Width);
    parameters[c].h = static_cast<OPJ_UINT32>(p.Height);
    parameters[c].prec = static_cast<OPJ_UINT32>(p.Precision);
    parameters[c].sgnd = static_cast<OPJ_UINT32>(p.Signed);
  }
  return jp2::TImagePtr(opj_image_create(components, parameters, grey ? OPJ_CLRSPC_GRAY : OPJ_CLRSPC_SRGB));
}

// The encoder's settings from the parameters: one layer, as many resolutions
// as the picture's smaller side allows (up to six).
void J2000EncoderSettings(opj_cparameters_t& settings, const TIOParamsVals& params, int width, int height) {
  opj_set_default_encoder_parameters(&settings);
  int levels = 6;
  while (levels > 1 && (std::min(width, height) >> (levels - 1)) == 0) --levels;
  settings.numresolution = levels;
  settings.tcp_numlayers = 1;
  settings.cp_disto_alloc = 1;
  // A rate is the share of the uncompressed size kept; 1 or more is lossless.
  const double rate = params.J2000Rate;
  settings.tcp_rates[0] = rate > 0 && rate < 1 ? static_cast<float>(1.0 / rate) : 0.0f;
  if (params.J2000Progression == 1) settings.prog_order = OPJ_RLCP;
  else settings.prog_order = OPJ_LRCP;
}

void WriteJ2000Body(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, int codeStream,
                    TProgressRecord& progress) {
  const int width = bitmap.Width(), height = bitmap.Height();
  const bool oneBit = bitmap.PixelFormat() == ie1g;
  if (oneBit) {
    params.BitsPerSample = 1;
    params.J2000ColorSpace = 0;
  }
  if (width <= 0 || height <= 0) return progress.Refuse(kRefusedEmptyPicture);
  if (!oneBit && bitmap.PixelFormat() != ie24RGB) return progress.Refuse("a pixel format the writer does not take");
  if (params.J2000ColorSpace > 2) return progress.Refuse("a colour space other than grey, RGB or YCbCr");
  const int bits = std::clamp<int>(params.BitsPerSample, 1, 16);
  const double maximum = double((1 << bits) - 1);
  const bool grey = params.J2000ColorSpace == 0;
  // The alpha's samples decide (its full flag may predate edits of its rows).
  TIEBitmap* alpha =
      !grey && bitmap.HasAlphaChannel() && !bitmap.AlphaChannel()->CheckFull() ? bitmap.AlphaChannel() : nullptr;
  const int components = grey ? 1 : alpha ? 4 : 3;

  jp2::TImagePtr image = CreateJ2000Image(components, width, height, bits, grey);
  if (!image) return progress.Refuse("OpenJPEG could not create the image");
  image->x1 = static_cast<OPJ_UINT32>(width);
  image->y1 = static_cast<OPJ_UINT32>(height);
  if (alpha) image->comps[3].alpha = 1;

  const double scale = maximum / 255.0;
  const double step = 100.0 / height;
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = bitmap.ScanLine(y);
    const size_t at = size_t(y) * width;
    if (oneBit) {
      for (int x = 0; x < width; ++x) image->comps[0].data[at + x] = (row[x >> 3] & kIEBitMask[x & 7]) ? 1 : 0;
    } else if (grey) {
      for (int x = 0; x < width; ++x)
        image->comps[0].data[at + x] = static_cast<OPJ_INT32>(GreyOf(row + 3 * x) / 255.0 * maximum);
    } else {
      for (int x = 0; x < width; ++x) {
        image->comps[0].data[at + x] = static_cast<OPJ_INT32>(scale * row[3 * x + 2]);
        image->comps[1].data[at + x] = static_cast<OPJ_INT32>(scale * row[3 * x + 1]);
        image->comps[2].data[at + x] = static_cast<OPJ_INT32>(scale * row[3 * x]);
      }
      if (alpha) {
        const uint8_t* a = alpha->ScanLine(y);
        for (int x = 0; x < width; ++x) image->comps[3].data[at + x] = static_cast<OPJ_INT32>(scale * a[x]);
      }
    }
    progress.Report(static_cast<int>(y * step));
    if (progress.Aborted()) return;
  }

  opj_cparameters_t settings;
  J2000EncoderSettings(settings, params, width, height);

  jp2::TCodecPtr codec = jp2::CreateQuietCompressor(codeStream == 1 ? OPJ_CODEC_J2K : OPJ_CODEC_JP2);
  if (!codec || !opj_setup_encoder(codec.get(), &settings, image.get()))
    return progress.Refuse("OpenJPEG refused the encoder settings");
  jp2::TMemorySink sink;
  jp2::TStreamPtr output = jp2::CreateWriteStream(sink);
  if (!output || !opj_start_compress(codec.get(), image.get(), output.get()) ||
      !opj_encode(codec.get(), output.get()) || !opj_end_compress(codec.get(), output.get()))
    return progress.Refuse("OpenJPEG could not encode the picture");
  output.reset();
  stream.WriteBuffer(sink.bytes.data(), static_cast<int64_t>(sink.bytes.size()));
}

}  // namespace

void ReadJ2000Stream(TStream& stream, TIEBitmap* bitmap, TIOParamsVals& params, bool paramsOnly,
                     TProgressRecord& progress, const jp2::TAreaBound* within) {
  InitJ2000Codec();
  FilterEdge(progress, [&] { ReadJ2000Body(stream, bitmap, params, paramsOnly, progress, within); });
}

void WriteJ2000Stream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, int codeStream,
                      TProgressRecord& progress) {
  InitJ2000Codec();
  FilterEdge(progress, [&] { WriteJ2000Body(stream, bitmap, params, codeStream, progress); });
}

namespace {

void ReadJ2000Format(TIEFormatReadArgs& a) {
  ReadJ2000Stream(a.Stream, a.ParamsOnly ? nullptr : a.Bitmap, a.Params, a.ParamsOnly, a.Progress);
}

template <int CodeStream>
void WriteJ2000Format(TIEFormatWriteArgs& a) {
  WriteJ2000Stream(a.Stream, a.Bitmap, a.Params, CodeStream, a.Progress);
}

}  // namespace

TIEFormatDescriptor JP2Format() {
  return {
      .FileType = ioJP2,
      .FullName = "JPEG2000",
      .Suffixes = "JP2",
      .Access = ieaReadWrite,
      .DialogPage = iedpJ2000,
      .Probe = IsJP2Stream,
      .ProbeOrder = 90,
      .Read = ReadJ2000Format,
      .ReadsParams = true,
      .Write = WriteJ2000Format<0>,
      .SaveOptions = {iesConvert24},
      .SaveOrder = 20,
      .SaveSuffixes = "JP2",
  };
}

TIEFormatDescriptor J2KFormat() {
  return {
      .FileType = ioJ2K,
      .FullName = "JPEG2000 Code Stream",
      .Suffixes = "J2K;JPC;J2C",
      .Access = ieaReadWrite,
      .DialogPage = iedpJ2000,
      .Probe = IsJ2KStream,
      .ProbeOrder = 100,
      .Read = ReadJ2000Format,
      .ReadsParams = true,
      .Write = WriteJ2000Format<1>,
      .SaveOptions = {iesConvert24},
      .SaveOrder = 30,
      .SaveSuffixes = "J2K;JPC;J2C",
  };
}
