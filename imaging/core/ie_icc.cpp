/*
 * Colour management on top of the lcms2 engine. TIEICC owns a profile's raw bytes, the engine
 * profile opened from them and one cached transform. The transform is rebuilt whenever the input
 * layout, output layout, intent, flags or destination profile differ from the last call. Transform
 * widens the caller's 8- or 16-bit pixels into 16-bit engine records, converts them in chunks and
 * narrows the result to BGR or inverted CMYK. A process-wide CMYK holder and sRGB holder serve the
 * CMYK/RGB row functions under one mutex, with plain conversions as the fallback, and
 * ConvertRowColorSpace lets image readers use embedded profiles or direct per-layout conversions.
 */
#include "imaging/core/ie_icc.h"

#include <lcms2.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "imaging/core/ie_colorspace.h"
#include "imaging/core/ie_pixel_convert.h"
#include "imaging/core/ie_startup.h"
#include "platform/rtl/streams.h"
#include "platform/win/resources.h"
#include "platform/rtl/byte_order.h"

// While false, ConvertRowColorSpace skips profiles and uses its direct conversions.
bool ReaderProfileManagement = false;
// While true, the CMYK/RGB row functions try the shared holders before the plain conversions.
bool CMYKProfileConversion = true;
// Expands the built-in profile resource; while it is null, LoadBuiltinCMYK loads nothing.
TIEProfileInflater IEBuiltinProfileInflater = nullptr;

