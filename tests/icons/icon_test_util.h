#pragma once
// Builders of icon images and ICO files for the tests, written from the file
// format itself so that they do not lean on the code under test.
#include <cstdint>
#include <climits>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/rtl/streams.h"

namespace icontest {

inline void Put16(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  v[at] = x & 0xFF;
  v[at + 1] = (x >> 8) & 0xFF;
}
inline void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = (x >> (8 * i)) & 0xFF;
}
inline uint32_t Get32(const std::vector<uint8_t>& v, size_t at) {
  return v[at] | (v[at + 1] << 8) | (v[at + 2] << 16) | (uint32_t(v[at + 3]) << 24);
}
inline uint16_t Get16(const std::vector<uint8_t>& v, size_t at) { return uint16_t(v[at] | (v[at + 1] << 8)); }

inline size_t RowBytes(int w, int bpp) { return size_t((w * bpp + 31) / 32) * 4; }

// A packed icon DIB: 40-byte header with the height doubled, a grey colour
// table for paletted depths, colour rows filled with fill, an AND mask of zeros.
// headerHeight and headerWidth overwrite the header fields unless they are kKeep.
inline constexpr int64_t kKeep = INT64_MIN;
inline std::vector<uint8_t> DibImage(int w, int h, int bpp, uint8_t fill = 0x11, int64_t headerWidth = kKeep,
                                     int64_t headerHeight = kKeep) {
  const size_t colours = bpp <= 8 ? (size_t(1) << bpp) : 0;
  const size_t colourBytes = RowBytes(w, bpp) * size_t(h);
  const size_t maskBytes = RowBytes(w, 1) * size_t(h);
  std::vector<uint8_t> d(40 + colours * 4 + colourBytes + maskBytes, 0);
  Put32(d, 0, 40);
  Put32(d, 4, uint32_t(headerWidth != kKeep ? headerWidth : w));
  Put32(d, 8, uint32_t(headerHeight != kKeep ? headerHeight : 2 * h));
  Put16(d, 12, 1);
  Put16(d, 14, uint32_t(bpp));
  for (size_t i = 0; i < colours; ++i) {
    const uint8_t g = uint8_t(i * 255 / (colours - 1));
    d[40 + i * 4] = d[41 + i * 4] = d[42 + i * 4] = g;
  }
  std::memset(d.data() + 40 + colours * 4, fill, colourBytes);
  return d;
}

struct Entry {
  std::vector<uint8_t> bits;
  uint8_t w = 0, h = 0;
  uint16_t planes = 1;  // hotspot x for cursors
  uint16_t bitCount = 32;  // hotspot y for cursors
  int64_t offset = -1;  // -1: behind the previous image
  int64_t size = -1;    // -1: the length of bits
};

// An ICO/CUR file: header, entries, the images in order.
inline std::vector<uint8_t> IcoFile(const std::vector<Entry>& entries, uint16_t type = 1, int count = -1) {
  const size_t n = entries.size();
  std::vector<uint8_t> f(6 + 16 * n, 0);
  Put16(f, 2, type);
  Put16(f, 4, uint32_t(count >= 0 ? count : int(n)));
  for (size_t i = 0; i < n; ++i) {
    const Entry& e = entries[i];
    const size_t at = 6 + 16 * i;
    f[at] = e.w;
    f[at + 1] = e.h;
    // Sizes left 0 for a DIB are taken from its header, as a writer would.
    if (e.w == 0 && e.h == 0 && e.bits.size() >= 40 && e.bits[0] == 40) {
      const uint32_t w = Get32(e.bits, 4), h = Get32(e.bits, 8) / 2;
      f[at] = w < 256 ? uint8_t(w) : 0;
      f[at + 1] = h < 256 ? uint8_t(h) : 0;
    }
    Put16(f, at + 4, e.planes);
    Put16(f, at + 6, e.bitCount);
    Put32(f, at + 8, uint32_t(e.size >= 0 ? e.size : int64_t(e.bits.size())));
    Put32(f, at + 12, uint32_t(e.offset >= 0 ? e.offset : int64_t(f.size())));
    f.insert(f.end(), e.bits.begin(), e.bits.end());
  }
  return f;
}

// A minimal PNG: signature and an IHDR chunk of the given size and colour type
// (no CRC check is made by the header peek; the CRC is left 0), then IEND.
inline std::vector<uint8_t> PngHeaderOnly(uint32_t w, uint32_t h, uint8_t depth = 8, uint8_t colourType = 6) {
  std::vector<uint8_t> p = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  for (int i = 3; i >= 0; --i) p.push_back((w >> (8 * i)) & 0xFF);
  for (int i = 3; i >= 0; --i) p.push_back((h >> (8 * i)) & 0xFF);
  p.insert(p.end(), {depth, colourType, 0, 0, 0, 0, 0, 0, 0});
  p.insert(p.end(), {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82});
  return p;
}

