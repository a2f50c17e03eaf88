// The PSD filter on hand-made documents: layers, user masks, resources,
// every colour mode the filter reads, the writer's forms and PackBits, and
// hostile sections.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "imaging/core/ie_view_link.h"
#include "imaging/formats/format_filters.h"
#include "imaging/special/special_formats.h"
#include "imaging/formats/psd_filter.h"
#include "imaging/io/ie_filters.h"
#include "imaging/io/image_lib_io.h"
#include "imaging/views/image_view_layer.h"
#include "imaging/views/psd_view_layers.h"
#include "platform/rtl/lists.h"
#include "tests/imaging/formats/filter_test_streams.h"
#include "tests/imaging/formats/format_test_util.h"
#include "tests/imaging/io/io_test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using qvtest::Progress;

// Builds PSD documents byte by byte and feeds them to ReadPSDStream from memory, then checks the
// resulting bitmap, layer records, params and the refusal text in the progress record. The writer
// tests go the other way: they encode bitmaps with WritePSDStream and read header fields and
// resource blocks back at fixed offsets. Psd::Build lays out the header, colour mode data,
// resources and an optional layer section, then appends the merged bytes exactly as given, so each
// test supplies the merged compression word itself. ReadBytes and WriteBytes each wrap one call
// and report the outcome through Progress. The tests that go through TImageLibIO or IEFilters()
// first register the filters inside a FilterSlotsScope.
void Be16(Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)}); }
void Be32(Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}); }
void Append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

// Makes one image resource block: signature, id, a zero word for an empty name, the data length,
// and the data padded to an even size. Three bytes of data give 4+2+2+4+3+1 = 16 bytes.
Bytes Resource(uint16_t id, const Bytes& data) {
  Bytes b = {'8', 'B', 'I', 'M'};
  Be16(b, id);
  Be16(b, 0);
  Be32(b, uint32_t(data.size()));
  Append(b, data);
  // The padding byte is not counted in the length field. ResourceIds and the thumbnail scan skip
  // blocks by size + (size & 1) to match.
  if (data.size() & 1) b.push_back(0);
  return b;
}

// One layer channel as the layer record describes it. The length written for it is data.size(), so
// the compression word counts toward that length.
struct Channel {
  int id;
  Bytes data;  // compression word and rows, as stored
};

// Raw rows of one channel.
Channel RawChannel(int id, const Bytes& rows) {
  // The leading zero word is compression 0, which means raw rows follow.
  Channel c{id, {0, 0}};
  Append(c.data, rows);
  return c;
}

// The fields of one layer record. The rectangle is stored as given, so an upside-down or oversized
// rectangle can be built for the hostile tests. When mask is set, a 20-byte user mask block with
// its own rectangle is written.
struct Layer {
  int top = 0, left = 0, bottom = 0, right = 0;
  uint8_t opacity = 255, flags = 0;
  std::string name = "layer";
  std::vector<Channel> channels;
  bool mask = false;
  int maskTop = 0, maskLeft = 0, maskBottom = 0, maskRight = 0;
};

// Defaults to a 2 x 1 image, depth 8, mode 3 (RGB) with 3 channels. Only the fields a test sets
// change the header.
struct Psd {
  int channels = 3, width = 2, height = 1, depth = 8, mode = 3;
  Bytes modeData, resources;
  std::vector<Layer> layers;
  Bytes merged;  // compression word, counts and rows
  Bytes Build() const {
    Bytes b = {'8', 'B', 'P', 'S'};
    // Version 1, then six reserved zero bytes. This puts the channel count at offset 12, the depth
    // at 22, the mode at 24 and the colour mode data length at 26, which the tests read directly.
    Be16(b, 1);
    b.resize(b.size() + 6, 0);
    Be16(b, uint32_t(channels));
    Be32(b, uint32_t(height));
    Be32(b, uint32_t(width));
    Be16(b, uint32_t(depth));
    Be16(b, uint32_t(mode));
    Be32(b, uint32_t(modeData.size()));
    Append(b, modeData);
    Be32(b, uint32_t(resources.size()));
    Append(b, resources);
    Bytes info;
    // With no layers the info stays empty, so the whole layer and mask section is written with
    // length 0.
    if (!layers.empty()) {
      Be16(info, uint32_t(layers.size()));
      for (const Layer& l : layers) {
        // Negative coordinates wrap through uint32_t as two's complement, so a top of -1 reads
        // back as PosY -1.
        for (int v : {l.top, l.left, l.bottom, l.right}) Be32(info, uint32_t(v));
        Be16(info, uint32_t(l.channels.size()));
        // The channel id goes through int16_t, so -1 is stored as 0xFFFF and -2 as 0xFFFE.
        for (const Channel& c : l.channels) Be16(info, uint32_t(int16_t(c.id))), Be32(info, uint32_t(c.data.size()));
        // Blend signature, blend key "norm", then opacity, a zero clipping byte, the flags byte
        // and a filler byte.
        Append(info, {'8', 'B', 'I', 'M', 'n', 'o', 'r', 'm', l.opacity, 0, l.flags, 0});
        Bytes extra;
        if (l.mask) {
          // 20 bytes of mask data: the four rectangle values (16 bytes) and four zero bytes.
          Be32(extra, 20);
          for (int v : {l.maskTop, l.maskLeft, l.maskBottom, l.maskRight}) Be32(extra, uint32_t(v));
          Append(extra, {0, 0, 0, 0});
        } else {
          Be32(extra, 0);
        }
        // Blending ranges length 0, then the name as a Pascal string.
        Be32(extra, 0);
        extra.push_back(uint8_t(l.name.size()));
        extra.insert(extra.end(), l.name.begin(), l.name.end());
        while (extra.size() % 4) extra.push_back(0);
        Be32(info, uint32_t(extra.size()));
        Append(info, extra);
      }
      // All channel data follows every record, in record order and channel order. The reader
      // therefore finds each channel only by summing the lengths declared before it.
      for (const Layer& l : layers)
        for (const Channel& c : l.channels) Append(info, c.data);
    }
    Bytes section;
    // Section layout: the layer info length, the info itself, then a zero global mask length. The
    // layer count therefore sits 8 bytes after the outer section length.
    if (!info.empty()) {
      Be32(section, uint32_t(info.size()));
      Append(section, info);
      Be32(section, 0);
    }
    Be32(b, uint32_t(section.size()));
    Append(b, section);
    // The merged bytes are appended unchanged, so they must begin with their own compression word
    // (and row counts when PackBits is used).
    Append(b, merged);
    return b;
  }
};

// Holds everything one read produces, so a test can inspect the bitmap, params, layer list and
// progress record together.
struct Read {
  TIEBitmap bitmap;
  TIOParamsVals params{nullptr};
  TPSDLayerList layers;
  Progress progress;
};

// loadLayers and the layer list go to the reader as separate arguments. native sets
// NativePixelFormat, which the palette, grey16 and Lab tests need to get their stored format back.
std::unique_ptr<Read> ReadBytes(const Bytes& bytes, bool loadLayers = false, bool native = false) {
  auto r = std::make_unique<Read>();
  r->params.NativePixelFormat = native;
  TCustomMemoryStream s(bytes.data(), int64_t(bytes.size()));
  ReadPSDStream(s, &r->bitmap, r->params, &r->layers, loadLayers, r->progress.rec);
  return r;
}

