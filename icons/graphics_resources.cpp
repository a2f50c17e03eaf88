/*
 * Gives a resource module its handlers for bitmap, DIB, icon image, cursor image, icon group and
 * cursor group resources. Each class's Class() returns a descriptor that pairs a type name with a
 * factory. GetImage wraps the raw resource bytes in the file headers a bitmap, icon or cursor
 * loader expects. SetImage writes a picture back as raw bytes, and FillDefaultData builds a new
 * resource from the shared GraphicsResourceDefaults. Groups list their images by numeric ID, and
 * NotifyDeleting on either side removes the matching entry or image so the two stay in step.
 */
#include "icons/graphics_resources.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "icons/icon_pictures.h"
#include "icons/sub_icon.h"
#include "platform/graphics/dib_header.h"
#include "platform/graphics/gdi.h"
#include "platform/graphics/graphics_bitmap.h"
#include "platform/graphics/graphics_canvas.h"
#include "platform/graphics/graphics_picture.h"
#include "platform/graphics/png_header.h"
#include "platform/rtl/byte_order.h"
#include "platform/rtl/exceptions.h"

namespace {

// The factory stored in every class descriptor; it builds a details object of type T from the
// module, language, name, type and raw bytes.
template <class T>
std::unique_ptr<TResourceDetails> Make(TResourceModule* module, uint32_t language, const std::string& name,
                                       const std::string& type, size_t size, const uint8_t* bytes) {
  return std::make_unique<T>(module, language, name, type, size, bytes);
}

// Reading the bytes copies none that the resource holds in common with others.
const uint8_t* DataBytes(const TResourceDetails& r) { return r.Bytes().data(); }
// Signed 64-bit so that offset arithmetic such as DataSize(r) - offset goes negative instead of
// wrapping when the offset lies past the end.
int64_t DataSize(const TResourceDetails& r) { return static_cast<int64_t>(r.Bytes().size()); }

// The info header at an offset of the data, read by the shared DIB reader;
// all 0 where the data holds no sound header. The 12-byte header of OS/2
// bitmaps is widened to the same fields (biSize stays 12, so the colour table
// is still known to hold 3-byte entries).
BITMAPINFOHEADER HeaderAt(TResourceDetails& r, int64_t offset) {
  // A failed read returns this header with biSize and biPlanes at 0.
  BITMAPINFOHEADER out;
  out.biSize = 0;
  out.biPlanes = 0;
  // have is 0 or less when the offset is at or beyond the data's end; for example, 40 bytes at
  // offset 40 returns before anything is read.
  const int64_t have = DataSize(r) - offset;
  TDibHeader h;
  if (have <= 0 || ReadDibHeader(DataBytes(r) + offset, static_cast<size_t>(have), h) != drNone) return out;
  out.biSize = h.size;
  out.biWidth = h.width;
  out.biHeight = h.height;
  out.biPlanes = static_cast<WORD>(h.planes);
  out.biBitCount = static_cast<WORD>(h.bitCount);
  out.biCompression = h.compression;
  out.biSizeImage = h.sizeImage;
  out.biXPelsPerMeter = h.xPelsPerMeter;
  out.biYPelsPerMeter = h.yPelsPerMeter;
  out.biClrUsed = h.clrUsed;
  // Only the 40-byte and larger headers carry biClrImportant, at byte 36 of the info header; the
  // core header has no such field.
  if (!h.core) out.biClrImportant = ReadLE32(DataBytes(r) + offset + 36);
  return out;
}

// Empties the resource's data, writes count bytes and rewinds; a count of 0 or less leaves the
// data empty.
void ReplaceDataWith(TResourceDetails& r, const void* bytes, int64_t count) {
  r.Data().Clear();
  if (count > 0) r.Data().WriteBuffer(bytes, count);
  r.Data().SetPosition(0);
}

// Depths other than 1, 4 and 8 all map to pf24bit, so 16- and 32-bit data come back as pf24bit.
TPixelFormat FormatOfBits(int bits) {
  switch (bits) {
    case 1: return pf1bit;
    case 4: return pf4bit;
    case 8: return pf8bit;
    default: return pf24bit;
  }
}

// A format new resources can be made in; anything else falls back to fallback.
TPixelFormat UsableFormat(TPixelFormat pf, TPixelFormat fallback) {
  // A format for which BitsOfPixelFormat gives 0 is replaced by fallback.
  return BitsOfPixelFormat(pf) ? pf : fallback;
}

// Where the pixel rows begin after the info header: colour table or masks.
int64_t ColourTableEnd(const BITMAPINFOHEADER& h) {
  // Examples: a 40-byte header at 8 bits with biClrUsed 0 ends at 40 + 4*256 = 1064; a 12-byte
  // core header at 4 bits ends at 12 + 3*16 = 60; a 16-bit BI_BITFIELDS image with a 40-byte
  // header ends at 40 + 12 = 52.
  int64_t end = h.biSize;
  if (h.biSize == sizeof(BITMAPCOREHEADER)) return h.biBitCount <= 8 ? end + 3 * (int64_t(1) << h.biBitCount) : end;
  // biClrUsed is capped at 256, so a huge count cannot push the pixel offset far past the table.
  const uint32_t used = std::min<DWORD>(h.biClrUsed, 256);
  if (h.biBitCount <= 8)
    end += 4 * int64_t(used ? used : (1u << h.biBitCount));
  else
    end += 4 * int64_t(used);
  // Only the plain 40-byte header stores its three masks after itself; larger headers hold the
  // masks inside, so nothing is added for them.
  if (h.biCompression == BI_BITFIELDS && h.biSize == sizeof(BITMAPINFOHEADER)) end += 12;
  return end;
}

// Writes exactly count RGBQUADs with a zero reserved byte; entries the palette does not supply, or
// all of them when palette is null, are written as black.
void WritePaletteEntries(TStream& out, HPALETTE palette, UINT count) {
  std::vector<PALETTEENTRY> entries(count);
  const UINT n = palette ? GetPaletteEntries(palette, 0, count, entries.data()) : 0;
  for (UINT i = 0; i < count; ++i) {
    const PALETTEENTRY e = i < n ? entries[i] : PALETTEENTRY{};
    const uint8_t quad[4] = {e.peBlue, e.peGreen, e.peRed, 0};
    out.WriteBuffer(quad, 4);
  }
}

// The colour table (or the 5-6-5 masks) that a new image of the format carries.
void WriteColourTable(TStream& out, TPixelFormat pf) {
  switch (pf) {
    case pf1bit: WritePaletteEntries(out, SharedTwoColourPalette(), 2); break;
    case pf4bit:
      for (const RGBQUAD& q : DefaultColorTable(4)) out.WriteBuffer(&q, sizeof q);
      break;
    case pf8bit: WritePaletteEntries(out, Shared256ColourPalette(), 256); break;
    case pf16bit:
      // These red, green and blue 5-6-5 masks match the BI_BITFIELDS compression that pf16bit
      // images are given.
      for (uint32_t mask : {0xF800u, 0x07E0u, 0x001Fu}) out.WriteValue<uint32_t>(mask);
      break;
    default: break;
  }
}

// A count of 0 writes nothing.
void WriteFilled(TStream& out, int64_t count, uint8_t value) {
  const std::vector<uint8_t> bytes(static_cast<size_t>(count), value);
  if (count > 0) out.WriteBuffer(bytes.data(), count);
}

// The info header, colour table and zeroed rows of a new bitmap.
void WriteDefaultBitmap(TStream& out) {
  const TGraphicsResourceDefaults& d = GraphicsResourceDefaults();
  // A default format without a known depth becomes pf24bit.
  const TPixelFormat pf = UsableFormat(d.BitmapPixelFormat, pf24bit);
  BITMAPINFOHEADER h;
  // Sizes are clamped to at least 1 so the header never describes an empty image.
  h.biWidth = std::max(d.BitmapWidth, 1);
  h.biHeight = std::max(d.BitmapHeight, 1);
  h.biBitCount = static_cast<WORD>(BitsOfPixelFormat(pf));
  h.biCompression = pf == pf16bit ? BI_BITFIELDS : BI_RGB;
  // With DWORD-aligned rows, a 10x10 image at 24 bits takes 32 bytes per row, giving 320 bytes.
  const int64_t image = DibRowBytes(h.biWidth, h.biBitCount) * h.biHeight;
  h.biSizeImage = static_cast<DWORD>(image);
  out.WriteBuffer(&h, sizeof h);
  WriteColourTable(out, pf);
  WriteFilled(out, image, 0);
}

// Builds a LOGPALETTE of version 0x300 in a temporary buffer and returns a new palette handle made
// from it; here that handle is handed to SetPalette.
HPALETTE CopyOfPalette(const PALETTEENTRY* entries, UINT count) {
  std::vector<uint8_t> block(sizeof(LOGPALETTE) + count * sizeof(PALETTEENTRY));
  auto* lp = reinterpret_cast<LOGPALETTE*>(block.data());
  lp->palVersion = 0x300;
  lp->palNumEntries = static_cast<WORD>(count);
  std::memcpy(lp->palPalEntry, entries, count * sizeof(PALETTEENTRY));
  return CreatePalette(lp);
}

// PNG depths other than 1, 4, 8, 24 and 32, such as 16 or 48, raise EInvalidGraphic.
TPixelFormat FormatOfPng(const uint8_t* data, size_t size) {
  switch (PngBitsPerPixel(data, size)) {
    case 1: return pf1bit;
    case 4: return pf4bit;
    case 8: return pf8bit;
    case 24: return pf24bit;
    case 32: return pf32bit;
    default: throw EInvalidGraphic("Pixel Format Not Valid for Icons or Cursors");
  }
}

}  // namespace