namespace {

// Longest description or rights text taken from a profile, and the largest tag
// that may hold one.
constexpr size_t kMaxText = 1000;
// ParseTexts ignores a profile that declares more tags than this, which bounds its loop.
constexpr uint32_t kMaxTags = 1000;
// Pixels converted per engine call: the 16-bit records of a long row are made
// in pieces of this size.
constexpr int kChunk = 1024;


// The class keeps engine handles as void*; these casts turn them back into engine handle types.
cmsHPROFILE AsProfile(void* p) { return static_cast<cmsHPROFILE>(p); }
cmsHTRANSFORM AsTransform(void* t) { return static_cast<cmsHTRANSFORM>(t); }

// The engine's record type for a layout; 0 when the layout has none.
cmsUInt32Number EngineFormat(int code) {
  // Every record uses 16 bits per sample, so Widen and Narrow handle all layouts in one shape. BGR
  // maps to RGB_16 because Widen and Narrow do the reordering.
  switch (code) {
    case kIccRGB:
    case kIccBGR:
    case kIccRGB48:
    case kIccRGB48BE: return TYPE_RGB_16;
    case kIccInvCMYK:
    case kIccCMYK6: return TYPE_CMYK_16;
    case kIccLab: return TYPE_Lab_16;
    case kIccGray: return TYPE_GRAY_16;
    // A three-channel space of whatever kind the profile says.
    case kIccYCbCr: return COLORSPACE_SH(PT_ANY) | CHANNELS_SH(3) | BYTES_SH(2);
    default: return 0;
  }
}

// Samples per engine record. These counts must agree with EngineFormat so that the buffers in
// Transform match what the engine reads and writes.
int RecordChannels(int code) {
  switch (code) {
    case kIccInvCMYK:
    case kIccCMYK6: return 4;
    case kIccGray: return 1;
    default: return 3;
  }
}

// Bytes of one pixel of a layout.
int PixelBytes(int code) {
  // The stride of one pixel in the caller's rows, separate from the 16-bit record size.
  switch (code) {
    case kIccInvCMYK: return 4;
    case kIccCMYK6:
    case kIccRGB48:
    case kIccRGB48BE: return 6;
    case kIccGray: return 1;
    default: return 3;
  }
}

// One pixel into 16-bit samples: bytes times 257, words as they are.
void Widen(int code, const uint8_t* s, uint16_t* r) {
  // Multiplying by 257 maps 0..255 exactly onto 0..65535: 255 gives 65535 and 128 gives 32896.
  // Inverted CMYK is flipped back to ink amounts first.
  switch (code) {
    case kIccRGB:
    case kIccYCbCr:
      for (int k = 0; k < 3; ++k) r[k] = uint16_t(s[k] * 257);
      break;
    case kIccBGR:
      for (int k = 0; k < 3; ++k) r[k] = uint16_t(s[2 - k] * 257);
      break;
    case kIccInvCMYK:
      for (int k = 0; k < 4; ++k) r[k] = uint16_t((255 - s[k]) * 257);
      break;
    case kIccCMYK6:
      for (int k = 0; k < 4; ++k) r[k] = uint16_t(s[k] * 257);
      break;
    case kIccLab:
      // a and b are signed bytes; the engine's records put 0 at 0x8080.
      r[0] = uint16_t(s[0] * 257);
      r[1] = uint16_t((int8_t(s[1]) + 128) * 257);
      r[2] = uint16_t((int8_t(s[2]) + 128) * 257);
      break;
    case kIccGray: r[0] = uint16_t(s[0] * 257); break;
    case kIccRGB48:
      for (int k = 0; k < 3; ++k) r[k] = ReadLE16(s + 2 * k);
      break;
    case kIccRGB48BE:
      for (int k = 0; k < 3; ++k) r[k] = ReadBE16(s + 2 * k);
      break;
    default: break;
  }
}

// The high bytes of the converted samples into the output layout.
void Narrow(int code, const uint16_t* r, uint8_t* d) {
  // Only BGR and inverted CMYK are written; Transform rejects every other output layout before
  // this is reached. The xor flips inverted CMYK again, so zero ink comes out as 255.
  if (code == kIccBGR) {
    for (int k = 0; k < 3; ++k) d[k] = uint8_t(r[2 - k] >> 8);
  } else if (code == kIccInvCMYK) {
    for (int k = 0; k < 4; ++k) d[k] = uint8_t((r[k] >> 8) ^ 0xFF);
  }
}

// The text of a tag: zero-terminated, starting skip bytes into the tag data and
// ending inside it. Anything else counts as damage and gives no text.
std::string TagText(const std::vector<uint8_t>& raw, uint32_t offset, uint32_t size, uint32_t skip) {
  // The caller has already checked that offset and size lie inside raw, so only the header skip
  // needs checking here.
  if (size < skip) return {};
  const uint8_t* begin = raw.data() + offset + skip;
  const uint8_t* end = raw.data() + offset + size;
  // A tag with no terminator, or text of kMaxText bytes or more, gives an empty string.
  const uint8_t* zero = std::find(begin, end, uint8_t(0));
  if (zero == end || size_t(zero - begin) >= kMaxText) return {};
  return std::string(begin, zero);
}

}  // namespace

TIEICC::TIEICC() = default;
// Destruction runs through Clear, so the transform is freed before the profile it was built from.
TIEICC::~TIEICC() { Clear(); }

// Copies the bytes, so the caller's buffer may be released afterwards. A null or empty buffer
// leaves no engine profile. The result is IsValid() after opening.
bool TIEICC::LoadFromBuffer(const uint8_t* buffer, int64_t length) {
  Clear();
  if (buffer && length > 0) FRaw.assign(buffer, buffer + length);
  OpenProfile();
  return IsValid();
}

// An sRGB holder has no raw bytes, so its copy is recreated from the engine instead of from FRaw.
// Self-assignment does nothing, and a null source leaves this holder cleared.
void TIEICC::Assign(const TIEICC* source) {
  if (source == this) return;
  Clear();
  if (!source) return;
  if (source->FIsSRGB) {
    LoadSRGB();
    return;
  }
  FRaw = source->FRaw;
  OpenProfile();
}