// Returns whatever reached the stream, even when the write aborted. The ie32f case relies on this
// to see an empty result.
Bytes WriteBytes(TIEBitmap& b, TIOParamsVals& params, const TPSDLayerList* layers = nullptr, bool* aborted = nullptr) {
  TMemoryStream out;
  Progress progress;
  WritePSDStream(out, params, progress.rec, layers, &b);
  if (aborted) *aborted = progress.Aborted();
  return qvtest::StreamBytes(out);
}

using qvtest::Pixels;

// A 2 x 1 RGB document with a raw merged image of red 1 2, green 3 4, blue 5 6.
Psd SmallRgb() {
  // Raw planar rows, one per channel, each 2 pixels wide. Pixels shows them as RGB triples:
  // "010305 020406|".
  Psd p;
  p.merged = {0, 0, 1, 2, 3, 4, 5, 6};
  return p;
}

// The layer is one row by two pixels at (left, top). Channel c holds value + c in both pixels, so
// a value of 20 shows as "141516".
Layer RgbLayer(int top, int left, uint8_t value, const std::string& name) {
  Layer l;
  l.top = top, l.left = left, l.bottom = top + 1, l.right = left + 2, l.name = name;
  for (int c = 0; c < 3; ++c) l.channels.push_back(RawChannel(c, {uint8_t(value + c), uint8_t(value + c)}));
  return l;
}

// The second layer sets flag bit 2 and opacity 128. The test expects Visible false and
// Transparency 128.
TEST(PsdFilter, LayersLoadInStreamOrderInsteadOfTheMergedImage) {
  Psd p = SmallRgb();
  p.layers = {RgbLayer(0, 0, 10, "one"), RgbLayer(3, 4, 20, "two"), RgbLayer(-1, 7, 30, "three")};
  p.layers[1].flags = 2, p.layers[1].opacity = 128;
  const Bytes file = p.Build();
  auto withLayers = ReadBytes(file, true);
  ASSERT_FALSE(withLayers->progress.Aborted());
  ASSERT_EQ(withLayers->layers.size(), 3u);
  // When layers are loaded, the merged image is left unread and the bitmap stays empty.
  EXPECT_TRUE(withLayers->bitmap.IsEmpty());
  const TPSDLayerRecord& two = withLayers->layers[1];
  EXPECT_EQ(two.Name, "two");
  EXPECT_EQ(two.PosX, 4);
  EXPECT_EQ(two.PosY, 3);
  EXPECT_FALSE(two.Visible);
  EXPECT_EQ(two.Transparency, 128);
  EXPECT_EQ(Pixels(*two.Bitmap), "141516 141516|");
  EXPECT_EQ(withLayers->layers[2].PosY, -1);
  // The same bytes read without layer loading give the merged image and an empty list.
  auto merged = ReadBytes(file, false);
  ASSERT_FALSE(merged->progress.Aborted());
  EXPECT_TRUE(merged->layers.empty());
  EXPECT_EQ(Pixels(merged->bitmap), "010305 020406|");
}

// Channel id -2 is the user mask. Its rectangle is rows 5..7 and columns 6..9, so 2 x 3 = 6 bytes.
// The last byte, 6, is pixel (2, 1).
TEST(PsdFilter, AUserMaskBecomesAnInvisibleMaskLayerAfterItsLayer) {
  Psd p = SmallRgb();
  Layer l = RgbLayer(0, 0, 10, "masked");
  l.mask = true, l.maskTop = 5, l.maskLeft = 6, l.maskBottom = 7, l.maskRight = 9;
  l.channels.push_back(RawChannel(-2, {1, 2, 3, 4, 5, 6}));
  p.layers = {l};
  auto r = ReadBytes(p.Build(), true);
  ASSERT_FALSE(r->progress.Aborted());
  // The mask record comes directly after its layer, positioned at the mask rectangle's left and
  // top.
  ASSERT_EQ(r->layers.size(), 2u);
  const TPSDLayerRecord& mask = r->layers[1];
  EXPECT_TRUE(mask.IsMask);
  EXPECT_FALSE(mask.Visible);
  EXPECT_EQ(mask.PosX, 6);
  EXPECT_EQ(mask.PosY, 5);
  ASSERT_EQ(mask.Bitmap->PixelFormat(), ie8g);
  EXPECT_EQ(mask.Bitmap->Width(), 3);
  EXPECT_EQ(mask.Bitmap->Height(), 2);
  EXPECT_EQ(mask.Bitmap->GetPixel8(2, 1), 6);
}

// Channel ids -3 and 7 are skipped by their declared lengths (5 and 1 data bytes). If the skip
// were miscounted, alpha 200 and the following layer's 0x28 rows would come out wrong.
TEST(PsdFilter, ChannelsWithoutAPlaceAreSkippedByTheirLength) {
  Psd p = SmallRgb();
  Layer l = RgbLayer(0, 0, 10, "extra");
  // A channel id no mode has, and a fourth colour channel an RGB layer lacks,
  // before and between the real ones.
  l.channels.insert(l.channels.begin(), RawChannel(-3, {99, 99, 99, 99, 99}));
  l.channels.insert(l.channels.begin() + 2, RawChannel(7, {98}));
  l.channels.push_back(RawChannel(-1, {200, 100}));
  // The second layer starts its data only after all of the first layer's channels. It reads as
  // 28292a only if every unplaced length was skipped.
  p.layers = {l, RgbLayer(0, 0, 40, "after")};
  auto r = ReadBytes(p.Build(), true);
  ASSERT_FALSE(r->progress.Aborted());
  ASSERT_EQ(r->layers.size(), 2u);
  EXPECT_EQ(Pixels(*r->layers[0].Bitmap), "0a0b0c 0a0b0c|");
  ASSERT_TRUE(r->layers[0].Bitmap->HasAlphaChannel());
  EXPECT_EQ(r->layers[0].Bitmap->GetAlpha(0, 0), 200);
  EXPECT_EQ(Pixels(*r->layers[1].Bitmap), "28292a 28292a|");
}

// Resolution resource 1005 holds 16.16 fixed values. 0x00480000 is 72.0; 0x012C8000 is 300.5, and
// the test expects 300.
TEST(PsdFilter, ResolutionAndDefault) {
  Psd p = SmallRgb();
  Bytes res;
  Be32(res, 0x00480000), Be16(res, 1), Be16(res, 1), Be32(res, 0x012C8000), Be16(res, 1), Be16(res, 1);
  p.resources = Resource(1005, res);
  auto r = ReadBytes(p.Build());
  EXPECT_EQ(r->params.DpiX, 72);
  EXPECT_EQ(r->params.DpiY, 300);
  // Without the resource a document is at 96 DPI, whatever the library's default.
  auto plain = ReadBytes(SmallRgb().Build());
  EXPECT_EQ(plain.get()->params.DpiX, 96);
  EXPECT_EQ(plain.get()->params.DpiY, 96);
}

// The palette is planar: 256 reds, then 256 greens, then 256 blues. Entry i is (i, 255 - i, 7), so
// index 200 shows as c83707.
Bytes GreyRamp() {
  Bytes pal(768);
  for (int i = 0; i < 256; ++i) pal[size_t(i)] = uint8_t(i), pal[size_t(256 + i)] = uint8_t(255 - i), pal[size_t(512 + i)] = 7;
  return pal;
}

