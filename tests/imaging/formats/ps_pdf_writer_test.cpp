// The PostScript and PDF writers: document structure, page counts and object
// numbering by worked examples, then every page kind and coding rendered back
// by Ghostscript and Poppler and checked by qpdf.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cctype>
#include <filesystem>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "imaging/core/ie_bitmap.h"
#include "imaging/formats/jpeg_filter.h"
#include "imaging/formats/pdf_filter.h"
#include "imaging/formats/ps_filter.h"
#include "imaging/formats/tiff/tiff_lzw.h"
#include "imaging/formats/format_filters.h"
#include "imaging/io/image_lib_io.h"
#include "imaging/io/io_params.h"
#include "tests/imaging/formats/format_test_util.h"
#include "fuzz/ps_pdf_check.h"
#include "tests/imaging/io/io_test_support.h"
#include "tests/support/test_support.h"

namespace {

// Collects the written stream as one string, so the tests can search the document text.
std::string ToText(TMemoryStream& s) {
  std::vector<uint8_t> b = qvtest::StreamBytes(s);
  return std::string(b.begin(), b.end());
}

// A bilevel page of stripes, a disc and fine detail.
std::unique_ptr<TIEBitmap> Bilevel(int w, int h) {
  auto b = std::make_unique<TIEBitmap>(w, h, ie1g);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int dx = x - w / 2, dy = y - h / 2;
      // A pixel is black where the disc test (squared distance from the centre below w * h / 8)
      // and the stripe test (x / 5 + y / 3 a multiple of 4) disagree, and always on the diagonal x
      // == y.
      const bool black = (dx * dx + dy * dy < w * h / 8) != ((x / 5 + y / 3) % 4 == 0) || (x == y);
      // ie1g rows: a set bit is white.
      uint8_t& byte = b->ScanLine(y)[x / 8];
      const uint8_t bit = uint8_t(0x80 >> (x % 8));
      // Each bit is set or cleared explicitly, so whatever the new rows held before does not
      // matter; bits run from the most significant end, so pixel x = 9 is bit 0x40 of byte 1.
      byte = black ? uint8_t(byte & ~bit) : uint8_t(byte | bit);
    }
  return b;
}

// One page goes through the single-picture writer; more pages add the same bitmap to one document,
// which WritePDFDocument then takes over and writes. Any abort fails the calling test, and the
// writer may change the parameters, which several tests check.
std::string WritePdf(TIEBitmap& b, TIOParamsVals& p, int pages = 1) {
  qvtest::Progress pr;
  TMemoryStream out;
  if (pages == 1) {
    WritePDFStream(out, b, p, pr.rec);
  } else {
    auto doc = CreatePDFDocument();
    for (int i = 0; i < pages; ++i) AddPDFPage(*doc, b, p, pr.rec);
    WritePDFDocument(std::move(doc), out, p);
  }
  EXPECT_FALSE(pr.Aborted());
  return ToText(out);
}