TGraphicsResourceDefaults& GraphicsResourceDefaults() {
  // A single object created on first call; changes made through it affect every later
  // FillDefaultData.
  static TGraphicsResourceDefaults defaults;
  return defaults;
}

// ---------------------------------------------------------------- base

void TGraphicsResourceDetails::SetImage(TPicture* picture) {
  Data().Clear();
  // Stores the graphic in its own stream format; a null picture or one without a graphic leaves
  // the data empty.
  if (picture && picture->Graphic()) picture->Graphic()->SaveToStream(Data());
  Data().SetPosition(0);
}

// ---------------------------------------------------------------- bitmaps

const TResourceDetailsClass& TBitmapResourceDetails::Class() {
  // The descriptor slot that DIB fills with ClaimsData is null here, so this class claims no data
  // by content.
  static const TResourceDetailsClass cls{"2", nullptr, nullptr, &Make<TBitmapResourceDetails>};
  return cls;
}

BITMAPINFOHEADER TBitmapResourceDetails::InfoHeader() { return HeaderAt(*this, InfoHeaderOffset()); }
int TBitmapResourceDetails::GetWidth() { return InfoHeader().biWidth; }
int TBitmapResourceDetails::GetHeight() { return InfoHeader().biHeight; }
TPixelFormat TBitmapResourceDetails::GetPixelFormat() { return PixelFormatOfHeader(InfoHeader()); }