// Mode 2 is indexed with one channel. Resource 1047 names index 3 as transparent, so both pixels
// holding index 3 read back with alpha 0 and the others with 255.
TEST(PsdFilter, IndexedDocumentsTakeTheirPaletteAndTransparencyIndex) {
  Psd p;
  p.mode = 2, p.channels = 1, p.width = 4;
  p.modeData = GreyRamp();
  Bytes index;
  Be16(index, 3);
  p.resources = Resource(1047, index);
  p.merged = {0, 0, 1, 3, 200, 3};
  auto r = ReadBytes(p.Build(), false, true);
  ASSERT_FALSE(r->progress.Aborted());
  ASSERT_EQ(r->bitmap.PixelFormat(), ie8p);
  EXPECT_EQ(Pixels(r->bitmap), "01fe07 03fc07 c83707 03fc07|");
  ASSERT_TRUE(r->bitmap.HasAlphaChannel());
  EXPECT_EQ(r->bitmap.GetAlpha(0, 0), 255);
  EXPECT_EQ(r->bitmap.GetAlpha(1, 0), 0);
  EXPECT_EQ(r->bitmap.GetAlpha(3, 0), 0);
}

// The resource ids of a written document, in order.
std::vector<int> ResourceIds(const Bytes& file, Bytes* transparency = nullptr) {
  size_t at = 26;
  at += 4 + ReadBE32(&file[at]);
  const size_t end = at + 4 + ReadBE32(&file[at]);
  at += 4;
  std::vector<int> ids;
  while (at + 12 <= end) {
    const int id = ReadBE16(&file[at + 4]);
    const uint32_t size = ReadBE32(&file[at + 8]);
    ids.push_back(id);
    // The index resource's first two data bytes are copied out for comparison.
    if (id == 1047 && transparency) *transparency = Bytes(file.begin() + long(at + 12), file.begin() + long(at + 14));
    at += 12 + size + (size & 1);
  }
  return ids;
}

// Columns 0, 1 and 2 hold palette indices 250, 251 and 252.
TEST(PsdFilter, TheTransparencyIndexIsWrittenOnlyForAnAlphaThatMarksOneEntry) {
  TIEBitmap indexed(3, 2, ie8p);
  for (int i = 0; i < 256; ++i) indexed.SetPaletteColor(i, MakeRGB(uint8_t(i), 0, 0));
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) indexed.ScanLine(y)[x] = uint8_t(x + 250);
  TIOParamsVals params(nullptr);
  // With no alpha channel, only the resolution resource is written.
  EXPECT_EQ(ResourceIds(WriteBytes(indexed, params)), (std::vector<int>{1005}));
  indexed.AlphaChannel()->Fill(255);
  // Alpha 0 only on column 1, whose pixels all hold index 251, so exactly one entry is transparent
  // and resource 1047 carries 0, 251.
  indexed.SetAlpha(1, 0, 0), indexed.SetAlpha(1, 1, 0);
  Bytes entry;
  const Bytes file = WriteBytes(indexed, params);
  EXPECT_EQ(ResourceIds(file, &entry), (std::vector<int>{1005, 1047}));
  EXPECT_EQ(entry, (Bytes{0, 251}));
  auto r = ReadBytes(file, false, true);
  EXPECT_EQ(r->bitmap.GetAlpha(1, 1), 0);
  EXPECT_EQ(r->bitmap.GetAlpha(2, 1), 255);
  // Alpha that is not one entry's (half transparency) writes no index.
  indexed.SetAlpha(2, 0, 128);
  EXPECT_EQ(ResourceIds(WriteBytes(indexed, params)), (std::vector<int>{1005}));
}

// Nine pixels need two bytes per row. In the file 1 is black, while ie1g holds the inverse: 0x80
// 0x80 becomes 0x7F in the first byte and a clear top bit in the second.
TEST(PsdFilter, BilevelDocumentsKeepTheNinthPixelAndTheirInk) {
  Psd p;
  p.mode = 0, p.depth = 1, p.channels = 1, p.width = 9, p.height = 1;
  // In the file 1 is black: pixels 0 and 8 black.
  p.merged = {0, 0, 0x80, 0x80};
  auto r = ReadBytes(p.Build());
  ASSERT_FALSE(r->progress.Aborted());
  ASSERT_EQ(r->bitmap.PixelFormat(), ie1g);
  EXPECT_EQ(r->bitmap.ScanLine(0)[0], 0x7F);
  EXPECT_EQ(r->bitmap.ScanLine(0)[1] & 0x80, 0);
  TIOParamsVals params(nullptr);
  const Bytes written = WriteBytes(r->bitmap, params);
  auto back = ReadBytes(written);
  EXPECT_EQ(back->bitmap.ScanLine(0)[0], 0x7F);
  EXPECT_EQ(back->bitmap.ScanLine(0)[1] & 0x80, 0);
  // Compares a bit beyond the 9-pixel width, which must survive the write and read unchanged.
  EXPECT_EQ(back->bitmap.ScanLine(0)[1] & 0x40, 0x40 & r->bitmap.ScanLine(0)[1]);
}

TEST(PsdFilter, EveryWrittenFormatReadsBack) {
  struct Case {
    TIEBitmapFormat format;
    int mode, depth, channels;
  } cases[] = {{ie8g, 1, 8, 1},   {ie16g, 1, 16, 1},   {ie24RGB, 3, 8, 3},  {ieRGB48, 3, 16, 3},
               {ieCMYK, 4, 8, 4}, {ieCIELab, 9, 8, 3}, {ie32RGB, 3, 8, 3}, {ie8p, 2, 8, 1}};
  auto picture = qvtest::Gradient(7, 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.format));
    TIEBitmap source;
    source.Assign(picture.get());
    source.SetPixelFormat(c.format);
    ASSERT_EQ(source.PixelFormat(), c.format);
    TIOParamsVals params(nullptr);
    params.DpiX = 150, params.DpiY = 75;
    bool aborted = true;
    const Bytes file = WriteBytes(source, params, nullptr, &aborted);
    ASSERT_FALSE(aborted);
    EXPECT_EQ(ReadBE16(&file[12]), c.channels);
    EXPECT_EQ(ReadBE16(&file[22]), c.depth);
    EXPECT_EQ(ReadBE16(&file[24]), c.mode);
    auto r = ReadBytes(file, false, true);
    ASSERT_FALSE(r->progress.Aborted());
    EXPECT_EQ(r->params.DpiX, 150);
    EXPECT_EQ(r->params.DpiY, 75);
    TIEBitmap expected;
    expected.Assign(&source);
    // The fourth byte of ie32RGB is not written, so the read gives ie24RGB.
    if (c.format == ie32RGB) expected.SetPixelFormat(ie24RGB);
    ASSERT_EQ(r->bitmap.PixelFormat(), expected.PixelFormat());
    // Only the row's pixel bytes are compared; for ie24RGB that is 7 * 24 / 8 = 21 bytes.
    const int used = 7 * IEBitsPerPixel(expected.PixelFormat()) / 8;  // row padding is no pixel
    for (int y = 0; y < 3; ++y)
      EXPECT_EQ(Bytes(r->bitmap.ScanLine(y), r->bitmap.ScanLine(y) + used),
                Bytes(expected.ScanLine(y), expected.ScanLine(y) + used))
          << "row " << y;
  }
  // ie32f has no colour mode.
  TIEBitmap floats(2, 2, ie32f);
  TIOParamsVals params(nullptr);
  bool aborted = false;
  EXPECT_TRUE(WriteBytes(floats, params, nullptr, &aborted).empty());
  EXPECT_TRUE(aborted);
}

