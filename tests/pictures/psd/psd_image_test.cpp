#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "base/toolbox/bitmap_utils.h"
#include "exception_text.h"
#include "pictures/common/picture_pixels.h"
#include "pictures/psd/psd_image.h"
#include "pictures/psd/psd_test_util.h"
#include "platform/graphics/graphics_picture.h"
#include "pictures/picture_classes.h"
#include "tests/imaging/formats/filter_test_streams.h"

using namespace psdtest;
using pictest::RgbaOf;

namespace {

// A document of one row of pixels given as planes, stored raw.
Bytes RawDocument(uint16_t mode, uint16_t depth, const std::vector<Bytes>& planes, uint32_t width, Bytes modeData = {}) {
  TPsdSpec s;
  s.mode = mode;
  s.depth = depth;
  s.channels = static_cast<uint16_t>(planes.size());
  s.width = width;
  s.height = 1;
  s.modeData = std::move(modeData);
  for (const Bytes& p : planes) s.image.insert(s.image.end(), p.begin(), p.end());
  return MakePsd(s);
}

std::vector<uint8_t> Pixel(TBitmap& bitmap, int x, int y) { return pictest::PixelOf(bitmap, x, y); }

}  // namespace

TEST(PackbitsRLE, UnpacksRunsAndLiteralsWithinBothBuffers) {
  struct TCase {
    const char* name;
    Bytes packed;
    int64_t room;
    Bytes expected;
  } cases[] = {
      {"literal", {2, 'a', 'b', 'c'}, 8, {'a', 'b', 'c'}},
      {"repeat", {0xFD, 7}, 8, {7, 7, 7, 7}},
      {"no-op header skipped", {0x80, 0, 'x'}, 8, {'x'}},
      {"literal cut by the source", {5, 'a', 'b'}, 8, {'a', 'b'}},
      {"repeat without its value", {1, 'a', 'b', 0xFE}, 8, {'a', 'b'}},
      {"repeat cut by the destination", {0x81, 9}, 5, {9, 9, 9, 9, 9}},
      {"literal cut by the destination", {3, 1, 2, 3, 4, 0xFF, 5}, 3, {1, 2, 3}},
  };
  for (const TCase& c : cases) {
    Bytes out(static_cast<size_t>(c.room) + 4, 0xEE);
    const int64_t n = TPackbitsRLE::Unpack(c.packed.data(), static_cast<int64_t>(c.packed.size()), out.data(), c.room);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + n), c.expected) << c.name;
    for (size_t i = static_cast<size_t>(c.room); i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE) << c.name;
  }
}

TEST(PSDImage, MergedImageOfEveryModeConvertsToScreenColours) {
  struct TCase {
    const char* name;
    Bytes file;
    TPixelFormat format;
    std::vector<uint8_t> first, second;  // red, green, blue, alpha of pixels 0 and 1
  } cases[] = {
      // Stored CMYK is 255 minus the ink: no ink is white, black ink alone black.
      {"cmyk", RawDocument(psdCMYK, 8, {{255, 255}, {255, 255}, {255, 255}, {255, 0}}, 2), pf24bit,
       {255, 255, 255, 255}, {0, 0, 0, 255}},
      {"cmyk half cyan", RawDocument(psdCMYK, 8, {{127}, {255}, {255}, {255}}, 1), pf24bit, {127, 255, 255, 255}, {}},
      // L 255 with neutral a and b is white (254.745 rounds up).
      {"lab", RawDocument(psdLab, 8, {{255, 0}, {128, 128}, {128, 128}}, 2), pf24bit, {255, 255, 255, 255},
       {0, 0, 0, 255}},
      {"rgb", RawDocument(psdRGB, 8, {{10}, {20}, {30}}, 1), pf24bit, {10, 20, 30, 255}, {}},
      {"rgb with alpha", RawDocument(psdRGB, 8, {{10}, {20}, {30}, {40}}, 1), pf32bit, {10, 20, 30, 40}, {}},
      {"rgb 16-bit takes the high byte", RawDocument(psdRGB, 16, {{0x12, 0xFF}, {0x34, 0}, {0x56, 0x80}}, 1), pf24bit,
       {0x12, 0x34, 0x56, 255}, {}},
      {"grey", RawDocument(psdGray, 8, {{0x40, 0xC0}}, 2), pf8bit, {0x40, 0x40, 0x40, 255}, {0xC0, 0xC0, 0xC0, 255}},
      {"grey 16-bit", RawDocument(psdGray, 16, {{0x40, 1, 0xC0, 0xFF}}, 2), pf8bit, {0x40, 0x40, 0x40, 255},
       {0xC0, 0xC0, 0xC0, 255}},
      // Duotone data describe inks the picture does not show: skipped, greys.
      {"duotone", RawDocument(psdDuotone, 8, {{0x33, 0x99}}, 2, Bytes(20, 0xAB)), pf8bit, {0x33, 0x33, 0x33, 255},
       {0x99, 0x99, 0x99, 255}},
      {"bitmap: a set bit is black", RawDocument(psdBitmap, 1, {{0x80}}, 2), pf1bit, {0, 0, 0, 255},
       {255, 255, 255, 255}},
  };
  for (TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TPSDImage picture;
    pictest::LoadBytes(picture, c.file);
    EXPECT_EQ(picture.PixelFormat(), c.format);
    EXPECT_EQ(Pixel(picture, 0, 0), c.first);
    if (!c.second.empty()) { EXPECT_EQ(Pixel(picture, 1, 0), c.second); }
  }
}

