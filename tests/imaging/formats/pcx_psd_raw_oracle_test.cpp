// PCX, DCX, PSD and raw pixel files from netpbm, ImageMagick and Pillow read to
// the pixels those tools put in; what our writers make opens in pcxtoppm,
// Pillow, ImageMagick and exiftool with the pixels and resources we meant.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/formats/format_filters.h"
#include "imaging/formats/pcx_filter.h"
#include "imaging/formats/psd_filter.h"
#include "imaging/formats/raw_pixel_filter.h"
#include "imaging/io/image_lib_io.h"
#include "tests/imaging/formats/format_test_util.h"
#include "tests/imaging/io/io_test_support.h"
#include "tests/support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
const char* kPython = "/usr/bin/python3";

std::string Script() { return std::string(QV_SOURCE_DIR) + "/tests/imaging/formats/pcx_psd_raw_oracle.py"; }

bool HaveTools() {
  return qvtest::HavePython("PIL") &&
         qvtest::HaveProgram("ppmtopcx") && qvtest::HaveProgram("pcxtoppm") && qvtest::HaveProgram("exiftool") &&
         qvtest::RunCommand("/usr/bin/convert -version >/dev/null 2>&1") == 0;
}

Bytes FromHex(const std::string& hex) {
  Bytes v;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) v.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return v;
}

// "w h hex" from the script; empty when the tool failed.
Bytes ScriptImage(const std::string& args, int* w = nullptr, int* h = nullptr) {
  std::string out;
  if (qvtest::RunCommand(std::string(kPython) + " " + Script() + " " + args + " 2>/dev/null", &out) != 0) return {};
  std::istringstream in(out);
  int ww = 0, hh = 0;
  std::string hex;
  in >> ww >> hh >> hex;
  if (w) *w = ww;
  if (h) *h = hh;
  return FromHex(hex);
}

std::string ScriptText(const std::string& args) {
  std::string out;
  qvtest::RunCommand(std::string(kPython) + " " + Script() + " " + args + " 2>/dev/null", &out);
  return out;
}

// RGBA rows of a bitmap (alpha from its channel, else opaque).
Bytes Rgba(TIEBitmap& bitmap) {
  TIEBitmap c;
  c.Assign(&bitmap);
  if (c.PixelFormat() != ie24RGB) c.SetPixelFormat(ie24RGB);
  Bytes out;
  for (int y = 0; y < c.Height(); ++y)
    for (int x = 0; x < c.Width(); ++x) {
      const TRGB p = c.GetPixelRGB(x, y);
      out.insert(out.end(), {p.r, p.g, p.b, uint8_t(bitmap.HasAlphaChannel() ? bitmap.GetAlpha(x, y) : 255)});
    }
  return out;
}

// Equal within tolerance; colours only where the expected pixel is not transparent.
void ExpectPixels(const Bytes& got, const Bytes& want, int tolerance, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  int bad = 0;
  for (size_t i = 0; i < want.size(); i += 4) {
    bool same = std::abs(got[i + 3] - want[i + 3]) <= tolerance;
    if (want[i + 3] != 0)
      for (int k = 0; k < 3; ++k) same = same && std::abs(got[i + k] - want[i + k]) <= tolerance;
    if (!same && bad++ < 3)
      ADD_FAILURE() << what << " pixel " << i / 4 << ": " << int(got[i]) << "," << int(got[i + 1]) << ","
                    << int(got[i + 2]) << "," << int(got[i + 3]) << " want " << int(want[i]) << ","
                    << int(want[i + 1]) << "," << int(want[i + 2]) << "," << int(want[i + 3]);
  }
  EXPECT_EQ(bad, 0) << what;
}

struct Entry {
  std::string name, ext, extra;
  int index = 0, w = 0, h = 0;
};

std::vector<Entry> Manifest(qvtest::TempDir& dir) {
  std::vector<Entry> entries;
  if (qvtest::RunCommand(std::string(kPython) + " " + Script() + " make " + dir.File("") + " 2>/dev/null") != 0)
    return entries;
  std::ifstream manifest(dir.File("manifest"));
  std::string line;
  while (std::getline(manifest, line)) {
    std::istringstream in(line);
    Entry e;
    in >> e.name >> e.ext >> e.index >> e.w >> e.h;
    std::getline(in, e.extra);
    if (!e.extra.empty() && e.extra[0] == ' ') e.extra.erase(0, 1);
    entries.push_back(e);
  }
  return entries;
}

