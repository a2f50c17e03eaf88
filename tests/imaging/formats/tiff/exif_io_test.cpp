// EXIF blocks: parsing, building, the maker notes, the block a JPEG save
// writes, and the tag writer's entry shapes; against exiftool, exiv2, djpeg
// and Pillow where they can judge.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/core/ie_bitmap.h"
#include "imaging/core/ie_mask.h"
#include "imaging/formats/jpeg_filter.h"
#include "imaging/formats/png_filter.h"
#include "imaging/formats/tiff/exif_io.h"
#include "imaging/formats/tiff/tiff_reader.h"
#include "imaging/formats/tiff/tiff_tag_writer.h"
#include "imaging/formats/tiff/tiff_writer.h"
#include "imaging/core/ie_orientation.h"
#include "imaging/io/exif_block.h"
#include "imaging/io/image_lib_io.h"
#include "imaging/io/io_params.h"
#include "imaging/io/jpeg_markers.h"
#include "imaging/io/tiff_ifd.h"
#include "tests/imaging/formats/format_test_util.h"
#include "tests/imaging/io/io_stubs.h"
#include "tests/support/test_support.h"
#include "fuzz_seeds.h"

namespace {

// Directory where the gdk-pixbuf installed tests keep their sample JPEGs; the tests that use it
// skip or report a skip when the files are absent.
const char* kGdkTests = "/usr/libexec/installed-tests/gdk-pixbuf/";

// ---- JPEG segments ----

struct TSegment {
  // Offset of the segment's 0xFF marker byte in the file, which WithExif uses to cut the old
  // segment out.
  size_t at;  // of the FF byte
  // The marker byte after 0xFF; 0xE1 is the APP1 segment that carries EXIF.
  uint8_t type;
  // The bytes after the two length bytes, so its size is the length field minus 2.
  std::vector<uint8_t> payload;
};

// Walks the marker segments that carry a length, from just after SOI until SOS (0xDA) or a byte
// that is not 0xFF, because the entropy-coded data after SOS has no length to step by. The length
// counts its own two bytes but not the marker, so the next marker is at p + 2 + len: an APP1 at 2
// with length 16 has payload bytes 6..17 and the next marker at 20.
std::vector<TSegment> Segments(const std::vector<uint8_t>& f) {
  std::vector<TSegment> out;
  // Offset 2 skips the SOI marker.
  size_t p = 2;
  while (p + 4 <= f.size() && f[p] == 0xFF && f[p + 1] != 0xDA) {
    // Segment lengths are big-endian.
    const size_t len = size_t(f[p + 2]) << 8 | f[p + 3];
    // A segment claiming to run past the file ends the walk rather than reading beyond it.
    if (p + 2 + len > f.size()) break;
    out.push_back({p, f[p + 1], std::vector<uint8_t>(f.begin() + std::ptrdiff_t(p + 4), f.begin() + std::ptrdiff_t(p + 2 + len))});
    p += 2 + len;
  }
  return out;
}

// Returns the first APP1 payload that begins with "Exif\0\0", keeping those six bytes, or an empty
// vector when the file has none.
std::vector<uint8_t> ExifPayload(const std::vector<uint8_t>& f) {
  for (const TSegment& s : Segments(f))
    if (s.type == 0xE1 && s.payload.size() > 6 && std::memcmp(s.payload.data(), "Exif\0\0", 6) == 0) return s.payload;
  return {};
}

// The file with its "Exif" segment replaced (or added after SOI).
std::vector<uint8_t> WithExif(const std::vector<uint8_t>& f, const std::vector<uint8_t>& payload) {
  // The length field counts itself, hence payload size + 2, split high byte first.
  std::vector<uint8_t> seg = {0xFF, 0xE1, uint8_t((payload.size() + 2) >> 8), uint8_t(payload.size() + 2)};
  seg.insert(seg.end(), payload.begin(), payload.end());
  for (const TSegment& s : Segments(f)) {
    if (s.type == 0xE1 && s.payload.size() > 6 && std::memcmp(s.payload.data(), "Exif\0\0", 6) == 0) {
      std::vector<uint8_t> out(f.begin(), f.begin() + std::ptrdiff_t(s.at));
      out.insert(out.end(), seg.begin(), seg.end());
      // Resumes after the old segment: its marker (2), its length field (2) and its payload.
      out.insert(out.end(), f.begin() + std::ptrdiff_t(s.at + 4 + s.payload.size()), f.end());
      return out;
    }
  }
  // With no EXIF segment, the new one goes right after SOI, ahead of every other segment.
  std::vector<uint8_t> out(f.begin(), f.begin() + 2);
  out.insert(out.end(), seg.begin(), seg.end());
  out.insert(out.end(), f.begin() + 2, f.end());
  return out;
}

// exiftool's lines "[Group] Tag : value" as a map (-s: tag names).
std::map<std::string, std::string> Exiftool(const std::string& args, const std::string& file) {
  // Runs exiftool and returns its listing keyed by "[Group] Tag". The exit status is ignored, so a
  // failed run gives an empty map.
  std::string out;
  // -s prints tag names rather than descriptions, -a keeps duplicate tags and -G1 prefixes each
  // line with its family-1 group such as [IFD0], which gives keys like "[IFD0] Make".
  qvtest::RunCommand("exiftool -s -a -G1 " + args + " '" + file + "' 2>/dev/null", &out);
  std::map<std::string, std::string> m;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    // " : " separates exiftool's space-padded name column from the value.
    const size_t colon = line.find(" : ");
    if (colon == std::string::npos) continue;
    std::string key;
    // Drops leading spaces and collapses runs of spaces to one, so "[IFD0]      Make   " becomes
    // "[IFD0] Make" after the trailing space is trimmed below.
    for (char c : line.substr(0, colon))
      if (c != ' ' || (!key.empty() && key.back() != ' ')) key += c;
    while (!key.empty() && key.back() == ' ') key.pop_back();
    // A duplicate key keeps the value of its last line.
    m[key] = line.substr(colon + 3);
  }
  return m;
}

// Renders a map as sorted "key : value" lines, dropping every line that contains any skip string.
// The match includes the newline, so "ImageDescription : \n" drops only an empty description.
std::string Lines(const std::map<std::string, std::string>& m, const std::vector<std::string>& skip = {}) {
  std::string s;
  for (const auto& [k, v] : m) {
    bool skipped = false;
    for (const std::string& x : skip) skipped |= (k + " : " + v + "\n").find(x) != std::string::npos;
    if (!skipped) s += k + " : " + v + "\n";
  }
  return s;
}

// The oracle tests need all four programs; any one missing makes them skip.
bool HaveTools() {
  return qvtest::HaveProgram("exiftool") && qvtest::HaveProgram("exiv2") && qvtest::HaveProgram("djpeg") &&
         qvtest::HaveProgram("cjpeg");
}

