// Device contexts: memory DCs and the virtual screen, their drawing state, saved
// states, origins and clipping.
#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/graphics/gdi_metafile_internal.h"
#include "platform/win/system_info.h"

namespace qvgdi {

namespace {

// Stands for "no clip": bigger than any surface.
constexpr int kHuge = 1 << 27;

// Maps the virtual screen's depth onto the depths a surface is given here, so 1, 4, 8, 16 and 24
// pass through and any other value, such as 15 or 0, becomes 32.
int ScreenBitCount() {
  int bpp = VirtualScreen().BitsPerPixel;
  return bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 ? bpp : 32;
}

// The virtual screen's pixels, made when a screen DC is first asked for and
// made again when the screen's size or depth has changed and no DC holds it.
HBITMAP ScreenBitmap() {
  // The handle persists across calls and is looked up through FindHeld each time; when that finds
  // no object a new bitmap is built below.
  static HBITMAP screen = nullptr;
  TVirtualScreen vs = VirtualScreen();
  auto* cur = static_cast<BitmapObj*>(FindHeld(screen));
  // The current bitmap is kept if it still matches the screen's size and depth, or if any DC still
  // has it selected (selections > 0), so a DC in use keeps its surface even after the screen
  // changes.
  if (cur && ((cur->surface.width == vs.Width && cur->surface.height == vs.Height &&
              cur->surface.bitCount == ScreenBitCount()) || cur->selections > 0))
    return screen;
  // The outdated bitmap is unregistered before its replacement is registered under the same static
  // handle.
  if (cur) Unregister(screen);
  auto b = std::make_unique<BitmapObj>();
  // Clamping keeps the size within 1..kMaxDimension, so a reported width of 0 gives a 1-pixel-wide
  // surface.
  int w = std::clamp(vs.Width, 1, kMaxDimension), h = std::clamp(vs.Height, 1, kMaxDimension);
  // If the full-size allocation fails, a 1x1 32-bit surface is used instead.
  if (!AllocateSurface(b->surface, w, h, ScreenBitCount())) AllocateSurface(b->surface, 1, 1, 32);
  // Marking it stock makes SetSelectedInto ignore it and lets SelectObject put it in several DCs
  // at once.
  b->stock = true;
  screen = static_cast<HBITMAP>(Register(std::move(b)));
  return screen;
}

// Each copy of a DCState, live or saved, owns one hold on each of its five handles; ReleaseState
// undoes exactly these holds and must run once per copy.
void HoldState(const DCState& s) {
  Hold(s.bitmap);
  Hold(s.pen);
  Hold(s.brush);
  Hold(s.font);
  Hold(s.palette);
}

void ReleaseState(const DCState& s) {
  Release(s.bitmap);
  Release(s.pen);
  Release(s.brush);
  Release(s.font);
  Release(s.palette);
}

// A new DC starts with a black pen, a white brush, the system font and the default palette, plus
// the screen bitmap for screen DCs or the default bitmap otherwise; HoldState here is balanced by
// DeleteDC's ReleaseState.
HDC NewDC(bool screen) {
  auto dc = std::make_unique<DCObj>();
  dc->screen = screen;
  DCState& s = dc->state;
  s.bitmap = screen ? ScreenBitmap() : DefaultBitmap();
  s.pen = static_cast<HPEN>(GetStockObject(BLACK_PEN));
  s.brush = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  s.font = static_cast<HFONT>(GetStockObject(SYSTEM_FONT));
  s.palette = DefaultPalette();
  HoldState(s);
  return static_cast<HDC>(Register(std::move(dc)));
}

// Records which DC a non-stock bitmap is selected into, or clears that mark when dc is null;
// handles FindHeld cannot resolve are ignored.
void SetSelectedInto(HBITMAP bitmap, HDC dc) {
  if (auto* b = static_cast<BitmapObj*>(FindHeld(bitmap)); b && !b->stock) b->selectedInto = dc;
}

int ClipResult(DCObj* dc) { return DrawableArea(dc).Type(); }

// Callers must already hold the lock. The recorded record keeps the logical coordinates; the clip
// itself is built from device coordinates made by DevX and DevY. With no clip yet, the current
// area is a square of side 2*kHuge, so RGN_AND yields just the rectangle and RGN_DIFF everything
// outside it.
int ClipWith(HDC hdc, int left, int top, int right, int bottom, int mode) {
  DCObj* dc = FindDC(hdc);
  if (!dc) return ERROR;
  if (dc->recorder)
    RecState(dc, mode == RGN_AND ? EMR_INTERSECTCLIPRECT : EMR_EXCLUDECLIPRECT,
             {static_cast<uint32_t>(left), static_cast<uint32_t>(top), static_cast<uint32_t>(right),
              static_cast<uint32_t>(bottom)});
  Region rect = Region::FromRect(DevX(dc, left), DevY(dc, top), DevX(dc, right), DevY(dc, bottom));
  Region current = dc->state.clip ? *dc->state.clip : Region::FromRect(-kHuge, -kHuge, kHuge, kHuge);
  dc->state.clip = Region::Combine(current, rect, mode);
  return ClipResult(dc);
}

}  // namespace

// WriteHeldDrawing runs, as in GdiFlush, before the bitmap is handed out, so every surface access
// through here follows it.
BitmapObj* DCBitmap(DCObj* dc) {
  WriteHeldDrawing();
  return static_cast<BitmapObj*>(FindHeld(dc->state.bitmap));
}
// Dereferences DCBitmap's result directly, so the DC's bitmap handle must resolve.
Surface* DCSurface(DCObj* dc) { return &DCBitmap(dc)->surface; }

const std::vector<PALETTEENTRY>* DCPaletteEntries(DCObj* dc) {
  auto* p = static_cast<PaletteObj*>(FindHeld(dc->state.palette));
  return p ? &p->entries : nullptr;
}

// The clip is in device pixels, like the surface rectangle; with no clip the whole surface is
// drawable.
Region DrawableArea(DCObj* dc) {
  const Surface* s = DCSurface(dc);
  Region all = Region::FromRect(0, 0, s->width, s->height);
  return dc->state.clip ? Region::Combine(all, *dc->state.clip, RGN_AND) : all;
}

// With no DC or a screen DC the surface takes the screen's depth; a memory DC still holding its
// default bitmap gives a 1-bit monochrome surface; otherwise depth, mono flag, compression and
// masks are copied, and the color table only for 8 bits or fewer. Returns false when allocation
// fails.
bool CompatibleSurface(DCObj* dc, int width, int height, Surface& out) {
  if (!dc || dc->screen) return AllocateSurface(out, width, height, ScreenBitCount());
  const Surface* cur = DCSurface(dc);
  if (dc->state.bitmap == DefaultBitmap()) {
    if (!AllocateSurface(out, width, height, 1)) return false;
    out.mono = true;
    return true;
  }
  if (!AllocateSurface(out, width, height, cur->bitCount)) return false;
  out.mono = cur->mono;
  out.compression = cur->compression;
  std::memcpy(out.masks, cur->masks, sizeof(out.masks));
  if (cur->bitCount <= 8) {
    out.colors = cur->colors;
    out.colorsUsed = cur->colorsUsed;
  }
  return true;
}

}  // namespace qvgdi

