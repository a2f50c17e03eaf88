/*
 * Keeps a picture as a bottom-up DIB section: FHandle owns the section, FBits points at its pixels
 * and FFormat records bit count, compression, masks and colour table. Every new image, whether
 * from a resize, a format change, a stream, a clipboard block or a foreign HBITMAP, is built as a
 * fresh section and handed to Install, which first destroys the old image and its canvas context.
 * Rebuild converts or copies the kept pixels into the new layout and fills any new area with the
 * canvas brush, unless a TBitmapOverwriteScope is live on the thread. Pixels taken through
 * TakeSharedBits stay on shared memory until OwnBits gives the section a copy of its own, which
 * Canvas, Handle, ScanLine and ReleaseHandle do before handing anything out. Changed drops the
 * cached mask on every change; the palette handle is built lazily from the colour table.
 */
#include "platform/graphics/graphics_bitmap.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "platform/graphics/bitmap_overwrite.h"
#include "platform/graphics/bitmap_refusal.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "platform/win/clipboard.h"
#include "platform/win/global_memory.h"

namespace {

// Larger pixel blocks than this are refused as the system would refuse them.
constexpr int64_t kMaxBitmapBytes = int64_t{1} << 30;

// Failures to create a section or a device context are reported through the framework's
// out-of-memory class instead of a null handle.
[[noreturn]] void OutOfResources() { throw EOutOfMemory("Out of system resources"); }

// ColorToRGB turns the TColor into an RGB value, and masking off the top byte leaves a plain
// COLORREF that GetRValue and the blit calls accept.
COLORREF ColorRef(TColor color) { return static_cast<COLORREF>(ColorToRGB(color)) & 0x00FFFFFF; }

// A BITMAPINFO with room for masks or a full colour table.
struct InfoBuffer {
  // The room for 256 RGBQUADs also holds the three DWORD masks. The zero initialiser leaves every
  // header field that FillInfo does not set, such as the resolutions and biClrImportant, at 0.
  alignas(BITMAPINFO) uint8_t bytes[sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD)] = {};
  // The alignas on bytes makes this cast land on a correctly aligned BITMAPINFO.
  BITMAPINFO* Info() { return reinterpret_cast<BITMAPINFO*>(bytes); }
};

// The header of a bottom-up section of the format.
void FillInfo(InfoBuffer& buf, int width, int height, int bitCount, DWORD compression, const DWORD masks[4],
              const std::vector<RGBQUAD>& colors) {
  // A positive biHeight is what makes the section bottom-up. ScanLine, ColorMask and the raw row
  // copies all depend on that.
  BITMAPINFOHEADER& h = buf.Info()->bmiHeader;
  h.biSize = sizeof(BITMAPINFOHEADER);
  h.biWidth = width;
  h.biHeight = height;
  h.biPlanes = 1;
  h.biBitCount = static_cast<WORD>(bitCount);
  h.biCompression = compression;
  h.biSizeImage = static_cast<DWORD>(DibRowBytes(width, bitCount) * height);
  uint8_t* table = buf.bytes + sizeof(BITMAPINFOHEADER);
  // Only three masks, 12 bytes, follow a BITMAPINFOHEADER with BI_BITFIELDS, so the fourth (alpha)
  // mask is not written.
  if (compression == BI_BITFIELDS) {
    std::memcpy(table, masks, 12);
  } else if (bitCount <= 8) {
    // The table is cut to what the bit count can index, so 300 colours at 8 bits give 256.
    // biClrUsed records the real count, so a 16-entry table on an 8-bit picture is described
    // exactly.
    const size_t n = std::min<size_t>(colors.size(), size_t{1} << bitCount);
    h.biClrUsed = static_cast<DWORD>(n);
    std::memcpy(table, colors.data(), n * sizeof(RGBQUAD));
  }
}

HBITMAP CreateSection(int width, int height, int bitCount, DWORD compression, const DWORD masks[4],
                      const std::vector<RGBQUAD>& colors, uint8_t** bits) {
  // The product is taken in 64 bits so it cannot wrap. A row of 32768 bytes times 32768 rows is
  // exactly 2^30 and passes; one more row is refused.
  if (static_cast<int64_t>(DibRowBytes(width, bitCount)) * height > kMaxBitmapBytes) OutOfResources();
  InfoBuffer buf;
  FillInfo(buf, width, height, bitCount, compression, masks, colors);
  void* p = nullptr;
  // A null DC with DIB_RGB_COLORS makes the colour table literal RGB values rather than palette
  // indexes. The bits belong to the section and are freed when the handle is deleted.
  HBITMAP bmp = CreateDIBSection(nullptr, buf.Info(), DIB_RGB_COLORS, &p, nullptr, 0);
  // A handle without bits is deleted before throwing, so nothing leaks.
  if (!bmp || !p) {
    if (bmp) DeleteObject(bmp);
    OutOfResources();
  }
  *bits = static_cast<uint8_t*>(p);
  return bmp;
}

// Returns null for zero entries, so callers treat 'no colours' and 'no palette' alike. The
// returned handle belongs to the caller.
HPALETTE PaletteOf(const PALETTEENTRY* entries, size_t count) {
  if (count == 0) return nullptr;
  // LOGPALETTE already holds one entry, so this buffer has one spare; count is narrowed to a WORD
  // for palNumEntries.
  std::vector<uint8_t> buf(sizeof(LOGPALETTE) + count * sizeof(PALETTEENTRY));
  auto* lp = reinterpret_cast<LOGPALETTE*>(buf.data());
  lp->palVersion = 0x300;
  lp->palNumEntries = static_cast<WORD>(count);
  std::memcpy(lp->palPalEntry, entries, count * sizeof(PALETTEENTRY));
  return CreatePalette(lp);
}

// A palette of our own with the entries of another.
HPALETTE CopyPalette(HPALETTE source) {
  PALETTEENTRY entries[256];
  // GetPaletteEntries returns how many of up to 256 entries it copied. On failure that is 0, and
  // PaletteOf then returns null instead of an empty palette.
  return source ? PaletteOf(entries, GetPaletteEntries(source, 0, 256, entries)) : nullptr;
}

// Alpha is not compared: only the three colour channels decide a match.
bool SameColor(const bmpcodec::Rgba& a, COLORREF c) {
  return a.r == GetRValue(c) && a.g == GetGValue(c) && a.b == GetBValue(c);
}

