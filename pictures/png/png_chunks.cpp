/*
 * Implements PNG chunk objects and their registry. Each TChunk keeps its raw payload:
 * TChunk::LoadFromStream reads it and checks the CRC, subclasses then parse it, and every save
 * goes through WriteChunk. IHDR holds the DIB header and the pixel and alpha buffers, while PLTE,
 * gAMA and tRNS read or write state kept in that header or in the owning image, such as palette
 * colours and gamma tables. As a result, a gAMA chunk affects only palettes read after it.
 * NewChunkForName builds chunks by name from registered factories and registers the standard ones
 * on first use.
 */
#include "pictures/png/png_chunks.h"

#include <isa-l/crc.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "pictures/png/png_image.h"
#include "platform/rtl/rounding.h"

// ---------------------------------------------------------------- errors

std::string PngZlibCodeText(int code) {
  // Known zlib return codes get a name along with the number; any other code shows only its number
  // in parentheses.
  switch (code) {
    case 0: return "(0)";
    case 1: return "stream end (1)";
    case 2: return "need dictionary (2)";
    case -1: return "file error (-1)";
    case -2: return "stream error (-2)";
    case -3: return "data error (-3)";
    case -4: return "insufficient memory (-4)";
    case -5: return "buffer error (-5)";
    case -6: return "incompatible version (-6)";
    default: return "(" + std::to_string(code) + ")";
  }
}

void RaisePngZlibError(int code) {
  // The exception's default message is kept, and the code's text is appended on a new line.
  throw EPNGZLIBError(std::string(EPNGZLIBError().Message()) + "\r\n Description: " + PngZlibCodeText(code));
}

// ---------------------------------------------------------------- CRC

uint32_t Crc32Update(uint32_t crc, const void* bytes, size_t count) {
  // ISA-L's gzip CRC is this very CRC with the pre- and post-complement built
  // in; it folds with carry-less multiplies where the processor has them, several
  // times as fast as zlib's tables over a photograph's megabytes of data.
  if (count == 0) return crc;
  // Complementing around the call keeps crc as the raw running register: callers start from
  // 0xFFFFFFFF and complement once at the end, as ChunkCrc does.
  return ~crc32_gzip_refl(~crc, static_cast<const unsigned char*>(bytes), count);
}

uint32_t ChunkCrc(const char* name, const void* data, size_t count) {
  // A chunk's CRC covers its four name bytes and then its data, never the length field.
  uint32_t crc = Crc32Update(0xFFFFFFFFu, name, 4);
  return ~Crc32Update(crc, data, count);
}

// Visits chunks starting at the offset from. A chunk cut off by the end of data is still visited,
// with Present giving the body bytes that are there and Whole false, and the walk then stops
// without moving at. For a size of 20 and a first length of 100, Present is 12 and the walk
// returns from. CRCs are not checked.
size_t WalkPngChunks(const uint8_t* data, size_t size, size_t from,
                     const std::function<bool(const TPngChunkSpan& chunk)>& visit) {
  size_t at = from;
  while (data != nullptr && at <= size && size - at >= 8) {
    TPngChunkSpan c;
    c.Length = ReadBE32(data + at);
    c.Name = data + at + 4;
    c.Body = data + at + 8;
    c.Present = size_t(std::min<uint64_t>(c.Length, size - at - 8));
    // The sum is 64-bit, so a length near 2^32 cannot wrap into a small value.
    c.Whole = uint64_t(c.Length) + 12 <= size - at;
    const bool go = visit(c);
    if (!c.Whole) break;
    at += 12 + size_t(c.Length);
    // A visit that returns false still moves at past its chunk, and so does IEND.
    if (!go || std::memcmp(c.Name, "IEND", 4) == 0) break;
  }
  return at;
}

TChunkName MakeChunkName(const char* text) {
  TChunkName n{};
  std::memcpy(n.data(), text, 4);
  return n;
}

// ---------------------------------------------------------------- buffer