std::vector<uint8_t> Ppm(int w, int h) {
  // A binary P6 PPM header with maxval 255; three samples per pixel follow.
  std::string head = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  std::vector<uint8_t> v(head.begin(), head.end());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Four quadrants of their own colour, so every turn shows.
      const bool right = x >= w / 2, bottom = y >= h / 2;
      // Red depends on the half, green on the top or bottom, and blue on whether exactly one of
      // them holds. So all four quadrants differ and each of the eight EXIF orientations puts a
      // different colour in each corner.
      v.push_back(uint8_t(right ? 230 : 20));
      v.push_back(uint8_t(bottom ? 200 : 40));
      v.push_back(uint8_t(right != bottom ? 180 : 60));
    }
  return v;
}

// Records a failed parse as a non-fatal test failure and returns p, so a call can be used inline.
TIOParamsVals& Parse(TIOParamsVals& p, const std::vector<uint8_t>& payload) {
  EXPECT_TRUE(ParseEXIFMarker(payload.data(), int64_t(payload.size()), p));
  return p;
}

// Unparsable text reads as 0, so an absent exiftool value compares as zero.
double Num(const std::string& s) { return std::strtod(s.c_str(), nullptr); }

}  // namespace

// ---- without outside tools ----

TEST(ExifBlock, OursReadsBackAndBadBlocksLeaveTheFieldsAlone) {
  // Fills a full set of fields, including GPS and a thumbnail, to build a block and read it back
  // into a fresh set.
  TIOParamsVals p(nullptr);
  p.HasExifData = true;
  p.ExifMake = "Quorvane";
  p.ExifModel = "Test";
  // A fractional resolution checks that the EXIF resolution keeps 299.5 while the integer DpiX
  // truncates to 299.
  p.SetDpiXFloat(299.5);
  p.SetDpiYFloat(150);
  p.SetEXIFOrientation(3);
  // 1/250 s, which reads back as 0.004.
  p.SetEXIFExposureTime(1.0 / 250);
  p.SetEXIFExposureBiasValue(-0.7);
  p.ExifUserComment = L"two";
  p.ExifGPSVersionID = "2.2.0.0";
  p.ExifGPSLatitudeRef = "N";
  // Degrees, minutes and seconds.
  p.ExifGPSLatitude[0] = 48, p.ExifGPSLatitude[1] = 30, p.ExifGPSLatitude[2] = 15.25;
  // Four flat quadrants of 8 x 8, which JPEG keeps.
  p.ExifThumbnail = std::make_unique<TIEBitmap>(16, 16, ie24RGB);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      p.ExifThumbnail->SetPixelRGB(x, y, TRGB{uint8_t(x < 8 ? 200 : 20), uint8_t(y < 8 ? 30 : 220), 90});
  // ASSERT_GT only checks that the builder produced a block of some size before parsing it.
  const std::vector<uint8_t> block = BuildEXIFBlock(p, true);
  ASSERT_GT(block.size(), 100u);
  // A fresh set, so every value checked below must come from the block.
  TIOParamsVals q(nullptr);
  Parse(q, block);
  EXPECT_TRUE(q.HasExifData);
  EXPECT_EQ(q.ExifMake, "Quorvane");
  EXPECT_EQ(q.ExifOrientation, 3);
  EXPECT_NEAR(q.ExifXResolution, 299.5, 1e-6);
  EXPECT_EQ(q.DpiX, 299);
  EXPECT_NEAR(q.ExifExposureTime, 0.004, 1e-9);
  EXPECT_NEAR(q.ExifExposureBiasValue, -0.7, 1e-6);
  EXPECT_EQ(q.ExifUserComment, L"two");
  EXPECT_EQ(q.ExifGPSVersionID, "2.2.0.0");
  EXPECT_EQ(q.ExifGPSLatitudeRef, "N");
  EXPECT_NEAR(q.ExifGPSLatitude[2], 15.25, 1e-6);
  // The thumbnail comes back upright as it went in, though stored turned.
  ASSERT_TRUE(q.ExifThumbnail && !q.ExifThumbnail->IsEmpty());
  EXPECT_EQ(q.ExifThumbnail->Width(), 16);
  // The sample points are the centres of the four 8 x 8 quadrants, away from the edges where JPEG
  // blurs the colours; the three channel differences together must stay within 12.
  for (auto [x, y] : {std::pair{3, 3}, std::pair{12, 3}, std::pair{3, 12}, std::pair{12, 12}}) {
    const TRGB a = p.ExifThumbnail->GetPixelRGB(x, y), b = q.ExifThumbnail->GetPixelRGB(x, y);
    EXPECT_LE(std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b), 12) << x << "," << y;
  }
  // What was parsed, unchanged, is saved as it was read.
  EXPECT_EQ(EXIFMarkerForSave(q, block.data(), int64_t(block.size())), block);

  // Not EXIF, a cut TIFF, a first directory outside the data: false, nothing touched.
  const std::vector<std::vector<uint8_t>> bad = {
      {'E', 'x', 'i', 'x', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0},
      {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42},
      {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 0xF0, 0, 0, 0, 1, 0},
  };
  // Each bad block must fail and leave the set as constructed: ExifMake still "kept" and
  // HasExifData still false.
  for (const auto& v : bad) {
    TIOParamsVals r(nullptr);
    r.ExifMake = "kept";
    EXPECT_FALSE(ParseEXIFMarker(v.data(), int64_t(v.size()), r));
    EXPECT_EQ(r.ExifMake, "kept");
    EXPECT_FALSE(r.HasExifData);
  }
  // A block without a second page: fields and an empty thumbnail.
  TIOParamsVals plain(nullptr);
  // HasExifData alone with one text field: a block with no thumbnail set.
  plain.HasExifData = true;
  plain.ExifArtist = "me";
  TIOParamsVals r(nullptr);
  // Without a thumbnail the parse still yields a thumbnail object, but an empty one.
  Parse(r, BuildEXIFBlock(plain, true));
  EXPECT_EQ(r.ExifArtist, "me");
  ASSERT_TRUE(r.ExifThumbnail);
  EXPECT_TRUE(r.ExifThumbnail->IsEmpty());
}

// The scratch set a block is read into belongs to no component: a component's
// reset would hand the default 300 DPI to the view of the parameters' owner.
// A block without a resolution leaves that view's resolution alone.
TEST(ExifBlock, ParsingLeavesTheOwnersViewAtItsResolution) {
  // A minimal little-endian block with a single Make entry and no resolution tags.
  const std::vector<uint8_t> block = {
      'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0,  // header, first directory at 8
      1, 0,                                                  // one entry
      0x0F, 0x01, 2, 0, 2, 0, 0, 0, 'A', 0, 0, 0,            // Make, ASCII, "A"
      0, 0, 0, 0};                                           // no next directory
  // The parameters belong to an io object attached to a fake view that starts at 96 DPI, so any
  // resolution the parse hands on would show up in the view.
  TImageLibIO io(nullptr);
  qvtest::FakeView view(ievkImageView);
  io.SetAttachedImageLib(&view);
  ASSERT_EQ(view.DpiX(), 96);
  // The parse writes into io.Params() directly; the view must keep 96 in both directions
  // afterwards.
  ASSERT_TRUE(ParseEXIFMarker(block.data(), int64_t(block.size()), io.Params()));
  EXPECT_EQ(io.Params().ExifMake, "A");
  EXPECT_EQ(view.DpiX(), 96);
  EXPECT_EQ(view.DpiY(), 96);
  // Detaches the view so that io no longer refers to it; the view is declared after io and is
  // destroyed first.
  io.SetAttachedImageLib(nullptr);
}

