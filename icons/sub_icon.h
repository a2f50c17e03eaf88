#pragma once
// TSubIcon: one image of an icon or cursor, held as the raw bytes that an ICO
// file or an RT_ICON resource stores (a packed DIB with its AND mask, or a whole
// PNG stream), with the head of its directory entry, the cursor hotspot and a
// Windows icon handle made on first use.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/graphics/gdi.h"
#include "platform/graphics/graphics_canvas.h"
#include "platform/graphics/icon_directory.h"
#include "platform/graphics/png_header.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/object.h"
#include "platform/rtl/streams.h"
#include "platform/win/win_types.h"
#include "platform/rtl/byte_order.h"

QV_ASSERT_LITTLE_ENDIAN_HOST();

class TResourceModule;
class TReader;
class TWriter;
class THiResIcon;

// A stream over an image's own bits, read without copying them; writes write
// nothing, as TCustomMemoryStream's do over memory it does not own.
using THCustomMemoryStream = TCustomMemoryStream;

// The directory structures (TIconDirHeader, TIconDirEntry, TIconGroupEntry)
// are platform/graphics/icon_directory.h's.

// Hotspot words that mark images taken from Mac icons.
inline constexpr int16_t kMacImageMarker = static_cast<int16_t>(0xFC17);
inline constexpr int16_t kMacHiResMarker = static_cast<int16_t>(0xFC16);
// The largest side an image may have; larger ones are refused as "Invalid image".
inline constexpr uint32_t kMaxIconSide = 5999;
inline constexpr const char* kInvalidImage = "Invalid image";

// What a refused image raises: the user sees kInvalidImage, a reader or a
// test asks which rule refused it.
class EIconImageRefused : public ERefused<Exception> {
public:
  explicit EIconImageRefused(const char* reason) : ERefused(kInvalidImage, reason) {}
};

// Where the parts of a DIB icon image lie in its bytes: the info header (its
// height counts colour rows and mask rows), the colour table or bit-field
// masks, the colour rows, then the AND mask, which may be cut short (what is
// missing reads as opaque).
struct TIconDibLayout {
  BITMAPINFOHEADER header{};
  int width = 0;
  int height = 0;  // of the image: half the header's
  int bpp = 0;
  size_t headerBytes = 0;  // header and colour table (or bit-field masks)
  size_t colourBytes = 0;
  size_t maskBytes = 0;
  size_t maskPresent = 0;  // mask bytes the data really holds
};
// The one reading of an icon DIB that the icon model, the icon picture
// classes and the renderer share: the header and colour rows must be held by
// the data, the sides within kMaxIconSide, the depth one with pixels and the
// compression plain (or bit fields at 16 and 32 bits). Returns nullptr when
// the image is sound, else why it is refused.
const char* ReadIconDibLayout(const uint8_t* bytes, size_t size, TIconDibLayout& layout);

// How many of the count bytes at at (inside a stream) an icon image takes as
// its own: a DIB's header, colour table, colour rows and mask, a PNG stream up
// to its end chunk (found within 4,096 chunks); count where the image does not
// say less (it is refused when parsed, or holds no more). What the image at a
// place says does not depend on the count an entry states, so it is worked
// out once per place: a directory whose entries name one place under many
// sizes looks at the image there once, and a PNG's chunk headers are taken
// from a window of the stream read a block at a time, never one read each.
// One of these serves one stream.
class TIconImageLengths {
public:
  uint32_t OwnLength(TStream& stream, int64_t at, uint32_t count);
  // The size of the stream, asked of it once: a file stream answers with
  // three seeks, and a directory of 65,535 images would ask on every one.
  int64_t StreamSize(TStream& stream);
  // The same where it is known without reading the stream; false otherwise.
  bool KnownOwnLength(int64_t at, uint32_t count, uint32_t& own) const;

private:
  // What the image at one place says of its length.
  struct TPlace {
    // The length it names: a DIB's parts, a PNG's end; kNone where it names
    // none (the entry's count is its length).
    uint64_t length = kNone;
    // A PNG whose chunks were walked only up to next (the offset of the next
    // chunk header from the place), chunks of them; nextEnd is where that
    // chunk ends when its header has been read (0 when not).
    bool walking = false;
    uint64_t next = 8;
    uint64_t nextEnd = 0;
    int chunks = 0;
  };
  static constexpr uint64_t kNone = UINT64_MAX;
  static bool Answer(const TPlace& place, uint32_t count, uint32_t& own);
  void WalkPng(TStream& stream, int64_t streamSize, int64_t at, uint32_t count, TPlace& place,
               std::vector<uint8_t> window);