// A profile too large for the engine's 32-bit length is not opened. The texts are parsed from the
// raw bytes even when the engine refuses them.
void TIEICC::OpenProfile() {
  CloseProfile();
  if (!FRaw.empty() && FRaw.size() <= UINT32_MAX)
    FProfile = cmsOpenProfileFromMem(FRaw.data(), cmsUInt32Number(FRaw.size()));
  ParseTexts();
}

// Clear empties FRaw, so an sRGB holder saves as a zero length with no bytes.
void TIEICC::LoadSRGB() {
  Clear();
  FProfile = cmsCreate_sRGBProfile();
  FIsSRGB = FProfile != nullptr;
}

// Resetting the key fields forces the next Transform to build a fresh transform. The transform is
// freed first because it was made from this profile.
void TIEICC::CloseProfile() {
  FreeTransform();
  if (FProfile) cmsCloseProfile(AsProfile(FProfile));
  FProfile = nullptr;
  FIsSRGB = false;
  FKeyInput = FKeyOutput = -1;
  FKeyIntent = FKeyFlags = 0;
  FKeyDestination = nullptr;
}

void TIEICC::Clear() {
  CloseProfile();
  FRaw.clear();
  // shrink_to_fit releases the memory of a large profile, not just its size.
  FRaw.shrink_to_fit();
  FApplied = false;
  FDescription.clear();
  FCopyright.clear();
}

// FApplied is set only when a transform existed. ConvertRowColorSpace skips a profile whose
// Applied() reports this.
void TIEICC::FreeTransform() {
  if (!FTransform) return;
  cmsDeleteTransform(AsTransform(FTransform));
  FTransform = nullptr;
  FApplied = true;
}

void TIEICC::ParseTexts() {
  FDescription.clear();
  FCopyright.clear();
  const size_t length = FRaw.size();
  // The 128-byte ICC header is followed by a 4-byte big-endian tag count; shorter data has no tag
  // table.
  if (length <= 132) return;
  const uint32_t count = ReadBE32(FRaw.data() + 128);
  if (count > kMaxTags) return;
  for (uint32_t i = 0; i < count; ++i) {
    // The tag table itself must lie inside the profile.
    const size_t entry = 132 + size_t(i) * 12;
    if (entry + 12 > length) break;
    const uint8_t* e = FRaw.data() + entry;
    const uint32_t offset = ReadBE32(e + 4), size = ReadBE32(e + 8);
    // Comparing size with length - offset avoids overflow in offset + size. A bad entry stops
    // parsing but keeps the texts found so far.
    if (offset > length || size > length - offset) break;
    if (size >= kMaxText) continue;
    if (std::memcmp(e, "cprt", 4) == 0)
      FCopyright = TagText(FRaw, offset, size, 8);
    else if (std::memcmp(e, "desc", 4) == 0)
      FDescription = TagText(FRaw, offset, size, 12);
  }
}

// The length prefix is the in-memory bytes of an int32, followed by the raw profile. An empty
// profile writes a length of 0 and nothing else.
void TIEICC::SaveToStream(TStream& stream, bool withoutLength) const {
  if (!withoutLength) {
    const int32_t length = int32_t(FRaw.size());
    stream.WriteBuffer(&length, 4);
  }
  if (!FRaw.empty()) stream.WriteBuffer(FRaw.data(), int64_t(FRaw.size()));
}