// Matches colours to a colour table once per distinct colour.
class ColorMatcher {
public:
  // Direct-colour targets store the colour as it is. Palette targets pay for a nearest-colour
  // search only the first time a colour is seen, so filling a 4000-pixel row with one colour
  // searches once.
  explicit ColorMatcher(const bmpcodec::DibView& target) : FTarget(target) {}
  void Store(int x, int y, const bmpcodec::Rgba& c) {
    if (FTarget.bitCount > 8) {
      bmpcodec::StorePixel(FTarget, x, y, c);
      return;
    }
    // Packs RGB into 24 bits: r=1, g=2, b=3 gives the key 0x030201.
    const uint32_t key = static_cast<uint32_t>(c.r) | (c.g << 8) | (c.b << 16);
    auto it = FCache.find(key);
    // operator[] inserts the newly matched index so later stores of the same colour hit the cache.
    int index = it != FCache.end() ? it->second
                                   : FCache[key] = bmpcodec::NearestColorIndex(FTarget.colors, FTarget.colorCount, c.r,
                                                                               c.g, c.b);
    uint8_t* row = FTarget.Row(y);
    switch (FTarget.bitCount) {
      case 1:
        // The leftmost pixel sits in the high bit. For x=10 that is byte 1 and mask 0x80>>2 =
        // 0x20; the old bit is cleared and index&1 is written in its place.
        row[x >> 3] = static_cast<uint8_t>((row[x >> 3] & ~(0x80 >> (x & 7))) | ((index & 1) << (7 - (x & 7))));
        break;
      case 4:
        // Even x takes the high nibble and odd x the low one, so x=5 lands in the low nibble of
        // byte 2.
        row[x >> 1] = (x & 1) ? static_cast<uint8_t>((row[x >> 1] & 0xF0) | (index & 15))
                              : static_cast<uint8_t>((row[x >> 1] & 0x0F) | ((index & 15) << 4));
        break;
      default:
        // Any other count up to 8, which here means 8-bit, stores one index byte per pixel.
        row[x] = static_cast<uint8_t>(index);
        break;
    }
  }

private:
  // A copy of the target view; Row addresses the new section's bits through it.
  bmpcodec::DibView FTarget;
  // Maps the packed RGB key to the table index already chosen for it.
  std::unordered_map<uint32_t, int> FCache;
};

// A 32-bit plain layout counts as carrying alpha in its fourth byte, and so do bit fields with a
// nonzero alpha mask.
bool HasAlphaChannel(const bmpcodec::DibView& v) {
  return v.bitCount == 32 && (v.compression == BI_RGB || v.masks[3] != 0);
}

// Used only for direct-colour layouts; palette layouts always return false here and are compared
// by their tables instead. It builds a second view from the target parameters so both sides go
// through EffectiveMasks in the same way.
bool SameLayout(const bmpcodec::DibView& a, int bitCount, DWORD compression, const DWORD masks[4]) {
  if (a.bitCount != bitCount || a.bitCount <= 8) return false;
  DWORD ma[4], mb[4];
  a.EffectiveMasks(ma);
  bmpcodec::DibView b;
  b.bitCount = bitCount;
  b.compression = compression;
  std::copy(masks, masks + 4, b.masks);
  b.EffectiveMasks(mb);
  // For 32-bit pictures the alpha presence must also match. Otherwise a raw copy would promote an
  // unused byte to alpha, or drop real alpha.
  return std::equal(ma, ma + 3, mb) && (bitCount != 32 || HasAlphaChannel(a) == HasAlphaChannel(b));
}

}  // namespace

// Gives 2 entries for 1 bit and 16 for 4 bits. Any other count takes the 8-bit path and gets 256
// entries.
std::vector<RGBQUAD> DefaultColorTable(int bitCount) {
  auto q = [](uint8_t r, uint8_t g, uint8_t b) {
    RGBQUAD c;
    c.rgbRed = r, c.rgbGreen = g, c.rgbBlue = b;
    return c;
  };
  if (bitCount == 1) return {q(0, 0, 0), q(255, 255, 255)};
  std::vector<RGBQUAD> vga = {q(0, 0, 0),       q(128, 0, 0),   q(0, 128, 0),   q(128, 128, 0),
                              q(0, 0, 128),     q(128, 0, 128), q(0, 128, 128), q(192, 192, 192),
                              q(128, 128, 128), q(255, 0, 0),   q(0, 255, 0),   q(255, 255, 0),
                              q(0, 0, 255),     q(255, 0, 255), q(0, 255, 255), q(255, 255, 255)};
  if (bitCount == 4) return vga;
  std::vector<RGBQUAD> t = vga;
  // A 6×6×6 cube in steps of 51 (0, 51, …, 255) adds 216 entries to the 16, making 232.
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b) t.push_back(q(static_cast<uint8_t>(r * 51), static_cast<uint8_t>(g * 51), static_cast<uint8_t>(b * 51)));
  // The remaining 24 slots hold a grey ramp from 8 to 238 in steps of 10.
  for (int i = 0; t.size() < 256; ++i) {
    const auto v = static_cast<uint8_t>(8 + i * 10);
    t.push_back(q(v, v, v));
  }
  return t;
}

HPALETTE SystemPalette16() {
  // Built once, with thread-safe initialisation of a function-local static. Every caller shares
  // this one handle.
  static const HPALETTE palette = [] {
    const std::vector<RGBQUAD> vga = DefaultColorTable(4);
    // LOGPALETTE already holds one entry, so only size-1 more are added.
    std::vector<uint8_t> buffer(sizeof(LOGPALETTE) + (vga.size() - 1) * sizeof(PALETTEENTRY));
    auto* lp = reinterpret_cast<LOGPALETTE*>(buffer.data());
    lp->palVersion = 0x300;
    lp->palNumEntries = static_cast<WORD>(vga.size());
    for (size_t i = 0; i < vga.size(); ++i)
      lp->palPalEntry[i] = {vga[i].rgbRed, vga[i].rgbGreen, vga[i].rgbBlue, 0};
    return CreatePalette(lp);
  }();
  return palette;
}

// ---- TBitmapCanvas ----

void TBitmapCanvas::CreateHandle() {
  // A canvas got before the bitmap took shared rows draws on rows of its own.
  FBitmap->OwnBits();
  // The memory DC is compatible with the screen. The bitmap is selected into it so canvas drawing
  // writes into the section, and the previously selected object is saved for FreeContext.
  HDC dc = CreateCompatibleDC(nullptr);
  if (!dc) OutOfResources();
  FDC = dc;
  // An empty picture has no handle, so its DC keeps the default bitmap it was created with.
  if (FBitmap->FHandle) FOldBitmap = SelectObject(dc, FBitmap->FHandle);
  if (HPALETTE pal = FBitmap->GetPalette()) {
    // TRUE selects the palette as a background palette, and realizing it maps its entries for
    // drawing on this DC.
    FOldPalette = SelectPalette(dc, pal, TRUE);
    RealizePalette(dc);
  }
  SetHandle(dc);
}