// The writer needs this order: begin writes the document header, each AddPSPage writes one page to
// the same stream, and EndPSDocument takes the document and writes the end.
std::string WritePs(TIEBitmap& b, TIOParamsVals& p, int pages = 1) {
  qvtest::Progress pr;
  TMemoryStream out;
  auto doc = BeginPSDocument(out, p);
  for (int i = 0; i < pages; ++i) AddPSPage(*doc, out, b, pr.rec, p);
  EndPSDocument(std::move(doc), out);
  EXPECT_FALSE(pr.Aborted());
  return ToText(out);
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  // The search resumes one byte after each match, so overlapping matches count: "aa" occurs twice
  // in "aaa".
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

TEST(PdfWriter, OneBilevelPageNumbersSevenObjects) {
  auto b = Bilevel(40, 30);
  TIOParamsVals p(nullptr);
  const std::string pdf = WritePdf(*b, p);
  EXPECT_EQ(qvtest::CheckPDFStructure(pdf), "");
  // /Size 8 covers object 0 and seven numbered objects. Here 7 holds the document information, 3
  // the image, coded as CCITT group 4 (/K -1) with black as 1, and 1 the catalog pointing to the
  // page tree at 6.
  EXPECT_NE(pdf.find("/Size 8\n"), std::string::npos);
  EXPECT_NE(pdf.find("7 0 obj\n<< /CreationDate (D:"), std::string::npos);
  EXPECT_NE(pdf.find("3 0 obj\n<< /Type /XObject\n/Subtype /Image\n/Length "), std::string::npos);
  EXPECT_NE(pdf.find("/Filter /CCITTFaxDecode\n/DecodeParms << /K -1\n/BlackIs1 true\n/Columns 40\n/Rows 30"),
            std::string::npos);
  EXPECT_NE(pdf.find("1 0 obj\n<< /Type /Catalog\n/Pages 6 0 R\n>>"), std::string::npos);
  // The writer reports the page's form back in the parameters: one bit and one sample.
  EXPECT_EQ(p.BitsPerSample, 1);
  EXPECT_EQ(p.SamplesPerPixel, 1);
}

TEST(PdfWriter, CodingsByKindAndParameter) {
  struct Case {
    bool bilevel;
    uint8_t compression;
    const char* expect;
    uint8_t after;
  };
  // after is the coding the parameter holds once the writer has run. Colour with coding 2 writes
  // no filter: 30 x 25 x 3 = 2250 bytes. Bilevel rows of (30 + 7) / 8 = 4 bytes times 25 rows give
  // 100 bytes with coding 0 and with 9. A JPEG request (4) for a bilevel page becomes 3, a fax
  // coding whose /K equals the 25 rows.
  const Case cases[] = {
      {false, 2, "/Length 2250\n/ColorSpace /DeviceRGB\n/BitsPerComponent 8\n/Width 30\n/Height 25", 2},
      {false, 0, "/ColorSpace /DeviceRGB\n/BitsPerComponent 8", 0},
      {false, 4, "/Filter /DCTDecode\n/ColorSpace /DeviceRGB\n/BitsPerComponent 8", 4},
      {true, 0, "/Length 100\n/ColorSpace /DeviceGray\n/BitsPerComponent 1", 0},
      {true, 1, "/Filter [/RunLengthDecode ]\n/ColorSpace /DeviceGray", 1},
      {true, 4, "/DecodeParms << /K 25\n", 3},
      {true, 9, "/Length 100\n/ColorSpace /DeviceGray", 9},
  };
  for (const Case& c : cases) {
    auto b = c.bilevel ? Bilevel(30, 25) : qvtest::Gradient(30, 25);
    TIOParamsVals p(nullptr);
    p.PdfCompression = c.compression;
    const std::string pdf = WritePdf(*b, p);
    EXPECT_NE(pdf.find(c.expect), std::string::npos) << int(c.compression) << " " << c.bilevel;
    EXPECT_EQ(p.PdfCompression, c.after);
    EXPECT_EQ(qvtest::CheckPDFStructure(pdf), "");
  }
}

TEST(PdfWriter, PagesShareResourcesAndNameTheirImages) {
  auto b = qvtest::Gradient(20, 10);
  TIOParamsVals p(nullptr);
  p.PdfTitle = "Caf\xC3\xA9 (menu)";
  p.PdfAuthor = "ASCII";
  const std::string pdf = WritePdf(*b, p, 3);
  EXPECT_EQ(qvtest::CheckPDFStructure(pdf), "");
  // Each page adds three objects, so the images are objects 3, 6 and 9, named lm1 to lm3 in one
  // XObject dictionary that the pages share; the second page draws its own image with /lm2 Do.
  EXPECT_NE(pdf.find("/XObject << /lm1 3 0 R\n/lm2 6 0 R\n/lm3 9 0 R\n>>"), std::string::npos);
  EXPECT_NE(pdf.find("/lm2 Do"), std::string::npos);
  EXPECT_NE(pdf.find("/Count 3"), std::string::npos);
  // A title with non-ASCII text is written as big-endian UTF-16 in hex after the FEFF byte order
  // mark: é is 00E9, and the parentheses are 0028 and 0029. The ASCII author stays a literal
  // string.
  EXPECT_NE(pdf.find("/Title <FEFF00430061006600E900200028006D0065006E00750029>"), std::string::npos);
  EXPECT_NE(pdf.find("/Author (ASCII)"), std::string::npos);
  // Fitted to the A4 page at its top: 595 / 20 < 842 / 10.
  EXPECT_NE(pdf.find("q\n595 0 0 297 0 545 cm\n/lm1 Do\nQ"), std::string::npos);
}

TEST(PsWriter, DocumentCommentsAndPageCount) {
  auto b = qvtest::Gradient(1190, 500);
  TIOParamsVals p(nullptr);
  p.PsTitle = "Line one\nand (two) \xC3\xA9";
  const std::string ps = WritePs(*b, p, 2);
  EXPECT_EQ(ps.rfind("%!PS-Adobe-3.0\r\n%%Creator: ImageLib\r\n", 0), 0u);
  // The title is escaped for a PostScript string: the line break becomes \012, the parentheses get
  // a backslash, and the two UTF-8 bytes of é become octal \303\251, keeping the header 7-bit.
  EXPECT_NE(ps.find("%%Title: Line one\\012and \\(two\\) \\303\\251\r\n"), std::string::npos);
  // The page count is matched together with its trailing spaces, exactly as written.
  EXPECT_NE(ps.find("%%Pages: 2     \r\n"), std::string::npos);
  EXPECT_NE(ps.find("%%BoundingBox: 0 0 594 841\r\n"), std::string::npos);
  EXPECT_NE(ps.find("%%Page: 1 1\r\n"), std::string::npos);
  EXPECT_NE(ps.find("%%Page: 2 2\r\n"), std::string::npos);
  // A picture 1190 wide, on the 595-point A4 width, is drawn at half size and so 250 high; the
  // negative height draws its rows from the top down.
  EXPECT_NE(ps.find("595 -250 scale\r\n"), std::string::npos);
  EXPECT_EQ(Count(ps, "%%Trailer"), 1);
  // The last 18 bytes are exactly the trailer and end-of-file comments, each ending in CR LF.
  EXPECT_EQ(ps.substr(ps.size() - 18), "%%Trailer\r\n%%EOF\r\n");
  // An empty string means every data block's declared count agrees with its data.
  EXPECT_EQ(qvtest::CheckDSCDataCounts(ps), "");
  // Every header line is printable ASCII, as Clean7Bit promises.
  for (const char ch : ps.substr(0, ps.find("%%EndComments")))
    EXPECT_TRUE(ch == '\r' || ch == '\n' || (ch >= 32 && ch < 127));
  // English names whatever the locale.
  EXPECT_EQ(PSDateText(2026, 12, 10, 5, 14, 3, 0), "Thu Dec 10 14:03:00 2026");
}

TEST(PsWriter, SamplesFollowTheBitmap) {
  auto grey = std::make_unique<TIEBitmap>(8, 4, ie8g);
  TIOParamsVals p(nullptr);
  p.BitsPerSample = 8;
  p.SamplesPerPixel = 1;
  const std::string ps = WritePs(*grey, p);
  // Grey is written with three samples per pixel, and the writer records that in the parameters.
  EXPECT_EQ(p.SamplesPerPixel, 3);
  // Width 8, height 4, 8 bits per sample, then the matrix mapping the 8 x 4 picture onto the unit
  // square.
  EXPECT_NE(ps.find("8 4 8\r\n[ 8 0 0 4 0 0 ]\r\n/rstr 8 string def"), std::string::npos);
  EXPECT_NE(ps.find("true 3\r\n%%BeginData:"), std::string::npos);
  auto bw = Bilevel(9, 9);
  p.PsCompression = 3;  // no JPEG for a bilevel page: run-length instead
  const std::string ps1 = WritePs(*bw, p);
  // The bilevel page is written with 1 bit per sample.
  EXPECT_NE(ps1.find("9 9 1\r\n"), std::string::npos);
  EXPECT_NE(ps1.find("/RunLengthDecode filter\r\n%%BeginData:"), std::string::npos);
  EXPECT_EQ(qvtest::CheckDSCDataCounts(ps1), "");
}

// ---- rendered back by other programs ----

struct Ppm {
  int w = 0, h = 0;
  // Holds three bytes per pixel, with rows from the top.
  std::vector<uint8_t> rgb;
};

// A binary PPM as pdftoppm and Ghostscript write it (with comment lines).
Ppm ReadPpm(const std::string& path) {
  // Reads the width, height and maximum, skipping whitespace and # comment lines before each one;
  // a number ends at its first non-digit. A file that is not P6 gives an empty 0 x 0 result, and
  // the maximum is parsed only to move past it.
  Ppm out;
  std::vector<uint8_t> f = qvtest::ReadFileBytes(path);
  size_t p = 2;
  int fields[3] = {0, 0, 0};
  if (f.size() < 2 || f[0] != 'P' || f[1] != '6') return out;
  for (int& field : fields) {
    while (p < f.size() && (std::isspace(f[p]) || f[p] == '#')) {
      if (f[p] == '#')
        while (p < f.size() && f[p] != '\n') ++p;
      else
        ++p;
    }
    while (p < f.size() && std::isdigit(f[p])) field = field * 10 + (f[p++] - '0');
  }
  out.w = fields[0], out.h = fields[1];
  // Skips the single whitespace byte after the maximum; everything after it is pixel data.
  if (p < f.size()) out.rgb.assign(f.begin() + long(p) + 1, f.end());
  return out;
}

int MaxDifference(TIEBitmap& b, const Ppm& r) {
  // A size mismatch, or too few bytes, returns 1000, above any real channel difference (at most
  // 255), so every tolerance check fails.
  if (r.w != b.Width() || r.h != b.Height() || r.rgb.size() < size_t(r.w) * r.h * 3) return 1000;
  int worst = 0;
  for (int y = 0; y < r.h; ++y)
    for (int x = 0; x < r.w; ++x) {
      const TRGB c = b.GetPixelAsRGB(x, y);
      const uint8_t* q = &r.rgb[(size_t(y) * r.w + x) * 3];
      // worst is the largest absolute difference over every channel of every pixel, so 0 means an
      // exact match.
      worst = std::max({worst, std::abs(c.r - q[0]), std::abs(c.g - q[1]), std::abs(c.b - q[2])});
    }
  return worst;
}

bool HaveRenderers() {
  // All five tools must be on the path, or the oracle tests skip.
  return qvtest::HaveProgram("gs") && qvtest::HaveProgram("pdftoppm") && qvtest::HaveProgram("qpdf") &&
         qvtest::HaveProgram("pdfimages") && qvtest::HaveProgram("pdfinfo");
}

struct RenderCase {
  bool bilevel;
  int w, h;
  uint8_t compression;
  int tolerance;
};

std::string Name(const RenderCase& c) {
  // A bilevel 17 x 9 case with coding 3 is named "bw17x9c3"; the name keeps each case's files and
  // failure messages apart.
  return std::string(c.bilevel ? "bw" : "rgb") + std::to_string(c.w) + "x" + std::to_string(c.h) + "c" +
         std::to_string(c.compression);
}

// A JPEG-coded page gets a smooth picture, whose coding error stays small;
// the other codings must keep every pixel, so they get a busy one.
std::unique_ptr<TIEBitmap> Picture(const RenderCase& c) {
  if (c.bilevel) return Bilevel(c.w, c.h);
  if (c.tolerance == 0) return qvtest::Gradient(c.w, c.h);
  // The JPEG picture changes slowly in red and green and by at most 15 in blue, so its coding
  // error stays within the tolerance of 60.
  auto b = std::make_unique<TIEBitmap>(c.w, c.h, ie24RGB);
  for (int y = 0; y < c.h; ++y)
    for (int x = 0; x < c.w; ++x)
      b->SetPixelRGB(x, y, MakeRGB(uint8_t(x * 255 / c.w), uint8_t(y * 255 / c.h), uint8_t(128 + (x + y) % 16)));
  return b;
}

TEST(PsPdfWriterOracle, PagesRenderAsTheirPictures) {
  if (!HaveRenderers()) GTEST_SKIP() << "ghostscript, poppler-utils or qpdf is missing";
  qvtest::TempDir dir;
  std::vector<RenderCase> pdfCases, psCases;
  // For each of three sizes: PDF bilevel in codings 0, 1, 2, 3 and 5, colour in 0 and 5, and
  // colour JPEG (4) allowed 60; PostScript bilevel in 0, 1 and 2, colour in 0, and colour JPEG (3)
  // allowed 60. That makes 24 PDF cases and 15 PostScript cases.
  for (const auto& [w, h] : {std::pair{1, 1}, std::pair{17, 9}, std::pair{640, 480}}) {
    for (uint8_t c : {0, 1, 2, 3, 5}) pdfCases.push_back({true, w, h, c, 0});
    for (uint8_t c : {0, 5}) pdfCases.push_back({false, w, h, c, 0});
    pdfCases.push_back({false, w, h, 4, 60});
    for (uint8_t c : {0, 1, 2}) psCases.push_back({true, w, h, c, 0});
    psCases.push_back({false, w, h, 0, 0});
    psCases.push_back({false, w, h, 3, 60});
  }
  std::string out;
  for (const RenderCase& c : pdfCases) {
    auto b = Picture(c);
    TIOParamsVals p(nullptr);
    p.PdfCompression = c.compression;
    // The paper is the picture's size in points, so a 72 dpi render gives one pixel per picture
    // pixel, and MaxDifference can compare them directly.
    p.PdfPaperWidth = c.w;
    p.PdfPaperHeight = c.h;
    const std::string pdf = WritePdf(*b, p);
    const std::string file = dir.File(Name(c) + ".pdf");
    qvtest::WriteFileBytes(file, std::vector<uint8_t>(pdf.begin(), pdf.end()));
    EXPECT_EQ(qvtest::RunCommand("qpdf --check " + file + " >/dev/null 2>&1"), 0) << Name(c);
    // Poppler's renderer resamples small images drawn 1:1, so its side of the
    // check is the image as pdfimages decodes it.
    ASSERT_EQ(qvtest::RunCommand("pdfimages -png " + file + " " + dir.File("i") +
                                 " && /usr/bin/python3 -c \"import sys; from PIL import Image; "
                                 "Image.open(sys.argv[1]).convert('RGB').save(sys.argv[2])\" " +
                                 dir.File("i-000.png") + " " + dir.File("p.ppm")),
              0)
        << Name(c);
    // pdfimages writes the first image as i-000.png, and Python's imaging library turns it into
    // p.ppm for ReadPpm.
    EXPECT_LE(MaxDifference(*b, ReadPpm(dir.File("p.ppm"))), c.tolerance) << "pdfimages " << Name(c);
    // Ghostscript renders the page at 72 dpi, at the page size the document gives.
    ASSERT_EQ(qvtest::RunCommand("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r72 -o " + dir.File("g.ppm") +
                                 " " + file + " 2>/dev/null"),
              0)
        << Name(c);
    EXPECT_LE(MaxDifference(*b, ReadPpm(dir.File("g.ppm"))), c.tolerance) << "gs " << Name(c);
  }
  for (const RenderCase& c : psCases) {
    auto b = Picture(c);
    TIOParamsVals p(nullptr);
    p.PsCompression = c.compression;
    p.PsPaperWidth = c.w;
    p.PsPaperHeight = c.h;
    const std::string ps = WritePs(*b, p);
    EXPECT_EQ(qvtest::CheckDSCDataCounts(ps), "") << Name(c);
    const std::string file = dir.File(Name(c) + ".ps");
    qvtest::WriteFileBytes(file, std::vector<uint8_t>(ps.begin(), ps.end()));
    // For PostScript the page is fixed at w x h pixels, so the render has the picture's size; the
    // tool's messages go to out for the failure message.
    ASSERT_EQ(qvtest::RunCommand("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r72 -dFIXEDMEDIA -g" +
                                 std::to_string(c.w) + "x" + std::to_string(c.h) + " -o " + dir.File("g.ppm") + " " +
                                 file + " 2>&1",
                                 &out),
              0)
        << Name(c) << out;
    EXPECT_LE(MaxDifference(*b, ReadPpm(dir.File("g.ppm"))), c.tolerance) << "gs " << Name(c) << out;
  }
}

// Ghostscript's render of a document at 72 dpi into a PPM (every page when
// the name holds "%d"); on a fixed page of w x h pixels when w is given.
int GsRender(const std::string& document, const std::string& ppm, int w = 0, int h = 0, std::string* out = nullptr,
             const char* device = "ppmraw") {
  // A w of 0 leaves the page size to the document. Returns the command's exit status, and when out
  // is given the tool's messages go there.
  std::string page;
  if (w > 0) page = " -dFIXEDMEDIA -g" + std::to_string(w) + "x" + std::to_string(h);
  return qvtest::RunCommand(std::string("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=") + device + " -r72" + page +
                                " -o " + ppm + " " + document + " 2>&1",
                            out);
}

// Grey pictures and colour pictures with an alpha channel are written as
// their colours (the writers keep no alpha), in every coding either writer
// offers such a page.
std::unique_ptr<TIEBitmap> GreyOrAlpha(bool grey, int w, int h, bool smooth) {
  if (grey) {
    auto b = std::make_unique<TIEBitmap>(w, h, ie8g);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        b->ScanLine(y)[x] = smooth ? uint8_t(x * 255 / w / 2 + y * 255 / h / 2) : uint8_t(x * 37 + y * 11);
    return b;
  }
  auto b = smooth ? std::make_unique<TIEBitmap>(w, h, ie24RGB) : qvtest::Gradient(w, h);
  if (smooth)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) b->SetPixelRGB(x, y, MakeRGB(uint8_t(x * 255 / w), uint8_t(y * 255 / h), 90));
  // The alpha plane gets its own pattern, but the expected picture is still GetPixelAsRGB of the
  // bitmap, so a matching render shows the alpha left out.
  TIEBitmap* alpha = b->AlphaChannel();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) alpha->ScanLine(y)[x] = uint8_t((x * 7 + y * 3) & 0xFF);
  return b;
}

