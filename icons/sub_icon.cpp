#include "icons/sub_icon.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string_view>

#include "base/toolbox/bitmap_fix32.h"
#include "icons/resource_model.h"
#include "icons/sub_icon_render.h"
#include "platform/graphics/dib_header.h"
#include "platform/graphics/dib_types.h"
#include "platform/graphics/png_header.h"
#include "platform/win/resources.h"

namespace {

constexpr UINT kLR_COLOR = 0x0002;  // documented value; the drawing layer does not name it

[[noreturn]] void InvalidImage(const char* reason) { throw EIconImageRefused(reason); }

// The bytes the stream holds from its position on.
int64_t Available(TStream& stream) {
  const int64_t left = stream.Size() - stream.Position();
  return left < 0 ? 0 : left;
}

template <class T> T ReadRecord(TStream& stream) {
  T value{};
  stream.ReadBuffer(&value, sizeof(T));
  return value;
}

template <class T> std::unique_ptr<TSubIcon> CopyAs(const TSubIcon& source) {
  auto copy = std::make_unique<T>();
  CopySubIconInto(source, *copy);
  return copy;
}

}  // namespace

// ---- shared bytes ----

std::shared_ptr<const TIconBits> TIconSpans::Read(TStream& stream, int64_t at, uint32_t count) {
  const int64_t size = StreamSize(stream);
  if (at < 0 || at > size || int64_t(count) > size - at) InvalidImage("the image runs past the end");
  // Writers that state every size to the end of the data name the images
  // behind each one too, and entries may name one image under many sizes: an
  // entry takes only its image's own bytes, so such a file takes no more than
  // it holds and loses no image to the budget. Once the budget has refused a
  // span, the stream is not read again: a span read before is still found by
  // what is known of its place, any other is refused.
  uint32_t own = 0;
  if (!FSpent)
    own = FLengths.OwnLength(stream, at, count);
  else if (!FLengths.KnownOwnLength(at, count, own))
    InvalidImage("the images claim more bytes than the data holds");
  const auto key = std::make_pair(at, own);
  if (auto found = FRead.find(key); found != FRead.end()) return found->second;
  if (FSpent || int64_t(own) > FBudget) {
    FSpent = true;
    InvalidImage("the images claim more bytes than the data holds");
  }
  std::vector<uint8_t> bytes(own);
  stream.SetPosition(at);
  if (own) stream.ReadBuffer(bytes.data(), own);
  return FRead.emplace(key, Charge(std::move(bytes))).first->second;
}

std::shared_ptr<const TIconBits> TIconSpans::Take(const uint8_t* data, uint32_t count) {
  const auto key = std::make_pair(data, count);
  if (auto found = FTaken.find(key); found != FTaken.end()) return found->second;
  if (int64_t(count) > FBudget) InvalidImage("the images claim more bytes than the data holds");
  return FTaken.emplace(key, Charge(std::vector<uint8_t>(data, data + count))).first->second;
}

std::shared_ptr<const TIconBits> TIconSpans::Charge(std::vector<uint8_t> bytes) {
  FBudget -= int64_t(bytes.size());
  return std::make_shared<const TIconBits>(std::move(bytes));
}

std::shared_ptr<const TIconBits> TIconSpans::Intern(std::shared_ptr<const TIconBits> bits) {
  if (!bits) return bits;
  const std::vector<uint8_t>& bytes = bits->Bytes();
  const size_t hash =
      std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  const auto [from, to] = FByContent.equal_range(hash);
  for (auto it = from; it != to; ++it)
    if (it->second->Bytes() == bytes) return it->second;
  FByContent.emplace(hash, bits);
  return bits;
}

// ---- TSubIcon ----

TSubIcon::~TSubIcon() { ReleaseHandle(); }

const std::vector<uint8_t>& TSubIcon::Bits() const {
  static const std::vector<uint8_t> kNone;
  return FBits ? FBits->Bytes() : kNone;
}

