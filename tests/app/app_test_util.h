#pragma once
// Pictures for the icon maker's tests and a plain reading of icon images
// (colour, alpha and AND mask per pixel, rows top-down).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <zlib.h>

#include "icons/advanced_icon.h"
#include "icons/sub_icon_render.h"
#include "platform/graphics/graphics_bitmap.h"
#include "platform/ui/file_dialogs.h"
#include "test_support.h"

namespace apptest {

// A first start of the program from its own folder, for the test's
// lifetime: the current folder a fresh one (the program's), HOME a fresh home
// folder with Pictures, and no file dialog used yet in this run.
struct TFirstStart {
  TFirstStart() : inProgram(program.Path()), homeEnv("HOME", home.Path().c_str()) {
    std::filesystem::create_directories(home.Path() / "Pictures");
    SetLastFileDialogFolder("");
  }
  ~TFirstStart() { SetLastFileDialogFolder(lastFolder); }
  std::string Pictures() const { return (home.Path() / "Pictures").string(); }

  std::string lastFolder = LastFileDialogFolder();
  qvtest::TempDir program, home;
  qvtest::ScopedCurrentDir inProgram;
  qvtest::ScopedEnv homeEnv;
};

// A black PNG of any size (1-bit grey, or 8-bit RGB with rgb), its rows all
// there and small on disk: each row is deflated once and flushed, and the
// stream repeats those bytes for every row (a 20000 x 20000 RGB one is about
// 2 MB, and 1.2 GB once decoded).
inline std::vector<uint8_t> BlackPng(uint32_t w, uint32_t h, bool rgb = false) {
  std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  auto put32 = [](std::vector<uint8_t>& to, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) to.push_back(uint8_t(v >> s));
  };
  auto chunk = [&](const char* type, const std::vector<uint8_t>& data) {
    put32(file, static_cast<uint32_t>(data.size()));
    const size_t start = file.size();
    file.insert(file.end(), type, type + 4);
    file.insert(file.end(), data.begin(), data.end());
    put32(file, static_cast<uint32_t>(crc32(0, file.data() + start, static_cast<uInt>(file.size() - start))));
  };
  std::vector<uint8_t> header;
  put32(header, w);
  put32(header, h);
  header.insert(header.end(), {uint8_t(rgb ? 8 : 1), uint8_t(rgb ? 2 : 0), 0, 0, 0});
  chunk("IHDR", header);
  std::vector<uint8_t> row(rgb ? size_t(w) * 3 + 1 : (w + 7) / 8 + 1, 0);
  // A full flush leaves the compressor as it started: the same row deflates to
  // the same bytes each time after the first (which carries the zlib header).
  z_stream z{};
  deflateInit(&z, 9);
  auto deflateRow = [&] {
    std::vector<uint8_t> out(row.size() + 1024);
    z.next_in = row.data();
    z.avail_in = static_cast<uInt>(row.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FULL_FLUSH);
    out.resize(out.size() - z.avail_out);
    return out;
  };
  std::vector<uint8_t> data = deflateRow();
  const std::vector<uint8_t> unit = deflateRow();
  deflateEnd(&z);
  for (uint32_t y = 1; y < h; ++y) data.insert(data.end(), unit.begin(), unit.end());
  data.insert(data.end(), {0x03, 0x00});  // an empty final block
  const uLong rowSum = adler32(1, row.data(), static_cast<uInt>(row.size()));
  uLong sum = rowSum;
  for (uint32_t y = 1; y < h; ++y) sum = adler32_combine(sum, rowSum, static_cast<z_off_t>(row.size()));
  put32(data, static_cast<uint32_t>(sum));
  chunk("IDAT", data);
  chunk("IEND", {});
  return file;
}

// Pixel values as 0xAARRGGBB.
using PixelFn = std::function<uint32_t(int x, int y)>;

inline std::unique_ptr<TBitmap> Bitmap32(int w, int h, const PixelFn& fn) {
  auto b = std::make_unique<TBitmap>();
  b->SetPixelFormat(pf32bit);
  b->SetSize(w, h);
  for (int y = 0; y < h; ++y) {
    auto* row = static_cast<uint32_t*>(b->ScanLine(y));
    for (int x = 0; x < w; ++x) row[x] = fn(x, y);
  }
  return b;
}

// The alpha byte of fn is ignored.
inline std::unique_ptr<TBitmap> Bitmap24(int w, int h, const PixelFn& fn) {
  auto b = std::make_unique<TBitmap>();
  b->SetPixelFormat(pf24bit);
  b->SetSize(w, h);
  for (int y = 0; y < h; ++y) {
    auto* row = static_cast<uint8_t*>(b->ScanLine(y));
    for (int x = 0; x < w; ++x) {
      const uint32_t v = fn(x, y);
      row[x * 3] = uint8_t(v), row[x * 3 + 1] = uint8_t(v >> 8), row[x * 3 + 2] = uint8_t(v >> 16);
    }
  }
  return b;
}

inline uint32_t Pixel32(TBitmap& b, int x, int y) { return static_cast<uint32_t*>(b.ScanLine(y))[x]; }

struct Image {
  int w = 0, h = 0, bits = 0;
  std::vector<uint32_t> px;     // 0xAARRGGBB; alpha 255 for images without alpha
  std::vector<uint8_t> masked;  // 1 where the AND mask is set (transparent)
  uint32_t at(int x, int y) const { return px[size_t(y) * size_t(w) + size_t(x)]; }
  uint8_t alpha(int x, int y) const { return uint8_t(at(x, y) >> 24); }
  bool isMasked(int x, int y) const { return masked[size_t(y) * size_t(w) + size_t(x)] != 0; }
};

inline Image Read(TSubIcon& im) {
  TBitmap raw, mask;
  ExtractBitmaps(im, nullptr, &raw, kNoBackground, &mask);
  Image out;
  out.bits = im.GetBitsPerPixel();
  out.w = raw.GetWidth();
  out.h = raw.GetHeight();
  const bool alpha = raw.PixelFormat() == pf32bit;
  if (!alpha) raw.SetPixelFormat(pf24bit);
  mask.SetPixelFormat(pf24bit);
  for (int y = 0; y < out.h; ++y) {
    const auto* row = static_cast<const uint8_t*>(raw.ScanLine(y));
    const auto* m = static_cast<const uint8_t*>(mask.ScanLine(y));
    for (int x = 0; x < out.w; ++x) {
      const uint8_t* p = row + x * (alpha ? 4 : 3);
      out.px.push_back(uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) |
                       (uint32_t(alpha ? p[3] : 255) << 24));
      out.masked.push_back(m[x * 3] != 0 ? 1 : 0);
    }
  }
  return out;
}

// "48x48x32" for each image, in order.
inline std::vector<std::string> Shapes(TAdvancedIcon& icon) {
  std::vector<std::string> s;
  for (int i = 0; i < icon.Count(); ++i) {
    TSubIcon* im = icon.Images().GetItem(i);
    s.push_back(std::to_string(im->GetWidth()) + "x" + std::to_string(im->GetHeight()) + "x" +
                std::to_string(im->GetBitsPerPixel()));
  }
  return s;
}

}  // namespace apptest