// Detaches the canvas first, then puts the original bitmap and palette back so neither is still
// selected when deleted or reused. The fields are reset so a second call returns at once.
void TBitmapCanvas::FreeContext() {
  if (!FDC) return;
  // The canvas stops using the DC before the DC is taken apart.
  SetHandle(nullptr);
  if (FOldBitmap) SelectObject(FDC, FOldBitmap);
  if (FOldPalette) SelectPalette(FDC, FOldPalette, TRUE);
  DeleteDC(FDC);
  FDC = nullptr;
  FOldBitmap = nullptr;
  FOldPalette = nullptr;
}

// ---- TBitmap ----

void RegisterBitmapClipboardSupport() {
  static std::once_flag once;
  // Runs once per process. It gives each of the three formats a releaser that calls DeleteObject
  // on the handle.
  std::call_once(once, [] {
    for (UINT format : {CF_BITMAP, CF_DSPBITMAP, CF_PALETTE})
      SetClipboardObjectReleaser(format, [](HANDLE h) { DeleteObject(static_cast<HGDIOBJ>(h)); });
  });
}

TBitmap::TBitmap() = default;

// The canvas goes first so its DC no longer holds the bitmap or palette when they are deleted.
TBitmap::~TBitmap() {
  FCanvas.reset();
  DestroyImage();
  DropMask();
  if (FPalette) DeleteObject(FPalette);
}

void TBitmap::FreeContext() {
  if (FCanvas) FCanvas->FreeContext();
}

// Frees the canvas context first so the section is not selected into a DC when it is deleted.
// FFormat, the palette and the transparency settings are left as they are.
void TBitmap::DestroyImage() {
  FreeContext();
  if (FHandle) DeleteObject(FHandle);
  FHandle = nullptr;
  FBits = nullptr;
  FBitsShared = false;
  FWidth = FHeight = 0;
}

// Swaps shared pixels for a private copy made by UnshareDIBSectionBits. Paths that hand out a
// handle, DC or scan line call it first, so writes never reach the shared block.
void TBitmap::OwnBits() {
  if (!FBitsShared) return;
  void* own = UnshareDIBSectionBits(FHandle);
  if (!own) OutOfResources();
  FBits = static_cast<uint8_t*>(own);
  FBitsShared = false;
}

// The handle stays owned by the bitmap.
HBITMAP TBitmap::Handle() {
  OwnBits();
  return FHandle;
}

// Accepts only 1, 4, 8 and 24 bits, and reports bad input by returning false rather than throwing.
bool TBitmap::TakeSharedBits(TPixelFormat format, int width, int height, const RGBQUAD* table, int tableCount,
                             const TSharedBits& bits, size_t size) {
  if (format != pf1bit && format != pf4bit && format != pf8bit && format != pf24bit) return false;
  if (width <= 0 || height <= 0 || !bits) return false;
  Format f = FormatFor(format);
  // Copies no more entries than the chosen table holds: tableCount 300 on 8 bits copies 256, and a
  // negative count copies none. A 24-bit format has an empty table, so nothing is copied.
  const size_t n = std::min(f.colors.size(), static_cast<size_t>(std::max(tableCount, 0)));
  if (n && table) std::copy(table, table + n, f.colors.begin());
  if (static_cast<int64_t>(DibRowBytes(width, f.bitCount)) * height > kMaxBitmapBytes) return false;
  InfoBuffer buf;
  FillInfo(buf, width, height, f.bitCount, f.compression, f.masks, f.colors);
  // The section uses the caller's memory directly, so nothing is allocated or copied here.
  HBITMAP h = CreateDIBSectionOnSharedBits(nullptr, buf.Info(), DIB_RGB_COLORS, bits, size);
  if (!h) return false;
  Install(h, bits.get(), width, height, f);
  // Set after Install, because Install's DestroyImage clears the flag.
  FBitsShared = true;
  FPixelFormat = format;
  FHandleType = bmDIB;
  Changed(this);
  return true;
}

void TBitmap::DropMask() {
  if (FMaskHandle) DeleteObject(FMaskHandle);
  FMaskHandle = nullptr;
}

// The cached mask depends on pixels and transparent colour, so each change drops it before
// notifying.
void TBitmap::Changed(TObject* sender) {
  DropMask();
  TGraphic::Changed(sender);
}

// The view borrows FFormat.colors and FBits. It is valid only until the next Install or format
// change, and its bits are null for an empty picture.
bmpcodec::DibView TBitmap::View() const {
  bmpcodec::DibView v;
  v.width = FWidth;
  v.height = FHeight;
  v.bitCount = FFormat.bitCount;
  v.compression = FFormat.compression;
  std::copy(FFormat.masks, FFormat.masks + 4, v.masks);
  v.colors = FFormat.colors.data();
  v.colorCount = static_cast<int>(FFormat.colors.size());
  v.bits = FBits;
  return v;
}

TBitmap::Format TBitmap::CurrentFormat() const { return FFormat; }

// pf15bit becomes 16-bit BI_RGB, and pf16bit uses explicit 565 bit fields. pfDevice shares the
// 32-bit plain layout with pf32bit, while pfCustom cannot be built and throws.
TBitmap::Format TBitmap::FormatFor(TPixelFormat pf) const {
  Format f;
  switch (pf) {
    case pf1bit: f.bitCount = 1; break;
    case pf4bit: f.bitCount = 4; break;
    case pf8bit: f.bitCount = 8; break;
    case pf15bit: f.bitCount = 16; break;
    case pf16bit:
      f.bitCount = 16;
      f.compression = BI_BITFIELDS;
      f.masks[0] = 0xF800, f.masks[1] = 0x07E0, f.masks[2] = 0x001F;
      break;
    case pf24bit: f.bitCount = 24; break;
    case pfDevice:
    case pf32bit: f.bitCount = 32; break;
    case pfCustom: throw EInvalidGraphic("Invalid pixel format");
  }
  if (f.bitCount <= 8) {
    // A palette picture keeps its colours where the new table can hold them;
    // monochrome is always black and white.
    const size_t room = size_t{1} << f.bitCount;
    // Going from a 16-colour 4-bit table to 8 bits keeps those 16 colours. Going from a 256-colour
    // table to 4 bits falls back to the VGA set.
    if (f.bitCount > 1 && !FFormat.colors.empty() && FFormat.bitCount <= 8 && FFormat.colors.size() <= room) {
      f.colors = FFormat.colors;
    } else {
      f.colors = DefaultColorTable(f.bitCount);
    }
  }
  return f;
}

