/*
 * Sharpens and kernel-filters rectangles of a picture, reorders a pixel's samples, keeps the named
 * 3x3 filter presets, and saves and loads the values of the processing previews dialog. The
 * presets live in one process-wide list of two parallel vectors, filled by InitFilterPresets
 * (called from InitImageProcUnit), emptied by FreeFilterPresets and read by index. The dialog's
 * values are described by one table that ties each key name to its kind and to a function giving
 * the field's address; Keys and DefineProperties both walk it in the same order, so a key added
 * there is listed and streamed at once. SharpenArea and ApplyKernel3x3Gray compute the whole
 * rectangle into buffers before writing any pixel, so every result reads unchanged neighbours.
 */
#include "imaging/core/ie_proc_filters.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "imaging/core/ie_dib_exchange.h"
#include "imaging/core/ie_startup.h"
#include "platform/rtl/filer.h"
#include "platform/win/clipboard.h"

namespace {

// Records and Names are filled and cleared together, so one index names the same preset in both.
struct TPresetList {
  std::vector<TIEFilterPreset> Records;
  std::vector<std::string> Names;
};

// Created on first use and shared by every preset function.
TPresetList& Presets() {
  static TPresetList list;
  return list;
}

// 0 means the format has not been registered yet.
unsigned gRawFormat = 0;

// Held in 0..255, then truncated by the cast: 254.9 gives 254.
uint8_t Clamp255(double v) { return static_cast<uint8_t>(std::clamp(v, 0.0, 255.0)); }

// Sums of each channel over the rows ya..yb of one column, leaving out row skip.
void ColumnSums(TIEBitmap& bitmap, int ya, int yb, int skip, std::vector<int64_t>& sums) {
  // Works on bytes, 3 x Width per row, so only ie24RGB rows fit; sums must hold 3 x Width entries
  // and is zeroed first.
  const int w = bitmap.Width();
  std::fill(sums.begin(), sums.end(), 0);
  for (int r = ya; r <= yb; ++r) {
    if (r == skip) continue;
    const uint8_t* row = bitmap.ScanLine(r);
    for (int i = 0; i < 3 * w; ++i) sums[size_t(i)] += row[i];
  }
}

}  // namespace

void SharpenArea(TIEBitmap& bitmap, int x1, int y1, TObject* sender, const TIEProgressEvent& progress, int size,
                 int amount, int y2, int x2) {
  if (bitmap.PixelFormat() != ie24RGB || bitmap.IsEmpty()) return;
  const int w = bitmap.Width(), hgt = bitmap.Height();
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, w);
  y2 = std::min(y2, hgt);
  if (x1 >= x2 || y1 >= y2) return;
  // Half the box: size 4 gives h = 2, so the box covers columns x - 2 .. x + 1 and rows y - 2 .. y
  // + 2 without row y, 4 x 4 pixels.
  const int h = size / 2;
  const double factor = amount / 10.0;
  // Sharpened rows are kept aside until the whole rectangle is done: every mean
  // reads the original pixels.
  std::vector<std::vector<uint8_t>> out(size_t(y2 - y1));
  std::vector<int64_t> colSums(size_t(3 * w));
  // prefix[3 (x + 1) + c] is the sum of colSums over columns 0..x; its first three entries stay 0,
  // so the difference of two entries sums any column span.
  std::vector<int64_t> prefix(size_t(3 * (w + 1)));
  const int rowCount = y2 - y1;
  for (int y = y1; y < y2; ++y) {
    const int ya = std::max(0, y - h), yb = std::min(hgt - 1, y + h);
    ColumnSums(bitmap, ya, yb, y, colSums);
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) prefix[size_t(3 * (x + 1) + c)] = prefix[size_t(3 * x + c)] + colSums[size_t(3 * x + c)];
    const uint8_t* src = bitmap.ScanLine(y);
    std::vector<uint8_t>& dst = out[size_t(y - y1)];
    // The row starts as a copy of the source span, so a pixel skipped below keeps its value.
    dst.assign(src + 3 * int64_t(x1), src + 3 * int64_t(x2));
    for (int x = x1; x < x2; ++x) {
      const int xa = std::max(0, x - h), xb = std::min(w - 1, x + h);
      // prefix[xb] - prefix[xa] spans columns xa..xb-1, hence xb - xa columns; the rows are ya..yb
      // less the pixel's own, hence yb - ya.
      const int64_t count = int64_t(xb - xa) * (yb - ya);
      if (count <= 0) continue;  // nothing around it: the pixel stays
      for (int c = 0; c < 3; ++c) {
        const int p = src[3 * x + c];
        const int64_t mean = (prefix[size_t(3 * xb + c)] - prefix[size_t(3 * xa + c)]) / count;
        // Worked: p = 100, mean = 80 and amount 5 (factor 0.5) give 100 + 10 = 110; a negative
        // amount moves the pixel toward the mean instead.
        dst[size_t(3 * (x - x1) + c)] = Clamp255(std::trunc((p - mean) * factor + p));
      }
    }
    // Same per-row percentage as elsewhere: done x 100 / (rows + 0.5), truncated.
    if (progress) progress(sender, int((y - y1 + 1) * 100 / (rowCount + 0.5)));
  }
  // Written back only now, after every row has read the original pixels.
  for (int y = y1; y < y2; ++y) {
    const std::vector<uint8_t>& row = out[size_t(y - y1)];
    std::copy(row.begin(), row.end(), bitmap.ScanLine(y) + 3 * int64_t(x1));
  }
}

