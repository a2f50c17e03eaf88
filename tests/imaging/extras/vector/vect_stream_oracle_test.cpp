// IEV streams against iev_oracle.py, a reader and writer made from the layout
// tables with Python's struct and zlib: its stream of every version loads as
// the objects it describes, and what we write reads back in it, with PNGs
// that pngcheck and Pillow accept.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "imaging/extras/textedit/text_format.h"
#include "support/test_support.h"
#include "vect_test_support.h"

namespace {

// Each byte is taken as a Latin-1 code point. Bytes below 0x80 are copied as they are, and any
// other byte becomes two UTF-8 bytes; for example, 0xE9 gives 0xC3 (0xC0 | 3) and then 0xA9 (0x80
// | 0x29).
std::string Latin1ToUtf8(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x80) {
      out += char(c);
    } else {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Builds one summary line per object: the fields every kind has, then fields that depend on the
// kind. The tests compare whole summaries as strings, so the field order and the spacing must stay
// exactly as the oracle's text has them.
std::string Summary(TImageLibVect& v, const TIEVObject& o) {
  char buf[256];
  std::ostringstream s;
  // Colours are printed as signed 32-bit values, so a colour with its top bit set comes out
  // negative.
  s << int(o.Kind) << ' ' << o.X1 << ' ' << o.Y1 << ' ' << o.X2 << ' ' << o.Y2 << " pen=" << int32_t(o.PenColor) << '/'
    << o.PenWidth << " brush=" << int32_t(o.BrushColor) << '/' << int(o.BrushStyle) << " alpha=" << o.Transparency
    << " and=" << (o.AndFill ? 1 : 0);
  const int k = o.Kind;
  if (k == ievkLine || k == ievkLineLabel)
    s << " shapes=" << int(o.BeginShape) << ',' << int(o.EndShape) << ',' << o.ShapeWidth << ',' << o.ShapeHeight;
  if (k == ievkArc) {
    std::snprintf(buf, sizeof buf, " arc=%.3f,%.3f", o.StartAngle, o.EndAngle);
    s << buf;
  }
  if (k == ievkText || k == ievkLineLabel || k == ievkExtended || k == ievkMemo) {
    std::string t = o.Text;
    // Turning spaces into '_' and newlines into '|' keeps the text as one token on the summary's
    // single line.
    for (char& c : t) c = c == ' ' ? '_' : c == '\n' ? '|' : c;
    s << " text=" << Latin1ToUtf8(t);
  }
  if (k == ievkText || k == ievkLineLabel || k == ievkExtended || k == ievkRuler || k == ievkAngle || k == ievkMemo) {
    // Only the font height is compared; an object without a font shows '-'.
    if (o.Font)
      s << " font=" << o.Font->lfHeight;
    else
      s << " font=-";
  }
  if (k == ievkText) s << " curve=" << o.CurvePointCount();
  if (k == ievkBitmap) {
    // The bitmap is looked up through the object's slot index; when no bitmap sits there, the
    // summary shows '-' instead of a size.
    TIEBitmap* b = v.GetBitmapAt(o.BitmapIndex);
    if (b)
      s << " bitmap=" << b->Width() << 'x' << b->Height();
    else
      s << " bitmap=-";
  }
  if (k == ievkRuler) s << " ruler=" << int(o.RulerUnit) << ',' << int(o.RulerType);
  if (k == ievkPolyline) s << " points=" << o.PointCount();
  if (k == ievkAngle)
    s << " angle=" << o.AnglePoints[0].x << ':' << o.AnglePoints[0].y << ',' << o.AnglePoints[1].x << ':'
      << o.AnglePoints[1].y << ',' << o.AnglePoints[2].x << ':' << o.AnglePoints[2].y;
  if (k == ievkMemo) s << " formats=" << o.CharFormats.size();
  return s.str();
}

std::string Summaries(TImageLibVect& v) {
  std::string out;
  // Objects are listed in index order, each line ending in a newline, so the comparison also
  // checks their order.
  for (int i = 0; i < v.ObjectsCount(); ++i) out += Summary(v, *v.GetObjectRec(v.GetObjFromIndex(i))) + "\n";
  return out;
}

std::string ReadText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  // Reads the whole file as bytes; a file that cannot be opened yields an empty string.
  return std::string(std::istreambuf_iterator<char>(f), {});
}

const std::string kScript = std::string(QV_SOURCE_DIR) + "/tests/imaging/extras/vector/iev_oracle.py";

TEST_F(VectTest, StreamOracleGoldenStreamsOfEveryVersionLoad) {
  if (!qvtest::HavePython("PIL")) GTEST_SKIP() << "no Pillow";
  qvtest::TempDir dir;
  // The script writes a golden .iev file and a .txt summary for each version into the temporary
  // directory.
  ASSERT_EQ(qvtest::RunCommand("/usr/bin/python3 " + kScript + " write " + dir.Path().string()), 0);
  // Each character is one version byte; its file names are the byte in two hex digits, so '7'
  // gives "37" and '<' gives "3c".
  for (char v : std::string("1237<=?@BCFIMS")) {
    char name[8];
    std::snprintf(name, sizeof name, "%02x", unsigned(uint8_t(v)));
    SCOPED_TRACE(std::string("version ") + v);
    TImageLibVect loaded(nullptr);
    ASSERT_TRUE(loaded.LoadObjectsFromFile(dir.File(std::string(name) + ".iev"), false)) << loaded.LastLoadError();
    EXPECT_EQ(Summaries(loaded), ReadText(dir.File(std::string(name) + ".txt")));
    // Of the versions listed, only '7' and '<' fall in this range. For those, the object at index
    // 4 must have an alpha channel; at (3, 2) the alpha is 40 * 2 + 3 = 83.
    if (v >= '7' && v <= '<') {
      // the separate alpha block reached the bitmap: alpha 40 y + x
      TIEBitmap* b = loaded.GetBitmapAt(loaded.GetObjectRec(loaded.GetObjFromIndex(4))->BitmapIndex);
      ASSERT_NE(b, nullptr);
      ASSERT_TRUE(b->HasAlphaChannel());
      EXPECT_EQ(b->AlphaChannel()->GetPixel8(3, 2), 83);
    }
  }
}

TEST_F(VectTest, StreamOracleReadsWhatWeWrite) {
  if (!qvtest::HavePython("PIL")) GTEST_SKIP() << "no Pillow";
  qvtest::TempDir dir;
  AddEveryKind();
  const std::string file = dir.File("ours.iev");
  ASSERT_TRUE(vect->SaveObjectsToFile(file));
  std::string out;
  // The oracle's standard output is captured into out and must equal our own summaries.
  ASSERT_EQ(qvtest::RunCommand("/usr/bin/python3 " + kScript + " read " + file, &out), 0);
  // Our summary and the oracle's differ only in how extended objects would show: there are none.
  EXPECT_EQ(out, Summaries(*vect));
  if (!qvtest::HaveProgram("pngcheck")) GTEST_SKIP() << "no pngcheck";
  // After the read, exactly one .png file must be in the directory, and pngcheck -q must exit with
  // 0 on every one found.
  int pngs = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.Path()))
    if (e.path().extension() == ".png") {
      ++pngs;
      EXPECT_EQ(qvtest::RunCommand("pngcheck -q " + e.path().string()), 0) << e.path();
    }
  EXPECT_EQ(pngs, 1);
}

