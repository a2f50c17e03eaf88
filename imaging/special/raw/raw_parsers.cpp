// Container parsers of camera raw files, far enough for identification: the
// TIFF directory chain with EXIF and maker notes, Kodak sub-directories, the
// CIFF heap of Canon files, the Rollei text header and the Foveon property
// list. None refuses a file: they leave make or sizes empty.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "imaging/io/tiff_ifd.h"
#include "imaging/io/tiff_tags.h"
#include "imaging/special/raw/raw_format_tables.h"
#include "imaging/special/raw/raw_state.h"

namespace {

constexpr int kMostDirectories = 64;

// Entries camera makers define in their own directories, where the numbers
// mean what the maker says and not what TIFF or EXIF would.
enum TRawMakerTag : uint16_t {
  // Panasonic's raw directory: the white balance multipliers x 256.
  mtRedBalance = 17,
  mtBlueBalance = 18,
  // Kodak's sub-directories keep their compression under the number of the
  // standard's PhotometricInterpretation.
  mtKodakCompression = 262,
  mtKodakModel2 = 33405,
  // Nikon's maker note.
  mtNikonWhiteBalanceLevels = 12,
  mtNikonContrastCurve = 140,
  mtNikonLinearizationTable = 150,
  mtNikonColorBalance = 151,
  // Olympus's maker note.
  mtOlympusRedBalance = 0x1017,
  mtOlympusBlueBalance = 0x1018
};

// Record types of Canon's CIFF heap.
enum TCiffRecord : uint16_t {
  crColorInfo1 = 0x0032,
  crMakeModel = 0x080a,
  crShotInfo = 0x102a,
  crColorInfo2 = 0x102c,
  crWhiteSample = 0x1030,
  crSensorInfo = 0x1031,
  crColorBalance = 0x10a9,
  crDecoderTable = 0x1835
};
// The high bytes of record types that hold a heap of their own.
constexpr int kCiffSubHeap = 0x28, kCiffSubHeapToo = 0x30;
constexpr int kDeepestHeap = 8;

// The walker over the state's file: offsets count from base, in the state's
// byte order.
TIFFDirectoryWalker RawWalker(TRawDecoderState& s, int64_t base) {
  return TIFFDirectoryWalker(s.In.Source(), s.In.Origin() + base, s.Order == 0x4949, kMostDirectories);
}

// The entries of the directory at the input's position (its whole entries
// inside the file).
std::vector<TIFFTagEntry> EntriesHere(TRawDecoderState& s) {
  std::vector<TIFFTagEntry> entries;
  uint32_t next = 0;
  RawWalker(s, s.In.Tell()).Entries(0, entries, next);
  return entries;
}

// The raw parsers read an entry's value as a SHORT (the first 16 bits of the
// field) when its type is SHORT and its count below 3, or of any count when
// shortAlways; else as the 32-bit field.
uint32_t RawEntryValue(const TRawDecoderState& s, const TIFFTagEntry& e, bool shortAlways) {
  return (e.Type == ttSHORT && (shortAlways || e.Count < 3)) ? RawSGet2(s, e.Value) : RawSGet4(s, e.Value);
}

// A text value: 64 bytes at the data, or the entry's own bytes when it holds
// no more than four characters.
void ReadTextValue(TRawDecoderState& s, const TIFFTagEntry& e, char* field) {
  if (e.Type == ttASCII && e.Count <= 4) {
    std::memset(field, 0, 64);
    std::memcpy(field, e.Value, 4);
    return;
  }
  RawReadText(s, field, 64);
}

void read_kodak_ifd(TRawDecoderState& s, int64_t base) {
  for (const TIFFTagEntry& e : EntriesHere(s)) {
    const uint32_t value = RawEntryValue(s, e, false);
    switch (e.Tag) {
      case tagImageWidth: s.RawWidth = value; break;
      case tagImageLength: s.RawHeight = value; break;
      case tagCompression: s.Compression = value; break;
      case mtKodakCompression: s.KodakCompression = int32_t(value); break;
      case tagStripOffsets:
        if (e.Count == 1) {
          s.DataOffset = value;
        } else {
          s.In.Seek(base + value);
          s.DataOffset = read_dword(s);
        }
        break;
      case tagGrayResponseCurve:
        s.CurveOffset = value;
        s.CurveLength = int32_t(e.Count);
        break;
      default: break;
    }
  }
}

void read_maker_note(TRawDecoderState& s) {
  const uint16_t sorder = s.Order;
  int64_t base = 0;
  char buf[10];
  s.In.Read(buf, 10);
  int64_t skip;
  if (std::strncmp(buf, "Nikon", 6) == 0) {
    base = s.In.Tell();
    s.Order = read_word(s);
    read_word(s);
    skip = int64_t(read_dword(s)) - 8;
  } else {
    skip = std::strncmp(buf, "OLYMP", 6) == 0 ? -2 : -10;
  }
  s.In.Skip(skip);
  for (const TIFFTagEntry& e : EntriesHere(s)) {
    const uint32_t value = RawEntryValue(s, e, true);
    if (e.Tag == mtNikonWhiteBalanceLevels) {
      s.In.Seek(base + value);
      const uint32_t d1 = read_dword(s), d2 = read_dword(s), d3 = read_dword(s), d4 = read_dword(s);
      // A zero divisor leaves the colour without a camera value.
      s.CameraRed = d2 != 0 ? float(d1) / float(d2) : 0;
      s.CameraBlue = d4 != 0 ? float(d3) / float(d4) : 0;
    } else if (e.Tag == mtNikonContrastCurve) {
      s.CurveOffset = base + value + 2112;
    } else if (e.Tag == mtNikonLinearizationTable) {
      s.CurveOffset = base + value + 2;
    } else if (e.Tag == mtNikonColorBalance) {
      if (std::strcmp(s.Model, "NIKON D100 ") == 0) {
        s.In.Seek(base + value + 72);
        s.CameraRed = read_word(s) / 256.0f;
        s.CameraBlue = read_word(s) / 256.0f;
      } else if (std::strcmp(s.Model, "NIKON D2H") == 0 || std::strcmp(s.Model, "NIKON D70") == 0) {
        const bool d2h = s.Model[7] == '2';
        s.In.Seek(base + value + (d2h ? 10 : 20));
        const uint16_t w1 = read_word(s), w2 = read_word(s), w3 = read_word(s), w4 = read_word(s);
        s.CameraRed = w2 != 0 ? float(w1) / float(w2) : 0;
        if (d2h)
          s.CameraBlue = w3 != 0 ? float(w4) / float(w3) : 0;
        else
          s.CameraBlue = w4 != 0 ? float(w3) / float(w4) : 0;
      }
    } else if (e.Tag == mtOlympusRedBalance) {
      s.CameraRed = value / 256.0f;
    } else if (e.Tag == mtOlympusBlueBalance) {
      s.CameraBlue = value / 256.0f;
    }
  }
  s.Order = sorder;
}

void read_exif_ifd(TRawDecoderState& s, int64_t base, const std::vector<TIFFTagEntry>& entries) {
  for (const TIFFTagEntry& e : entries) {
    s.In.Seek(base + RawSGet4(s, e.Value));
    if (e.Tag == tagMakerNote && (RawStartsWith(s.Make, "NIKON") || RawStartsWith(s.Make, "OLYMPUS")))
      read_maker_note(s);
  }
}

// Sub-directories of SubIFDs: one Kodak directory at the data, or an array of
// offsets to them.
void RawReadSubDirectories(TRawDecoderState& s, TIFFDirectoryWalker& walk, int64_t base, const TIFFTagEntry& e) {
  const uint32_t value = RawEntryValue(s, e, false);
  uint32_t count = e.Count;
  if (count > 2 && std::strcmp(s.Make, "Kodak") == 0) count = 2;
  if (count < 2) {
    s.In.Seek(base + value);
    read_kodak_ifd(s, base);
    return;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const int64_t at = int64_t(value) + 4 * int64_t(i) + base;
    if (at + 4 > s.In.Size()) break;  // a count of 0xFFFFFFFF ends with the data
    s.In.Seek(at);
    const uint32_t sub = read_dword(s);
    if (!walk.Visit(sub)) continue;
    s.In.Seek(base + sub);
    read_kodak_ifd(s, base);
  }
}

// What one directory of the chain tells about the camera; width, height and
// the strip offsets are the directory's own, kept for after the chain.
struct TRawTIFFSizes {
  int64_t Width = 0, Height = 0, StripOffset = 0, FirstStrip = 0;
};

void RawReadTIFFEntry(TRawDecoderState& s, TIFFDirectoryWalker& walk, int64_t base, const TIFFTagEntry& e,
                      TRawTIFFSizes& z) {
  const uint32_t value = RawEntryValue(s, e, false);
  s.In.Seek(base + value);
  switch (e.Tag) {
    case mtRedBalance: s.CameraRed = value / 256.0f; break;
    case mtBlueBalance: s.CameraBlue = value / 256.0f; break;
    case tagImageWidth: z.Width = value; break;
    case tagImageLength: z.Height = value; break;
    case tagMake: ReadTextValue(s, e, s.Make); break;
    case tagModel: ReadTextValue(s, e, s.Model); break;
    case tagStripOffsets:
      z.StripOffset = value;
      z.FirstStrip = read_dword(s);
      break;
    case tagGrayResponseCurve:
      s.CurveOffset = value;
      s.CurveLength = int32_t(e.Count);
      break;
    case tagSoftware: {
      char software[64];
      ReadTextValue(s, e, software);
      if (RawStartsWith(software, "Adobe")) s.Make[0] = 0;
      break;
    }
    case tagTileOffsets:
      std::strcpy(s.Make, "Leaf");
      s.RawWidth = z.Width;
      s.RawHeight = z.Height;
      s.DataOffset = e.Count < 2 ? int64_t(value) : int64_t(read_dword(s));
      break;
    case tagSubIFDs: RawReadSubDirectories(s, walk, base, e); break;
    case mtKodakModel2: ReadTextValue(s, e, s.Model2); break;
    case tagExifIFD:
      walk.EnterSubDirectory(value, [&](const std::vector<TIFFTagEntry>& exif) { read_exif_ifd(s, base, exif); });
      break;
    default: break;
  }
}

}  // namespace