TEST(PsPdfWriterOracle, GreyAndAlphaPicturesRenderAsTheirColours) {
  if (!HaveRenderers()) GTEST_SKIP() << "ghostscript, poppler-utils or qpdf is missing";
  qvtest::TempDir dir;
  std::string out;
  for (const bool grey : {true, false})
    for (const auto& [w, h] : {std::pair{1, 1}, std::pair{17, 9}, std::pair{640, 480}}) {
      const std::string kind = std::string(grey ? "grey" : "alpha") + std::to_string(w) + "x" + std::to_string(h);
      for (const uint8_t c : {0, 5, 4}) {
        // Only the JPEG coding 4 loses detail, so only it gets a tolerance and the smooth picture.
        const int tolerance = c == 4 ? 60 : 0;
        auto b = GreyOrAlpha(grey, w, h, c == 4);
        TIOParamsVals p(nullptr);
        // The LZW coding 5 is given the TIFF LZW encoder through the parameters.
        p.TiffLZWEncoder = TIFFLZWCompress;
        p.PdfCompression = c;
        p.PdfPaperWidth = w;
        p.PdfPaperHeight = h;
        const std::string pdf = WritePdf(*b, p);
        // Grey and alpha pictures alike are written with three samples per pixel.
        EXPECT_EQ(p.SamplesPerPixel, 3) << kind;
        const std::string file = dir.File(kind + "c" + std::to_string(c) + ".pdf");
        qvtest::WriteFileBytes(file, std::vector<uint8_t>(pdf.begin(), pdf.end()));
        EXPECT_EQ(qvtest::RunCommand("qpdf --check " + file + " >/dev/null 2>&1"), 0) << kind << " " << int(c);
        ASSERT_EQ(GsRender(file, dir.File("g.ppm")), 0) << kind;
        EXPECT_LE(MaxDifference(*b, ReadPpm(dir.File("g.ppm"))), tolerance) << "gs pdf " << kind << " " << int(c);
      }
      for (const uint8_t c : {0, 3}) {
        const int tolerance = c == 3 ? 60 : 0;
        auto b = GreyOrAlpha(grey, w, h, c == 3);
        TIOParamsVals p(nullptr);
        p.PsCompression = c;
        p.PsPaperWidth = w;
        p.PsPaperHeight = h;
        const std::string ps = WritePs(*b, p);
        const std::string file = dir.File(kind + "c" + std::to_string(c) + ".ps");
        qvtest::WriteFileBytes(file, std::vector<uint8_t>(ps.begin(), ps.end()));
        ASSERT_EQ(GsRender(file, dir.File("g.ppm"), w, h, &out), 0) << kind << out;
        EXPECT_LE(MaxDifference(*b, ReadPpm(dir.File("g.ppm"))), tolerance) << "gs ps " << kind << " " << int(c);
      }
    }
  // Every data block of every PostScript file, as a DSC reader counts it.
  ASSERT_EQ(qvtest::RunCommand("/usr/bin/python3 '" + std::string(QV_SOURCE_DIR) +
                                   "/tests/imaging/formats/dsc_check.py' " + dir.Path().string() + "/*.ps",
                               &out),
            0)
      << out;
}