void TPngBuffer::Allocate(size_t size) {
  Release();
  FData = NewSharedBits(size);
  if (!FData) throw EPNGOutMemory();
  FSize = size;
}

void TPngBuffer::Release() {
  FData.reset();
  FSize = 0;
}

// Copy-on-write: a block shared with other holders is copied first, so writes through the returned
// pointer never show in them.
uint8_t* TPngBuffer::Own() {
  if (SharedWithOthers(FData)) {
    TSharedBits own = CopySharedBits(FData, FSize);
    if (!own) throw EPNGOutMemory();
    FData = std::move(own);
  }
  return FData.get();
}

// ---------------------------------------------------------------- TChunk

TChunk::TChunk(TPNGImage* owner) : TChunk(owner, "") {}

// A class name is used only when it is exactly four characters long; otherwise FChunkName is not
// set here.
TChunk::TChunk(TPNGImage* owner, const char* className) : FOwnerImage(owner) {
  if (std::strlen(className) == 4) FChunkName = MakeChunkName(className);
  SetDataSize(0);
}

TChunk::~TChunk() { std::free(FPayload); }

std::unique_ptr<TChunk> TChunk::NewSameClass(TPNGImage* owner) const { return std::make_unique<TChunk>(owner); }

// Negative sizes count as 0. realloc keeps the bytes up to the new size, and on failure the old
// payload and size stay as they were.
void TChunk::SetDataSize(int32_t n) {
  if (n < 0) n = 0;
  // One spare byte keeps the buffer valid (and a text chunk terminable) when empty.
  auto* p = static_cast<uint8_t*>(std::realloc(FPayload, size_t(n) + 1));
  if (!p) throw EPNGOutMemory();
  FPayload = p;
  FPayloadSize = n;
}

TChunkIHDR* TChunk::OwnerHeader() const { return FOwnerImage ? FOwnerImage->Header() : nullptr; }

// Only the name and payload are copied; subclasses copy their parsed fields in their own Assign.
void TChunk::Assign(TChunk* source) {
  FChunkName = source->FChunkName;
  SetDataSize(source->FPayloadSize);
  if (FPayloadSize > 0) std::memcpy(FPayload, source->FPayload, size_t(FPayloadSize));
}

bool TChunk::LoadFromStream(TStream& stream, const TChunkName& name, int32_t length) {
  // The picture's reader checks the length against the stream; a direct caller
  // gets the same protection here.
  if (length < 0 || int64_t(length) + 4 > stream.Remaining()) throw EPngInvalidCRC();
  // The payload is read and then the stored CRC. A bad length and a wrong CRC both throw
  // EPngInvalidCRC.
  SetDataSize(length);
  if (length > 0) stream.ReadBuffer(FPayload, length);
  uint8_t stored[4];
  stream.ReadBuffer(stored, 4);
  if (ReadBE32(stored) != ChunkCrc(name.data(), FPayload, size_t(length))) throw EPngInvalidCRC();
  return true;
}

// Writes the length (big-endian), this chunk's name, the data and a CRC over name and data; the
// data need not be the payload.
void TChunk::WriteChunk(TStream& stream, const void* data, int32_t count) {
  uint8_t head[8];
  WriteBE32(head, uint32_t(count));
  std::memcpy(head + 4, FChunkName.data(), 4);
  stream.WriteBuffer(head, 8);
  if (count > 0) stream.WriteBuffer(data, count);
  uint8_t crc[4];
  WriteBE32(crc, ChunkCrc(FChunkName.data(), data, size_t(count)));
  stream.WriteBuffer(crc, 4);
}

// Writes the payload as it is. tIME and tEXt, and tRNS for indexed images, refresh the payload
// from their fields first, while IHDR and PLTE write their own bytes.
bool TChunk::SaveToStream(TStream& stream) {
  WriteChunk(stream, FPayload, FPayloadSize);
  return true;
}