TEST(PSDImage, IndexedDocumentTakesItsColourTable) {
  Bytes table(768, 0);
  table[5] = 200, table[256 + 5] = 100, table[512 + 5] = 50;
  TPSDImage picture;
  pictest::LoadBytes(picture, RawDocument(psdIndexed, 8, {{5}}, 1, table));
  EXPECT_EQ(picture.PixelFormat(), pf8bit);
  EXPECT_EQ(Pixel(picture, 0, 0), (std::vector<uint8_t>{200, 100, 50, 255}));
  EXPECT_EQ(picture.ColorTable[5], 200);
}

TEST(PSDImage, PackBitsAndRawSixteenBitDocumentsGiveTheSamePicture) {
  const uint32_t w = 150, h = 3;  // rows longer than one literal run
  std::vector<Bytes> rows;
  Bytes raw;
  for (int c = 0; c < 3; ++c)
    for (uint32_t y = 0; y < h; ++y) {
      Bytes row;
      for (uint32_t x = 0; x < w; ++x) {
        Put16(row, (x * 37 + y * 101 + c * 59) * 131 % 65536);
      }
      rows.push_back(row);
      raw.insert(raw.end(), row.begin(), row.end());
    }
  TPsdSpec s;
  s.width = w, s.height = h, s.depth = 16;
  s.image = raw;
  TPSDImage a, b;
  pictest::LoadBytes(a, MakePsd(s));
  s.compression = 1;
  s.image = PackRows(rows);
  pictest::LoadBytes(b, MakePsd(s));
  EXPECT_TRUE(BitmapsEqual(&a, &b));
  EXPECT_EQ(Pixel(a, 1, 0)[0], ((37 * 131) >> 8) & 0xFF);
}

namespace {

// A 4 x 3 RGB document with the given layers.
std::unique_ptr<TPSDImage> LoadWithLayers(std::vector<TLayerSpec> layers, uint16_t mode = psdRGB) {
  TPsdSpec s;
  s.width = 4, s.height = 3, s.mode = mode;
  s.channels = mode == psdCMYK ? 4 : mode == psdGray ? 1 : 3;
  s.image.assign(size_t(4) * 3 * s.channels, 0x55);
  s.layers = std::move(layers);
  auto picture = std::make_unique<TPSDImage>();
  pictest::LoadBytes(*picture, MakePsd(s));
  return picture;
}

Bytes RawChannel(size_t count, uint8_t value) {
  Bytes b = {0, 0};
  b.insert(b.end(), count, value);
  return b;
}

}  // namespace

TEST(PSDImage, LayersAreDrawnClippedWithTheirOwnChannels) {
  TLayerSpec rgb;  // 3 x 2 at (2, 1): one column lies outside the document
  rgb.top = 1, rgb.left = 2, rgb.bottom = 3, rgb.right = 5;
  rgb.ids = {0, 1, 2, -1};
  rgb.channels = {RawChannel(6, 200), RawChannel(6, 100), RawChannel(6, 50), RawChannel(6, 128)};
  TLayerSpec grey;  // grey and transparency: grey with alpha
  grey.top = 0, grey.left = 0, grey.bottom = 1, grey.right = 1;
  grey.ids = {0, -1};
  grey.channels = {RawChannel(1, 77), RawChannel(1, 9)};
  TLayerSpec opaque;  // four colour channels, no transparency: opaque
  opaque.bottom = 1, opaque.right = 1;
  opaque.ids = {0, 1, 2, 3};
  opaque.channels = {RawChannel(1, 1), RawChannel(1, 2), RawChannel(1, 3), RawChannel(1, 4)};
  TLayerSpec single;
  single.bottom = 1, single.right = 1;
  single.ids = {0};
  single.channels = {RawChannel(1, 1)};
  auto holder = LoadWithLayers({rgb, grey, opaque, single});
  TPSDImage& picture = *holder;
  ASSERT_EQ(picture.Layers.size(), 4u);

  TBitmap layer;
  picture.GetLayerBitmap(0, &layer);
  EXPECT_EQ(layer.PixelFormat(), pf32bit);
  EXPECT_EQ(layer.Width(), 4);
  EXPECT_EQ(Pixel(layer, 2, 1), (std::vector<uint8_t>{200, 100, 50, 128}));
  EXPECT_EQ(Pixel(layer, 3, 2), (std::vector<uint8_t>{200, 100, 50, 128}));
  EXPECT_EQ(Pixel(layer, 1, 1), (std::vector<uint8_t>{0, 0, 0, 0}));
  picture.GetLayerBitmap(1, &layer);
  EXPECT_EQ(Pixel(layer, 0, 0), (std::vector<uint8_t>{77, 77, 77, 9}));
  picture.GetLayerBitmap(2, &layer);
  EXPECT_EQ(Pixel(layer, 0, 0), (std::vector<uint8_t>{1, 2, 3, 255}));
  picture.GetLayerBitmap(3, &layer);
  EXPECT_TRUE(layer.Empty());
}