void TSubIcon::TakeBits(std::shared_ptr<const TIconBits> bits) {
  FBits = bits && !bits->Bytes().empty() ? std::move(bits) : nullptr;
  FHead.dwBytesInRes = static_cast<uint32_t>(Bits().size());
}

void TSubIcon::ShareBits(TIconSpans& spans) { FBits = spans.Intern(FBits); }

void TSubIcon::ResetState() {
  ReleaseHandle();
  FBitsPerPixel = 0;
  FHead = TIconEntryHead{};
  FBits.reset();
  FHotspotX = FHotspotY = 0;
  FStoreAsPNG = false;
}

void TSubIcon::SetBits(std::vector<uint8_t> bits) {
  ReleaseHandle();
  TakeBits(std::make_shared<const TIconBits>(std::move(bits)));
  FBitsPerPixel = 0;
}

void TSubIcon::ClearBits() {
  ReleaseHandle();
  FBits.reset();
  FHead.dwBytesInRes = 0;
  FBitsPerPixel = 0;
}

void TSubIcon::ReadBitsFrom(TStream& stream, uint32_t count) {
  // A size the stream cannot fill is refused before any memory is taken for it.
  if (static_cast<int64_t>(count) > Available(stream)) InvalidImage("the image runs past the end");
  std::vector<uint8_t> bytes(count);
  if (count) stream.ReadBuffer(bytes.data(), count);
  TakeBits(std::make_shared<const TIconBits>(std::move(bytes)));
}

void TSubIcon::LoadBitsStream(TStream& stream) {
  ResetState();
  const int64_t left = Available(stream);
  if (left > 0xFFFFFFFFLL) InvalidImage("an image of 4 GB or more");
  ReadBitsFrom(stream, static_cast<uint32_t>(left));
  ParseBits();
}

void TSubIcon::ReadEntryBits(TStream& stream, int64_t at, uint32_t count, int64_t after, TIconSpans* spans) {
  // The stream stands behind the entry afterwards, also when the image fails.
  try {
    const int64_t size = spans ? spans->StreamSize(stream) : stream.Size();
    if (at < 0 || at > size) InvalidImage("the image lies outside the stream");
    if (spans) {
      TakeBits(spans->Read(stream, at, count));
    } else {
      stream.SetPosition(at);
      ReadBitsFrom(stream, count);
    }
  } catch (...) {
    stream.SetPosition(after);
    throw;
  }
  stream.SetPosition(after);
  ParseBits();
}

void TSubIcon::LoadDirEntry(TStream& stream, int64_t base, TIconSpans* spans) {
  ResetState();
  const auto entry = ReadRecord<TIconDirEntry>(stream);
  const int64_t after = stream.Position();
  FHead = entry.head;
  FHead.dwBytesInRes = 0;
  ReadEntryBits(stream, base + entry.dwImageOffset, entry.head.dwBytesInRes, after, spans);
}

void TSubIcon::LoadEntryAndStream(TStream& stream, const TIconEntryHead& head) {
  ResetState();
  FHead = head;
  FHead.dwBytesInRes = 0;
  ReadBitsFrom(stream, head.dwBytesInRes);
  ParseBits();
}

void TSubIcon::LoadEntryKeepPosition(TStream& stream, const TIconEntryHead& head) {
  const int64_t at = stream.Position();
  try {
    LoadEntryAndStream(stream, head);
  } catch (...) {
    stream.SetPosition(at);
    throw;
  }
  stream.SetPosition(at);
}

void TSubIcon::LoadCursorDirEntry(TStream& stream, const TIconDirHeader& header, int64_t base,
                                  TIconSpans* spans) {
  ResetState();
  const auto entry = ReadRecord<TIconDirEntry>(stream);
  const int64_t after = stream.Position();
  FHead = entry.head;
  FHead.dwBytesInRes = 0;
  if (header.idType == 2) {
    FHotspotX = static_cast<int16_t>(entry.head.wPlanes);
    FHotspotY = entry.head.wBitCount;
    // Those words were the hotspot, not a depth: a PNG image takes its planes
    // and bit count from its own header, as a DIB does.
    FHead.wPlanes = 0;
    FHead.wBitCount = 0;
  }
  ReadEntryBits(stream, base + entry.dwImageOffset, entry.head.dwBytesInRes, after, spans);
}