// ---------------------------------------------------------------- IHDR

int TChunkIHDR::DibBitsFor(uint8_t colorType, uint8_t bitDepth) {
  switch (colorType) {
    case 0:
    case 3:
    case 4:
      switch (bitDepth) {
        case 1: return 1;
        case 2:
        case 4: return 4;  // 2-bit samples live in 4-bit pixels
        case 8:
        case 16: return 8;  // 16-bit samples keep their high byte
        default: return 0;
      }
    case 2:
    case 6: return (bitDepth == 8 || bitDepth == 16) ? 24 : 0;
    default: return 0;
  }
}

// Grey takes 1 to 16 bits and indexed takes 1 to 8; the other three types take only 8 or 16.
bool TChunkIHDR::ValidColorAndDepth(uint8_t colorType, uint8_t bitDepth) {
  switch (colorType) {
    case 0: return bitDepth == 1 || bitDepth == 2 || bitDepth == 4 || bitDepth == 8 || bitDepth == 16;
    case 3: return bitDepth == 1 || bitDepth == 2 || bitDepth == 4 || bitDepth == 8;
    case 2:
    case 4:
    case 6: return bitDepth == 8 || bitDepth == 16;
    default: return false;
  }
}

void TChunkIHDR::FreeImage() {
  FImage.Release();
  FAlpha.Release();
}

// Each call first clears the header info and frees both buffers, so an unsupported layout ends
// with biSize 0 and no pixels.
void TChunkIHDR::PrepareImage(bool withPixels) {
  FBitmapInfo = TPngBitmapInfo{};
  FBitmapInfo.bmiHeader.biSize = 0;
  FBitmapInfo.bmiHeader.biPlanes = 0;
  FreeImage();
  FBytesPerRow = 0;
  FHasPalette = false;
  const int bits = DibBitsFor(FColorType, FBitDepth);
  if (bits == 0 || FWidth < 0 || FHeight < 0) return;

  const int64_t rowBytes = DibRowBytes(FWidth, bits);
  const bool hasAlpha = FColorType == 4 || FColorType == 6;
  // The alpha plane for types 4 and 6 holds one byte per pixel beside the rows. The limit is
  // checked on the 64-bit total before anything is allocated.
  const int64_t total = rowBytes * FHeight + (hasAlpha ? int64_t(FWidth) * FHeight : 0);
  if (rowBytes > INT32_MAX || total > kPngMaxImageBytes) throw EPNGOutMemory();

  BITMAPINFOHEADER& h = FBitmapInfo.bmiHeader;
  h.biSize = 40;
  h.biWidth = FWidth;
  h.biHeight = FHeight;  // positive: the DIB is bottom-up
  h.biPlanes = 1;
  h.biBitCount = WORD(bits);
  h.biCompression = BI_RGB;
  FHasPalette = FColorType == 0 || FColorType == 3 || FColorType == 4;
  FBytesPerRow = int32_t(rowBytes);
  if (!withPixels) return;
  if (hasAlpha) FAlpha.Allocate(size_t(FWidth) * size_t(FHeight));
  FImage.Allocate(size_t(rowBytes) * size_t(FHeight));
}

void TChunkIHDR::NewAlphaPlane() { FAlpha.Allocate(size_t(FWidth) * size_t(FHeight)); }