// A parameter set that read a file with EXIF, GPS and a user comment and then
// one without them holds the unset values, none of the first file's.
TEST(ExifBlock, AFileWithoutExifOrGpsLeavesTheFieldsUnset) {
  // The 2 x 2 picture only carries the tags; its pixels are never checked.
  TIEBitmap picture(2, 2, ie24RGB);
  // Writes a TIFF of the picture with the tags of p and fails the test if the writer's progress
  // aborts.
  const auto save = [&](TIOParamsVals& p) {
    TMemoryStream s;
    qvtest::Progress pr;
    WriteTIFFStream(s, false, &picture, pr.rec, p);
    EXPECT_FALSE(pr.Aborted());
    return qvtest::StreamBytes(s);
  };
  TIOParamsVals full(nullptr);
  full.HasExifData = true;
  // 33434 is the EXIF ExposureTime tag, listed among the tags present next to its value.
  full.ExifTags.push_back(33434);
  full.SetEXIFExposureTime(0.01);
  // The eight-byte comment code is built with an explicit length because its NULs would end a
  // plain string literal.
  full.ExifUserCommentCode = std::string("ASCII\0\0\0", 8);
  full.ExifUserComment = L"old";
  full.ExifGPSVersionID = "2.2.0.0";
  full.ExifGPSLatitudeRef = "N";
  full.ExifGPSLatitude[0] = 48;
  full.ExifGPSAltitudeRef = "1";
  TIOParamsVals bare(nullptr);
  const std::vector<uint8_t> withExif = save(full), without = save(bare);
  // A single set is read into twice, so the second read must reset every field the first one
  // filled.
  TIOParamsVals p(nullptr);
  const auto read = [&](const std::vector<uint8_t>& file) {
    TCustomMemoryStream s(file.data(), int64_t(file.size()));
    qvtest::Progress pr;
    TIEMaskOut mask;
    int pages = 0;
    ReadTIFFStream(nullptr, s, pages, p, pr.rec, true, mask, false, true, false, false, nullptr);
    EXPECT_FALSE(pr.Aborted());
  };
  read(withExif);
  EXPECT_NEAR(p.ExifExposureTime, 0.01, 1e-9);
  EXPECT_EQ(p.ExifUserComment, L"old");
  EXPECT_EQ(p.ExifGPSLatitudeRef, "N");
  EXPECT_EQ(p.ExifGPSAltitudeRef, "1");
  read(without);
  // -1 marks an unset exposure time.
  EXPECT_EQ(p.ExifExposureTime, -1);
  // After a file with no comment, the code is back at its "UNICODE" default, not the first file's
  // "ASCII".
  EXPECT_EQ(p.ExifUserCommentCode, std::string("UNICODE\0", 8));
  EXPECT_TRUE(p.ExifUserComment.empty());
  EXPECT_EQ(p.ExifGPSVersionID, "");
  EXPECT_EQ(p.ExifGPSLatitudeRef, "");
  EXPECT_EQ(p.ExifGPSLatitude[0], 0);
  EXPECT_EQ(p.ExifGPSAltitudeRef, "");
  // Both seed the EXIF target (form 0: an "Exif" marker around the TIFF).
  std::vector<uint8_t> withForm = {0}, withoutForm = {0};
  withForm.insert(withForm.end(), withExif.begin(), withExif.end());
  withoutForm.insert(withoutForm.end(), without.begin(), without.end());
  qvtest::WriteOrCheckFuzzSeeds(
      {{"exif_block", "tiff_with_gps.bin", withForm}, {"exif_block", "tiff_without_exif.bin", withoutForm}});
}

TEST(ExifBlock, TagWriterEntryShapes) {
  TMemoryStream s;
  qvtest::Progress pr;
  // The writer puts out-of-line values into s; entries hold either the value itself or its offset
  // in s.
  TFilterWriter w{s, pr.rec};
  w.Put("x", 1);  // odd, so out-of-line values must align
  TTIFFTagList tags;
  // An empty text gives no entry: tags[0] is tag 2, and nine entries come from ten calls.
  AddTIFFASCIITag(tags, w, 1, "");
  // "abc" and its terminator make 4 bytes, so they fit inline in the value field.
  AddTIFFASCIITag(tags, w, 2, "abc");
  // "abcd" and its terminator make 5 bytes and go out of line; the odd stream position checks the
  // offset is rounded up to an even one.
  AddTIFFASCIITag(tags, w, 3, "abcd");
  // Tag 36864 is ExifVersion, which comes out as UNDEFINED with 4 bytes and no terminator
  // (tags[2]).
  AddTIFFInlineASCIITag(tags, 36864, "0230");
  // tags[3] holds the four version bytes inline, count 4.
  AddTIFFInlineByteTag(tags, 5, TextToGPSVersion("2.2.0.0"));
  // An eight-byte code and the text: count 11 with the ASCII code (tags[4]), count 14 with the
  // empty code on the next line (tags[5]).
  AddTIFFUserCommentTag(tags, w, std::string("ASCII\0\0\0", 8), L"hi");
  AddTIFFUserCommentTag(tags, w, "", L"hi");
  TIOParamsVals p(nullptr);
  p.IptcInfo = std::make_unique<TIEIPTCInfoList>();
  p.IptcInfo->AddItem(2, 5, 1, "x");
  const size_t iptcBytes = p.IptcInfo->SaveToBuffer(false).size();
  // tags[6] counts whole 4-byte words, (iptcBytes + 3) / 4: 13 bytes give 4 words, and the stream
  // must then hold 16 bytes from the IPTC offset.
  AddTIFFIPTCTag(tags, w, p);
  // Inline texts differ from out-of-line ones: this empty one still gets an entry (tags[7], count
  // 0).
  AddTIFFInlineASCIITag(tags, 9, "");
  AddTIFFInlineASCIITag(tags, 10, "ABCDE");
  ASSERT_EQ(tags.size(), 9u);
  EXPECT_EQ(tags[0].Tag, 2);
  EXPECT_EQ(tags[0].Count, 4u);
  EXPECT_EQ(std::memcmp(tags[0].Value, "abc", 4), 0);
  EXPECT_EQ(tags[1].Count, 5u);
  const uint32_t at = TIFFGet32(tags[1].Value, true);
  // Even, despite the odd byte written first.
  EXPECT_EQ(at % 2, 0u);
  EXPECT_EQ(std::memcmp(s.Memory() + at, "abcd", 5), 0);
  EXPECT_EQ(tags[2].Type, ttUNDEFINED);
  EXPECT_EQ(tags[2].Count, 4u);
  EXPECT_EQ(std::memcmp(tags[3].Value, "\2\2\0\0", 4), 0);
  EXPECT_EQ(tags[3].Count, 4u);
  EXPECT_EQ(tags[4].Count, 11u);
  EXPECT_EQ(tags[5].Count, 14u);
  EXPECT_EQ(tags[6].Count, (iptcBytes + 3) / 4);
  EXPECT_NE(iptcBytes % 4, 0u);
  // Everything from the IPTC offset to the stream's end is the padded IPTC data, so its length
  // must be 4 x count.
  EXPECT_EQ(size_t(s.Size() - TIFFGet32(tags[6].Value, true)), 4 * tags[6].Count);  // padded to the words its count says
  // Inline texts: an empty one still an entry, a long one cut to 4, no terminator.
  EXPECT_EQ(std::vector<int>({tags[7].Type, int(tags[7].Count)}), std::vector<int>({ttASCII, 0}));
  EXPECT_EQ(std::vector<int>({tags[8].Type, int(tags[8].Count)}), std::vector<int>({ttASCII, 4}));
  EXPECT_EQ(std::memcmp(tags[8].Value, "ABCD", 4), 0);
}