// One shared set of tool files for the tests of this file.
class ToolFiles : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    if (!HaveTools()) return;
    dir_ = new qvtest::TempDir;
    entries_ = new std::vector<Entry>(Manifest(*dir_));
  }
  static void TearDownTestSuite() {
    delete entries_;
    delete dir_;
    entries_ = nullptr, dir_ = nullptr;
  }
  void SetUp() override {
    if (!HaveTools()) GTEST_SKIP() << "Pillow, netpbm, exiftool or ImageMagick missing";
    ASSERT_FALSE(entries_->empty()) << "the tools made no files";
  }
  static std::string File(const std::string& name) { return dir_->File(name); }
  static std::vector<Entry> Of(const std::string& ext) {
    std::vector<Entry> out;
    for (const Entry& e : *entries_)
      if (e.ext == ext) out.push_back(e);
    return out;
  }
  static qvtest::TempDir* dir_;
  static std::vector<Entry>* entries_;
};
qvtest::TempDir* ToolFiles::dir_ = nullptr;
std::vector<Entry>* ToolFiles::entries_ = nullptr;

using PcxFilterOracle = ToolFiles;
using PsdFilterOracle = ToolFiles;
using RawPixelFilterOracle = ToolFiles;

TEST_F(PcxFilterOracle, NetpbmPillowAndImageMagickFilesReadToTheirPixels) {
  int count = 0;
  for (const std::string ext : {"pcx", "dcx"})
    for (const Entry& e : Of(ext)) {
      ++count;
      const Bytes bytes = qvtest::ReadFileBytes(File(e.ext == "dcx" ? "multi.dcx" : e.name + ".pcx"));
      TCustomMemoryStream s(bytes.data(), int64_t(bytes.size()));
      TIEBitmap bitmap;
      TIOParamsVals params(nullptr);
      params.DcxImageIndex = e.index;
      qvtest::Progress progress;
      if (e.ext == "dcx") ReadDCXStream(s, bitmap, params, false, progress.rec);
      else ReadPCXStream(s, bitmap, params, false, progress.rec, int64_t(bytes.size()));
      ASSERT_FALSE(progress.Aborted()) << e.name;
      ASSERT_EQ(bitmap.Width(), e.w) << e.name;
      ASSERT_EQ(bitmap.Height(), e.h) << e.name;
      ExpectPixels(Rgba(bitmap), qvtest::ReadFileBytes(File(e.name + ".rgba")), 0, e.name);
      if (e.ext == "dcx") { EXPECT_EQ(params.ImageCount, 3) << e.name; }
    }
  EXPECT_EQ(count, 12);
}