// The hostile icon file of one image that every entry names: n entries of
// (0, 0, 0, 0, 1, 32, length, 6 + 16 n), then a w x w 32-bit DIB of zeros.
inline std::vector<uint8_t> SharedImageIco(int w, int n) {
  std::vector<uint8_t> dib(40 + size_t(w) * w * 4 + size_t(w) * w / 8, 0);
  Put32(dib, 0, 40);
  Put32(dib, 4, uint32_t(w));
  Put32(dib, 8, uint32_t(2 * w));
  Put16(dib, 12, 1);
  Put16(dib, 14, 32);
  std::vector<Entry> entries(size_t(n), Entry{{}, 0, 0, 1, 32, 6 + 16 * int64_t(n), int64_t(dib.size())});
  entries.back().bits = dib;
  entries.back().offset = -1;
  return IcoFile(entries);
}

// Two sound 16 x 16 images whose first entry states a size running on over
// the second image to the end of the data, as some writers state it.
inline std::vector<uint8_t> OverstatedEntryIco(uint16_t type = 1) {
  auto f = IcoFile({Entry{DibImage(16, 16, 4), 0, 0, 1, 4}, Entry{DibImage(16, 16, 32, 0x22)}}, type);
  Put32(f, 6 + 8, uint32_t(f.size() - Get32(f, 6 + 12)));
  return f;
}

// An icon of images whose every entry states a size running to the end of
// the data, as some writers state it.
inline std::vector<uint8_t> EveryEntryToTheEnd(const std::vector<std::vector<uint8_t>>& images, uint16_t type = 1) {
  std::vector<Entry> entries;
  for (const auto& image : images) entries.push_back(Entry{image});
  auto f = IcoFile(entries, type);
  for (size_t i = 0; i < entries.size(); ++i)
    Put32(f, 6 + 16 * i + 8, uint32_t(f.size() - Get32(f, 6 + 16 * i + 12)));
  return f;
}

// The images of a sound icon of many sizes and depths, the small ones first
// and a 256 x 256 last, as writers sort them: with every size stated to the
// end, the spans claim about as many times the data as there are images.
inline std::vector<std::vector<uint8_t>> ManySizedDibs() {
  std::vector<std::vector<uint8_t>> images;
  for (int bpp : {32, 8, 4})
    for (int w : {16, 20, 24, 32, 40, 48, 64}) images.push_back(DibImage(w, w, bpp));
  images.push_back(DibImage(256, 256, 32));
  return images;
}
inline std::vector<uint8_t> EveryEntryToTheEndIco(uint16_t type = 1) {
  return EveryEntryToTheEnd(ManySizedDibs(), type);
}

// n entries over one w x w 32-bit image, each a span of its own: the mask
// cut 4 bytes shorter by each entry (n up to w * w / 32).
inline std::vector<uint8_t> OverlappingSpansIco(int w, int n) {
  const auto image = DibImage(w, w, 32);
  const uint8_t side = w < 256 ? uint8_t(w) : 0;
  std::vector<Entry> entries(size_t(n), Entry{{}, side, side, 1, 32, 6 + 16 * int64_t(n), 0});
  for (size_t i = 0; i < entries.size(); ++i) entries[i].size = int64_t(image.size() - 4 * i);
  entries[0].bits = image;
  entries[0].offset = -1;
  return IcoFile(entries);
}

// A cursor file of one 32 x 32 image named by two entries under the
// hotspots (1, 2) and (3, 4).
inline std::vector<uint8_t> OneImageTwoHotspotsCur() {
  const auto image = DibImage(32, 32, 4);
  return IcoFile({Entry{image, 0, 0, 1, 2}, Entry{{}, 32, 32, 3, 4, 6 + 32, int64_t(image.size())}}, 2);
}

// A PNG stream whose header chunk and end chunk have `empty` empty chunks of
// an ancillary type between them (and no image data).
inline std::vector<uint8_t> PngOfEmptyChunks(uint32_t side, int empty) {
  std::vector<uint8_t> p = PngHeaderOnly(side, side);
  const std::vector<uint8_t> chunk = {0, 0, 0, 0, 'q', 'v', 'E', 'm', 0, 0, 0, 0};
  std::vector<uint8_t> chunks;
  for (int i = 0; i < empty; ++i) chunks.insert(chunks.end(), chunk.begin(), chunk.end());
  p.insert(p.end() - 12, chunks.begin(), chunks.end());
  return p;
}

// n entries over one image of side x side, each stating a size of its own:
// the image's length and one byte more for each entry before it, the data
// running on n - 1 bytes behind the image.
inline std::vector<uint8_t> OneImageManySizesIco(const std::vector<uint8_t>& image, uint8_t side, int n) {
  std::vector<Entry> entries(size_t(n), Entry{{}, side, side, 1, 32, 6 + 16 * int64_t(n), 0});
  for (size_t i = 0; i < entries.size(); ++i) entries[i].size = int64_t(image.size() + i);
  entries[0].bits = image;
  entries[0].bits.resize(image.size() + size_t(n) - 1, 0);
  entries[0].offset = -1;
  return IcoFile(entries);
}