// The target is a framework bitmap already allocated as 2 x 2 ie24RGB. After the read it holds the
// 5-pixel-wide CMYK document converted as SetPixelFormat(ie24RGB) would convert it, and stays
// ie24RGB.
TEST(PsdFilter, AFrameworkBitmapTargetGetsTheDocumentInItsDisplayFormat) {
  auto picture = qvtest::Gradient(5, 3);
  TIEBitmap cmyk;
  cmyk.Assign(picture.get());
  cmyk.SetPixelFormat(ieCMYK);
  TIOParamsVals params(nullptr);
  const Bytes file = WriteBytes(cmyk, params);
  TIEBitmap target;
  target.SetLocation(ieTBitmap);
  target.Allocate(2, 2, ie24RGB);
  TIOParamsVals readParams(nullptr);
  Progress progress;
  TCustomMemoryStream s(file.data(), int64_t(file.size()));
  ReadPSDStream(s, &target, readParams, nullptr, false, progress.rec);
  ASSERT_FALSE(progress.Aborted());
  EXPECT_EQ(target.PixelFormat(), ie24RGB);
  EXPECT_EQ(target.Width(), 5);
  TIEBitmap expected;
  expected.Assign(&cmyk);
  expected.SetPixelFormat(ie24RGB);
  EXPECT_EQ(Pixels(target), Pixels(expected));
}

TEST(PsdFilter, LabIsStoredOffsetBy128) {
  TIEBitmap lab(1, 1, ieCIELab);
  auto* px = reinterpret_cast<TCIELab*>(lab.ScanLine(0));
  *px = TCIELab{200, -20, 35};
  TIOParamsVals params(nullptr);
  const Bytes file = WriteBytes(lab, params);
  // The merged image's last bytes are the rows of L, a and b, one byte each
  // (PackBits literal packets of 1).
  const Bytes tail(file.end() - 6, file.end());
  // L is stored as is. a and b are stored plus 128: -20 becomes 108 and 35 becomes 163. Each is a
  // one-byte literal packet with header 0.
  EXPECT_EQ(tail, (Bytes{0, 200, 0, 108, 0, 163}));
  auto r = ReadBytes(file, false, true);
  EXPECT_EQ(*reinterpret_cast<TCIELab*>(r->bitmap.ScanLine(0)), (TCIELab{200, -20, 35}));
}

TEST(PsdFilter, LayersWriteWithMasksAndReadBack) {
  auto merged = qvtest::Gradient(6, 4);
  // Layer 0 has alpha with pixel (0,0) at 10. Layer 1 is a user mask filled with 60. Layer 2 is a
  // hidden 2 x 1 grey layer with a display size of 4 x 2.
  TPSDLayerList layers(3);
  auto first = qvtest::Gradient(3, 2);
  first->AlphaChannel()->Fill(255);
  first->SetAlpha(0, 0, 10);
  layers[0].Bitmap = first.get();
  layers[0].PosX = 2, layers[0].PosY = 1, layers[0].Name = "first", layers[0].Transparency = 77;
  TIEBitmap mask(2, 2, ie8g);
  mask.Fill(60);
  layers[1].Bitmap = &mask, layers[1].IsMask = true, layers[1].PosX = 1, layers[1].PosY = 1;
  // Shown at twice its size: written resampled to it.
  TIEBitmap grey(2, 1, ie8g);
  grey.Fill(90);
  layers[2].Bitmap = &grey, layers[2].DisplayWidth = 4, layers[2].DisplayHeight = 2, layers[2].Visible = false;
  TIOParamsVals params(nullptr);
  bool aborted = true;
  const Bytes file = WriteBytes(*merged, params, &layers, &aborted);
  ASSERT_FALSE(aborted);
  auto r = ReadBytes(file, true);
  ASSERT_FALSE(r->progress.Aborted());
  ASSERT_EQ(r->layers.size(), 3u);
  EXPECT_EQ(r->layers[0].Name, "first");
  EXPECT_EQ(r->layers[0].Transparency, 77);
  EXPECT_EQ(Pixels(*r->layers[0].Bitmap), Pixels(*first));
  EXPECT_EQ(r->layers[0].Bitmap->GetAlpha(0, 0), 10);
  EXPECT_TRUE(r->layers[1].IsMask);
  EXPECT_EQ(r->layers[1].Bitmap->GetPixel8(1, 1), 60);
  EXPECT_EQ(r->layers[2].Bitmap->Width(), 4);
  EXPECT_EQ(r->layers[2].Bitmap->Height(), 2);
  // The resampled grey layer reads back 4 x 2 with 0x5a (90) in all three components.
  EXPECT_EQ(Pixels(*r->layers[2].Bitmap), "5a5a5a 5a5a5a 5a5a5a 5a5a5a|5a5a5a 5a5a5a 5a5a5a 5a5a5a|");
  EXPECT_FALSE(r->layers[2].Visible);
  // The caller's layers are left as they were.
  EXPECT_EQ(grey.Width(), 2);
  EXPECT_EQ(grey.PixelFormat(), ie8g);
  auto flat = ReadBytes(file, false);
  // Writing layers does not replace the merged image; a flat read still gives the source picture.
  EXPECT_EQ(Pixels(flat->bitmap), Pixels(*merged));
}

TEST(PsdFilter, ThumbnailResourceAndGetThumbnail) {
  auto merged = qvtest::Gradient(8, 6);
  TIOParamsVals params(nullptr);
  params.ExifThumbnail = qvtest::Gradient(160, 120);
  const Bytes file = WriteBytes(*merged, params);
  // Offset 26 + 4 skips an empty colour mode data block, which an RGB write leaves empty.
  size_t at = 26 + 4;
  const size_t end = at + 4 + ReadBE32(&file[at]);
  at += 4;
  bool found = false;
  while (at + 12 <= end) {
    const uint32_t size = ReadBE32(&file[at + 8]);
    // Thumbnail resource 1036: format 1, width 160, row bytes 480 (160 * 3), total 57600 (480 *
    // 120), compressed size equal to the block size minus its 28-byte header, 24 bits, 1 plane,
    // then JPEG data beginning FF D8.
    if (ReadBE16(&file[at + 4]) == 1036) {
      const uint8_t* d = &file[at + 12];
      EXPECT_EQ(ReadBE32(d), 1u);
      EXPECT_EQ(ReadBE32(d + 4), 160u);
      EXPECT_EQ(ReadBE32(d + 8), 480u);
      EXPECT_EQ(ReadBE32(d + 12), 57600u);
      EXPECT_EQ(ReadBE32(d + 16), size - 28);
      EXPECT_EQ(Bytes(d + 20, d + 24), (Bytes{0, 24, 0, 1}));
      EXPECT_EQ(Bytes(d + 28, d + 30), (Bytes{0xFF, 0xD8}));
      found = true;
    }
    at += 12 + size + (size & 1);
  }
  EXPECT_TRUE(found);
  auto r = ReadBytes(file);
  ASSERT_NE(r->params.ExifThumbnail, nullptr);
  EXPECT_EQ(r->params.ExifThumbnail->Width(), 160);
  EXPECT_EQ(r->bitmap.Width(), 8);
  // With GetThumbnail the thumbnail is the picture and no layers are read.
  auto t = std::make_unique<Read>();
  t->params.GetThumbnail = true;
  TCustomMemoryStream s(file.data(), int64_t(file.size()));
  ReadPSDStream(s, &t->bitmap, t->params, &t->layers, true, t->progress.rec);
  ASSERT_FALSE(t->progress.Aborted());
  EXPECT_EQ(t->bitmap.Width(), 160);
  EXPECT_TRUE(t->layers.empty());
}