// Returns false when the output is neither BGR nor inverted CMYK, the input has no engine format,
// either profile is invalid, or the engine cannot build the transform. The transform is created
// with perceptual intent and the no-optimise flag; intent and flags only enter the cache key.
bool TIEICC::Transform(TIEICC& destinationProfile, int inputFormat, int count, void* destination,
                       const void* source, uint32_t flags, uint32_t intent, int outputFormat) {
  if (outputFormat != kIccBGR && outputFormat != kIccInvCMYK) return false;
  const cmsUInt32Number inType = EngineFormat(inputFormat);
  if (!inType) return false;
  // The destination profile is part of the key: a holder asked to convert
  // towards another profile must not reuse the transform of the first.
  if (!FTransform || FKeyInput != inputFormat || FKeyOutput != outputFormat || FKeyIntent != intent ||
      FKeyFlags != flags || FKeyDestination != destinationProfile.FProfile) {
    FreeTransform();
    if (!IsValid() || !destinationProfile.IsValid()) return false;
    FTransform = cmsCreateTransform(AsProfile(FProfile), inType, AsProfile(destinationProfile.FProfile),
                                    EngineFormat(outputFormat), INTENT_PERCEPTUAL, cmsFLAGS_NOOPTIMIZE);
    if (!FTransform) return false;
    FKeyInput = inputFormat;
    FKeyOutput = outputFormat;
    FKeyIntent = intent;
    FKeyFlags = flags;
    FKeyDestination = destinationProfile.FProfile;
  }
  const int inChannels = RecordChannels(inputFormat), outChannels = RecordChannels(outputFormat);
  const int inBytes = PixelBytes(inputFormat), outBytes = PixelBytes(outputFormat);
  // The buffers hold at most kChunk pixels, fewer for short rows. With count 0 or less the loop
  // never runs and the call still returns true.
  const size_t chunk = size_t(std::clamp(count, 0, kChunk));
  std::vector<uint16_t> in(chunk * inChannels), out(chunk * outChannels);
  const auto* s = static_cast<const uint8_t*>(source);
  auto* d = static_cast<uint8_t*>(destination);
  // count 2500 runs as 1024, 1024 and 452 pixels, each chunk widened, converted and narrowed.
  for (int done = 0; done < count; done += kChunk) {
    const int n = std::min(kChunk, count - done);
    for (int i = 0; i < n; ++i) Widen(inputFormat, s + int64_t(done + i) * inBytes, &in[size_t(i) * inChannels]);
    cmsDoTransform(AsTransform(FTransform), in.data(), out.data(), cmsUInt32Number(n));
    for (int i = 0; i < n; ++i) Narrow(outputFormat, &out[size_t(i) * outChannels], d + int64_t(done + i) * outBytes);
  }
  return true;
}

// Converts the bitmap into target through this profile and destinationProfile, one scan line per
// Transform call, then copies the result back. Accepted inputs are 8-bit gray, 24-bit RGB, CMYK,
// 48-bit RGB and Lab.
bool TIEICC::ConvertBitmap(TIEBitmap& bitmap, TIEBitmapFormat target, TIEICC& destinationProfile) {
  const auto codeOf = [](TIEBitmapFormat f) {
    switch (f) {
      case ie8g: return int(kIccGray);
      case ie24RGB: return int(kIccBGR);
      case ieCMYK: return int(kIccInvCMYK);
      case ieRGB48: return int(kIccRGB48);
      case ieCIELab: return int(kIccLab);
      default: return -1;
    }
  };
  const int in = codeOf(bitmap.PixelFormat()), out = codeOf(target);
  // Only colour and CMYK come out of a transform.
  if (in < 0 || (out != kIccBGR && out != kIccInvCMYK)) return false;
  // A framework bitmap holds no CMYK.
  if (bitmap.Location() == ieTBitmap && target == ieCMYK) return false;
  const int w = bitmap.Width(), h = bitmap.Height();
  TIEBitmap converted;
  // A bitmap kept in a file gets its copy in a file; all others are built in memory.
  converted.SetLocation(bitmap.Location() == ieFile ? ieFile : ieMemory);
  if (!converted.Allocate(w, h, target)) return false;
  // A failing row returns false with the bitmap untouched, and the partly filled copy is
  // discarded.
  for (int y = 0; y < h; ++y)
    if (!Transform(destinationProfile, in, w, converted.ScanLine(y), bitmap.ScanLine(y), 0, 0, out)) return false;
  // Freeing the transform here also sets FApplied.
  FreeTransform();
  bitmap.CopyFromTIEBitmap(converted);
  // Success means the format actually became target after the copy.
  return bitmap.PixelFormat() == target;
}