// Uses the canvas brush only if a canvas exists; otherwise the fill is white.
TColor TBitmap::FillColor() { return FCanvas ? FCanvas->Brush()->Color() : clWhite; }

// Takes ownership of handle and bits, and destroys the previous image first. A palette handle is
// dropped for palette formats so GetPalette rebuilds it from the new table. For direct formats a
// palette set by SetPalette or Assign is kept.
void TBitmap::Install(HBITMAP handle, uint8_t* bits, int width, int height, const Format& format) {
  DestroyImage();
  FHandle = handle;
  FBits = bits;
  FWidth = width;
  FHeight = height;
  FFormat = format;
  if (FPalette && format.bitCount <= 8) {
    // The palette handle follows the colour table; it is made again on demand.
    DeleteObject(FPalette);
    FPalette = nullptr;
  }
}

namespace {
// Per-thread count of live TBitmapOverwriteScope objects. While it is nonzero, Rebuild leaves new
// areas unfilled because the caller will overwrite them.
thread_local int gOverwriteScopes = 0;
}  // namespace

TBitmapOverwriteScope::TBitmapOverwriteScope() { ++gOverwriteScopes; }
TBitmapOverwriteScope::~TBitmapOverwriteScope() { --gOverwriteScopes; }

// Makes the new section before touching the old image, so a failed allocation throws and leaves
// the picture unchanged.
void TBitmap::Rebuild(int width, int height, const Format& format) {
  const bool fillNew = gOverwriteScopes == 0;
  width = std::max(width, 0);
  height = std::max(height, 0);
  if (width == 0 || height == 0) {
    // An empty picture keeps its format for the next size it gets.
    // Width and height are kept even while the other is 0: setting them one
    // after the other must work.
    DestroyImage();
    FFormat = format;
    FWidth = width;
    FHeight = height;
    return;
  }
  uint8_t* bits = nullptr;
  HBITMAP handle = CreateSection(width, height, format.bitCount, format.compression, format.masks, format.colors, &bits);
  bmpcodec::DibView target;
  target.width = width;
  target.height = height;
  target.bitCount = format.bitCount;
  target.compression = format.compression;
  std::copy(format.masks, format.masks + 4, target.masks);
  target.colors = format.colors.data();
  target.colorCount = static_cast<int>(format.colors.size());
  target.bits = bits;

  const bmpcodec::DibView source = View();
  // The overlap of old and new sizes: 100×50 resized to 120×40 keeps 100×40. Without old pixels
  // nothing is kept.
  const int keepW = FBits ? std::min(width, FWidth) : 0;
  const int keepH = FBits ? std::min(height, FHeight) : 0;
  ColorMatcher matcher(target);

  // New area: the canvas brush, as a GDI fill leaves it (alpha 0).
  if (fillNew && (keepW < width || keepH < height)) {
    // Fill alpha is 0 to match GDI output.
    const COLORREF c = ColorRef(FillColor());
    const bmpcodec::Rgba fill{GetRValue(c), GetGValue(c), GetBValue(c), 0};
    // Rows that are wholly new repeat one row, so only that one is matched
    // pixel by pixel (a picture may be thousands of pixels a side).
    const size_t rowBytes = static_cast<size_t>(target.RowBytes());
    // Rows from keepH on are entirely new, or every row from 0 on when nothing is kept. From
    // 100×50 to 120×80, rows 0–49 get x 100–119 filled, row 50 is matched in full, and rows 51–79
    // copy row 50. If only the width grows, firstNew equals height and no row is copied.
    const int firstNew = keepW > 0 ? keepH : 0;
    for (int y = 0; y < height; ++y) {
      if (y > firstNew) {
        std::memcpy(target.Row(y), target.Row(firstNew), rowBytes);
        continue;
      }
      const int from = y < keepH ? keepW : 0;
      for (int x = from; x < width; ++x) matcher.Store(x, y, fill);
    }
  }
  if (keepW > 0 && keepH > 0) {
    // Raw bytes carry over only when they mean the same colours. Palette layouts need identical
    // tables; direct layouts need SameLayout.
    const bool sameBits = source.bitCount == format.bitCount &&
                          (format.bitCount <= 8 ? source.colorCount == target.colorCount &&
                                                      std::memcmp(source.colors, target.colors,
                                                                  sizeof(RGBQUAD) * source.colorCount) == 0
                                                : SameLayout(source, format.bitCount, format.compression, format.masks));
    // Whole kept rows, or 8 or more bits per pixel, keep pixel boundaries on bytes, so the row
    // prefix can be copied as it is.
    if (sameBits && (keepW == width || format.bitCount >= 8)) {
      // Capped at the target row length so a copy never runs into the next row.
      const size_t bytes = static_cast<size_t>(DibRowBytes(keepW, format.bitCount));
      for (int y = 0; y < keepH; ++y) {
        std::memcpy(target.Row(y), source.Row(y), std::min<size_t>(bytes, static_cast<size_t>(target.RowBytes())));
      }
      if (fillNew && keepW < width && format.bitCount < 8) {
        // Partial bytes of sub-byte rows were copied whole; the fill above is redone.
        const COLORREF c = ColorRef(FillColor());
        for (int y = 0; y < keepH; ++y)
          for (int x = keepW; x < width; ++x) matcher.Store(x, y, {GetRValue(c), GetGValue(c), GetBValue(c), 0});
      }
    } else {
      // Otherwise every kept pixel is decoded and stored through the matcher. A source without
      // alpha gives alpha 0, so 24-bit to 32-bit yields transparent-alpha pixels as GDI would.
      const bool alpha = HasAlphaChannel(source);
      for (int y = 0; y < keepH; ++y) {
        for (int x = 0; x < keepW; ++x) {
          bmpcodec::Rgba p = bmpcodec::PixelAt(source, x, y);
          if (!alpha) p.a = 0;  // GDI leaves the alpha byte of what it draws at 0
          matcher.Store(x, y, p);
        }
      }
    }
  }
  // Install comes last because it destroys the old section that the copy reads from.
  Install(handle, bits, width, height, format);
}

// Negative sizes count as 0.
void TBitmap::SetSize(int width, int height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  // Nothing is rebuilt when the size is unchanged and either an image exists or the size is empty.
  if (width == FWidth && height == FHeight && (FHandle || width == 0 || height == 0)) return;
  // Existing pixels keep their layout. An empty picture uses the requested pixel format, unless
  // that format is pfCustom, which FormatFor would refuse.
  const Format f = FBits || FPixelFormat == pfCustom ? FFormat : FormatFor(FPixelFormat);
  Rebuild(width, height, f);
  Changed(this);
}

