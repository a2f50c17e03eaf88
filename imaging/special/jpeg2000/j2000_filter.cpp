#include "imaging/special/jpeg2000/j2000_filter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "imaging/core/ie_bitmap.h"
#include "imaging/core/ie_startup.h"
#include "imaging/core/ie_view_link.h"
#include "imaging/io/filter_edge.h"
#include "imaging/io/io_params.h"
#include "imaging/io/io_types.h"
#include "pictures/jpeg2000/jpeg2000_opj.h"
#include "platform/rtl/byte_order.h"
#include "platform/rtl/rounding.h"
#include "platform/rtl/streams.h"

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
  const bool ok = stream.Remaining() >= count && stream.Read(buffer, count) == count;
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

// One component's samples at the picture's pixels: a signed sample is moved
// up by half its range first (so it does not wrap); then, in 8-bit planes,
// its top eight bits are kept (a 1-bit sample of 1 becomes 128), while wide
// planes keep every bit (up to 16). The component's grid maps a pixel column
// x to sample floor((x + X0) / dx) - ceil(X0 / dx), held inside the
// component; rows alike.
template <class T>
struct TPlane {
  std::vector<T> values;
  int width = 0;
};
using TPlane8 = TPlane<uint8_t>;

template <class T>
bool ReducePlane(const opj_image_t& image, const opj_image_comp_t& c, TPlane<T>& plane) {
  if (!c.data || c.w == 0 || c.h == 0 || c.dx == 0 || c.dy == 0 || c.prec < 1 || c.prec > 31) return false;
  if (sizeof(T) == 2 && c.prec > 16) return false;
  const uint32_t width = image.x1 - image.x0, height = image.y1 - image.y0;
  auto indexes = [](uint32_t origin, uint32_t count, uint32_t step, uint32_t first, uint32_t samples) {
    std::vector<uint32_t> index(count);
    for (uint32_t p = 0; p < count; ++p) {
      const int64_t i = static_cast<int64_t>((uint64_t(origin) + p) / step) - first;
      index[p] = static_cast<uint32_t>(std::clamp<int64_t>(i, 0, int64_t(samples) - 1));
    }
    return index;
  };
  const std::vector<uint32_t> columns = indexes(image.x0, width, c.dx, c.x0, c.w);
  const std::vector<uint32_t> rows = indexes(image.y0, height, c.dy, c.y0, c.h);
  const uint32_t offset = c.sgnd ? uint32_t(1) << (c.prec - 1) : 0;
  const uint32_t mask = c.prec >= 32 ? ~0u : (uint32_t(1) << c.prec) - 1;
  const int shift = (32 - static_cast<int>(c.prec)) % 32;
  plane.width = static_cast<int>(width);
  plane.values.resize(size_t(width) * height);
  T* out = plane.values.data();
  for (uint32_t y = 0; y < height; ++y) {
    const OPJ_INT32* source = c.data + size_t(rows[y]) * c.w;
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t v = (static_cast<uint32_t>(source[columns[x]]) + offset) & mask;
      *out++ = sizeof(T) == 1 ? static_cast<T>((v << shift) >> 24) : static_cast<T>(v);
    }
  }
  return true;
}

// Y, Cb and Cr of `bits` bits through the tables of as many bits, each
// result then cut to its top 8 bits: a wide picture converts before it is
// cut, so the cuts of Y, Cb and Cr do not add up.
template <class T>
void FillYccRow(uint8_t* row, const std::vector<TPlane<T>>& planes, size_t at, int width, const TYccTables& ycc,
                int bits) {
  const int top = (1 << bits) - 1, drop = bits - 8;
  const T* yy = planes[0].values.data() + at;
  const T* cb = planes[1].values.data() + at;
  const T* cr = planes[2].values.data() + at;
  for (int x = 0; x < width; ++x, row += 3) {
    row[2] = static_cast<uint8_t>(std::clamp(yy[x] + ycc.crToRed[cr[x]], 0, top) >> drop);
    row[1] = static_cast<uint8_t>(std::clamp(yy[x] + ycc.cbToGreen[cb[x]] + ycc.crToGreen[cr[x]], 0, top) >> drop);
    row[0] = static_cast<uint8_t>(std::clamp(yy[x] + ycc.cbToBlue[cb[x]], 0, top) >> drop);
  }
}