TEST_F(PcxFilterOracle, OurFilesOpenInPcxtoppmPillowAndImageMagick) {
  // Few colours, so the 4- and 8-bit forms hold every pixel; two for 1 bit.
  auto gradient = qvtest::Gradient(23, 13);
  TIEBitmap few(23, 13, ie24RGB), two(23, 13, ie24RGB);
  for (int y = 0; y < 13; ++y)
    for (int x = 0; x < 23; ++x) {
      few.SetPixelRGB(x, y, MakeRGB(uint8_t((x % 4) * 60), uint8_t((y % 3) * 100), 77));
      two.SetPixelRGB(x, y, (x + y) % 3 ? MakeRGB(250, 250, 250) : MakeRGB(0, 0, 0));
    }
  struct Form {
    const char* name;
    TIEBitmap* picture;
    int bits, samples;
    bool compressed;
  } forms[] = {{"rgb24", gradient.get(), 8, 3, true}, {"rgb24raw", gradient.get(), 8, 3, false},
               {"pal8", &few, 8, 1, true},            {"pal4", &few, 4, 1, true},
               {"pal4raw", &few, 4, 1, false},        {"bw1", &two, 1, 1, true}};
  for (const Form& f : forms) {
    TIOParamsVals params(nullptr);
    params.BitsPerSample = f.bits, params.SamplesPerPixel = f.samples, params.PcxCompression = f.compressed;
    TMemoryStream out;
    qvtest::Progress p;
    WritePCXStream(out, *f.picture, params, p.rec);
    ASSERT_FALSE(p.Aborted()) << f.name;
    const std::string path = File(std::string("ours_") + f.name + ".pcx");
    qvtest::WriteFileBytes(path, qvtest::StreamBytes(out));
    const Bytes want = Rgba(*f.picture);
    // Each tool where it reads the form: pcxtoppm reads run-length files only;
    // Pillow reads stored lines without their bytes-per-line padding, has no
    // 4-bit single-plane form and draws 1-bit files black and white whatever
    // their palette; ImageMagick 6 swaps the two colours of 1-bit files
    // (netpbm's own too).
    if (f.compressed) {
      ASSERT_EQ(qvtest::RunCommand("pcxtoppm " + path + " > " + path + ".ppm 2>/dev/null"), 0) << f.name;
      ExpectPixels(ScriptImage("dump " + path + ".ppm"), want, 0, std::string("pcxtoppm ") + f.name);
    }
    if (f.compressed && f.bits * f.samples >= 8)
      ExpectPixels(ScriptImage("dump " + path), want, 0, std::string("Pillow ") + f.name);
    if (f.bits > 1) ExpectPixels(ScriptImage("magick " + path), want, 0, std::string("ImageMagick ") + f.name);
  }
  // A DCX of three pages written one page at a time, the middle one inserted last.
  TFileStream dcx(File("ours.dcx"), fmCreate);
  auto writePage = [&](TIEBitmap& page, int index) {
    TIOParamsVals params(nullptr);
    params.DcxImageIndex = index;
    qvtest::Progress p;
    dcx.SetPosition(0);
    WriteDCXStream(dcx, page, params, p.rec);
    ASSERT_FALSE(p.Aborted());
  };
  writePage(*gradient, 0);
  writePage(few, 1);
  writePage(two, 1);  // before the page of few colours
  const std::string path = File("ours.dcx");
  EXPECT_EQ(ScriptText("frames " + path), "3\n");
  TIEBitmap* order[] = {gradient.get(), &two, &few};
  for (int k = 0; k < 3; ++k) {
    const Bytes want = Rgba(*order[k]);
    ExpectPixels(ScriptImage("dump " + path + " " + std::to_string(k)), want, 0, "Pillow page " + std::to_string(k));
    ExpectPixels(ScriptImage("magick " + path + "[" + std::to_string(k) + "]"), want, 0,
                 "ImageMagick page " + std::to_string(k));
  }
}

// Two colours whose greys round alike but differ exactly (and a plain pair):
// each keeps its own pixels in pcxtoppm, whichever comes first in the picture.
TEST_F(PcxFilterOracle, OneBitPairsKeepTheirColoursInPcxtoppm) {
  const TRGB pairs[][2] = {{MakeRGB(0, 30, 0), MakeRGB(100, 0, 0)},
                           {MakeRGB(100, 0, 0), MakeRGB(0, 30, 0)},
                           {MakeRGB(0, 0, 100), MakeRGB(38, 0, 0)},
                           {MakeRGB(38, 0, 0), MakeRGB(0, 0, 100)},
                           {MakeRGB(240, 240, 240), MakeRGB(10, 20, 30)}};
  int n = 0;
  for (const auto& pair : pairs) {
    TIEBitmap two(11, 5, ie24RGB);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 11; ++x) two.SetPixelRGB(x, y, (x * y + x) % 3 ? pair[1] : pair[0]);
    TIOParamsVals params(nullptr);
    params.BitsPerSample = 1, params.SamplesPerPixel = 1;
    TMemoryStream out;
    qvtest::Progress p;
    WritePCXStream(out, two, params, p.rec);
    ASSERT_FALSE(p.Aborted());
    const std::string path = File("pair" + std::to_string(n++) + ".pcx");
    qvtest::WriteFileBytes(path, qvtest::StreamBytes(out));
    ASSERT_EQ(qvtest::RunCommand("pcxtoppm " + path + " > " + path + ".ppm 2>/dev/null"), 0) << path;
    ExpectPixels(ScriptImage("dump " + path + ".ppm"), Rgba(two), 0, "pcxtoppm " + path);
  }
}