// Bitmap resources hold the data from the info header onward; a BITMAPFILEHEADER is put in front
// so the bitmap loader can read it. For an 8-bit image with a 40-byte header, bfOffBits is 14 +
// 1064 = 1078.
void TBitmapResourceDetails::GetImage(TPicture* picture) {
  if (!picture) return;
  BITMAPFILEHEADER fh;
  fh.bfSize = static_cast<DWORD>(sizeof fh + DataSize(*this));
  fh.bfOffBits = static_cast<DWORD>(sizeof fh + ColourTableEnd(InfoHeader()));
  TMemoryStream file;
  file.WriteBuffer(&fh, sizeof fh);
  file.WriteBuffer(DataBytes(*this), DataSize(*this));
  file.SetPosition(0);
  LoadBitmapFile(picture, file);
}

void TBitmapResourceDetails::LoadBitmapFile(TPicture* picture, TStream& file) {
  TBitmap* bitmap = picture->Bitmap();
  bitmap->LoadFromStream(file);
  const BITMAPINFOHEADER h = InfoHeader();
  // Uncompressed data keeps whatever depth the loader gave it; only RLE4 and RLE8 are converted
  // back.
  if (h.biCompression != BI_RLE8 && h.biCompression != BI_RLE4) return;
  // Run-length data is unpacked into whatever the loader found convenient;
  // the picture gets back the depth the resource was made in.
  const int bits = h.biBitCount;
  const TPixelFormat pf = FormatOfBits(bits);
  if (bits == 1 || bits == 4 || bits == 8) {
    PALETTEENTRY entries[256];
    HPALETTE palette = bitmap->GetPalette();
    const UINT n = palette ? GetPaletteEntries(palette, 0, 256, entries) : 0;
    // The loaded palette must have exactly 2^bits entries, for example 16 at 4 bits; otherwise the
    // code falls through to a plain pixel format change.
    if (n == (1u << bits)) {
      TBitmap redo;
      redo.SetPixelFormat(pf);
      redo.SetSize(bitmap->GetWidth(), bitmap->GetHeight());
      redo.SetPalette(CopyOfPalette(entries, n));
      // Drawing onto a bitmap that already has the depth and palette maps the pixels into that
      // palette.
      redo.Canvas()->Draw(0, 0, bitmap);
      picture->Assign(&redo);
      return;
    }
  }
  bitmap->SetPixelFormat(pf);
}