TEST(PSDImage, ZipLayerChannelsLeaveTheMergedImageReadable) {
  // ImageMagick packs layer channels with ZIP (2, or 3 with prediction) and
  // stores the merged image plainly: such documents were refused outright.
  TLayerSpec zipped;
  zipped.bottom = 2, zipped.right = 2;
  zipped.ids = {0, 1, 2};
  const Bytes zip = {0, 2, 0x78, 0x9C, 0x63, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01};
  const Bytes predicted = {0, 3, 0x78, 0x9C, 0x63, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01};
  zipped.channels = {zip, predicted, zip};
  auto holder = LoadWithLayers({zipped});
  TPSDImage& picture = *holder;
  EXPECT_EQ(picture.LastRefusal(), "");
  ASSERT_EQ(picture.Layers.size(), 1u);
  EXPECT_EQ(picture.Width(), 4);
  EXPECT_EQ(Pixel(picture, 3, 2), (std::vector<uint8_t>{0x55, 0x55, 0x55, 255}));
  // The layer, its colour channels not read, renders empty (not a black page),
  // so that a caller takes the merged image.
  TBitmap layer;
  picture.GetLayerBitmap(0, &layer);
  EXPECT_TRUE(layer.Empty());
}

TEST(PSDImage, CmykLayersGoThroughTheDocumentsConversion) {
  TLayerSpec l;
  l.bottom = 1, l.right = 2;
  l.ids = {0, 1, 2, 3, -1};
  // Pixel 0 no ink, pixel 1 black ink alone.
  l.channels = {Bytes{0, 0, 255, 255}, Bytes{0, 0, 255, 255}, Bytes{0, 0, 255, 255}, Bytes{0, 0, 255, 0},
                Bytes{0, 0, 255, 255}};
  auto holder = LoadWithLayers({l}, psdCMYK);
  TPSDImage& picture = *holder;
  TBitmap layer;
  picture.GetLayerBitmap(0, &layer);
  EXPECT_EQ(Pixel(layer, 0, 0), (std::vector<uint8_t>{255, 255, 255, 255}));
  EXPECT_EQ(Pixel(layer, 1, 0), (std::vector<uint8_t>{0, 0, 0, 255}));
}

TEST(PSDImage, UserMaskChannelIsSkippedAndItsLayerIsNotWrittenBack) {
  TLayerSpec masked;
  masked.bottom = 1, masked.right = 2;
  masked.ids = {0, 1, 2, -2};
  // The user mask has a rectangle of its own, here of 6 pixels.
  masked.channels = {RawChannel(2, 10), RawChannel(2, 20), RawChannel(2, 30), RawChannel(6, 99)};
  TLayerSpec plain;
  plain.bottom = 1, plain.right = 1;
  plain.ids = {0, 1, 2};
  plain.channels = {RawChannel(1, 1), RawChannel(1, 2), RawChannel(1, 3)};
  auto holder = LoadWithLayers({masked, plain});
  TPSDImage& picture = *holder;
  ASSERT_EQ(picture.Layers.size(), 2u);
  EXPECT_FALSE(picture.Layers[0]->Whole());
  TBitmap layer;
  picture.GetLayerBitmap(0, &layer);
  EXPECT_EQ(Pixel(layer, 1, 0), (std::vector<uint8_t>{10, 20, 30, 255}));
  EXPECT_EQ(Pixel(picture, 0, 0), (std::vector<uint8_t>{0x55, 0x55, 0x55, 255}));

  TPSDImage again;
  pictest::LoadBytes(again, pictest::SaveBytes(picture));
  ASSERT_EQ(again.Layers.size(), 1u);
  EXPECT_EQ(again.Layers[0]->ChannelCount, 3);
  again.GetLayerBitmap(0, &layer);
  EXPECT_EQ(Pixel(layer, 0, 0), (std::vector<uint8_t>{1, 2, 3, 255}));
}