TEST(ExifBlock, MakerNotesReadAndWriteInTheirByteOrder) {
  // A Nikon note with an "MM" header: a SHORT, a DOUBLE pair out of line
  // (16 bytes) and an ASCII text, offsets from the header.
  std::vector<uint8_t> nikon = {'N', 'i', 'k', 'o', 'n', 0, 2, 0x10, 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8};
  // Big-endian pushers, to match the note's "MM" byte order.
  const auto be16 = [](std::vector<uint8_t>& v, uint16_t x) { v.push_back(uint8_t(x >> 8)), v.push_back(uint8_t(x)); };
  const auto be32 = [&](std::vector<uint8_t>& v, uint32_t x) { be16(v, uint16_t(x >> 16)), be16(v, uint16_t(x)); };
  // Three entries follow the count.
  be16(nikon, 3);
  // Tag 1, SHORT (type 3), count 1, with 0x1234 in the first two bytes of the value field and two
  // bytes of padding.
  be16(nikon, 1), be16(nikon, 3), be32(nikon, 1), be16(nikon, 0x1234), be16(nikon, 0);
  // Tag 2, DOUBLE (type 12), count 2, stored out of line at 50 from the header: the directory at
  // 8, 2 for the count, 36 for three 12-byte entries and 4 for the next-directory link.
  be16(nikon, 2), be16(nikon, 12), be32(nikon, 2), be32(nikon, 8 + 2 + 36 + 4);
  // Tag 3, ASCII (type 2), count 6, "Hello" and its NUL placed right after the 16 bytes of
  // doubles, at 66.
  be16(nikon, 3), be16(nikon, 2), be32(nikon, 6), be32(nikon, 8 + 2 + 36 + 4 + 16);
  // No next directory.
  be32(nikon, 0);
  const double d[2] = {1.5, -2.25};
  // Each double's bits go out high word first, which makes them big-endian given the host's IEEE
  // layout.
  for (double x : d) {
    uint64_t bits;
    std::memcpy(&bits, &x, 8);
    be32(nikon, uint32_t(bits >> 32)), be32(nikon, uint32_t(bits));
  }
  // The explicit length 6 keeps the terminating NUL.
  for (char c : std::string("Hello", 6)) nikon.push_back(uint8_t(c));
  TIETagsHandler h;
  TCustomMemoryStream s(nikon.data(), int64_t(nikon.size()));
  h.ReadMakerNote(s, int64_t(nikon.size()), true);
  ASSERT_EQ(h.EntryCount(), 3);
  EXPECT_TRUE(h.BigEndian());
  const auto& e = h.Entries();
  // Entries are 12 bytes with the value field at 8. The first two bytes still hold 0x1234, which
  // shows the value was swapped as a 2-byte SHORT and not as a 4-byte field.
  EXPECT_EQ(TIFFGet16(e.data() + 8, true), 0x1234);  // swapped as a SHORT, not as a word
  // The second entry's value field (12 + 8) holds the offset of the doubles in the normalized
  // note.
  const uint32_t off = TIFFGet32(e.data() + 12 + 8, true);
  double back[2];
  // The normalized note holds the doubles in host order, so they copy straight back into a double
  // array.
  std::memcpy(back, h.NormalizedNote().data() + off, 16);
  EXPECT_EQ(back[0], 1.5);
  EXPECT_EQ(back[1], -2.25);
  // Written anywhere, it is the same note: "MM" header, big-endian entries.
  TMemoryStream out;
  out.WriteBuffer("pad", 3);
  // An unchanged note is written as the bytes it was read from, whatever the stream position, and
  // the call returns the count written.
  EXPECT_EQ(WriteMakerNote(h, out), int64_t(nikon.size()));
  EXPECT_EQ(std::vector<uint8_t>(out.Memory() + 3, out.Memory() + out.Size()), nikon);
  // Changed, it is rebuilt in the same order and reads back the same.
  h.NormalizedNote()[2 + 8] = 0x99;
  h.IndexEntries();
  TMemoryStream out2;
  const int64_t n = WriteMakerNote(h, out2);
  ASSERT_GT(n, 0);
  TIETagsHandler again;
  out2.SetPosition(0);
  again.ReadMakerNote(out2, n, true);
  EXPECT_EQ(again.NormalizedNote(), h.NormalizedNote());
  // Offset 10 is where the byte-order mark stood in the input, so the rebuilt note keeps its
  // big-endian header.
  EXPECT_EQ(out2.Memory()[10], 'M');

  // QVC: read big-endian, written big-endian too (its byte order as read).
  std::vector<uint8_t> qvc = {'Q', 'V', 'C', 0, 0, 0};
  // One entry: tag 1, LONG (type 4), count 1, with the value 0xA1B2C3D4 and then no next
  // directory.
  be16(qvc, 1), be16(qvc, 1), be16(qvc, 4), be32(qvc, 1), be32(qvc, 0xA1B2C3D4), be32(qvc, 0);
  TIETagsHandler q;
  TCustomMemoryStream qs(qvc.data(), int64_t(qvc.size()));
  q.ReadMakerNote(qs, int64_t(qvc.size()), true);
  ASSERT_EQ(q.EntryCount(), 1);
  // The LONG comes back whole, swapped as a 4-byte value.
  EXPECT_EQ(TIFFGet32(q.Entries().data() + 8, true), 0xA1B2C3D4u);
  TMemoryStream qo;
  WriteMakerNote(q, qo);
  // Unchanged, the note is written out byte for byte as it was read.
  EXPECT_EQ(std::vector<uint8_t>(qo.Memory(), qo.Memory() + qo.Size()), qvc);

  // Leica: no header, offsets counted from the note's first byte wherever the
  // note lies, on reading and on writing a changed note elsewhere.
  const auto le16 = [](std::vector<uint8_t>& v, uint16_t x) { v.push_back(uint8_t(x)), v.push_back(uint8_t(x >> 8)); };
  const auto le32 = [&](std::vector<uint8_t>& v, uint32_t x) { le16(v, uint16_t(x)), le16(v, uint16_t(x >> 16)); };
  std::vector<uint8_t> leica = {'L', 'E', 'I', 'C', 'A', 0, 0, 0};
  le16(leica, 2);
  // Tag 3, SHORT, count 1, value 7.
  le16(leica, 3), le16(leica, 3), le32(leica, 1), le16(leica, 7), le16(leica, 0);
  // Tag 0x10, ASCII, count 8, out of line at 38 from the note's first byte: the 8-byte header, 2
  // for the count, 24 for two entries and 4 for the link.
  le16(leica, 0x10), le16(leica, 2), le32(leica, 8), le32(leica, 8 + 2 + 24 + 4);
  le32(leica, 0);
  for (char c : std::string("Leica M", 8)) leica.push_back(uint8_t(c));
  // The note sits at offset 100 behind 0xEE filler, so offsets counted from the stream's start
  // would land in the filler.
  std::vector<uint8_t> placed(100, 0xEE);
  placed.insert(placed.end(), leica.begin(), leica.end());
  TIETagsHandler l;
  TCustomMemoryStream ls(placed.data(), int64_t(placed.size()));
  ls.SetPosition(100);
  l.ReadMakerNote(ls, int64_t(leica.size()), true);
  ASSERT_EQ(l.EntryCount(), 2);
  // The offset of the text within the normalized note.
  const uint32_t textAt = TIFFGet32(l.Entries().data() + 12 + 8, true);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(l.NormalizedNote().data() + textAt), 7), "Leica M");
  l.NormalizedNote()[2 + 8] = 9;  // the SHORT changes: the note is rebuilt
  l.IndexEntries();
  TMemoryStream lo;
  lo.WriteBuffer("pad", 3);
  const int64_t ln = WriteMakerNote(l, lo);
  ASSERT_GT(ln, 0);
  const uint8_t* written = lo.Memory() + 3;
  // Skips the 8-byte header, the count and the first entry to reach the second entry's value
  // field, which holds the text offset counted from the note's own start and not from the stream,
  // where the note starts at 3.
  const uint32_t rel = TIFFGet32(written + 8 + 2 + 12 + 8, true);
  // The text's 8 bytes must lie inside the written note.
  ASSERT_LE(int64_t(rel) + 8, ln);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(written + rel), 7), "Leica M");
  TIETagsHandler lb;
  lo.SetPosition(3);
  lb.ReadMakerNote(lo, ln, true);
  // Reading the written note back gives the same normalized note.
  EXPECT_EQ(lb.NormalizedNote(), l.NormalizedNote());

  // Dropped: 300 entries; a Fuji directory offset past the note.
  std::vector<uint8_t> many = {'Q', 'V', 'C', 0, 0, 0};
  // A note of 300 zero entries; the reader drops it with no entries and no raw data.
  be16(many, 300);
  many.resize(many.size() + 300 * 12 + 4, 0);
  TIETagsHandler m;
  TCustomMemoryStream ms(many.data(), int64_t(many.size()));
  m.ReadMakerNote(ms, int64_t(many.size()), true);
  EXPECT_EQ(m.EntryCount(), 0);
  EXPECT_TRUE(m.RawData().empty());
  std::vector<uint8_t> fuji = {'F', 'U', 'J', 'I', 'F', 'I', 'L', 'M', 0xFF, 0xFF, 0, 0, 0, 0};
  TIETagsHandler f;
  TCustomMemoryStream fs(fuji.data(), int64_t(fuji.size()));
  f.ReadMakerNote(fs, int64_t(fuji.size()), true);
  EXPECT_EQ(f.EntryCount(), 0);
}

