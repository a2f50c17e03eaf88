#include "icons/icon_pictures.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <tuple>

#include "base/rus_clipboard.h"
#include "icons/sub_icon.h"
#include "icons/sub_icon_render.h"
#include "platform/graphics/bmp_codec.h"
#include "platform/graphics/graphics_canvas.h"
#include "platform/graphics/graphics_icon.h"
#include "platform/graphics/graphics_picture.h"
#include "platform/win/clipboard.h"
#include "platform/win/global_memory.h"
#include "platform/win/system_info.h"

namespace {

// The user sees one text; the reader keeps the rule that fired beside it.
using EIconOrCursorRefused = ERefused<EInvalidGraphic>;

[[noreturn]] void InvalidIconOrCursor(const char* reason = "") {
  throw EIconOrCursorRefused(kInvalidIconOrCursor, reason);
}

constexpr TColor kDefaultTransparent = 0x00F8E6FE;  // red 254, green 230, blue 248

uint32_t MaskRowBytes(int width) { return static_cast<uint32_t>(DibRowBytes(width, 1)); }

BITMAPINFOHEADER HeaderAt(const std::vector<uint8_t>& bytes, size_t at) {
  if (bytes.size() < at + sizeof(BITMAPINFOHEADER)) InvalidIconOrCursor();
  BITMAPINFOHEADER h;
  std::memcpy(&h, bytes.data() + at, sizeof h);
  return h;
}

HPALETTE MakePalette(const std::vector<PALETTEENTRY>& entries) {
  std::vector<uint8_t> block(sizeof(LOGPALETTE) + entries.size() * sizeof(PALETTEENTRY));
  auto* lp = reinterpret_cast<LOGPALETTE*>(block.data());
  lp->palVersion = 0x300;
  lp->palNumEntries = static_cast<WORD>(entries.size());
  std::memcpy(lp->palPalEntry, entries.data(), entries.size() * sizeof(PALETTEENTRY));
  return CreatePalette(lp);
}

HPALETTE CopyPalette(HPALETTE palette) {
  PALETTEENTRY entries[256];
  const UINT n = GetPaletteEntries(palette, 0, 256, entries);
  return n ? MakePalette(std::vector<PALETTEENTRY>(entries, entries + n)) : nullptr;
}

TPixelFormat FormatForPaletteCount(UINT n, TPixelFormat otherwise) {
  if (n >= 1 && n <= 2) return pf1bit;
  if (n >= 3 && n <= 16) return pf4bit;
  if (n >= 17 && n <= 256) return pf8bit;
  return otherwise;
}

// A header size the bytes hold, and no smaller than the header every field is
// read from; the sizes computed from it could otherwise wrap.
bool HeaderSizeFits(const BITMAPINFOHEADER& h, size_t available) {
  return h.biSize >= sizeof(BITMAPINFOHEADER) && h.biSize <= available;
}

// The colour and mask parts of an icon DIB (header with doubled height) as BMP
// streams, after checking that the bytes hold them.
struct TIconParts {
  BITMAPINFOHEADER header{};
  uint32_t tableSize = 0;  // header and colour table
  uint32_t colourSize = 0;
  uint32_t maskSize = 0;
};

TIconParts PartsOf(const std::vector<uint8_t>& bytes, size_t at) {
  TIconDibLayout l;
  if (at > bytes.size() || ReadIconDibLayout(bytes.data() + at, bytes.size() - at, l) || l.width == 0 || l.height == 0)
    InvalidIconOrCursor();
  TIconParts p;
  p.header = l.header;
  p.tableSize = uint32_t(l.headerBytes);
  p.colourSize = uint32_t(l.colourBytes);
  p.maskSize = uint32_t(l.maskBytes);
  return p;
}

// A PNG image decoded as the icon model decodes it: the entry's bit count
// chooses the depth, and the colour is cleared where the mask shows the screen.
void DecodePngImage(const TExIconImage& im, TSubIcon& image) {
  TSubIcon png;
  png.SetBits(im.Bits());
  if (im.isIcon) png.Head().wBitCount = static_cast<int16_t>(im.entryWord2);
  DecodePNG(png, image);
}

// One span of a directory's data: an image's own bytes, read and checked once
// however many entries name it.
struct TDirectorySpan {
  std::shared_ptr<const std::vector<uint8_t>> bits;
  bool isPNG = false;
  TPixelFormat pixelFormat = pfDevice;
  uint16_t hotspotX = 0, hotspotY = 0;  // of a cursor stream's image, whose bytes begin with it
};

// The own bytes of the image at at, behind lead bytes of hotspot: a PNG is
// marked as one; a DIB gets the icon model's checks now rather than when it
// is drawn, its pixel format from its header and its image-size field cleared.
TDirectorySpan ReadDirectorySpan(TStream& stream, int64_t at, uint32_t own, uint32_t lead) {
  TDirectorySpan span;
  stream.SetPosition(at);
  if (lead) {
    span.hotspotX = stream.ReadValue<uint16_t>();
    span.hotspotY = stream.ReadValue<uint16_t>();
  }
  std::vector<uint8_t> bytes(own - lead);
  if (!bytes.empty()) stream.ReadBuffer(bytes.data(), int64_t(bytes.size()));
  if (bytes.size() >= 8 && HasPngSignature(bytes.data(), bytes.size())) {
    span.isPNG = true;
  } else {
    TIconDibLayout layout;
    if (const char* reason = ReadIconDibLayout(bytes.data(), bytes.size(), layout)) InvalidIconOrCursor(reason);
    BITMAPINFOHEADER h = layout.header;
    span.pixelFormat = PixelFormatOfHeader(h);
    h.biSizeImage = 0;
    std::memcpy(bytes.data(), &h, sizeof h);
  }
  span.bits = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
  return span;
}

// A cursor's stream writes an image once under each of its hotspots, so a
// picture read from a small cursor file that names one image under thousands
// of hotspots would stream thousands of copies (a gigabyte from a file of a
// third of a megabyte). What the stream form would write, its directory and
// each image once under each of its hotspots, is bounded: any form up to a
// fixed size streams (a 256 x 256 image under a few dozen hotspots, a small one
// under hundreds, some megabytes), a larger one only while it stays within
// what a reader takes out of data the size of what the picture holds (its
// directory and each image's bytes once). Checked before anything is written,
// from counts alone; the message says what the form would take.
constexpr int64_t kStreamFormAllowance = int64_t{64} << 20;

void RefuseStreamFormPastTheBound(const std::vector<std::shared_ptr<TExIconImage>>& images) {
  // Sorted keys rather than sets: one allocation however many images there
  // are. An image's bytes are known by their address, and their size goes
  // with it.
  std::vector<std::tuple<uintptr_t, size_t, uint16_t, uint16_t>> keys;
  keys.reserve(images.size());
  for (const auto& im : images)
    keys.emplace_back(reinterpret_cast<uintptr_t>(im->bits.get()), im->Bits().size(), im->hotspotX, im->hotspotY);
  std::sort(keys.begin(), keys.end());
  const int64_t directory = 6 + 16 * int64_t(images.size());
  int64_t heldBytes = directory, formBytes = directory;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i > 0 && keys[i] == keys[i - 1]) continue;
    const int64_t size = int64_t(std::get<1>(keys[i]));
    formBytes += 4 + size;
    if (i == 0 || std::get<0>(keys[i - 1]) != std::get<0>(keys[i])) heldBytes += size;
  }
  // The directory's offsets are 32-bit: no form past them can be written.
  const int64_t bound = std::min<int64_t>(std::max(kStreamFormAllowance, TIconSpans::BudgetFor(heldBytes)), UINT32_MAX);
  if (formBytes <= bound) return;
  const char* reason = "the images repeated under their hotspots pass the bound of the bytes held";
  throw EIconOrCursorRefused(std::string(kInvalidIconOrCursor) + ": " + reason + " (" + std::to_string(formBytes) +
                                 " bytes to stream, " + std::to_string(bound) + " allowed for " +
                                 std::to_string(heldBytes) + " bytes held)",
                             reason);
}

}  // namespace