// ---- the library's CMYK and sRGB holders ----

namespace {

// The holders and their cached transforms are shared by every thread that
// converts CMYK, so one lock covers making them and using them.
std::mutex gHolderLock;
// Both holders stay null until EnsureHoldersLocked builds them, and SetCMYKProfile resets them.
std::unique_ptr<TIEICC> gCMYKHolder;
std::unique_ptr<TIEICC> gSRGBHolder;

// The program's resources do not change while it runs: one look is enough
// (until the holders are freed).
bool gBuiltinMissing = false;
// The size of the built-in profile, the inflater's first estimate.
constexpr int64_t kBuiltinProfileSize = 246976;

// Looks the resource up once. If it is missing, gBuiltinMissing stops later lookups until
// SetCMYKProfile clears it. The inflater writes the expanded bytes into profile, with
// kBuiltinProfileSize as its first estimate.
bool LoadBuiltinCMYK(TIEICC& holder) {
  if (gBuiltinMissing || IEBuiltinProfileInflater == nullptr) return false;
  HRSRC res = FindResource(nullptr, "IECMYKPROFILE", RT_RCDATA);
  gBuiltinMissing = res == nullptr;
  if (!res) return false;
  HGLOBAL data = LoadResource(nullptr, res);
  const auto* bytes = static_cast<const uint8_t*>(LockResource(data));
  if (!bytes) return false;
  std::vector<uint8_t> profile;
  IEBuiltinProfileInflater(bytes, int64_t(SizeofResource(nullptr, res)), profile, kBuiltinProfileSize);
  return !profile.empty() && holder.LoadFromBuffer(profile.data(), int64_t(profile.size()));
}

// Called with the lock held.
bool EnsureHoldersLocked() {
  // If the CMYK holder cannot be made, false is returned and no sRGB holder is made.
  if (gCMYKHolder && gSRGBHolder) return true;
  if (!gCMYKHolder) {
    auto holder = std::make_unique<TIEICC>();
    if (!LoadBuiltinCMYK(*holder)) return false;
    gCMYKHolder = std::move(holder);
  }
  // The sRGB holder is rebuilt whenever both are not present, even when the CMYK holder already
  // existed.
  gSRGBHolder = std::make_unique<TIEICC>();
  gSRGBHolder->LoadSRGB();
  // One pixel each way, so both holders keep the transform they will use.
  const uint8_t white[4] = {255, 255, 255, 255};
  uint8_t rgb[3] = {0, 0, 0}, cmyk[4] = {0, 0, 0, 0};
  // These warm-up calls use the same codes, intent 0 and flags 0 as the row functions, so later
  // calls match the cache key. Their results do not affect the return value.
  gCMYKHolder->Transform(*gSRGBHolder, kIccInvCMYK, 1, rgb, white, 0, 0, kIccBGR);
  gSRGBHolder->Transform(*gCMYKHolder, kIccBGR, 1, cmyk, white, 0, 0, kIccInvCMYK);
  return true;
}

}  // namespace

bool EnsureCMYKProfiles() {
  std::lock_guard<std::mutex> lock(gHolderLock);
  return EnsureHoldersLocked();
}

// Drops both holders so the next conversion reloads them. A null or empty profile returns true and
// leaves the holders empty, and the built-in profile is then loaded on next use. A profile that
// fails to load returns false with no holders.
bool SetCMYKProfile(const uint8_t* bytes, int64_t length) {
  std::lock_guard<std::mutex> lock(gHolderLock);
  gSRGBHolder.reset();
  gCMYKHolder.reset();
  gBuiltinMissing = false;
  if (!bytes || length <= 0) return true;
  auto holder = std::make_unique<TIEICC>();
  if (!holder->LoadFromBuffer(bytes, length)) return false;
  gCMYKHolder = std::move(holder);
  return EnsureHoldersLocked();
}