namespace {

// The bytes of a module resource; the framework's error when there is none.
std::pair<const uint8_t*, DWORD> ModuleResource(HMODULE module, uint16_t id, const char* type) {
  HRSRC found = FindResource(module, MAKEINTRESOURCE(id), type);
  HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
  const auto* data = static_cast<const uint8_t*>(loaded ? LockResource(loaded) : nullptr);
  if (!data) throw EResNotFound("Resource " + std::to_string(id) + " not found");
  return {data, SizeofResource(module, found)};
}

}  // namespace

void TSubIcon::LoadEntryAndBits(const TIconEntryHead& head, std::shared_ptr<const TIconBits> bits) {
  ResetState();
  FHead = head;
  TakeBits(std::move(bits));
  ParseBits();
}

namespace {

std::shared_ptr<const TIconBits> BitsOf(const uint8_t* data, uint32_t size, TIconSpans* spans) {
  if (spans) return spans->Take(data, size);
  return std::make_shared<const TIconBits>(std::vector<uint8_t>(data, data + size));
}

}  // namespace

void TSubIcon::LoadModuleResource(TStream& groupStream, HMODULE module, TIconSpans* spans) {
  ResetState();
  const auto entry = ReadRecord<TIconGroupEntry>(groupStream);
  FHead = entry.head;
  const auto [data, size] = ModuleResource(module, entry.nID, RT_ICON);
  TakeBits(BitsOf(data, size, spans));
  ParseBits();
}

void TSubIcon::LoadResourceModuleEntry(TStream& groupStream, const TResourceModule& resourceModule) {
  ResetState();
  const auto entry = ReadRecord<TIconGroupEntry>(groupStream);
  FHead = entry.head;
  FHead.dwBytesInRes = 0;
  TResourceDetails* res = resourceModule.FindByTypeAndName("3", std::to_string(entry.nID));
  if (!res) return;
  TMemoryStream& data = res->Data();
  data.SetPosition(0);
  if (data.Size() > 0xFFFFFFFFLL) InvalidImage("an image of 4 GB or more");
  ReadBitsFrom(data, static_cast<uint32_t>(data.Size()));
  ParseBits();
}

void TSubIcon::LoadCursorResource(TStream& groupStream, HMODULE module, TIconSpans* spans) {
  ResetState();
  const auto entry = ReadRecord<TIconGroupEntry>(groupStream);
  FHead = entry.head;
  const auto [data, size] = ModuleResource(module, entry.nID, RT_CURSOR);
  if (size != entry.head.dwBytesInRes || size < 4) throw Exception("Invalid resource size");
  std::memcpy(&FHotspotX, data, 2);
  std::memcpy(&FHotspotY, data + 2, 2);
  TakeBits(BitsOf(data + 4, size - 4, spans));
  ParseBits();
}

void CopySubIconInto(const TSubIcon& source, TSubIcon& target) {
  if (&source == &target) return;
  // The copy shares the source's bytes, which never change.
  target.ReleaseHandle();
  target.TakeBits(source.FBits);
  target.FHead = source.FHead;
  target.FBitsPerPixel = 0;
  target.SetHotspot(source.HotspotX(), source.HotspotY());
  // A compressed source was checked and its head filled when it was parsed;
  // decoding it again for every copy would only repeat that.
  if (source.HasBits() && !source.HasPNGBits()) target.ParseBits();
  target.SetStoreAsPNG(source.StoreAsPNG());
}