// The bitmap is saved as a file and its 14-byte file header is dropped. If the saved stream is
// shorter than that header, the min and max leave the data empty.
void TBitmapResourceDetails::SetImage(TPicture* picture) {
  TBitmap bitmap;
  if (picture && picture->Graphic()) bitmap.Assign(picture->Graphic());
  TMemoryStream file;
  bitmap.SaveToStream(file);
  const int64_t skip = sizeof(BITMAPFILEHEADER);
  ReplaceDataWith(*this, file.Memory() + std::min(skip, file.Size()), std::max<int64_t>(file.Size() - skip, 0));
}

void TBitmapResourceDetails::FillDefaultData() {
  Data().Clear();
  WriteDefaultBitmap(Data());
  Data().SetPosition(0);
}

const TResourceDetailsClass& TDIBResourceDetails::Class() {
  static const TResourceDetailsClass cls{"DIB", nullptr, &TDIBResourceDetails::ClaimsData, &Make<TDIBResourceDetails>};
  return cls;
}

// Needs 18 bytes to read the info header size at byte 14. It then checks for the 'BM' signature,
// two zero reserved words and a header size of 40, 108 or 124.
bool TDIBResourceDetails::ClaimsData(size_t size, const uint8_t* bytes) {
  if (size < 18 || !bytes) return false;
  const uint32_t infoSize = ReadLE32(bytes + 14);
  return bytes[0] == 'B' && bytes[1] == 'M' && ReadLE16(bytes + 6) == 0 && ReadLE16(bytes + 8) == 0 &&
         (infoSize == 40 || infoSize == 108 || infoSize == 124);
}

void TDIBResourceDetails::GetImage(TPicture* picture) {
  if (!picture) return;
  // A DIB resource is a complete bitmap file, so it is read through a stream over the resource's
  // own bytes.
  TCustomMemoryStream file(DataBytes(*this), DataSize(*this));
  LoadBitmapFile(picture, file);
}

void TDIBResourceDetails::SetImage(TPicture* picture) {
  TBitmap bitmap;
  if (picture && picture->Graphic()) bitmap.Assign(picture->Graphic());
  TMemoryStream file;
  bitmap.SaveToStream(file);
  // Unlike the bitmap resource, this keeps the file header.
  ReplaceDataWith(*this, file.Memory(), file.Size());
}