// Without pixels it returns the requested format. With pixels it derives the format from the
// actual layout.
TPixelFormat TBitmap::PixelFormat() const {
  if (!FBits) return FPixelFormat;
  if (FHandleType == bmDDB) return pfDevice;
  switch (FFormat.bitCount) {
    case 1: return pf1bit;
    case 4: return pf4bit;
    case 8: return pf8bit;
    case 24: return pf24bit;
    // 16-bit BI_RGB and 555 masks both read as pf15bit, and 565 masks as pf16bit; any other masks
    // are custom.
    case 16:
      if (FFormat.compression == BI_RGB) return pf15bit;
      if (FFormat.masks[0] == 0xF800 && FFormat.masks[1] == 0x07E0 && FFormat.masks[2] == 0x001F) return pf16bit;
      if (FFormat.masks[0] == 0x7C00 && FFormat.masks[1] == 0x03E0 && FFormat.masks[2] == 0x001F) return pf15bit;
      return pfCustom;
    case 32:
      if (FFormat.compression == BI_RGB) return pf32bit;
      return pfCustom;
    default: return pfCustom;
  }
}

// With pixels the image is rebuilt in the new layout; an empty picture only records the format for
// its next size.
void TBitmap::SetPixelFormat(TPixelFormat value) {
  if (value == pfCustom) throw EInvalidGraphic("Invalid pixel format");
  if (value == PixelFormat()) return;
  const Format f = FormatFor(value);
  FPixelFormat = value;
  if (FBits) {
    // Between pf32bit and pfDevice on a plain 32-bit layout the bytes are identical, so only the
    // handle type changes.
    if (!(f.bitCount == FFormat.bitCount && f.bitCount == 32 && FFormat.compression == BI_RGB)) {
      Rebuild(FWidth, FHeight, f);
    }
  } else {
    FFormat = f;
  }
  FHandleType = value == pfDevice ? bmDDB : bmDIB;
  Changed(this);
}

// Switching to a device bitmap goes through SetPixelFormat(pfDevice), which may rebuild. Switching
// back keeps the pixels as they are.
void TBitmap::SetHandleType(TBitmapHandleType value) {
  if (value == FHandleType) return;
  if (value == bmDDB) {
    SetPixelFormat(pfDevice);
    return;
  }
  // A device bitmap becomes the DIB of the device's own format.
  FHandleType = bmDIB;
  if (FPixelFormat == pfDevice) FPixelFormat = pf32bit;
  Changed(this);
}

// An empty pfCustom picture is judged as pfDevice (32 bits), which avoids the throw in FormatFor.
bool TBitmap::Monochrome() { return (FBits ? FFormat.bitCount : FormatFor(FPixelFormat == pfCustom ? pfDevice : FPixelFormat).bitCount) == 1; }

void TBitmap::SetMonochrome(bool value) {
  if (value == Monochrome()) return;
  // Leaving monochrome goes to the device format, 32 bits.
  SetPixelFormat(value ? pf1bit : pfDevice);
}

// Throws for an empty picture or a row outside 0..height-1. OwnBits makes the returned memory the
// bitmap's own.
void* TBitmap::ScanLine(int row) {
  if (!FBits || row < 0 || row >= FHeight) throw EInvalidGraphicOperation("Scan line index out of range");
  OwnBits();
  if (FHandleType == bmDDB) {
    // Direct access needs a DIB; the device format's DIB has the same bytes.
    FHandleType = bmDIB;
    FPixelFormat = pf32bit;
  }
  // Finishes any queued GDI drawing before the caller touches the memory directly.
  GdiFlush();
  // Rows are bottom-up, so with height 10 row 0 is the tenth row in memory, at offset 9 × stride.
  return FBits + static_cast<size_t>(FHeight - 1 - row) * static_cast<size_t>(DibRowBytes(FWidth, FFormat.bitCount));
}

// The canvas is made once and owned by the bitmap. OwnBits runs first so drawing never reaches
// shared memory.
TCanvas* TBitmap::Canvas() {
  OwnBits();
  if (!FCanvas) {
    FCanvas = std::make_unique<TBitmapCanvas>(this);
    // Drawing on the canvas reports through Changed, which also drops the cached mask.
    FCanvas->OnChange = [this](TObject*) { Changed(this); };
  }
  return FCanvas.get();
}

// Built from the colour table only for a palette picture with pixels, then cached until Install,
// ReplacePaletteHandle or ReleasePalette clears it.
HPALETTE TBitmap::GetPalette() {
  if (!FPalette && FBits && FFormat.bitCount <= 8 && !FFormat.colors.empty()) {
    std::vector<PALETTEENTRY> entries(FFormat.colors.size());
    for (size_t i = 0; i < entries.size(); ++i)
      entries[i] = PALETTEENTRY{FFormat.colors[i].rgbRed, FFormat.colors[i].rgbGreen, FFormat.colors[i].rgbBlue, 0};
    FPalette = PaletteOf(entries.data(), entries.size());
  }
  return FPalette;
}

// The canvas context is freed first so the old palette is not selected anywhere when deleted. The
// bitmap owns the new handle.
void TBitmap::ReplacePaletteHandle(HPALETTE palette) {
  FreeContext();
  if (FPalette && FPalette != palette) DeleteObject(FPalette);
  FPalette = palette;
}

// Takes ownership of palette. For palette formats, pixels keep their indexes and only the colours
// they name change.
void TBitmap::SetPalette(HPALETTE palette) {
  if (palette == FPalette) return;
  ReplacePaletteHandle(palette);
  if (palette && FFormat.bitCount <= 8) {
    // The colour table follows the palette; the pixels keep their indexes.
    const UINT room = 1u << FFormat.bitCount;
    PALETTEENTRY entries[256];
    // At most 2^bitCount entries are read, so a 256-entry palette on a 4-bit picture gives 16
    // colours. A shorter palette shrinks the table to its length.
    UINT n = GetPaletteEntries(palette, 0, room, entries);
    if (n > 0) {
      FFormat.colors.resize(n);
      for (UINT i = 0; i < n; ++i) {
        FFormat.colors[i].rgbRed = entries[i].peRed;
        FFormat.colors[i].rgbGreen = entries[i].peGreen;
        FFormat.colors[i].rgbBlue = entries[i].peBlue;
        FFormat.colors[i].rgbReserved = 0;
      }
      // The section's own table is rewritten too, so GDI drawing and blits use the new colours. An
      // empty picture changes only FFormat.
      if (FHandle) {
        HDC dc = CreateCompatibleDC(nullptr);
        HGDIOBJ old = SelectObject(dc, FHandle);
        SetDIBColorTable(dc, 0, n, FFormat.colors.data());
        SelectObject(dc, old);
        DeleteDC(dc);
      }
    }
  }
  Changed(this);
}

