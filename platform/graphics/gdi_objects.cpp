// The handle table, stock objects, pens and brushes, and the calls every kind of
// object shares (DeleteObject, GetObject, GetObjectType).
#include <cstring>
#include <map>

#include "platform/graphics/gdi_internal.h"

namespace qvgdi {

namespace {

// Owns every object by handle value. Keys come only from Register, which raises next by 4 each
// time and never lowers it, so a freed handle's value is not handed out again while next keeps
// growing.
struct Table {
  std::unordered_map<uintptr_t, std::unique_ptr<GdiObject>> objects;
  // The first registered object gets 0x10000, the second 0x10004, and so on.
  uintptr_t next = 0x10000;
};

Table& TheTable() {
  static Table* table = new Table();  // lives to the end: handles may be freed from static destructors
  return *table;
}

// Returns the object even while its deletion is pending, so Hold, Release and FindHeld still reach
// an object that Find hides. Returns null for a value that was never registered or is already
// erased.
GdiObject* FindAny(const void* handle) {
  auto& t = TheTable();
  auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
  return it == t.objects.end() ? nullptr : it->second.get();
}

// Marking it stock makes DeleteObject report success without freeing it, so these handles stay
// valid for the life of the table.
void* MakeStock(std::unique_ptr<GdiObject> o) {
  o->stock = true;
  return Register(std::move(o));
}

HBRUSH StockBrush(UINT style, COLORREF color) {
  auto b = std::make_unique<BrushObj>();
  b->style = style;
  b->color = color;
  return static_cast<HBRUSH>(MakeStock(std::move(b)));
}

HPEN StockPen(UINT style, COLORREF color) {
  auto p = std::make_unique<PenObj>();
  p->style = style;
  p->color = color;
  return static_cast<HPEN>(MakeStock(std::move(p)));
}

// strncpy copies at most LF_FACESIZE - 1 characters and never writes the last byte of lfFaceName.
HFONT StockFont(const char* face, LONG height, LONG weight, BYTE pitch) {
  auto f = std::make_unique<FontObj>();
  std::strncpy(f->logFont.lfFaceName, face, LF_FACESIZE - 1);
  f->logFont.lfHeight = height;
  f->logFont.lfWeight = weight;
  f->logFont.lfPitchAndFamily = pitch;
  return static_cast<HFONT>(MakeStock(std::move(f)));
}

// Indexed by the stock-object constants, with the same bound of 18 that GetStockObject checks. Any
// index that is not set below stays null. The default bitmap is kept apart, so GetStockObject
// never returns it.
struct Stock {
  HGDIOBJ objects[18] = {};
  HBITMAP defaultBitmap = nullptr;
};

// Built on the first call. Every stock object is registered in the table at that moment, so the
// first GetStockObject, DefaultBitmap or DefaultPalette call fixes their handle values.
// SYSTEM_FONT and DEVICE_DEFAULT_FONT get two separate objects with equal values.
Stock& TheStock() {
  static Stock* stock = [] {
    auto* s = new Stock();
    s->objects[WHITE_BRUSH] = StockBrush(BS_SOLID, RGB(255, 255, 255));
    s->objects[LTGRAY_BRUSH] = StockBrush(BS_SOLID, RGB(192, 192, 192));
    s->objects[GRAY_BRUSH] = StockBrush(BS_SOLID, RGB(128, 128, 128));
    s->objects[DKGRAY_BRUSH] = StockBrush(BS_SOLID, RGB(64, 64, 64));
    s->objects[BLACK_BRUSH] = StockBrush(BS_SOLID, RGB(0, 0, 0));
    s->objects[NULL_BRUSH] = StockBrush(BS_NULL, 0);
    s->objects[WHITE_PEN] = StockPen(PS_SOLID, RGB(255, 255, 255));
    s->objects[BLACK_PEN] = StockPen(PS_SOLID, RGB(0, 0, 0));
    s->objects[NULL_PEN] = StockPen(PS_NULL, 0);
    s->objects[OEM_FIXED_FONT] = StockFont("Terminal", 12, FW_NORMAL, FIXED_PITCH);
    s->objects[ANSI_FIXED_FONT] = StockFont("Courier", 13, FW_NORMAL, FIXED_PITCH);
    s->objects[ANSI_VAR_FONT] = StockFont("MS Sans Serif", 13, FW_NORMAL, VARIABLE_PITCH);
    s->objects[SYSTEM_FONT] = StockFont("System", 16, FW_BOLD, VARIABLE_PITCH);
    s->objects[DEVICE_DEFAULT_FONT] = StockFont("System", 16, FW_BOLD, VARIABLE_PITCH);
    s->objects[SYSTEM_FIXED_FONT] = StockFont("Fixedsys", 15, FW_NORMAL, FIXED_PITCH);
    s->objects[DEFAULT_GUI_FONT] = StockFont("MS Shell Dlg", -11, FW_NORMAL, VARIABLE_PITCH);
    auto pal = std::make_unique<PaletteObj>();
    pal->entries = StaticPaletteEntries();
    s->objects[DEFAULT_PALETTE] = MakeStock(std::move(pal));
    auto bmp = std::make_unique<BitmapObj>();
    AllocateSurface(bmp->surface, 1, 1, 1);
    bmp->surface.mono = true;
    s->defaultBitmap = static_cast<HBITMAP>(MakeStock(std::move(bmp)));
    return s;
  }();
  return *stock;
}

}  // namespace

// Takes ownership of the object. emplace leaves an existing entry in place, so uniqueness depends
// on next never wrapping round to a live key.
void* Register(std::unique_ptr<GdiObject> object) {
  auto& t = TheTable();
  uintptr_t key = t.next;
  t.next += 4;
  t.objects.emplace(key, std::move(object));
  return reinterpret_cast<void*>(key);
}

// Public calls go through Find, so once a deletion is pending the handle looks gone to them. DCs
// still holding the object reach it through FindHeld.
GdiObject* Find(const void* handle) {
  GdiObject* o = FindAny(handle);
  return o && !o->deletePending ? o : nullptr;
}

GdiObject* FindHeld(const void* handle) { return FindAny(handle); }

// Held drawing is written out before the erase, and the erase destroys the object through its
// unique_ptr. Erasing an unknown value changes nothing in the table, but the held drawing is still
// written.
void Unregister(const void* handle) {
  WriteHeldDrawing();
  TheTable().objects.erase(reinterpret_cast<uintptr_t>(handle));
}

// Counts one more selection. An unknown handle is ignored.
void Hold(const void* handle) {
  if (GdiObject* o = FindAny(handle)) ++o->selections;
}

// The count never goes below zero. Example: a pen selected into two DCs has 2 selections, and
// DeleteObject only marks it pending. The first Release leaves 1, the second leaves 0 and frees it
// here.
void Release(const void* handle) {
  GdiObject* o = FindAny(handle);
  if (!o) return;
  if (o->selections > 0) --o->selections;
  if (o->selections == 0 && o->deletePending) Unregister(handle);
}

// The dibSection flag decides whether GetObject reports a DIBSECTION with a bits pointer or a
// plain BITMAP.
HBITMAP NewBitmap(Surface surface, bool dibSection) {
  auto b = std::make_unique<BitmapObj>();
  b->surface = std::move(surface);
  b->dibSection = dibSection;
  return static_cast<HBITMAP>(Register(std::move(b)));
}

HBITMAP DefaultBitmap() { return TheStock().defaultBitmap; }
HPALETTE DefaultPalette() { return static_cast<HPALETTE>(TheStock().objects[DEFAULT_PALETTE]); }

}  // namespace qvgdi