std::unique_ptr<TSubIcon> TSubIcon::CreateCopy() const { return CopyAs<TSubIcon>(*this); }
std::unique_ptr<TSubIcon> TFileIconImage::CreateCopy() const { return CopyAs<TFileIconImage>(*this); }
std::unique_ptr<TSubIcon> TResourceIconImage::CreateCopy() const { return CopyAs<TResourceIconImage>(*this); }
std::unique_ptr<TSubIcon> TSubCursor::CreateCopy() const { return CopyAs<TSubCursor>(*this); }
std::unique_ptr<TSubIcon> TFileCursorImage::CreateCopy() const { return CopyAs<TFileCursorImage>(*this); }
std::unique_ptr<TSubIcon> TResourceCursorImage::CreateCopy() const {
  return CopyAs<TResourceCursorImage>(*this);
}

void TSubIcon::ParseBits() {
  if (!HasBits()) return;
  const std::vector<uint8_t>& bits = Bits();
  FBitsPerPixel = 0;
  if (HasPngSignature(bits.data(), bits.size())) {
    // A PNG image stays compressed until it is drawn; its header alone must
    // be readable and within the size limit every image obeys.
    const uint32_t w = PngWidth(bits), h = PngHeight(bits);
    if (FindPngHeader(bits) < 0) InvalidImage("PNG header unreadable");
    if (w == 0 || h == 0) InvalidImage("side of zero");
    if (w > kMaxIconSide || h > kMaxIconSide) InvalidImage("side above the limit");
    FHead.bWidth = w <= 255 ? static_cast<uint8_t>(w) : 0;
    FHead.bHeight = h <= 255 ? static_cast<uint8_t>(h) : 0;
    TakeHeadOfDecodedPng();
    FStoreAsPNG = true;
    return;
  }
  FStoreAsPNG = false;
  // The image must be sound before any field of it is believed.
  TIconDibLayout layout;
  if (const char* reason = ReadIconDibLayout(bits.data(), bits.size(), layout)) InvalidImage(reason);
  const BITMAPINFOHEADER& bih = layout.header;
  FHead.wPlanes = bih.biPlanes;
  FHead.wBitCount = static_cast<int16_t>(bih.biBitCount);
  const uint32_t bpp = static_cast<uint32_t>(bih.biPlanes) * bih.biBitCount;
  FHead.bColorCount = bpp < 8 ? static_cast<uint8_t>(1u << bpp) : 0;
  uint32_t w = static_cast<uint32_t>(bih.biWidth);
  uint32_t h = static_cast<uint32_t>(bih.biHeight) >> 1;
  if (w == 0)
    w = h;
  else if (h == 0)
    h = w;
  FHead.bWidth = w <= 255 ? static_cast<uint8_t>(w) : 0;
  FHead.bHeight = h <= 255 ? static_cast<uint8_t>(h) : 0;
  FBitsPerPixel = static_cast<int32_t>(bpp);
}

void TSubIcon::TakeHeadOfDecodedPng() {
  // The image stays compressed, but it is decoded once here: a stream whose
  // pixels do not decode is refused now rather than when it is first drawn,
  // and the entry's planes and bit count become those of the image it
  // decodes to (a cursor entry holds its hotspot in those words, which are
  // no depth). A bit count that asks for full 32 bits is the writer's request
  // and stays. Images that share these bytes share the decode: the decoder
  // tells apart the entry bit counts 1, 4, 8 and 24, the requests for full
  // 32 bits, and all others.
  const int16_t bitCount = FHead.wBitCount;
  const bool full32 = bitCount == ~1 || bitCount == ~4 || bitCount == ~8;
  const int key = bitCount == 1 || bitCount == 4 || bitCount == 8 || bitCount == 24 ? bitCount : full32 ? -1 : 0;
  const TIconBits::TPngDecode made = FBits->Decoded(key, [this] {
    TIconBits::TPngDecode result;
    TSubIcon decoded;
    try {
      DecodePNG(*this, decoded);
    } catch (const Exception&) {
      result.refusal = "PNG image data does not decode";
      return result;
    }
    result.planes = decoded.Head().wPlanes;
    result.bitCount = decoded.Head().wBitCount;
    result.colourCount = decoded.Head().bColorCount;
    return result;
  });
  if (made.refusal) InvalidImage(made.refusal);
  FHead.wPlanes = made.planes;
  if (full32) return;
  FHead.wBitCount = made.bitCount;
  FHead.bColorCount = made.colourCount;
}