  std::map<int64_t, TPlace> FPlaces;
  TStream* FSized = nullptr;  // the stream whose size FSize is
  int64_t FSize = 0;
};

// The bytes of an image. Images that hold the same bytes (copies of one
// another, the entries of a directory that name the same span of a file)
// share one of these, and with it what decoding its PNG found: bytes named
// many times are held once and decoded once. The bytes never change.
class TIconBits {
public:
  explicit TIconBits(std::vector<uint8_t> bytes) : FBytes(std::move(bytes)) {}
  const std::vector<uint8_t>& Bytes() const { return FBytes; }

  // What decoding the PNG gave: nullptr and the decoded image's planes, bit
  // count and colour count, or why it does not decode.
  struct TPngDecode {
    const char* refusal = nullptr;
    uint16_t planes = 0;
    int16_t bitCount = 0;
    uint8_t colourCount = 0;
  };
  // The decode for key (the entry bit counts the decoder tells apart give
  // different images), made by decode on the first request.
  template <class F> TPngDecode Decoded(int key, F&& decode) const {
    std::lock_guard<std::mutex> hold(FLock);
    auto found = FDecodes.find(key);
    if (found == FDecodes.end()) found = FDecodes.emplace(key, decode()).first;
    return found->second;
  }

private:
  std::vector<uint8_t> FBytes;
  mutable std::mutex FLock;
  mutable std::map<int, TPngDecode> FDecodes;
};

// The bytes one read takes out of a stream. An entry takes its image's own
// bytes (TIconImageLengths), and an image at the same place and of the same
// own length as one read before shares its bytes, however many entries name
// it under whatever stated sizes: one copy per distinct span. The distinct
// bytes taken stay within a budget: a directory whose entries claim far more
// than its data is refused there, rather than copied over and over, and once
// the budget has refused a span every later new span is refused unread.
// Records that hold equal bytes share them too (Intern).
class TIconSpans {
public:
  // The budget of reads that take each resource of a module whole: the
  // module's own bytes bound them.
  static constexpr int64_t kEveryResourceOnce = INT64_MAX;
  // The budget of reads out of dataSize bytes. Spans of a sound file may
  // overlap (writers that state a size running to the end of the data,
  // entries whose images fail to parse and so take all they state), so the
  // budget is not what the data holds but a multiple of it: such spans are
  // read, and a hostile directory still takes no more than 16 times its data.
  // No fixed allowance on top: the frames of an animated cursor each have a
  // budget of their own, and an allowance each would add up.
  static int64_t BudgetFor(int64_t dataSize) { return dataSize * 16; }
  explicit TIconSpans(int64_t budget) : FBudget(budget) {}
  // The count bytes at at; raises EIconImageRefused when the stream does not
  // hold them or they would pass the budget.
  std::shared_ptr<const TIconBits> Read(TStream& stream, int64_t at, uint32_t count);
  // The size of the stream these spans serve, asked of it once.
  int64_t StreamSize(TStream& stream) { return FLengths.StreamSize(stream); }
  // The count bytes at data, memory that stays put while the read lasts (a
  // module's resource).
  std::shared_ptr<const TIconBits> Take(const uint8_t* data, uint32_t count);
  // bits, or bytes equal to them taken before.
  std::shared_ptr<const TIconBits> Intern(std::shared_ptr<const TIconBits> bits);

private:
  std::shared_ptr<const TIconBits> Charge(std::vector<uint8_t> bytes);

  // By place and own length.
  std::map<std::pair<int64_t, uint32_t>, std::shared_ptr<const TIconBits>> FRead;
  std::map<std::pair<const uint8_t*, uint32_t>, std::shared_ptr<const TIconBits>> FTaken;
  std::multimap<size_t, std::shared_ptr<const TIconBits>> FByContent;
  TIconImageLengths FLengths;
  int64_t FBudget;
  bool FSpent = false;  // the budget has refused a span
};

class TSubIcon : public TPersistent {
public:
  TSubIcon() = default;
  ~TSubIcon() override;
  TSubIcon(const TSubIcon&) = delete;
  TSubIcon& operator=(const TSubIcon&) = delete;