TEST(PsdFilter, PackBitsRowsAndTheirBounds) {
  struct Case {
    Bytes row, packed;
  } cases[] = {
      {{1, 2, 3}, {2, 1, 2, 3}},
      {{5, 5, 5, 5}, {0xFD, 5}},
      {{5, 5, 5, 1}, {3, 5, 5, 5, 1}},
      {{1, 7, 7, 7, 7, 7, 2}, {0, 1, 0xFC, 7, 0, 2}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    uint8_t out[64];
    const int n = PackBitsEncodeRow(c.row.data(), int(c.row.size()), out);
    EXPECT_EQ(Bytes(out, out + n), c.packed);
  }
  // 300 nines with a 1 at index 150. The 150 nines before it go out as runs of 128 (0x81) and 22
  // (0xEB); the 149 after it as 128 (0x81) and 21 (0xEC).
  Bytes big(300, 9);
  big[150] = 1;
  std::vector<uint8_t> out(400);
  const int n = PackBitsEncodeRow(big.data(), 300, out.data());
  EXPECT_EQ(Bytes(out.begin(), out.begin() + n), (Bytes{0x81, 9, 0xEB, 9, 0, 1, 0x81, 9, 0xEC, 9}));
  // Reading: a run past the row stops at its end, -128 is no packet.
  Psd p;
  p.mode = 1, p.channels = 1, p.width = 3, p.height = 2;
  // Compression 1, then one row length per row (3 and 5). In row 0, 0x80 is skipped and 0xF0 asks
  // for 17 sevens, but only 3 fit the row. In row 1, 0x80 is skipped and a literal of 3 follows.
  p.merged = {0, 1, 0, 3, 0, 5, 0x80, 0xF0, 7, 0x80, 2, 1, 2, 3};
  auto r = ReadBytes(p.Build(), false, true);
  ASSERT_FALSE(r->progress.Aborted());
  EXPECT_EQ(Bytes(r->bitmap.ScanLine(0), r->bitmap.ScanLine(0) + 3), (Bytes{7, 7, 7}));
  EXPECT_EQ(Bytes(r->bitmap.ScanLine(1), r->bitmap.ScanLine(1) + 3), (Bytes{1, 2, 3}));
}

// Each case must abort with its exact refusal text. This pins down which check fires first on each
// kind of damage.
TEST(PsdFilter, HostileDocumentsFailCleanly) {
  struct Case {
    const char* name;
    Bytes bytes;
    const char* reason;  // the rule that fired, as the progress record names it
  } cases[] = {
      {"empty", {}, "the data ends early"},
      {"truncated header", [] {
         Bytes b = SmallRgb().Build();
         // 20 bytes stop inside the 26-byte header.
         b.resize(20);
         return b;
       }(), "the data ends early"},
      {"version 2", [] {
         Bytes b = SmallRgb().Build();
         // Byte 5 is the low byte of the version word.
         b[5] = 2;
         return b;
       }(), "a header field outside what the reader takes"},
      {"zero width", [] {
         Psd p = SmallRgb();
         p.width = 0;
         return p.Build();
       }(), "a side of zero or above the limit"},
      {"huge size, little data", [] {
         Psd p = SmallRgb();
         // 30000 x 30000 with only 6 raw bytes of rows.
         p.width = 30000, p.height = 30000;
         return p.Build();
       }(), "the data cannot fill the rows"},
      {"packed rows that cannot fill", [] {
         Psd p = SmallRgb();
         // Compression 1 with 900 row lengths (3 channels x 300 rows) of 2 bytes each. Every row
         // is a 128-byte run, far short of 30000 pixels.
         p.width = 30000, p.height = 300;
         p.merged = {0, 1};
         for (int i = 0; i < 900; ++i) Be16(p.merged, 2);
         for (int i = 0; i < 900; ++i) Append(p.merged, {0x81, 1});
         return p.Build();
       }(), "the data cannot fill the rows"},
      {"mode data past the end", [] {
         Psd p = SmallRgb();
         p.modeData = Bytes(10, 0);
         Bytes b = p.Build();
         // The colour mode length at offset 26 is raised to 5000 while only 10 bytes follow.
         WriteBE32(&b[26], 5000);
         return b;
       }(), "the colour mode data runs past the end"},
      {"merged short", [] {
         Psd p = SmallRgb();
         // Five bytes keep the compression word and only 3 of the 6 raw row bytes.
         p.merged.resize(5);
         return p.Build();
       }(), "the data cannot fill the rows"},
      {"compression 7", [] {
         Psd p = SmallRgb();
         // merged[1] is the low byte of the compression word.
         p.merged[1] = 7;
         return p.Build();
       }(), "a compression that is not read"},
      {"unknown mode 9 at depth 1", [] {
         Psd p = SmallRgb();
         p.mode = 9, p.depth = 1;
         return p.Build();
       }(), "a colour mode and depth that are not read"},
  };
  for (const Case& c : cases) {
    auto r = ReadBytes(c.bytes);
    EXPECT_TRUE(r->progress.Aborted()) << c.name;
    EXPECT_STREQ(r->progress.rec.Refusal, c.reason) << c.name;
  }
  // Builds a one-layer document, lets the callback damage the layer, and reads it with layer
  // loading on.
  auto layerCase = [](const std::function<void(Layer&)>& spoil) {
    Psd p = SmallRgb();
    Layer l = RgbLayer(0, 0, 10, "l");
    spoil(l);
    p.layers = {l};
    return ReadBytes(p.Build(), true);
  };
  // A rectangle larger than any document, or upside down.
  for (auto spoil : {+[](Layer& l) { l.right = 2000000; }, +[](Layer& l) { l.bottom = -5; }}) {
    auto r = layerCase(spoil);
    EXPECT_TRUE(r->progress.Aborted());
    EXPECT_STREQ(r->progress.rec.Refusal, "a layer rectangle upside down or too large");
  }
  // A channel claiming more bytes than the section holds.
  {
    Psd p = SmallRgb();
    p.layers = {RgbLayer(0, 0, 10, "l")};
    Bytes b = p.Build();
    // The first channel's length follows the rectangle and channel count.
    const size_t at = 26 + 4 + 4 + 4 + 4 + 2 + 16 + 2 + 2;
    // 4 is the compression word plus the two-pixel row.
    ASSERT_EQ(ReadBE32(&b[at]), 4u);
    WriteBE32(&b[at], 0x7FFFFFF0);
    auto r = ReadBytes(b, true);
    EXPECT_TRUE(r->progress.Aborted());
    EXPECT_STREQ(r->progress.rec.Refusal, "a layer channel runs past the layer info");
  }
  // A layer whose rows hold less than its rectangle: refused before allocating.
  auto big = layerCase([](Layer& l) { l.right = 30000, l.bottom = 30000; });
  EXPECT_FALSE(big->progress.Aborted());
  EXPECT_TRUE(big->layers.empty());
  // A short merged image keeps the rows read and clears the rest.
  Psd p;
  p.mode = 1, p.channels = 1, p.width = 2, p.height = 3;
  // A 2 x 3 grey raw image that supplies only two of its three rows.
  p.merged = {0, 0, 5, 6, 7, 8};
  Bytes b = p.Build();
  TIEBitmap bitmap;
  TIOParamsVals params(nullptr);
  params.NativePixelFormat = true;
  Progress progress;
  qvtest::TShrunkStream s(b, int64_t(b.size()) + 2);
  // The abort here still leaves a 3-row bitmap. Row 1 holds the bytes read (7, 8) and row 2 is
  // cleared to 0.
  ReadPSDStream(s, &bitmap, params, nullptr, false, progress.rec);
  EXPECT_TRUE(progress.Aborted());
  EXPECT_STREQ(progress.rec.Refusal, "the rows are cut short");
  ASSERT_EQ(bitmap.Height(), 3);
  EXPECT_EQ(bitmap.GetPixel8(1, 1), 8);
  EXPECT_EQ(bitmap.GetPixel8(1, 2), 0);
}

TEST(PsdFilter, ProbeChecksTheHeaderAndRestoresThePosition) {
  const Bytes good = SmallRgb().Build();
  TCustomMemoryStream s(good.data(), int64_t(good.size()));
  // The probe must leave the stream at 0 so the real reader starts at the header.
  EXPECT_TRUE(IsPSDStream(s));
  EXPECT_EQ(s.Position(), 0);
  struct Spoil {
    size_t at;
    uint8_t value;
  } spoils[] = {{0, '7'}, {5, 2}, {13, 0}, {13, 25}, {23, 0}, {23, 17}, {25, 10}};
  for (const Spoil& sp : spoils) {
    Bytes b = good;
    b[sp.at] = sp.value;
    TCustomMemoryStream t(b.data(), int64_t(b.size()));
    EXPECT_FALSE(IsPSDStream(t)) << sp.at;
  }
}

}  // namespace