using namespace qvgdi;

// A non-null handle that is not a DC gives null; otherwise a new memory DC is made, and the passed
// DC is not used further.
HDC CreateCompatibleDC(HDC hdc) {
  auto lock = Lock();
  if (hdc && !FindDC(hdc)) return nullptr;
  return NewDC(false);
}

// Bitmaps of the live state and of every saved state are unmarked so other DCs may select them,
// then each state's holds are released before the DC is unregistered.
BOOL DeleteDC(HDC hdc) {
  auto lock = Lock();
  DCObj* dc = FindDC(hdc);
  if (!dc) return FALSE;
  SetSelectedInto(dc->state.bitmap, nullptr);
  for (const DCState& s : dc->saved) {
    SetSelectedInto(s.bitmap, nullptr);
    ReleaseState(s);
  }
  ReleaseState(dc->state);
  Unregister(hdc);
  return TRUE;
}

namespace {
TScreenReader& ScreenReader() {
  static TScreenReader reader;
  return reader;
}
}  // namespace

// The reader is replaced under the lock so RefreshScreenArea, which also runs under it, never sees
// it mid-assignment.
void SetScreenReader(TScreenReader reader) {
  auto lock = Lock();
  ScreenReader() = std::move(reader);
}

// Works only for screen DCs with a reader set. The request is clipped to the surface, with 64-bit
// sums so x + width cannot overflow: x = -5, width = 20 on a 100-wide surface gives left 0, right
// 15. The reader must fill exactly w*h pixels, row by row; any other count writes nothing.
void qvgdi::RefreshScreenArea(DCObj* dc, int x, int y, int width, int height) {
  if (!dc || !dc->screen || !ScreenReader()) return;
  Surface* s = DCSurface(dc);
  int left = std::max(x, 0), top = std::max(y, 0);
  int right = std::min<int64_t>(int64_t(x) + width, s->width), bottom = std::min<int64_t>(int64_t(y) + height, s->height);
  if (left >= right || top >= bottom) return;
  std::vector<uint32_t> pixels;
  const RECT area{left, top, right, bottom};
  const size_t w = size_t(right - left), h = size_t(bottom - top);
  // The reader may draw (the headless screen paints its forms), so it runs
  // under the drawing lock like any other caller on this thread.
  if (!ScreenReader()(area, pixels) || pixels.size() != w * h) return;
  PixelCodec codec(*s);
  for (size_t r = 0; r < h; ++r) {
    uint8_t* row = s->Row(top + int(r));
    for (size_t c = 0; c < w; ++c) {
      const uint32_t p = pixels[r * w + c];
      // Each pixel carries red in bits 16-23, green in 8-15 and blue in 0-7, converted through RGB
      // into the surface's own format by the codec.
      codec.Write(row, left + int(c), codec.FromColor(RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF)));
    }
  }
}