void TDIBResourceDetails::FillDefaultData() {
  TMemoryStream dib;
  WriteDefaultBitmap(dib);
  BITMAPINFOHEADER h;
  // The header is read back to get biSizeImage. For a 10x10 24-bit default, dib.Size() is 40 + 320
  // = 360, so bfOffBits = 14 + 360 - 320 = 54.
  std::memcpy(&h, dib.Memory(), sizeof h);
  BITMAPFILEHEADER fh;
  fh.bfSize = static_cast<DWORD>(sizeof fh + dib.Size());
  fh.bfOffBits = static_cast<DWORD>(sizeof fh + dib.Size() - h.biSizeImage);
  Data().Clear();
  Data().WriteBuffer(&fh, sizeof fh);
  Data().WriteBuffer(dib.Memory(), dib.Size());
  Data().SetPosition(0);
}

// ---------------------------------------------------------------- icon and cursor images

const TResourceDetailsClass& TIconResourceDetails::Class() {
  static const TResourceDetailsClass cls{"3", nullptr, nullptr, &Make<TIconResourceDetails>};
  return cls;
}

const TResourceDetailsClass& TCursorResourceDetails::Class() {
  static const TResourceDetailsClass cls{"1", nullptr, nullptr, &Make<TCursorResourceDetails>};
  return cls;
}

BITMAPINFOHEADER TIconCursorResourceDetails::InfoHeader() { return HeaderAt(*this, HeaderOffset()); }

namespace {

// The PNG data of an image resource, or nil when it holds a DIB.
const uint8_t* PngOf(TResourceDetails& r, int64_t offset, size_t& size) {
  const int64_t have = DataSize(r) - offset;
  // A PNG needs its 8-byte signature plus data after it, so 8 bytes or fewer count as a DIB.
  if (have <= 8 || !HasPngSignature(DataBytes(r) + offset, static_cast<size_t>(have))) return nullptr;
  size = static_cast<size_t>(have);
  return DataBytes(r) + offset;
}

}  // namespace

int TIconCursorResourceDetails::GetWidth() {
  size_t size = 0;
  if (const uint8_t* png = PngOf(*this, HeaderOffset(), size)) return static_cast<int>(PngWidth(png, size));
  return InfoHeader().biWidth;
}

int TIconCursorResourceDetails::GetHeight() {
  size_t size = 0;
  if (const uint8_t* png = PngOf(*this, HeaderOffset(), size)) return static_cast<int>(PngHeight(png, size));
  // An icon DIB's height covers the colour image and the AND mask stacked together, so biHeight 64
  // means 32 pixel rows.
  return InfoHeader().biHeight / 2;
}

TPixelFormat TIconCursorResourceDetails::GetPixelFormat() {
  size_t size = 0;
  if (const uint8_t* png = PngOf(*this, HeaderOffset(), size)) return FormatOfPng(png, size);
  return PixelFormatOfHeader(InfoHeader());
}

// The one image is wrapped in a one-entry ICO (type 1) or CUR (type 2) directory so that TExIcon
// or TExCursor can load it. Its image data starts right after the header and the single entry.
void TIconCursorResourceDetails::GetImage(TPicture* picture) {
  if (!picture || DataSize(*this) == 0) return;
  const BITMAPINFOHEADER h = InfoHeader();
  const int w = GetWidth(), hh = GetHeight();
  TIconDirHeader head;
  head.idType = IsCursor() ? 2 : 1;
  head.idCount = 1;
  TIconDirEntry entry;
  // The uint8 casts store a side of 256 as 0, as the directory format expects.
  entry.head.bWidth = static_cast<uint8_t>(w);
  entry.head.bHeight = static_cast<uint8_t>(hh);
  entry.head.bColorCount = static_cast<uint8_t>(HeaderColorCount(h));
  entry.head.wPlanes = h.biPlanes;
  entry.head.wBitCount = static_cast<int16_t>(h.biBitCount);
  entry.head.dwBytesInRes = static_cast<uint32_t>(DataSize(*this));
  entry.dwImageOffset = sizeof head + sizeof entry;
  TMemoryStream stream;
  stream.WriteBuffer(&head, sizeof head);
  stream.WriteBuffer(&entry, sizeof entry);
  stream.WriteBuffer(DataBytes(*this), DataSize(*this));
  stream.SetPosition(0);
  if (IsCursor()) {
    TExCursor cursor;
    cursor.LoadFromStream(stream);
    picture->Assign(&cursor);
  } else {
    TExIcon icon;
    icon.LoadFromStream(stream);
    picture->Assign(&icon);
  }
}