  // A deep copy of the same class: head, bits, hotspot, a copy of the handle and
  // the store-as-PNG flag.
  virtual std::unique_ptr<TSubIcon> CreateCopy() const;

  // The loaders behind the constructors that read a stream, a directory entry
  // or a module's resource. Each starts from the empty state and ends with
  // ParseBits, whose exception reaches the caller. Every size read from the
  // stream is checked against what the stream holds before anything is
  // allocated.
  void LoadBitsStream(TStream& stream);
  // With spans, the bits come through them (shared with the entries before
  // that named the same bytes, and within their budget).
  void LoadDirEntry(TStream& stream, int64_t base, TIconSpans* spans = nullptr);
  void LoadEntryAndStream(TStream& stream, const TIconEntryHead& head);
  void LoadEntryKeepPosition(TStream& stream, const TIconEntryHead& head);
  void LoadCursorDirEntry(TStream& stream, const TIconDirHeader& header, int64_t base, TIconSpans* spans = nullptr);
  // The head given and bits shared with other images, then ParseBits.
  void LoadEntryAndBits(const TIconEntryHead& head, std::shared_ptr<const TIconBits> bits);
  // From a 14-byte group entry and the RT_ICON or RT_CURSOR resource it names;
  // with spans, images of the resource share its bytes.
  void LoadModuleResource(TStream& groupStream, HMODULE module, TIconSpans* spans = nullptr);
  void LoadResourceModuleEntry(TStream& groupStream, const TResourceModule& resourceModule);
  void LoadCursorResource(TStream& groupStream, HMODULE module, TIconSpans* spans = nullptr);

  template <class T = TSubIcon> static std::unique_ptr<T> CreateFromBitsStream(TStream& stream) {
    auto p = std::make_unique<T>();
    p->LoadBitsStream(stream);
    return p;
  }
  template <class T = TSubIcon> static std::unique_ptr<T> CreateFromDirEntry(TStream& stream) {
    auto p = std::make_unique<T>();
    p->LoadDirEntry(stream, 0);
    return p;
  }
  template <class T = TSubIcon> static std::unique_ptr<T> CreateFromDirEntryAt(TStream& stream, int64_t base) {
    auto p = std::make_unique<T>();
    p->LoadDirEntry(stream, base);
    return p;
  }
  template <class T = TSubIcon>
  static std::unique_ptr<T> CreateFromEntryAndStream(TStream& stream, const TIconEntryHead& head) {
    auto p = std::make_unique<T>();
    p->LoadEntryAndStream(stream, head);
    return p;
  }
  template <class T = TSubIcon>
  static std::unique_ptr<T> CreateFromEntryKeepPosition(TStream& stream, const TIconEntryHead& head) {
    auto p = std::make_unique<T>();
    p->LoadEntryKeepPosition(stream, head);
    return p;
  }
  template <class T = TSubIcon>
  static std::unique_ptr<T> CreateFromCursorDirEntry(TStream& stream, const TIconDirHeader& header) {
    auto p = std::make_unique<T>();
    p->LoadCursorDirEntry(stream, header, 0);
    return p;
  }
  template <class T = TSubIcon>
  static std::unique_ptr<T> CreateFromCursorDirEntryAt(TStream& stream, const TIconDirHeader& header,
                                                        int64_t base) {
    auto p = std::make_unique<T>();
    p->LoadCursorDirEntry(stream, header, base);
    return p;
  }

  template <class T = TSubIcon>
  static std::unique_ptr<T> CreateFromModuleResource(TStream& groupStream, HMODULE module) {
    auto p = std::make_unique<T>();
    p->LoadModuleResource(groupStream, module);
    return p;
  }
  template <class T = TSubIcon>
  static std::unique_ptr<T> CreateFromResourceModule(TStream& groupStream, const TResourceModule& resourceModule) {
    auto p = std::make_unique<T>();
    p->LoadResourceModuleEntry(groupStream, resourceModule);
    return p;
  }
  template <class T = TSubIcon>
  static std::unique_ptr<T> CreateFromCursorResource(TStream& groupStream, HMODULE module) {
    auto p = std::make_unique<T>();
    p->LoadCursorResource(groupStream, module);
    return p;
  }

  // Fills the head from the bits and validates them ("Invalid image").
  void ParseBits();

  int GetWidth() const;
  int GetHeight() const;
  int GetBitsPerPixel();
  bool HasPNGBits() const;
  std::string GetDescription();