// ---------------------------------------------------------------- helpers

int ColorCountOfPixelFormat(TPixelFormat pf) {
  switch (pf) {
    case pf1bit: return 2;
    case pf4bit: return 16;
    case pf8bit: return 256;
    default: return 0;
  }
}

int BitsOfPixelFormat(TPixelFormat pf) {
  switch (pf) {
    case pf1bit: return 1;
    case pf4bit: return 4;
    case pf8bit: return 8;
    case pf15bit:
    case pf16bit: return 16;
    case pf24bit: return 24;
    case pf32bit: return 32;
    default: return 0;
  }
}

TPixelFormat PixelFormatOfHeader(const BITMAPINFOHEADER& h) {
  switch (h.biBitCount) {
    case 1: return pf1bit;
    case 4: return pf4bit;
    case 8: return pf8bit;
    case 16:
      if (h.biCompression == BI_RGB) return pf15bit;
      if (h.biCompression == BI_BITFIELDS) return pf16bit;
      break;
    case 24: return pf24bit;
    case 32: return pf32bit;
    default: break;
  }
  throw EInvalidGraphic("Pixel Format Not Valid for Icons or Cursors");
}

int HeaderColorCount(const BITMAPINFOHEADER& h) {
  if (h.biBitCount > 8) return 0;
  return h.biClrUsed ? int(std::min<DWORD>(h.biClrUsed, 256)) : (1 << h.biBitCount);
}

void DIBSizes(const BITMAPINFOHEADER& h, bool halve, uint32_t& headerSize, uint32_t& imageSize) {
  const int colours = HeaderColorCount(h);
  headerSize = 40 + 4 * uint32_t(colours);
  if (colours == 0 && h.biCompression != 0) headerSize += 12;
  int64_t rows = h.biHeight < 0 ? -int64_t(h.biHeight) : h.biHeight;
  if (halve) rows /= 2;
  imageSize = uint32_t(DibRowBytes(h.biWidth, h.biBitCount) * rows);
}

