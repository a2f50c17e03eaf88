/*
 * Reduces a bitmap to an 8-bit paletted image for GIF frames, and builds the palettes that
 * reduction can use. ReduceBitmapColors reads a 24-bit copy through TDIBReader and picks or builds
 * a palette: a fixed one, an octree palette of the image, or a copy of the caller's. It pairs that
 * palette with a TColorLookup and passes each pixel through a TDitherEngine, whose rows run in
 * alternating directions. TDIBWriter collects the indices as an in-memory BMP file and loads it
 * into the result at Finish. The kernel ditherers keep per-channel error rows that slide up one
 * row at each NextRow, so a caller must visit columns in the engine's order and call NextRow after
 * every row.
 */
#include "pictures/gif/gif_reduction.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "pictures/gif/gif_errors.h"
#include "platform/rtl/streams.h"

// ---- Palettes ----

HPALETTE MakePaletteOf(const PALETTEENTRY* entries, int count) {
  if (count <= 0) return nullptr;
  // LOGPALETTE already holds one PALETTEENTRY, so only count - 1 more are appended; for 216
  // colours that is the header plus 215 entries.
  std::vector<uint8_t> buffer(sizeof(LOGPALETTE) + (count - 1) * sizeof(PALETTEENTRY));
  auto* lp = reinterpret_cast<LOGPALETTE*>(buffer.data());
  lp->palVersion = 0x300;
  lp->palNumEntries = static_cast<WORD>(count);
  std::copy(entries, entries + count, lp->palPalEntry);
  // A null handle from CreatePalette is turned into EOutOfResources by CheckGdiHandle.
  return static_cast<HPALETTE>(CheckGdiHandle(CreatePalette(lp)));
}

HPALETTE MakeCubePalette() {
  std::vector<PALETTEENTRY> e(216);
  // Six levels per channel (0, 51, ..., 255) at index r*36 + g*6 + b, the same layout
  // TNetscapeColorLookup returns; (255, 0, 51) lands at 5*36 + 0 + 1 = 181.
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b)
        e[r * 36 + g * 6 + b] = {static_cast<BYTE>(51 * r), static_cast<BYTE>(51 * g), static_cast<BYTE>(51 * b), 0};
  return MakePaletteOf(e.data(), 216);
}

HPALETTE MakeGrayRampPalette() {
  std::vector<PALETTEENTRY> e(256);
  // Entry i is grey level i, so the luma TGrayScaleLookup returns is directly the index.
  for (int i = 0; i < 256; ++i) e[i] = {static_cast<BYTE>(i), static_cast<BYTE>(i), static_cast<BYTE>(i), PC_NOCOLLAPSE};
  return MakePaletteOf(e.data(), 256);
}

HPALETTE MakeBlackWhitePalette() {
  // Index 0 is black and 1 white, matching what TMonochromeLookup returns.
  const PALETTEENTRY e[2] = {{0, 0, 0, PC_NOCOLLAPSE}, {255, 255, 255, PC_NOCOLLAPSE}};
  return MakePaletteOf(e, 2);
}

HPALETTE MakeSystemGrayPalette() {
  const PALETTEENTRY e[4] = {{0, 0, 0, PC_NOCOLLAPSE}, {128, 128, 128, PC_NOCOLLAPSE}, {192, 192, 192, PC_NOCOLLAPSE},
                             {255, 255, 255, PC_NOCOLLAPSE}};
  return MakePaletteOf(e, 4);
}

HPALETTE MakeHalftonePalette() {
  HDC dc = GetDC(nullptr);
  HPALETTE p = CreateHalftonePalette(dc);
  // The screen DC is released before the handle is checked, so a failure still gives the DC back.
  ReleaseDC(nullptr, dc);
  return static_cast<HPALETTE>(CheckGdiHandle(p));
}