std::unique_ptr<TIEBitmap> ReadPsd(const std::string& path, TPSDLayerList* layers, TIOParamsVals& params,
                                   bool* aborted) {
  const Bytes bytes = qvtest::ReadFileBytes(path);
  TCustomMemoryStream s(bytes.data(), int64_t(bytes.size()));
  auto bitmap = std::make_unique<TIEBitmap>();
  qvtest::Progress progress;
  ReadPSDStream(s, bitmap.get(), params, layers, layers != nullptr, progress.rec);
  *aborted = progress.Aborted();
  return bitmap;
}

TEST_F(PsdFilterOracle, ImageMagickDocumentsReadToItsPixelsLayersAndResolution) {
  for (const Entry& e : Of("psd")) {
    TIOParamsVals params(nullptr);
    bool aborted = true;
    auto merged = ReadPsd(File(e.name + ".psd"), nullptr, params, &aborted);
    ASSERT_FALSE(aborted) << e.name;
    ASSERT_EQ(merged->Width(), e.w) << e.name;
    // 16-bit samples may round either way to 8 bits.
    ExpectPixels(Rgba(*merged), qvtest::ReadFileBytes(File(e.name + ".rgba")), 1, e.name);
  }
  // The layered document: Pillow lists the layers, ImageMagick draws each.
  TIOParamsVals params(nullptr);
  TPSDLayerList layers;
  bool aborted = true;
  auto merged = ReadPsd(File("layered.psd"), &layers, params, &aborted);
  ASSERT_FALSE(aborted);
  EXPECT_TRUE(merged->IsEmpty());
  const std::string pillowLayers = ScriptText("layers " + File("layered.psd"));
  std::istringstream listed(pillowLayers);
  const std::vector<Entry> expected = Of("psdlayer");
  ASSERT_EQ(layers.size(), expected.size()) << pillowLayers;
  for (size_t i = 0; i < layers.size(); ++i) {
    std::string name;
    int x0, y0, x1, y1;
    listed >> name >> x0 >> y0 >> x1 >> y1;
    TPSDLayerRecord& l = layers[i];
    EXPECT_EQ(l.Name, name);
    EXPECT_EQ(l.PosX, x0);
    EXPECT_EQ(l.PosY, y0);
    EXPECT_EQ(l.Bitmap->Width(), x1 - x0);
    EXPECT_EQ(l.Bitmap->Height(), y1 - y0);
    ExpectPixels(Rgba(*l.Bitmap), qvtest::ReadFileBytes(File(expected[i].name + ".rgba")), 0, expected[i].name);
  }
  // exiftool's resolution (16.16 fixed) is ours in whole dots.
  std::string exif;
  qvtest::RunCommand("exiftool -v " + File("layered.psd"), &exif);
  const size_t at = exif.find("XResolution = ");
  ASSERT_NE(at, std::string::npos) << exif;
  EXPECT_EQ(params.DpiX, std::stol(exif.substr(at + 14)) / 65536);
  EXPECT_EQ(params.DpiX, 72);
}