TEST(ExifBlock, FindTIFFHeaderAndRawExif) {
  // 300 bytes with no TIFF header in them.
  std::vector<uint8_t> junk(300, 0x55);
  // A TIFF header whose first directory offset points far past the data, so the search must not
  // accept it and returns -1.
  const std::vector<uint8_t> pastEnd = {'I', 'I', 42, 0, 0, 0, 1, 0};
  std::vector<uint8_t> a = junk;
  a.insert(a.end(), pastEnd.begin(), pastEnd.end());
  TCustomMemoryStream sa(a.data(), int64_t(a.size()));
  EXPECT_EQ(FindTIFFHeader(sa), -1);
  TIOParamsVals p(nullptr);
  p.HasExifData = true;
  p.ExifMake = "Cam";
  // A block placed at 300 behind the filler; the search started at 10 reports 290, the distance
  // from where the stream stood, and leaves the position at 10.
  const std::vector<uint8_t> block = BuildEXIFBlock(p, false);
  std::vector<uint8_t> b = junk;
  b.insert(b.end(), block.begin(), block.end());
  TCustomMemoryStream sb(b.data(), int64_t(b.size()));
  sb.SetPosition(10);
  EXPECT_EQ(FindTIFFHeader(sb), 290);
  EXPECT_EQ(sb.Position(), 10);
  sb.SetPosition(300);
  TIOParamsVals r(nullptr);
  // ReadRawEXIF reads from the current position and puts it back at 300 afterwards.
  EXPECT_TRUE(ReadRawEXIF(sb, r));
  EXPECT_EQ(sb.Position(), 300);
  EXPECT_EQ(r.ExifMake, "Cam");
  TIOParamsVals t(nullptr);
  // ReadTIFFEXIF finds the same Make from the same stream.
  EXPECT_TRUE(ReadTIFFEXIF(sb, t));
  EXPECT_EQ(t.ExifMake, "Cam");
}

// ---- against the tools ----