HPALETTE MakeSystem20Palette() {
  PALETTEENTRY e[20];
  // n may be below 20; if it is 0, MakePaletteOf returns nullptr instead of throwing.
  const UINT n = GetPaletteEntries(static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE)), 0, 20, e);
  return MakePaletteOf(e, static_cast<int>(n));
}

HGDIOBJ CheckGdiHandle(HGDIOBJ handle) {
  if (!handle) throw EOutOfResources(gifmsg::kOutOfResources);
  return handle;
}

int BitsForColors(int n) {
  if (n <= 0) return 0;
  // Smallest b of at least 1 with 2^b >= n: n = 1 or 2 gives 1, 3 gives 2, 256 gives 8, 257 gives
  // 9.
  int b = 1;
  while ((1 << b) < n) ++b;
  return b;
}

// ---- Lookups ----

TFastColorLookup::TFastColorLookup(HPALETTE palette) : TColorLookup(0), FCells(32768, -1) {
  PALETTEENTRY e[256];
  // A null palette leaves the lookup with no colours; ReduceBitmapColors checks ColorCount and
  // stops before such a lookup is used.
  const UINT n = palette ? GetPaletteEntries(palette, 0, 256, e) : 0;
  FEntries.assign(e, e + n);
  FColorCount = static_cast<int>(n);
  for (int i = 0; i < FColorCount; ++i) {
    // A 15-bit key of the top five bits of each channel, blue highest; when several entries share
    // a cell, the lowest index keeps it.
    const int cell = ((e[i].peBlue >> 3) << 10) | ((e[i].peGreen >> 3) << 5) | (e[i].peRed >> 3);
    if (FCells[cell] < 0) FCells[cell] = static_cast<int16_t>(i);
  }
}

int TFastColorLookup::FindIndex(int& red, int& green, int& blue) {
  const int cell = ((blue >> 3) << 10) | ((green >> 3) << 5) | (red >> 3);
  // A seeded cell answers without any distance check, so a colour may get that cell's entry rather
  // than its true nearest.
  int index = FCells[cell];
  if (index < 0) {
    // Empty cells get a full search by summed channel differences, and the answer is cached, so
    // every later colour in that cell reuses the first one's result.
    int best = 1 << 30;
    index = 0;
    for (int i = 0; i < FColorCount; ++i) {
      const int d = std::abs(FEntries[i].peRed - red) + std::abs(FEntries[i].peGreen - green) +
                    std::abs(FEntries[i].peBlue - blue);
      if (d < best) {
        best = d;
        index = i;
      }
    }
    FCells[cell] = static_cast<int16_t>(index);
  }
  // The channels are overwritten with the chosen entry so a ditherer can measure the error left
  // behind.
  red = FEntries[index].peRed;
  green = FEntries[index].peGreen;
  blue = FEntries[index].peBlue;
  return index;
}

int TNetscapeColorLookup::FindIndex(int& red, int& green, int& blue) {
  // Each channel goes to one of six levels: 100 gives 103 / 51 = 2, so 102; 255 gives 5, so 255;
  // values from 48 up reach level 1.
  const int r = (red + 3) / 51, g = (green + 3) / 51, b = (blue + 3) / 51;
  red = 51 * r;
  green = 51 * g;
  blue = 51 * b;
  return b + 6 * g + 36 * r;
}

int TGrayScaleLookup::FindIndex(int& red, int& green, int& blue) {
  // The weights add up to 256, so y stays in 0..255; white gives 255*256 >> 8 = 255.
  const int y = (29 * blue + 150 * green + 77 * red) >> 8;
  red = green = blue = y;
  return y;
}

int TMonochromeLookup::FindIndex(int& red, int& green, int& blue) {
  // Same weights as the grey lookup: grey 127 sums to 32512 and goes black, grey 128 sums to 32768
  // and goes white.
  const bool white = 29 * blue + 150 * green + 77 * red >= 32513;
  red = green = blue = white ? 255 : 0;
  return white ? 1 : 0;
}

// ---- Ditherers ----

