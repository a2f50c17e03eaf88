#pragma once
// What the main window's option controls mean for a rebuild of the base icon:
// the resample filter, the transparency mode and colour, the sharpness preset of
// a new source, and the red message shown for a source no reader accepts.
#include <cstdint>
#include <string>

#include "app/icon_converter.h"
#include "base/file_type_sniffer.h"
#include "base/toolbox/resample_filters.h"
#include "platform/graphics/graphics.h"

// The filter for a picture of width x height to become a 48-pixel icon: the
// chosen one, with irfAuto resolved to Lanczos3 for pictures wider than 48 or
// at least 48 high and to BSpline otherwise; irfNone when smoothing is off.
// What comes out is never irfAuto, so nothing below the window meets it.
TIconResampleFilter ResolveResampleFilter(TIconResampleFilter filter, int width, int height, bool smoothResample);

// The transparency radio buttons of the window.
enum TTransparencyChoice : uint8_t { tcAsIs, tcCustomColor, tcLeftBottom };
void TransparencyFromChoice(TTransparencyChoice choice, TColor customColour, int& mode, TColor& colour);

// The Resampling and Transparency controls; the defaults are those of Default
// Settings.
struct TBaseIconOptions {
  TTransparencyChoice Transparency = tcAsIs;
  TColor CustomColor = clNone;
  TIconResampleFilter FilterIndex = irfAuto;
  bool SmoothResample = true;
  bool ShrinkToFit = true;
  bool ZoomToFit = false;
  bool ConstrainProportions = true;
};
class TAdvancedIcon;
// The base icon (48, 32 and 16 pixels at 32 bits) of the picture as the
// controls say; the picture may be changed on the way. redraw, when set, draws
// the picture afresh at a larger size (a vector source; see TSourceRedraw).
void BuildBaseIcon(TBitmap* picture, const TBaseIconOptions& options, TAdvancedIcon& base,
                   const TSourceRedraw& redraw = nullptr);

// True when the options key a colour, which the converter clears in (or masks
// out of) the picture it is given.
bool WritesIntoSource(const TBaseIconOptions& options);

// The Sharpness slider's position for a newly loaded source: 6 for a JPEG,
// TIFF or JPEG 2000 picture wider and higher than 48 pixels, else 0.
int SharpnessPreset(int width, int height, TSniffedFileType fileType, const std::string& lowerExtension);

// "Unknown file format: name", with the reader's reason where it gave one:
// "Unknown file format: name: a 12-bit JPEG, which is not read".
std::string UnknownSourceMessage(const std::string& fileName, const std::string& reason = {});
// "Damaged GIF file: name: the data cannot fill the rows": a file of a kind
// the program knows (GIF, BMP, TIFF) whose reader refused it as damaged, with
// the reader's reason.
std::string DamagedFileMessage(const std::string& kind, const std::string& fileName, const std::string& reason);
// Whether the GIF reader's reason for a refusal names a damaged GIF: any but
// that the data does not start as a GIF at all (another kind of file under a
// GIF's name, or offered as one).
bool IsDamagedGifRefusal(const char* reason);
// Whether the reason of a reader that took up a file of its kind (one that
// begins as a BMP or a TIFF) names damage: a file cut short, a header that
// claims more than the file holds. Not a kind of the format that is not read
// ("a depth that is not read", "no LZW decoder is installed"), which is told
// as a picture of no known format is, nor the machine's want (no memory, a
// stream that failed).
bool IsDamageRefusal(const char* reason);
// "Too large to open (20000 x 20000 pixels): name".
std::string TooLargeSourceMessage(const std::string& fileName, int width, int height);
// "Damaged JPEG file (Premature end of JPEG file): name".
std::string DamagedJpegMessage(const std::string& fileName, const std::string& codecWarning);
// "Damaged metafile (the placeable header is cut short): name".
std::string DamagedMetafileMessage(const std::string& fileName, const std::string& reason);
// The text shown when an icon, cursor or project file gives no image to load.
std::string NoImageSourceMessage(const std::string& fileName);