void ApplyKernel3x3Gray(TIEBitmap& bitmap, const TIEFilterPreset& preset, int x1, int y2, int x2, int y1) {
  if (bitmap.PixelFormat() != ie8g || bitmap.IsEmpty()) return;
  const int w = bitmap.Width(), h = bitmap.Height();
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, w);
  y2 = std::min(y2, h);
  if (x1 >= x2 || y1 >= y2) return;
  // weight x value for every weight and grey level, built once.
  std::vector<int32_t> table(9 * 256);
  // Index k x 256 + v, with k running row by row over the weights (k / 3 the row, k % 3 the
  // column), the order the sum below reads them in.
  for (int k = 0; k < 9; ++k)
    for (int v = 0; v < 256; ++v) table[size_t(k * 256 + v)] = preset.Values[k / 3][k % 3] * v;
  // A divisor of 0 counts as 1; a negative one acts by its size, since sum and divisor are both
  // taken absolute below.
  const int32_t divisor = preset.Divisor == 0 ? 1 : preset.Divisor;
  // Results go to out and are copied back at the end, so the rows read below always hold original
  // pixels.
  std::vector<std::vector<uint8_t>> out(size_t(y2 - y1), std::vector<uint8_t>(size_t(x2 - x1)));
  std::vector<std::vector<uint8_t>> rows(3);
  for (int y = y1; y < y2; ++y) {
    for (int k = 0; k < 3; ++k) {
      // Rows above the top and below the bottom repeat the edge row, as the clamped columns do
      // below.
      const uint8_t* r = bitmap.ScanLine(std::clamp(y + k - 1, 0, h - 1));
      rows[size_t(k)].assign(r, r + w);
    }
    for (int x = x1; x < x2; ++x) {
      const int cols[3] = {std::max(x - 1, 0), x, std::min(x + 1, w - 1)};
      int64_t sum = 0;
      for (int k = 0; k < 9; ++k) sum += table[size_t(k * 256 + rows[size_t(k / 3)][size_t(cols[k % 3])])];
      // Worked: Low Pass 1 on a flat 200 gives 1800 / 10 = 180; Edges on any flat area gives 0,
      // and a negative sum counts by its size before the cap at 255.
      out[size_t(y - y1)][size_t(x - x1)] = uint8_t(std::min<int64_t>(std::llabs(sum) / std::abs(divisor), 255));
    }
  }
  for (int y = y1; y < y2; ++y) std::copy(out[size_t(y - y1)].begin(), out[size_t(y - y1)].end(), bitmap.ScanLine(y) + x1);
}

// Appended at the end; a name already listed is added again, not replaced.
void AddFilterPreset(const TIEFilterPreset& preset, const std::string& name) {
  Presets().Records.push_back(preset);
  Presets().Names.push_back(name);
}