HPALETTE SharedTwoColourPalette() {
  static HPALETTE palette = MakePalette({{0, 0, 0, 0}, {255, 255, 255, 0}});
  return palette;
}

HPALETTE Shared256ColourPalette() {
  static HPALETTE palette = [] {
    std::vector<PALETTEENTRY> e;
    for (int r = 0; r < 6; ++r)
      for (int g = 0; g < 6; ++g)
        for (int b = 0; b < 6; ++b) e.push_back({uint8_t(r * 51), uint8_t(g * 51), uint8_t(b * 51), 0});
    for (int grey = 10; grey <= 240; grey += 10) e.push_back({uint8_t(grey), uint8_t(grey), uint8_t(grey), 0});
    for (const RGBQUAD& q : DefaultColorTable(4)) e.push_back({q.rgbRed, q.rgbGreen, q.rgbBlue, 0});
    return MakePalette(e);
  }();
  return palette;
}

// ---------------------------------------------------------------- the image

TExIconImage::~TExIconImage() {
  if (palette) DeleteObject(palette);
}

const std::vector<uint8_t>& TExIconImage::Bits() const {
  static const std::vector<uint8_t> kNone;
  return bits ? *bits : kNone;
}

std::vector<uint8_t> TExIconImage::ResourceBytes() const {
  std::vector<uint8_t> bytes;
  if (Empty()) return bytes;  // no image: no hotspot either
  if (!isIcon) {
    bytes.resize(4);
    std::memcpy(bytes.data(), &hotspotX, 2);
    std::memcpy(bytes.data() + 2, &hotspotY, 2);
  }
  bytes.insert(bytes.end(), Bits().begin(), Bits().end());
  return bytes;
}

// ---------------------------------------------------------------- the picture

TExIconCursor::TExIconCursor() : TExIconCursor(false) {}

TExIconCursor::TExIconCursor(bool isCursor) : FTransparentColor(kDefaultTransparent), FIsCursor(isCursor) {
  FImages.push_back(std::make_shared<TExIconImage>());
  FImages[0]->isIcon = !isCursor;
}

TExIconCursor::~TExIconCursor() = default;

TExIcon::TExIcon() : TExIconCursor(false) {
  Current().width = GetSystemMetrics(SM_CXICON);
  Current().height = GetSystemMetrics(SM_CYICON);
  Current().pixelFormat = pf4bit;
}

TExCursor::TExCursor() : TExIconCursor(true) {
  Current().width = GetSystemMetrics(SM_CXCURSOR);
  Current().height = GetSystemMetrics(SM_CYCURSOR);
  Current().pixelFormat = pf1bit;
}

void TExIconCursor::SetCurrentIndex(int index) {
  if (index < 0 || index >= ImageCount()) throw EListError("List index out of bounds");
  FCurrent = index;
}

bool TExIconCursor::GetEmpty() { return Current().Empty(); }
int TExIconCursor::GetWidth() { return Current().width; }
int TExIconCursor::GetHeight() { return Current().height; }
TPixelFormat TExIconCursor::PixelFormat() { return Current().pixelFormat; }

void TExIconCursor::NewImage(int width, int height, TPixelFormat pf) {
  auto im = std::make_shared<TExIconImage>();
  im->isIcon = !FIsCursor;
  im->width = width;
  im->height = height;
  im->pixelFormat = pf;
  FImages[static_cast<size_t>(FCurrent)] = std::move(im);
}

void TExIconCursor::ReadImages(TStream& stream, bool cursorFile) {
  FLastRefusal.clear();
  try {
    ReadDirectoryImages(stream, cursorFile);
  } catch (const EIconOrCursorRefused& e) {
    FLastRefusal = e.Reason();
    throw;
  }
}