namespace {

// The icon's text for a refusal of the shared DIB reader.
const char* IconRefusal(TDibRefusal reason, size_t size) {
  switch (reason) {
    case drHeaderCutShort: return size < sizeof(BITMAPINFOHEADER) ? "header cut short" : "header size outside the data";
    case drHeaderSize: return "header size outside the data";
    case drWidth:
    case drHeight: return "negative side";
    case drPlanes:
    case drDepth: return "depth without pixels";
    case drCompression: return "unknown compression";
    default: return "colour rows missing";
  }
}

}  // namespace

namespace {

// The parts of an icon DIB as its header declares them; the data need hold
// only the header (and the masks that follow a short one).
const char* ReadIconDibParts(const uint8_t* bytes, size_t size, TIconDibLayout& l, uint64_t& headerBytes,
                             uint64_t& colourBytes) {
  l = TIconDibLayout{};
  if (!bytes || size < sizeof(BITMAPINFOHEADER)) return "header cut short";
  TDibHeader h;
  if (const TDibRefusal reason = ReadDibHeader(bytes, size, h); reason != drNone) return IconRefusal(reason, size);
  // An icon image has an info header; its height counts the colour rows and
  // the mask rows, both bottom-up.
  if (h.core) return "header size outside the data";
  if (h.height < 0) return "negative side";
  std::memcpy(&l.header, bytes, sizeof l.header);
  l.width = h.width;
  l.height = h.height / 2;
  if (l.width > int(kMaxIconSide) || l.height > int(kMaxIconSide)) return "side above the limit";
  l.bpp = h.bitCount;
  // Icons are plain rows or bit fields; run-length rows are not drawn.
  if (h.compression != BI_RGB && h.compression != BI_BITFIELDS) return "unknown compression";
  // Only a palette depth has a colour table in an icon: a count of colours at
  // a deeper one is not followed by entries.
  headerBytes = h.tableOffset + (h.bitCount <= 8 ? h.TableBytes() : 0);
  colourBytes = uint64_t(DibRowBytes(l.width, l.bpp)) * uint64_t(l.height);
  l.maskBytes = size_t(DibRowBytes(l.width, 1)) * size_t(l.height);
  return nullptr;
}

// The window through which a PNG's chunk headers are walked is read a block
// at a time, each block twice the last: a walk over thousands of small chunks
// takes a few reads, and one over a few large chunks reads little it skips.
constexpr uint64_t kFirstWalkBlock = 4096;
constexpr uint64_t kLargestWalkBlock = uint64_t{1} << 20;
// A PNG's end chunk is looked for among this many chunks.
constexpr int kMaxPngChunksWalked = 4096;

}  // namespace

bool TIconImageLengths::Answer(const TPlace& place, uint32_t count, uint32_t& own) {
  if (!place.walking) {
    own = place.length < count ? uint32_t(place.length) : count;
    return true;
  }
  // A PNG walked part of the way: an entry that cannot hold the next chunk
  // ends inside it, and the image takes what the entry states.
  if (uint64_t{count} < place.next + 12 || (place.nextEnd && place.nextEnd > count)) {
    own = count;
    return true;
  }
  return false;
}

bool TIconImageLengths::KnownOwnLength(int64_t at, uint32_t count, uint32_t& own) const {
  const auto found = FPlaces.find(at);
  return found != FPlaces.end() && Answer(found->second, count, own);
}

int64_t TIconImageLengths::StreamSize(TStream& stream) {
  if (FSized != &stream) {
    FSize = stream.Size();
    FSized = &stream;
  }
  return FSize;
}