TEST_F(PsdFilterOracle, OurDocumentsOpenInPillowImageMagickAndExiftool) {
  auto picture = qvtest::Gradient(23, 13);
  TPSDLayerList layers(2);
  auto first = qvtest::Gradient(10, 6);
  layers[0].Bitmap = first.get(), layers[0].PosX = 4, layers[0].PosY = 3, layers[0].Name = "first";
  auto second = qvtest::Gradient(23, 13);
  second->AlphaChannel()->Fill(255);
  for (int x = 0; x < 23; ++x) second->SetAlpha(x, 2, uint8_t(x * 10));
  layers[1].Bitmap = second.get(), layers[1].Name = "second";
  TIOParamsVals params(nullptr);
  params.DpiX = 150, params.DpiY = 150;
  params.XmpPacket =
      "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
      "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description rdf:about='' "
      "xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:format>image/vnd.adobe.photoshop</dc:format>"
      "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end='w'?>";
  TMemoryStream out;
  qvtest::Progress p;
  WritePSDStream(out, params, p.rec, &layers, picture.get());
  ASSERT_FALSE(p.Aborted());
  const std::string path = File("ours.psd");
  qvtest::WriteFileBytes(path, qvtest::StreamBytes(out));
  const Bytes want = Rgba(*picture);
  ExpectPixels(ScriptImage("dump " + path), want, 0, "Pillow merged");
  ExpectPixels(ScriptImage("magick " + path + "[0]"), want, 0, "ImageMagick merged");
  EXPECT_EQ(ScriptText("layers " + path), "first 4 3 14 9\nsecond 0 0 23 13\n");
  ExpectPixels(ScriptImage("magick " + path + "[1]"), Rgba(*first), 0, "ImageMagick layer 1");
  ExpectPixels(ScriptImage("magick " + path + "[2]"), Rgba(*second), 0, "ImageMagick layer 2");
  std::string exif;
  qvtest::RunCommand("exiftool -v " + path, &exif);
  EXPECT_NE(exif.find("XResolution = 9830400"), std::string::npos) << exif;
  EXPECT_NE(exif.find("Format = image/vnd.adobe.photoshop"), std::string::npos) << exif;
  EXPECT_NE(exif.find("LayerNames = first"), std::string::npos) << exif;

  // Other modes: grey, 16-bit colour and indexed with one transparent entry.
  struct Mode {
    const char* name;
    TIEBitmapFormat format;
  } modes[] = {{"grey", ie8g}, {"rgb48", ieRGB48}, {"indexed", ie8p}, {"bilevel", ie1g}};
  for (const Mode& m : modes) {
    TIEBitmap b;
    b.Assign(picture.get());
    b.SetPixelFormat(m.format);
    TIOParamsVals plain(nullptr);
    TMemoryStream s;
    qvtest::Progress q;
    WritePSDStream(s, plain, q.rec, nullptr, &b);
    ASSERT_FALSE(q.Aborted()) << m.name;
    const std::string file = File(std::string("ours_") + m.name + ".psd");
    qvtest::WriteFileBytes(file, qvtest::StreamBytes(s));
    const Bytes modeWant = Rgba(b);
    // ImageMagick 6 refuses every indexed document, its own too.
    if (m.format != ie8p) ExpectPixels(ScriptImage("magick " + file), modeWant, 1, std::string("ImageMagick ") + m.name);
    // Pillow has no 16-bit colour, and takes the set bits of a bitmap document
    // as white where Photoshop and ImageMagick take them as black.
    if (m.format != ieRGB48 && m.format != ie1g) ExpectPixels(ScriptImage("dump " + file), modeWant, 0, std::string("Pillow ") + m.name);
  }
}

// Every fourth byte of RGBA rows.
Bytes AlphaOf(const Bytes& rgba) {
  Bytes a;
  for (size_t i = 3; i < rgba.size(); i += 4) a.push_back(rgba[i]);
  return a;
}

// Where two alpha planes differ, for a failure message ("" when equal).
std::string AlphaDifference(const Bytes& got, const Bytes& want) {
  if (got.size() != want.size()) return std::to_string(got.size()) + " alpha values, want " + std::to_string(want.size());
  for (size_t i = 0; i < want.size(); ++i)
    if (got[i] != want[i])
      return "pixel " + std::to_string(i) + " alpha " + std::to_string(got[i]) + ", want " + std::to_string(want[i]);
  return "";
}

// The picture's alpha, and whether its channel says "not all opaque".
Bytes PictureAlpha(TIEBitmap& picture, bool* marked) {
  *marked = picture.HasAlphaChannel() && !picture.AlphaChannel()->Full();
  Bytes a;
  for (int y = 0; y < picture.Height(); ++y)
    for (int x = 0; x < picture.Width(); ++x) a.push_back(picture.HasAlphaChannel() ? picture.GetAlpha(x, y) : 255);
  return a;
}

// A red disc on transparency with soft edges, as ImageMagick writes it to PNG
// and to PSD (one ZIP layer and the merged image with its transparency).
std::string MagickDisc(const std::string& dir) {
  EXPECT_EQ(qvtest::RunCommand("cd " + dir +
                               " && /usr/bin/convert -size 24x20 xc:none -fill red -draw 'circle 12,10 12,2' disc.png"
                               " && /usr/bin/convert disc.png disc.psd 2>&1"),
            0);
  return dir + "/disc";
}

class PsdAlphaOracle : public ToolFiles {
protected:
  void SetUp() override {
    ToolFiles::SetUp();
    if (IsSkipped()) return;
    if (!qvtest::HavePython("psd_tools"))
      GTEST_SKIP() << "psd-tools missing";
    qvtest::EnsureImageIO();
    RegisterFormatFilters();
  }
  qvtest::FilterSlotsScope slots_;
};