// The caller owns the returned handle. The bitmap forgets it and builds a new one on its next
// GetPalette.
HPALETTE TBitmap::ReleasePalette() {
  HPALETTE p = GetPalette();
  FreeContext();
  FPalette = nullptr;
  return p;
}

// A fixed colour is returned resolved through ColorToRGB. An empty picture has none, and a
// monochrome one uses white.
TColor TBitmap::TransparentColor() {
  if (FTransparentMode == tmFixed && FTransparentColor != clDefault) return ColorToRGB(FTransparentColor);
  if (!FBits) return clDefault;
  if (Monochrome()) return clWhite;
  // The bottom-left pixel decides, as the framework takes it.
  const bmpcodec::Rgba p = bmpcodec::PixelAt(View(), 0, FHeight - 1);
  // Alpha is dropped; only RGB forms the TColor.
  return static_cast<TColor>(RGB(p.r, p.g, p.b));
}

// clDefault switches to automatic mode, and any other colour fixes it.
void TBitmap::SetTransparentColor(TColor value) {
  if (value == FTransparentColor) return;
  FTransparentColor = value;
  FTransparentMode = value == clDefault ? tmAuto : tmFixed;
  Changed(this);
}

void TBitmap::SetTransparentMode(TTransparentMode value) {
  if (value == FTransparentMode) return;
  if (value == tmAuto) {
    SetTransparentColor(clDefault);
  } else {
    // Going to fixed mode freezes the colour currently chosen automatically, so later pixel
    // changes do not move it.
    SetTransparentColor(TransparentColor());
  }
}

// Builds a 1-bit section of the same size in which pixels matching key get bit 1 (white in the
// default table) and all others 0 (black).
HBITMAP TBitmap::ColorMask(COLORREF key, uint8_t** bits) const {
  const std::vector<RGBQUAD> mono = DefaultColorTable(1);
  const DWORD noMasks[4] = {0, 0, 0, 0};
  HBITMAP h = CreateSection(FWidth, FHeight, 1, BI_RGB, noMasks, mono, bits);
  const bmpcodec::DibView src = View();
  const int64_t rowBytes = DibRowBytes(FWidth, 1);
  for (int y = 0; y < FHeight; ++y) {
    // Rows are written bottom-up by hand; the memset also clears the row's padding bits. A
    // matching pixel at x=9 sets 0x40 in byte 1.
    uint8_t* row = *bits + static_cast<size_t>(FHeight - 1 - y) * static_cast<size_t>(rowBytes);
    std::memset(row, 0, static_cast<size_t>(rowBytes));
    for (int x = 0; x < FWidth; ++x)
      if (SameColor(bmpcodec::PixelAt(src, x, y), key)) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
  }
  return h;
}

// Cached until Changed, DropMask or Dormant. It is null for an empty picture and owned by the
// bitmap.
HBITMAP TBitmap::MaskHandle() {
  if (FMaskHandle || !FBits) return FMaskHandle;
  uint8_t* bits = nullptr;
  FMaskHandle = ColorMask(ColorRef(TransparentColor()), &bits);
  return FMaskHandle;
}

// The caller owns the returned mask, and the next MaskHandle builds a new one.
HBITMAP TBitmap::ReleaseMaskHandle() {
  HBITMAP h = MaskHandle();
  FMaskHandle = nullptr;
  return h;
}

// Replaces the picture with its own mask: matching pixels become white, the rest black, as a 1-bit
// DIB. ColorMask reads the old pixels before Install destroys them.
void TBitmap::Mask(TColor transparentColor) {
  if (!FBits) return;
  uint8_t* bits = nullptr;
  HBITMAP h = ColorMask(ColorRef(transparentColor), &bits);
  Format mono;
  mono.bitCount = 1;
  mono.colors = DefaultColorTable(1);
  Install(h, bits, FWidth, FHeight, mono);
  FPixelFormat = pf1bit;
  FHandleType = bmDIB;
  Changed(this);
}

// Frees the context and cached mask but keeps the pixels.
void TBitmap::Dormant() {
  FreeContext();
  DropMask();
}

void TBitmap::FreeImage() { Dormant(); }

// Copies the view's pixels into a section of its own. The view may refer to memory that does not
// outlive the call.
void TBitmap::LoadDib(const bmpcodec::DibView& dib) {
  Format f;
  f.bitCount = dib.bitCount;
  f.compression = dib.compression;
  std::copy(dib.masks, dib.masks + 4, f.masks);
  if (dib.colorCount > 0) f.colors.assign(dib.colors, dib.colors + dib.colorCount);
  // Bit fields that spell the plain layout are stored as it, so the picture
  // reports pf15bit or pf32bit; a 32-bit alpha mask at the top byte is the plain
  // layout's fourth byte.
  if (f.compression == BI_BITFIELDS) {
    // For example, 16-bit masks 7C00/03E0/001F become plain BI_RGB and read as pf15bit.
    const bool rgb555 = f.bitCount == 16 && f.masks[0] == 0x7C00 && f.masks[1] == 0x03E0 && f.masks[2] == 0x001F &&
                        (f.masks[3] == 0 || f.masks[3] == 0x8000);
    const bool bgra = f.bitCount == 32 && f.masks[0] == 0xFF0000 && f.masks[1] == 0xFF00 && f.masks[2] == 0xFF &&
                      (f.masks[3] == 0 || f.masks[3] == 0xFF000000);
    if (rgb555 || bgra) {
      f.compression = BI_RGB;
      std::fill(f.masks, f.masks + 4, 0);
    }
  }
  uint8_t* bits = nullptr;
  HBITMAP h = CreateSection(dib.width, dib.height, f.bitCount, f.compression, f.masks, f.colors, &bits);
  // Width, height and bit count match the new section, so the source rows fill it byte for byte.
  std::memcpy(bits, dib.bits, size_t(dib.RowBytes()) * size_t(dib.height));
  Install(h, bits, dib.width, dib.height, f);
  FHandleType = bmDIB;
  // The requested format follows the layout just loaded.
  FPixelFormat = PixelFormat();
}

namespace {
// Per-thread reason for the last refused stream load. It is reset at the start of each
// LoadFromStream.
thread_local const char* gLastBitmapRefusal = nullptr;
}  // namespace

// Returns null unless the most recent LoadFromStream on this thread was refused by the codec.
const char* LastBitmapRefusal() { return gLastBitmapRefusal; }