// A save reads back: a layer whose ZIP channel was passed over is left out (it
// was declared with samples it does not have), CMYK and Lab layers go into the RGB
// document as the RGB they draw as.
TEST(PSDImage, SavedLayersReadBackAsTheyDrew) {
  const Bytes zip = {0, 2, 0x78, 0x9C, 0x63, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01};
  TLayerSpec zipped;
  zipped.bottom = 2, zipped.right = 2;
  zipped.ids = {0, 1, 2};
  zipped.channels = {zip, zip, zip};
  auto layerOf = [](std::vector<int16_t> ids, std::vector<Bytes> channels) {
    TLayerSpec l;
    l.top = 1, l.left = 1, l.bottom = 2, l.right = 3;  // 2 x 1
    l.ids = std::move(ids);
    l.channels = std::move(channels);
    return l;
  };
  struct TCase {
    const char* name;
    uint16_t mode;
    TLayerSpec layer;
  } cases[] = {
      {"rgb", psdRGB, layerOf({0, 1, 2, -1}, {Bytes{0, 0, 10, 20}, Bytes{0, 0, 30, 40}, Bytes{0, 0, 50, 60},
                                               Bytes{0, 0, 255, 128}})},
      // Pixel 0 no ink, pixel 1 some of each.
      {"cmyk", psdCMYK, layerOf({0, 1, 2, 3, -1}, {Bytes{0, 0, 255, 200}, Bytes{0, 0, 255, 150}, Bytes{0, 0, 255, 100},
                                                    Bytes{0, 0, 255, 230}, Bytes{0, 0, 255, 64}})},
      {"lab", psdLab, layerOf({0, 1, 2}, {Bytes{0, 0, 255, 140}, Bytes{0, 0, 128, 170}, Bytes{0, 0, 128, 90}})},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto holder = LoadWithLayers({zipped, c.layer}, c.mode);
    TPSDImage& picture = *holder;
    ASSERT_EQ(picture.Layers.size(), 2u);
    TBitmap before;
    picture.GetLayerBitmap(1, &before);
    TPSDImage again;
    pictest::LoadBytes(again, pictest::SaveBytes(picture));
    ASSERT_EQ(again.LastRefusal(), "");
    ASSERT_EQ(again.Layers.size(), 1u);
    EXPECT_EQ(again.FileHeader.Mode, psdRGB);
    TBitmap after;
    again.GetLayerBitmap(0, &after);
    const bool alpha = c.layer.ids.back() == -1;
    pictest::ExpectSameRgba(RgbaOf(after), RgbaOf(before), 0, alpha);
    // The picture's own layers now agree with the RGB header it was saved under.
    TBitmap kept;
    picture.GetLayerBitmap(1, &kept);
    pictest::ExpectSameRgba(RgbaOf(kept), RgbaOf(before), 0, alpha);
  }
}

TEST(PSDImage, SavingWritesIndexedOrRgbDocumentsByPixelFormat) {
  struct TCase {
    TPixelFormat format;
    uint16_t channels, mode;
  } cases[] = {{pf1bit, 1, psdIndexed}, {pf4bit, 1, psdIndexed}, {pf8bit, 1, psdIndexed},
               {pf15bit, 3, psdRGB},    {pf24bit, 3, psdRGB},     {pf32bit, 4, psdRGB}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(int(c.format));
    TPSDImage picture;
    picture.SetPixelFormat(c.format);
    picture.SetSize(5, 3);
    picture.Canvas()->Brush()->SetColor(clRed);
    picture.Canvas()->FillRect(TRect{1, 1, 4, 3});
    const Bytes file = pictest::SaveBytes(picture);
    ASSERT_GE(file.size(), 26u);
    EXPECT_EQ(file[13], c.channels);
    EXPECT_EQ(file[25], c.mode);
    if (c.mode == psdIndexed) { EXPECT_EQ(file[28] << 8 | file[29], 768); }
    EXPECT_EQ(picture.FileHeader.Channels, c.channels);
    TPSDImage back;
    pictest::LoadBytes(back, file);
    pictest::ExpectSameRgba(RgbaOf(back), RgbaOf(picture), 0, c.format != pf32bit);
  }
}

namespace {

// Every pixel of a 32-bit picture set from its place and a seed, alpha included.
void PaintPixels(TBitmap& picture, int seed) {
  for (int y = 0; y < picture.Height(); ++y) {
    auto* row = static_cast<uint8_t*>(picture.ScanLine(y));
    for (int x = 0; x < picture.Width() * 4; ++x) row[x] = static_cast<uint8_t>(seed + 37 * x + 11 * y);
  }
}

}  // namespace