// A cursor file of n entries over one image of side x side, entry i under
// the hotspot (i, 2 i).
inline std::vector<uint8_t> OneImageManyHotspotsCur(const std::vector<uint8_t>& image, uint8_t side, int n) {
  std::vector<Entry> entries;
  for (int i = 0; i < n; ++i)
    entries.push_back(Entry{{}, side, side, uint16_t(i), uint16_t(2 * i), 6 + 16 * int64_t(n), int64_t(image.size())});
  entries[0].bits = image;
  entries[0].offset = -1;
  return IcoFile(entries, 2);
}

// A stream over bytes that counts the reads made from positions in [from,
// to) (the images behind a directory, say), and how often its size is asked
// (three seeks each of a file stream).
class TCountingStream : public TCustomMemoryStream {
public:
  explicit TCountingStream(const std::vector<uint8_t>& bytes, int64_t from = 0, int64_t to = INT64_MAX)
      : TCustomMemoryStream(bytes.data(), int64_t(bytes.size())), FFrom(from), FTo(to) {}
  int64_t Read(void* buffer, int64_t count) override {
    if (FPosition >= FFrom && FPosition < FTo) ++FReads;
    return TCustomMemoryStream::Read(buffer, count);
  }
  int64_t Size() override {
    ++FSizes;
    return TCustomMemoryStream::Size();
  }
  int64_t Reads() const { return FReads; }
  int64_t Sizes() const { return FSizes; }

private:
  int64_t FFrom;
  int64_t FTo;
  int64_t FReads = 0;
  int64_t FSizes = 0;
};

// AddressSanitizer pads every allocation and keeps freed memory aside for a
// while: a bound on the memory a read takes allows it this many times more.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr long kSanitizerMemorySlack = 4;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr long kSanitizerMemorySlack = 4;
#else
inline constexpr long kSanitizerMemorySlack = 1;
#endif
#else
inline constexpr long kSanitizerMemorySlack = 1;
#endif

// Kilobytes by which the resident memory peaked above where it stood before
// run; -1 where the peak cannot be reset (then nothing can be measured).
inline long PeakGrowthKb(const std::function<void()>& run) {
  auto statusKb = [](const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(status, line))
      if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
    return -1L;
  };
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = statusKb("VmRSS");
  if (before < 0 || statusKb("VmHWM") > before + 1024) return -1;
  run();
  return statusKb("VmHWM") - before;
}

// 2^bits distinct icon group directories (of as many entries as the words
// take) that the standard library's hash of bytes gives one value: it mixes each 8-byte word on its own (an invertible multiply, shift
// and multiply) and folds it into the state by xor and a multiply by an odd
// number, so flipping the top bit of two mixed words in a row cancels out
// whatever the seed. Word pair j (from byte 8) is flipped in directory i when
// bit j of i is set; the words are unmixed from fixed random values.
inline std::vector<std::vector<uint8_t>> DirectoriesOfOneHash(int bits) {
  const auto entries = uint16_t((8 + 16 * bits - 6 + 13) / 14);
  constexpr uint64_t kMultiplier = 0xc6a4a7935bd1e995ULL;
  uint64_t inverse = kMultiplier;  // Newton's steps double the bits right
  for (int i = 0; i < 6; ++i) inverse *= 2 - kMultiplier * inverse;
  const auto unmix = [inverse](uint64_t k) {
    k *= inverse;
    k ^= k >> 47;
    return k * inverse;
  };
  uint64_t random = 0x9E3779B97F4A7C15ULL;
  const auto next = [&random] {
    random ^= random << 13, random ^= random >> 7, random ^= random << 17;
    return random;
  };
  std::vector<std::pair<uint64_t, uint64_t>> words;
  for (int j = 0; j < bits; ++j) words.push_back({next(), next()});
  std::vector<std::vector<uint8_t>> out;
  for (uint32_t i = 0; i < (1u << bits); ++i) {
    std::vector<uint8_t> d(6 + 14 * size_t(entries), 0);
    Put16(d, 2, 1);
    Put16(d, 4, entries);
    for (size_t j = 0; j < words.size(); ++j) {
      const uint64_t flip = (i >> j & 1) ? uint64_t{1} << 63 : 0;
      const uint64_t a = unmix(words[j].first ^ flip), b = unmix(words[j].second ^ flip);
      std::memcpy(d.data() + 8 + 16 * j, &a, 8);
      std::memcpy(d.data() + 16 + 16 * j, &b, 8);
    }
    out.push_back(std::move(d));
  }
  return out;
}

}  // namespace icontest