void TIconCursorResourceDetails::SetImage(TPicture* picture) {
  auto* graphic = picture ? dynamic_cast<TExIconCursor*>(picture->Graphic()) : nullptr;
  if (!graphic) throw EInvalidGraphic("An icon or cursor picture is needed for an icon or cursor resource");
  // Only the graphic's current image is stored; the other images are not.
  const TExIconImage* image = graphic->CurrentImage();
  std::vector<uint8_t> bytes = image->ResourceBytes();
  // A cursor image begins with its hotspot, an icon image does not: an icon
  // given to a cursor resource gets the hotspot 0, 0, a cursor given to an
  // icon resource loses its hotspot.
  if (IsCursor() && image->isIcon && !bytes.empty())
    bytes.insert(bytes.begin(), 4, 0);
  else if (!IsCursor() && !image->isIcon)
    bytes.erase(bytes.begin(), bytes.begin() + std::min<size_t>(4, bytes.size()));
  ReplaceDataWith(*this, bytes.data(), static_cast<int64_t>(bytes.size()));
}

// The result is cursor hotspot words (cursors only), an info header with doubled height, a colour
// table, a zeroed colour image and an all-0xFF AND mask. For 32x32 at 4 bits that is 16*32 = 512
// colour bytes and 4*32 = 128 mask bytes.
void TIconCursorResourceDetails::FillDefaultData() {
  const TGraphicsResourceDefaults& d = GraphicsResourceDefaults();
  const TPixelFormat pf = UsableFormat(d.IconPixelFormat, pf4bit);
  const int w = std::max(d.IconWidth, 1), h = std::max(d.IconHeight, 1);
  TMemoryStream& out = Data();
  out.Clear();
  if (IsCursor()) {
    out.WriteValue<int16_t>(d.CursorHotspotX);
    out.WriteValue<int16_t>(d.CursorHotspotY);
  }
  BITMAPINFOHEADER header;
  header.biWidth = w;
  header.biHeight = 2 * h;
  header.biBitCount = static_cast<WORD>(BitsOfPixelFormat(pf));
  header.biCompression = pf == pf16bit ? BI_BITFIELDS : BI_RGB;
  // Formats above 8 bits get whatever ColorCountOfPixelFormat returns for both fields.
  header.biClrUsed = header.biClrImportant = static_cast<DWORD>(ColorCountOfPixelFormat(pf));
  out.WriteBuffer(&header, sizeof header);
  WriteColourTable(out, pf);
  WriteFilled(out, DibRowBytes(w, header.biBitCount) * h, 0);
  // The AND mask has DWORD-aligned rows like every other DIB row.
  WriteFilled(out, DibRowBytes(w, 1) * h, 0xFF);
  out.SetPosition(0);
}

// Only the first group found that lists this image's numeric ID loses its entry; other groups
// listing the same ID keep theirs. An image whose name has no numeric ID (id < 0) does nothing.
void TIconCursorResourceDetails::NotifyDeleting() {
  TResourceModule* module = Module();
  const int64_t id = ResourceNameToNumber(Name());
  if (!module || id < 0) return;
  for (int i = 0; i < module->GetResourceCount(); ++i) {
    auto* group = dynamic_cast<TIconCursorGroupResourceDetails*>(module->GetResource(i));
    if (!group || !group->ContainsImage(this)) continue;
    group->RemoveEntry(group->IndexOfId(id));
    // The Deleting() check stops a group that is already deleting its images from being deleted
    // again halfway through its own loop.
    if (group->GetImageCount() == 0 && !group->Deleting()) module->DeleteResource(module->IndexOfResource(group));
    return;
  }
}

// ---------------------------------------------------------------- groups

const TResourceDetailsClass& TIconGroupResourceDetails::Class() {
  static const TResourceDetailsClass cls{"14", nullptr, nullptr, &Make<TIconGroupResourceDetails>};
  return cls;
}

