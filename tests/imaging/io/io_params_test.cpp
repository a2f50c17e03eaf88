/*
 * Checks the parameter set that travels with a load or save: its defaults with and without an
 * owning component, which fields a reset keeps, the setters that write one value into several
 * format fields, the EXIF setters that keep a list of set tags, the bounds of the indexed EXIF
 * arrays, and the deep copies made by Assign and AssignSaveOptions. Most tests build their own
 * TIOParamsVals with no owner. The rest use a TImageLibIO, whose parameters start from the owner's
 * reset instead.
 */
#include "imaging/io/io_params.h"

#include <gtest/gtest.h>

#include "imaging/core/ie_bitmap.h"
#include "imaging/core/ie_view_link.h"
#include "imaging/io/image_lib_io.h"
#include "imaging/io/imaging_annot.h"
#include "imaging/io/jpeg_markers.h"
#include "io_stubs.h"
#include "io_test_support.h"

namespace {

// An ownerless set leaves both DPI at 0, while a component's parameters start at gDefaultDPIX and
// 300, so the same field has two starting values depending on the owner.
TEST(IOParams, DefaultsWithAndWithoutOwner) {
  TIOParamsVals alone(nullptr);
  EXPECT_EQ(alone.DpiX, 0);
  EXPECT_EQ(alone.DpiY, 0);
  TImageLibIO io(nullptr);
  EXPECT_EQ(io.Params().DpiX, gDefaultDPIX);
  EXPECT_EQ(io.Params().DpiY, 300);
  // A reset leaves the EXIF resolution unset; the DPI stand.
  EXPECT_EQ(io.Params().ExifXResolution, 0.0);
  EXPECT_EQ(io.Params().ExifYResolution, 0.0);

  // Kept as the library has always done: the two orientations differ after a reset.
  EXPECT_EQ(alone.TiffOrientation, 1);
  EXPECT_EQ(alone.ExifOrientation, 0);
  // Only the first ICO size slot is filled (width 64, 8 bits); the second is empty with width 0.
  EXPECT_EQ(alone.IcoSizes[0].Width, 64);
  EXPECT_EQ(alone.IcoSizes[1].Width, 0);
  EXPECT_EQ(alone.IcoBitCounts[0], 8);
  EXPECT_EQ(alone.GifDisposal, 2);
  EXPECT_EQ(alone.PsTitle, "No Title");
  EXPECT_EQ(alone.TiffSubIndex, -1);
  // -1000 is also the unset value the setter table below gives BrightnessValue, so a fresh set has
  // no brightness tag.
  EXPECT_EQ(alone.ExifBrightnessValue, -1000.0);
}

// ResetDefaults puts writer options back (JpegQuality 10 becomes 80), drops the image index, the
// XMP packet and the annotation block, yet keeps the size, the DPI and the JPEG warning count.
TEST(IOParams, ResetDefaultsKeepsSizeWithoutOwnerAndWarnings) {
  TIOParamsVals p(nullptr);
  p.Width = 40;
  p.DpiX = 72;
  p.JpegWarningCount = 3;
  p.JpegQuality = 10;
  p.SetImageIndex(4);
  p.XmpPacket = "x";
  // GetImagingAnnot creates the block when there is none; the reset takes it away again, leaving a
  // null pointer.
  p.GetImagingAnnot()->Add();
  p.ResetDefaults();
  EXPECT_EQ(p.Width, 40);
  EXPECT_EQ(p.DpiX, 72);
  EXPECT_EQ(p.JpegWarningCount, 3);
  EXPECT_EQ(p.JpegQuality, 80);
  EXPECT_EQ(p.CurImageIndex, 0);
  EXPECT_TRUE(p.XmpPacket.empty());
  EXPECT_EQ(p.ImagingAnnotations, nullptr);
}

// Each grouped setter writes one value into every per-format field of its group, so a reader of
// any single format sees it.
TEST(IOParams, GroupedSettersMoveTogether) {
  TIOParamsVals p(nullptr);
  p.SetImageIndex(3);
  for (int v : {p.ImageIndex, p.TiffImageIndex, p.DcxImageIndex, p.GifImageIndex, p.IcoImageIndex, p.CurImageIndex})
    EXPECT_EQ(v, 3);
  p.SetImageCount(7);
  for (int v : {p.ImageCount, p.TiffImageCount, p.GifImageCount, p.AviFrameCount, p.VideoFrameCount}) EXPECT_EQ(v, 7);
  // SetOrientation also sets the EXIF orientation and SetEXIFOrientation the TIFF one, so either
  // call leaves both fields equal.
  p.SetOrientation(6);
  EXPECT_EQ(p.ExifOrientation, 6);
  p.SetEXIFOrientation(8);
  EXPECT_EQ(p.TiffOrientation, 8);
  p.SetApplyOrientation(true);
  EXPECT_TRUE(p.ApplyOrientation && p.TiffApplyOrientation && p.JpegApplyOrientation);
  p.SetUseEXIFThumbnail(true);
  EXPECT_TRUE(p.GetThumbnail && p.JpegUseExifThumbnail);
  // The float DPI setters store the exact value as the EXIF resolution and the whole part as the
  // integer DPI: 72.9 gives DpiX 72 and ExifXResolution 72.9.
  p.SetDpiXFloat(72.9);
  EXPECT_EQ(p.DpiX, 72);
  EXPECT_EQ(p.ExifXResolution, 72.9);
  p.SetDpiYFloat(-1e300);  // out of range: clamped, never undefined
  EXPECT_EQ(p.ExifYResolution, -1e300);
}

// One row per EXIF setter: the tag number it adds to ExifTags and the value that counts as unset,
// for which the setter removes the tag instead.
struct ExifSetterCase {
  const char* name;
  void (*set)(TIOParamsVals&, double);
  int tag;
  double unset;
};

// The lambda casts the double to the field's own type with decltype, so one function pointer type
// serves both integer and floating fields.
#define QV_CASE(Name, Tag, Unset) \
  {#Name, [](TIOParamsVals& p, double v) { p.SetEXIF##Name(static_cast<decltype(p.Exif##Name)>(v)); }, Tag, Unset}
const ExifSetterCase kExifSetters[] = {
    QV_CASE(ExposureTime, 33434, -1),          QV_CASE(FNumber, 33437, -1),
    QV_CASE(ExposureProgram, 34850, -1),       QV_CASE(CompressedBitsPerPixel, 37122, 0),
    QV_CASE(ShutterSpeedValue, 37377, -1),     QV_CASE(ApertureValue, 37378, -1),
    QV_CASE(BrightnessValue, 37379, -1000),    QV_CASE(ExposureBiasValue, 37380, -1000),
    QV_CASE(MaxApertureValue, 37381, -1000),   QV_CASE(SubjectDistance, 37382, -1),
    QV_CASE(MeteringMode, 37383, -1),          QV_CASE(LightSource, 37384, -1),
    QV_CASE(Flash, 37385, -1),                 QV_CASE(FocalLength, 37386, -1),
    QV_CASE(ColorSpace, 40961, -1),            QV_CASE(PixelXDimension, 40962, 0),
    QV_CASE(PixelYDimension, 40963, 0),        QV_CASE(FocalPlaneXResolution, 41486, -1),
    QV_CASE(FocalPlaneYResolution, 41487, -1), QV_CASE(FocalPlaneResolutionUnit, 41488, -1),
    QV_CASE(ExposureIndex, 41493, -1),         QV_CASE(SensingMethod, 41495, -1),
    QV_CASE(FileSource, 41728, -1),            QV_CASE(SceneType, 41729, -1),
};
#undef QV_CASE

// For each setter the unset value leaves the tag out, any other value adds it, setting it again
// keeps a single entry, and going back to the unset value removes it.
TEST(IOParams, ExifSettersKeepTheTagList) {
  for (const ExifSetterCase& c : kExifSetters) {
    SCOPED_TRACE(c.name);
    TIOParamsVals p(nullptr);
    c.set(p, c.unset);
    EXPECT_FALSE(p.HasEXIFTag(c.tag));
    c.set(p, c.unset == -1 ? -1000 : -1);  // any other value, -1 where it is not the unset one
    EXPECT_TRUE(p.HasEXIFTag(c.tag));
    c.set(p, 5);
    // Setting a tag that is already listed must not add a second copy.
    EXPECT_EQ(std::count(p.ExifTags.begin(), p.ExifTags.end(), c.tag), 1);
    c.set(p, c.unset);
    EXPECT_FALSE(p.HasEXIFTag(c.tag));
  }
}

// White point has two entries (0 and 1), so index 2 and -1 are dropped on write. Reading an
// out-of-range index gives -1. ReferenceBlackWhite takes index 5, so it has at least six entries.
// None of these writes touch ExifTags.
TEST(IOParams, IndexedExifValuesStayInsideTheirFields) {
  TIOParamsVals p(nullptr);
  p.SetEXIFWhitePoint(1, 0.3);
  p.SetEXIFWhitePoint(2, 9);   // one past the end: ignored
  p.SetEXIFWhitePoint(-1, 9);
  EXPECT_EQ(p.GetEXIFWhitePoint(1), 0.3);
  EXPECT_EQ(p.GetEXIFWhitePoint(2), -1);
  EXPECT_EQ(p.ExifYCbCrPositioning, -1);  // the field after the arrays is untouched
  p.SetEXIFISOSpeedRatings(5, 100);
  EXPECT_EQ(p.GetEXIFISOSpeedRatings(5), 0);
  p.SetEXIFReferenceBlackWhite(5, 255);
  EXPECT_EQ(p.GetEXIFReferenceBlackWhite(5), 255);
  EXPECT_EQ(p.GetEXIFPrimaryChromaticities(6), -1);
  EXPECT_EQ(p.GetEXIFYCbCrCoefficients(3), -1);
  EXPECT_TRUE(p.ExifTags.empty());
}

// Assign copies deeply: markers, IPTC items, comments, palette, thumbnail and annotations become
// the destination's own objects, and the change to the source afterwards proves it.
TEST(IOParams, AssignCopiesDeepAndEndsIndexesAtTheCursorIndex) {
  TIOParamsVals s(nullptr), d(nullptr);
  s.TiffImageIndex = 1;
  s.GifImageIndex = 2;
  s.DcxImageIndex = 3;
  s.IcoImageIndex = 4;
  s.CurImageIndex = 5;
  s.JpegMarkers->AddMarker(0xE0, "JFIF", 5);
  s.IptcInfo->AddItem(2, 120, 3, "abc");
  s.GifComments.Add("hello");
  s.Palette = {TRGB{1, 2, 3}};
  s.PaletteCount = 1;
  s.SetEXIFFlash(1);
  s.ExifGPSLatitudeRef = "N";
  s.ExifThumbnail = std::make_unique<TIEBitmap>(2, 2, ie24RGB);
  s.GetImagingAnnot()->Add().SetMarkType(3);
  s.JpegQuality = 33;
  s.SetOrientation(6);
  s.PngCompression = 9;
  d.Assign(&s);
  EXPECT_EQ(d.JpegQuality, 33);
  EXPECT_EQ(d.PngCompression, 9);
  EXPECT_EQ(d.TiffOrientation, 6);
  EXPECT_EQ(d.ExifOrientation, 6);
  // All six index fields end at the source's CurImageIndex (5). The source's separate TIFF, GIF,
  // DCX and ICO values 1 to 4 are not carried over.
  for (int v : {d.ImageIndex, d.TiffImageIndex, d.GifImageIndex, d.DcxImageIndex, d.IcoImageIndex, d.CurImageIndex})
    EXPECT_EQ(v, 5);
  EXPECT_EQ(d.JpegMarkers->Count(), 1);
  EXPECT_EQ(d.IptcInfo->Count(), 1);
  EXPECT_EQ(d.GifComments.Count(), 1);
  ASSERT_EQ(d.Palette.size(), 1u);
  EXPECT_EQ(d.Palette[0], (TRGB{1, 2, 3}));
  EXPECT_TRUE(d.HasEXIFTag(37385));
  EXPECT_EQ(d.ExifGPSLatitudeRef, "N");
  ASSERT_NE(d.ExifThumbnail, nullptr);
  // Different addresses show the thumbnail was duplicated, not shared.
  EXPECT_NE(d.ExifThumbnail.get(), s.ExifThumbnail.get());
  ASSERT_NE(d.ImagingAnnotations, nullptr);
  EXPECT_EQ(d.ImagingAnnotations->Count(), 1);
  // The copy is its own: changing the source leaves it alone.
  s.JpegMarkers->Clear();
  EXPECT_EQ(d.JpegMarkers->Count(), 1);
  // A source without annotations frees the destination's.
  TIOParamsVals empty(nullptr);
  d.Assign(&empty);
  EXPECT_EQ(d.ImagingAnnotations, nullptr);
}

// The EXIF copy inside Assign is the readers' one: it sets the DPI from the
// EXIF resolution (0 after any reset) and the description from the TIFF tag.
// A copy keeps what the source holds, whatever the destination held before.
TEST(IOParams, AssignKeepsTheSourcesResolutionAndEXIFFields) {
  // Each case prepares a component's parameters and gives the destination other DPI and a
  // description beforehand. It then checks that after Assign every resolution, description,
  // orientation and tag field equals the source's.
  struct Case {
    const char* name;
    void (*setUp)(TIOParamsVals&);
  } cases[] = {
      {"a component's defaults", [](TIOParamsVals&) {}},
      {"a fractional resolution", [](TIOParamsVals& p) { p.SetDpiXFloat(72.5), p.SetDpiY(96); }},
      {"DPI set beside an EXIF resolution",
       [](TIOParamsVals& p) { p.SetDpiXFloat(240.0), p.DpiX = 150, p.SetDpiY(600), p.ExifYResolution = 0; }},
      {"two descriptions and orientations",
       [](TIOParamsVals& p) {
         p.TiffImageDescription = "page", p.ExifImageDescription = "camera";
         p.SetOrientation(6), p.ExifOrientation = 8, p.SetEXIFFlash(1);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both are components, so both start from the owner's reset: 300 DPI and an EXIF resolution of
    // 0.
    TImageLibIO a(nullptr), b(nullptr);
    TIOParamsVals& s = a.Params();
    c.setUp(s);
    // The comma operator chains three writes. Their values would show up if Assign left any of
    // these fields as the destination had them.
    b.Params().SetDpiX(1), b.Params().SetDpiY(2), b.Params().ExifImageDescription = "old";
    b.Params().Assign(&s);
    const TIOParamsVals& d = b.Params();
    EXPECT_EQ(d.DpiX, s.DpiX);
    EXPECT_EQ(d.DpiY, s.DpiY);
    EXPECT_EQ(d.ExifXResolution, s.ExifXResolution);
    EXPECT_EQ(d.ExifYResolution, s.ExifYResolution);
    EXPECT_EQ(d.TiffImageDescription, s.TiffImageDescription);
    EXPECT_EQ(d.ExifImageDescription, s.ExifImageDescription);
    EXPECT_EQ(d.TiffOrientation, s.TiffOrientation);
    EXPECT_EQ(d.ExifOrientation, s.ExifOrientation);
    EXPECT_EQ(d.ExifTags, s.ExifTags);
  }
  // The plain case in figures: 300 DPI, not 0.
  TImageLibIO a(nullptr), b(nullptr);
  b.Params().Assign(&a.Params());
  EXPECT_EQ(b.Params().DpiX, 300);
  EXPECT_EQ(b.Params().DpiY, 300);

  // A view attached to the destination ends at the source's DPI.
  qvtest::FakeView view(ievkImageView);
  // With the view attached, Assign passes the copied DPI on to it.
  b.SetAttachedImageLib(&view);
  a.Params().SetDpiX(150);
  a.Params().SetDpiY(75);
  b.Params().Assign(&a.Params());
  EXPECT_EQ(view.DpiX(), 150);
  EXPECT_EQ(view.DpiY(), 75);
  // The link is dropped before the view leaves scope.
  b.SetAttachedImageLib(nullptr);
}

// AssignSaveOptions copies the writers' settings (quality, compressions, orientation, alpha flag).
// Size, file type, GIF transparency and the XMP packet stay at the destination's values.
TEST(IOParams, AssignSaveOptionsCopiesOnlyWriterOptions) {
  TIOParamsVals s(nullptr), d(nullptr);
  s.JpegQuality = 33;
  s.PngCompression = 9;
  s.TiffCompression = 5;
  s.SetOrientation(3);
  s.BmpAlphaChannel = true;
  s.PdfCompression = 0;
  s.Width = 99;
  s.FileType = ioPNG;
  s.GifTransparent = true;
  s.XmpPacket = "x";
  d.AssignSaveOptions(&s);
  EXPECT_EQ(d.JpegQuality, 33);
  EXPECT_EQ(d.PngCompression, 9);
  EXPECT_EQ(d.TiffCompression, 5);
  EXPECT_EQ(d.TiffOrientation, 3);
  EXPECT_EQ(d.ExifOrientation, 3);
  EXPECT_TRUE(d.BmpAlphaChannel);
  EXPECT_EQ(d.PdfCompression, 0);
  EXPECT_EQ(d.Width, 0);
  EXPECT_EQ(d.FileType, ioUnknown);
  EXPECT_FALSE(d.GifTransparent);
  EXPECT_TRUE(d.XmpPacket.empty());
}

// ResetEXIF removes only the first APP1 marker with the Exif header. The XMP APP1 and the second
// Exif marker stay, so two remain and index 1 holds the second Exif one. It also empties the tag
// list, clears HasExifData and puts Flash back to -1.
TEST(IOParams, ResetEXIFDropsOnlyTheFirstExifMarker) {
  TIOParamsVals p(nullptr);
  p.JpegMarkers->AddMarker(0xE1, "http://ns.adobe.com/xap/1.0/\0x", 30);
  // Lengths are given because the data holds null bytes; the text after the six-byte header is
  // what the check after the reset reads at offset 6.
  p.JpegMarkers->AddMarker(0xE1, "Exif\0\0one", 9);
  p.JpegMarkers->AddMarker(0xE1, "Exif\0\0two", 9);
  p.SetEXIFFlash(0);
  p.HasExifData = true;
  p.ResetEXIF();
  ASSERT_EQ(p.JpegMarkers->Count(), 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.JpegMarkers->MarkerData(1)) + 6, 3), "two");
  EXPECT_TRUE(p.ExifTags.empty());
  EXPECT_FALSE(p.HasExifData);
  EXPECT_EQ(p.ExifFlash, -1);
}

// ResetMetadata empties IPTC, markers, PNG text keys, the text fields and the input profile.
// Writer options such as JpegQuality stay as they were.
TEST(IOParams, ResetMetadataClearsWhatAReaderFills) {
  TIOParamsVals p(nullptr);
  p.IptcInfo->AddItem(2, 5, 1, "a");
  p.JpegMarkers->AddMarker(0xFE, "c", 1);
  p.PngTextKeys.Add("k");
  p.TiffPageName = "p";
  p.TgaAuthor = "a";
  p.XmpPacket = "x";
  // GetInputICC creates the profile, so the reset has one to free.
  p.GetInputICC();
  p.JpegQuality = 12;
  p.ResetMetadata();
  EXPECT_EQ(p.IptcInfo->Count(), 0);
  EXPECT_EQ(p.JpegMarkers->Count(), 0);
  EXPECT_EQ(p.PngTextKeys.Count(), 0);
  EXPECT_TRUE(p.TiffPageName.empty() && p.TgaAuthor.empty() && p.XmpPacket.empty());
  EXPECT_EQ(p.InputICC, nullptr);
  EXPECT_EQ(p.JpegQuality, 12);
}

}  // namespace