// The layer the writer makes of a 32-bit picture is made again at every save:
// painted over in place after a reload, the picture saves with a layer of its
// new pixels (which layer readers show), and saved as 24-bit with none.
TEST(PSDImage, TheWritersOwnLayerFollowsThePictureThroughSaves) {
  TPSDImage first;
  first.SetPixelFormat(pf32bit);
  first.SetSize(4, 3);
  PaintPixels(first, 0);
  TPSDImage picture;
  pictest::LoadBytes(picture, pictest::SaveBytes(first));
  ASSERT_EQ(picture.Layers.size(), 1u);
  PaintPixels(picture, 90);
  TPSDImage back;
  pictest::LoadBytes(back, pictest::SaveBytes(picture));
  ASSERT_EQ(back.Layers.size(), 1u);
  TBitmap layer;
  back.GetLayerBitmap(0, &layer);
  pictest::ExpectSameRgba(RgbaOf(layer), RgbaOf(picture));
  pictest::ExpectSameRgba(RgbaOf(back), RgbaOf(picture));
  // The saved picture describes what it wrote, and a second save does the same.
  picture.GetLayerBitmap(0, &layer);
  pictest::ExpectSameRgba(RgbaOf(layer), RgbaOf(picture));
  PaintPixels(picture, 200);
  pictest::LoadBytes(back, pictest::SaveBytes(picture));
  back.GetLayerBitmap(0, &layer);
  pictest::ExpectSameRgba(RgbaOf(layer), RgbaOf(picture));

  picture.SetPixelFormat(pf24bit);
  pictest::LoadBytes(back, pictest::SaveBytes(picture));
  EXPECT_TRUE(back.Layers.empty());
  EXPECT_TRUE(picture.Layers.empty());
}

// A file whose one layer is the writer's own saves back as it was, the layer
// written again exactly as read.
TEST(PSDImage, AFileWithTheWritersLayerSavesBackByteForByte) {
  TPSDImage first;
  first.SetPixelFormat(pf32bit);
  first.SetSize(7, 5);
  PaintPixels(first, 3);
  const Bytes file = pictest::SaveBytes(first);
  TPSDImage picture;
  pictest::LoadBytes(picture, file);
  ASSERT_EQ(picture.Layers.size(), 1u);
  EXPECT_EQ(pictest::SaveBytes(picture), file);
  EXPECT_EQ(pictest::SaveBytes(picture), file);
  ASSERT_EQ(picture.Layers.size(), 1u);
  TBitmap layer;
  picture.GetLayerBitmap(0, &layer);
  pictest::ExpectSameRgba(RgbaOf(layer), RgbaOf(first));
}

namespace {

// A 4 x 4 layer of the writer's record in all but its place and pixels.
std::unique_ptr<TPSDLayer> SmallLayer() {
  auto layer = std::make_unique<TPSDLayer>();
  layer->Top = 1, layer->Left = 2, layer->Bottom = 5, layer->Right = 6;
  layer->ChannelCount = 4;
  for (int id : {-1, 0, 1, 2}) {
    layer->ChannelIDs.Add(id);
    layer->ChannelLengths.Add(2 + 16);
  }
  for (uint8_t value : {200, 11, 22, 33}) layer->ChannelImages.emplace_back(16, value);
  layer->ExtraData.assign(12, 0);
  return layer;
}

}  // namespace

