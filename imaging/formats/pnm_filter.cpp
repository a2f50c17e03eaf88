/*
 * Reads and writes the portable anymap formats P1 to P6. NextToken splits a header into tokens for
 * both the probe and TReader, and comments met on the way are kept in params.PxmComments, which
 * WriteBody writes back. TReader checks the header, makes sure the bytes left can fill the
 * picture, allocates the bitmap and then decodes the plain-text rows (P1, P2, P3) or the binary
 * rows (P4, P5, P6). It scales samples from the file's maximum to 8 or 16 bits and stores colour
 * blue first. WriteBody picks P4, P5 or P6 from the bitmap format and the requested depth,
 * converts a copy when the pixels do not fit, and writes the rows in file order.
 */
#include "imaging/formats/pnm_filter.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/core/ie_bitmap.h"
#include "imaging/core/ie_icc.h"
#include "imaging/core/ie_streams.h"
#include "imaging/core/ie_utils.h"
#include "imaging/core/ie_view_link.h"
#include "imaging/formats/filter_rows.h"
#include "imaging/io/io_params.h"
#include "imaging/io/io_types.h"
#include "platform/rtl/byte_order.h"
#include "platform/rtl/streams.h"
#include "imaging/io/format_descriptor.h"

namespace {

// How far the probe looks: a header never needs more.
constexpr int64_t kProbeWindow = 64 * 1024;
// The most tokens the probe reads, comments included; a header that sits behind more comment lines
// than this is not recognised.
constexpr int kProbeTokens = 501;

// A sign belongs to its number: "-1" must not read as 1.
bool IsTokenChar(uint8_t c) {
  return c == '-' || c == '+' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// A byte source: the plain stream (one Read a byte) or the reader's buffer.
struct TStreamBytes {
  TStream& s;
  // ReadPXMToken reads through this source, so the caller's stream stops right after the token's
  // delimiter and nothing is read ahead.
  bool Get(uint8_t& b) { return s.Read(&b, 1) == 1; }
};
// TReader's header tokens go through this source, so the header and the pixel rows after it share
// one buffer and one position.
struct TBufferedBytes {
  TIEBufferedReadStream& s;
  bool Get(uint8_t& b) { return s.ReadByte(b); }
};

// Skips bytes that cannot start a token, then returns either a comment as '#' plus its trimmed
// text up to the line end, or a run of token characters. Characters past maxLength are consumed
// but dropped, and an empty token means the data ended first. Example: "  # made by x\n640 480"
// gives "#made by x", then "640", then "480".
template <class Src>
void NextToken(Src& src, std::string& token, size_t maxLength) {
  token.clear();
  uint8_t c = 0;
  for (;;) {
    if (!src.Get(c)) return;
    if (IsTokenChar(c)) break;
    if (c == '#') {
      std::string text;
      while (src.Get(c) && c != '\n' && c != '\r')
        if (text.size() < maxLength) text.push_back(char(c));
      token = "#" + TrimString(text);
      return;
    }
  }
  // The byte that stops this loop is consumed too; after the maximum that is the single
  // whitespace, so binary rows start right after it.
  do {
    if (token.size() < maxLength) token.push_back(char(c));
  } while (src.Get(c) && IsTokenChar(c));
}

// -1 marks a field the header did not supply; ReadHeader refuses such a side or maximum.
struct THeader {
  std::string magic;
  int32_t width = -1, height = -1, maxValue = -1;
};

constexpr const char* kRefusedMagic = "a magic word that is not an anymap's";

// P1 and P4 are bilevel and have no maximum field, so their header ends after the height.
bool HasMaximum(const std::string& magic) { return magic != "P1" && magic != "P4"; }
bool KnownMagic(const std::string& m) { return m.size() == 2 && m[0] == 'P' && m[1] >= '1' && m[1] <= '6'; }

// v of at most maxValue (larger values clamp) scaled to 0..top, exactly
// Trunc(v / maxValue * top).
inline uint32_t Scale(uint32_t v, uint32_t maxValue, uint32_t top) {
  if (v > maxValue) v = maxValue;
  // Widened to 64 bits because v * top can reach 65535 * 65535; maxValue must be above zero, which
  // ReadHeader ensures. Examples: 128 of 255 scaled to 65535 gives 32896, and 3 of 7 scaled to 255
  // gives 109.
  return uint32_t(uint64_t(v) * top / maxValue);
}

class TReader {
public:
  // FBytes refers to FIn and FRows to FProgress, so the declaration order of those members decides
  // whether they are built before use.
  TReader(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRecord& progress)
      : FIn(&stream, 65536), FBytes{FIn}, FBitmap(bitmap), FParams(params), FProgress(progress) {}

  // Reads the header into params and, unless paramsOnly, the pixels; every failure is reported
  // through Refuse on progress, and the caller takes the stream position from Position()
  // afterwards.
  void Run(bool paramsOnly) {
    FParams.PxmComments.Clear();
    if (const char* refusal = ReadHeader()) return FProgress.Refuse(refusal);
    const std::string& m = FHead.magic;
    const int w = FHead.width, h = FHead.height, mx = FHead.maxValue;
    FParams.FreePalette();
    FParams.Width = FParams.StoredWidth = w;
    FParams.Height = FParams.StoredHeight = h;
    FParams.SetDpiX(gDefaultDPIX);
    FParams.SetDpiY(gDefaultDPIY);
    FProgress.Step = 100.0 / h;
    // Above 255 each binary sample takes two big-endian bytes; a maximum of 1023 makes wide true
    // and BitsPerSample 16.
    const bool wide = HasMaximum(m) && mx > 255;
    FParams.BitsPerSample = (m == "P1" || m == "P4") ? 1 : wide ? 16 : 8;
    FParams.SamplesPerPixel = (m == "P3" || m == "P6") ? 3 : 1;
    // With paramsOnly the reader stops right after the header, so Position() is the start of the
    // pixel data.
    if (paramsOnly) return;

    const int64_t left = FIn.Size() - FIn.Position();
    const int64_t pixels = int64_t(w) * h;
    const int64_t sampleBytes = wide ? 2 : 1;
    // needed is the fewest bytes the pixel data can take, checked against the bytes left before
    // anything is allocated; the plain-text kinds count one character a sample and ignore
    // separators. Example: a binary P6 of 640 by 480 with maximum 65535 needs 3 * 307200 * 2 =
    // 1843200 bytes.
    int64_t needed = 0;
    // ie24RGB stays the format for P2 and P3, and also for P5 and P6 unless native 16-bit pixels
    // are asked for; grey is then stored as three equal bytes.
    TIEBitmapFormat format = ie24RGB;
    const bool native = FParams.NativePixelFormat;
    switch (m[1]) {
      case '1': needed = pixels, format = ie1g; break;                     // a character a pixel at least
      case '2': needed = pixels; break;                                    // a digit a sample at least
      case '3': needed = 3 * pixels; break;
      case '4': needed = (int64_t(w) + 7) / 8 * h, format = ie1g; break;
      case '5': needed = pixels * sampleBytes, format = wide && native ? ie16g : ie24RGB; break;
      case '6': needed = 3 * pixels * sampleBytes, format = wide && native ? ieRGB48 : ie24RGB; break;
    }
    if (!DataCanFill(needed, left)) return FProgress.Refuse(kRefusedUnfilled);
    if (!FBitmap.Allocate(w, h, format)) return FProgress.Refuse(kRefusedNoMemory);
    switch (m[1]) {
      case '1': ReadP1(); break;
      case '2':
      case '3': ReadAsciiSamples(m[1] == '3' ? 3 : 1); break;
      // Kinds 4, 5 and 6 share the binary reader, keyed by the magic's digit.
      default: ReadBinary(m[1] - '0', wide, format); break;
    }
  }

  // FIn's position: just after the header, or after the last byte decoded.
  int64_t Position() { return FIn.Position(); }

private:
  // Null when the header is sound, else why it is refused.
  const char* ReadHeader() {
    int fields = 0;  // magic, width, height, maximum
    std::string t;
    while (FIn.Position() < FIn.Size()) {
      NextToken(FBytes, t, kPXMTokenLimit);
      if (t.empty()) break;
      // Comments before and between the fields are kept without their '#'.
      if (t[0] == '#') {
        FParams.PxmComments.Add(t.substr(1));
        continue;
      }
      switch (fields++) {
        case 0: FHead.magic = t; break;
        case 1: FHead.width = StringToIntDefault(t, -1); break;
        case 2: FHead.height = StringToIntDefault(t, -1); break;
        case 3: FHead.maxValue = StringToIntDefault(t, -1); break;
      }
      // The magic is checked as soon as it is read, so a stream that is not an anymap stops after
      // one token.
      if (fields == 1 && !KnownMagic(t)) return kRefusedMagic;
      // Stops after the height for P1 and P4 and after the maximum otherwise, so no byte of binary
      // data is taken as a token.
      if (fields == (HasMaximum(FHead.magic) ? 4 : 3)) break;
    }
    // Also reached when the data ends early, with the unread fields still -1.
    if (!KnownMagic(FHead.magic)) return kRefusedMagic;
    if (FHead.width <= 0 || FHead.height <= 0) return "a side that is missing or not a positive number";
    // A missing or zero maximum would divide by zero; above 65535 no sample fits two bytes.
    if (HasMaximum(FHead.magic) && (FHead.maxValue <= 0 || FHead.maxValue > 65535))
      return "a maximum that is missing or outside 1..65535";
    return nullptr;
  }

  // Counts row y as done and reports y + 1 rows to the progress tracker.
  void Row(int y) {
    ++FProgress.Counter;
    FRows.Row(y + 1);
  }

  // The data ended inside row y: the rows read stay, the rest is cleared.
  void Short(int y) {
    ClearBitmapRows(FBitmap, y, FBitmap.Height());
    FProgress.Refuse(kRefusedRowsCut);
  }

  // Each '0' or '1' is one pixel, any other byte is skipped, and '#' skips to the line end, so
  // pixels may be packed or spaced freely. A row starts as zero bits, black in ie1g, and only '0'
  // (white in PBM) sets a bit: "0 1 1" gives 0x80 as the first byte.
  void ReadP1() {
    const int w = FHead.width, h = FHead.height;
    const int64_t rowBytes = (int64_t(w) + 7) / 8;
    for (int y = 0; y < h; ++y) {
      uint8_t* row = FBitmap.ScanLine(y);
      std::memset(row, 0, size_t(rowBytes));
      for (int x = 0; x < w;) {
        uint8_t c;
        if (!FIn.ReadByte(c)) {
          // The pixels of the last row that were read stay too.
          return Short(y + 1);
        }
        if (c == '#') {
          while (FIn.ReadByte(c) && c != '\n' && c != '\r') {
          }
          continue;
        }
        if (c != '0' && c != '1') continue;
        if (c == '0') row[x >> 3] |= uint8_t(0x80 >> (x & 7));  // 0 is white, the set bit of ie1g
        ++x;
      }
      if (y + 1 < h) Row(y);
      if (FProgress.Aborted()) return;
    }
  }

  // Reads P2 (samples 1) and P3 (samples 3) as decimal tokens, skipping comments between them.
  // Each sample is clamped to 0..maximum and scaled to 0..255, so with maximum 15 a 7 becomes 119;
  // grey fills all three bytes and colour is stored blue first.
  void ReadAsciiSamples(int samples) {
    const int w = FHead.width, h = FHead.height;
    const uint32_t mx = uint32_t(FHead.maxValue);
    std::string t;
    for (int y = 0; y < h; ++y) {
      uint8_t* row = FBitmap.ScanLine(y);
      std::memset(row, 0, size_t(FBitmap.RowLen()));
      for (int x = 0; x < w; ++x) {
        uint8_t v[3] = {0, 0, 0};
        for (int s = 0; s < samples; ++s) {
          do NextToken(FBytes, t, kPXMTokenLimit);
          while (!t.empty() && t[0] == '#');
          // The data ended inside row y: Short(y + 1) keeps the samples already written in it, and
          // the rest of that row stays zero.
          if (t.empty()) return Short(y + 1);
          // A token that is not a number counts as 0, and a negative one is clamped to 0.
          const int32_t n = StringToIntDefault(t, 0);
          v[s] = uint8_t(Scale(uint32_t(std::max(n, 0)), mx, 255));
        }
        uint8_t* p = row + 3 * int64_t(x);
        if (samples == 1) {
          p[0] = p[1] = p[2] = v[0];
        } else {
          p[0] = v[2], p[1] = v[1], p[2] = v[0];
        }
      }
      Row(y);
      if (FProgress.Aborted()) return;
    }
  }

  // Reads P4, P5 and P6 a whole row at a time; a short row is cleared along with every later one.
  // The branches choose between inverted bits for P4, 8-bit samples, narrowed 16-bit grey, native
  // 16-bit samples, and 16-bit samples reduced to 8.
  void ReadBinary(int kind, bool wide, TIEBitmapFormat format) {
    const int w = FHead.width, h = FHead.height;
    const uint32_t mx = uint32_t(FHead.maxValue);
    const int samples = kind == 6 ? 3 : 1;
    const int64_t rowBytes = kind == 4 ? (int64_t(w) + 7) / 8 : int64_t(w) * samples * (wide ? 2 : 1);
    std::vector<uint8_t> raw(static_cast<size_t>(rowBytes));
    for (int y = 0; y < h; ++y) {
      if (FIn.ReadFull(raw.data(), rowBytes) != rowBytes) return Short(y);
      uint8_t* row = FBitmap.ScanLine(y);
      if (kind == 4) {
        // PBM's 1 is black and ie1g's set bit is white, so the bytes are inverted; the padding
        // bits of the last byte are inverted too.
        for (int64_t i = 0; i < rowBytes; ++i) row[i] = uint8_t(~raw[size_t(i)]);
      } else if (!wide) {
        // With the usual maximum of 255 the samples are copied as they are.
        const bool scale = mx != 255;
        for (int x = 0; x < w; ++x) {
          uint8_t* p = row + 3 * int64_t(x);
          const uint8_t* s = raw.data() + int64_t(x) * samples;
          uint8_t c[3];
          for (int k = 0; k < samples; ++k) c[k] = scale ? uint8_t(Scale(s[k], mx, 255)) : s[k];
          if (samples == 1) p[0] = p[1] = p[2] = c[0];
          else p[0] = c[2], p[1] = c[1], p[2] = c[0];
        }
      } else if (FBitmap.PixelFormat() == ie8g) {
        // A framework-located bitmap holds 16-bit grey as 8-bit grey (its
        // Allocate narrows the format): scaled as the non-native read scales.
        for (int x = 0; x < w; ++x) row[x] = uint8_t(Scale(ReadBE16(raw.data() + 2 * int64_t(x)), mx, 255));
      } else if (format == ie16g || format == ieRGB48) {
        // Native 16-bit samples keep the file's channel order and are stretched to 0..65535: with
        // maximum 4095, 4095 maps to 65535 and 2048 to 32775.
        auto* d = reinterpret_cast<uint16_t*>(row);
        for (int64_t i = 0; i < int64_t(w) * samples; ++i) {
          const uint32_t v = ReadBE16(raw.data() + 2 * i);
          d[i] = uint16_t(Scale(v, mx, 65535));
        }
      } else {
        // Two-byte samples reduced to ie24RGB: with maximum 65535, 32896 maps to 128.
        for (int x = 0; x < w; ++x) {
          uint8_t* p = row + 3 * int64_t(x);
          const uint8_t* s = raw.data() + int64_t(x) * samples * 2;
          uint8_t c[3];
          for (int k = 0; k < samples; ++k) c[k] = uint8_t(Scale(ReadBE16(s + 2 * k), mx, 255));
          if (samples == 1) p[0] = p[1] = p[2] = c[0];
          else p[0] = c[2], p[1] = c[1], p[2] = c[0];
        }
      }
      Row(y);
      if (FProgress.Aborted()) return;
    }
  }

  // Reads the stream through a 65536-byte buffer.
  TIEBufferedReadStream FIn;
  // FBytes wraps FIn and FRows uses FProgress, so both must stay declared after the member they
  // use.
  TBufferedBytes FBytes;
  TIEBitmap& FBitmap;
  TIOParamsVals& FParams;
  TProgressRecord& FProgress;
  TFilterRowProgress FRows{FProgress};
  THeader FHead;
};

// ---- writing ----

std::string CommentText(TIOParamsVals& params) {
  // Each kept comment becomes a '# text' line between the magic and the width, giving for example
  // "P5 " + "\n# hi\n" + "640 480 255\n".
  std::string c;
  for (int i = 0; i < params.PxmComments.Count(); ++i) c += "\n# " + params.PxmComments[i] + "\n";
  return c;
}

// Refuses an empty picture, chooses the anymap kind, converts a copy when the source pixels do not
// fit it, then writes the header and each row in file order until progress is aborted.
void WriteBody(TStream& stream, TIEBitmap& source, TIOParamsVals& params, TProgressRecord& progress) {
  if (source.IsEmpty() || source.Width() <= 0 || source.Height() <= 0) return progress.Refuse(kRefusedEmptyPicture);
  const TIEBitmapFormat f = source.PixelFormat();
  const int bps = params.BitsPerSample, spp = params.SamplesPerPixel;
  enum { kP4, kP5, kP6Wide, kP6Wide48, kP6 } kind;
  // The order of these tests decides the kind: an ie1g bitmap is always written as P4, and an
  // ieRGB48 bitmap with BitsPerSample 8 and SamplesPerPixel 3 still becomes 16-bit P6 because that
  // test comes first. kP6Wide widens 8-bit RGB to 16 bits, and kP6Wide48 writes 16-bit samples as
  // they are.
  if ((bps == 1 && spp == 1) || f == ie1g) kind = kP4;
  else if (bps == 8 && spp == 1) kind = kP5;
  else if (bps == 16 && spp == 3 && f == ie24RGB) kind = kP6Wide;
  else if (f == ieRGB48) kind = kP6Wide48;
  else if ((bps == 8 && spp == 3) || f == ie24RGB) kind = kP6;
  else return progress.Refuse("no anymap holds that depth and sample count");

  // The rows come from the source when it has the form the output needs,
  // otherwise from a converted copy.
  TIEBitmap* work = &source;
  std::unique_ptr<TIEBitmap> copy;
  // Converts a copy, so the caller's bitmap is left as it was, and reports whether the copy really
  // took the format.
  auto convert = [&](TIEBitmapFormat to) {
    copy = TIEBitmap::CreateCopy(source);
    copy->SetPixelFormat(to);
    work = copy.get();
    return copy->PixelFormat() == to;
  };
  constexpr const char* kNotConverted = "the picture cannot be converted to the anymap's pixels";
  // Only kP4, kP5 and kP6 may need conversion, since each wide kind is chosen only for the format
  // it needs. P5 takes ie8g rows as they are and ie24RGB rows through a colour-space conversion,
  // so any other format goes to ie24RGB first.
  if (kind == kP4 && f != ie1g && !convert(ie1g)) return progress.Refuse(kNotConverted);
  if (kind == kP5 && f != ie24RGB && f != ie8g && !convert(ie24RGB)) return progress.Refuse(kNotConverted);
  if (kind == kP6 && f != ie24RGB && !convert(ie24RGB)) return progress.Refuse(kNotConverted);

  const int width = work->Width(), height = work->Height();
  // Both tables are indexed by kind and must follow the enum's order; P4 has no maximum field.
  static const char* const kMagic[] = {"P4 ", "P5 ", "P6 ", "P6 ", "P6 "};
  static const char* const kMax[] = {"", " 255", " 65535", " 65535", " 255"};
  const std::string header = std::string(kMagic[kind]) + CommentText(params) + std::to_string(width) + " " +
                             std::to_string(height) + kMax[kind] + "\n";
  TFilterWriter w{stream, progress};
  w.Put(header.data(), int64_t(header.size()));

  // Bytes per output row: packed bits for P4, one per pixel for P5, three for P6 and six for the
  // two 16-bit kinds.
  const int64_t outBytes = kind == kP4 ? (int64_t(width) + 7) / 8
                           : kind == kP5 ? width
                           : kind == kP6 ? 3 * int64_t(width)
                                         : 6 * int64_t(width);
  std::vector<uint8_t> out(static_cast<size_t>(outBytes));
  // The colour profiles used when an RGB row is turned into grey for P5.
  TIERowProfiles profiles{params.InputICC.get(), params.DefaultInputICC.get(), params.OutputICC.get()};
  progress.Step = 100.0 / height;
  TFilterRowProgress rp{progress};
  for (int y = 0; y < height && !progress.Aborted(); ++y) {
    const uint8_t* src = work->ScanLine(y);
    switch (kind) {
      case kP4:
        // Bits are inverted back, since the bitmap's set bit is white and PBM's 1 is black.
        for (int64_t i = 0; i < outBytes; ++i) out[size_t(i)] = uint8_t(~src[i]);
        break;
      case kP5:
        if (work->PixelFormat() == ie8g) std::memcpy(out.data(), src, size_t(width));
        else ConvertRowColorSpace(src, kIccBGR, out.data(), &profiles, width, kIccGray);
        break;
      case kP6Wide:
        for (int x = 0; x < width; ++x)
          for (int k = 0; k < 3; ++k) {
            // Reads the blue-first storage in R, G, B order (index 2 - k) and writes each 8-bit
            // value into both bytes, so 0x80 becomes 0x8080, which is 128 * 257 = 32896 of 65535.
            const uint8_t v = src[3 * int64_t(x) + 2 - k];
            out[6 * size_t(x) + 2 * k] = out[6 * size_t(x) + 2 * k + 1] = v;  // v x 257
          }
        break;
      case kP6Wide48: {
        const auto* s = reinterpret_cast<const uint16_t*>(src);
        for (int64_t i = 0; i < 3 * int64_t(width); ++i) {
          // Samples go out big-endian, the byte order binary anymaps use for two-byte samples.
          WriteBE16(out.data() + 2 * i, s[i]);
        }
        break;
      }
      case kP6:
        for (int x = 0; x < width; ++x) {
          // The blue-first storage is swapped to the file's red-first order.
          out[3 * size_t(x)] = src[3 * int64_t(x) + 2];
          out[3 * size_t(x) + 1] = src[3 * int64_t(x) + 1];
          out[3 * size_t(x) + 2] = src[3 * int64_t(x)];
        }
        break;
    }
    w.Put(out.data(), outBytes);
    ++progress.Counter;
    rp.Row(y + 1);
  }
}

}  // namespace

void ReadPXMToken(TStream& stream, std::string& token, size_t maxLength) {
  TStreamBytes src{stream};
  NextToken(src, token, maxLength);
}

// Copies up to 64 KiB from the current position and restores the position before parsing, so the
// probe leaves the stream where it found it. It accepts a known magic followed by a positive width
// and height and does not look at the maximum. Example: "P6\n# c\n0 10" is rejected for its width
// of 0.
bool IsPXMStream(TStream& stream) {
  const int64_t start = stream.Position();
  std::vector<uint8_t> window(size_t(std::clamp<int64_t>(stream.Size() - start, 0, kProbeWindow)));
  const int64_t got = window.empty() ? 0 : stream.ReadFull(window.data(), int64_t(window.size()));
  stream.SetPosition(start);
  // No bytes left, or a read that got none, is not an anymap.
  if (got <= 0) return false;
  TIEMemStream mem(window.data(), got);
  TStreamBytes src{mem};
  std::string t, magic;
  int32_t width = -1, height = -1;
  int fields = 0;
  for (int i = 0; i < kProbeTokens; ++i) {
    NextToken(src, t, 64);
    if (t.empty()) break;
    if (t[0] == '#') continue;
    ++fields;
    if (fields == 1) {
      if (!KnownMagic(t)) return false;
      magic = t;
    } else if (fields == 2) {
      width = StringToIntDefault(t, -1);
    } else if (fields == 3) {
      height = StringToIntDefault(t, -1);
      if (!HasMaximum(magic)) break;
    } else {
      break;
    }
  }
  return fields >= 3 && width > 0 && height > 0;
}

// The buffered reader may have taken more bytes from the stream than it decoded, so the stream is
// set back to the reader's position.
void ReadPXMStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRecord& progress,
                   bool paramsOnly) {
  FilterEdge(progress, [&] {
    TReader reader(stream, bitmap, params, progress);
    reader.Run(paramsOnly);
    stream.SetPosition(reader.Position());
  });
}

void WritePXMStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRecord& progress) {
  FilterEdge(progress, [&] { WriteBody(stream, bitmap, params, progress); });
}

// ---- the format ----

namespace {

void ReadPXMFormat(TIEFormatReadArgs& a) { ReadPXMStream(a.Stream, *a.Bitmap, a.Params, a.Progress, a.ParamsOnly); }

void WritePXMFormat(TIEFormatWriteArgs& a) { WritePXMStream(a.Stream, a.Bitmap, a.Params, a.Progress); }

}  // namespace

// ReadsParams pairs with the ParamsOnly path of ReadPXMFormat, which reads the header alone.
TIEFormatDescriptor PXMFormat() {
  return {
      .FileType = ioPXM,
      .FullName = "Portable Pixmap, GrayMap, BitMap",
      .Suffixes = "PXM;PPM;PGM;PBM;PNM",
      .Access = ieaReadWrite,
      .Probe = IsPXMStream,
      .ProbeOrder = 80,
      .Read = ReadPXMFormat,
      .ReadsParams = true,
      .Write = WritePXMFormat,
      .LoadOptions = {ielFixDPI, ielAdjustDPI, ielResetMetadata},
      .SaveOptions = {iesConvert24, iesKeep8gInFiles},
      .SaveOrder = 110,
      .SaveSuffixes = "PXM;PBM;PGM;PPM",
  };
}