using namespace qvgdi;

// Any index outside 0..17, or one with no stock object, gives null.
HGDIOBJ GetStockObject(int index) {
  auto lock = Lock();
  if (index < 0 || index >= 18) return nullptr;
  return TheStock().objects[index];
}

// Find hides pending objects, so a second DeleteObject on an object whose deletion is deferred
// returns FALSE.
BOOL DeleteObject(HGDIOBJ h) {
  auto lock = Lock();
  GdiObject* o = Find(h);
  // DCs, icons and metafiles have release calls of their own; freeing them here
  // would leave their owners holding a dead handle.
  if (!o || o->kind == Kind::DC || o->kind == Kind::Icon || o->kind == Kind::EnhMetaFile ||
      o->kind == Kind::MetaFile)
    return FALSE;
  if (o->stock) return TRUE;
  // The object is still selected into at least one DC.
  if (o->selections > 0) {
    // A bitmap still selected into a DC cannot go; other objects are freed when
    // the DC lets go of them.
    if (o->kind == Kind::Bitmap) return FALSE;
    // Release frees it when the last selection ends.
    o->deletePending = true;
    return TRUE;
  }
  Unregister(h);
  return TRUE;
}

// Returns 0 for unknown or pending handles and for the kinds with no case here, such as icons and
// metafiles. DCs split on the screen flag and pens on the extended flag.
DWORD GetObjectType(HGDIOBJ h) {
  auto lock = Lock();
  GdiObject* o = Find(h);
  if (!o) return 0;
  switch (o->kind) {
    case Kind::DC: return static_cast<DCObj*>(o)->screen ? OBJ_DC : OBJ_MEMDC;
    case Kind::Bitmap: return OBJ_BITMAP;
    case Kind::Pen: return static_cast<PenObj*>(o)->extended ? OBJ_EXTPEN : OBJ_PEN;
    case Kind::Brush: return OBJ_BRUSH;
    case Kind::Font: return OBJ_FONT;
    case Kind::Palette: return OBJ_PAL;
    case Kind::Region: return OBJ_REGION;
    default: return 0;
  }
}

