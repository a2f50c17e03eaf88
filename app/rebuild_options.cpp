/*
 * Turns the window's option controls into the converter's arguments and words the messages for
 * sources that fail to load. BuildBaseIcon resolves the transparency choice and the resample
 * filter before it calls MakeIconFromBitmap. WritesIntoSource uses the same transparency mapping,
 * so its answer agrees with what the build passes. The refusal tests sort a reader's reason into
 * damage or a kind that is not read.
 */
#include "app/rebuild_options.h"

#include <cstring>
#include <string_view>

#include "app/icon_converter.h"
#include "base/app_messages.h"
#include "base/toolbox/resample_filters.h"
#include "imaging/io/filter_edge.h"
#include "imaging/io/image_lib_io.h"
#include "pictures/gif/gif_errors.h"
#include "platform/rtl/sysutils.h"

TIconResampleFilter ResolveResampleFilter(TIconResampleFilter filter, int width, int height, bool smoothResample) {
  if (!smoothResample) return irfNone;
  // The two tests differ: 60 x 40 and 40 x 48 give Lanczos3, while 48 x 47 gives BSpline.
  if (filter == irfAuto) return (width > 48 || height >= 48) ? irfLanczos3 : irfBSpline;
  return filter;
}

void TransparencyFromChoice(TTransparencyChoice choice, TColor customColour, int& mode, TColor& colour) {
  switch (choice) {
    case tcCustomColor:
      colour = customColour;
      // A custom choice with no colour picked (clNone) keys nothing, the same as As Is.
      mode = customColour != clNone ? itmColor : itmNone;
      return;
    case tcLeftBottom:
      mode = itmBottomLeft;
      colour = clNone;
      return;
    case tcAsIs:
    default:
      mode = itmNone;
      colour = clNone;
      return;
  }
}

int SharpnessPreset(int width, int height, TSniffedFileType fileType, const std::string& lowerExtension) {
  // Either side at 48 or less gives 0, so a 200 x 48 JPEG gets no sharpening.
  if (width <= 48 || height <= 48) return 0;
  // Our sniffer tells CMYK JPEG files apart; they are JPEG sources all the same.
  const bool jpegOrTiff = fileType == sftJpeg || fileType == sftJpegCmyk || fileType == sftTiff;
  const bool jpeg2000 =
      lowerExtension == "jp2" || lowerExtension == "jpe" || lowerExtension == "j2k" || lowerExtension == "j2c";
  return jpegOrTiff || jpeg2000 ? 6 : 0;
}

void BuildBaseIcon(TBitmap* picture, const TBaseIconOptions& options, TAdvancedIcon& base,
                   const TSourceRedraw& redraw) {
  // A nil picture leaves base as it was.
  if (!picture) return;
  int mode = itmNone;
  TColor colour = clNone;
  TransparencyFromChoice(options.Transparency, options.CustomColor, mode, colour);
  const TIconResampleFilter filter =
      ResolveResampleFilter(options.FilterIndex, picture->Width(), picture->Height(), options.SmoothResample);
  MakeIconFromBitmap(picture, &base, options.ZoomToFit, colour, mode, filter, options.ConstrainProportions,
                     options.ShrinkToFit, redraw);
}

bool WritesIntoSource(const TBaseIconOptions& options) {
  int mode = itmNone;
  TColor colour = clNone;
  TransparencyFromChoice(options.Transparency, options.CustomColor, mode, colour);
  return mode != itmNone;
}

std::string UnknownSourceMessage(const std::string& fileName, const std::string& reason) {
  // An empty reason adds nothing after the name, so no colon is left at the end.
  return std::string(AppMessages.UnknownFileFormat) + ": " + fileName + (reason.empty() ? "" : ": " + reason);
}

std::string DamagedFileMessage(const std::string& kind, const std::string& fileName, const std::string& reason) {
  return "Damaged " + kind + " file: " + fileName + ": " + reason;
}

bool IsDamagedGifRefusal(const char* reason) {
  // A null reason counts as no damage, and so does the exact signature message, which marks a file
  // of another kind.
  return reason != nullptr && std::strcmp(reason, gifmsg::kInvalidSignature) != 0;
}

bool IsDamageRefusal(const char* reason) {
  if (reason == nullptr) return false;
  // These reasons are matched as whole strings; a longer text that only contains one goes on to
  // the tests below.
  for (const char* machine : {kRefusedNoMemory, kRefusedStreamFailed, kRefusedStopped, kRefusedUnknownFormat,
                              kRefusedNotDetected, kRefusedNoReader})
    if (std::strcmp(reason, machine) == 0) return false;
  // The readers say of a kind they do not read that it is not read ("a
  // compression that is not read", "more planes than are read") or wants
  // what is not installed.
  const std::string_view why = reason;
  // A reason that ends in "not read" or "is installed", or that contains "than are read", names a
  // kind not read: "more planes than are read" gives false, "the file is cut short" gives true.
  return !why.ends_with("not read") && why.find("than are read") == std::string_view::npos &&
         !why.ends_with("is installed");
}

std::string TooLargeSourceMessage(const std::string& fileName, int width, int height) {
  return Format("Too large to open (%d x %d pixels): ", width, height) + fileName;
}

std::string DamagedJpegMessage(const std::string& fileName, const std::string& codecWarning) {
  // An empty codec warning drops the parentheses, giving "Damaged JPEG file: name".
  return "Damaged JPEG file" + (codecWarning.empty() ? std::string() : " (" + codecWarning + ")") + ": " + fileName;
}

std::string DamagedMetafileMessage(const std::string& fileName, const std::string& reason) {
  return "Damaged metafile (" + reason + "): " + fileName;
}

std::string NoImageSourceMessage(const std::string& fileName) { return "No image to load in " + fileName; }