TEST(ExifOracle, CameraFilesParseAsExiftoolAndExiv2Say) {
  if (!HaveTools() || !qvtest::HaveInstalled(std::string(kGdkTests) + "issue70.jpg", "gdk-pixbuf-tests"))
    GTEST_SKIP() << "exiftool, exiv2, djpeg or gdk-pixbuf's test files missing";
  qvtest::TempDir dir;
  for (const char* name : {"bug725582-testrotate.jpg", "issue70.jpg"}) {
    SCOPED_TRACE(name);
    const std::string file = std::string(kGdkTests) + name;
    const auto bytes = qvtest::ReadFileBytes(file);
    TIOParamsVals p(nullptr);
    // Parses the file's own EXIF segment, to compare with what the tools list for the file.
    Parse(p, ExifPayload(bytes));
    // -n gives numeric values, so ExposureTime reads as 0.004 rather than 1/250 and Orientation as
    // its number.
    auto t = Exiftool("-n -EXIF:all", file);
    // Looks keys up with count so a missing key gives an empty string and does not add an entry to
    // t.
    const auto str = [&](const char* k) { return t.count(k) ? t[k] : std::string(); };
    EXPECT_EQ(p.ExifMake, str("[IFD0] Make"));
    EXPECT_EQ(p.ExifModel, str("[IFD0] Model"));
    EXPECT_EQ(p.ExifDateTimeOriginal, str("[ExifIFD] DateTimeOriginal"));
    // Optional tags are compared only when exiftool lists them for this file.
    if (t.count("[IFD0] Orientation")) { EXPECT_EQ(p.ExifOrientation, std::stoi(t["[IFD0] Orientation"])); }
    if (t.count("[ExifIFD] ExposureTime")) { EXPECT_NEAR(p.ExifExposureTime, Num(t["[ExifIFD] ExposureTime"]), 1e-6); }
    if (t.count("[ExifIFD] FNumber")) { EXPECT_NEAR(p.ExifFNumber, Num(t["[ExifIFD] FNumber"]), 1e-6); }
    if (t.count("[ExifIFD] FocalLength")) { EXPECT_NEAR(p.ExifFocalLength, Num(t["[ExifIFD] FocalLength"]), 1e-6); }
    if (t.count("[ExifIFD] ISO")) { EXPECT_EQ(p.ExifISOSpeedRatings[0], std::stoi(t["[ExifIFD] ISO"])); }
    if (t.count("[GPS] GPSLatitude")) {
      // Turns our degrees, minutes and seconds into decimal degrees, the form -n prints: 48, 30, 0
      // gives 48.5.
      const double deg = p.ExifGPSLatitude[0] + p.ExifGPSLatitude[1] / 60 + p.ExifGPSLatitude[2] / 3600;
      EXPECT_NEAR(deg, Num(t["[GPS] GPSLatitude"]), 1e-5);
      EXPECT_EQ(p.ExifGPSLatitudeRef, str("[GPS] GPSLatitudeRef"));
      // exiftool prints the version as "2 2 0 0", compared after turning spaces into dots; when it
      // lists none, our value is compared with itself and nothing is checked.
      EXPECT_EQ(p.ExifGPSVersionID, str("[GPS] GPSVersionID").empty() ? p.ExifGPSVersionID : [&] {
        std::string v = str("[GPS] GPSVersionID");
        for (char& c : v)
          if (c == ' ') c = '.';
        return v;
      }());
    }
    // exiv2 agrees on the camera.
    std::string model;
    qvtest::RunCommand("exiv2 -q -K Exif.Image.Model -Pv '" + file + "'", &model);
    while (!model.empty() && (model.back() == '\n' || model.back() == ' ')) model.pop_back();
    // Only the first model.size() characters of ours are compared, so extra characters after
    // exiv2's trimmed value do not fail.
    EXPECT_EQ(p.ExifModel.substr(0, model.size()), model);
    // The thumbnail is the one exiftool extracts, as djpeg decodes it.
    const std::string thumb = dir.File("thumb.jpg");
    // exiftool -b writes the raw thumbnail; a file without one leaves thumb.jpg empty and the
    // pixel check is skipped.
    qvtest::RunCommand("exiftool -b -ThumbnailImage '" + file + "' > " + thumb);
    if (std::filesystem::file_size(thumb) > 0) {
      ASSERT_EQ(qvtest::RunCommand("djpeg -dct int -ppm " + thumb + " > " + dir.File("thumb.ppm")), 0);
      const auto ppm = qvtest::ReadFileBytes(dir.File("thumb.ppm"));
      int w = 0, h = 0, maxv = 0, n = 0;
      // %n records the header length; the pixels start after the single whitespace byte at n.
      std::sscanf(reinterpret_cast<const char*>(ppm.data()), "P6 %d %d %d%n", &w, &h, &maxv, &n);
      ASSERT_TRUE(p.ExifThumbnail && !p.ExifThumbnail->IsEmpty());
      // Ours is turned upright: compare against the turned-back copy.
      TIEBitmap stored;
      stored.Assign(p.ExifThumbnail.get());
      const int o = p.ExifOrientation;
      // Applying the orientation again undoes it for the self-inverse flips and half turn (2, 3,
      // 4, 5, 7), while the two quarter turns 6 and 8 undo each other, hence the swap.
      ApplyExifOrientation(stored, o == 6 ? 8 : o == 8 ? 6 : o);
      ASSERT_EQ(stored.Width(), w);
      ASSERT_EQ(stored.Height(), h);
      int worst = 0;
      const uint8_t* px = ppm.data() + n + 1;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const TRGB c = stored.GetPixelRGB(x, y);
          const uint8_t* q = px + 3 * (size_t(y) * size_t(w) + size_t(x));
          worst = std::max({worst, std::abs(c.r - q[0]), std::abs(c.g - q[1]), std::abs(c.b - q[2])});
        }
      // Two levels allow for decoder differences in the IDCT.
      EXPECT_LE(worst, 2);
    }
  }
  // The Panasonic note is recognised and holds what exiftool lists.
  TIOParamsVals p(nullptr);
  Parse(p, ExifPayload(qvtest::ReadFileBytes(std::string(kGdkTests) + "bug725582-testrotate.jpg")));
  // The note's checks run only when exiftool lists maker note tags for the file.
  if (Exiftool("-MakerNotes:all", std::string(kGdkTests) + "bug725582-testrotate.jpg").size() > 0) {
    EXPECT_EQ(p.ExifMakerNote->DeviceInfo().Signature.substr(0, 9), "Panasonic");
    EXPECT_GT(p.ExifMakerNote->EntryCount(), 10);
  }
}