// The run-length and LZW streams of a page, undone by qpdf's own decoders,
// give the picture's rows: 1-bit rows with 1 for white, colour rows as RGB.
TEST(PsPdfWriterOracle, RunLengthAndLZWStreamsUncompressToTheRows) {
  if (!HaveRenderers()) GTEST_SKIP() << "ghostscript, poppler-utils or qpdf is missing";
  qvtest::TempDir dir;
  struct Case {
    bool bilevel;
    uint8_t compression;
    const char* filter;
  };
  for (const Case& c : {Case{true, 1, "/RunLengthDecode"}, Case{true, 5, "/LZWDecode"}, Case{false, 5, "/LZWDecode"}}) {
    const int w = 203, h = 61;
    auto b = c.bilevel ? Bilevel(w, h) : qvtest::Gradient(w, h);
    TIOParamsVals p(nullptr);
    p.TiffLZWEncoder = TIFFLZWCompress;
    p.PdfCompression = c.compression;
    const std::string pdf = WritePdf(*b, p);
    const std::string name = std::string(c.bilevel ? "bw" : "rgb") + std::to_string(c.compression);
    ASSERT_NE(pdf.find(c.filter), std::string::npos) << name;
    const std::string file = dir.File(name + ".pdf");
    qvtest::WriteFileBytes(file, std::vector<uint8_t>(pdf.begin(), pdf.end()));
    std::string rows;
    // qpdf's specialized decoding undoes run-length and LZW and prints the raw stream data of
    // object 3, which the first PDF test shows is the image.
    ASSERT_EQ(qvtest::RunCommand("qpdf --decode-level=specialized --show-object=3 --filtered-stream-data " + file, &rows),
              0)
        << name;
    // Rows are whole bytes: 203 bilevel pixels take (203 + 7) / 8 = 26 bytes and colour takes 203
    // * 3 = 609, and the stream must be exactly rowBytes * h long.
    const size_t rowBytes = c.bilevel ? size_t(w + 7) / 8 : size_t(w) * 3;
    ASSERT_EQ(rows.size(), rowBytes * h) << name;
    int wrong = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint8_t* row = reinterpret_cast<const uint8_t*>(rows.data()) + size_t(y) * rowBytes;
        const TRGB px = b->GetPixelAsRGB(x, y);
        if (c.bilevel) {
          // Bits run from the most significant end of each byte, and a set bit must be a white
          // pixel, which reads back as red 255.
          const bool white = (row[x / 8] >> (7 - x % 8)) & 1;
          wrong += white != (px.r == 255);
        } else {
          wrong += row[3 * x] != px.r || row[3 * x + 1] != px.g || row[3 * x + 2] != px.b;
        }
      }
    EXPECT_EQ(wrong, 0) << name;
  }
}