  HICON GetHandle();
  void ReleaseHandle();
  void DetachHandle() { FHandle = nullptr; }
  // A true-size icon over this image's handle (an empty icon when the image
  // makes none). The icon then owns the handle too: a caller that keeps it
  // calls DetachHandle, so that the handle has one owner.
  virtual std::unique_ptr<THiResIcon> NewIcon();
  void Draw(TCanvas* canvas, int x, int y);

  // Image records of project files, and the same with the hotspot for the
  // component streaming.
  void SaveToStream(TStream& stream);
  void LoadFromStream(TStream& stream);
  static void SkipRecord(TStream& stream);
  void WriteBits(TStream& stream) const;
  void LoadFromResourceData(TStream& stream, bool isCursor);
  void LoadFromSingleEntryFile(TStream& stream);
  // The record of component streams: the image record with the hotspot words
  // between head and bits (icon_resources.cpp).
  void WriteToFiler(TWriter& writer) const;
  void ReadFromFiler(TReader& reader);

  bool IsMacHiResElement() const { return FHotspotY == kMacHiResMarker; }
  // The hotspot the image points at. The words of an image taken from a Mac
  // icon hold its markers, not a hotspot: such an image points at 0, 0.
  std::pair<int16_t, int16_t> PointedHotspot() const {
    if (FHotspotX == kMacImageMarker || IsMacHiResElement()) return {0, 0};
    return {FHotspotX, FHotspotY};
  }
  void MarkAsMacImage(bool on);
  void MarkAsMacHiResElement(bool on);

  // Direct access for the containers of the icon model.
  const TIconEntryHead& Head() const { return FHead; }
  TIconEntryHead& Head() { return FHead; }
  const std::vector<uint8_t>& Bits() const;
  bool HasBits() const { return !Bits().empty(); }
  uint32_t BytesInRes() const { return FHead.dwBytesInRes; }
  // Replaces the bits (and bytes in resource) without parsing them.
  void SetBits(std::vector<uint8_t> bits);
  void ClearBits();
  // The bits become equal bytes that spans took before, when there are such.
  void ShareBits(TIconSpans& spans);
  int16_t HotspotX() const { return FHotspotX; }
  int16_t HotspotY() const { return FHotspotY; }
  void SetHotspot(int16_t x, int16_t y) {
    FHotspotX = x;
    FHotspotY = y;
  }
  bool StoreAsPNG() const { return FStoreAsPNG; }
  void SetStoreAsPNG(bool value) { FStoreAsPNG = value; }
  void ClearBitsPerPixelCache() { FBitsPerPixel = 0; }

protected:
  void AssignTo(TPersistent* dest) override;
  void ResetState();
  // Reads count bytes of bits from the stream's position after checking that
  // the stream holds them.
  void ReadBitsFrom(TStream& stream, uint32_t count);
  // Reads an entry's bits at an absolute position, returns to after and parses.
  void ReadEntryBits(TStream& stream, int64_t at, uint32_t count, int64_t after, TIconSpans* spans);
  void TakeBits(std::shared_ptr<const TIconBits> bits);

private:
  friend void CopySubIconInto(const TSubIcon& source, TSubIcon& target);
  void UpdateBitsPerPixel();
  void TakeHeadOfDecodedPng();

  int32_t FBitsPerPixel = 0;
  HICON FHandle = nullptr;
  TIconEntryHead FHead;
  std::shared_ptr<const TIconBits> FBits;  // none without bits
  int16_t FHotspotX = 0;
  int16_t FHotspotY = 0;
  bool FStoreAsPNG = false;
};
void CopySubIconInto(const TSubIcon& source, TSubIcon& target);  // head, bits, hotspot and flag, reparsed

// The subclasses record where an image came from; none adds anything.
class TFileIconImage : public TSubIcon {
public:
  std::unique_ptr<TSubIcon> CreateCopy() const override;
};
class TResourceIconImage : public TSubIcon {
public:
  std::unique_ptr<TSubIcon> CreateCopy() const override;
};
class TSubCursor : public TSubIcon {
public:
  std::unique_ptr<TSubIcon> CreateCopy() const override;
};
class TFileCursorImage : public TSubCursor {
public:
  std::unique_ptr<TSubIcon> CreateCopy() const override;
};
class TResourceCursorImage : public TSubCursor {
public:
  std::unique_ptr<TSubIcon> CreateCopy() const override;
};