// The writer's own layer, once edited or replaced through Layers, is someone's
// work: a save writes it as it now is, whether or not the picture was painted
// over too, and so does the save after that.
TEST(PSDImage, TheWritersLayerEditedOrReplacedIsWrittenAsItNowIs) {
  struct TCase {
    const char* what;
    void (*edit)(TPSDImage&);
  } cases[] = {
      {"opacity set to 100", [](TPSDImage& p) { p.Layers[0]->Opacity = 100; }},
      {"a red sample changed", [](TPSDImage& p) { p.Layers[0]->ChannelImages[1][9] ^= 0xFF; }},
      {"a transparency sample changed", [](TPSDImage& p) { p.Layers[0]->ChannelImages[0][0] ^= 0x01; }},
      {"hidden", [](TPSDImage& p) { p.Layers[0]->Flags = 2; }},
      {"blend mode set to multiply", [](TPSDImage& p) { std::memcpy(p.Layers[0]->BlendModeKey, "mul ", 4); }},
      {"named", [](TPSDImage& p) { p.Layers[0]->ExtraData = {0, 0, 0, 0, 0, 0, 0, 0, 3, 'S', 'k', 'y'}; }},
      {"red and green swapped", [](TPSDImage& p) { std::swap(p.Layers[0]->ChannelImages[1], p.Layers[0]->ChannelImages[2]); }},
      {"bounds turned to 5 x 6", [](TPSDImage& p) { p.Layers[0]->Right = 5, p.Layers[0]->Bottom = 6; }},
      // The old layer is freed before the new one is made, which may take its place in memory.
      {"replaced by a 4 x 4 layer", [](TPSDImage& p) {
         p.Layers.clear();
         p.Layers.push_back(SmallLayer());
       }},
  };
  for (const TCase& c : cases)
    for (bool paintedOver : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (paintedOver ? ", picture painted over" : ""));
      TPSDImage first;
      first.SetPixelFormat(pf32bit);
      first.SetSize(6, 5);
      PaintPixels(first, 0);
      TPSDImage picture;
      pictest::LoadBytes(picture, pictest::SaveBytes(first));
      ASSERT_EQ(picture.Layers.size(), 1u);
      c.edit(picture);
      if (paintedOver) PaintPixels(picture, 90);
      const TPSDLayer& edited = *picture.Layers[0];
      const uint8_t opacity = edited.Opacity, flags = edited.Flags;
      const std::string blend(edited.BlendModeKey, 4);
      const Bytes extra = edited.ExtraData;
      const std::vector<int32_t> rect = {edited.Top, edited.Left, edited.Bottom, edited.Right};
      const std::vector<Bytes> images = edited.ChannelImages;
      for (int save = 0; save < 2; ++save) {
        SCOPED_TRACE(save);
        TPSDImage back;
        pictest::LoadBytes(back, pictest::SaveBytes(picture));
        ASSERT_EQ(back.Layers.size(), 1u);
        const TPSDLayer& got = *back.Layers[0];
        EXPECT_EQ(got.Opacity, opacity);
        EXPECT_EQ(got.Flags, flags);
        EXPECT_EQ(std::string(got.BlendModeKey, 4), blend);
        EXPECT_EQ(got.ExtraData, extra);
        EXPECT_EQ(std::vector<int32_t>({got.Top, got.Left, got.Bottom, got.Right}), rect);
        EXPECT_EQ(got.ChannelImages, images);
        pictest::ExpectSameRgba(RgbaOf(back), RgbaOf(picture));
        ASSERT_EQ(picture.Layers.size(), 1u);
      }
    }
}

// A single layer covering the document that is not the merged picture is
// someone's work: it is written back as it was read.
TEST(PSDImage, AWholeLayerOfItsOwnIsKept) {
  TLayerSpec l;
  l.bottom = 1, l.right = 2;
  l.ids = {-1, 0, 1, 2};
  l.channels = {RawChannel(2, 255), RawChannel(2, 10), RawChannel(2, 20), RawChannel(2, 30)};
  l.extra = Bytes(12, 0);
  TPsdSpec s;
  s.width = 2, s.height = 1, s.channels = 4;
  s.image.assign(8, 200);
  s.layers = {l};
  TPSDImage picture;
  pictest::LoadBytes(picture, MakePsd(s));
  ASSERT_EQ(picture.PixelFormat(), pf32bit);
  ASSERT_EQ(picture.Layers.size(), 1u);
  TBitmap read;
  picture.GetLayerBitmap(0, &read);
  TPSDImage back;
  pictest::LoadBytes(back, pictest::SaveBytes(picture));
  ASSERT_EQ(back.Layers.size(), 1u);
  TBitmap layer;
  back.GetLayerBitmap(0, &layer);
  pictest::ExpectSameRgba(RgbaOf(layer), RgbaOf(read));
  EXPECT_EQ(RgbaOf(layer).At(1, 0)[0], 10);
}

TEST(PSDImage, AssignTakesTheSizeAndDropsTheLayers) {
  TLayerSpec l;
  l.bottom = 1, l.right = 1;
  l.ids = {0, 1, 2};
  l.channels = {RawChannel(1, 1), RawChannel(1, 2), RawChannel(1, 3)};
  auto holder = LoadWithLayers({l});
  TPSDImage& picture = *holder;
  TBitmap other;
  other.SetPixelFormat(pf24bit);
  other.SetSize(7, 2);
  picture.Assign(&other);
  EXPECT_TRUE(picture.Layers.empty());
  EXPECT_EQ(picture.FileHeader.Width, 7u);
  EXPECT_EQ(picture.FileHeader.Height, 2u);
}

TEST(PSDImage, RegisteredForPsdAndPdd) {
  RegisterPictureClasses();
  EXPECT_TRUE(FileFormatClass("psd") == TGraphicClass::Of<TPSDImage>());
  EXPECT_TRUE(FileFormatClass("PDD") == TGraphicClass::Of<TPSDImage>());
}

// ---- hostile files ----