namespace {

// With no buffer it returns the size needed. With a buffer smaller than size it returns 0 and
// writes nothing. Otherwise it copies size bytes and returns size.
int CopyOut(const void* from, int size, int available, LPVOID out) {
  if (!out) return size;
  if (available < size) return 0;
  std::memcpy(out, from, static_cast<size_t>(size));
  return size;
}

// Only the fields the chosen record needs are set before copying out.
int GetBitmapObject(BitmapObj* b, int size, LPVOID out) {
  const Surface& s = b->surface;
  DIBSECTION ds;
  ds.dsBm.bmType = 0;
  ds.dsBm.bmWidth = s.width;
  ds.dsBm.bmHeight = s.height;
  ds.dsBm.bmPlanes = 1;
  ds.dsBm.bmBitsPixel = static_cast<WORD>(s.bitCount);
  if (!b->dibSection) {
    // Device bitmaps report WORD-aligned rows and no bits pointer.
    ds.dsBm.bmWidthBytes = static_cast<LONG>(((static_cast<int64_t>(s.width) * s.bitCount + 15) / 16) * 2);
    return CopyOut(&ds.dsBm, sizeof(BITMAP), size, out);
  }
  ds.dsBm.bmWidthBytes = static_cast<LONG>(s.stride);
  ds.dsBm.bmBits = s.bits;
  // With no buffer the full DIBSECTION size is reported. A buffer too small for it gets only the
  // BITMAP part, or 0 if it cannot hold even that.
  if (!out) return sizeof(DIBSECTION);
  if (size < static_cast<int>(sizeof(DIBSECTION))) return CopyOut(&ds.dsBm, sizeof(BITMAP), size, out);
  ds.dsBmih.biWidth = s.width;
  // A negative height marks top-down rows.
  ds.dsBmih.biHeight = s.topDown ? -s.height : s.height;
  ds.dsBmih.biBitCount = static_cast<WORD>(s.bitCount);
  ds.dsBmih.biCompression = s.compression;
  ds.dsBmih.biSizeImage = static_cast<DWORD>(s.ImageBytes());
  // Surfaces above 8 bpp have no colour table, so they report 0.
  ds.dsBmih.biClrUsed = s.bitCount <= 8 ? s.colorsUsed : 0;
  if (s.compression == BI_BITFIELDS) std::memcpy(ds.dsBitfields, s.masks, sizeof(ds.dsBitfields));
  return CopyOut(&ds, sizeof(DIBSECTION), size, out);
}

}  // namespace