TEST(ExifOracle, LoadAndSaveKeepsEveryTagButTheChangedOnes) {
  if (!HaveTools()) GTEST_SKIP() << "exiftool, exiv2 or djpeg missing";
  qvtest::TempDir dir;
  std::vector<std::string> files;
  // gdk-pixbuf's camera files, named in a skip at the end where they are not installed.
  std::string missing;
  // Missing camera files are collected here and the test runs on without them.
  for (const char* name : {"bug725582-testrotate.jpg", "issue70.jpg"})
    if (qvtest::HaveInstalled(std::string(kGdkTests) + name, "gdk-pixbuf-tests"))
      files.push_back(std::string(kGdkTests) + name);
    else
      missing += std::string(" ") + kGdkTests + name;
  // exiftool-made blocks: both byte orders, GPS, a comment code and a thumbnail.
  qvtest::WriteFileBytes(dir.File("src.ppm"), Ppm(64, 48));
  qvtest::WriteFileBytes(dir.File("thumbsrc.ppm"), Ppm(16, 12));
  ASSERT_EQ(qvtest::RunCommand("cjpeg " + dir.File("thumbsrc.ppm") + " > " + dir.File("thumb.jpg")), 0);
  // One exiftool-made file per byte order.
  for (const char* order : {"II", "MM"}) {
    const std::string f = dir.File(std::string("made-") + order + ".jpg");
    ASSERT_EQ(qvtest::RunCommand("cjpeg -quality 90 " + dir.File("src.ppm") + " > " + f), 0);
    // Orientation#=6 writes the number directly, and ResolutionUnit=cm makes the saved resolution
    // need converting to inches.
    ASSERT_EQ(qvtest::RunCommand(std::string("exiftool -q -overwrite_original -ExifByteOrder=") +
                                 (order[0] == 'I' ? "Little-endian" : "Big-endian") +
                                 " -Make=Quorvane -Model='Test camera' -Artist=someone -Copyright='(c) us' "
                                 "-DateTimeOriginal='2024:05:06 07:08:09' -ExposureTime=1/250 -FNumber=5.6 "
                                 "-ExposureCompensation=-0.7 -ISO=200 -Orientation#=6 -XResolution=118.11 "
                                 "-YResolution=118.11 -ResolutionUnit=cm -ComponentsConfiguration='1 2 3 0' "
                                 "-InteropIndex=R98 -LensModel='Zoom 18-55' -GPSLatitude=48.5 -GPSLatitudeRef=N "
                                 "-GPSLongitude=2.25 -GPSLongitudeRef=E -GPSAltitude=35 -GPSAltitudeRef=0 "
                                 "-UserComment='kept as it was' '-ThumbnailImage<=" +
                                 dir.File("thumb.jpg") + "' " + f),
              0);
    files.push_back(f);
  }
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    const auto bytes = qvtest::ReadFileBytes(file);
    const auto payload = ExifPayload(bytes);
    ASSERT_FALSE(payload.empty());
    // Unchanged: the block goes back byte for byte.
    TIOParamsVals p(nullptr);
    Parse(p, payload);
    // With nothing changed, the block comes back byte for byte.
    EXPECT_EQ(EXIFMarkerForSave(p, payload.data(), int64_t(payload.size())), payload);
    // Changed: rebuilt, and exiftool sees the same tags but the one changed.
    p.ExifArtist = "changed by us";
    const auto rebuilt = EXIFMarkerForSave(p, payload.data(), int64_t(payload.size()));
    ASSERT_FALSE(rebuilt.empty());
    const std::string saved = dir.File("saved.jpg");
    // The original file with only its EXIF segment swapped, for exiftool to list.
    qvtest::WriteFileBytes(saved, WithExif(bytes, rebuilt));
    // Offsets move; an empty description is not written; the resolution is
    // written in dots per inch, whatever unit the block read used.
    const std::vector<std::string> skip = {"Artist", "ThumbnailOffset", "ThumbnailLength", "ExifByteOrder",
                                           "ImageDescription : \n", "[IFD0] ResolutionUnit", "[IFD0] XResolution",
                                           "[IFD0] YResolution"};
    const std::string args = "-EXIF:all -MakerNotes:all";
    // Both listings, minus the skipped lines, must match line for line.
    EXPECT_EQ(Lines(Exiftool(args, saved), skip), Lines(Exiftool(args, file), skip));
    auto was = Exiftool(args, file), now = Exiftool(args, saved);
    // Per centimetre times 2.54 gives per inch: 118.11 becomes 300.0 within 0.01.
    const double perInch = was["[IFD0] ResolutionUnit"] == "cm" ? 2.54 : 1.0;
    // "inches" is expected only when the original block had a unit at all.
    EXPECT_EQ(now["[IFD0] ResolutionUnit"], was.count("[IFD0] ResolutionUnit") ? "inches" : "");
    for (const char* key : {"[IFD0] XResolution", "[IFD0] YResolution"})
      EXPECT_NEAR(Num(now[key]), Num(was[key]) * perInch, 0.01) << key;
    EXPECT_EQ(Exiftool("-EXIF:Artist", saved)["[IFD0] Artist"], "changed by us");
    // exiftool's checks find nothing the block read did not have.
    std::string before, after;
    // Validation warnings before and after, sorted; every warning for the saved file must appear
    // somewhere in the original's.
    qvtest::RunCommand("exiftool -validate -warning -a -s '" + file + "' | grep -v 'Validate' | sort", &before);
    qvtest::RunCommand("exiftool -validate -warning -a -s '" + saved + "' | grep -v 'Validate' | sort", &after);
    std::istringstream in(after);
    std::string line;
    while (std::getline(in, line)) EXPECT_NE(before.find(line), std::string::npos) << "new warning: " << line;
  }
  // The skip comes after every available file has been checked, so the missing ones are reported
  // without losing the others' results.
  if (!missing.empty()) GTEST_SKIP() << qvtest::kFileMissing << missing.substr(1);
}

TEST(ExifOracle, OrientationsTurnUprightAsPillowDoes) {
  if (!HaveTools() || !qvtest::HavePython("PIL"))
    GTEST_SKIP() << "exiftool, cjpeg or Pillow missing";
  qvtest::TempDir dir;
  qvtest::WriteFileBytes(dir.File("src.ppm"), Ppm(24, 16));
  qvtest::WriteFileBytes(dir.File("thumbsrc.ppm"), Ppm(12, 8));
  // Quality 100 with 1x1 sampling keeps the quadrant colours close to the source, so the tolerance
  // below stays small.
  ASSERT_EQ(qvtest::RunCommand("cjpeg -quality 100 -sample 1x1 " + dir.File("thumbsrc.ppm") + " > " + dir.File("t.jpg")), 0);
  // The sheet: each orientation's picture and thumbnail side by side.
  TIEBitmap sheet(8 * 28, 2 * 28, ie24RGB);
  // A white background around the pictures.
  sheet.Fill(0x00FFFFFF);
  for (int o = 1; o <= 8; ++o) {
    SCOPED_TRACE(o);
    const std::string f = dir.File("o" + std::to_string(o) + ".jpg");
    ASSERT_EQ(qvtest::RunCommand("cjpeg -quality 100 -sample 1x1 " + dir.File("src.ppm") + " > " + f), 0);
    ASSERT_EQ(qvtest::RunCommand("exiftool -q -overwrite_original -Orientation#=" + std::to_string(o) +
                                 " '-ThumbnailImage<=" + dir.File("t.jpg") + "' " + f),
              0);
    // Pillow's exif_transpose gives the reference upright picture, saved as an RGB PPM.
    ASSERT_EQ(qvtest::RunCommand("/usr/bin/python3 -c \"from PIL import Image, ImageOps; "
                                 "ImageOps.exif_transpose(Image.open('" + f + "')).convert('RGB').save('" +
                                 dir.File("want.ppm") + "')\""),
              0);
    const auto bytes = qvtest::ReadFileBytes(f);
    TCustomMemoryStream s(bytes.data(), int64_t(bytes.size()));
    TIEBitmap b;
    TIOParamsVals p(nullptr);
    // With this set, the read turns the picture upright, so the orientation the set reports
    // afterwards is 1.
    p.JpegApplyOrientation = true;
    qvtest::Progress pr;
    ReadJpegStream(s, nullptr, &b, TJpegReadOptions{}, pr.rec, p);
    ASSERT_FALSE(pr.Aborted());
    EXPECT_EQ(p.ExifOrientation, 1);
    const auto want = qvtest::ReadFileBytes(dir.File("want.ppm"));
    int w = 0, h = 0, maxv = 0, n = 0;
    std::sscanf(reinterpret_cast<const char*>(want.data()), "P6 %d %d %d%n", &w, &h, &maxv, &n);
    ASSERT_EQ(b.Width(), w);
    ASSERT_EQ(b.Height(), h);
    int worst = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const TRGB c = b.GetPixelRGB(x, y);
        const uint8_t* q = want.data() + n + 1 + 3 * (size_t(y) * size_t(w) + size_t(x));
        worst = std::max({worst, std::abs(c.r - q[0]), std::abs(c.g - q[1]), std::abs(c.b - q[2])});
      }
    // Eight levels of difference allowed for decoder differences.
    EXPECT_LE(worst, 8);
    // The thumbnail is upright too: the same quadrants as the picture.
    ASSERT_TRUE(p.ExifThumbnail && !p.ExifThumbnail->IsEmpty());
    // The thumbnail is turned as well, so its landscape or portrait shape must match the
    // picture's.
    EXPECT_EQ(p.ExifThumbnail->Width() > p.ExifThumbnail->Height(), w > h);
    const TRGB tc = p.ExifThumbnail->GetPixelRGB(0, 0), pc = b.GetPixelRGB(0, 0);
    // Top-left corners must agree within a total of 30 across the channels.
    EXPECT_LE(std::abs(tc.r - pc.r) + std::abs(tc.g - pc.g) + std::abs(tc.b - pc.b), 30);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) sheet.SetPixelRGB((o - 1) * 28 + x, y, b.GetPixelRGB(x, y));
    TIEBitmap& t = *p.ExifThumbnail;
    for (int y = 0; y < t.Height(); ++y)
      for (int x = 0; x < t.Width(); ++x) sheet.SetPixelRGB((o - 1) * 28 + x, 28 + y, t.GetPixelRGB(x, y));
  }
  // The sheet goes to the build directory for a person to look at; nothing checks it.
  const auto out = std::filesystem::path(QV_BINARY_DIR) / "test-output";
  std::filesystem::create_directories(out);
  TMemoryStream png;
  TIOParamsVals pp(nullptr);
  qvtest::Progress pr;
  WritePNGStream(png, sheet, pp, nullptr, pr.rec);
  qvtest::WriteFileBytes((out / "exif_orientations.png").string(), qvtest::StreamBytes(png));
}