void TExIconCursor::ReadDirectoryImages(TStream& stream, bool cursorFile) {
  const int64_t start = stream.Position();
  const int64_t size = stream.Size();
  TIconDirHeader head;
  std::vector<TIconDirEntry> entries;
  const TIconDirRefusal refused = ReadIconDirectory(stream, head, entries);
  if (refused == idrHeaderCutShort) InvalidIconOrCursor("the directory header is cut short");
  const bool typeOk = FIsCursor ? head.idType != 1 : head.idType == 1;
  if (refused == idrNotDirectory || !typeOk) InvalidIconOrCursor("a directory of another type");
  if (cursorFile && head.idType != 2) throw EIconOrCursorRefused("Invalid cursor", "a directory of another type");
  if (refused == idrNoImages) InvalidIconOrCursor("a directory without images");
  if (refused == idrEntriesCutShort) InvalidIconOrCursor("the directory runs past the end");
  // What one span of the data holds, read and checked once however many
  // entries name it: a span is its place and its image's own length, whatever
  // size an entry states, so entries naming one image under many sizes or, in
  // a cursor file, many hotspots share its bytes and are charged them once.
  // Other spans may overlap (an entry whose image fails to parse takes all it
  // states): the distinct bytes taken stay within the icon model's bound.
  std::map<std::pair<int64_t, uint32_t>, TDirectorySpan> spans;
  // Entries that name one span under the same head are one image.
  std::map<std::tuple<int64_t, uint32_t, uint8_t, uint8_t, uint16_t, int16_t>, std::shared_ptr<TExIconImage>> read;
  std::vector<std::shared_ptr<TExIconImage>> images;
  TIconImageLengths lengths;
  int64_t budget = TIconSpans::BudgetFor(size - start);
  // In a cursor stream (not a cursor file) an image's bytes begin with its
  // hotspot, and the image itself follows it.
  const uint32_t lead = FIsCursor && !cursorFile ? 4 : 0;
  for (const TIconDirEntry& e : entries) {
    const int64_t at = start + e.dwImageOffset;
    // Each image must lie inside the data; nothing is allocated before that is known.
    if (at < start || at > size || e.head.dwBytesInRes > size - at) InvalidIconOrCursor("an image runs past the end");
    if (e.head.dwBytesInRes < lead) InvalidIconOrCursor("an image shorter than its hotspot words");
    const uint32_t own = lead + lengths.OwnLength(stream, at + lead, e.head.dwBytesInRes - lead);
    const auto key = std::make_tuple(at, own, e.head.bWidth, e.head.bHeight, e.head.wPlanes, e.head.wBitCount);
    if (const auto found = read.find(key); found != read.end()) {
      images.push_back(found->second);
      continue;
    }
    auto span = spans.find({at, own});
    if (span == spans.end()) {
      budget -= own;
      if (budget < 0) InvalidIconOrCursor("the images claim more bytes than the data holds");
      span = spans.emplace(std::make_pair(at, own), ReadDirectorySpan(stream, at, own, lead)).first;
    }
    const TDirectorySpan& s = span->second;
    auto im = std::make_shared<TExIconImage>();
    im->isIcon = !FIsCursor;
    im->bits = s.bits;
    im->isPNG = s.isPNG;
    im->pixelFormat = s.pixelFormat;
    // Sides of 256 are stored as 0.
    im->width = e.head.bWidth ? e.head.bWidth : 256;
    im->height = e.head.bHeight ? e.head.bHeight : 256;
    if (s.isPNG) {
      im->entryWord1 = e.head.wPlanes;
      im->entryWord2 = static_cast<uint16_t>(e.head.wBitCount);
    }
    if (cursorFile) {
      im->hotspotX = e.head.wPlanes;
      im->hotspotY = static_cast<uint16_t>(e.head.wBitCount);
    } else if (lead) {
      im->hotspotX = s.hotspotX;
      im->hotspotY = s.hotspotY;
    }
    read.emplace(key, im);
    images.push_back(std::move(im));
  }
  FImages = std::move(images);
  FCurrent = 0;
  Changed(this);
}

void TExIconCursor::LoadFromStream(TStream& stream) { ReadImages(stream, false); }

void TExIconCursor::WriteDirectory(TStream& stream, bool cursorFile) {
  for (const auto& im : FImages)
    if (im->Empty()) InvalidIconOrCursor();
  // What an image's entry points at: in a cursor file its bits, the hotspot
  // standing in the entry; in a cursor's stream its hotspot and then its
  // bits, in an icon's its bits. The directory's kind decides, not the
  // image's: a picture assigned from one of the other kind saves its images
  // as its own kind's (an icon's image under the hotspot 0, 0). Images that
  // share those are written once.
  const bool hotspots = FIsCursor && !cursorFile;
  const auto written = [hotspots](const TExIconImage& im) {
    return std::make_tuple(im.bits.get(), hotspots ? im.hotspotX : uint16_t(0), hotspots ? im.hotspotY : uint16_t(0));
  };
  std::map<std::tuple<const std::vector<uint8_t>*, uint16_t, uint16_t>, uint32_t> placed;
  if (hotspots) RefuseStreamFormPastTheBound(FImages);
  // Every entry is made before the first byte is written, so an image the
  // directory cannot hold (a side past 256, a depth it has no entry for)
  // leaves the stream as it was rather than a directory cut short.
  std::vector<TIconDirEntry> entries;
  entries.reserve(FImages.size());
  uint32_t offset = 6 + 16 * uint32_t(FImages.size());
  for (const auto& im : FImages) {
    if (im->width > 256 || im->height > 256 || im->width < 0 || im->height < 0)
      throw ERangeError("Range check error");
    TIconDirEntry e;
    e.head.bWidth = static_cast<uint8_t>(im->width & 0xFF);  // 256 is written as 0
    e.head.bHeight = static_cast<uint8_t>(im->height & 0xFF);
    if (im->isPNG) {
      e.head.wPlanes = im->entryWord1;
      e.head.wBitCount = static_cast<int16_t>(im->entryWord2);
    } else {
      const TPixelFormat pf = im->pixelFormat;
      e.head.bColorCount = pf == pf1bit ? 2 : (pf == pf4bit ? 16 : 0);
      e.head.wPlanes = 1;
      switch (pf) {
        case pf1bit:
        case pf4bit: e.head.wBitCount = 0; break;
        case pf8bit: e.head.wBitCount = 8; break;
        case pf16bit: e.head.wBitCount = 16; break;
        case pf24bit: e.head.wBitCount = 24; break;
        case pf32bit: e.head.wBitCount = 32; break;
        default: InvalidIconOrCursor();
      }
    }
    if (cursorFile) {
      e.head.wPlanes = im->hotspotX;
      e.head.wBitCount = static_cast<int16_t>(im->hotspotY);
    }
    e.head.dwBytesInRes = static_cast<uint32_t>(im->Bits().size() + (hotspots ? 4 : 0));
    const auto [place, fresh] = placed.try_emplace(written(*im), offset);
    e.dwImageOffset = place->second;
    if (fresh) offset += e.head.dwBytesInRes;
    entries.push_back(e);
  }
  TIconDirHeader head;
  head.idType = FIsCursor ? 2 : 1;
  head.idCount = static_cast<uint16_t>(FImages.size());
  stream.WriteBuffer(&head, sizeof head);
  for (const TIconDirEntry& e : entries) stream.WriteBuffer(&e, sizeof e);
  placed.clear();
  for (const auto& im : FImages) {
    if (!placed.try_emplace(written(*im), 0).second) continue;
    if (hotspots) {
      stream.WriteValue<uint16_t>(im->hotspotX);
      stream.WriteValue<uint16_t>(im->hotspotY);
    }
    stream.WriteBuffer(im->Bits().data(), static_cast<int64_t>(im->Bits().size()));
  }
}