int TDitherEngine::DitherPixel(int& red, int& green, int& blue) {
  // The nearest-colour engine carries no error, so each pixel is matched on its own.
  const int index = FLookup->FindIndex(red, green, blue);
  AdvanceColumn();
  return index;
}

void TDitherEngine::NextRow() {
  // Rows alternate direction and start at the edge just reached; the caller stops a row once
  // Column leaves 0..width-1.
  FDirection = -FDirection;
  FColumn = FDirection > 0 ? 0 : FWidth - 1;
}

TKernelDitherer::TKernelDitherer(int width, TColorLookup* lookup, int divisor, std::vector<Weight> weights, int margin)
    : TDitherEngine(width, lookup), FDivisor(divisor), FWeights(std::move(weights)), FMargin(margin) {
  FRows = 1;
  // FRows is the deepest kernel row plus one: 2 for Floyd-Steinberg, 4 for Stevenson-Arce.
  for (const Weight& w : FWeights) FRows = std::max(FRows, w.row + 1);
  // Each row is padded by margin on both sides, so offsets up to plus or minus margin at either
  // edge stay inside the vector.
  for (auto& rows : FErrors) rows.assign(FRows, std::vector<int>(static_cast<size_t>(width) + 2 * margin, 0));
}

int TKernelDitherer::DitherPixel(int& red, int& green, int& blue) {
  const int at = FColumn + FMargin;
  int* channel[3] = {&red, &green, &blue};
  int wanted[3];
  for (int c = 0; c < 3; ++c) {
    const int e = FErrors[c][0][at];
    // Stored errors are weight times error and are divided only here; e = 24 with divisor 16 gives
    // (24 + 8) / 16 = 2, while e = -20 gives -12 / 16 = 0.
    wanted[c] = std::clamp(*channel[c] + (e + FDivisor / 2) / FDivisor, 0, 255);
    *channel[c] = wanted[c];
  }
  const int index = FLookup->FindIndex(red, green, blue);
  for (int c = 0; c < 3; ++c) {
    // The error is the wanted, clamped value minus the palette colour FindIndex chose.
    const int error = wanted[c] - *channel[c];
    if (error != 0) SpreadError(c, at, error);
  }
  AdvanceColumn();
  return index;
}

void TKernelDitherer::SpreadError(int channel, int at, int error) {
  // The offset is multiplied by the direction, so on right-to-left rows the error goes leftwards;
  // with Floyd-Steinberg an error of 16 adds 112 to the next pixel, which reads back as 7.
  for (const Weight& w : FWeights) FErrors[channel][w.row][at + w.offset * FDirection] += error * w.weight;
}

void TKernelDitherer::NextRow() {
  for (auto& rows : FErrors) {
    // The finished top row is zeroed and reused as the new deepest row, so the rows below move up
    // by one.
    std::vector<int> done = std::move(rows[0]);
    std::fill(done.begin(), done.end(), 0);
    rows.erase(rows.begin());
    rows.push_back(std::move(done));
  }
  TDitherEngine::NextRow();
}

// In each kernel here the divisor equals the sum of the weights (16 here; 42, 32, 48, 200 and 32
// below), so the whole error is passed on.
TFloydSteinbergDitherer::TFloydSteinbergDitherer(int width, TColorLookup* lookup)
    : TKernelDitherer(width, lookup, 16, {{0, 1, 7}, {1, -1, 3}, {1, 0, 5}, {1, 1, 1}}, 1) {}

TStuckiDitherer::TStuckiDitherer(int width, TColorLookup* lookup)
    : T5by3Ditherer(width, lookup, 42,
                    {{0, 1, 8}, {0, 2, 4}, {1, -2, 2}, {1, -1, 4}, {1, 0, 8}, {1, 1, 4}, {1, 2, 2},
                     {2, -2, 1}, {2, -1, 2}, {2, 0, 4}, {2, 1, 2}, {2, 2, 1}}) {}