namespace {

struct THostile {
  const char* name;
  Bytes file;
  const char* message;
  const char* reason;  // part of the refusal reason
};

TPsdSpec Small() {
  TPsdSpec s;
  s.width = 2, s.height = 2;
  s.image.assign(12, 1);
  return s;
}

TPsdSpec With(std::function<void(TPsdSpec&)> change) {
  TPsdSpec s = Small();
  change(s);
  return s;
}

Bytes WithLayer(std::function<void(TLayerSpec&)> change) {
  TLayerSpec l;
  l.bottom = 1, l.right = 2;
  l.ids = {0, 1, 2};
  l.channels = {RawChannel(2, 1), RawChannel(2, 2), RawChannel(2, 3)};
  change(l);
  TPsdSpec s = Small();
  s.layers = {l};
  return MakePsd(s);
}

Bytes Cut(Bytes b, size_t keep) {
  b.resize(keep);
  return b;
}

}  // namespace

TEST(PSDImage, HostileFilesAreRefusedAndLeaveThePictureAsItWas) {
  const char* kInvalid = kPsdInvalidStream;
  const char* kShort = "Stream read error";
  Bytes badSignature = MakePsd(Small());
  badSignature[0] = 'X';
  Bytes packedHuge = MakePsd(With([](TPsdSpec& s) {
    s.width = 30000, s.height = 30000, s.compression = 1;
    s.image.assign(size_t(30000) * 3 * 2, 0);  // counts of zero cannot fill a row
  }));
  const THostile cases[] = {
      {"empty", {}, kShort, "ends early"},
      {"signature", badSignature, kInvalid, "signature"},
      {"version 2", MakePsd(With([](TPsdSpec& s) { s.version = 2; })), kInvalid, "version"},
      {"32-bit samples", MakePsd(With([](TPsdSpec& s) { s.depth = 32; })), kInvalid, "depth"},
      {"multichannel mode", MakePsd(With([](TPsdSpec& s) { s.mode = 7; })), kInvalid, "colour mode"},
      {"rgb of two channels", MakePsd(With([](TPsdSpec& s) { s.channels = 2; })), kInvalid, "too few"},
      {"cmyk of three channels", MakePsd(With([](TPsdSpec& s) { s.mode = psdCMYK; })), kInvalid, "too few"},
      {"zip compression", MakePsd(With([](TPsdSpec& s) { s.compression = 2; })), kInvalid, "compression"},
      {"zero width", MakePsd(With([](TPsdSpec& s) { s.width = 0; })), kInvalid, "size"},
      {"huge height", MakePsd(With([](TPsdSpec& s) { s.height = 0x7FFFFFFF; })), kInvalid, "size"},
      {"raw rows past the end", Cut(MakePsd(Small()), 45), kShort, "merged image"},
      {"row counts past the end", MakePsd(With([](TPsdSpec& s) { s.compression = 1; s.image = {0, 2}; })), kShort,
       "merged image"},
      {"packed rows cannot fill a huge picture", packedHuge, kInvalid, "cannot fill"},
      {"mode data past the end", MakePsd(With([](TPsdSpec& s) { s.modeData.clear(); s.image.clear(); })),
       kShort, "colour mode data"},
      {"upside-down layer", WithLayer([](TLayerSpec& l) { l.bottom = -5; }), kInvalid, "upside down"},
      {"layer right of left", WithLayer([](TLayerSpec& l) { l.right = -1; }), kInvalid, "upside down"},
      {"huge layer", WithLayer([](TLayerSpec& l) { l.right = 0x7FFFFFF0; }), kInvalid, "too large"},
      {"channel length past the section", WithLayer([](TLayerSpec& l) { l.lengths = {2, 2, 0x7FFFFFFF}; }),
       kShort, "layer channel"},
      {"channel data beyond its length", WithLayer([](TLayerSpec& l) { l.lengths = {4, 3, 4}; }), kShort,
       "layer channel"},
      {"layer count past the section", WithLayer([](TLayerSpec& l) {}), kInvalid, "layer count"},
  };
  for (const THostile& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = c.file;
    if (std::string(c.name) == "layer count past the section") {
      // The count sits after the section and info lengths.
      const size_t at = 26 + 4 + 4 + 8;
      file[at] = 0x7F;
    }
    if (std::string(c.name) == "mode data past the end") {
      file[26] = 0x10;  // a colour mode data length of 256 MB
    }
    TPSDImage picture;
    picture.SetPixelFormat(pf24bit);
    picture.SetSize(3, 3);
    EXPECT_EQ(MessageOf([&] { pictest::LoadBytes(picture, file); }), c.message);
    EXPECT_NE(picture.LastRefusal().find(c.reason), std::string::npos) << picture.LastRefusal();
    EXPECT_EQ(picture.Width(), 3);
    EXPECT_EQ(picture.PixelFormat(), pf24bit);
  }
}