void TExIconCursor::SaveToStream(TStream& stream) { WriteDirectory(stream, false); }

void TExCursor::LoadFromFile(const std::string& fileName) {
  TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  ReadImages(file, true);
}

void TExCursor::SaveToFile(const std::string& fileName) {
  TMemoryStream data;
  WriteDirectory(data, true);
  SaveBytesToFile(fileName, data.Memory(), data.Size());
}

void TExIconCursor::CurrentBitmaps(TBitmap* colour, TBitmap* mask) {
  const TExIconImage& im = Current();
  if (im.isPNG) {
    TSubIcon image;
    DecodePngImage(im, image);
    ExtractBitmaps(image, nullptr, colour, kNoBackground, mask);
    return;
  }
  const std::vector<uint8_t>& bytes = im.Bits();
  const TIconParts p = PartsOf(bytes, 0);
  const int w = p.header.biWidth, h = p.header.biHeight / 2;
  if (colour) {
    TMemoryStream s;
    BITMAPFILEHEADER fh{};
    fh.bfType = 0x4D42;
    fh.bfSize = 14 + p.tableSize + p.colourSize;
    fh.bfOffBits = 14 + p.tableSize;
    s.WriteBuffer(&fh, sizeof fh);
    BITMAPINFOHEADER hh = p.header;
    hh.biHeight = h;
    hh.biSizeImage = p.colourSize;
    s.WriteBuffer(&hh, sizeof hh);
    s.WriteBuffer(bytes.data() + 40, p.tableSize - 40 + p.colourSize);
    s.SetPosition(0);
    colour->LoadFromStream(s);
  }
  if (mask) {
    TMemoryStream s;
    BITMAPFILEHEADER fh{};
    fh.bfType = 0x4D42;
    fh.bfSize = 62 + p.maskSize;
    fh.bfOffBits = 62;
    s.WriteBuffer(&fh, sizeof fh);
    BITMAPINFOHEADER hh{};
    hh.biSize = 40;
    hh.biWidth = w;
    hh.biHeight = h;
    hh.biPlanes = 1;
    hh.biBitCount = 1;
    hh.biClrUsed = 2;
    s.WriteBuffer(&hh, sizeof hh);
    const uint8_t table[8] = {0, 0, 0, 0, 255, 255, 255, 0};
    s.WriteBuffer(table, 8);
    std::vector<uint8_t> rows(p.maskSize, 0);
    const size_t maskAt = size_t(p.tableSize) + p.colourSize;
    if (maskAt < bytes.size())
      std::memcpy(rows.data(), bytes.data() + maskAt, std::min<size_t>(p.maskSize, bytes.size() - maskAt));
    s.WriteBuffer(rows.data(), int64_t(rows.size()));
    s.SetPosition(0);
    mask->LoadFromStream(s);
  }
}

void TExIconCursor::Draw(TCanvas* canvas, const TRect& rect) {
  if (!canvas || GetEmpty()) return;
  TBitmap colour, mask;
  CurrentBitmaps(&colour, &mask);
  // The colour rows are cleared where the mask is set, so AND with the mask
  // then XOR with the colours draws the picture through its mask.
  const int w = colour.GetWidth(), h = colour.GetHeight();
  HDC dc = canvas->Handle();
  StretchBlt(dc, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, mask.Canvas()->Handle(), 0,
             0, w, h, SRCAND);
  StretchBlt(dc, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, colour.Canvas()->Handle(),
             0, 0, w, h, SRCINVERT);
}