// A document whose transparency is in its merged image only (no layer, or
// several) gives the picture that transparency, as ImageMagick, Pillow and
// psd-tools read it, and a PNG saved from the picture keeps it.
TEST_F(PsdAlphaOracle, MergedTransparencyReachesThePictureAndItsPngSave) {
  const std::string d = File("");
  // Three layers over a composite with a transparent corner and a soft band.
  ASSERT_EQ(qvtest::RunCommand("cd " + d +
                               " && /usr/bin/convert -size 30x20 xc:'#336699' -alpha set -region 10x20+0+0"
                               " -channel A -evaluate set 0 +channel +region -region 6x20+10+0 -channel A"
                               " -evaluate set 40% +channel +region PNG32:mbase.png"
                               " && /usr/bin/convert -size 8x6 xc:red PNG32:mred.png"
                               " && /usr/bin/convert -page +0+0 mbase.png -page +0+0 mbase.png -page +20+10 mred.png"
                               " -page +4+2 mred.png -compress RLE several.psd 2>&1"),
            0);
  // No layers: the merged image's fourth channel is its transparency.
  {
    Bytes doc = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 2, 0, 0, 0, 5, 0, 8, 0, 3};
    doc.resize(doc.size() + 12, 0);  // no mode data, resources or layers
    doc.insert(doc.end(), {0, 0});
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < 10; ++i) doc.push_back(uint8_t(40 * c + i));
    for (int i = 0; i < 10; ++i) doc.push_back(uint8_t(i * 28));
    qvtest::WriteFileBytes(d + "nolayers.psd", doc);
  }
  struct Case {
    const char* file;
    const char* oracle;  // ImageMagick 6 takes merged transparency only with a negative layer count
  } cases[] = {{"several.psd", "magickalpha"}, {"nolayers.psd", "dump"}, {"nolayers.psd", "psdtools"}};
  for (const Case& c : cases)
    for (bool loadLayers : {false, true}) {
      SCOPED_TRACE(std::string(c.file) + " against " + c.oracle + (loadLayers ? ", layers loaded" : ""));
      const std::string path = d + c.file;
      Bytes want = ScriptImage(std::string(c.oracle) + " " + path);
      if (std::string(c.oracle) != "magickalpha") want = AlphaOf(want);
      ASSERT_FALSE(want.empty());
      ASSERT_NE(std::count(want.begin(), want.end(), 255), int64_t(want.size())) << "the oracle sees no transparency";
      TIEBitmap picture;
      auto io = TImageLibIO::CreateForBitmap(&picture);
      io->Params().PsdLoadLayers = loadLayers;
      io->LoadFile(path);
      ASSERT_FALSE(io->Aborting());
      bool marked = false;
      EXPECT_EQ(AlphaDifference(PictureAlpha(picture, &marked), want), "");
      EXPECT_TRUE(marked) << "the picture's alpha channel says it is all opaque";
      const std::string png = d + "saved.png";
      io->SaveFile(png);
      ASSERT_FALSE(io->Aborting());
      EXPECT_EQ(AlphaDifference(ScriptImage("magickalpha " + png), want), "") << "the PNG saved";
    }
}