bool TChunkIHDR::LoadFromStream(TStream& stream, const TChunkName& name, int32_t length) {
  TChunk::LoadFromStream(stream, name, length);
  if (PayloadSize() < 13) throw EPngInvalidIHDR();
  const uint8_t* p = Payload();
  const uint32_t width = ReadBE32(p);
  const uint32_t height = ReadBE32(p + 4);
  if (width > 65535 || height > 65535) throw EPNGSizeExceeds();
  FWidth = int32_t(width);
  FHeight = int32_t(height);
  FBitDepth = p[8];
  FColorType = p[9];
  FCompressionMethod = p[10];
  FFilterMethod = p[11];
  FInterlaceMethod = p[12];
  if (FCompressionMethod != 0) throw EPNGUnknownCompression();
  if (FInterlaceMethod > 1) throw EPNGUnknownInterlace();
  // An empty image, or a colour type and depth the format does not define,
  // has no pixels to decode.
  if (FWidth == 0 || FHeight == 0 || !ValidColorAndDepth(FColorType, FBitDepth)) throw EPngInvalidIHDR();
  if (OwnerImage()) OwnerImage()->SetInterlaceMode(FInterlaceMethod);
  // Pixels are allocated unless the owner decodes straight into BGRA rows.
  PrepareImage(!OwnerImage() || !OwnerImage()->BgraRowsTarget());
  return true;
}

// Writes the 13 header bytes back from the fields; the depth change below stays in FBitDepth after
// the call.
bool TChunkIHDR::SaveToStream(TStream& stream) {
  // 2-bit samples are held as 4-bit DIB pixels and written as 4-bit samples.
  if (FBitDepth == 2) FBitDepth = 4;
  uint8_t d[13];
  WriteBE32(d, uint32_t(FWidth));
  WriteBE32(d + 4, uint32_t(FHeight));
  d[8] = FBitDepth;
  d[9] = FColorType;
  d[10] = FCompressionMethod;
  d[11] = FFilterMethod;
  d[12] = OwnerImage() ? OwnerImage()->InterlaceMode() : FInterlaceMethod;
  WriteChunk(stream, d, 13);
  return true;
}

void TChunkIHDR::Assign(TChunk* source) {
  auto* src = dynamic_cast<TChunkIHDR*>(source);
  if (!src) throw EPngError();
  TChunk::Assign(source);
  FWidth = src->FWidth;
  FHeight = src->FHeight;
  FBitDepth = src->FBitDepth;
  FColorType = src->FColorType;
  FCompressionMethod = src->FCompressionMethod;
  FFilterMethod = src->FFilterMethod;
  FInterlaceMethod = src->FInterlaceMethod;
  PrepareImage();
  // Pixels and alpha are copied up to the shorter buffer, and Own keeps the copy out of any block
  // shared with others.
  if (FImage.Data() && src->FImage.Data())
    std::memcpy(FImage.Own(), src->FImage.Data(), std::min(FImage.Size(), src->FImage.Size()));
  if (FAlpha.Data() && src->FAlpha.Data())
    std::memcpy(FAlpha.Own(), src->FAlpha.Data(), std::min(FAlpha.Size(), src->FAlpha.Size()));
  std::memcpy(FBitmapInfo.bmiColors, src->FBitmapInfo.bmiColors, sizeof(FBitmapInfo.bmiColors));
}

// ---------------------------------------------------------------- PLTE

bool TChunkPLTE::LoadFromStream(TStream& stream, const TChunkName& name, int32_t length) {
  TChunk::LoadFromStream(stream, name, length);
  // The payload must be whole RGB triples, with at most 256 of them.
  if (PayloadSize() % 3 != 0 || PayloadSize() / 3 > 256) throw EPNGInvalidPalette();
  FCount = PayloadSize() / 3;
  TChunkIHDR* header = OwnerHeader();
  // With no header, only the count is kept, because the colours live in the header's bmiColors.
  if (!header) return true;
  const uint8_t* p = Payload();
  // The table in force now: a gAMA chunk acts on the palette only when it came first.
  const uint8_t* gamma = OwnerImage() ? OwnerImage()->DecodeGamma : nullptr;
  auto corrected = [gamma](uint8_t v) { return gamma ? gamma[v] : v; };
  for (int i = 0; i < FCount; i++) {
    RGBQUAD& c = header->BitmapInfo().bmiColors[i];
    c.rgbRed = corrected(p[i * 3]);
    c.rgbGreen = corrected(p[i * 3 + 1]);
    c.rgbBlue = corrected(p[i * 3 + 2]);
    c.rgbReserved = 0;
  }
  return true;
}