// ---- fuzz seeds (checked in under fuzz/corpus, rewritten with QV_WRITE_FUZZ_SEEDS set) ----

namespace {

// Seeds keyed "target/file"; the first byte of each picks that target's input form.
std::map<std::string, std::vector<uint8_t>> FuzzSeeds() {
  std::map<std::string, std::vector<uint8_t>> seeds;
  // An EXIF block with a thumbnail and a Nikon note.
  TIOParamsVals p(nullptr);
  p.HasExifData = true;
  p.ExifMake = "NIKON";
  p.SetEXIFFNumber(4);
  p.ExifGPSVersionID = "2.2.0.0";
  p.ExifThumbnail = qvtest::Gradient(8, 6);
  std::vector<uint8_t> nikon = {'N', 'i', 'k', 'o', 'n', 0, 2, 0x10, 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0,
                                2, 0, 1, 0, 3, 0, 1, 0, 0, 0, 5, 0, 0, 0, 2, 0, 2, 0, 6, 0, 0, 0,
                                38, 0, 0, 0, 0, 0, 0, 0, 'a', 'b', 'c', 'd', 'e', 0};
  TCustomMemoryStream ns(nikon.data(), int64_t(nikon.size()));
  // The note is read into the set so the built block carries it alongside the thumbnail.
  p.ExifMakerNote->ReadMakerNote(ns, int64_t(nikon.size()), true);
  std::vector<uint8_t> block = BuildEXIFBlock(p, false);
  // Form byte 0 in front of the block.
  block.insert(block.begin(), 0);
  seeds["exif_block/block.bin"] = block;
  // A note of each device.
  const std::pair<const char*, std::string> makers[] = {
      {"sony", std::string("SONY DSC \0\0\0", 12)}, {"nikon", std::string("Nikon\0\2\x10\0\0II*\0\x08\0\0\0", 18)},
      {"qvc", std::string("QVC\0\0\0", 6)},          {"epson", std::string("EPSON\0\1\0", 8)},
      {"nikon1", std::string("Nikon\0\1\0", 8)},     {"panasonic", std::string("Panasonic\0\0\0", 12)},
      {"fuji", std::string("FUJIFILM\x0c\0\0\0", 12)}, {"leica", std::string("LEICA\0\0\0", 8)},
      {"plain", std::string()}};
  // Each device seed is form byte 1, the device's header, the same directory bytes and then
  // filler.
  for (const auto& [name, head] : makers) {
    std::vector<uint8_t> v = {1};
    v.insert(v.end(), head.begin(), head.end());
    const uint8_t dir[] = {2, 0, 1, 0, 3, 0, 1, 0, 0, 0, 7, 0, 0, 0, 2, 0, 12, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    v.insert(v.end(), dir, dir + sizeof dir);
    // 12 bytes of 0x40 after the directory.
    v.resize(v.size() + 12, 0x40);
    seeds[std::string("exif_block/note-") + name + ".bin"] = v;
  }
  // Form byte 2 and 39 bytes of 0x11 (40 in all), then a block, as in the search for a TIFF
  // header.
  std::vector<uint8_t> raw = {2};
  raw.resize(40, 0x11);
  const std::vector<uint8_t> plain = BuildEXIFBlock(p, false);
  raw.insert(raw.end(), plain.begin(), plain.end());
  seeds["exif_block/raw.bin"] = raw;
  // A one-page TIFF to insert into.
  TMemoryStream t;
  qvtest::Progress pr;
  TIOParamsVals tp(nullptr);
  auto g = qvtest::Gradient(4, 3);
  WriteTIFFStream(t, false, g.get(), pr.rec, tp);
  // Form byte 1 in front of the TIFF bytes.
  std::vector<uint8_t> ins = {1};
  const auto tb = qvtest::StreamBytes(t);
  ins.insert(ins.end(), tb.begin(), tb.end());
  seeds["tiff_insert/one-page.bin"] = ins;
  return seeds;
}

}  // namespace

TEST(FuzzSeeds, ExifAndInsertSeedsWrittenWhenAskedAndPresent) {
  // Set and non-empty, the variable names the directory the seeds are written to; otherwise each
  // seed must already exist under fuzz/corpus in the source tree.
  const char* out = std::getenv("QV_WRITE_FUZZ_SEEDS");
  for (const auto& [name, bytes] : FuzzSeeds()) {
    if (out && *out) {
      const auto file = std::filesystem::path(out) / name;
      std::filesystem::create_directories(file.parent_path());
      qvtest::WriteFileBytes(file.string(), bytes);
      // When writing, the existence check is skipped.
      continue;
    }
    const auto file = std::filesystem::path(QV_SOURCE_DIR) / "fuzz" / "corpus" / name;
    EXPECT_TRUE(std::filesystem::exists(file)) << file << " is missing: write the seeds again";
  }
}
