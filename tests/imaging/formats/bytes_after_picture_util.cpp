#include "tests/imaging/formats/bytes_after_picture_util.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>

#include "base/jpeg_segments.h"
#include "imaging/core/ie_bitmap.h"
#include "imaging/formats/format_filters.h"
#include "imaging/io/image_lib_io.h"
#include "imaging/io/io_params.h"
#include "platform/rtl/byte_order.h"
#include "platform/rtl/streams.h"
#include "tests/imaging/formats/filter_test_streams.h"
#include "tests/imaging/io/io_test_support.h"

namespace qvtest {

namespace {

uint64_t HashBytes(uint64_t h, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

uint64_t HashPixels(TIEBitmap& b) {
  uint64_t h = 14695981039346656037ull;
  const uint8_t format = uint8_t(b.PixelFormat());
  h = HashBytes(h, &format, 1);
  // The pixels of a row, not the padding after them.
  const size_t row = (size_t(b.Width()) * size_t(b.BitCount()) + 7) / 8;
  for (int y = 0; y < b.Height(); ++y) h = HashBytes(h, b.ScanLine(y), row);
  if (b.HasAlphaChannel())
    for (int y = 0; y < b.Height(); ++y)
      for (int x = 0; x < b.Width(); ++x) {
        const uint8_t a = b.GetAlpha(x, y);
        h = HashBytes(h, &a, 1);
      }
  return h;
}

// Encodes a picture with the library's own writer.
TPictureBytes Encode(TIEBitmap& bitmap, TImageFileType type, const std::function<void(TIOParamsVals&)>& set = {}) {
  EnsurePictureFormats();
  auto io = TImageLibIO::CreateForBitmap(&bitmap);
  if (set) set(io->Params());
  TMemoryStream out;
  io->SaveStream(out, type);
  TPictureBytes bytes(size_t(out.Size()));
  out.SetPosition(0);
  out.ReadBuffer(bytes.data(), out.Size());
  return bytes;
}

// A picture whose every pixel differs from its neighbours: its coded data is
// far from empty.
std::unique_ptr<TIEBitmap> Noise(int w, int h) {
  auto b = std::make_unique<TIEBitmap>(w, h, ie24RGB);
  std::mt19937 random(7);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = b->ScanLine(y);
    for (int x = 0; x < 3 * w; ++x) row[x] = uint8_t(random());
  }
  return b;
}

void PutBE16(TPictureBytes& b, size_t at, uint32_t v) { WriteBE16(b.data() + at, uint16_t(v)); }
void PutBE32(TPictureBytes& b, size_t at, uint32_t v) { WriteBE32(b.data() + at, v); }

// The JPEG's frame header: its offset, -1 where it has none.
int64_t JpegFrameAt(const TPictureBytes& b) {
  int64_t frame = -1;
  WalkJpegSegments(b.data(), b.size(), [&](const TJpegSegment& s) {
    if (IsJpegFrameMarker(s.Marker) && s.PayloadSize >= 5) frame = s.Offset;
    return frame < 0;
  });
  return frame;
}

// Where the first scan's coded data starts; -1 where there is none.
int64_t JpegScanDataAt(const TPictureBytes& b) {
  const int64_t sos = JpegScanOffset(b.data(), b.size());
  if (sos < 0 || size_t(sos) + 4 > b.size()) return -1;
  return sos + 2 + ReadBE16(b.data() + sos + 2);
}

void SetJpegFrameSize(TPictureBytes& b, uint32_t width, uint32_t height) {
  const int64_t frame = JpegFrameAt(b);
  if (frame < 0) return;
  PutBE16(b, size_t(frame) + 5, height);
  PutBE16(b, size_t(frame) + 7, width);
}

// A PNG chunk with its length and check sum.
void PngChunk(TPictureBytes& out, const char* type, const TPictureBytes& data) {
  const size_t at = out.size();
  out.resize(at + 12 + data.size());
  PutBE32(out, at, uint32_t(data.size()));
  std::memcpy(out.data() + at + 4, type, 4);
  if (!data.empty()) std::memcpy(out.data() + at + 8, data.data(), data.size());
  PutBE32(out, at + 8 + data.size(), uint32_t(crc32(0, out.data() + at + 4, uInt(4 + data.size()))));
}

// The chunk at `at` of a PNG, its check sum made anew after a change.
void FixPngChunkSum(TPictureBytes& b, size_t at) {
  const uint32_t length = ReadBE32(b.data() + at);
  PutBE32(b, at + 8 + length, uint32_t(crc32(0, b.data() + at + 4, uInt(4 + length))));
}

// The offsets of a PNG's chunks, in order, as far as they lie in its bytes.
std::vector<size_t> PngChunks(const TPictureBytes& b) {
  std::vector<size_t> chunks;
  for (size_t at = 8; at + 12 <= b.size();) {
    const size_t end = at + 12 + ReadBE32(b.data() + at);
    if (end > b.size()) break;
    chunks.push_back(at);
    at = end;
  }
  return chunks;
}

// The blocks of a GIF: where each image's descriptor and its data sub-blocks
// stand, and where its structure ends (-1: past its bytes).
struct TGifBlocks {
  std::vector<size_t> Images;    // the 0x2C of each image
  std::vector<size_t> DataAt;    // the first data sub-block's size byte of each
  int64_t End = -1;
};

TGifBlocks GifBlocks(const TPictureBytes& b) {
  TGifBlocks g;
  if (b.size() < 13) return g;
  size_t p = 13 + ((b[10] & 0x80) ? 3u << ((b[10] & 7) + 1) : 0u);
  const auto subBlocks = [&]() {
    while (p < b.size() && b[p] != 0) p += 1 + b[p];
    ++p;
    return p <= b.size();
  };
  while (p < b.size()) {
    if (b[p] == 0x3B) {
      g.End = int64_t(p + 1);
      return g;
    }
    if (b[p] == 0x21) {
      p += 2;
      if (!subBlocks()) return g;
    } else if (b[p] == 0x2C) {
      if (p + 10 > b.size()) return g;
      g.Images.push_back(p);
      const uint8_t flags = b[p + 9];
      p += 10 + ((flags & 0x80) ? 3u << ((flags & 7) + 1) : 0u) + 1;
      g.DataAt.push_back(p);
      if (!subBlocks()) return g;
    } else {
      // A byte that starts no block ends the frames there.
      g.End = int64_t(p);
      return g;
    }
  }
  return g;
}

// A TIFF's first directory: its entries, and the strips its offsets and
// counts give.
struct TTiffLayout {
  bool Little = true;
  size_t Directory = 0;
  int64_t End = -1;
  std::vector<std::pair<uint32_t, uint32_t>> Strips;  // offset, count
};

uint32_t TiffValue(const TPictureBytes& b, bool little, size_t at, int type) {
  if (type == 3) return little ? ReadLE16(b.data() + at) : ReadBE16(b.data() + at);
  return little ? ReadLE32(b.data() + at) : ReadBE32(b.data() + at);
}

TTiffLayout TiffLayoutOf(const TPictureBytes& b) {
  TTiffLayout t;
  if (b.size() < 8 || (b[0] != 'I' && b[0] != 'M')) return t;
  t.Little = b[0] == 'I';
  const auto u16 = [&](size_t at) { return uint32_t(t.Little ? ReadLE16(b.data() + at) : ReadBE16(b.data() + at)); };
  const auto u32 = [&](size_t at) { return t.Little ? ReadLE32(b.data() + at) : ReadBE32(b.data() + at); };
  static const int kSizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
  int64_t end = 8;
  std::vector<uint32_t> offsets, counts;
  bool cut = false;
  for (uint32_t ifd = u32(4), walked = 0; ifd != 0 && walked < 64; ++walked) {
    if (size_t(ifd) + 2 > b.size()) return t;
    const uint32_t n = u16(ifd);
    if (size_t(ifd) + 2 + 12 * n + 4 > b.size()) return t;
    if (walked == 0) t.Directory = ifd;
    end = std::max<int64_t>(end, int64_t(ifd) + 2 + 12 * n + 4);
    for (uint32_t k = 0; k < n; ++k) {
      const size_t e = ifd + 2 + 12 * k;
      const uint32_t tag = u16(e), type = u16(e + 2), count = u32(e + 4);
      const int64_t bytes = type < 13 ? int64_t(kSizes[type]) * count : 0;
      const size_t valueAt = bytes > 4 ? u32(e + 8) : e + 8;
      if (bytes > 4) end = std::max<int64_t>(end, int64_t(valueAt) + bytes);
      if (valueAt + std::max<int64_t>(bytes, 0) > b.size()) cut = true;
      // Type 0 is none: a count of it takes no bytes and lists nothing.
      if (cut || walked > 0 || type == 0 || type >= 13 || (tag != 273 && tag != 279 && tag != 324 && tag != 325)) continue;
      auto& list = tag == 273 || tag == 324 ? offsets : counts;
      for (uint32_t i = 0; i < count; ++i) list.push_back(TiffValue(b, t.Little, valueAt + i * kSizes[type], int(type)));
    }
    ifd = u32(ifd + 2 + 12 * n);
  }
  if (cut || counts.size() < offsets.size()) return t;
  // A strip of count 0 runs to the data's end, as the reader takes it: where
  // it ends cannot be told.
  if (std::find(counts.begin(), counts.begin() + long(offsets.size()), 0u) != counts.begin() + long(offsets.size()))
    return t;
  for (size_t i = 0; i < offsets.size(); ++i) {
    t.Strips.emplace_back(offsets[i], counts[i]);
    end = std::max<int64_t>(end, int64_t(offsets[i]) + counts[i]);
  }
  t.End = end <= int64_t(b.size()) ? end : -1;
  return t;
}

// The TIFF's first directory entry of a tag: its offset, 0 where there is none.
size_t TiffEntry(const TPictureBytes& b, const TTiffLayout& t, uint32_t tag) {
  const auto u16 = [&](size_t at) { return uint32_t(t.Little ? ReadLE16(b.data() + at) : ReadBE16(b.data() + at)); };
  const uint32_t n = u16(t.Directory);
  for (uint32_t k = 0; k < n; ++k)
    if (u16(t.Directory + 2 + 12 * k) == tag) return t.Directory + 2 + 12 * k;
  return 0;
}

void Flip(TPictureBytes& b, size_t at) {
  if (at < b.size()) b[at] ^= 0x5A;
}

std::vector<TPictureBytes> DamagedJpeg(const TPictureBytes& b) {
  std::vector<TPictureBytes> out;
  const int64_t start = JpegScanDataAt(b), end = PictureEnd(ioJPEG, b);
  if (start < 0 || end < start + 64) return out;
  // Coded bytes changed, never into or out of a marker's FF.
  TPictureBytes coded = b;
  for (int k = 1; k <= 3; ++k) {
    size_t at = size_t(start + (end - start) * k / 4);
    while (at + 1 < size_t(end) && (coded[at] == 0xFF || coded[at - 1] == 0xFF || (coded[at] ^ 0x5A) == 0xFF)) ++at;
    Flip(coded, at);
  }
  out.push_back(std::move(coded));
  const int64_t frame = JpegFrameAt(b);
  TPictureBytes claims = b;
  SetJpegFrameSize(claims, std::min<uint32_t>(65535, ReadBE16(b.data() + frame + 7) * 4u),
                   std::min<uint32_t>(65535, ReadBE16(b.data() + frame + 5) * 4u));
  out.push_back(std::move(claims));
  return out;
}

std::vector<TPictureBytes> DamagedPng(const TPictureBytes& b) {
  std::vector<TPictureBytes> out;
  const std::vector<size_t> chunks = PngChunks(b);
  if (chunks.empty() || std::memcmp(b.data() + chunks[0] + 4, "IHDR", 4) != 0) return out;
  for (size_t at : chunks) {
    const uint32_t length = ReadBE32(b.data() + at);
    if (std::memcmp(b.data() + at + 4, "IDAT", 4) != 0 || length < 8) continue;
    TPictureBytes coded = b;
    Flip(coded, at + 8 + length / 2);
    FixPngChunkSum(coded, at);
    out.push_back(std::move(coded));
    break;
  }
  TPictureBytes claims = b;
  PutBE32(claims, chunks[0] + 8, std::min<uint32_t>(1000000, ReadBE32(b.data() + chunks[0] + 8) * 4));
  PutBE32(claims, chunks[0] + 12, std::min<uint32_t>(1000000, ReadBE32(b.data() + chunks[0] + 12) * 4));
  FixPngChunkSum(claims, chunks[0]);
  out.push_back(std::move(claims));
  return out;
}

std::vector<TPictureBytes> DamagedGif(const TPictureBytes& b) {
  std::vector<TPictureBytes> out;
  const TGifBlocks g = GifBlocks(b);
  if (g.Images.empty() || g.DataAt[0] >= b.size()) return out;
  const size_t block = g.DataAt[0];
  if (b[block] > 2) {
    TPictureBytes coded = b;
    Flip(coded, block + 1 + b[block] / 2);
    out.push_back(std::move(coded));
  }
  TPictureBytes claims = b;
  const size_t image = g.Images[0];
  WriteLE16(claims.data() + image + 5, uint16_t(std::min(65535, ReadLE16(b.data() + image + 5) * 4)));
  WriteLE16(claims.data() + image + 7, uint16_t(std::min(65535, ReadLE16(b.data() + image + 7) * 4)));
  out.push_back(std::move(claims));
  return out;
}

std::vector<TPictureBytes> DamagedBmp(const TPictureBytes& b) {
  if (b.size() < 54) return {};
  const size_t bits = ReadLE32(b.data() + 10);
  if (bits + 16 > b.size()) return {};
  TPictureBytes coded = b;
  for (int k = 1; k <= 3; ++k) Flip(coded, bits + (b.size() - bits) * size_t(k) / 4);
  return {coded};
}

std::vector<TPictureBytes> DamagedTiff(const TPictureBytes& b) {
  std::vector<TPictureBytes> out;
  const TTiffLayout t = TiffLayoutOf(b);
  if (t.End < 0 || t.Strips.empty()) return out;
  if (t.Strips[0].second > 2) {
    TPictureBytes coded = b;
    Flip(coded, t.Strips[0].first + t.Strips[0].second / 2);
    out.push_back(std::move(coded));
  }
  TPictureBytes claims = b;
  for (uint32_t tag : {256u, 257u}) {
    const size_t e = TiffEntry(b, t, tag);
    if (e == 0) continue;
    const int type = t.Little ? ReadLE16(b.data() + e + 2) : ReadBE16(b.data() + e + 2);
    const uint32_t grown = std::min<uint32_t>(TiffValue(b, t.Little, e + 8, type) * 4, 65535);
    if (type == 3) t.Little ? WriteLE16(claims.data() + e + 8, uint16_t(grown)) : WriteBE16(claims.data() + e + 8, uint16_t(grown));
    else t.Little ? WriteLE32(claims.data() + e + 8, grown) : WriteBE32(claims.data() + e + 8, grown);
  }
  out.push_back(std::move(claims));
  return out;
}

// A little-endian TIFF of one directory whose entries are all of one value
// each (SHORT or LONG), the data after it.
TPictureBytes SmallTiff(const std::vector<std::pair<uint16_t, uint32_t>>& entries, const TPictureBytes& data) {
  TPictureBytes b = {'I', 'I', 42, 0, 8, 0, 0, 0};
  const uint32_t dataAt = uint32_t(8 + 2 + 12 * entries.size() + 4);
  b.resize(dataAt);
  WriteLE16(b.data() + 8, uint16_t(entries.size()));
  for (size_t k = 0; k < entries.size(); ++k) {
    uint8_t* e = b.data() + 10 + 12 * k;
    WriteLE16(e, entries[k].first);
    WriteLE16(e + 2, 4);
    WriteLE32(e + 4, 1);
    // 0xFFFFFFFF stands for "where the data starts".
    WriteLE32(e + 8, entries[k].second == 0xFFFFFFFF ? dataAt : entries[k].second);
  }
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

}  // namespace

std::string TPictureVerdict::Text() const {
  if (Read) return "a picture of " + std::to_string(Width) + " x " + std::to_string(Height);
  return "refused: " + (Reason.empty() ? std::string("(no reason)") : Reason);
}

// The most pixels a held read here decodes.
constexpr int64_t kLargestHeldRead = int64_t(20) << 20;

void EnsurePictureFormats() {
  RegisterFormatFilters();
  EnsureImageIO();
}

TPictureVerdict HeldPictureRead(TImageFileType type, const TPictureBytes& bytes, TPictureHolding holding) {
  EnsurePictureFormats();
  TIEBitmap bitmap;
  auto io = TImageLibIO::CreateForBitmap(&bitmap);
  TPictureVerdict v;
  // A picture past the paste's target (a few of the public files hold 800
  // megapixels) is judged by its header, as the paste judges it.
  {
    TCustomMemoryStream header(bytes.data(), int64_t(bytes.size()));
    io->ReadParamsFromStreamAsType(header, type);
    const int64_t w = io->Params().Width, h = io->Params().Height;
    if (!io->Aborting() && w > 0 && h > 0 && w * h > kLargestHeldRead) {
      v.Reason = "too large: " + std::to_string(w) + " x " + std::to_string(h);
      return v;
    }
  }
  io->Params().BmpAlphaChannel = true;
  io->Params().GifCountFrames = false;
  if (holding == phMemory) {
    TMemoryStream s;
    if (!bytes.empty()) s.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    s.SetPosition(0);
    io->LoadStreamAsType(s, type);
  } else {
    TShortReadStream s(bytes, 1000);
    io->LoadStreamAsType(s, type);
  }
  v.Read = !io->Aborting() && !bitmap.IsEmpty();
  if (!v.Read) {
    if (io->LastRefusal().Reason) v.Reason = io->LastRefusal().Reason;
    return v;
  }
  v.Width = bitmap.Width();
  v.Height = bitmap.Height();
  v.Pixels = HashPixels(bitmap);
  return v;
}

TPictureBytes FollowedBy(const TPictureBytes& picture, size_t size, bool random) {
  TPictureBytes out = picture;
  std::mt19937 run(2024);
  for (size_t i = 0; i < size; ++i) out.push_back(random ? uint8_t(run()) : 0);
  return out;
}

int64_t PictureEnd(TImageFileType type, const TPictureBytes& b) {
  if (type == ioJPEG) {
    const TJpegWalk walk = WalkJpegSegments(b.data(), b.size(), [](const TJpegSegment&) { return true; }, jsbSkip);
    return walk.End == jweEndOfImage ? walk.Offset : -1;
  }
  if (type == ioPNG) {
    for (size_t at : PngChunks(b))
      if (std::memcmp(b.data() + at + 4, "IEND", 4) == 0) return int64_t(at + 12);
    return -1;
  }
  if (type == ioGIF) return GifBlocks(b).End;
  if (type == ioTIFF) return TiffLayoutOf(b).End;
  if (type == ioBMP && b.size() >= 54 && b[0] == 'B' && b[1] == 'M') {
    const int64_t bits = ReadLE32(b.data() + 10), width = int32_t(ReadLE32(b.data() + 18));
    const int64_t height = std::abs(int64_t(int32_t(ReadLE32(b.data() + 22))));
    const int depth = ReadLE16(b.data() + 28);
    const uint32_t compression = ReadLE32(b.data() + 30), image = ReadLE32(b.data() + 34);
    // Rows of a header's sizes that cannot lie in the bytes are no end (and
    // would overflow their product).
    // A depth no BMP has gives no rows whose end is known either.
    const bool knownDepth = depth == 1 || depth == 4 || depth == 8 || depth == 16 || depth == 24 || depth == 32;
    const int64_t row = width > 0 && knownDepth ? (width * depth + 31) / 32 * 4 : -1;
    const bool rowsFit = row >= 0 && (height == 0 || row <= int64_t(b.size()) / height);
    // Run-length data runs to the file's size where the file header gives one.
    const int64_t fileSize = ReadLE32(b.data() + 2);
    const int64_t end = compression == 1 || compression == 2 ? (fileSize ? fileSize : image ? bits + image : -1)
                        : rowsFit                             ? bits + row * height
                                                              : -1;
    // An info header of a size no BMP has, or running past the picture's
    // bytes, leaves its end untold.
    const uint32_t info = ReadLE32(b.data() + 14);
    const bool knownInfo = info == 40 || info == 52 || info == 56 || info == 64 || info == 108 || info == 124;
    // Its colour table too: one past the picture's bytes is read from what follows.
    const int64_t used = ReadLE32(b.data() + 46);
    const int64_t table = 4 * (used != 0 ? used : depth <= 8 ? int64_t(1) << depth : 0);
    return knownInfo && end >= 14 + int64_t(info) + table && end <= int64_t(b.size()) ? end : -1;
  }
  return -1;
}

std::vector<TPictureBytes> DamagedInside(TImageFileType type, const TPictureBytes& bytes) {
  if (PictureEnd(type, bytes) < 0) return {};
  switch (type) {
    case ioJPEG: return DamagedJpeg(bytes);
    case ioPNG: return DamagedPng(bytes);
    case ioGIF: return DamagedGif(bytes);
    case ioBMP: return DamagedBmp(bytes);
    case ioTIFF: return DamagedTiff(bytes);
    default: return {};
  }
}

std::vector<TCraftedPicture> PicturesClaimingMore() {
  std::vector<TCraftedPicture> out;
  // A small JPEG whose frame claims 4000 x 3000.
  auto small = Noise(48, 36);
  TPictureBytes claims = Encode(*small, ioJPEG);
  SetJpegFrameSize(claims, 4000, 3000);
  out.push_back({"a JPEG frame claiming 4000 x 3000 over a few kilobytes", ioJPEG, claims});
  // A 4000 x 4000 frame whose scan is cut after 600 bytes, then its EOI.
  auto larger = Noise(256, 256);
  TPictureBytes cut = Encode(*larger, ioJPEG);
  SetJpegFrameSize(cut, 4000, 4000);
  cut.resize(size_t(JpegScanDataAt(cut)) + 600);
  cut.insert(cut.end(), {0xFF, 0xD9});
  out.push_back({"a 4000 x 4000 JPEG whose scan is cut after 600 bytes, then its EOI", ioJPEG, cut});
  // 36 bytes: a 4000 x 4000 frame of a few codes (clear, 0, 0, end), then the trailer.
  TPictureBytes gif = {'G', 'I', 'F', '8', '9', 'a', 0xA0, 0x0F, 0xA0, 0x0F, 0x80, 0, 0, 0, 0, 0, 255, 255, 255};
  gif.insert(gif.end(), {0x2C, 0, 0, 0, 0, 0xA0, 0x0F, 0xA0, 0x0F, 0, 2, 3, 0x04, 0x0A, 0x00, 0, 0x3B});
  out.push_back({"a 36-byte GIF whose 4000 x 4000 frame holds a few codes", ioGIF, gif});
  // A grey PNG of 4000 x 4000 whose data holds ten rows.
  TPictureBytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  TPictureBytes ihdr(13, 0);
  PutBE32(ihdr, 0, 4000);
  PutBE32(ihdr, 4, 4000);
  ihdr[8] = 8;
  PngChunk(png, "IHDR", ihdr);
  const TPictureBytes rows(10 * 4001, 0x40);
  TPictureBytes packed(compressBound(uLong(rows.size())));
  uLongf packedSize = uLongf(packed.size());
  compress2(packed.data(), &packedSize, rows.data(), uLong(rows.size()), 9);
  packed.resize(packedSize);
  PngChunk(png, "IDAT", packed);
  PngChunk(png, "IEND", {});
  out.push_back({"a 4000 x 4000 PNG whose data holds ten rows", ioPNG, png});
  // An old-style JPEG TIFF of 4000 x 4000 whose JPEG stream is the small one above.
  TPictureBytes jpeg = Encode(*small, ioJPEG);
  out.push_back({"an old-style JPEG TIFF page of 4000 x 4000 over a small JPEG", ioTIFF,
                 SmallTiff({{256, 4000}, {257, 4000}, {259, 6}, {262, 6}, {277, 3}, {513, 0xFFFFFFFF},
                            {514, uint32_t(jpeg.size())}},
                           jpeg)});
  // An uncompressed TIFF page of 4000 x 4000 whose one strip holds 100 bytes.
  out.push_back({"a TIFF page of 4000 x 4000 whose strip holds 100 bytes", ioTIFF,
                 SmallTiff({{256, 4000}, {257, 4000}, {258, 8}, {259, 1}, {262, 1}, {273, 0xFFFFFFFF}, {278, 4000},
                            {279, 100}},
                           TPictureBytes(100, 0x80))});
  // An RLE8 BMP of 4000 x 4000 whose data is its end-of-bitmap code.
  TPictureBytes bmp(54 + 1024, 0);
  bmp[0] = 'B', bmp[1] = 'M';
  WriteLE32(bmp.data() + 2, uint32_t(bmp.size() + 2));
  WriteLE32(bmp.data() + 10, uint32_t(bmp.size()));
  WriteLE32(bmp.data() + 14, 40);
  WriteLE32(bmp.data() + 18, 4000);
  WriteLE32(bmp.data() + 22, 4000);
  WriteLE16(bmp.data() + 26, 1);
  WriteLE16(bmp.data() + 28, 8);
  WriteLE32(bmp.data() + 30, 1);
  WriteLE32(bmp.data() + 34, 2);
  bmp.insert(bmp.end(), {0, 1});
  out.push_back({"an RLE8 BMP of 4000 x 4000 whose data is its end code", ioBMP, bmp});
  return out;
}

}  // namespace qvtest