void InitFilterPresets() {
  // Emptied first so a second call does not list the presets twice.
  FreeFilterPresets();
  // Nine presets in list order; "None" has divisor 0, read as 1, so its single centre weight
  // returns each pixel's own value.
  const struct {
    const char* name;
    TIEFilterPreset preset;
  } table[] = {
      {"None", {{{0, 0, 0}, {0, 1, 0}, {0, 0, 0}}, 0}},
      {"Blur", {{{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, 9}},
      {"Edges", {{{1, 1, 1}, {1, -8, 1}, {1, 1, 1}}, 1}},
      {"Emboss", {{{-1, 0, 1}, {-1, 1, 1}, {-1, 0, 1}}, 1}},
      {"High Pass 1", {{{0, -1, 0}, {-1, 5, -1}, {0, -1, 0}}, 1}},
      {"High Pass 2", {{{-1, -1, -1}, {-1, 9, -1}, {-1, -1, -1}}, 1}},
      {"High Pass 3", {{{1, -2, 1}, {-2, 5, -2}, {1, -2, 1}}, 1}},
      {"Low Pass 1", {{{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, 10}},
      {"Low Pass 2", {{{1, 2, 1}, {2, 4, 2}, {1, 2, 1}}, 16}},
  };
  for (const auto& e : table) AddFilterPreset(e.preset, e.name);
}

void FreeFilterPresets() {
  Presets().Records.clear();
  Presets().Names.clear();
}

int FilterPresetCount() { return int(Presets().Records.size()); }

std::string GetFilterPresetName(int index) {
  if (index < 0 || index >= FilterPresetCount()) return {};
  return Presets().Names[size_t(index)];
}

TIEFilterPreset GetFilterPreset(int index) {
  if (index < 0 || index >= FilterPresetCount()) return {};
  return Presets().Records[size_t(index)];
}

unsigned ImageLibRawClipboardFormat() {
  // Registered once and cached; RegisterClipboardFormat gives 0 on failure, which leaves the cache
  // at 0 so the next call tries again.
  if (gRawFormat == 0) gRawFormat = RegisterClipboardFormat("IMAGELIB RAW FORMAT");
  return gRawFormat;
}

void TIPDialogParams::Reset() {
  const TRGB black{0, 0, 0}, white{255, 255, 255};
  // -1 for every FFT corner; the user filter starts with the same weights and divisor as the
  // "None" preset.
  FFFTLeft = FFFTTop = FFFTRight = FFFTBottom = -1;
  ContrastContrast = ContrastBrightness = 0;
  HsvH = HsvS = HsvV = HslH = HslS = HslL = RgbR = RgbG = RgbB = 0;
  for (auto& row : UserFilterValues)
    for (int32_t& v : row) v = 0;
  UserFilterValues[1][1] = 1;
  UserFilterDivisor = 0;
  EqualizationThresholdDown = EqualizationEqDown = black;
  EqualizationThresholdUp = EqualizationEqUp = white;
  EqualizationEqualizeButton = false;
  BumpmapLeft = BumpmapTop = 0;
  BumpmapWidth = BumpmapHeight = 150;
  BumpmapCol = white;
  BumpmapSrc = 0;
  BumpmapAuto = true;
  LensLeft = LensTop = 0;
  LensWidth = LensHeight = 150;
  LensRef = 1.7;
  LensAuto = true;
  WaveAmplitude = WaveWavelength = 10;
  WavePhase = 0;
  WaveReflect = false;
  MorphFilter = 0;
  MorphWinsize = 1;
  RotateAngle = 0;
  GammaCorrectionValue = 1.0;
  SharpenSharpen = 1;
  SharpenSize = 4;
  FFTGrayscale = true;
  // The cache is cleared after every value is set.
  Cache.Clear();
}

// The comma expression stores the value, then empties the cache.
void TIPDialogParams::SetFFTLeft(int32_t v) { FFFTLeft = v, Cache.Clear(); }
void TIPDialogParams::SetFFTTop(int32_t v) { FFFTTop = v, Cache.Clear(); }
void TIPDialogParams::SetFFTRight(int32_t v) { FFFTRight = v, Cache.Clear(); }
void TIPDialogParams::SetFFTBottom(int32_t v) { FFFTBottom = v, Cache.Clear(); }

// ---- the previews dialog's keys ----

struct TIPDialogParamsFields {
  // What one key holds: a 32-bit integer, a 3-byte B, G, R colour, a one-byte
  // boolean, a double, or a corner of the FFT area (an integer whose change
  // empties the cache).
  enum TIPValueKind : uint8_t { ipkInt, ipkColour, ipkBool, ipkDouble, ipkFft };
  // Field gives the address of one member of the params it is handed; that member's type must
  // match Kind: int32_t for ipkInt and ipkFft, TRGB, bool or double.
  struct TIPDialogKey {
    const char* Name;
    TIPValueKind Kind;
    void* (*Field)(TIPDialogParams& params);
  };

  // Built once on first use; the capture-free lambdas convert to the plain function pointers Field
  // holds, and the entries' order is the order Keys lists and DefineProperties defines.
  static const std::vector<TIPDialogKey>& Table() {
    using P = TIPDialogParams;
    static const std::vector<TIPDialogKey> table = {
      {"CONTRAST_CONTRAST", ipkInt, [](P& p) -> void* { return &p.ContrastContrast; }},
      {"CONTRAST_BRIGHTNESS", ipkInt, [](P& p) -> void* { return &p.ContrastBrightness; }},
      {"HSV_H", ipkInt, [](P& p) -> void* { return &p.HsvH; }},
      {"HSV_S", ipkInt, [](P& p) -> void* { return &p.HsvS; }},
      {"HSV_V", ipkInt, [](P& p) -> void* { return &p.HsvV; }},
      {"HSL_H", ipkInt, [](P& p) -> void* { return &p.HslH; }},
      {"HSL_S", ipkInt, [](P& p) -> void* { return &p.HslS; }},
      {"HSL_L", ipkInt, [](P& p) -> void* { return &p.HslL; }},
      {"RGB_R", ipkInt, [](P& p) -> void* { return &p.RgbR; }},
      {"RGB_G", ipkInt, [](P& p) -> void* { return &p.RgbG; }},
      {"RGB_B", ipkInt, [](P& p) -> void* { return &p.RgbB; }},
      {"USERFILTER_VALUES00", ipkInt, [](P& p) -> void* { return &p.UserFilterValues[0][0]; }},
      {"USERFILTER_VALUES01", ipkInt, [](P& p) -> void* { return &p.UserFilterValues[0][1]; }},
      {"USERFILTER_VALUES02", ipkInt, [](P& p) -> void* { return &p.UserFilterValues[0][2]; }},
      {"USERFILTER_VALUES10", ipkInt, [](P& p) -> void* { return &p.UserFilterValues[1][0]; }},
      {"USERFILTER_VALUES11", ipkInt, [](P& p) -> void* { return &p.UserFilterValues[1][1]; }},
      {"USERFILTER_VALUES12", ipkInt, [](P& p) -> void* { return &p.UserFilterValues[1][2]; }},
      {"USERFILTER_VALUES20", ipkInt, [](P& p) -> void* { return &p.UserFilterValues[2][0]; }},
      {"USERFILTER_VALUES21", ipkInt, [](P& p) -> void* { return &p.UserFilterValues[2][1]; }},
      {"USERFILTER_VALUES22", ipkInt, [](P& p) -> void* { return &p.UserFilterValues[2][2]; }},
      {"USERFILTER_DIVISOR", ipkInt, [](P& p) -> void* { return &p.UserFilterDivisor; }},
      {"EQUALIZATION_THRESHOLDDOWN", ipkColour, [](P& p) -> void* { return &p.EqualizationThresholdDown; }},
      {"EQUALIZATION_THRESHOLDUP", ipkColour, [](P& p) -> void* { return &p.EqualizationThresholdUp; }},
      {"EQUALIZATION_EQDOWN", ipkColour, [](P& p) -> void* { return &p.EqualizationEqDown; }},
      {"EQUALIZATION_EQUP", ipkColour, [](P& p) -> void* { return &p.EqualizationEqUp; }},
      {"EQUALIZATION_EQUALIZEBUTTON", ipkBool, [](P& p) -> void* { return &p.EqualizationEqualizeButton; }},
      {"BUMPMAP_LEFT", ipkInt, [](P& p) -> void* { return &p.BumpmapLeft; }},
      {"BUMPMAP_TOP", ipkInt, [](P& p) -> void* { return &p.BumpmapTop; }},
      {"BUMPMAP_WIDTH", ipkInt, [](P& p) -> void* { return &p.BumpmapWidth; }},
      {"BUMPMAP_HEIGHT", ipkInt, [](P& p) -> void* { return &p.BumpmapHeight; }},
      {"BUMPMAP_COL", ipkColour, [](P& p) -> void* { return &p.BumpmapCol; }},
      {"BUMPMAP_SRC", ipkInt, [](P& p) -> void* { return &p.BumpmapSrc; }},
      {"BUMPMAP_AUTO", ipkBool, [](P& p) -> void* { return &p.BumpmapAuto; }},
      {"LENS_LEFT", ipkInt, [](P& p) -> void* { return &p.LensLeft; }},
      {"LENS_TOP", ipkInt, [](P& p) -> void* { return &p.LensTop; }},
      {"LENS_WIDTH", ipkInt, [](P& p) -> void* { return &p.LensWidth; }},
      {"LENS_HEIGHT", ipkInt, [](P& p) -> void* { return &p.LensHeight; }},
      {"LENS_REF", ipkDouble, [](P& p) -> void* { return &p.LensRef; }},
      {"LENS_AUTO", ipkBool, [](P& p) -> void* { return &p.LensAuto; }},
      {"WAVE_AMPLITUDE", ipkInt, [](P& p) -> void* { return &p.WaveAmplitude; }},
      {"WAVE_WAVELENGTH", ipkInt, [](P& p) -> void* { return &p.WaveWavelength; }},
      {"WAVE_PHASE", ipkInt, [](P& p) -> void* { return &p.WavePhase; }},
      {"WAVE_REFLECT", ipkBool, [](P& p) -> void* { return &p.WaveReflect; }},
      {"MORPH_FILTER", ipkInt, [](P& p) -> void* { return &p.MorphFilter; }},
      {"MORPH_WINSIZE", ipkInt, [](P& p) -> void* { return &p.MorphWinsize; }},
      {"ROTATE_ANGLE", ipkDouble, [](P& p) -> void* { return &p.RotateAngle; }},
      {"GAMMACORRECTION_VALUE", ipkDouble, [](P& p) -> void* { return &p.GammaCorrectionValue; }},
      {"SHARPEN_SHARPEN", ipkInt, [](P& p) -> void* { return &p.SharpenSharpen; }},
      {"SHARPEN_SIZE", ipkInt, [](P& p) -> void* { return &p.SharpenSize; }},
      {"FFT_LEFT", ipkFft, [](P& p) -> void* { return &p.FFFTLeft; }},
      {"FFT_TOP", ipkFft, [](P& p) -> void* { return &p.FFFTTop; }},
      {"FFT_RIGHT", ipkFft, [](P& p) -> void* { return &p.FFFTRight; }},
      {"FFT_BOTTOM", ipkFft, [](P& p) -> void* { return &p.FFFTBottom; }},
      {"FFT_GRAYSCALE", ipkBool, [](P& p) -> void* { return &p.FFTGrayscale; }},
    };
    return table;
  }
};

const std::vector<std::string>& TIPDialogParams::Keys() {
  // Copied once from the table's names, so it matches the table's order and count.
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> names;
    for (const TIPDialogParamsFields::TIPDialogKey& key : TIPDialogParamsFields::Table()) names.emplace_back(key.Name);
    return names;
  }();
  return keys;
}

void TIPDialogParams::DefineProperties(TFiler* filer) {
  // Base properties first, then one property per table entry.
  TPersistent::DefineProperties(filer);
  using F = TIPDialogParamsFields;
  for (const TIPDialogParamsFields::TIPDialogKey& key : TIPDialogParamsFields::Table()) {
    // field points into this object and every closure below keeps that pointer, so the closures
    // act on this params object only.
    void* field = key.Field(*this);
    TReaderProc read;
    TWriterProc write;
    switch (key.Kind) {
      case F::ipkInt:
      case F::ipkFft:
        // fft is fixed per key when the closure is built, so only the four FFT corners empty the
        // cache on read.
        read = [this, field, fft = key.Kind == F::ipkFft](TReader* r) {
          *static_cast<int32_t*>(field) = r->ReadInteger();
          if (fft) Cache.Clear();
        };
        write = [field](TWriter* w) { w->WriteInteger(*static_cast<int32_t*>(field)); };
        break;
      case F::ipkColour:
        read = [field](TReader* r) {
          // The first member takes bits 16..23 and the last bits 0..7; writing puts r low and b in
          // bits 16..23, so with the B, G, R layout 0x00332211 reads back as b = 0x33, r = 0x11
          // and is written as the same number.
          const uint32_t c = uint32_t(r->ReadInteger());
          *static_cast<TRGB*>(field) = TRGB{uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)};
        };
        write = [field](TWriter* w) {
          const TRGB c = *static_cast<TRGB*>(field);
          w->WriteInteger(int32_t(uint32_t(c.r) | uint32_t(c.g) << 8 | uint32_t(c.b) << 16));
        };
        break;
      case F::ipkBool:
        read = [field](TReader* r) { *static_cast<bool*>(field) = r->ReadBoolean(); };
        write = [field](TWriter* w) { w->WriteBoolean(*static_cast<bool*>(field)); };
        break;
      case F::ipkDouble:
        read = [field](TReader* r) { *static_cast<double*>(field) = r->ReadFloat(); };
        write = [field](TWriter* w) { w->WriteFloat(*static_cast<double*>(field)); };
        break;
    }
    // The last argument true makes every key written, whatever its value.
    filer->DefineProperty(key.Name, read, write, true);
  }
}

// The bit table, then the presets, then the clipboard format, registered here so later calls only
// read the cache.
void InitImageProcUnit() {
  BuildBitExpandTable();
  InitFilterPresets();
  ImageLibRawClipboardFormat();
}

// Only the presets are released; the clipboard format id stays cached.
void DoneImageProcUnit() { FreeFilterPresets(); }

namespace {

// T is one sample: uint8_t for ie24RGB, uint16_t for ieRGB48. Each pixel's three samples are saved
// first, so a spec may read a slot it also writes, and old[3] is the zero that '0' selects.
template <class T>
void ReorderRows(TIEBitmap& bitmap, const int source[3], TObject* sender, const TIEProgressEvent& progress) {
  const int width = bitmap.Width(), height = bitmap.Height();
  for (int y = 0; y < height; ++y) {
    T* p = reinterpret_cast<T*>(bitmap.ScanLine(y));
    for (int x = 0; x < width; ++x, p += 3) {
      const T old[4] = {p[0], p[1], p[2], 0};
      p[0] = old[source[0]];
      p[1] = old[source[1]];
      p[2] = old[source[2]];
    }
    // Percent after each row, truncated: 3 rows give 33, 66 and 100.
    if (progress) progress(sender, static_cast<int>(int64_t(y + 1) * 100 / height));
  }
}

}  // namespace

bool ReorderChannels(TIEBitmap& bitmap, const std::string& spec, TObject* sender, const TIEProgressEvent& progress) {
  const TIEBitmapFormat format = bitmap.PixelFormat();
  // The format is checked before the letters; letters past the third are ignored.
  if (spec.size() < 3 || (format != ie24RGB && format != ieRGB48)) return false;
  // Memory order is blue, green, red: a letter names the slot it reads; slot 3
  // reads zero.
  int source[3];
  for (int i = 0; i < 3; ++i) {
    switch (spec[i]) {
      case 'B': case 'b': source[i] = 0; break;
      case 'G': case 'g': source[i] = 1; break;
      case 'R': case 'r': source[i] = 2; break;
      case '0': source[i] = 3; break;
      default: return false;
    }
  }
  // Every letter is parsed before any row changes, so a bad letter leaves the picture untouched.
  // Worked: "RGB" gives sources 2, 1, 0, swapping the first and third samples, and "BG0" zeroes
  // the third.
  if (format == ie24RGB) ReorderRows<uint8_t>(bitmap, source, sender, progress);
  else ReorderRows<uint16_t>(bitmap, source, sender, progress);
  return true;
}