TSierraDitherer::TSierraDitherer(int width, TColorLookup* lookup)
    : T5by3Ditherer(width, lookup, 32,
                    {{0, 1, 5}, {0, 2, 3}, {1, -2, 2}, {1, -1, 4}, {1, 0, 5}, {1, 1, 4}, {1, 2, 2},
                     {2, -1, 2}, {2, 0, 3}, {2, 1, 2}}) {}

TJaJuNiDitherer::TJaJuNiDitherer(int width, TColorLookup* lookup)
    : T5by3Ditherer(width, lookup, 48,
                    {{0, 1, 7}, {0, 2, 5}, {1, -2, 3}, {1, -1, 5}, {1, 0, 7}, {1, 1, 5}, {1, 2, 3},
                     {2, -2, 1}, {2, -1, 3}, {2, 0, 5}, {2, 1, 3}, {2, 2, 1}}) {}

// Offsets reach plus or minus 3, hence the margin of 3.
TSteveArcheDitherer::TSteveArcheDitherer(int width, TColorLookup* lookup)
    : TKernelDitherer(width, lookup, 200,
                      {{0, 2, 32}, {1, -3, 12}, {1, -1, 26}, {1, 1, 30}, {1, 3, 16}, {2, -2, 12}, {2, 0, 26},
                       {2, 2, 12}, {3, -3, 5}, {3, -1, 12}, {3, 1, 12}, {3, 3, 5}},
                      3) {}

// Burkes spans two rows and offsets up to plus or minus 2, hence the margin of 2.
TBurkesDitherer::TBurkesDitherer(int width, TColorLookup* lookup)
    : TKernelDitherer(width, lookup, 32,
                      {{0, 1, 8}, {0, 2, 4}, {1, -2, 2}, {1, -1, 4}, {1, 0, 8}, {1, 1, 4}, {1, 2, 2}}, 2) {}

std::unique_ptr<TDitherEngine> MakeDitherer(TGIFDitherKind kind, int width, TColorLookup* lookup) {
  switch (kind) {
    case dkNearest: return std::make_unique<TDitherEngine>(width, lookup);
    case dkFloydSteinberg: return std::make_unique<TFloydSteinbergDitherer>(width, lookup);
    case dkStucki: return std::make_unique<TStuckiDitherer>(width, lookup);
    case dkSierra: return std::make_unique<TSierraDitherer>(width, lookup);
    case dkJarvisJudiceNinke: return std::make_unique<TJaJuNiDitherer>(width, lookup);
    case dkStevensonArce: return std::make_unique<TSteveArcheDitherer>(width, lookup);
    case dkBurkes: return std::make_unique<TBurkesDitherer>(width, lookup);
  }
  // Reached only for a kind outside the enum; ReduceBitmapColors rejects any dither above dkBurkes
  // first.
  return nullptr;
}

// ---- DIB reader and writer ----

TDIBReader::TDIBReader(TBitmap* bitmap, TPixelFormat format) {
  // Conversion happens on the copy, so the caller's bitmap keeps its format.
  FCopy.Assign(bitmap);
  FCopy.SetPixelFormat(format);
}

uint8_t* TDIBReader::RowPointer(int row) { return static_cast<uint8_t*>(FCopy.ScanLine(row)); }