// Reads from the stream's current position.
void TBitmap::LoadFromStream(TStream& stream) {
  gLastBitmapRefusal = nullptr;
  // Nothing left to read gives an empty picture that keeps its format.
  if (stream.Position() >= stream.Size()) {
    // An empty stream is an empty picture.
    DestroyImage();
    Changed(this);
    return;
  }
  bmpcodec::Dib dib;
  try {
    dib = bmpcodec::ReadBmp(stream);
  } catch (const bmpcodec::EBitmapRefused& e) {
    // The codec's own class stays inside: callers catch the framework's.
    gLastBitmapRefusal = DibRefusalName(e.Reason());
    // Only refusals are translated; any other exception from ReadBmp passes through unchanged.
    throw EInvalidGraphic(bmpcodec::kInvalidBitmap);
  }
  LoadDib(dib.View());
  Changed(this);
}

void TBitmap::LoadFromDibView(const bmpcodec::DibView& dib) {
  LoadDib(dib);
  Changed(this);
}

// An empty picture writes nothing.
void TBitmap::SaveToStream(TStream& stream) {
  if (!FBits) return;
  // Flushes queued GDI drawing so FBits holds it before the bytes are copied, bottom-up as stored.
  GdiFlush();
  bmpcodec::Dib dib;
  dib.width = FWidth;
  dib.height = FHeight;
  dib.bitCount = FFormat.bitCount;
  dib.compression = FFormat.compression;
  std::copy(FFormat.masks, FFormat.masks + 4, dib.masks);
  dib.colors = FFormat.colors;
  dib.bits.assign(FBits, FBits + DibRowBytes(FWidth, FFormat.bitCount) * FHeight);
  bmpcodec::WriteBmp(stream, dib);
}

// With adopt the bitmap takes ownership of bitmap and deletes it if it is not installed; without
// adopt the caller keeps it.
void TBitmap::TakeBitmap(HBITMAP bitmap, bool adopt) {
  DIBSECTION ds;
  // GetObject returns sizeof(DIBSECTION) for a section, a smaller count for a device bitmap, and 0
  // for an invalid handle.
  const int got = GetObject(bitmap, sizeof ds, &ds);
  if (got == 0) throw EInvalidGraphic("Bitmap image is not valid");
  Format f;
  const int width = ds.dsBm.bmWidth;
  // A negative height marks a top-down section; only its magnitude is the row count.
  const int height = ds.dsBm.bmHeight < 0 ? -ds.dsBm.bmHeight : ds.dsBm.bmHeight;
  const bool isSection = got == static_cast<int>(sizeof(DIBSECTION)) && ds.dsBm.bmBits != nullptr;
  if (isSection) {
    f.bitCount = ds.dsBmih.biBitCount;
    f.compression = ds.dsBmih.biCompression == BI_BITFIELDS ? BI_BITFIELDS : BI_RGB;
    if (f.compression == BI_BITFIELDS) std::copy(ds.dsBitfields, ds.dsBitfields + 3, f.masks);
    if (f.bitCount <= 8) {
      HDC dc = CreateCompatibleDC(nullptr);
      HGDIOBJ old = SelectObject(dc, bitmap);
      RGBQUAD table[256];
      UINT n = GetDIBColorTable(dc, 0, 1u << f.bitCount, table);
      SelectObject(dc, old);
      DeleteDC(dc);
      f.colors.assign(table, table + n);
      if (f.colors.empty()) f.colors = DefaultColorTable(f.bitCount);
    }
  } else {
    // A device bitmap stays 1-bit if monochrome; any other depth is read as 32 bits.
    f.bitCount = ds.dsBm.bmBitsPixel == 1 ? 1 : 32;
    if (f.bitCount == 1) f.colors = DefaultColorTable(1);
  }
  // A zero-size handle gives an empty picture.
  if (width <= 0 || height <= 0) {
    if (adopt) DeleteObject(bitmap);
    DestroyImage();
    return;
  }
  // Only a bottom-up section can be kept as it is, because the rest of the class addresses rows
  // bottom-up. Everything else is copied through GetDIBits into a section with positive height.
  const bool bottomUp = isSection && ds.dsBmih.biHeight > 0;
  if (adopt && bottomUp) {
    Install(bitmap, static_cast<uint8_t*>(ds.dsBm.bmBits), width, height, f);
  } else {
    // Copy through GetDIBits into a section of our own layout.
    uint8_t* bits = nullptr;
    HBITMAP own = CreateSection(width, height, f.bitCount, f.compression, f.masks, f.colors, &bits);
    InfoBuffer buf;
    BITMAPINFOHEADER& h = buf.Info()->bmiHeader;
    h.biSize = sizeof h;
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = static_cast<WORD>(f.bitCount);
    h.biCompression = f.compression;
    uint8_t* table = buf.bytes + sizeof(BITMAPINFOHEADER);
    if (f.compression == BI_BITFIELDS) std::memcpy(table, f.masks, 12);
    if (f.bitCount <= 8) {
      h.biClrUsed = static_cast<DWORD>(f.colors.size());
      std::memcpy(table, f.colors.data(), f.colors.size() * sizeof(RGBQUAD));
    }
    HDC dc = CreateCompatibleDC(nullptr);
    const int lines = GetDIBits(dc, bitmap, 0, static_cast<UINT>(height), bits, buf.Info(), DIB_RGB_COLORS);
    DeleteDC(dc);
    // The adopted source is deleted once its pixels are copied, even if the copy failed.
    if (adopt) DeleteObject(bitmap);
    if (lines == 0) {
      DeleteObject(own);
      throw EInvalidGraphic("Bitmap image is not valid");
    }
    Install(own, bits, width, height, f);
  }
  FHandleType = bmDIB;
  FPixelFormat = PixelFormat();
}

// Takes ownership of bitmap; null empties the picture.
void TBitmap::SetHandle(HBITMAP bitmap) {
  if (bitmap == FHandle) return;
  if (!bitmap) {
    DestroyImage();
  } else {
    TakeBitmap(bitmap, true);
  }
  Changed(this);
}

// The caller owns the returned section. OwnBits runs first so it is not on shared memory, and
// FFormat and the pixel format stay for the next size.
HBITMAP TBitmap::ReleaseHandle() {
  OwnBits();
  FreeContext();
  HBITMAP h = FHandle;
  FHandle = nullptr;
  FBits = nullptr;
  FWidth = FHeight = 0;
  Changed(this);
  return h;
}