bool TChunkPLTE::SaveToStream(TStream& stream) {
  uint8_t d[768];
  TChunkIHDR* header = OwnerHeader();
  const int count = std::clamp(FCount, 0, 256);
  // EncodeGamma maps the gamma-corrected colours back to stored values; with no header, zero
  // colours are written.
  const uint8_t* gamma = OwnerImage() ? OwnerImage()->EncodeGamma : nullptr;
  auto stored = [gamma](uint8_t v) { return gamma ? gamma[v] : v; };
  for (int i = 0; i < count; i++) {
    const RGBQUAD c = header ? header->BitmapInfo().bmiColors[i] : RGBQUAD{};
    d[i * 3] = stored(c.rgbRed);
    d[i * 3 + 1] = stored(c.rgbGreen);
    d[i * 3 + 2] = stored(c.rgbBlue);
  }
  WriteChunk(stream, d, count * 3);
  return true;
}

void TChunkPLTE::Assign(TChunk* source) {
  auto* src = dynamic_cast<TChunkPLTE*>(source);
  if (!src) throw EPngError();
  FCount = src->FCount;
}

uint32_t TChunkPLTE::PaletteEntry(int index) const {
  TChunkIHDR* header = OwnerHeader();
  if (index < 0 || index > FCount - 1 || index > 255 || !header) throw EPngError(kPngNoPaletteEntryText);
  const RGBQUAD& c = header->BitmapInfo().bmiColors[index];
  // Packed as 0x00RRGGBB: red 0x12, green 0x34 and blue 0x56 give 0x123456.
  return uint32_t(c.rgbBlue) | (uint32_t(c.rgbGreen) << 8) | (uint32_t(c.rgbRed) << 16);
}

// ---------------------------------------------------------------- gAMA

TChunkgAMA::TChunkgAMA(TPNGImage* owner) : TChunk(owner, "gAMA") { SetGammaValue(1); }

uint32_t TChunkgAMA::GammaValue() {
  // A payload that is not exactly 4 bytes is reset to 1, and 1 is returned.
  if (PayloadSize() != 4) {
    SetGammaValue(1);
    return 1;
  }
  return ReadBE32(Payload());
}

void TChunkgAMA::SetGammaValue(uint32_t v) {
  SetDataSize(4);
  WriteBE32(Payload(), v);
}

bool TChunkgAMA::LoadFromStream(TStream& stream, const TChunkName& name, int32_t length) {
  TChunk::LoadFromStream(stream, name, length);
  const uint32_t value = GammaValue();
  TPNGImage* owner = OwnerImage();
  if (value == 0 || !owner) return true;
  // The stored value is gamma × 100000: 45455 gives 0.45455 × 2.2 ≈ 1, so the table is nearly
  // identity. A value of 0 leaves the tables as they were.
  const double exponent = 1.0 / (value / 100000.0 * 2.2);
  for (int i = 0; i < 256; i++) {
    const int g = int(Round(255.0 * std::pow(i / 255.0, exponent)));
    const uint8_t gb = uint8_t(std::clamp(g, 0, 255));
    owner->DecodeGamma[i] = gb;
    // EncodeGamma is the inverse map. When several inputs land on one output, the highest i wins,
    // and outputs that are never reached keep their old entries.
    owner->EncodeGamma[gb] = uint8_t(i);
  }
  return true;
}

void TChunkgAMA::Assign(TChunk* source) {
  auto* src = dynamic_cast<TChunkgAMA*>(source);
  if (!src) throw EPngError();
  SetGammaValue(src->GammaValue());
}

// ---------------------------------------------------------------- tRNS

TChunktRNS::TChunktRNS(TPNGImage* owner) : TChunk(owner, "tRNS") { std::memset(FAlpha, 255, sizeof(FAlpha)); }