TDIBWriter::TDIBWriter(TBitmap* target, HPALETTE palette, int height, int width, TPixelFormat format)
    : FTarget(target), FHeight(height) {
  if (format != pf8bit && format != pf24bit) throw GIFException(gifmsg::kUnsupportedPixelFormat);
  if (width <= 0 || height <= 0) throw GIFException(gifmsg::kInvalidDimensions);
  FBitCount = format == pf8bit ? 8 : 24;
  // Rows are padded to 32 bits: 10 pixels take 12 bytes at 8 bits and 32 bytes at 24 bits.
  FStride = static_cast<size_t>(RowBytes(width, FBitCount, 32));
  // A 14-byte file header, a 40-byte info header and, at 8 bits, a 256-entry table of four bytes
  // each.
  const size_t tableBytes = FBitCount == 8 ? 256 * 4 : 0;
  FHeaderBytes = 14 + 40 + tableBytes;
  try {
    // The buffer starts zeroed, so header fields not set below and palette slots past n stay 0.
    FFile.assign(FHeaderBytes + FStride * static_cast<size_t>(height), 0);
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory(gifmsg::kDIBAllocation);
  }
  uint8_t* p = FFile.data();
  auto put32 = [](uint8_t* q, uint32_t v) { std::memcpy(q, &v, 4); };
  auto put16 = [](uint8_t* q, uint16_t v) { std::memcpy(q, &v, 2); };
  p[0] = 'B';
  p[1] = 'M';
  put32(p + 2, static_cast<uint32_t>(FFile.size()));
  put32(p + 10, static_cast<uint32_t>(FHeaderBytes));
  put32(p + 14, 40);
  put32(p + 18, static_cast<uint32_t>(width));
  // A positive height makes the DIB bottom-up, which is why RowPointer flips row numbers.
  put32(p + 22, static_cast<uint32_t>(height));
  put16(p + 26, 1);
  put16(p + 28, static_cast<uint16_t>(FBitCount));
  if (FBitCount == 8) {
    PALETTEENTRY e[256];
    const UINT n = palette ? GetPaletteEntries(palette, 0, 256, e) : 0;
    // Offsets 46 and 50 hold the used and important colour counts: 256 slots are declared, n are
    // filled, and the rest stay black.
    put32(p + 46, 256);
    put32(p + 50, n);
    for (UINT i = 0; i < n; ++i) {
      // Table entries are blue, green, red, with the fourth byte left at 0.
      p[54 + i * 4] = e[i].peBlue;
      p[54 + i * 4 + 1] = e[i].peGreen;
      p[54 + i * 4 + 2] = e[i].peRed;
    }
  }
}

TDIBWriter::~TDIBWriter() {
  try {
    // The target is loaded even if the caller never called Finish; errors here are swallowed.
    Finish();
  } catch (...) {
    // Finish has already been called on every path that can report its failure.
  }
}

uint8_t* TDIBWriter::RowPointer(int row) {
  if (FFile.empty()) throw GIFException(gifmsg::kNoDIB);
  if (row < 0 || row >= FHeight) throw EInvalidGraphicOperation(gifmsg::kScanLineRange);
  // Row 0 is the top but is stored last: with height 3 it starts at the header plus two strides.
  return FFile.data() + FHeaderBytes + FStride * static_cast<size_t>(FHeight - 1 - row);
}

void TDIBWriter::Finish() {
  if (FDone) return;
  // The flag is set before loading, so a later call, such as the destructor's, does nothing even
  // if the load threw.
  FDone = true;
  TCustomMemoryStream stream(FFile.data(), static_cast<int64_t>(FFile.size()));
  FTarget->LoadFromStream(stream);
}

// ---- Octree ----

namespace {

// A leaf holds a pixel count and summed channels; an inner node holds up to eight children, and
// next links the reducible inner nodes of one level.
struct TOctreeNode {
  bool leaf = false;
  int64_t count = 0, red = 0, green = 0, blue = 0;
  TOctreeNode* next = nullptr;
  std::unique_ptr<TOctreeNode> child[8];
};

class TColorQuantizer {
public:
  // FBits is the tree depth: nodes made at level FBits are leaves.
  TColorQuantizer(int limit, int bits) : FLimit(limit), FBits(std::clamp(bits, 1, 8)) { FRoot = NewNode(0); }

  void Add(int r, int g, int b) {
    TOctreeNode* node = FRoot.get();
    for (int level = 0; !node->leaf; ++level) {
      const int s = 7 - level;
      const int m = 0x80 >> level;
      // One bit per channel at this level picks the child: red gives bit 2, green bit 1, blue bit
      // 0, so (200, 100, 50) at level 0 gives 4.
      const int i = (((r & m) >> s) << 2) | (((g & m) >> s) << 1) | ((b & m) >> s);
      if (!node->child[i]) node->child[i] = NewNode(level + 1);
      node = node->child[i].get();
    }
    ++node->count;
    node->red += r;
    node->green += g;
    node->blue += b;
    // Nodes are merged until the leaf count is back within the limit or nothing is left to merge.
    while (FLeaves > FLimit && Reduce()) {
    }
  }