HPALETTE TExIconCursor::GetPalette() {
  TExIconImage& im = Current();
  if (im.paletteMade || im.Empty() || im.isPNG) return im.palette;
  im.paletteMade = true;
  if (im.pixelFormat != pf1bit && im.pixelFormat != pf4bit && im.pixelFormat != pf8bit) return nullptr;
  const std::vector<uint8_t>& bytes = im.Bits();
  const BITMAPINFOHEADER h = HeaderAt(bytes, 0);
  const int n = HeaderColorCount(h);
  if (n == 1) {
    im.palette = CopyPalette(SharedTwoColourPalette());
    return im.palette;
  }
  if (h.biSize + size_t(n) * 4 > bytes.size()) return nullptr;
  std::vector<PALETTEENTRY> e;
  for (int i = 0; i < n; ++i) {
    const uint8_t* q = bytes.data() + h.biSize + size_t(i) * 4;
    e.push_back({q[2], q[1], q[0], 0});
  }
  im.palette = MakePalette(e);
  return im.palette;
}

void TExIconCursor::SetPalette(HPALETTE palette) {
  PALETTEENTRY entries[256];
  const UINT n = palette ? GetPaletteEntries(palette, 0, 256, entries) : 0;
  if (n >= 1 && n <= 256 && GetEmpty()) {
    NewImage(Current().width, Current().height, FormatForPaletteCount(n, Current().pixelFormat));
    Current().palette = palette;
    Current().paletteMade = true;
    Changed(this);
    return;
  }
  if (n < 1 || n > 256) {
    // No palette to keep: the image is made again without one.
    if (palette) DeleteObject(palette);
    if (!GetEmpty()) {
      TBitmap self;
      AssignTo(&self);
      RenderGraphic(&self, nullptr, Current().width, Current().height, Current().pixelFormat);
    }
    return;
  }
  TBitmap self;
  AssignTo(&self);
  RenderGraphic(&self, palette, Current().width, Current().height, FormatForPaletteCount(n, Current().pixelFormat));
  Changed(this);
}

namespace {

// The source stretched over w x h pixels of its transparent colour, 24 bits.
void DrawOnTransparent(TBitmap& drawn, TGraphic* source, TColor transparent, int w, int h) {
  drawn.SetPixelFormat(pf24bit);
  drawn.SetSize(w, h);
  drawn.Canvas()->Brush()->SetColor(transparent);
  drawn.Canvas()->FillRect(Rect(0, 0, w, h));
  drawn.Canvas()->StretchDraw(Rect(0, 0, w, h), source);
}

// The AND-mask rows (a set bit is transparent) of a two-colour bitmap, as its
// BMP stores them, bottom-up.
std::vector<uint8_t> MaskRowsOf(TBitmap& mask, int w, int h) {
  TMemoryStream maskBmp;
  mask.SaveToStream(maskBmp);
  std::vector<uint8_t> maskRows(size_t(MaskRowBytes(w)) * size_t(h), 0);
  BITMAPFILEHEADER fh;
  std::memcpy(&fh, maskBmp.Memory(), sizeof fh);
  BITMAPINFOHEADER mh;
  std::memcpy(&mh, maskBmp.Memory() + 14, sizeof mh);
  const uint8_t* rows = maskBmp.Memory() + fh.bfOffBits;
  const uint8_t* table = maskBmp.Memory() + 14 + mh.biSize;
  // A mask whose first table entry is white has its bits the other way round.
  const bool inverted = table[0] == 0xFF;
  const size_t have = std::min<size_t>(maskRows.size(), size_t(maskBmp.Size()) - fh.bfOffBits);
  for (size_t i = 0; i < have; ++i) maskRows[i] = inverted ? uint8_t(~rows[i]) : rows[i];
  return maskRows;
}

// Calls fn(y, x) for every pixel the mask rows mark transparent.
template <class Fn>
void ForEachMasked(const std::vector<uint8_t>& maskRows, int w, int h, Fn fn) {
  const size_t maskRow = MaskRowBytes(w);
  for (int y = 0; y < h; ++y) {
    const uint8_t* m = maskRows.data() + size_t(y) * maskRow;
    for (int x = 0; x < w; ++x)
      if ((m[x / 8] >> (7 - x % 8)) & 1) fn(y, x);
  }
}

// Transparent pixels of the colour rows cleared: to the palette entry black
// (the one nearest black) at 8 bits and less, to 0 above. The depth is chosen
// once, then one loop does its pixels.
void ClearMaskedPixels(uint8_t* rowsAt, const std::vector<uint8_t>& maskRows, int w, int h, int bpp, int black) {
  const size_t rowBytes = size_t(DibRowBytes(w, bpp));
  auto row = [&](int y) { return rowsAt + size_t(y) * rowBytes; };
  switch (bpp) {
    case 1:
      ForEachMasked(maskRows, w, h, [&](int y, int x) {
        uint8_t& b = row(y)[x / 8];
        b = uint8_t((b & ~(0x80 >> (x % 8))) | ((black & 1) << (7 - x % 8)));
      });
      break;
    case 4:
      ForEachMasked(maskRows, w, h, [&](int y, int x) {
        uint8_t& b = row(y)[x / 2];
        b = x % 2 ? uint8_t((b & 0xF0) | (black & 0xF)) : uint8_t((b & 0x0F) | ((black & 0xF) << 4));
      });
      break;
    case 8: ForEachMasked(maskRows, w, h, [&](int y, int x) { row(y)[x] = uint8_t(black); }); break;
    default: {
      const size_t pixelBytes = size_t(bpp / 8);
      ForEachMasked(maskRows, w, h, [&](int y, int x) { std::memset(row(y) + size_t(x) * pixelBytes, 0, pixelBytes); });
      break;
    }
  }
}

}  // namespace