TEST_F(VectTest, StreamOracleAMemoWithoutIndexKeepsItsFormatsThroughADrawing) {
  if (!qvtest::HavePython("PIL")) GTEST_SKIP() << "no Pillow";
  qvtest::TempDir dir;
  const std::string in = dir.File("memo.iev"), out = dir.File("again.iev");
  ASSERT_EQ(qvtest::RunCommand("/usr/bin/python3 " + kScript + " memo " + in), 0);
  ASSERT_TRUE(vect->LoadObjectsFromFile(in, false)) << vect->LastLoadError();
  const int id = vect->GetObjFromIndex(0);
  // The memo from the script carries two format records but no per-character index.
  ASSERT_EQ(vect->GetObjectRec(id)->CharFormats.size(), 2u);
  // The first drawing lends the memo to the layout and takes it back.
  auto b = WhiteDib(200, 80);
  vect->DrawObjectsToBitmap(true, *b, nullptr, -1, id, false);
  TIEVObject* r = vect->GetObjectRec(id);
  ASSERT_EQ(r->CharFormats.size(), 2u);
  // Using at() makes this fail loudly if, after the drawing, the index is shorter than the text;
  // every character must point to format 0.
  for (size_t i = 0; i < r->Text.size(); ++i) EXPECT_EQ(r->CharFormatIndex.at(i), 0) << i;
  ASSERT_TRUE(vect->SaveObjectsToFile(out));
  std::string summary;
  ASSERT_EQ(qvtest::RunCommand("/usr/bin/python3 " + kScript + " read " + out, &summary), 0);
  // The oracle's summary of the rewritten file must still report both format records.
  EXPECT_NE(summary.find("formats=2"), std::string::npos) << summary;
  TImageLibVect back(nullptr);
  ASSERT_TRUE(back.LoadObjectsFromFile(out, false));
  const TIEVObject* m = back.GetObjectRec(back.GetObjFromIndex(0));
  ASSERT_EQ(m->CharFormats.size(), 2u);
  // Both records as the file gave them: heights -12 and -20.
  EXPECT_EQ(TextFormatFromBytes(m->CharFormats[0].data()).FontHeight, -12);
  EXPECT_EQ(TextFormatFromBytes(m->CharFormats[1].data()).FontHeight, -20);
}

}  // namespace