// A negative size, an unknown or pending handle, or a kind not listed gives 0.
int GetObject(HGDIOBJ h, int size, LPVOID out) {
  auto lock = Lock();
  GdiObject* o = Find(h);
  if (!o || size < 0) return 0;
  switch (o->kind) {
    case Kind::Bitmap: return GetBitmapObject(static_cast<BitmapObj*>(o), size, out);
    case Kind::Pen: {
      auto* p = static_cast<PenObj*>(o);
      LOGPEN lp;
      lp.lopnStyle = p->style;
      lp.lopnWidth.x = p->width;
      lp.lopnColor = p->color;
      return CopyOut(&lp, sizeof(lp), size, out);
    }
    case Kind::Brush: {
      auto* b = static_cast<BrushObj*>(o);
      LOGBRUSH lb;
      lb.lbStyle = b->style;
      lb.lbColor = b->color;
      lb.lbHatch = static_cast<ULONG_PTR>(b->hatch);
      return CopyOut(&lb, sizeof(lb), size, out);
    }
    case Kind::Font: return CopyOut(&static_cast<FontObj*>(o)->logFont, sizeof(LOGFONTA), size, out);
    case Kind::Palette: {
      // The entry count is truncated to a WORD, and it is the only thing written for a palette.
      WORD count = static_cast<WORD>(static_cast<PaletteObj*>(o)->entries.size());
      return CopyOut(&count, sizeof(count), size, out);
    }
    default: return 0;
  }
}

// Styles above PS_INSIDEFRAME are refused. Widths below 1, including 0, become 1. The top byte of
// the colour is dropped.
HPEN CreatePen(int style, int width, COLORREF color) {
  auto lock = Lock();
  if (style < 0 || static_cast<UINT>(style) > PS_INSIDEFRAME) return nullptr;
  auto p = std::make_unique<PenObj>();
  p->style = static_cast<UINT>(style);
  p->width = width < 1 ? 1 : width;
  // Dashes and dots exist only for one-pixel pens; wider ones draw solid.
  if (p->width > 1 && style >= static_cast<int>(PS_DASH) && style <= static_cast<int>(PS_DASHDOTDOT))
    p->style = PS_SOLID;
  p->color = color & 0xFFFFFF;
  return static_cast<HPEN>(Register(std::move(p)));
}

// Only the x member of lopnWidth is used. CreatePen takes the lock itself.
HPEN CreatePenIndirect(const LOGPEN* pen) {
  if (!pen) return nullptr;
  return CreatePen(static_cast<int>(pen->lopnStyle), pen->lopnWidth.x, pen->lopnColor);
}

HPEN ExtCreatePen(DWORD style, DWORD width, const LOGBRUSH* brush, DWORD styleCount, const DWORD* styles) {
  auto lock = Lock();
  if (!brush) return nullptr;
  UINT kind = style & PS_STYLE_MASK;
  bool geometric = (style & PS_TYPE_MASK) == PS_GEOMETRIC;
  // Cosmetic pens must be exactly 1 wide. Geometric pens may be up to 65536 wide.
  if (kind > PS_ALTERNATE || (!geometric && width != 1) || width > (1u << 16)) return nullptr;
  if (kind == PS_USERSTYLE && (styleCount == 0 || styleCount > 16 || !styles)) return nullptr;
  if (brush->lbStyle != BS_SOLID && brush->lbStyle != BS_NULL && brush->lbStyle != BS_HATCHED) return nullptr;
  auto p = std::make_unique<PenObj>();
  p->style = style;
  // Example: PS_GEOMETRIC | PS_DASH with a BS_NULL brush becomes PS_GEOMETRIC | PS_NULL, keeping
  // every bit outside the style mask.
  if (brush->lbStyle == BS_NULL) p->style = (style & ~PS_STYLE_MASK) | PS_NULL;
  p->width = width < 1 ? 1 : static_cast<int>(width);
  p->color = brush->lbColor & 0xFFFFFF;
  p->extended = true;
  return static_cast<HPEN>(Register(std::move(p)));
}