// A three-page document of each writer, the pages different pictures, renders
// page by page as those pictures; the renders stay in the build's test output
// for a person to look at.
TEST(PsPdfWriterOracle, ThreePageDocumentsRenderEveryPage) {
  if (!HaveRenderers()) GTEST_SKIP() << "ghostscript, poppler-utils or qpdf is missing";
  // The files go under the build tree's test-output folder, which is created if absent, and they
  // stay after the test.
  const std::filesystem::path output = std::filesystem::path(QV_BINARY_DIR) / "test-output";
  std::filesystem::create_directories(output);
  qvtest::TempDir dir;
  const int w = 160, h = 120;
  std::vector<std::unique_ptr<TIEBitmap>> pages;
  pages.push_back(Bilevel(w, h));
  pages.push_back(GreyOrAlpha(true, w, h, false));
  pages.push_back(GreyOrAlpha(false, w, h, false));
  qvtest::Progress pr;
  TIOParamsVals p(nullptr);
  // All three pages use LZW (5), on paper of exactly 160 x 120 points in both writers.
  p.TiffLZWEncoder = TIFFLZWCompress;
  p.PdfCompression = 5;
  p.PdfPaperWidth = p.PsPaperWidth = w;
  p.PdfPaperHeight = p.PsPaperHeight = h;
  p.PdfTitle = p.PsTitle = "Three pages";
  TMemoryStream pdf, ps;
  auto pdfDoc = CreatePDFDocument();
  auto psDoc = BeginPSDocument(ps, p);
  // Both documents take the same three pictures in the same order: bilevel, grey, and colour with
  // alpha.
  for (auto& page : pages) {
    AddPDFPage(*pdfDoc, *page, p, pr.rec);
    AddPSPage(*psDoc, ps, *page, pr.rec, p);
  }
  WritePDFDocument(std::move(pdfDoc), pdf, p);
  EndPSDocument(std::move(psDoc), ps);
  ASSERT_FALSE(pr.Aborted());
  std::string out;
  for (const auto& [ext, stream] : {std::pair<std::string, TMemoryStream*>{"pdf", &pdf}, {"ps", &ps}}) {
    const std::string file = (output / ("ps_pdf_three_pages." + ext)).string();
    qvtest::WriteFileBytes(file, qvtest::StreamBytes(*stream));
    // For the eye: the pages as PNG files beside the document.
    EXPECT_EQ(GsRender(file, (output / ("ps_pdf_three_pages_" + ext + "_%d.png")).string(), w, h, &out, "png16m"), 0)
        << out;
    // "%d" makes Ghostscript write one file per page, numbered from 1.
    ASSERT_EQ(GsRender(file, dir.File(ext + "_%d.ppm"), w, h, &out), 0) << ext << out;
    // No fourth page file means the render stopped after three pages.
    EXPECT_FALSE(std::filesystem::exists(dir.File(ext + "_4.ppm"))) << ext;
    // Page i + 1 must match picture i exactly, because lossless coding leaves no tolerance.
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(MaxDifference(*pages[size_t(i)], ReadPpm(dir.File(ext + "_" + std::to_string(i + 1) + ".ppm"))), 0)
          << ext << " page " << i + 1;
  }
  EXPECT_EQ(qvtest::RunCommand("qpdf --check " + (output / "ps_pdf_three_pages.pdf").string() + " >/dev/null 2>&1"),
            0);
}