TEST(PsdFilter, TheComponentAndTheViewsLayers) {
  qvtest::EnsureImageIO();
  qvtest::FilterSlotsScope slots;
  // The filters are registered inside the slot scope. The save and load go through TImageLibIO,
  // which must detect ioPSD from the data alone.
  RegisterFormatFilters();
  RegisterSpecialFormats();
  auto picture = qvtest::Gradient(12, 9);
  TIEBitmap source;
  source.Assign(picture.get());
  auto io = TImageLibIO::CreateForBitmap(&source);
  TMemoryStream stream;
  io->SaveStream(stream, ioPSD);
  ASSERT_FALSE(io->Aborting());
  stream.SetPosition(0);
  TIEBitmap loaded;
  auto in = TImageLibIO::CreateForBitmap(&loaded);
  in->LoadStream(stream);
  ASSERT_FALSE(in->Aborting());
  EXPECT_EQ(in->Params().FileType, ioPSD);
  EXPECT_EQ(Pixels(loaded), Pixels(*picture));

  // The views' slots carry TIELayer objects both ways.
  RegisterPSDViewLayers();
  TList layers;
  auto layerBitmap = qvtest::Gradient(4, 3);
  TIELayer layer(nullptr, false, layerBitmap.get());
  layer.Bitmap()->Assign(layerBitmap.get());
  layer.PosX = 5, layer.Name = "view layer";
  layers.Add(&layer);
  TMemoryStream withLayers;
  TIOParamsVals params(nullptr);
  Progress progress;
  IEFilters().WritePSDStream(withLayers, params, progress.rec, &layers, picture.get());
  ASSERT_FALSE(progress.Aborted());
  withLayers.SetPosition(0);
  TList read;
  TIEBitmap merged;
  IEFilters().ReadPSDStream(withLayers, &merged, params, &read, true, progress.rec);
  ASSERT_EQ(read.Count(), 1);
  // The read allocates the TIELayer it adds to the list; the unique_ptr deletes it when the test
  // ends.
  std::unique_ptr<TIELayer> got(static_cast<TIELayer*>(read.Get(0)));
  EXPECT_EQ(got->Name, "view layer");
  EXPECT_EQ(got->PosX, 5);
  EXPECT_EQ(Pixels(*got->Bitmap()), Pixels(*layerBitmap));
}

// A 1-bit document's layer keeps a bit a pixel in its extra channels too: the
// transparency is read from the bits (1 is black, so transparent), never as a
// byte a pixel past the row's end.
TEST(PsdFilter, AOneBitLayersTransparencyIsReadFromItsBits) {
  Psd p;
  p.channels = 1, p.width = 10, p.height = 1, p.depth = 1, p.mode = 0;
  // Ten 1-bit pixels take two bytes per row.
  p.merged = {0, 0, 0xA0, 0x40};
  Layer l;
  l.top = 0, l.left = 0, l.bottom = 1, l.right = 10, l.name = "bits";
  l.channels.push_back(RawChannel(0, {0xA0, 0x40}));
  // Alpha channel -1 holds bits 0xC0 0x40, set for pixels 0, 1 and 9. A set bit means black and
  // therefore transparent, giving "..+++++++.".
  l.channels.push_back(RawChannel(-1, {0xC0, 0x40}));
  p.layers = {l};
  auto r = ReadBytes(p.Build(), true);
  ASSERT_FALSE(r->progress.Aborted());
  ASSERT_EQ(r->layers.size(), 1u);
  TIEBitmap& bits = *r->layers[0].Bitmap;
  ASSERT_TRUE(bits.HasAlphaChannel());
  std::string alpha;
  for (int x = 0; x < 10; ++x) alpha += bits.AlphaChannel()->GetPixel8(x, 0) ? '+' : '.';
  EXPECT_EQ(alpha, "..+++++++.");
}