HBRUSH CreateSolidBrush(COLORREF color) {
  auto lock = Lock();
  auto b = std::make_unique<BrushObj>();
  // Only the low 24 bits are kept: 0x0100FF00 becomes 0x0000FF00.
  b->color = color & 0xFFFFFF;
  return static_cast<HBRUSH>(Register(std::move(b)));
}

HBRUSH CreateHatchBrush(int hatch, COLORREF color) {
  auto lock = Lock();
  if (hatch < HS_HORIZONTAL || hatch > HS_DIAGCROSS) return nullptr;
  auto b = std::make_unique<BrushObj>();
  b->style = BS_HATCHED;
  b->hatch = hatch;
  b->color = color & 0xFFFFFF;
  return static_cast<HBRUSH>(Register(std::move(b)));
}

// The bitmap's pixels are copied into the brush, so later changes to the bitmap, or deleting it,
// leave the brush as it is.
HBRUSH CreatePatternBrush(HBITMAP bitmap) {
  auto lock = Lock();
  BitmapObj* bmp = FindBitmap(bitmap);
  if (!bmp) return nullptr;
  auto b = std::make_unique<BrushObj>();
  b->style = BS_PATTERN;
  if (!CopySurface(b->pattern, bmp->surface)) return nullptr;
  return static_cast<HBRUSH>(Register(std::move(b)));
}

// The solid, hatched and pattern cases lock inside the calls they forward to. BS_NULL hands back
// the stock null brush, so deleting that handle frees nothing.
HBRUSH CreateBrushIndirect(const LOGBRUSH* brush) {
  if (!brush) return nullptr;
  switch (brush->lbStyle) {
    case BS_SOLID: return CreateSolidBrush(brush->lbColor);
    case BS_NULL: return static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
    case BS_HATCHED: return CreateHatchBrush(static_cast<int>(brush->lbHatch), brush->lbColor);
    case BS_PATTERN: return CreatePatternBrush(reinterpret_cast<HBITMAP>(brush->lbHatch));
    case BS_DIBPATTERNPT: {
      auto lock = Lock();
      Surface view;
      const auto* info = reinterpret_cast<const BITMAPINFO*>(brush->lbHatch);
      if (!info || !ParseDibHeader(&info->bmiHeader, view.width, view.height, view.topDown, view.bitCount))
        return nullptr;
      UINT usage = LOWORD(brush->lbColor);
      size_t tableBytes = 0;
      // At most 2^bitCount entries, with biClrUsed 0 meaning all of them. Entries are 2 bytes for
      // DIB_PAL_COLORS and 4 otherwise. Example: 4 bpp, biClrUsed 0, RGB colours gives 16*4 = 64
      // bytes. A 40-byte header with BI_BITFIELDS is followed by three 4-byte masks.
      if (view.bitCount <= 8) {
        size_t n = info->bmiHeader.biClrUsed ? info->bmiHeader.biClrUsed : (size_t{1} << view.bitCount);
        if (n > (size_t{1} << view.bitCount)) n = size_t{1} << view.bitCount;
        tableBytes = n * (usage == DIB_PAL_COLORS ? 2 : 4);
      } else if (info->bmiHeader.biCompression == BI_BITFIELDS && info->bmiHeader.biSize == 40) {
        tableBytes = 12;
      }
      // The pixel bits start right after the header and its colour table or masks.
      const uint8_t* bits = reinterpret_cast<const uint8_t*>(info) + info->bmiHeader.biSize + tableBytes;
      if (!SurfaceFromDib(view, info, bits, usage, nullptr)) return nullptr;
      auto b = std::make_unique<BrushObj>();
      b->style = BS_DIBPATTERNPT;
      if (!CopySurface(b->pattern, view)) return nullptr;
      return static_cast<HBRUSH>(Register(std::move(b)));
    }
    default: return nullptr;
  }
}