namespace {

using qvtest::TFullDiskStream;  // a disk that fills up

}  // namespace

// A save that fails part way leaves the picture as it was: its CMYK layers,
// its header and its colour table; the save that then goes through turns them
// into the RGB ones it wrote.
TEST(PSDImage, AFailedSaveLeavesTheLayersAndHeaderAsTheyWere) {
  TLayerSpec l;
  l.bottom = 1, l.right = 2;
  l.ids = {0, 1, 2, 3, -1};
  l.channels = {Bytes{0, 0, 255, 200}, Bytes{0, 0, 255, 150}, Bytes{0, 0, 255, 100}, Bytes{0, 0, 255, 230},
                Bytes{0, 0, 255, 64}};
  auto holder = LoadWithLayers({l}, psdCMYK);
  TPSDImage& picture = *holder;
  ASSERT_EQ(picture.Layers.size(), 1u);
  const TPSDLayer* layer = picture.Layers[0].get();
  TBitmap before;
  picture.GetLayerBitmap(0, &before);
  const int64_t whole = static_cast<int64_t>(pictest::SaveBytes(*LoadWithLayers({l}, psdCMYK)).size());
  for (int64_t limit : {int64_t(10), int64_t(40), whole / 2, whole - 1}) {
    SCOPED_TRACE(limit);
    TFullDiskStream disk(limit);
    EXPECT_THROW(picture.SaveToStream(disk), EWriteError);
    ASSERT_EQ(picture.Layers.size(), 1u);
    EXPECT_EQ(picture.Layers[0].get(), layer);
    EXPECT_EQ(picture.Layers[0]->ChannelCount, 5);
    EXPECT_EQ(picture.FileHeader.Mode, psdCMYK);
    EXPECT_EQ(picture.FileHeader.Channels, 4);
    TBitmap after;
    picture.GetLayerBitmap(0, &after);
    pictest::ExpectSameRgba(RgbaOf(after), RgbaOf(before), 0, true);
  }
  TMemoryStream out;
  picture.SaveToStream(out);
  EXPECT_EQ(picture.FileHeader.Mode, psdRGB);
  EXPECT_EQ(picture.Layers[0]->ChannelCount, 4);
  TBitmap converted;
  picture.GetLayerBitmap(0, &converted);
  pictest::ExpectSameRgba(RgbaOf(converted), RgbaOf(before), 0, true);
}

// A whole layer with the merged picture's pixels is the writer's own only when
// nothing else about it differs from what the writer makes: one from another
// program (a name, a blend mode, an opacity) keeps its record through a save
// after the picture is painted over.
TEST(PSDImage, ALayerLikeTheWritersButNamedOrBlendedIsKept) {
  const Bytes plain(12, 0);
  const Bytes named = {0, 0, 0, 0, 0, 0, 0, 0, 5, 'L', 'a', 'y', 'e', 'r', 0, 0};
  struct TCase {
    const char* what;
    Bytes extra;
    uint8_t opacity;
    bool own;
  } cases[] = {{"the writer's", plain, 255, true}, {"named", named, 255, false}, {"half opaque", plain, 128, false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TLayerSpec l;
    l.bottom = 1, l.right = 2;
    l.ids = {-1, 0, 1, 2};
    l.channels = {RawChannel(2, 255), RawChannel(2, 10), RawChannel(2, 20), RawChannel(2, 30)};
    l.extra = c.extra;
    TPsdSpec s;
    s.width = 2, s.height = 1, s.channels = 4;
    s.image = {10, 10, 20, 20, 30, 30, 255, 255};
    s.layers = {l};
    Bytes file = MakePsd(s);
    if (c.opacity != 255) {
      // the opacity byte follows the blend signature and key of the one layer record
      const Bytes key = {'8', 'B', 'I', 'M', 'n', 'o', 'r', 'm'};
      auto at = std::search(file.begin(), file.end(), key.begin(), key.end());
      ASSERT_NE(at, file.end());
      at[8] = c.opacity;
    }
    TPSDImage picture;
    pictest::LoadBytes(picture, file);
    ASSERT_EQ(picture.Layers.size(), 1u);
    PaintPixels(picture, 90);
    TPSDImage back;
    pictest::LoadBytes(back, pictest::SaveBytes(picture));
    ASSERT_EQ(back.Layers.size(), 1u);
    EXPECT_EQ(back.Layers[0]->ExtraData, c.extra);
    EXPECT_EQ(back.Layers[0]->Opacity, c.opacity);
    TBitmap layer;
    back.GetLayerBitmap(0, &layer);
    EXPECT_EQ(RgbaOf(layer).At(1, 0)[0] == 10, !c.own);
  }
}