bool TChunktRNS::LoadFromStream(TStream& stream, const TChunkName& name, int32_t length) {
  TChunk::LoadFromStream(stream, name, length);
  TChunkIHDR* header = OwnerHeader();
  // Only indexed images parse the payload into per-entry alpha, and entries past the count stay
  // 255. Other colour types keep just the raw payload.
  if (header && header->ColorType() == 3) {
    std::memset(FAlpha, 255, sizeof(FAlpha));
    FCount = std::min(PayloadSize(), 256);
    std::memcpy(FAlpha, Payload(), size_t(FCount));
  }
  return true;
}

bool TChunktRNS::SaveToStream(TStream& stream) {
  TChunkIHDR* header = OwnerHeader();
  // For indexed images the payload is rebuilt from FAlpha before writing.
  if (header && header->ColorType() == 3) {
    const int count = std::clamp(FCount, 0, 256);
    SetDataSize(count);
    std::memcpy(Payload(), FAlpha, size_t(count));
  }
  return TChunk::SaveToStream(stream);
}

void TChunktRNS::Assign(TChunk* source) {
  TChunk::Assign(source);
  if (auto* src = dynamic_cast<TChunktRNS*>(source)) {
    FCount = src->FCount;
    std::memcpy(FAlpha, src->FAlpha, sizeof(FAlpha));
  }
}

bool TChunktRNS::HasTransparentEntry() const {
  for (uint8_t a : FAlpha)
    if (a != 255) return true;
  return false;
}

// ---------------------------------------------------------------- tIME

bool TChunktIME::LoadFromStream(TStream& stream, const TChunkName& name, int32_t length) {
  TChunk::LoadFromStream(stream, name, length);
  // Only a 7-byte payload is parsed. Year takes its two bytes in memory order, and SaveToStream
  // writes them back the same way.
  if (PayloadSize() == 7) {
    const uint8_t* p = Payload();
    std::memcpy(&Year, p, 2);
    Month = p[2];
    Day = p[3];
    Hour = p[4];
    Minute = p[5];
    Second = p[6];
  }
  return true;
}

bool TChunktIME::SaveToStream(TStream& stream) {
  SetDataSize(7);
  uint8_t* p = Payload();
  std::memcpy(p, &Year, 2);
  p[2] = Month;
  p[3] = Day;
  p[4] = Hour;
  p[5] = Minute;
  p[6] = Second;
  return TChunk::SaveToStream(stream);
}

// ---------------------------------------------------------------- tEXt

bool TChunktEXt::LoadFromStream(TStream& stream, const TChunkName& name, int32_t length) {
  TChunk::LoadFromStream(stream, name, length);
  FKeyword.clear();
  FText.clear();
  // The keyword runs to the first zero byte and the text follows it. With no zero, the whole
  // payload is the keyword, and a payload of 2 bytes or fewer leaves both empty.
  if (PayloadSize() > 2) {
    const char* p = reinterpret_cast<const char*>(Payload());
    const size_t n = size_t(PayloadSize());
    const void* zero = std::memchr(p, 0, n);
    const size_t k = zero ? size_t(static_cast<const char*>(zero) - p) : n;
    FKeyword.assign(p, k);
    if (k < n) FText.assign(p + k + 1, n - k - 1);
  }
  return true;
}

bool TChunktEXt::SaveToStream(TStream& stream) {
  const std::string data = FKeyword + std::string(1, '\0') + FText;
  // The keyword, one zero byte and the text must together fit within kPngMaxChunkLength.
  if (data.size() > size_t(kPngMaxChunkLength)) throw EPNGOutMemory();
  SetDataSize(int32_t(data.size()));
  std::memcpy(Payload(), data.data(), data.size());
  return TChunk::SaveToStream(stream);
}

void TChunktEXt::Assign(TChunk* source) {
  TChunk::Assign(source);
  if (auto* src = dynamic_cast<TChunktEXt*>(source)) {
    FKeyword = src->FKeyword;
    FText = src->FText;
  }
}