void FreeCMYKProfiles() { SetCMYKProfile(nullptr, 0); }

// With weights, each channel moves from the destination towards the converted value by
// weight/2^18. Weight 1 << 18 replaces the value and 0 keeps it. For d 100, v 200 and weight
// 131072: 100 + (100*131072 >> 18) = 150.
void CMYKRowToRGB(const TCMYK* source, TRGB* destination, int count, const int32_t* weights) {
  if (count <= 0) return;
  const auto convert = [&](TRGB* out) {
    if (CMYKProfileConversion) {
      // The lock is held through the whole transform because the holders' cached transform is
      // shared. On any failure the plain conversion runs.
      std::lock_guard<std::mutex> lock(gHolderLock);
      if (EnsureHoldersLocked() && gCMYKHolder->Transform(*gSRGBHolder, kIccInvCMYK, count, out, source, 0, 0, kIccBGR))
        return;
    }
    CMYKToRGBRowPlain(source, out, count);
  };
  if (!weights) {
    convert(destination);
    return;
  }
  std::vector<TRGB> converted(static_cast<size_t>(count));
  convert(converted.data());
  const auto move = [](uint8_t& d, uint8_t v, int32_t weight) {
    d = uint8_t(d + ((int64_t(v) - d) * weight >> 18));
  };
  for (int i = 0; i < count; ++i) {
    move(destination[i].b, converted[size_t(i)].b, weights[i]);
    move(destination[i].g, converted[size_t(i)].g, weights[i]);
    move(destination[i].r, converted[size_t(i)].r, weights[i]);
  }
}

// A one-pixel row whose input is in the inverted CMYK layout.
void CMYKToRGBPixel(const TCMYK& inverted, TRGB& rgb) { CMYKRowToRGB(&inverted, &rgb, 1); }

void RGBToCMYKRowProfiled(const TRGB* source, TCMYK* destination, int count) {
  if (count <= 0) return;
  if (CMYKProfileConversion) {
    std::lock_guard<std::mutex> lock(gHolderLock);
    if (EnsureHoldersLocked() &&
        gSRGBHolder->Transform(*gCMYKHolder, kIccBGR, count, destination, source, 0, 0, kIccInvCMYK))
      return;
  }
  RGBToCMYKRowPlain(source, destination, count);
}

// The packed colour has blue in the low byte and red in the third, matching TRGB's field order.
TCMYK RGBToCMYKColor(uint32_t bgr) {
  const TRGB p{uint8_t(bgr), uint8_t(bgr >> 8), uint8_t(bgr >> 16)};
  TCMYK c;
  RGBToCMYKRowProfiled(&p, &c, 1);
  return c;
}

void CMYKToRGBRowProfiled(const TCMYK* source, TRGB* destination, int count) {
  // No weights, so destination is overwritten.
  CMYKRowToRGB(source, destination, count, nullptr);
}

// ---- rows of the readers ----

namespace {

TIEICC* RowProfile(const TIERowProfiles& p) {
  // InputICC is chosen when there is no default or when it is valid; otherwise DefaultInputICC is
  // used, so a null or invalid InputICC falls back to the default.
  if (!p.DefaultInputICC || (p.InputICC && p.InputICC->IsValid())) return p.InputICC;
  return p.DefaultInputICC;
}

}  // namespace