uint32_t TIconImageLengths::OwnLength(TStream& stream, int64_t at, uint32_t count) {
  const int64_t streamSize = StreamSize(stream);
  auto found = FPlaces.find(at);
  std::vector<uint8_t> window;
  if (found == FPlaces.end()) {
    // What tells the image's kind and a DIB's parts is read whole, whatever
    // the entry states: the place's answer then holds for every count.
    const int64_t data = std::max<int64_t>(streamSize - at, 0);
    window.resize(size_t(std::min<int64_t>(data, int64_t(kDibPrefixBytes))));
    stream.SetPosition(at);
    if (!window.empty()) stream.ReadBuffer(window.data(), int64_t(window.size()));
    TPlace place;
    if (HasPngSignature(window.data(), window.size())) {
      place.walking = true;
    } else {
      TIconDibLayout l;
      uint64_t headerBytes = 0, colourBytes = 0;
      // Each part is at most what the header fields can say: the sum does not wrap.
      if (!ReadIconDibParts(window.data(), window.size(), l, headerBytes, colourBytes))
        place.length = headerBytes + colourBytes + l.maskBytes;
    }
    found = FPlaces.emplace(at, place).first;
  }
  uint32_t own = count;
  if (!Answer(found->second, count, own)) {
    WalkPng(stream, streamSize, at, count, found->second, std::move(window));
    Answer(found->second, count, own);
  }
  return own;
}

void TIconImageLengths::WalkPng(TStream& stream, int64_t streamSize, int64_t at, uint32_t count, TPlace& place,
                                std::vector<uint8_t> window) {
  // The window holds the bytes from windowAt on (counted from the place).
  uint64_t windowAt = 0;
  uint64_t block = kFirstWalkBlock;
  const uint64_t data = uint64_t(std::max<int64_t>(streamSize - at, 0));
  while (place.walking && uint64_t{count} >= place.next + 12) {
    if (!place.nextEnd) {
      if (place.chunks >= kMaxPngChunksWalked) {
        place.walking = false;  // no end chunk among the first chunks: the image names no length
        break;
      }
      if (place.next < windowAt || place.next + 8 > windowAt + window.size()) {
        window.resize(size_t(std::min<uint64_t>(block, uint64_t{count} - place.next)));
        stream.SetPosition(at + int64_t(place.next));
        stream.ReadBuffer(window.data(), int64_t(window.size()));
        windowAt = place.next;
        block = std::min(block * 2, kLargestWalkBlock);
      }
      const uint8_t* chunk = window.data() + (place.next - windowAt);
      const uint64_t end = place.next + 12 + ReadBE32(chunk);
      // A chunk that runs past the data ends inside every count an entry can
      // state: the image names no length of its own.
      if (end > data) {
        place.walking = false;
        break;
      }
      if (std::memcmp(chunk + 4, "IEND", 4) == 0) {
        place.walking = false;
        place.length = end;
        break;
      }
      place.nextEnd = end;
    }
    if (place.nextEnd > count) break;
    place.next = place.nextEnd;
    place.nextEnd = 0;
    ++place.chunks;
  }
}

const char* ReadIconDibLayout(const uint8_t* bytes, size_t size, TIconDibLayout& l) {
  uint64_t headerBytes = 0, colourBytes = 0;
  if (const char* why = ReadIconDibParts(bytes, size, l, headerBytes, colourBytes)) return why;
  if (headerBytes > size || colourBytes > size - headerBytes) return "colour rows missing";
  l.headerBytes = size_t(headerBytes);
  l.colourBytes = size_t(colourBytes);
  l.maskPresent = std::min(size - l.headerBytes - l.colourBytes, l.maskBytes);
  return nullptr;
}

