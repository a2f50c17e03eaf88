#pragma once
// The processing unit's filters: the unsharp step behind the icon maker's
// sharpness slider, the 3x3 kernel filter with its named presets, and the
// unit's start-up work.
#include <cstdint>
#include <string>
#include <vector>

#include "imaging/core/ie_bitmap.h"
#include "imaging/core/ie_progress.h"
#include "platform/rtl/object.h"
#include "platform/rtl/streams.h"

// Nine weights in row order (top-left .. bottom-right) and a divisor; 0 as
// divisor means 1.
struct TIEFilterPreset {
  int32_t Values[3][3] = {};
  int32_t Divisor = 0;
};

// Sharpens x1..x2-1, y1..y2-1 of an ie24RGB bitmap (x2 and y2 capped at the
// size): each channel becomes p + (p - mean) x amount / 10, clamped, with the
// mean taken over the size x size box around the pixel without its own row.
// A pixel whose box is empty (an image one pixel high or wide) is kept, and
// pixels outside the rectangle stay as they were. Other formats are left alone.
void SharpenArea(TIEBitmap& bitmap, int x1, int y1, TObject* sender, const TIEProgressEvent& progress, int size,
                 int amount, int y2, int x2);

// Filters x1..x2-1, y1..y2-1 of an ie8g bitmap (capped at the size) with a
// preset: |weighted 3x3 sum| div divisor, at most 255, with the neighbours
// clamped to the image. Other formats are left alone. The argument order is the
// one every caller of the library already uses.
void ApplyKernel3x3Gray(TIEBitmap& bitmap, const TIEFilterPreset& preset, int x1, int y2, int x2, int y1);

// Rearranges the three samples of each pixel of an ie24RGB or ieRGB48 bitmap:
// the letters of spec (any case) name, for the first, second and third sample
// in memory order (blue, green, red; an ieRGB48 pixel's words are named in
// that same order), where it comes from: "B", "G", "R", or "0" for zero. "BGR" keeps the picture and "RGB" swaps red and blue. A spec
// of fewer than three letters, or with another letter, changes nothing and
// gives false; so does any other format.
bool ReorderChannels(TIEBitmap& bitmap, const std::string& spec, TObject* sender, const TIEProgressEvent& progress);

// The preset list: "None", "Blur", "Edges", "Emboss", "High Pass 1" to "3",
// "Low Pass 1" and "2" after InitFilterPresets.
void InitFilterPresets();
void FreeFilterPresets();
void AddFilterPreset(const TIEFilterPreset& preset, const std::string& name);
int FilterPresetCount();
// Empty / a zero preset outside 0..count-1.
std::string GetFilterPresetName(int index);
TIEFilterPreset GetFilterPreset(int index);

// The values the processing previews dialog saves between its uses, with a
// cache stream of its rendering. The dialog is not part of this program: the
// values are kept so that they can be set, streamed and read back.
class TIPDialogParams : public TPersistent {
public:
  TIPDialogParams() { Reset(); }
  // Everything 0 but the defaults below; the cache emptied.
  void Reset();

  // The 54 keys the dialog names its values by ("CONTRAST_CONTRAST" ..
  // "FFT_GRAYSCALE"), in the dialog's order.
  static const std::vector<std::string>& Keys();
  // Every value as a property named by its key: integers, colours as
  // 0x00BBGGRR integers, booleans and floats. Reading an FFT corner empties
  // the cache, as its setter does.
  void DefineProperties(TFiler* filer) override;

  // The FFT area; a change empties the cache.
  int32_t FFTLeft() const { return FFFTLeft; }
  int32_t FFTTop() const { return FFFTTop; }
  int32_t FFTRight() const { return FFFTRight; }
  int32_t FFTBottom() const { return FFFTBottom; }
  void SetFFTLeft(int32_t v);
  void SetFFTTop(int32_t v);
  void SetFFTRight(int32_t v);
  void SetFFTBottom(int32_t v);

  int32_t ContrastContrast, ContrastBrightness;
  int32_t HsvH, HsvS, HsvV, HslH, HslS, HslL, RgbR, RgbG, RgbB;
  int32_t UserFilterValues[3][3];
  int32_t UserFilterDivisor;
  TRGB EqualizationThresholdDown, EqualizationThresholdUp, EqualizationEqDown, EqualizationEqUp;
  bool EqualizationEqualizeButton;
  int32_t BumpmapLeft, BumpmapTop, BumpmapWidth, BumpmapHeight;
  TRGB BumpmapCol;
  int32_t BumpmapSrc;
  bool BumpmapAuto;
  int32_t LensLeft, LensTop, LensWidth, LensHeight;
  double LensRef;
  bool LensAuto;
  int32_t WaveAmplitude, WaveWavelength, WavePhase;
  bool WaveReflect;
  int32_t MorphFilter, MorphWinsize;
  double RotateAngle, GammaCorrectionValue;
  int32_t SharpenSharpen, SharpenSize;
  bool FFTGrayscale;
  TMemoryStream Cache;

private:
  friend struct TIPDialogParamsFields;
  int32_t FFFTLeft, FFFTTop, FFFTRight, FFFTBottom;
};

// The registered id of "IMAGELIB RAW FORMAT" (registered on first use when the
// start-up has not run).
unsigned ImageLibRawClipboardFormat();

// Start-up and shutdown of the unit: presets and the private clipboard format.
void InitImageProcUnit();
void DoneImageProcUnit();
