// The mask and alpha helpers and the true-size icon, each over a few pixels
// whose outcome the routines' rules give by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/toolbox/bitmap_fix32.h"
#include "base/toolbox/bitmap_utils.h"
#include "base/toolbox/palettes.h"
#include "platform/graphics/gdi.h"
#include "platform/graphics/graphics_bitmap.h"

namespace {

// 0xAARRGGBB pixels of a 3 x 2 pf32bit picture, rows from the top.
std::unique_ptr<TBitmap> Pic32(const std::vector<uint32_t>& px) {
  // Copies 12 bytes, three 4-byte pixels, per row, so px must hold six values, top row first.
  auto b = NewBitmap32(3, 2);
  for (int y = 0; y < 2; ++y) std::memcpy(b->ScanLine(y), px.data() + 3 * y, 12);
  return b;
}
// Reads row by row from the top, the same order Pic32 takes, so results compare directly with the
// input vector.
std::vector<uint32_t> Pixels32(TBitmap* b) {
  std::vector<uint32_t> out;
  for (int y = 0; y < b->Height(); ++y)
    for (int x = 0; x < b->Width(); ++x) out.push_back(GetPixel32(b, x, y));
  return out;
}
// A 3 x 2 mask, white where the string has 'w'.
std::unique_ptr<TBitmap> Mask(const char* whites) {
  // Starts all black and maps character i to x = i % 3, y = i / 3, so the string needs at least
  // six characters.
  auto m = NewBitmap(pf1bit, 3, 2, clBlack);
  TMaskPixels p(m.get());
  for (int i = 0; i < 6; ++i) p.Set(i % 3, i / 3, whites[i] == 'w');
  return m;
}
// The inverse of Mask, so expected masks are written as the same six-letter strings.
std::string MaskString(TBitmap* m) {
  std::string s;
  TMaskPixels p(m);
  for (int y = 0; y < m->Height(); ++y)
    for (int x = 0; x < m->Width(); ++x) s += p.IsWhite(x, y) ? 'w' : 'b';
  return s;
}
// Reads the pixels as TColor values in the same row order.
std::vector<TColor> Colours(TBitmap* b) {
  std::vector<TColor> out;
  TColourPixels p(b);
  for (int y = 0; y < b->Height(); ++y)
    for (int x = 0; x < b->Width(); ++x) out.push_back(p.Get(x, y));
  return out;
}

constexpr uint32_t kRedPx = 0x00FF0000;  // red as a pixel (blue in the low byte)

TEST(MaskHelpers, ByHand) {
  const struct {
    const char* name;
    std::function<void()> run;
  } cases[] = {
      {"MaskColor32 clears every pixel of the colour, alpha ignored, and marks the mask",
       [] {
         // The three red pixels, with alpha FF, 10 and 00, become 0 and their mask spots white.
         // 0x80FF0001, one blue unit off red, is kept, so the match is on the 24 colour bits
         // exactly.
         auto b = Pic32({0xFF000000 | kRedPx, 0x10000000 | kRedPx, 0xFF00FF00, 0x80FF0001, 0xFF123456, kRedPx});
         auto m = Mask("bbbbbb");
         MaskColor32(clRed, b.get(), m.get());
         EXPECT_EQ(Pixels32(b.get()), (std::vector<uint32_t>{0, 0, 0xFF00FF00, 0x80FF0001, 0xFF123456, 0}));
         EXPECT_EQ(MaskString(m.get()), "wwbbbw");
         MaskColor32(clNone, b.get(), m.get());  // no colour: nothing
         EXPECT_EQ(Pixels32(b.get())[2], 0xFF00FF00u);
       }},
      {"ClearColor32 is MaskColor32 without a mask",
       [] {
         // The first and last pixels are red under different alphas, and both become 0.
         auto b = Pic32({0xFF000000 | kRedPx, 1, 2, 3, 4, 0x20000000 | kRedPx});
         ClearColor32(b.get(), clRed);
         EXPECT_EQ(Pixels32(b.get()), (std::vector<uint32_t>{0, 1, 2, 3, 4, 0}));
       }},
      {"MaskColor24 sizes the mask black, then blackens the colour and marks it",
       [] {
         // The unset mask comes back black, then white where the red was. 0x0000FE, one unit off
         // red as a TColor, is neither marked nor blackened.
         auto b = NewBitmap(pf24bit, 3, 2, clWhite);
         b->Canvas()->SetPixels(1, 0, clRed);
         b->Canvas()->SetPixels(2, 1, clRed);
         b->Canvas()->SetPixels(0, 1, 0x0000FE);
         TBitmap m;
         MaskColor24(clRed, b.get(), &m);
         EXPECT_EQ(MaskString(&m), "bwbbbw");
         EXPECT_EQ(Colours(b.get()), (std::vector<TColor>{clWhite, clBlack, clWhite, 0x0000FE, clWhite, clBlack}));
         // An 8-bit picture is worked on in a 24-bit copy.
         auto e = NewBitmap(pf8bit, 3, 2, clWhite);
         e->Canvas()->SetPixels(0, 0, clRed);
         TBitmap em;
         MaskColor24(clRed, e.get(), &em);
         EXPECT_EQ(MaskString(&em), "wbbbbb");
         EXPECT_EQ(Colours(e.get())[0], clBlack);
         // The blackened pixel is written back, and the picture stays 8-bit.
         EXPECT_EQ(e->PixelFormat(), pf8bit);
       }},
      {"SetAlphaFromMask: the value where the mask is black, 0 where white; every alpha without a mask",
       [] {
         // The mask is white at the first and last pixels: their alpha becomes 0, the others 200
         // (0xC8), and the colour bytes stay.
         auto b = Pic32({0xFF111111, 0x00222222, 0x80333333, 0x10444444, 0xFF555555, 0x00666666});
         auto m = Mask("wbbbbw");
         SetAlphaFromMask(b.get(), m.get(), 200);
         EXPECT_EQ(Pixels32(b.get()),
                   (std::vector<uint32_t>{0x00111111, 0xC8222222, 0xC8333333, 0xC8444444, 0xC8555555, 0x00666666}));
         SetAlphaFromMask(b.get(), nullptr, 7);
         for (uint32_t p : Pixels32(b.get())) EXPECT_EQ(p >> 24, 7u);
       }},
      {"ApplyMaskBlack: masked pixels black, white ones kept with keep white",
       [] {
         // The mask is white at (0, 0) and (1, 0). The white pixel at (1, 0) stays white only with
         // keepWhite, and the white one at (1, 1) stays because it is unmasked.
         for (bool keepWhite : {false, true}) {
           auto b = NewBitmap(pf24bit, 3, 2, 0x336699);
           b->Canvas()->SetPixels(1, 0, clWhite);
           b->Canvas()->SetPixels(1, 1, clWhite);
           auto m = Mask("wwbbbb");
           ApplyMaskBlack(b.get(), m.get(), keepWhite);
           EXPECT_EQ(Colours(b.get()), (std::vector<TColor>{clBlack, keepWhite ? clWhite : clBlack, 0x336699,
                                                            0x336699, clWhite, 0x336699}))
               << keepWhite;
           // In the 32-bit case only the colour bits are compared, so the rule is the same
           // whatever happens to alpha.
           auto b32 = Pic32({0xFF336699, 0xFFFFFFFF, 0xFF336699, 0, 0, 0});
           ApplyMaskBlack(b32.get(), m.get(), keepWhite);
           EXPECT_EQ(Pixels32(b32.get())[0] & 0xFFFFFF, 0u);
           EXPECT_EQ(Pixels32(b32.get())[1] & 0xFFFFFF, keepWhite ? 0xFFFFFFu : 0u);
           EXPECT_EQ(Pixels32(b32.get())[2], 0xFF336699u);
         }
       }},
      {"SplitToColorAndAlpha and JoinColorAndAlpha give the picture back; the flags as named",
       [] {
         const std::vector<uint32_t> px = {0xFF102030, 0x80405060, 0x00708090, 0x01A0B0C0, 0xFED0E0F0, 0xFF000000};
         auto b = Pic32(px);
         TBitmap colour, alpha;
         bool anyAlpha = false, notAllOpaque = false;
         // The colour comes out 24-bit with the bytes turned into TColor order, so 0x80405060
         // reads as 0x605040, and alpha 0x80 becomes the grey 0x808080.
         SplitToColorAndAlpha(b.get(), &colour, &alpha, anyAlpha, notAllOpaque);
         EXPECT_TRUE(anyAlpha);
         EXPECT_TRUE(notAllOpaque);
         EXPECT_EQ(colour.PixelFormat(), pf24bit);
         EXPECT_EQ(Colours(&colour)[1], TColor(0x605040));
         EXPECT_EQ(Colours(&alpha)[1], TColor(0x808080));
         TBitmap joined;
         // Joining gives back the exact pixels, and without an alpha picture every alpha is 255.
         JoinColorAndAlpha(&joined, &colour, &alpha);
         EXPECT_EQ(Pixels32(&joined), px);
         JoinColorAndAlpha(&joined, &colour, nullptr);
         for (uint32_t p : Pixels32(&joined)) EXPECT_EQ(p >> 24, 255u);
         // All opaque: no alpha other than 255; all clear: none other than 0.
         auto opaque = Pic32(std::vector<uint32_t>(6, 0xFF123456));
         // In these cases anyAlpha is true when some alpha differs from 255, and notAllOpaque when
         // some alpha differs from 0.
         SplitToColorAndAlpha(opaque.get(), &colour, &alpha, anyAlpha, notAllOpaque);
         EXPECT_FALSE(anyAlpha);
         EXPECT_TRUE(notAllOpaque);
         auto clear = Pic32(std::vector<uint32_t>(6, 0x00123456));
         SplitToColorAndAlpha(clear.get(), &colour, &alpha, anyAlpha, notAllOpaque);
         EXPECT_TRUE(anyAlpha);
         EXPECT_FALSE(notAllOpaque);
       }},
      {"ApplyMaskIndex8 gives masked pixels the colour's index, 0 without it",
       [] {
         auto b = NewBitmap(pf8bit, 3, 2, clBlack);
         int32_t entries[256] = {};
         // A grey ramp palette, except entry 9, which holds the colour clLime is matched against.
         // Every pixel starts at index 5.
         for (int i = 0; i < 256; ++i) entries[i] = i * 0x010101;
         entries[9] = 0x00FF00;
         SetPaletteEntriesOf(b.get(), entries, 256);
         for (int y = 0; y < 2; ++y) std::memset(b->ScanLine(y), 5, 3);
         auto m = Mask("bwbwbb");
         // The mask is white at (1, 0) and (0, 1), so only those pixels take index 9.
         ApplyMaskIndex8(b.get(), m.get(), clLime);
         EXPECT_EQ(static_cast<uint8_t*>(b->ScanLine(0))[1], 9);
         EXPECT_EQ(static_cast<uint8_t*>(b->ScanLine(1))[0], 9);
         EXPECT_EQ(static_cast<uint8_t*>(b->ScanLine(0))[0], 5);
         // A colour missing from the palette gives the masked pixels index 0.
         ApplyMaskIndex8(b.get(), m.get(), 0x123457);  // not in the palette
         EXPECT_EQ(static_cast<uint8_t*>(b->ScanLine(0))[1], 0);
       }},
      {"PaintMaskedWithColor uses the colour's entry, else the first unused one",
       [] {
         auto b = NewBitmap(pf8bit, 3, 2, clBlack);
         int32_t entries[256] = {};
         for (int i = 0; i < 256; ++i) entries[i] = i * 0x010101;
         SetPaletteEntriesOf(b.get(), entries, 256);
         // Indices 0 (black) and 1..5 in use; 255 is white.
         for (int i = 0; i < 6; ++i) static_cast<uint8_t*>(b->ScanLine(i / 3))[i % 3] = static_cast<uint8_t>(i);
         auto m = Mask("wbbbbw");
         // 0x030303 is already entry 3 of the ramp, so the masked pixels take 3 with no palette
         // change.
         PaintMaskedWithColor(b.get(), m.get(), 0x030303);
         EXPECT_EQ(static_cast<uint8_t*>(b->ScanLine(0))[0], 3);
         EXPECT_EQ(static_cast<uint8_t*>(b->ScanLine(1))[2], 3);
         // A new colour takes the first entry nothing uses now, skipping the only
         // black (0, unused since the first paint): 5, freed by that paint.
         PaintMaskedWithColor(b.get(), m.get(), 0x00FF00);
         EXPECT_EQ(static_cast<uint8_t*>(b->ScanLine(0))[0], 5);
         int32_t after[256] = {};
         ReadPaletteColours(b.get(), after, 256);
         // Entry 5 now holds the new colour, while black at 0 and white at 255 stay.
         EXPECT_EQ(after[5], 0x00FF00);
         EXPECT_EQ(after[0], 0x000000);
         EXPECT_EQ(after[255], 0xFFFFFF);
       }},
      {"MakeCheckerBitmap: the colour where x + y is even, the background elsewhere",
       [] {
         TBitmap b;
         b.SetPixelFormat(pf24bit);
         // With (x + y) even taking the colour, (0, 0), (2, 0) and (1, 1) are red.
         MakeCheckerBitmap(&b, 3, 2, clWhite, clRed);
         EXPECT_EQ(b.Width(), 3);
         EXPECT_EQ(Colours(&b), (std::vector<TColor>{clRed, clWhite, clRed, clWhite, clRed, clWhite}));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.run();
  }
}

// An icon handle of colour and mask bitmaps; a monochrome one has only the
// mask, twice as high (the AND half over the XOR half).
HICON MakeIconHandle(int side, bool monochrome) {
  ICONINFO info{};
  info.fIcon = TRUE;
  // Rows are padded to whole 16-bit words; the count of bytes also covers a double-height mask.
  // All-zero AND bits let the colour show.
  std::vector<uint8_t> maskBits(static_cast<size_t>(((side + 15) / 16) * 2 * side * 2), 0);
  // A monochrome icon keeps the AND half above the XOR half in one bitmap twice the side high.
  info.hbmMask = CreateBitmap(side, monochrome ? 2 * side : side, 1, 1, maskBits.data());
  if (!monochrome) {
    // 0xFF3366CC is an opaque pixel with blue in the low byte, so it reads back as the TColor
    // 0xCC6633.
    std::vector<uint32_t> colour(static_cast<size_t>(side) * side, 0xFF3366CC);
    info.hbmColor = CreateBitmap(side, side, 1, 32, colour.data());
  }
  HICON icon = CreateIconIndirect(&info);
  // CreateIconIndirect copies the bitmaps, so they are deleted as soon as the icon exists.
  DeleteObject(info.hbmMask);
  if (info.hbmColor) DeleteObject(info.hbmColor);
  return icon;
}

TEST(THiResIcon, ReportsAndDrawsTheHandlesTrueSize) {
  const struct {
    int side;
    bool monochrome;
  } cases[] = {{256, false}, {48, false}, {32, true}, {16, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.side << (c.monochrome ? " monochrome" : " colour"));
    THiResIcon icon;
    HICON handle = MakeIconHandle(c.side, c.monochrome);
    ASSERT_NE(handle, nullptr);
    icon.SetHandle(handle);
    // The size comes from the handle's bitmaps, not from a fixed icon size, so 256 and 48 are
    // reported as they are.
    EXPECT_EQ(icon.GetWidth(), c.side);
    EXPECT_EQ(icon.GetHeight(), c.side) << "a monochrome mask's double height is not the icon's";
    // Monochrome icons are checked for size only.
    if (c.monochrome) continue;
    // Drawn at the rectangle's corner in its own size, whatever the rectangle's.
    TBitmap canvas;
    canvas.SetPixelFormat(pf24bit);
    canvas.SetSize(c.side + 4, c.side + 4);
    canvas.Canvas()->Brush()->SetColor(clWhite);
    canvas.Canvas()->FillRect(TRect{0, 0, c.side + 4, c.side + 4});
    // The target is 2 by 2, but the icon covers (2, 2) to (side + 1, side + 1) and leaves the next
    // pixel white, so it is drawn unscaled from the rectangle's top-left corner.
    icon.Draw(canvas.Canvas(), TRect{2, 2, 4, 4});
    EXPECT_EQ(canvas.Canvas()->Pixels(2, 2), TColor(0xCC6633));
    EXPECT_EQ(canvas.Canvas()->Pixels(c.side + 1, c.side + 1), TColor(0xCC6633));
    EXPECT_EQ(canvas.Canvas()->Pixels(c.side + 2, c.side + 2), clWhite);
  }
}

}  // namespace