// The window is ignored; every call makes a new screen DC that must be given back through
// ReleaseDC.
HDC GetDC(HWND) {
  auto lock = Lock();
  return NewDC(true);
}

// Only screen DCs are deleted here; a memory DC gives 0 and stays alive.
int ReleaseDC(HWND, HDC hdc) {
  auto lock = Lock();
  DCObj* dc = FindDC(hdc);
  if (!dc || !dc->screen) return 0;
  return DeleteDC(hdc);
}

// Depth is capped at 4096 levels. The saved copy gets its own holds through HoldState, and the
// returned value is the new depth, 1 after the first save.
int SaveDC(HDC hdc) {
  auto lock = Lock();
  DCObj* dc = FindDC(hdc);
  if (!dc || dc->saved.size() >= 4096) return 0;
  if (dc->recorder) RecState(dc, EMR_SAVEDC, {});
  dc->saved.push_back(dc->state);
  HoldState(dc->state);
  return static_cast<int>(dc->saved.size());
}

// A negative savedDC counts back from the top: with depth 3, -1 gives level 3 and -3 gives level
// 1, while 2 stays level 2. The record stores level - depth - 1, so level 3 of 3 is recorded as
// -1. Deeper states are released and dropped, then the state at level becomes current, leaving
// depth at level - 1.
BOOL RestoreDC(HDC hdc, int savedDC) {
  auto lock = Lock();
  DCObj* dc = FindDC(hdc);
  if (!dc) return FALSE;
  int depth = static_cast<int>(dc->saved.size());
  int level = savedDC < 0 ? depth + 1 + savedDC : savedDC;
  if (savedDC == 0 || level < 1 || level > depth) return FALSE;
  if (dc->recorder) RecState(dc, EMR_RESTOREDC, {static_cast<uint32_t>(level - depth - 1)});
  while (static_cast<int>(dc->saved.size()) > level) {
    ReleaseState(dc->saved.back());
    dc->saved.pop_back();
  }
  // The current bitmap is unmarked before its holds go, and the restored bitmap is marked as
  // selected into this DC afterwards.
  SetSelectedInto(dc->state.bitmap, nullptr);
  ReleaseState(dc->state);
  dc->state = std::move(dc->saved.back());  // the hold of the saved copy passes to the state
  dc->saved.pop_back();
  SetSelectedInto(dc->state.bitmap, hdc);
  return TRUE;
}