// A 1-bit document's layer alpha and user mask are written a bit a pixel, as
// they are read: a row of a byte a pixel would run past the channel's row.
TEST(PsdFilter, AOneBitDocumentsLayerAlphaAndMaskAreWrittenAsBits) {
  // Ten-pixel 1-bit rows. The ink layer has its own alpha, and a 9 x 1 mask sits at PosX 1.
  TIEBitmap merged(10, 2, ie1g);
  TIEBitmap ink(10, 2, ie1g);
  for (int y = 0; y < 2; ++y) {
    merged.ScanLine(y)[0] = 0xFF, merged.ScanLine(y)[1] = 0xC0;
    ink.ScanLine(y)[0] = uint8_t(0x5A + y), ink.ScanLine(y)[1] = 0x80;
  }
  const std::string alphaPattern = "++..++.+.+";  // row 0; row 1 is its mirror
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 10; ++x) ink.SetAlpha(x, y, alphaPattern[size_t(y ? 9 - x : x)] == '+' ? 255 : 0);
  TIEBitmap mask(9, 1, ie8g);
  // Mask values are 255 for the first four pixels and 20 for the rest. Only the 255s are expected
  // back as 255.
  for (int x = 0; x < 9; ++x) mask.SetPixel8(x, 0, x < 4 ? 255 : 20);
  TPSDLayerList layers(2);
  layers[0].Bitmap = &ink, layers[0].Name = "ink";
  layers[1].Bitmap = &mask, layers[1].IsMask = true, layers[1].PosX = 1;
  TIOParamsVals params(nullptr);
  bool aborted = true;
  const Bytes file = WriteBytes(merged, params, &layers, &aborted);
  ASSERT_FALSE(aborted);
  auto r = ReadBytes(file, true);
  ASSERT_FALSE(r->progress.Aborted());
  ASSERT_EQ(r->layers.size(), 2u);
  TIEBitmap& got = *r->layers[0].Bitmap;
  ASSERT_EQ(got.PixelFormat(), ie1g);
  EXPECT_EQ(Pixels(got), Pixels(ink));
  for (int y = 0; y < 2; ++y) {
    std::string alpha;
    for (int x = 0; x < 10; ++x) alpha += got.GetAlpha(x, y) ? '+' : '.';
    EXPECT_EQ(alpha, y ? std::string(alphaPattern.rbegin(), alphaPattern.rend()) : alphaPattern);
  }
  ASSERT_TRUE(r->layers[1].IsMask);
  std::string maskBits;
  for (int x = 0; x < 9; ++x) maskBits += r->layers[1].Bitmap->GetPixel8(x, 0) == 255 ? '+' : '.';
  EXPECT_EQ(maskBits, "++++.....");
}

// Without layer loading a document of one layer still reads that layer (its
// transparency is the picture's); of two layers, none.
TEST(PsdFilter, WithoutLayerLoadingTheOnlyLayerGivesThePictureItsAlpha) {
  // A 4 x 3 RGB document whose merged channels are 40, 80 and 120, shown as "285078". Without
  // opaqueCover, each layer is a 2 x 1 rectangle on row 1 at column 1 + n, with alpha 200 then 0.
  // With opaqueCover, each layer fills the document without alpha.
  auto build = [](int layerCount, bool opaqueCover) {
    Psd p;
    p.width = 4, p.height = 3;
    p.merged = {0, 0};
    for (int c = 0; c < 3; ++c) Append(p.merged, Bytes(12, uint8_t(40 * (c + 1))));
    for (int n = 0; n < layerCount; ++n) {
      Layer l;
      if (opaqueCover) {
        l.right = 4, l.bottom = 3;
        for (int c = 0; c < 3; ++c) l.channels.push_back(RawChannel(c, Bytes(12, 9)));
      } else {
        l.top = 1, l.left = 1 + n, l.bottom = 2, l.right = 3 + n;
        l.channels.push_back(RawChannel(-1, {200, 0}));
        for (int c = 0; c < 3; ++c) l.channels.push_back(RawChannel(c, {7, 7}));
      }
      p.layers.push_back(l);
    }
    return p.Build();
  };
  // The reader itself, given a list with loading off.
  auto one = ReadBytes(build(1, false), false);
  ASSERT_FALSE(one->progress.Aborted());
  ASSERT_EQ(one->layers.size(), 1u);
  EXPECT_EQ(one->layers[0].Bitmap->GetAlpha(0, 0), 200);
  EXPECT_EQ(one->bitmap.Width(), 4);  // the merged picture is read all the same
  // With two layers, none is read.
  EXPECT_TRUE(ReadBytes(build(2, false), false)->layers.empty());

  qvtest::EnsureImageIO();
  qvtest::FilterSlotsScope slots;
  RegisterFormatFilters();
  struct Case {
    int layers;
    bool opaqueCover;
    const char* alpha;  // row 1 of the picture's alpha, or "" for an opaque picture
  } cases[] = {{1, false, "0 200 0 0"}, {2, false, ""}, {1, true, ""}};
  for (const Case& c : cases) {
    const Bytes file = build(c.layers, c.opaqueCover);
    TMemoryStream stream;
    stream.Write(file.data(), int64_t(file.size()));
    stream.SetPosition(0);
    TIEBitmap picture;
    auto io = TImageLibIO::CreateForBitmap(&picture);
    // A fresh TImageLibIO starts with PsdLoadLayers off, which is the case these expectations
    // cover.
    ASSERT_FALSE(io->Params().PsdLoadLayers);
    io->LoadStream(stream);
    ASSERT_FALSE(io->Aborting()) << c.layers;
    EXPECT_EQ(Pixels(picture).substr(0, 6), "285078");
    // A picture counts as opaque when it has no alpha channel or a full one.
    const bool opaque = !picture.HasAlphaChannel() || picture.AlphaChannel()->Full();
    if (!*c.alpha) {
      EXPECT_TRUE(opaque) << c.layers;
      continue;
    }
    ASSERT_FALSE(opaque);
    std::string row;
    for (int x = 0; x < 4; ++x) row += (x ? " " : "") + std::to_string(picture.GetAlpha(x, 1));
    EXPECT_EQ(row, c.alpha);
    EXPECT_EQ(picture.GetAlpha(1, 0), 0);
  }
}

namespace {

// The layer count of a written document (0 without a layer section), and its
// header's channel count.
int LayerCountOf(const Bytes& b, int* channels) {
  *channels = b[12] << 8 | b[13];
  size_t at = 26;
  at += 4 + ReadBE32(&b[at]);  // colour mode data
  at += 4 + ReadBE32(&b[at]);  // image resources
  // A zero section length means no layer section, reported as count 0.
  if (ReadBE32(&b[at]) == 0) return 0;
  // The count is 8 bytes into the section, after the section and info lengths. It is read signed
  // so -1 and -2 come through.
  return int16_t(b[at + 8] << 8 | b[at + 9]);
}

}  // namespace

// A picture whose alpha is not all opaque keeps it as the merged image's
// channel after its colours, marked by a negative layer count; without layers
// of its own the picture is written as its one layer, since ImageMagick reads
// that count only from a section that has layers. An all-opaque alpha, a
// palette's (a transparency index) and a bilevel picture's add no channel.
TEST(PsdFilter, TheMergedImageKeepsTheTransparency) {
  struct Case {
    const char* name;
    TIEBitmapFormat format;
    bool opaque;
    int channels;  // in the header
    int layers;    // the layer count written
  } cases[] = {
      {"rgb", ie24RGB, false, 4, -1}, {"grey", ie8g, false, 2, -1},      {"grey16", ie16g, false, 2, -1},
      {"rgb48", ieRGB48, false, 4, -1}, {"cmyk", ieCMYK, false, 5, -1},  {"lab", ieCIELab, false, 4, -1},
      {"opaque", ie24RGB, true, 3, 0}, {"indexed", ie8p, false, 1, 0},  {"bilevel", ie1g, false, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto picture = qvtest::Gradient(7, 5);
    picture->SetPixelFormat(c.format);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 7; ++x) picture->SetAlpha(x, y, c.opaque ? 255 : uint8_t((x * 40 + y * 13) % 256));
    TIOParamsVals params(nullptr);
    const Bytes file = WriteBytes(*picture, params);
    int channels = 0;
    EXPECT_EQ(LayerCountOf(file, &channels), c.layers);
    EXPECT_EQ(channels, c.channels);
    // The one-channel and opaque cases carry no merged alpha to read back.
    if (c.channels == 1 || c.opaque) continue;
    for (bool loadLayers : {false, true}) {
      auto back = ReadBytes(file, loadLayers, true);
      ASSERT_FALSE(back->progress.Aborted());
      // With layers loaded the one layer stands for the picture, else the merged image.
      TIEBitmap& read = loadLayers ? *back->layers.at(0).Bitmap : back->bitmap;
      ASSERT_EQ(read.PixelFormat(), c.format);
      ASSERT_TRUE(read.HasAlphaChannel());
      EXPECT_EQ(Pixels(read), Pixels(*picture));
      for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) ASSERT_EQ(read.GetAlpha(x, y), picture->GetAlpha(x, y)) << x << "," << y;
    }
  }
  // Beside layers of its own the count turns negative and no layer is added.
  auto picture = qvtest::Gradient(7, 5);
  picture->AlphaChannel()->Fill(255);
  picture->SetAlpha(2, 2, 0);
  auto small = qvtest::Gradient(3, 2);
  TPSDLayerList layers(2);
  layers[0].Bitmap = small.get();
  layers[1].Bitmap = small.get(), layers[1].PosX = 4;
  TIOParamsVals params(nullptr);
  int channels = 0;
  // The count is the negated number of given layers, and the header gains one channel for the
  // alpha.
  EXPECT_EQ(LayerCountOf(WriteBytes(*picture, params, &layers), &channels), -2);
  EXPECT_EQ(channels, 4);
}