void read_tiff_header(TRawDecoderState& s, int64_t base) {
  s.In.Seek(base);
  s.Order = read_word(s);
  read_word(s);
  const uint32_t first = read_dword(s);
  TIFFDirectoryWalker walk = RawWalker(s, base);
  TRawTIFFSizes z;
  walk.WalkChain(first, [&](const TIFFDirectoryPlace& place) {
    std::vector<TIFFTagEntry> entries;
    uint32_t next = 0;
    walk.Entries(place.Offset, entries, next);
    for (const TIFFTagEntry& e : entries) RawReadTIFFEntry(s, walk, base, e, z);
    return true;
  });
  if (RawStartsWith(s.Make, "OLYMPUS")) {
    s.Make[7] = 0;
    s.RawWidth = z.Width;
    s.RawHeight = z.Height + (z.Height & 1);
    s.DataOffset = z.FirstStrip;
  }
  if (std::strcmp(s.Make, "Canon") == 0 && std::strcmp(s.Model, "EOS D2000C") != 0) s.DataOffset = z.StripOffset;
  if (s.Make[0] == 0 && z.Width == 680 && z.Height == 680) {
    std::strcpy(s.Make, "Imacon");
    std::strcpy(s.Model, "Ixpress");
  }
}

namespace {

// A CIFF entry of the given bytes lies inside the file.
bool EntryFits(TRawDecoderState& s, int64_t bytes) { return s.In.Tell() + bytes <= s.In.Size(); }

void ReadCameraColours(TRawDecoderState& s) {
  const uint16_t w1 = read_word(s);
  s.CameraRed = w1;
  if (w1 != 0) s.CameraRed = read_word(s) / float(w1);
  const uint16_t w3 = read_word(s);
  s.CameraBlue = w3;
  const uint16_t w4 = read_word(s);
  if (w4 != 0) s.CameraBlue = w3 / float(w4);
}

void CiffHeap(TRawDecoderState& s, int64_t offset, int64_t length, int& wbi) {
  if (s.CiffDepth >= kDeepestHeap) return;
  ++s.CiffDepth;
  static const int remap[] = {1, 2, 3, 4, 5, 1};
  static const int remap10[] = {0, 1, 3, 4, 5, 6, 0, 0, 2, 8};
  s.In.Seek(offset + length - 4);
  s.In.Seek(offset + read_dword(s));
  int entries = read_word(s);
  while (entries-- > 0 && EntryFits(s, 10)) {
    const uint16_t type = read_word(s);
    const uint32_t len = read_dword(s);
    const int64_t data = int64_t(read_dword(s)) + offset;
    const int64_t save = s.In.Tell();
    s.In.Seek(data);
    if (type == crMakeModel) {
      RawReadText(s, s.Make, 64);
      s.In.Seek(data + int64_t(std::strlen(s.Make)) + 1);
      RawReadText(s, s.Model, 64);
    } else if (type == crShotInfo) {
      s.In.Seek(data + 14);
      wbi = read_word(s);
      if ((std::strcmp(s.Model, "Canon EOS DIGITAL REBEL") == 0 || std::strcmp(s.Model, "Canon EOS 300D DIGITAL") == 0) &&
          wbi == 6)
        wbi = 7;
    } else if (type == crColorInfo2) {
      if (std::strcmp(s.Model, "Canon PowerShot G1") == 0 || std::strcmp(s.Model, "Canon PowerShot Pro90 IS") == 0) {
        s.In.Seek(data + 120);
        s.WhiteSample[0][1] = uint16_t(read_word(s) << 4);
        s.WhiteSample[0][0] = uint16_t(read_word(s) << 4);
        s.WhiteSample[1][0] = uint16_t(read_word(s) << 4);
        s.WhiteSample[1][1] = uint16_t(read_word(s) << 4);
      } else {
        s.In.Seek(data + 100);
        if (wbi == 6 && read_dword(s) == 0) {
          wbi = 15;
        } else {
          s.In.Seek(data + 100);
          ReadCameraColours(s);
        }
      }
    } else if (type == crColorInfo1) {
      if (std::strcmp(s.Model, "Canon EOS D30") == 0) {
        s.In.Seek(data + 72);
        ReadCameraColours(s);
      } else {
        s.In.Seek(data + 80 + (wbi >= 0 && wbi <= 5 ? 8 * remap[wbi] : 0));
        if (s.CameraRed == 0) ReadCameraColours(s);
      }
    } else if (type == crColorBalance) {
      if (std::strcmp(s.Model, "Canon EOS 10D") == 0 && wbi >= 0 && wbi <= 9) wbi = remap10[wbi];
      s.In.Seek(data + 2 + 8 * int64_t(wbi));
      const uint16_t w1 = read_word(s), w2 = read_word(s), w3 = read_word(s), w4 = read_word(s);
      s.CameraRed = w2 != 0 ? float(w1) / float(w2) : 0;
      s.CameraBlue = w3 != 0 ? float(w4) / float(w3) : 0;
    } else if (type == crWhiteSample) {
      if (wbi > 14) read_crw_white_sample(s);
    } else if (type == crSensorInfo) {
      s.In.Seek(data + 2);
      s.RawWidth = read_word(s);
      s.RawHeight = read_word(s);
    } else if (type == crDecoderTable) {
      init_crw_huffman_trees(s, read_dword(s));
    } else if ((type >> 8) == kCiffSubHeap || (type >> 8) == kCiffSubHeapToo) {
      CiffHeap(s, data, len, wbi);
    }
    s.In.Seek(save);
  }
  --s.CiffDepth;
}

}  // namespace