int TSubIcon::GetWidth() const {
  const std::vector<uint8_t>& bits = Bits();
  if (bits.empty()) return 0;
  if (HasPngSignature(bits.data(), bits.size())) return static_cast<int>(PngWidth(bits));
  if (bits.size() < sizeof(BITMAPINFOHEADER)) return 0;
  BITMAPINFOHEADER bih;
  std::memcpy(&bih, bits.data(), sizeof bih);
  return bih.biWidth;
}

int TSubIcon::GetHeight() const {
  const std::vector<uint8_t>& bits = Bits();
  if (bits.empty()) return 0;
  if (HasPngSignature(bits.data(), bits.size())) return static_cast<int>(PngHeight(bits));
  if (bits.size() < sizeof(BITMAPINFOHEADER)) return 0;
  BITMAPINFOHEADER bih;
  std::memcpy(&bih, bits.data(), sizeof bih);
  return static_cast<int>(static_cast<uint32_t>(bih.biHeight) >> 1);
}

void TSubIcon::UpdateBitsPerPixel() {
  FBitsPerPixel = 0;
  const std::vector<uint8_t>& bits = Bits();
  if (bits.size() < sizeof(BITMAPINFOHEADER) || FHead.dwBytesInRes == 0) return;
  BITMAPINFOHEADER bih;
  std::memcpy(&bih, bits.data(), sizeof bih);
  // Both fields are 16 bits: their product can pass what an int holds, and
  // any such depth is one no image has.
  FBitsPerPixel = static_cast<int32_t>(
      std::min<uint32_t>(uint32_t(bih.biPlanes) * uint32_t(bih.biBitCount), uint32_t(INT32_MAX)));
}

int TSubIcon::GetBitsPerPixel() {
  const std::vector<uint8_t>& bits = Bits();
  if (bits.empty()) return 0;
  if (HasPngSignature(bits.data(), bits.size())) return PngBitsPerPixel(bits);
  if (FBitsPerPixel == 0) UpdateBitsPerPixel();
  return FBitsPerPixel;
}

bool TSubIcon::HasPNGBits() const { return HasPngSignature(Bits().data(), Bits().size()); }

std::string TSubIcon::GetDescription() {
  const char* word = "";
  switch (GetBitsPerPixel()) {
    case 1: word = "2"; break;
    case 4: word = "16"; break;
    case 8: word = "256"; break;
    case 16: word = "65k"; break;
    case 24: word = "16M"; break;
    case 32: word = "32bpp"; break;
    default: break;
  }
  return std::to_string(GetWidth()) + "x" + std::to_string(GetHeight()) + "x" + word;
}

HICON TSubIcon::GetHandle() {
  // A PNG that cannot be an icon image is not handed to the drawing layer,
  // which would take the memory its header asks for.
  if (!FHandle && HasPNGBits() && !PngWithinIconLimits(Bits())) return nullptr;
  if (!FHandle && HasBits())
    FHandle = CreateIconFromResourceEx(Bits().data(), FHead.dwBytesInRes, TRUE, 0x30000, GetWidth(), GetHeight(),
                                       kLR_COLOR);
  return FHandle;
}

std::unique_ptr<THiResIcon> TSubIcon::NewIcon() {
  auto icon = std::make_unique<THiResIcon>();
  if (HICON handle = GetHandle()) icon->SetHandle(handle);
  return icon;
}

void TSubIcon::ReleaseHandle() {
  if (FHandle) DestroyIcon(FHandle);
  FHandle = nullptr;
}

void TSubIcon::Draw(TCanvas* canvas, int x, int y) {
  HICON icon = GetHandle();
  if (icon && canvas) DrawIconEx(canvas->Handle(), x, y, icon, 0, 0, 0, nullptr, DI_NORMAL);
}