// The profile path needs ReaderProfileManagement, a valid row profile not yet applied, a valid
// OutputICC and a successful Transform, which only produces BGR or inverted CMYK. Otherwise the
// direct code below runs, and pairs it does not list leave destination unchanged.
void ConvertRowColorSpace(const void* source, int sourceCode, void* destination, const TIERowProfiles* profiles,
                          int count, int destinationCode) {
  if (count <= 0 || !source || !destination) return;
  if (ReaderProfileManagement && profiles) {
    TIEICC* profile = RowProfile(*profiles);
    if (profile && profile->IsValid() && !profile->Applied() && profiles->OutputICC &&
        profiles->OutputICC->IsValid() &&
        profile->Transform(*profiles->OutputICC, sourceCode, count, destination, source, 0, 0, destinationCode))
      return;
  }
  const auto* s = static_cast<const uint8_t*>(source);
  auto* d = static_cast<uint8_t*>(destination);
  auto* rgb = static_cast<TRGB*>(destination);
  const auto* srcRGB = static_cast<const TRGB*>(source);
  switch (sourceCode) {
    case kIccRGB:
      if (destinationCode != kIccBGR) return;
      // RGB input is reversed into TRGB's blue-first order.
      for (int i = 0; i < count; ++i) rgb[i] = TRGB{s[3 * i + 2], s[3 * i + 1], s[3 * i]};
      return;
    case kIccBGR:
      switch (destinationCode) {
        // memmove is used, so the rows may overlap.
        case kIccBGR: std::memmove(d, s, size_t(count) * 3); return;
        case kIccInvCMYK: RGBToCMYKRowProfiled(srcRGB, static_cast<TCMYK*>(destination), count); return;
        case kIccLab: {
          auto* lab = static_cast<TCIELab*>(destination);
          for (int i = 0; i < count; ++i) lab[i] = CIELabOf(srcRGB[i]);
          return;
        }
        case kIccGray:
          // Uses the same gray weighting as RGBToGray.
          for (int i = 0; i < count; ++i)
            d[i] = uint8_t((srcRGB[i].r * IEGrayWeightRed + srcRGB[i].g * IEGrayWeightGreen +
                            srcRGB[i].b * IEGrayWeightBlue) / 100);
          return;
        default: return;
      }
    case kIccInvCMYK:
      if (destinationCode == kIccBGR) CMYKRowToRGB(static_cast<const TCMYK*>(source), rgb, count);
      return;
    case kIccCMYK6: {
      if (destinationCode != kIccBGR) return;
      // The inks are inverted on a copy: the caller's row stays as it was.
      std::vector<TCMYK> inks(static_cast<size_t>(count));
      // Only the first four bytes of each six-byte pixel are read, flipped into the inverted form
      // CMYKRowToRGB takes.
      for (int i = 0; i < count; ++i) {
        const uint8_t* p = s + 6 * int64_t(i);
        inks[size_t(i)] = TCMYK{uint8_t(255 - p[0]), uint8_t(255 - p[1]), uint8_t(255 - p[2]), uint8_t(255 - p[3])};
      }
      CMYKRowToRGB(inks.data(), rgb, count);
      return;
    }
    case kIccLab:
      if (destinationCode != kIccBGR) return;
      // a and b are passed as signed bytes.
      for (int i = 0; i < count; ++i) rgb[i] = ConvertCIELabToRGB(s[3 * i], int8_t(s[3 * i + 1]), int8_t(s[3 * i + 2]));
      return;
    case kIccRGB48:
      if (destinationCode != kIccBGR) return;
      // Keeps the high byte of each little-endian sample (bytes 1, 3 and 5), with red taken from
      // the first sample.
      for (int i = 0; i < count; ++i) rgb[i] = TRGB{s[6 * i + 5], s[6 * i + 3], s[6 * i + 1]};
      return;
    case kIccRGB48BE:
      if (destinationCode != kIccBGR) return;
      // Big-endian samples store the high byte first (bytes 0, 2 and 4).
      for (int i = 0; i < count; ++i) rgb[i] = TRGB{s[6 * i + 4], s[6 * i + 2], s[6 * i]};
      return;
    case kIccYCbCr:
      if (destinationCode != kIccBGR) return;
      // YCbCrToRGB fills each pixel from its three bytes.
      for (int i = 0; i < count; ++i) YCbCrToRGB(rgb[i], s[3 * i], s[3 * i + 1], s[3 * i + 2]);
      return;
    default: return;
  }
}