TEST(PsPdfWriterOracle, DocumentsAsOtherToolsSeeThem) {
  if (!HaveRenderers() || !qvtest::HaveProgram("ps2pdf") || !qvtest::HaveProgram("psselect"))
    GTEST_SKIP() << "ghostscript, poppler-utils, qpdf or psutils is missing";
  qvtest::TempDir dir;
  std::string out;
  auto colour = qvtest::Gradient(64, 48);
  TIOParamsVals p(nullptr);
  p.PdfTitle = "R\xC3\xA9sum\xC3\xA9";
  p.PdfCompression = 4;
  const std::string pdf = WritePdf(*colour, p, 3);
  const std::string pdfFile = dir.File("three.pdf");
  qvtest::WriteFileBytes(pdfFile, std::vector<uint8_t>(pdf.begin(), pdf.end()));
  ASSERT_EQ(qvtest::RunCommand("pdfinfo " + pdfFile, &out), 0);
  // pdfinfo pads its labels with spaces, so the matches include them; A4 is 595 x 842 points.
  EXPECT_NE(out.find("Pages:           3"), std::string::npos) << out;
  EXPECT_NE(out.find("Title:           R\xC3\xA9sum\xC3\xA9"), std::string::npos) << out;
  EXPECT_NE(out.find("Page size:       595 x 842 pts"), std::string::npos) << out;
  ASSERT_EQ(qvtest::RunCommand("pdfimages -list " + pdfFile, &out), 0);
  // Each of the three pages holds one JPEG image of the 64 x 48 picture: RGB, 3 components of 8
  // bits.
  EXPECT_EQ(Count(out, " jpeg "), 3) << out;
  EXPECT_NE(out.find("image      64    48  rgb     3   8  jpeg"), std::string::npos) << out;
  // The JPEG bytes come out of the document as they went in.
  ASSERT_EQ(qvtest::RunCommand("cd " + dir.Path().string() + " && pdfimages -j -f 1 -l 1 three.pdf img"), 0);
  TMemoryStream jpeg;
  qvtest::Progress pr;
  // The same picture and parameters through the JPEG writer give, byte for byte, what pdfimages
  // took from page 1.
  WriteJpegStream(jpeg, *colour, p, pr.rec);
  EXPECT_EQ(qvtest::ReadFileBytes(dir.File("img-000.jpg")), qvtest::StreamBytes(jpeg));

  // Red through a CMYK JPEG renders red.
  auto red = std::make_unique<TIEBitmap>(16, 16, ie24RGB);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) red->SetPixelRGB(x, y, MakeRGB(230, 20, 20));
  TIOParamsVals cmyk(nullptr);
  cmyk.PdfCompression = 4;
  // The JPEG is coded as CMYK on a page of 16 x 16 points, and both renderers must still show the
  // first pixel strongly red.
  cmyk.JpegColorSpace = jcsCMYK;
  cmyk.PdfPaperWidth = 16;
  cmyk.PdfPaperHeight = 16;
  const std::string redPdf = WritePdf(*red, cmyk);
  qvtest::WriteFileBytes(dir.File("red.pdf"), std::vector<uint8_t>(redPdf.begin(), redPdf.end()));
  // pdftoppm with -singlefile writes r.ppm, the same name Ghostscript is given, so both renders
  // are read from one file.
  for (const std::string& render :
       {"pdftoppm -r 72 -singlefile " + dir.File("red.pdf") + " " + dir.File("r"),
        "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r72 -o " + dir.File("r.ppm") + " " + dir.File("red.pdf")}) {
    ASSERT_EQ(qvtest::RunCommand(render), 0) << render;
    const Ppm r = ReadPpm(dir.File("r.ppm"));
    ASSERT_FALSE(r.rgb.empty());
    EXPECT_GT(r.rgb[0], 150) << render;
    EXPECT_LT(r.rgb[1], 100) << render;
    EXPECT_LT(r.rgb[2], 100) << render;
  }

  // PostScript: three pages, accepted by ps2pdf; psselect takes page 2 whole.
  auto bw = Bilevel(100, 60);
  TIOParamsVals q(nullptr);
  // Three bilevel pages with the default parameters.
  const std::string ps = WritePs(*bw, q, 3);
  const std::string psFile = dir.File("three.ps");
  qvtest::WriteFileBytes(psFile, std::vector<uint8_t>(ps.begin(), ps.end()));
  EXPECT_EQ(qvtest::RunCommand("ps2pdf " + psFile + " " + dir.File("fromps.pdf") + " 2>&1", &out), 0) << out;
  ASSERT_EQ(qvtest::RunCommand("pdfinfo " + dir.File("fromps.pdf"), &out), 0);
  EXPECT_NE(out.find("Pages:           3"), std::string::npos) << out;
  ASSERT_EQ(qvtest::RunCommand("psselect -p2 " + psFile + " " + dir.File("p2.ps") + " 2>&1", &out), 0) << out;
  std::vector<uint8_t> p2 = qvtest::ReadFileBytes(dir.File("p2.ps"));
  const std::string page2(p2.begin(), p2.end());
  // psselect keeps page 2's label and numbers it as the first page, "%%Page: 2 1", leaving one
  // page comment and one showpage.
  EXPECT_NE(page2.find("%%Page: 2 1"), std::string::npos);
  EXPECT_EQ(Count(page2, "%%Page: "), 1);
  EXPECT_EQ(Count(page2, "showpage"), 1);
}