const TResourceDetailsClass& TCursorGroupResourceDetails::Class() {
  static const TResourceDetailsClass cls{"12", nullptr, nullptr, &Make<TCursorGroupResourceDetails>};
  return cls;
}

namespace {
constexpr int64_t kGroupHead = sizeof(TIconDirHeader);
constexpr int64_t kGroupEntry = sizeof(TIconGroupEntry);
}  // namespace

// Counts only entries that fit in the data: an idCount of 5 with room for just two entries after
// the header gives 2.
int TIconCursorGroupResourceDetails::GetImageCount() {
  const int64_t size = DataSize(*this);
  if (size < kGroupHead) return 0;
  TIconDirHeader head;
  std::memcpy(&head, DataBytes(*this), sizeof head);
  return static_cast<int>(std::min<int64_t>(head.idCount, (size - kGroupHead) / kGroupEntry));
}

// Searches in order and returns the first entry with the ID, or -1 when there is none.
int TIconCursorGroupResourceDetails::IndexOfId(int64_t id) {
  const int count = GetImageCount();
  for (int n = 0; n < count; ++n) {
    TIconGroupEntry entry;
    std::memcpy(&entry, DataBytes(*this) + kGroupHead + n * kGroupEntry, sizeof entry);
    if (entry.nID == id) return n;
  }
  return -1;
}

// Finds the first module resource of the group's image type whose numeric name equals entry n's
// nID.
TIconCursorResourceDetails* TIconCursorGroupResourceDetails::GetImageResource(int n) {
  TResourceModule* module = Module();
  if (!module || n < 0 || n >= GetImageCount()) return nullptr;
  TIconGroupEntry entry;
  std::memcpy(&entry, DataBytes(*this) + kGroupHead + n * kGroupEntry, sizeof entry);
  const std::string type = ImageType();
  for (int i = 0; i < module->GetResourceCount(); ++i) {
    auto* image = dynamic_cast<TIconCursorResourceDetails*>(module->GetResource(i));
    if (image && image->ResourceType() == type && ResourceNameToNumber(image->Name()) == entry.nID) return image;
  }
  return nullptr;
}

bool TIconCursorGroupResourceDetails::ContainsImage(const TIconCursorResourceDetails* image) {
  if (!image) return false;
  const int64_t imageType = ResourceNameToNumber(image->ResourceType());
  const int64_t id = ResourceNameToNumber(image->Name());
  // A group's type number is its image type plus 11: cursor 1 pairs with cursor group 12, and icon
  // 3 pairs with icon group 14.
  return imageType >= 0 && imageType + 11 == ResourceNameToNumber(ResourceType()) && id >= 0 && IndexOfId(id) >= 0;
}

// An out-of-range n is ignored. The entry is cut from a copy of the data and idCount, the 16-bit
// word at byte 4, is rewritten; any bytes after the counted entries are kept.
void TIconCursorGroupResourceDetails::RemoveEntry(int n) {
  const int count = GetImageCount();
  if (n < 0 || n >= count) return;
  std::vector<uint8_t> bytes(DataBytes(*this), DataBytes(*this) + DataSize(*this));
  const auto at = bytes.begin() + kGroupHead + n * kGroupEntry;
  bytes.erase(at, at + kGroupEntry);
  const uint16_t left = static_cast<uint16_t>(count - 1);
  std::memcpy(bytes.data() + 4, &left, 2);
  ReplaceDataWith(*this, bytes.data(), static_cast<int64_t>(bytes.size()));
}