// Memory DCs answer for the screen they are compatible with.
int GetDeviceCaps(HDC hdc, int index) {
  auto lock = Lock();
  if (!FindDC(hdc)) return 0;
  return ScreenDeviceCaps(index);
}

// The recorder is told of every selection except the pen, brush or font already current; bitmaps
// and regions are always passed on.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ h) {
  auto lock = Lock();
  DCObj* dc = FindDC(hdc);
  GdiObject* o = Find(h);
  if (!dc || !o) return nullptr;
  DCState& s = dc->state;
  if (dc->recorder && h != s.pen && h != s.brush && h != s.font) dc->recorder->Select(h);
  // The new handle is held before the old one is released; selecting the handle already in the
  // slot returns it without touching holds.
  auto swap = [&](auto& slot, auto handle) -> HGDIOBJ {
    auto old = slot;
    if (old == handle) return old;
    Hold(handle);
    slot = handle;
    Release(old);  // may free an object deleted while selected; old stays a valid return value
    return old;
  };
  switch (o->kind) {
    case Kind::Bitmap: {
      auto* b = static_cast<BitmapObj*>(o);
      // Screen DCs refuse bitmaps, and a non-stock bitmap already selected into another DC is
      // refused too.
      if (dc->screen) return nullptr;
      if (!b->stock && b->selectedInto && b->selectedInto != hdc) return nullptr;
      HBITMAP old = s.bitmap;
      SetSelectedInto(old, nullptr);
      swap(s.bitmap, static_cast<HBITMAP>(h));
      SetSelectedInto(s.bitmap, hdc);
      return old;
    }
    case Kind::Pen: return swap(s.pen, static_cast<HPEN>(h));
    case Kind::Brush: return swap(s.brush, static_cast<HBRUSH>(h));
    case Kind::Font: return swap(s.font, static_cast<HFONT>(h));
    // A region is not stored as an object: SelectClipRgn copies it into the clip, taking the lock
    // again on this thread, and its region type is returned in place of an old handle.
    case Kind::Region: {
      int type = SelectClipRgn(hdc, static_cast<HRGN>(h));
      return reinterpret_cast<HGDIOBJ>(static_cast<intptr_t>(type));
    }
    // Palettes and any other kind give null and change nothing.
    default: return nullptr;
  }
}

// The handles are returned without taking a hold.
HGDIOBJ GetCurrentObject(HDC hdc, UINT type) {
  auto lock = Lock();
  DCObj* dc = FindDC(hdc);
  if (!dc) return nullptr;
  switch (type) {
    case OBJ_BITMAP: return dc->state.bitmap;
    case OBJ_PEN: return dc->state.pen;
    case OBJ_BRUSH: return dc->state.brush;
    case OBJ_FONT: return dc->state.font;
    case OBJ_PAL: return dc->state.palette;
    default: return nullptr;
  }
}

BOOL GdiFlush() {
  WriteHeldDrawing();
  return TRUE;
}

namespace {

// Shared body of the setters and getters below: getters pass record 0 and so never record. An
// unknown DC returns fail without recording or applying field.
template <class T, class F>
T SetField(HDC hdc, T fail, F field, uint32_t record = 0, uint32_t value = 0) {
  auto lock = Lock();
  DCObj* dc = FindDC(hdc);
  if (dc && dc->recorder && record) RecState(dc, record, {value});
  return dc ? field(dc->state) : fail;
}

}  // namespace