// ---------------------------------------------------------------- list

TChunk* TPNGPointerList::Append(std::unique_ptr<TChunk> chunk) {
  // The list owns every chunk; the returned pointer stays valid only while the chunk stays in the
  // list.
  FItems.push_back(std::move(chunk));
  return FItems.back().get();
}

TChunk* TPNGPointerList::GetItem(uint32_t index) const {
  return index < FItems.size() ? FItems[index].get() : nullptr;
}

void TPNGPointerList::SetItem(uint32_t index, std::unique_ptr<TChunk> chunk) {
  if (index < FItems.size()) FItems[index] = std::move(chunk);
}

void TPNGPointerList::TakeOver(TPNGPointerList& other) {
  if (&other == this) return;
  SetCount(0);
  FItems = std::move(other.FItems);
  other.FItems.clear();
  for (auto& chunk : FItems)
    if (chunk) chunk->SetOwnerImage(FOwner);
}

void TPNGPointerList::SetCount(int32_t n) {
  if (n <= 0) {
    // Free from the back: later chunks may look at the header while going.
    while (!FItems.empty()) FItems.pop_back();
    return;
  }
  while (FItems.size() > size_t(n)) FItems.pop_back();
  FItems.resize(size_t(n));
}

// ---------------------------------------------------------------- registry

namespace {

struct TChunkClassEntry {
  std::string name;
  TChunkFactory factory;
};

struct TChunkRegistry {
  std::mutex lock;
  std::vector<TChunkClassEntry> classes;
  bool standardDone = false;
};

TChunkRegistry& Registry() {
  static TChunkRegistry registry;
  return registry;
}

void EnsureStandardClasses() {
  bool needed;
  {
    std::lock_guard<std::mutex> guard(Registry().lock);
    needed = !Registry().standardDone;
    Registry().standardDone = true;
  }
  // The flag is set under the lock, but registration runs outside it, since RegisterChunkClass
  // takes the same non-recursive mutex.
  if (needed) RegisterStandardChunkClasses();
}

}  // namespace

void RegisterChunkClass(const std::string& name, TChunkFactory factory) {
  std::lock_guard<std::mutex> guard(Registry().lock);
  Registry().classes.push_back({name, std::move(factory)});
}

void RegisterStandardChunkClasses() {
  {
    std::lock_guard<std::mutex> guard(Registry().lock);
    // Setting the flag here stops NewChunkForName from registering the standard set again.
    Registry().standardDone = true;
  }
  RegisterChunkClass<TChunkIEND>();
  RegisterChunkClass<TChunkIHDR>();
  RegisterChunkClass<TChunkIDAT>();
  RegisterChunkClass<TChunkPLTE>();
  RegisterChunkClass<TChunkgAMA>();
  RegisterChunkClass<TChunktRNS>();
  RegisterChunkClass<TChunktIME>();
  RegisterChunkClass<TChunktEXt>();
}

void ReleaseChunkClasses() {
  std::lock_guard<std::mutex> guard(Registry().lock);
  Registry().classes.clear();
  Registry().standardDone = false;
}

std::unique_ptr<TChunk> NewChunkForName(TPNGImage* owner, const TChunkName& name) {
  EnsureStandardClasses();
  const std::string text = ChunkNameText(name);
  TChunkFactory factory;
  {
    // Lookup runs in registration order and the first matching name wins, so a later registration
    // under the same name is never used.
    std::lock_guard<std::mutex> guard(Registry().lock);
    for (const auto& entry : Registry().classes)
      if (entry.name == text) {
        // The factory is copied out so that it runs after the lock is released.
        factory = entry.factory;
        break;
      }
  }
  // Names with no factory get a plain TChunk that keeps the raw payload; both kinds take the given
  // name.
  std::unique_ptr<TChunk> chunk = factory ? factory(owner) : std::make_unique<TChunk>(owner);
  chunk->SetChunkName(name);
  return chunk;
}