void TIconCursorGroupResourceDetails::FillDefaultData() {
  const TGraphicsResourceDefaults& d = GraphicsResourceDefaults();
  const TPixelFormat pf = UsableFormat(d.IconPixelFormat, pf4bit);
  TResourceModule* module = Module();
  TResourceDetails* image = nullptr;
  if (module) {
    const TResourceDetailsClass& cls = IsCursorGroup() ? TCursorResourceDetails::Class() : TIconResourceDetails::Class();
    // A new image resource is made under the next free name of the image type, and the single
    // group entry below points at it.
    image = CreateNew(cls, *module, Language(), NextResourceName(module, ImageType()));
  }
  TIconDirHeader head;
  head.idType = IsCursorGroup() ? 2 : 1;
  head.idCount = image ? 1 : 0;  // without a module there is no image to list
  TMemoryStream& out = Data();
  out.Clear();
  out.WriteBuffer(&head, sizeof head);
  if (image) {
    TIconGroupEntry entry;
    const int w = std::max(d.IconWidth, 1), h = std::max(d.IconHeight, 1);
    if (IsCursorGroup()) {
      // A cursor group's entry holds width and height as two 16-bit values.
      entry.head.bWidth = static_cast<uint8_t>(w);
      entry.head.bHeight = static_cast<uint8_t>(w >> 8);
      entry.head.bColorCount = static_cast<uint8_t>(h);
      entry.head.bReserved = static_cast<uint8_t>(h >> 8);
    } else {
      // Icon sides above 255 are stored as 0.
      entry.head.bWidth = w <= 255 ? static_cast<uint8_t>(w) : 0;
      entry.head.bHeight = h <= 255 ? static_cast<uint8_t>(h) : 0;
      entry.head.bColorCount = static_cast<uint8_t>(ColorCountOfPixelFormat(pf));
    }
    entry.head.wPlanes = 1;
    entry.head.wBitCount = static_cast<int16_t>(BitsOfPixelFormat(pf));
    // dwBytesInRes takes the new image's data size, so the image must be filled before this entry
    // is written.
    entry.head.dwBytesInRes = static_cast<uint32_t>(image->Data().Size());
    // The image's numeric name becomes the entry ID, and that ID is what links image and group.
    entry.nID = static_cast<uint16_t>(ResourceNameToNumber(image->Name()));
    out.WriteBuffer(&entry, sizeof entry);
  }
  out.SetPosition(0);
}

void TIconCursorGroupResourceDetails::NotifyDeleting() {
  TResourceModule* module = Module();
  // FDeleting holds while images are deleted, so each image's NotifyDeleting removes its entry
  // without deleting this group when it empties. The flag is cleared on both the normal and the
  // exception path.
  FDeleting = true;
  try {
    while (GetImageCount() > 0) {
      const int before = GetImageCount();
      if (TIconCursorResourceDetails* image = module ? GetImageResource(0) : nullptr)
        module->DeleteResource(module->IndexOfResource(image));
      // The image takes its entry with it; an entry whose image is missing (or
      // that another group lists first) is dropped here, so the loop always ends
      // and a damaged group can still be deleted.
      if (GetImageCount() == before) RemoveEntry(0);
    }
  } catch (...) {
    FDeleting = false;
    throw;
  }
  FDeleting = false;
}

// ---------------------------------------------------------------- registration

namespace {

// Each Class() returns a function-local static, so taking these addresses during static
// initialisation does not depend on the order files are initialised in.
const TResourceDetailsClass* const kGraphicsClasses[] = {
    &TBitmapResourceDetails::Class(),    &TDIBResourceDetails::Class(),  &TIconGroupResourceDetails::Class(),
    &TCursorGroupResourceDetails::Class(), &TIconResourceDetails::Class(), &TCursorResourceDetails::Class(),
};

// Makes a repeated register or unregister call do nothing until the opposite call is made.
bool gGraphicsClassesRegistered = false;

}  // namespace

void RegisterGraphicsResourceClasses() {
  if (gGraphicsClassesRegistered) return;
  for (const TResourceDetailsClass* cls : kGraphicsClasses) RegisterResourceDetailsClass(cls);
  // The icon picture classes are registered and unregistered together with the resource classes.
  RegisterIconPictureClasses();
  gGraphicsClassesRegistered = true;
}

void UnregisterGraphicsResourceClasses() {
  if (!gGraphicsClassesRegistered) return;
  for (const TResourceDetailsClass* cls : kGraphicsClasses) UnregisterResourceDetailsClass(cls);
  UnregisterIconPictureClasses();
  gGraphicsClassesRegistered = false;
}