  void Colors(std::vector<PALETTEENTRY>& out) const { Walk(FRoot.get(), out); }

private:
  std::unique_ptr<TOctreeNode> NewNode(int level) {
    auto n = std::make_unique<TOctreeNode>();
    if (level >= FBits) {
      n->leaf = true;
      ++FLeaves;
    } else {
      n->next = FReducible[level];
      FReducible[level] = n.get();
    }
    return n;
  }

  // Merges the most recently added node at the deepest level that has one; its children are
  // leaves, because no deeper level still has reducible nodes.
  bool Reduce() {
    int level = FBits - 1;
    while (level > 0 && !FReducible[level]) --level;
    TOctreeNode* node = FReducible[level];
    // Only after the root itself has been merged.
    if (!node) return false;
    FReducible[level] = node->next;
    int children = 0;
    for (auto& c : node->child)
      if (c) {
        node->count += c->count;
        node->red += c->red;
        node->green += c->green;
        node->blue += c->blue;
        c.reset();
        ++children;
      }
    node->leaf = true;
    // The children go away and the node becomes one leaf: three children lower FLeaves by two.
    FLeaves -= children - 1;
    return true;
  }

  // Leaves are emitted depth-first in child order as average colours; a leaf with no pixels gives
  // black.
  static void Walk(const TOctreeNode* node, std::vector<PALETTEENTRY>& out) {
    if (node->leaf) {
      PALETTEENTRY e{0, 0, 0, 0};
      if (node->count > 0)
        e = {static_cast<BYTE>(node->red / node->count), static_cast<BYTE>(node->green / node->count),
             static_cast<BYTE>(node->blue / node->count), 0};
      out.push_back(e);
      return;
    }
    for (const auto& c : node->child)
      if (c) Walk(c.get(), out);
  }

  int FLimit;
  int FBits;
  int FLeaves = 0;
  TOctreeNode* FReducible[8] = {};
  std::unique_ptr<TOctreeNode> FRoot;
};

}  // namespace

HPALETTE MakeOctreePalette(TDIBReader& reader, int colorCount, int colorBits, bool withSystemColors) {
  // With system colours the palette has 256 entries, 236 of them for the image and ten stock
  // colours at each end.
  const int entries = withSystemColors ? 256 : std::clamp(colorCount, 1, 256);
  const int limit = withSystemColors ? 236 : entries;
  TColorQuantizer quantizer(limit, colorBits);
  for (int y = 0; y < reader.Height(); ++y) {
    const uint8_t* p = reader.RowPointer(y);
    // Pixels in the 24-bit rows are stored blue, green, red.
    for (int x = 0; x < reader.Width(); ++x, p += 3) quantizer.Add(p[2], p[1], p[0]);
  }
  std::vector<PALETTEENTRY> palette(entries, PALETTEENTRY{0, 0, 0, 0});
  std::vector<PALETTEENTRY> colors;
  quantizer.Colors(colors);
  const int first = withSystemColors ? 10 : 0;
  // At most limit colours are copied, starting at first; slots left over stay black.
  for (size_t i = 0; i < colors.size() && first + i < static_cast<size_t>(first + limit); ++i) palette[first + i] = colors[i];
  if (withSystemColors) {
    PALETTEENTRY statics[20];
    GetPaletteEntries(static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE)), 0, 20, statics);
    for (int i = 0; i < 10; ++i) {
      // The first ten stock entries fill 0-9 and the last ten fill 246-255.
      palette[i] = statics[i];
      palette[246 + i] = statics[10 + i];
    }
  }
  return MakePaletteOf(palette.data(), entries);
}