// Without layer loading a document's one layer is read for its transparency
// only: a damaged record or channel leaves the picture without it, and the
// merged image loads. With layers asked for, the damage is refused.
TEST(PsdFilter, ADamagedLayerFallsBackToTheMergedImage) {
  // A 4 x 3 document with one 2 x 1 layer whose four channels begin with alpha. The callback can
  // damage the record before it is built.
  auto damaged = [](const std::function<void(Layer&)>& spoil) {
    Psd p;
    p.width = 4, p.height = 3;
    p.merged = {0, 0};
    for (int c = 0; c < 3; ++c) Append(p.merged, Bytes(12, uint8_t(40 * (c + 1))));
    Layer l;
    l.top = 1, l.left = 1, l.bottom = 2, l.right = 3;
    l.channels.push_back(RawChannel(-1, {200, 0}));
    for (int c = 0; c < 3; ++c) l.channels.push_back(RawChannel(c, {7, 7}));
    spoil(l);
    p.layers = {l};
    return p.Build();
  };
  // The first channel's length sits after the section, info and rectangle.
  const size_t firstLength = 26 + 4 + 4 + 4 + 4 + 2 + 16 + 2 + 2;
  struct Case {
    const char* name;
    Bytes file;
  } cases[] = {
      {"upside down", damaged([](Layer& l) { l.bottom = -5; })},
      {"huge", damaged([](Layer& l) { l.right = 2000000; })},
      {"channel past the info", [&] {
         Bytes b = damaged([](Layer&) {});
         WriteBE32(&b[firstLength], 0x7FFFFFF0);
         return b;
       }()},
      // The other three channel entries, then "8BIM", the blend key, four bytes and the extra length.
      {"blend signature", [&] {
         Bytes b = damaged([](Layer&) {});
         // Past the first length come three more channel entries of 6 bytes each, which lands on
         // the blend signature's '8'.
         const size_t at = firstLength + 4 + 18;
         EXPECT_EQ(b[at], '8');
         b[at] = 'X';
         return b;
       }()},
      {"extra data past the section", [&] {
         Bytes b = damaged([](Layer&) {});
         // After the signature, the blend key and the four opacity/clipping/flags/filler bytes
         // comes the extra data length. For the name "layer" it is 16.
         const size_t at = firstLength + 4 + 18 + 12;
         EXPECT_EQ(ReadBE32(&b[at]), 16u);  // mask and blending lengths, "layer" padded
         WriteBE32(&b[at], 0x7FFFFFF0);
         return b;
       }()},
  };
  qvtest::EnsureImageIO();
  qvtest::FilterSlotsScope slots;
  RegisterFormatFilters();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = ReadBytes(c.file, false);
    // Without layer loading, each kind of damage is passed over: no abort, an empty list, and the
    // merged image read.
    EXPECT_FALSE(r->progress.Aborted()) << r->progress.rec.Refusal;
    EXPECT_TRUE(r->layers.empty());
    EXPECT_EQ(Pixels(r->bitmap).substr(0, 6), "285078");
    // The same bytes with layer loading on must abort.
    EXPECT_TRUE(ReadBytes(c.file, true)->progress.Aborted());
    TMemoryStream stream;
    stream.Write(c.file.data(), int64_t(c.file.size()));
    stream.SetPosition(0);
    TIEBitmap picture;
    auto io = TImageLibIO::CreateForBitmap(&picture);
    io->LoadStream(stream);
    ASSERT_FALSE(io->Aborting());
    EXPECT_EQ(picture.Width(), 4);
    EXPECT_EQ(Pixels(picture).substr(0, 6), "285078");
    // Through TImageLibIO the damaged layer contributes no transparency, so any alpha left must be
    // full.
    EXPECT_TRUE(!picture.HasAlphaChannel() || picture.AlphaChannel()->CheckFull());
  }
}

// A document whose merged image carries the transparency (no layer, or layers
// that are not read for it) gives the picture that transparency, and its alpha
// channel says so: a PNG or TIFF save and the view go by that.
TEST(PsdFilter, TheMergedTransparencyReachesThePicture) {
  qvtest::EnsureImageIO();
  qvtest::FilterSlotsScope slots;
  RegisterFormatFilters();
  for (int layerCount : {0, 2})
    for (bool loadLayers : {false, true}) {
      SCOPED_TRACE(std::to_string(layerCount) + (loadLayers ? " layers, loaded" : " layers"));
      Psd p;
      // Four merged channels: RGB at 40, 80 and 120, and a fourth row of alpha values.
      p.channels = 4, p.width = 4, p.height = 2;
      p.merged = {0, 0};
      for (int c = 0; c < 3; ++c) Append(p.merged, Bytes(8, uint8_t(40 * (c + 1))));
      Append(p.merged, {0, 60, 255, 255, 255, 255, 255, 130});
      // Builder layers have no alpha and a positive count. With 0 or 2 of them, and with loading
      // on or off, the merged alpha must still reach the picture.
      for (int n = 0; n < layerCount; ++n) p.layers.push_back(RgbLayer(0, n, 9, "l"));
      const Bytes file = p.Build();
      TMemoryStream stream;
      stream.Write(file.data(), int64_t(file.size()));
      stream.SetPosition(0);
      TIEBitmap picture;
      auto io = TImageLibIO::CreateForBitmap(&picture);
      io->Params().PsdLoadLayers = loadLayers;
      io->LoadStream(stream);
      ASSERT_FALSE(io->Aborting());
      ASSERT_TRUE(picture.HasAlphaChannel());
      // Full() must be false as well, since callers check it to decide whether a picture has
      // transparency at all.
      EXPECT_FALSE(picture.AlphaChannel()->Full());
      std::string alpha;
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) alpha += std::to_string(picture.GetAlpha(x, y)) + " ";
      EXPECT_EQ(alpha, "0 60 255 255 255 255 255 130 ");
    }
}