void read_ciff_heap(TRawDecoderState& s, int64_t offset, int64_t length) {
  int wbi = -1;
  CiffHeap(s, offset, length, wbi);
  if (wbi == 0 && std::strcmp(s.Model, "Canon EOS D30") == 0) s.CameraRed = -1;
}

void read_crw_white_sample(TRawDecoderState& s) {
  read_word(s);
  if (read_dword(s) != 0x80008 || read_dword(s) == 0) return;
  const int bits = read_word(s);
  if (bits != 10 && bits != 12) return;
  uint64_t buffer = 0;
  int valid = 0, word = 0;
  for (auto& row : s.WhiteSample)
    for (uint16_t& sample : row) {
      if (valid < bits) {
        buffer = buffer << 16 | uint16_t(read_word(s) ^ kCrwWhiteSampleMasks[word++ & 1]);
        valid += 16;
      }
      valid -= bits;
      sample = uint16_t(((buffer >> valid) & ((1u << bits) - 1)) << (14 - bits));
    }
}

void read_rollei_header(TRawDecoderState& s) {
  int64_t tx = 0, ty = 0;
  s.In.Seek(0);
  while (s.In.Tell() < s.In.Size()) {
    char line[129] = {};
    s.In.Read(line, 128);
    char* eq = std::strchr(line, '=');
    const char* value = "";
    if (eq != nullptr) {
      *eq = 0;
      value = eq + 1;
    }
    const long long number = std::strtoll(value, nullptr, 10);
    if (std::strcmp(line, "HDR") == 0) s.DataOffset = number;
    if (std::strcmp(line, "X  ") == 0) s.RawWidth = number;
    if (std::strcmp(line, "Y  ") == 0) s.RawHeight = number;
    if (std::strcmp(line, "TX ") == 0) tx = number;
    if (std::strcmp(line, "TY ") == 0) ty = number;
    if (RawStartsWith(line, "EOHD")) break;
  }
  s.DataOffset += tx * ty * 2;
  std::strcpy(s.Make, "Rollei");
  std::strcpy(s.Model, "d530flex");
}