void TBitmap::LoadFromClipboardFormat(WORD format, HANDLE data, HPALETTE palette) {
  if (format == CF_DIB && data) {
    // A packed DIB in a global block, as other programs put pictures there.
    const auto* p = static_cast<const uint8_t*>(GlobalLock(data));
    if (!p) throw EInvalidGraphic("Bitmap image is not valid");
    try {
      // The block size bounds the parse. The Dib owns its bytes, so the block is unlocked before
      // LoadDib and also on any exception.
      const bmpcodec::Dib dib = bmpcodec::ReadPackedDib(p, GlobalSize(data));
      GlobalUnlock(data);
      LoadDib(dib.View());
    } catch (...) {
      GlobalUnlock(data);
      throw;
    }
    Changed(this);
    return;
  }
  if (format != CF_BITMAP || !data) throw EInvalidGraphic("Unsupported clipboard format");
  // The clipboard keeps its handle, so the pixels are copied rather than adopted.
  TakeBitmap(static_cast<HBITMAP>(data), false);
  // SetPalette takes ownership of the copy and calls Changed itself, hence the early return.
  if (palette && FFormat.bitCount <= 8) {
    if (HPALETTE own = CopyPalette(palette)) {
      SetPalette(own);
      return;
    }
  }
  Changed(this);
}

// An empty picture yields CF_BITMAP with null data. Registering the releasers lets the clipboard
// delete the handles it receives.
void TBitmap::SaveToClipboardFormat(WORD& format, HANDLE& data, HPALETTE& palette) {
  RegisterBitmapClipboardSupport();
  format = CF_BITMAP;
  data = nullptr;
  palette = nullptr;
  if (!FBits) return;
  // A temporary copy gives the clipboard an independent section. Its destructor frees only what
  // was not released.
  TBitmap copy;
  copy.Assign(this);
  data = copy.ReleaseHandle();
  // Palette pictures also hand over their palette, built from the colour table.
  if (FFormat.bitCount <= 8) palette = copy.ReleasePalette();
}

// Null empties the picture, another graphic class goes to the base class, and assigning to itself
// does nothing.
void TBitmap::Assign(TPersistent* source) {
  if (!source) {
    DestroyImage();
    Changed(this);
    return;
  }
  auto* src = dynamic_cast<TBitmap*>(source);
  if (!src) {
    TGraphic::Assign(source);
    return;
  }
  if (src == this) return;
  // Pending drawing on the source must reach its bits before they are copied.
  GdiFlush();
  if (src->FBits) {
    uint8_t* bits = nullptr;
    HBITMAP h = CreateSection(src->FWidth, src->FHeight, src->FFormat.bitCount, src->FFormat.compression,
                              src->FFormat.masks, src->FFormat.colors, &bits);
    std::memcpy(bits, src->FBits, static_cast<size_t>(DibRowBytes(src->FWidth, src->FFormat.bitCount) * src->FHeight));
    Install(h, bits, src->FWidth, src->FHeight, src->FFormat);
  } else {
    DestroyImage();
    FFormat = src->FFormat;
  }
  FPixelFormat = src->FPixelFormat;
  FHandleType = src->FHandleType;
  FTransparentColor = src->FTransparentColor;
  FTransparentMode = src->FTransparentMode;
  FAlphaFormat = src->FAlphaFormat;
  SetTransparent(src->GetTransparent());
  // Palette formats rebuild their palette from the table, so only a direct-colour picture copies
  // the source's palette handle.
  if (FFormat.bitCount > 8 && src->FPalette) ReplacePaletteHandle(CopyPalette(src->FPalette));
  Changed(this);
}

// Stretches the whole picture into rect. The source DC is the bitmap's own canvas, created on
// first use.
void TBitmap::Draw(TCanvas* canvas, const TRect& rect) {
  if (!canvas || !FBits) return;
  HDC dest = canvas->Handle();
  // Canvas() also makes the pixels the bitmap's own before they are blitted.
  HDC src = Canvas()->Handle();
  HPALETTE oldPalette = nullptr;
  if (HPALETTE pal = GetPalette()) {
    oldPalette = SelectPalette(dest, pal, TRUE);
    RealizePalette(dest);
  }
  const int w = rect.right - rect.left;
  const int h = rect.bottom - rect.top;
  // Transparent pictures drop their key colour; plain 32-bit pictures whose alpha is not ignored
  // are alpha-blended; everything else is stretched.
  if (GetTransparent()) {
    TransparentBlt(dest, rect.left, rect.top, w, h, src, 0, 0, FWidth, FHeight, ColorRef(TransparentColor()));
  } else if (FFormat.bitCount == 32 && FFormat.compression == BI_RGB && FAlphaFormat != afIgnored) {
    BLENDFUNCTION bf;
    bf.BlendOp = AC_SRC_OVER;
    bf.SourceConstantAlpha = 255;
    bf.AlphaFormat = AC_SRC_ALPHA;
    if (FAlphaFormat == afPremultiplied) {
      AlphaBlend(dest, rect.left, rect.top, w, h, src, 0, 0, FWidth, FHeight, bf);
    } else {
      // AlphaBlend wants premultiplied colours; ours are not.
      TBitmap pre;
      pre.Assign(this);
      pre.SetAlphaFormat(afIgnored);
      uint8_t* p = pre.FBits;
      const size_t n = static_cast<size_t>(FWidth) * FHeight;
      for (size_t i = 0; i < n; ++i, p += 4) {
        // Premultiplying with rounding: channel 200 at alpha 128 gives (25600+127)/255 = 100.
        p[0] = static_cast<uint8_t>((p[0] * p[3] + 127) / 255);
        p[1] = static_cast<uint8_t>((p[1] * p[3] + 127) / 255);
        p[2] = static_cast<uint8_t>((p[2] * p[3] + 127) / 255);
      }
      AlphaBlend(dest, rect.left, rect.top, w, h, pre.Canvas()->Handle(), 0, 0, FWidth, FHeight, bf);
    }
  } else {
    COLORREF oldText = 0, oldBk = 0;
    const bool mono = FFormat.bitCount == 1;
    // A monochrome source draws 0 bits in the text colour and 1 bits in the background colour, so
    // these make it black and white; both are restored afterwards.
    if (mono) {
      oldText = SetTextColor(dest, RGB(0, 0, 0));
      oldBk = SetBkColor(dest, RGB(255, 255, 255));
    }
    // COLORONCOLOR drops rows and columns when shrinking instead of blending them; the old mode is
    // put back.
    const int oldMode = SetStretchBltMode(dest, COLORONCOLOR);
    StretchBlt(dest, rect.left, rect.top, w, h, src, 0, 0, FWidth, FHeight, canvas->CopyMode());
    SetStretchBltMode(dest, oldMode);
    if (mono) {
      SetTextColor(dest, oldText);
      SetBkColor(dest, oldBk);
    }
  }
  if (oldPalette) SelectPalette(dest, oldPalette, TRUE);
}