TEST(PsPdfWriter, TheComponentSavesByNameAndToStreams) {
  qvtest::EnsureImageIO();
  qvtest::FilterSlotsScope slots;
  // Saving by file name needs the format filters registered.
  RegisterFormatFilters();
  qvtest::TempDir dir;
  auto picture = qvtest::Gradient(40, 30);
  // The extension chooses the writer: .ps and .eps must give PostScript, and .pdf must give PDF.
  for (const char* name : {"x.ps", "x.eps", "x.pdf"}) {
    TIEBitmap source;
    // Each pass saves a fresh copy of the picture.
    source.Assign(picture.get());
    auto io = TImageLibIO::CreateForBitmap(&source);
    io->SaveFile(dir.File(name));
    ASSERT_FALSE(io->Aborting()) << name;
    const std::vector<uint8_t> bytes = qvtest::ReadFileBytes(dir.File(name));
    const std::string text(bytes.begin(), bytes.end());
    if (std::string(name) == "x.pdf") EXPECT_EQ(qvtest::CheckPDFStructure(text), "");
    else EXPECT_EQ(text.rfind("%!PS-Adobe-3.0", 0), 0u) << name;
    TMemoryStream stream;
    // Saving to a stream names the format directly.
    io->SaveStream(stream, std::string(name) == "x.pdf" ? ioPDF : ioPS);
    EXPECT_FALSE(io->Aborting()) << name;
    EXPECT_GT(stream.Size(), 100);
  }
  // Nothing but the saved files is left in the folder.
  int files = 0;
  // Three entries means no temporary file is left beside the saved ones.
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.Path())) ++files;
  EXPECT_EQ(files, 3);
}