// Only the low 24 bits are stored and recorded, so 0x01FF0000 becomes 0xFF0000; the previous color
// is returned.
COLORREF SetBkColor(HDC hdc, COLORREF color) {
  return SetField(hdc, CLR_INVALID, [&](DCState& s) { return std::exchange(s.bkColor, color & 0xFFFFFF); },
                  EMR_SETBKCOLOR, color & 0xFFFFFF);
}
COLORREF GetBkColor(HDC hdc) { return SetField(hdc, CLR_INVALID, [](DCState& s) { return s.bkColor; }); }
int SetBkMode(HDC hdc, int mode) {
  // An invalid mode returns 0 before the DC is looked up, so nothing is recorded or changed.
  if (mode != TRANSPARENT && mode != OPAQUE) return 0;
  return SetField(hdc, 0, [&](DCState& s) { return std::exchange(s.bkMode, mode); }, EMR_SETBKMODE,
                  static_cast<uint32_t>(mode));
}
int GetBkMode(HDC hdc) { return SetField(hdc, 0, [](DCState& s) { return s.bkMode; }); }
COLORREF SetTextColor(HDC hdc, COLORREF color) {
  return SetField(hdc, CLR_INVALID, [&](DCState& s) { return std::exchange(s.textColor, color & 0xFFFFFF); },
                  EMR_SETTEXTCOLOR, color & 0xFFFFFF);
}
COLORREF GetTextColor(HDC hdc) { return SetField(hdc, CLR_INVALID, [](DCState& s) { return s.textColor; }); }
UINT SetTextAlign(HDC hdc, UINT align) {
  return SetField(hdc, GDI_ERROR, [&](DCState& s) { return std::exchange(s.textAlign, align); }, EMR_SETTEXTALIGN,
                  align);
}
UINT GetTextAlign(HDC hdc) { return SetField(hdc, GDI_ERROR, [](DCState& s) { return s.textAlign; }); }
int SetROP2(HDC hdc, int rop2) {
  // Values outside R2_BLACK..R2_WHITE are rejected the same way.
  if (rop2 < R2_BLACK || rop2 > R2_WHITE) return 0;
  return SetField(hdc, 0, [&](DCState& s) { return std::exchange(s.rop2, rop2); }, EMR_SETROP2,
                  static_cast<uint32_t>(rop2));
}
int GetROP2(HDC hdc) { return SetField(hdc, 0, [](DCState& s) { return s.rop2; }); }
int SetStretchBltMode(HDC hdc, int mode) {
  if (mode < BLACKONWHITE || mode > HALFTONE) return 0;
  return SetField(hdc, 0, [&](DCState& s) { return std::exchange(s.stretchMode, mode); },
                  EMR_SETSTRETCHBLTMODE, static_cast<uint32_t>(mode));
}
int GetStretchBltMode(HDC hdc) { return SetField(hdc, 0, [](DCState& s) { return s.stretchMode; }); }
int SetPolyFillMode(HDC hdc, int mode) {
  if (mode != ALTERNATE && mode != WINDING) return 0;
  return SetField(hdc, 0, [&](DCState& s) { return std::exchange(s.polyFillMode, mode); },
                  EMR_SETPOLYFILLMODE, static_cast<uint32_t>(mode));
}
int GetPolyFillMode(HDC hdc) { return SetField(hdc, 0, [](DCState& s) { return s.polyFillMode; }); }

namespace {

// The member pointer picks which POINT to change; the old value is copied out first. The record
// always holds the resulting absolute point, so an offset of (3,-2) from origin (10,5) is recorded
// as a set to (13,3).
BOOL SetPoint(HDC hdc, POINT DCState::*field, int x, int y, POINT* old, bool relative, uint32_t record = 0) {
  auto lock = Lock();
  DCObj* dc = FindDC(hdc);
  if (!dc) return FALSE;
  POINT& p = dc->state.*field;
  if (old) *old = p;
  if (relative) {
    p.x += x;
    p.y += y;
  } else {
    p.x = x;
    p.y = y;
  }
  if (dc->recorder && record) RecState(dc, record, {static_cast<uint32_t>(p.x), static_cast<uint32_t>(p.y)});
  return TRUE;
}

// Fails when out is null as well as for an unknown DC.
BOOL GetPoint(HDC hdc, POINT DCState::*field, POINT* out) {
  auto lock = Lock();
  DCObj* dc = FindDC(hdc);
  if (!dc || !out) return FALSE;
  *out = dc->state.*field;
  return TRUE;
}

}  // namespace