void TExIconCursor::RenderGraphic(TGraphic* source, HPALETTE palette, int w, int h, TPixelFormat pf) {
  if (w <= 0 || h <= 0 || w > int(kMaxIconSide) || h > int(kMaxIconSide)) InvalidIconOrCursor();
  if (palette) {
    PALETTEENTRY entries[256];
    pf = FormatForPaletteCount(GetPaletteEntries(palette, 0, 256, entries), pf);
  }
  if (BitsOfPixelFormat(pf) == 0) pf = pf24bit;
  // A cursor keeps the hotspot of the image being replaced.
  const uint16_t hotspotX = Current().hotspotX, hotspotY = Current().hotspotY;

  // The mask: white where the source shows its transparent colour.
  TColor transparent = clBlack;
  if (auto* b = dynamic_cast<TBitmap*>(source)) transparent = b->TransparentColor();
  if (auto* ic = dynamic_cast<TExIconCursor*>(source)) transparent = ic->TransparentColor();
  TBitmap drawn;
  DrawOnTransparent(drawn, source, transparent, w, h);
  TBitmap mask;
  mask.Assign(&drawn);
  mask.Mask(transparent);
  mask.SetPixelFormat(pf1bit);

  TBitmap colour;
  colour.SetPixelFormat(pf);
  if (palette) colour.SetPalette(CopyPalette(palette));
  colour.SetSize(w, h);
  colour.Canvas()->Draw(0, 0, &drawn);

  TMemoryStream bmp;
  colour.SaveToStream(bmp);
  const std::vector<uint8_t> cb(bmp.Memory() + 14, bmp.Memory() + bmp.Size());
  BITMAPINFOHEADER hh = HeaderAt(cb, 0);
  uint32_t headerSize, imageSize;
  DIBSizes(hh, false, headerSize, imageSize);
  headerSize += hh.biSize - 40;
  if (cb.size() < headerSize + imageSize) InvalidIconOrCursor();
  const std::vector<uint8_t> maskRows = MaskRowsOf(mask, w, h);
  std::vector<uint8_t> bytes(cb.begin(), cb.begin() + headerSize + imageSize);
  // Transparent pixels are cleared: to the entry nearest black, or to 0.
  const int bpp = BitsOfPixelFormat(pf);
  const int colours = HeaderColorCount(hh);
  int black = 0;
  if (bpp <= 8 && colours > 0)
    black = bmpcodec::NearestColorIndex(reinterpret_cast<const RGBQUAD*>(bytes.data() + hh.biSize), colours, 0, 0, 0);
  ClearMaskedPixels(bytes.data() + headerSize, maskRows, w, h, bpp, black);
  bytes.insert(bytes.end(), maskRows.begin(), maskRows.end());
  hh.biHeight *= 2;
  std::memcpy(bytes.data(), &hh, sizeof hh);
  NewImage(w, h, colour.PixelFormat());
  Current().bits = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
  if (FIsCursor) {
    Current().hotspotX = hotspotX;
    Current().hotspotY = hotspotY;
  }
  if (palette) {
    Current().palette = palette;
    Current().paletteMade = true;
  }
}

void TExIconCursor::Assign(TPersistent* source) {
  if (!source) {
    NewImage(Current().width, Current().height, Current().pixelFormat);
    Changed(this);
    return;
  }
  if (auto* other = dynamic_cast<TExIconCursor*>(source)) {
    if (other == this) return;
    FTransparentColor = other->FTransparentColor;
    FImages = other->FImages;
    FCurrent = other->FCurrent;
    Changed(this);
    return;
  }
  if (auto* clipboard = dynamic_cast<TRusClipboard*>(source)) {
    // Only a DIB is taken from the clipboard; without one the picture stays.
    clipboard->Open();
    try {
      HANDLE data = IsClipboardFormatAvailable(CF_DIB) ? GetClipboardData(CF_DIB) : nullptr;
      if (data) LoadFromClipboardFormat(CF_DIB, data, nullptr);
    } catch (...) {
      clipboard->Close();
      throw;
    }
    clipboard->Close();
    return;
  }
  if (auto* graphic = dynamic_cast<TGraphic*>(source)) {
    RenderGraphic(graphic, Current().palette ? CopyPalette(Current().palette) : nullptr, Current().width,
                  Current().height, Current().pixelFormat);
    Changed(this);
    return;
  }
  TGraphic::Assign(source);
}