TEST(PsPdfWriter, ASaveThatFailsPartWayKeepsTheOldFile) {
  qvtest::EnsureImageIO();
  qvtest::FilterSlotsScope slots;
  RegisterFormatFilters();
  qvtest::TempDir dir;
  const std::string file = dir.File("old.pdf");
  const std::vector<uint8_t> old = {'o', 'l', 'd'};
  qvtest::WriteFileBytes(file, old);
  // 600 x 400 RGB without compression needs over 700000 bytes, far past the 64 KB limit set below.
  auto big = qvtest::Gradient(600, 400);
  auto io = TImageLibIO::CreateForBitmap(big.get());
  io->Params().PdfCompression = 0;
  // Files may not grow past 64 KB while the save runs.
  struct rlimit saved {};
  getrlimit(RLIMIT_FSIZE, &saved);
  // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the
  // process.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit = saved;
  limit.rlim_cur = 64 * 1024;
  setrlimit(RLIMIT_FSIZE, &limit);
  io->SaveFile(file);
  const bool aborted = io->Aborting();
  // The limit and handler are put back before any check, so a failing expectation leaves the
  // process as it was.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_TRUE(aborted);
  // The failed save leaves the old three bytes in place and no other file in the folder.
  EXPECT_EQ(qvtest::ReadFileBytes(file), old);
  int files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.Path())) ++files;
  EXPECT_EQ(files, 1);
}

TEST(PsPdfWriter, OpenOutputsEndWhenClosedOrWithTheComponent) {
  qvtest::TempDir dir;
  auto picture = qvtest::Gradient(20, 10);
  // Each pass leaves two pages open in each document and hands both to the component; closing
  // them, or destroying the component, must finish both files.
  for (const bool viaDestructor : {false, true}) {
    auto io = TImageLibIO::CreateForBitmap(picture.get());
    auto ps = std::make_unique<TFileStream>(dir.File("m.ps"), fmCreate);
    auto pdf = std::make_unique<TFileStream>(dir.File("m.pdf"), fmCreate);
    qvtest::Progress pr;
    auto psDoc = BeginPSDocument(*ps, io->Params());
    AddPSPage(*psDoc, *ps, *picture, pr.rec, io->Params());
    AddPSPage(*psDoc, *ps, *picture, pr.rec, io->Params());
    auto pdfDoc = CreatePDFDocument();
    AddPDFPage(*pdfDoc, *picture, io->Params(), pr.rec);
    AddPDFPage(*pdfDoc, *picture, io->Params(), pr.rec);
    // The component takes ownership of each stream and its document.
    io->SetPSOutput(std::move(ps), PSOutput(std::move(psDoc)));
    io->SetPDFOutput(std::move(pdf), PDFOutput(std::move(pdfDoc)));
    if (viaDestructor) {
      io.reset();
    } else {
      io->ClosePSFile();
      io->ClosePDFFile();
      io->ClosePSFile();  // a second close finds nothing open
    }
    const std::vector<uint8_t> a = qvtest::ReadFileBytes(dir.File("m.ps"));
    const std::string psText(a.begin(), a.end());
    // The finished PostScript holds the padded page count of 2 and ends with the trailer, and the
    // PDF's page tree counts 2.
    EXPECT_NE(psText.find("%%Pages: 2     "), std::string::npos);
    EXPECT_EQ(psText.substr(psText.size() - 18), "%%Trailer\r\n%%EOF\r\n");
    const std::vector<uint8_t> b = qvtest::ReadFileBytes(dir.File("m.pdf"));
    const std::string pdfText(b.begin(), b.end());
    EXPECT_EQ(qvtest::CheckPDFStructure(pdfText), "");
    EXPECT_NE(pdfText.find("/Count 2"), std::string::npos);
  }
}

}  // namespace

// The structure checks read a key only where a reader does: a title that
// spells a DSC comment or a stream key is text, and a wrong count is still
// found (a title of the fuzz target's once stopped the checks, not a reader).
TEST(PsPdfStructureChecks, KeysInsideTitlesAreTextAndWrongCountsAreFound) {
  auto b = qvtest::Gradient(12, 9);
  TIOParamsVals p(nullptr);
  // These titles spell a data block comment and a PDF stream key, and both checks must treat them
  // as text and pass.
  p.PsTitle = "%%BeginData: 5 Hex Bytes";
  p.PdfTitle = "/Length 3 stream";
  std::string ps = WritePs(*b, p, 2);
  const std::string pdf = WritePdf(*b, p, 2);
  EXPECT_EQ(qvtest::CheckDSCDataCounts(ps), "");
  EXPECT_EQ(qvtest::CheckPDFStructure(pdf), "");

  // "\r\n%%BeginData: " is 15 bytes and starts only a real comment line, not the text inside
  // "%%Title: ", so at + 15 is the first digit of the first data block's count.
  const size_t at = ps.find("\r\n%%BeginData: ");
  ASSERT_NE(at, std::string::npos);
  ps.insert(at + 15, "1");  // ten times the count, or more
  EXPECT_NE(qvtest::CheckDSCDataCounts(ps), "");
  std::string cut = pdf;
  // ">>\nstream\n" is 10 bytes and is found only where a stream really begins, not in the title
  // string; erasing the byte after it makes the stream one byte shorter than its /Length.
  const size_t stream = cut.find(">>\nstream\n");
  ASSERT_NE(stream, std::string::npos);
  cut.erase(stream + 10, 1);
  EXPECT_NE(qvtest::CheckPDFStructure(cut), "");
}