BOOL SetBrushOrgEx(HDC hdc, int x, int y, POINT* oldOrg) {
  return SetPoint(hdc, &DCState::brushOrg, x, y, oldOrg, false, EMR_SETBRUSHORGEX);
}
BOOL GetBrushOrgEx(HDC hdc, POINT* org) { return GetPoint(hdc, &DCState::brushOrg, org); }
BOOL SetViewportOrgEx(HDC hdc, int x, int y, POINT* oldOrg) {
  return SetPoint(hdc, &DCState::viewportOrg, x, y, oldOrg, false, EMR_SETVIEWPORTORGEX);
}
BOOL GetViewportOrgEx(HDC hdc, POINT* org) { return GetPoint(hdc, &DCState::viewportOrg, org); }
BOOL OffsetViewportOrgEx(HDC hdc, int dx, int dy, POINT* oldOrg) {
  return SetPoint(hdc, &DCState::viewportOrg, dx, dy, oldOrg, true, EMR_SETVIEWPORTORGEX);
}
BOOL SetWindowOrgEx(HDC hdc, int x, int y, POINT* oldOrg) {
  return SetPoint(hdc, &DCState::windowOrg, x, y, oldOrg, false, EMR_SETWINDOWORGEX);
}
BOOL GetWindowOrgEx(HDC hdc, POINT* org) { return GetPoint(hdc, &DCState::windowOrg, org); }
BOOL GetCurrentPositionEx(HDC hdc, POINT* pt) { return GetPoint(hdc, &DCState::position, pt); }

// The lock is taken here because ClipWith does not take it itself.
int IntersectClipRect(HDC hdc, int left, int top, int right, int bottom) {
  auto lock = Lock();
  return ClipWith(hdc, left, top, right, bottom, RGN_AND);
}

int ExcludeClipRect(HDC hdc, int left, int top, int right, int bottom) {
  auto lock = Lock();
  return ClipWith(hdc, left, top, right, bottom, RGN_DIFF);
}

// A null region removes the clip and always reports SIMPLEREGION; an unknown region handle leaves
// the clip unchanged and gives ERROR.
int SelectClipRgn(HDC hdc, HRGN rgn) {
  auto lock = Lock();
  DCObj* dc = FindDC(hdc);
  if (!dc) return ERROR;
  if (!rgn) {
    if (dc->recorder) RecSelectClip(dc, nullptr, RGN_COPY);
    dc->state.clip.reset();
    return SIMPLEREGION;
  }
  RegionObj* r = FindRegion(rgn);
  if (!r) return ERROR;
  if (dc->recorder) RecSelectClip(dc, &r->region, RGN_COPY);
  dc->state.clip = r->region;
  return ClipResult(dc);
}

// The device-space bounds of the drawable area are shifted back by viewportOrg minus windowOrg:
// with viewport origin (10,0) and window origin (0,0), a device left edge of 10 becomes 0. An
// empty area gives an all-zero rectangle.
int GetClipBox(HDC hdc, RECT* rect) {
  auto lock = Lock();
  DCObj* dc = FindDC(hdc);
  if (!dc || !rect) return ERROR;
  Region area = DrawableArea(dc);
  RECT b = area.Bounds();
  int dx = dc->state.viewportOrg.x - dc->state.windowOrg.x, dy = dc->state.viewportOrg.y - dc->state.windowOrg.y;
  *rect = area.Empty() ? RECT{} : RECT{b.left - dx, b.top - dy, b.right - dx, b.bottom - dy};
  return area.Type();
}

// Gives -1 for an unknown DC or region, 0 when no clip is set (the region is left unchanged), and
// 1 after copying the device-space clip into the region.
int GetClipRgn(HDC hdc, HRGN rgn) {
  auto lock = Lock();
  DCObj* dc = FindDC(hdc);
  RegionObj* r = FindRegion(rgn);
  if (!dc || !r) return -1;
  if (!dc->state.clip) return 0;
  r->region = *dc->state.clip;
  return 1;
}