void TExIconCursor::AssignTo(TPersistent* dest) {
  if (auto* bitmap = dynamic_cast<TBitmap*>(dest)) {
    bitmap->SetSize(0, 0);
    bitmap->SetPixelFormat(pf24bit);
    bitmap->SetSize(GetWidth(), GetHeight());
    bitmap->SetTransparent(true);
    bitmap->SetTransparentColor(FTransparentColor);
    bitmap->Canvas()->Brush()->SetColor(FTransparentColor);
    bitmap->Canvas()->FillRect(Rect(0, 0, GetWidth(), GetHeight()));
    Draw(bitmap->Canvas(), Rect(0, 0, GetWidth(), GetHeight()));
    return;
  }
  TGraphic::AssignTo(dest);
}

void TExIconCursor::Resize(int width, int height) {
  // The image may be shared with another picture: a new one is made, the old
  // one is left as it is.
  HPALETTE palette = Current().palette ? CopyPalette(Current().palette) : nullptr;
  if (GetEmpty()) {
    NewImage(width, height, Current().pixelFormat);
    if (palette) DeleteObject(palette);
  } else {
    TBitmap self;
    AssignTo(&self);
    RenderGraphic(&self, palette, width, height, Current().pixelFormat);
  }
  Changed(this);
}

void TExIconCursor::DoSetWidth(int value) {
  if (value != Current().width) Resize(value, Current().height);
}

void TExIconCursor::DoSetHeight(int value) {
  if (value != Current().height) Resize(Current().width, value);
}

void TExIconCursor::LoadFromClipboardFormat(WORD format, HANDLE data, HPALETTE) {
  if (format != CF_DIB || !data) return;
  const SIZE_T size = GlobalSize(data);
  if (size == 0) return;
  const auto* p = static_cast<const uint8_t*>(GlobalLock(data));
  if (!p) return;
  std::vector<uint8_t> dibBytes(p, p + size);
  GlobalUnlock(data);
  BITMAPINFOHEADER h = HeaderAt(dibBytes, 0);
  const TPixelFormat pf = PixelFormatOfHeader(h);
  if (h.biWidth <= 0 || h.biHeight <= 0 || h.biWidth > int(kMaxIconSide) || h.biHeight > int(kMaxIconSide) ||
      !HeaderSizeFits(h, dibBytes.size()))
    InvalidIconOrCursor();
  uint32_t headerSize, imageSize;
  DIBSizes(h, false, headerSize, imageSize);
  headerSize += h.biSize - 40;
  // Mask rows are DWORD-aligned like every DIB row.
  const uint32_t maskSize = MaskRowBytes(h.biWidth) * uint32_t(h.biHeight);
  if (dibBytes.size() < headerSize + imageSize) InvalidIconOrCursor();
  std::vector<uint8_t> bytes(dibBytes.begin(), dibBytes.begin() + headerSize + imageSize);
  if (dibBytes.size() == size_t(headerSize) + imageSize + maskSize)
    bytes.insert(bytes.end(), dibBytes.begin() + headerSize + imageSize, dibBytes.end());
  else
    bytes.resize(bytes.size() + maskSize, 0);
  const int w = h.biWidth, hh = h.biHeight;
  h.biHeight *= 2;
  std::memcpy(bytes.data(), &h, sizeof h);
  // Clipboard data carries no hotspot: a cursor's is 0, 0.
  NewImage(w, hh, pf);
  Current().bits = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
  Changed(this);
}

void TExIconCursor::SaveToClipboardFormat(WORD& format, HANDLE& data, HPALETTE& palette) {
  const TExIconImage& im = Current();
  if (im.Empty()) InvalidIconOrCursor();
  // A PNG image goes to the clipboard as the DIB it decodes to.
  TSubIcon decoded;
  if (im.isPNG) DecodePngImage(im, decoded);
  const std::vector<uint8_t>& bytes = im.isPNG ? decoded.Bits() : im.Bits();
  const TIconParts p = PartsOf(bytes, 0);
  const size_t total = size_t(p.tableSize) + p.colourSize + p.maskSize;
  HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, total);
  auto* out = static_cast<uint8_t*>(GlobalLock(mem));
  std::memset(out, 0, total);
  const size_t have = std::min(total, bytes.size());
  std::memcpy(out, bytes.data(), have);
  BITMAPINFOHEADER h = p.header;
  h.biHeight /= 2;
  std::memcpy(out, &h, sizeof h);
  GlobalUnlock(mem);
  format = CF_DIB;
  data = mem;
  palette = nullptr;
}

// ---------------------------------------------------------------- registration

void RegisterIconPictureClasses() {
  TPicture::UnregisterGraphicClass(TGraphicClass::Of<TIcon>());
  TPicture::RegisterFileFormat("ICO", "Icons", TGraphicClass::Of<TExIcon>());
  TPicture::RegisterFileFormat("CUR", "Cursors", TGraphicClass::Of<TExCursor>());
  SharedTwoColourPalette();
  Shared256ColourPalette();
}

void UnregisterIconPictureClasses() {
  TPicture::UnregisterGraphicClass(TGraphicClass::Of<TExIcon>());
  TPicture::UnregisterGraphicClass(TGraphicClass::Of<TExCursor>());
  TPicture::RegisterFileFormat("ICO", "Icon", TGraphicClass::Of<TIcon>());
}