void FillRows(TIEBitmap& bitmap, TJ2Space space, const std::vector<TPlane8>& planes, TProgressRecord& progress) {
  const int width = bitmap.Width(), height = bitmap.Height();
  const double step = height > 0 ? 100.0 / height : 0;
  const TYccTables& ycc = YccTables();
  const bool oneBit = bitmap.PixelFormat() == ie1g;
  for (int y = 0; y < height; ++y) {
    uint8_t* row = bitmap.ScanLine(y);
    const size_t at = size_t(y) * width;
    if (oneBit) {
      std::memset(row, 0, (width + 7) / 8);
      for (int x = 0; x < width; ++x)
        if (planes[0].values[at + x]) row[x >> 3] |= kIEBitMask[x & 7];
    } else if (planes.size() == 1) {
      for (int x = 0; x < width; ++x, row += 3) row[0] = row[1] = row[2] = planes[0].values[at + x];
    } else if (space == j2YCC) {
      FillYccRow(row, planes, at, width, ycc, 8);
    } else {
      for (int x = 0; x < width; ++x, row += 3) {
        row[2] = planes[0].values[at + x];
        row[1] = planes[1].values[at + x];
        row[0] = planes[2].values[at + x];
      }
    }
    progress.Report(static_cast<int>(y * step));
    if (progress.Aborted()) return;
  }
}

void FillWideYccRows(TIEBitmap& bitmap, const std::vector<TPlane<uint16_t>>& planes, int bits, TProgressRecord& progress) {
  const int width = bitmap.Width(), height = bitmap.Height();
  const double step = height > 0 ? 100.0 / height : 0;
  const TYccTables ycc = MakeYccTables(bits);
  for (int y = 0; y < height; ++y) {
    FillYccRow(bitmap.ScanLine(y), planes, size_t(y) * width, width, ycc, bits);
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
                   TProgressRecord& progress) {
  if (!IsJP2Stream(stream) && !IsJ2KStream(stream)) return progress.Refuse("no JP2 or J2K signature");
  const std::vector<uint8_t> bytes = stream.ReadBytes(std::max<int64_t>(stream.Remaining(), 0));
  const char* refusal = nullptr;
  jp2::TImagePtr image = jp2::DecodeImage(bytes, refusal);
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

  const bool oneBit = !colour && params.BitsPerSample == 1;
  TIEBitmap decoded;
  if (!decoded.Allocate(width, height, oneBit ? ie1g : ie24RGB)) return progress.Refuse(kRefusedNoMemory);
  const OPJ_UINT32 precision = image->comps[0].prec;
  if (colour && space == j2YCC && precision > 8 && precision <= 16 && image->comps[1].prec == precision &&
      image->comps[2].prec == precision) {
    std::vector<TPlane<uint16_t>> planes(3);
    for (int k = 0; k < 3; ++k)
      if (!ReducePlane(*image, image->comps[k], planes[k])) return progress.Refuse("a component without usable samples");
    image.reset();
    FillWideYccRows(decoded, planes, int(precision), progress);
  } else {
    std::vector<TPlane8> planes(used);
    for (int k = 0; k < used; ++k)
      if (!ReducePlane(*image, image->comps[k], planes[k])) return progress.Refuse("a component without usable samples");
    image.reset();
    FillRows(decoded, colour ? space : j2Grey, planes, progress);
  }
  if (progress.Aborted()) return;
  bitmap->Assign(&decoded);
}

// The grey weights of the library, in hundredths.
uint32_t GreyOf(const uint8_t* bgr) {
  return (bgr[2] * IEGrayWeightRed + bgr[1] * IEGrayWeightGreen + bgr[0] * IEGrayWeightBlue) / 100;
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

  // Every component covers the whole picture at the parameters' precision.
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
  jp2::TImagePtr image(opj_image_create(components, parameters, grey ? OPJ_CLRSPC_GRAY : OPJ_CLRSPC_SRGB));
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
                     TProgressRecord& progress) {
  InitJ2000Codec();
  FilterEdge(progress, [&] { ReadJ2000Body(stream, bitmap, params, paramsOnly, progress); });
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