void parse_foveon(TRawDecoderState& s) {
  s.Order = 0x4949;
  s.In.Seek(s.In.Size() - 4);
  const int64_t d = read_dword(s);
  s.In.Seek(d);
  while (true) {
    if (s.In.Tell() + 4 > s.In.Size()) return;
    if (read_dword(s) == 0x464D4143) break;
  }
  int64_t o = read_dword(s);
  s.In.Seek(o + 8);
  o = o + 8 * int64_t(read_dword(s)) + 24;
  int64_t entries = (d - o) / 2;
  // The list lies inside the file or is not there.
  if (entries < 1 || o < 0 || o + 2 * entries > s.In.Size()) return;
  std::vector<char> list;
  try {
    list.resize(size_t(entries) + 1);
  } catch (const std::bad_alloc&) {
    RawOutOfMemory("parse_foveon");
  }
  s.In.Seek(o);
  std::vector<uint8_t> words(size_t(entries) * 2);
  s.In.Read(words.data(), int64_t(words.size()));
  for (int64_t i = 0; i < entries; ++i) list[size_t(i)] = char(words[size_t(2 * i)]);
  list[size_t(entries)] = 0;
  const char* end = list.data() + entries;
  int want = 0;  // 1 make, 2 model next
  for (const char* p = list.data(); p < end; p += std::strlen(p) + 1) {
    if (want == 1) {
      std::memset(s.Make, 0, 64);
      std::memcpy(s.Make, p, std::min<size_t>(std::strlen(p), 63));
      s.Make[63] = 0;
      want = 0;
    } else if (want == 2) {
      std::memset(s.Model, 0, 64);
      std::memcpy(s.Model, p, std::min<size_t>(std::strlen(p), 63));
      s.Model[63] = 0;
      want = 0;
    }
    if (std::strcmp(p, "CAMMANUF") == 0) want = 1;
    if (std::strcmp(p, "CAMMODEL") == 0) want = 2;
  }
  s.In.Seek(248);
  s.RawWidth = read_dword(s);
  s.RawHeight = read_dword(s);
}