HPALETTE MakeOctreePaletteOfBitmap(TBitmap* bitmap, int colorCount, int colorBits, bool withSystemColors) {
  TDIBReader reader(bitmap, pf24bit);
  return MakeOctreePalette(reader, colorCount, colorBits, withSystemColors);
}

// ---- Reduction ----

std::unique_ptr<TBitmap> ReduceBitmapColors(TBitmap* bitmap, TGIFReductionMethod method, TGIFDitherKind dither,
                                            HPALETTE customPalette, int bits) {
  auto result = std::make_unique<TBitmap>();
  if (method == rdNone) {
    result->Assign(bitmap);
    result->SetPixelFormat(pf24bit);
    return result;
  }
  // Any method above rdCustomPalette, or an empty bitmap, yields an empty result bitmap.
  if (method > rdCustomPalette || bitmap->Empty()) return result;
  TDIBReader reader(bitmap, pf24bit);
  HPALETTE palette = nullptr;
  std::unique_ptr<TColorLookup> lookup;
  switch (method) {
    case rdSystem20: palette = MakeSystem20Palette(); break;
    case rdHalftone256: palette = MakeHalftonePalette(); break;
    case rdSystemGray4: palette = MakeSystemGrayPalette(); break;
    case rdMonochrome:
      palette = MakeBlackWhitePalette();
      lookup = std::make_unique<TMonochromeLookup>();
      break;
    case rdGray256:
      palette = MakeGrayRampPalette();
      lookup = std::make_unique<TGrayScaleLookup>();
      break;
    case rdCube216:
      palette = MakeCubePalette();
      lookup = std::make_unique<TNetscapeColorLookup>();
      break;
    // bits is clamped to 1..8, so 2 to 256 colours; bits 4 gives 16.
    case rdOctree: palette = MakeOctreePalette(reader, 1 << std::clamp(bits, 1, 8), 8, false); break;
    case rdOctreeWithSystem: palette = MakeOctreePalette(reader, 256, 8, true); break;
    case rdCustomPalette: {
      PALETTEENTRY e[256];
      const UINT n = customPalette ? GetPaletteEntries(customPalette, 0, 256, e) : 0;
      // The caller's palette is copied, so the guard deletes only the copy.
      palette = n ? MakePaletteOf(e, static_cast<int>(n)) : nullptr;
      break;
    }
    default: break;
  }
  // The palette is deleted on every exit, throws included; the writer copies its entries into the
  // DIB table in its constructor.
  struct PaletteGuard {
    HPALETTE p;
    ~PaletteGuard() {
      if (p) DeleteObject(p);
    }
  } guard{palette};
  // Palettes with no lookup of their own are searched through TFastColorLookup.
  if (!lookup && palette) lookup = std::make_unique<TFastColorLookup>(palette);
  // No palette, an empty palette or an unknown dither kind yields an empty result bitmap.
  if (!lookup || lookup->ColorCount() == 0 || dither > dkBurkes) return result;
  const int w = reader.Width(), h = reader.Height();
  std::unique_ptr<TDitherEngine> ditherer = MakeDitherer(dither, w, lookup.get());
  TDIBWriter writer(result.get(), palette, h, w, pf8bit);
  for (int y = 0; y < h; ++y) {
    const uint8_t* src = reader.RowPointer(y);
    uint8_t* dst = writer.RowPointer(y);
    // The loop follows the ditherer's column, left to right and then right to left on alternate
    // rows, until it steps past an edge.
    for (int x = ditherer->Column(); x >= 0 && x < w; x = ditherer->Column()) {
      int r = src[x * 3 + 2], g = src[x * 3 + 1], b = src[x * 3];
      dst[x] = static_cast<uint8_t>(ditherer->DitherPixel(r, g, b));
    }
    ditherer->NextRow();
  }
  // Called explicitly so that a failed load reaches the caller; the destructor would swallow it.
  writer.Finish();
  return result;
}