void TSubIcon::AssignTo(TPersistent* dest) {
  if (auto* target = dynamic_cast<TSubIcon*>(dest)) {
    if (target == this) return;
    target->ReleaseHandle();
    target->FHead = FHead;
    target->FBits = FHead.dwBytesInRes ? FBits : nullptr;
    target->FHead.dwBytesInRes = static_cast<uint32_t>(target->Bits().size());
    target->FHotspotX = FHotspotX;
    target->FHotspotY = FHotspotY;
    target->FStoreAsPNG = FStoreAsPNG;
    target->FBitsPerPixel = 0;
    return;
  }
  if (AssignSubIconToXbm(*this, dest)) return;
  if (auto* bitmap = dynamic_cast<TBitmap*>(dest)) {
    AssignSubIconToBitmap(*this, *bitmap);
    return;
  }
  TPersistent::AssignTo(dest);
}

void TSubIcon::SaveToStream(TStream& stream) {
  if (!HasBits()) {
    stream.WriteValue<uint8_t>(0);
    return;
  }
  if (FStoreAsPNG && !HasPNGBits()) {
    // The record holds the compressed image; the one in memory stays a DIB.
    TSubIcon encoded;
    EncodePNG(*this, encoded);
    encoded.SaveToStream(stream);
    return;
  }
  stream.WriteValue<uint8_t>(12);
  stream.WriteBuffer(&FHead, sizeof FHead);
  WriteBits(stream);
}

void TSubIcon::LoadFromStream(TStream& stream) {
  ReleaseHandle();
  FBits.reset();
  FHead.dwBytesInRes = 0;
  FBitsPerPixel = 0;
  try {
    if (stream.ReadValue<uint8_t>() == 0) return;
    const auto head = ReadRecord<TIconEntryHead>(stream);
    FHead = head;
    FHead.dwBytesInRes = 0;
    ReadBitsFrom(stream, head.dwBytesInRes);
    FStoreAsPNG = HasPNGBits();
  } catch (const Exception&) {
    FBits.reset();
    FHead.dwBytesInRes = 0;
  }
}

void TSubIcon::SkipRecord(TStream& stream) {
  if (stream.ReadValue<uint8_t>() == 0) return;
  const auto head = ReadRecord<TIconEntryHead>(stream);
  try {
    stream.Seek(head.dwBytesInRes, soCurrent);
  } catch (const Exception&) {
  }
}

void TSubIcon::WriteBits(TStream& stream) const {
  if (HasBits()) stream.WriteBuffer(Bits().data(), static_cast<int64_t>(Bits().size()));
}

void TSubIcon::LoadFromResourceData(TStream& stream, bool isCursor) {
  ReleaseHandle();
  FBits.reset();
  FHead.dwBytesInRes = 0;
  FBitsPerPixel = 0;
  try {
    stream.SetPosition(0);
    int64_t size = stream.Size();
    if (isCursor) {
      FHotspotX = stream.ReadValue<int16_t>();
      FHotspotY = stream.ReadValue<int16_t>();
      size -= 4;
    }
    if (size < 0 || size > 0xFFFFFFFFLL) InvalidImage("an image of 4 GB or more");
    ReadBitsFrom(stream, static_cast<uint32_t>(size));
  } catch (const Exception&) {
    FBits.reset();
    FHead.dwBytesInRes = 0;
  }
  ParseBits();
}

void TSubIcon::LoadFromSingleEntryFile(TStream& stream) {
  ReleaseHandle();
  FBits.reset();
  FHead.dwBytesInRes = 0;
  FBitsPerPixel = 0;
  try {
    stream.SetPosition(10);
    const uint32_t size = stream.ReadValue<uint32_t>();
    stream.SetPosition(18);
    ReadBitsFrom(stream, size);
  } catch (const Exception&) {
    FBits.reset();
    FHead.dwBytesInRes = 0;
  }
  ParseBits();
}

void TSubIcon::MarkAsMacImage(bool on) {
  FHotspotX = on ? kMacImageMarker : 0;
  if (FHotspotY != kMacHiResMarker) FHotspotY = 0;
}

void TSubIcon::MarkAsMacHiResElement(bool on) {
  if (on) {
    FHotspotX = kMacImageMarker;
    FHotspotY = kMacHiResMarker;
  } else {
    FHotspotY = 0;
  }
}