// A picture with transparency saved as PSD: the merged image carries it where
// ImageMagick, Pillow and psd-tools look for it, with or without layers of its
// own, and our reader takes it back.
TEST_F(PsdAlphaOracle, SavedTransparencyReadsInImageMagickPillowAndPsdTools) {
  const std::string disc = MagickDisc(File("").substr(0, File("").size() - 1));
  const Bytes want = ScriptImage("magickalpha " + disc + ".png");
  ASSERT_NE(std::count(want.begin(), want.end(), 0), 0);
  // Loaded from ImageMagick's document (its one layer is ZIP, not read), saved by the component.
  TIEBitmap picture;
  auto io = TImageLibIO::CreateForBitmap(&picture);
  io->LoadFile(disc + ".psd");
  ASSERT_FALSE(io->Aborting());
  const std::string saved = File("disc_saved.psd");
  io->SaveFile(saved);
  ASSERT_FALSE(io->Aborting());
  // Written directly: grey with alpha, and RGB with a layer of its own.
  auto layered = [&](TIEBitmapFormat format, bool withLayer) {
    TIEBitmap b;
    b.Assign(&picture);
    b.SetPixelFormat(format);
    TPSDLayerList layers(withLayer ? 1 : 0);
    auto small = qvtest::Gradient(5, 4);
    if (withLayer) layers[0].Bitmap = small.get(), layers[0].PosX = 3, layers[0].Name = "small";
    TIOParamsVals params(nullptr);
    TMemoryStream out;
    qvtest::Progress p;
    WritePSDStream(out, params, p.rec, &layers, &b);
    EXPECT_FALSE(p.Aborted());
    const std::string path = File(std::string("disc_") + (withLayer ? "layer" : "grey") + ".psd");
    qvtest::WriteFileBytes(path, qvtest::StreamBytes(out));
    return path;
  };
  struct Case {
    std::string path;
    bool pillow;  // Pillow reads transparency of RGB documents only
  } cases[] = {{saved, true}, {layered(ie8g, false), false}, {layered(ie24RGB, true), true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(AlphaDifference(ScriptImage("magickalpha " + c.path), want), "") << "ImageMagick";
    if (c.pillow) { EXPECT_EQ(AlphaDifference(AlphaOf(ScriptImage("dump " + c.path)), want), "") << "Pillow"; }
    EXPECT_EQ(AlphaDifference(AlphaOf(ScriptImage("psdtools " + c.path)), want), "") << "psd-tools";
    TIOParamsVals params(nullptr);
    bool aborted = true;
    auto back = ReadPsd(c.path, nullptr, params, &aborted);
    ASSERT_FALSE(aborted);
    bool marked = false;
    EXPECT_EQ(AlphaDifference(PictureAlpha(*back, &marked), want), "") << "ours";
  }
}

TEST_F(RawPixelFilterOracle, ConvertSamplesReadInEveryLayout) {
  int count = 0;
  for (const Entry& e : Of("raw")) {
    ++count;
    std::istringstream layout(e.extra);
    std::string kind, tag;
    int depth = 8;
    layout >> kind >> depth >> tag;
    const TIEBitmapFormat format = kind == "rgb" ? (depth == 16 ? ieRGB48 : ie24RGB)
                                   : kind == "gray" ? (depth == 16 ? ie16g : ie8g)
                                                    : ieCMYK;
    TIEBitmap bitmap(e.w, e.h, format);
    TIOParamsVals params(nullptr);
    params.RawPixelPlanar = tag == "p" ? 1 : 0;
    const Bytes bytes = qvtest::ReadFileBytes(File(e.name + ".raw"));
    TCustomMemoryStream s(bytes.data(), int64_t(bytes.size()));
    qvtest::Progress progress;
    ReadRawPixelStream(s, bitmap, params, progress.rec);
    ASSERT_FALSE(progress.Aborted()) << e.name;
    const Bytes want = qvtest::ReadFileBytes(File(e.name + ".rgba"));
    const int perPixel = kind == "rgb" ? 4 : kind == "gray" ? 1 : 4;
    ASSERT_EQ(want.size(), size_t(e.w * e.h * perPixel)) << e.name;
    int bad = 0;
    for (int y = 0; y < e.h; ++y)
      for (int x = 0; x < e.w; ++x) {
        const uint8_t* w = &want[size_t((y * e.w + x) * perPixel)];
        bool same = true;
        if (format == ie24RGB) same = bitmap.GetPixelRGB(x, y) == MakeRGB(w[0], w[1], w[2]);
        if (format == ieRGB48) same = bitmap.GetPixelRGB48(x, y) == TRGB48{uint16_t(w[0] * 257), uint16_t(w[1] * 257), uint16_t(w[2] * 257)};
        if (format == ie8g) same = bitmap.GetPixel8(x, y) == w[0];
        // ImageMagick's grey levels are made at 16 bits; the 8-bit file rounds them.
        if (format == ie16g) same = std::abs(bitmap.GetPixel16(x, y) - w[0] * 257) <= 128;
        if (format == ieCMYK) same = bitmap.GetPixelCMYK(x, y) == TCMYK{w[0], w[1], w[2], w[3]};
        if (!same && bad++ < 3) ADD_FAILURE() << e.name << " pixel " << x << "," << y;
      }
  }
  EXPECT_EQ(count, 8);
}

}  // namespace
