// Reading and writing speed of the TIFF filter against libtiff, in memory, on
// the two kinds of file people keep as TIFF:
// - a 6000 x 4000 RGB photograph, LZW with horizontal differencing;
// - a 20-page 2480 x 3508 (A4 at 300 DPI) text document, Group 4 and Group 3
//   two- and one-dimensional.
// Reading: the files are made by libtiff; ours decodes every page into a bitmap
// (ReadTIFFStream), libtiff every strip of every page into a buffer
// (TIFFReadEncodedStrip), and TIFFReadRGBAImage is timed beside as the whole-
// picture call. Writing: ours writes the bitmap (WriteTIFFStream, the pages
// after the first appended in insert mode), libtiff the same rows in strips of
// the same height (TIFFWriteEncodedStrip). Prints ours / libtiff beside the goals.
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imaging/core/ie_bitmap.h"
#include "imaging/core/ie_mask.h"
#include "imaging/formats/tiff/tiff_lzw.h"
#include "imaging/formats/tiff/tiff_reader.h"
#include "imaging/formats/tiff/tiff_writer.h"
#include "imaging/io/io_params.h"
#include "imaging/io/io_types.h"
#include "least_time_reporter.h"
#include "platform/rtl/streams.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kPhotoW = 6000, kPhotoH = 4000;
// A page row is (2480 + 7) / 8 = 310 bytes with no padding bits, since 2480 = 310 x 8, so a page's
// packed bits are 310 x 3508 = 1,087,480 bytes.
constexpr int kPageW = 2480, kPageH = 3508, kPages = 20;

// ---- libtiff in memory ----

struct TMemFile {
  // Grows as libtiff writes past its end; the whole file stays here after TIFFClose, which is why
  // the builders can move it out afterwards.
  Bytes data;
  // The next byte to read or write; a seek may leave it past the end of data.
  toff_t at = 0;
};

tmsize_t MemRead(thandle_t h, void* buf, tmsize_t n) {
  auto* f = static_cast<TMemFile*>(h);
  // At or past the end nothing is left, so the read returns 0 bytes; otherwise it is clipped to
  // the bytes that remain.
  const toff_t left = f->at < f->data.size() ? f->data.size() - f->at : 0;
  const size_t k = size_t(std::min<toff_t>(toff_t(n), left));
  if (k) std::memcpy(buf, f->data.data() + f->at, k);
  f->at += k;
  return tmsize_t(k);
}

tmsize_t MemWrite(thandle_t h, void* buf, tmsize_t n) {
  auto* f = static_cast<TMemFile*>(h);
  // A write past the end first resizes data to cover it; any gap left by a seek beyond the end is
  // zero-filled by resize.
  if (f->at + size_t(n) > f->data.size()) f->data.resize(size_t(f->at) + size_t(n));
  std::memcpy(f->data.data() + f->at, buf, size_t(n));
  f->at += toff_t(n);
  return n;
}

toff_t MemSeek(thandle_t h, toff_t off, int whence) {
  auto* f = static_cast<TMemFile*>(h);
  // Any whence other than SEEK_SET or SEEK_CUR counts from the end; the position is not bounded,
  // so a later write fills the gap.
  if (whence == SEEK_SET) f->at = off;
  else if (whence == SEEK_CUR) f->at += off;
  else f->at = f->data.size() + off;
  return f->at;
}

// Nothing to release: the bytes belong to the TMemFile.
int MemClose(thandle_t) { return 0; }
toff_t MemSize(thandle_t h) { return static_cast<TMemFile*>(h)->data.size(); }
// Returning 0 tells libtiff the file cannot be mapped, so every read goes through MemRead.
int NoMap(thandle_t, void**, toff_t*) { return 0; }
void NoUnmap(thandle_t, void*, toff_t) {}

// The TMemFile is passed as the handle, so it must outlive the returned TIFF until TIFFClose.
TIFF* OpenMem(TMemFile& f, const char* mode) {
  return TIFFClientOpen("memory", mode, &f, MemRead, MemWrite, MemSeek, MemClose, MemSize, NoMap, NoUnmap);
}

// ---- the pictures ----

// RGB rows of a smooth picture with a little noise, as a photograph compresses.
Bytes PhotoRows() {
  Bytes out(size_t(kPhotoW) * kPhotoH * 3);
  // A fixed seed, so every run builds the same picture.
  uint32_t r = 7;
  for (int y = 0; y < kPhotoH; ++y)
    for (int x = 0; x < kPhotoW; ++x) {
      uint8_t* p = &out[(size_t(y) * kPhotoW + x) * 3];
      for (int c = 0; c < 3; ++c) {
        r = r * 1664525u + 1013904223u;
        // The sine and cosine give smooth gradients per channel and r >> 29 adds 0 to 7 of noise,
        // so v stays in 18..245 and the clamp never trims it.
        const double v = 128 + 70 * std::sin(x * 0.0021 * (c + 1) + y * 0.0013) + 40 * std::cos((x - y) * 0.004) +
                         (r >> 29);
        p[c] = uint8_t(std::clamp(v, 0.0, 255.0));
      }
    }
  return out;
}

// Packed 1-bit rows of a text page, 1 = black: lines of words made of glyph-
// like strokes in the margins of an A4 sheet; each page differs.
Bytes PageBits(int page) {
  const int rowBytes = (kPageW + 7) / 8;
  Bytes out(size_t(rowBytes) * kPageH, 0);
  // Bit 7 of each byte is the leftmost pixel of its eight.
  auto set = [&](int x, int y) { out[size_t(y) * rowBytes + size_t(x / 8)] |= uint8_t(0x80 >> (x % 8)); };
  // The seed depends on the page, so each page draws different words.
  uint32_t r = 1234 + uint32_t(page) * 77;
  // Takes the generator's bits above its lowest 8, then reduces them modulo n, which must not be
  // zero.
  auto next = [&](uint32_t n) { return ((r = r * 1664525u + 1013904223u) >> 8) % n; };
  for (int line = 0; line < 62; ++line) {
    const int top = 300 + line * 48;
    int x = 250 + int(next(40));
    while (x < kPageW - 300) {
      const int letters = 2 + int(next(8));
      // Letters stop at x 2220; the widest glyph is 23 columns, so no stroke passes column 2243
      // and set never leaves its row.
      for (int l = 0; l < letters && x < kPageW - 260; ++l) {
        // Heights run 22..33, or 10 less on about a third of draws; each glyph stands on the
        // baseline at top + 34.
        const int w = 14 + int(next(10)), h = 22 + int(next(12)) - (next(3) == 0 ? 10 : 0);
        // Only the low four bits choose strokes: left stem, top and bottom bars, diagonal, right
        // stem.
        const uint32_t shape = next(1u << 12);
        for (int yy = 0; yy < h; ++yy)
          for (int xx = 0; xx < w; ++xx) {
            const bool stem = (shape & 1) && xx < 4;
            const bool bar = ((shape >> 1) & 1) && (yy < 4 || yy >= h - 4);
            // Marks points within about three rows of the diagonal from the glyph's top-left to
            // its bottom-right.
            const bool diag = ((shape >> 2) & 1) && std::abs(xx * h - yy * w) < 3 * w;
            const bool right = ((shape >> 3) & 1) && xx >= w - 4;
            if (stem || bar || diag || right) set(x + xx, top + 34 - h + yy);
          }
        x += w + 4;
      }
      x += 18 + int(next(10));
    }
  }
  return out;
}

struct TBenchFiles {
  Bytes photoRows;
  std::vector<Bytes> pages;
  Bytes photoLzw, docG4, docG3, docG3OneD;  // made by libtiff: what both readers read
  // With the numbers here, 29 rows per strip (see Set).
  uint32_t photoRowsPerStrip = 0;
};

Bytes LibtiffPhoto(const Bytes& rows, uint32_t rowsPerStrip) {
  TMemFile f;
  TIFF* t = OpenMem(f, "w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(kPhotoW));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(kPhotoH));
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
  const size_t rowBytes = size_t(kPhotoW) * 3;
  // Strips of 29 rows give 138 strips, the last holding 4000 - 137 x 29 = 27 rows, so n shrinks
  // only for the last one.
  for (uint32_t y = 0, s = 0; y < uint32_t(kPhotoH); y += rowsPerStrip, ++s) {
    const uint32_t n = std::min(rowsPerStrip, uint32_t(kPhotoH) - y);
    TIFFWriteEncodedStrip(t, s, const_cast<uint8_t*>(&rows[y * rowBytes]), tmsize_t(n * rowBytes));
  }
  TIFFClose(t);
  // TIFFClose has flushed every write, so the buffer is the finished file.
  return std::move(f.data);
}

// The pages as one document; libtiff's bits are 1 = black under MinIsWhite.
Bytes LibtiffDocument(const std::vector<Bytes>& pages, uint16_t compression, bool twoD) {
  TMemFile f;
  TIFF* t = OpenMem(f, "w");
  const tmsize_t rowBytes = (kPageW + 7) / 8;
  // Tags are set again for each page because TIFFWriteDirectory ends one directory and starts a
  // fresh one.
  for (size_t p = 0; p < pages.size(); ++p) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(kPageW));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(kPageH));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    // Group 3 is two-dimensional when twoD is set and one-dimensional (options 0) otherwise; Group
    // 4 takes no options.
    if (compression == COMPRESSION_CCITTFAX3) TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, twoD ? GROUP3OPT_2DENCODING : 0);
    // One strip holds the whole page.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(kPageH));
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    // Two shorts: this page's index, counting from 0, and the page count.
    TIFFSetField(t, TIFFTAG_PAGENUMBER, uint16_t(p), uint16_t(pages.size()));
    TIFFWriteEncodedStrip(t, 0, const_cast<uint8_t*>(pages[p].data()), rowBytes * kPageH);
    TIFFWriteDirectory(t);
  }
  TIFFClose(t);
  return std::move(f.data);
}

TBenchFiles& Set() {
  // Built once, on the first call; main calls Check first, so the building is never timed.
  static TBenchFiles set = [] {
    TBenchFiles s;
    s.photoRows = PhotoRows();
    for (int p = 0; p < kPages; ++p) s.pages.push_back(PageBits(p));
    // Our writer's strips: about half a megabyte of rows each; libtiff writes the same.
    const int64_t strips = std::max<int64_t>(int64_t(kPhotoH) * kPhotoW * 3 / 524288, 1);
    // 4000 / 137 gives 29 rows per strip; the max keeps it at least one row.
    s.photoRowsPerStrip = uint32_t(std::max<int64_t>(kPhotoH / strips, 1));
    s.photoLzw = LibtiffPhoto(s.photoRows, s.photoRowsPerStrip);
    s.docG4 = LibtiffDocument(s.pages, COMPRESSION_CCITTFAX4, false);
    s.docG3 = LibtiffDocument(s.pages, COMPRESSION_CCITTFAX3, true);
    s.docG3OneD = LibtiffDocument(s.pages, COMPRESSION_CCITTFAX3, false);
    return s;
  }();
  return set;
}

// ---- reading ----

// Reads page index of the file into bitmap; false when the reader refused.
bool OursRead(const Bytes& file, int index, TIEBitmap& bitmap) {
  TCustomMemoryStream s(file.data(), int64_t(file.size()));
  TIOParamsVals params(nullptr);
  params.TiffLZWDecoder = TIFFLZWDecompress;
  // The index goes both to the general image index and to the TIFF-specific one.
  params.SetImageIndex(index);
  params.TiffImageIndex = index;
  std::atomic<bool> abort{false};
  TProgressRecord progress;
  progress.AbortFlag = &abort;
  TIEMaskOut mask;
  int pages = 0;
  ReadTIFFStream(&bitmap, s, pages, params, progress, false, mask, false, false, false, false, nullptr);
  // Success is judged by the abort flag alone.
  return !abort.load();
}

void BM_ReadOurs(benchmark::State& state, const Bytes* file, int pages) {
  for (auto _ : state)
    for (int p = 0; p < pages; ++p) {
      TIEBitmap bitmap;
      OursRead(*file, p, bitmap);
      // Touching the first row keeps the decode from being optimised away.
      benchmark::DoNotOptimize(bitmap.ScanLine(0));
    }
}

// libtiff opens the file in memory and hands each page to readPage; what a
// page is read into is allocated per page, as ours allocates its bitmap.
template <class F> void LibtiffPages(benchmark::State& state, const Bytes& file, int pages, F readPage) {
  // The file is copied once, outside the timed loop; each iteration only rewinds, since reading
  // advances at.
  TMemFile f{file, 0};
  for (auto _ : state) {
    f.at = 0;
    TIFF* t = OpenMem(f, "r");
    for (int p = 0; p < pages; ++p) {
      // Directories are chosen by index counting from 0, so page p is directory p.
      TIFFSetDirectory(t, tdir_t(p));
      readPage(t);
    }
    TIFFClose(t);
  }
}

// Every strip of every page.
void BM_ReadLibtiffStrips(benchmark::State& state, const Bytes* file, int pages) {
  LibtiffPages(state, *file, pages, [](TIFF* t) {
    const tstrip_t strips = TIFFNumberOfStrips(t);
    const tmsize_t stripSize = TIFFStripSize(t);
    // TIFFStripSize is a full strip's size, so a shorter last strip still fits in its slot; -1
    // reads each strip whole.
    auto* buffer = static_cast<uint8_t*>(std::malloc(size_t(stripSize) * strips));
    for (tstrip_t s = 0; s < strips; ++s) TIFFReadEncodedStrip(t, s, buffer + size_t(s) * size_t(stripSize), -1);
    benchmark::DoNotOptimize(buffer);
    std::free(buffer);
  });
}

// Every page as libtiff's RGBA raster.
void BM_ReadLibtiffRGBA(benchmark::State& state, const Bytes* file, int pages) {
  LibtiffPages(state, *file, pages, [](TIFF* t) {
    uint32_t w = 0, h = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    // One packed 32-bit pixel each: a document page needs 2480 x 3508 x 4 = 34,799,360 bytes.
    auto* raster = static_cast<uint32_t*>(std::malloc(size_t(w) * h * 4));
    // The final 0 asks libtiff not to stop at the first error.
    TIFFReadRGBAImage(t, w, h, raster, 0);
    benchmark::DoNotOptimize(raster);
    std::free(raster);
  });
}

// ---- writing ----

TIEBitmap& PhotoBitmap() {
  static std::unique_ptr<TIEBitmap> b = [] {
    auto bitmap = std::make_unique<TIEBitmap>(kPhotoW, kPhotoH, ie24RGB);
    const Bytes& rows = Set().photoRows;
    for (int y = 0; y < kPhotoH; ++y) {
      uint8_t* line = bitmap->ScanLine(y);
      const uint8_t* src = &rows[size_t(y) * kPhotoW * 3];
      // Red and blue swap on the way in; Check relies on byte 2 of a row being red.
      for (int x = 0; x < kPhotoW; ++x) {  // the bitmap holds blue, green, red
        line[3 * x] = src[3 * x + 2];
        line[3 * x + 1] = src[3 * x + 1];
        line[3 * x + 2] = src[3 * x];
      }
    }
    return bitmap;
  }();
  return *b;
}

// The pages as ie1g bitmaps, whose set bits are white.
std::vector<std::unique_ptr<TIEBitmap>>& PageBitmaps() {
  static std::vector<std::unique_ptr<TIEBitmap>> v = [] {
    std::vector<std::unique_ptr<TIEBitmap>> out;
    const size_t rowBytes = (kPageW + 7) / 8;
    for (const Bytes& bits : Set().pages) {
      auto b = std::make_unique<TIEBitmap>(kPageW, kPageH, ie1g);
      for (int y = 0; y < kPageH; ++y) {
        uint8_t* line = b->ScanLine(y);
        // Inverted because the source bits are 1 = black and ie1g's are 1 = white.
        for (size_t i = 0; i < rowBytes; ++i) line[i] = uint8_t(~bits[size_t(y) * rowBytes + i]);
      }
      out.push_back(std::move(b));
    }
    return out;
  }();
  return v;
}

// Writes the photo (LZW with the predictor) or the document (Group 4), false
// when the writer failed.
bool OursWrite(bool photo, TMemoryStream& out) {
  std::atomic<bool> abort{false};
  TProgressRecord progress;
  progress.AbortFlag = &abort;
  if (photo) {
    TIOParamsVals params(nullptr);
    // 5 is TIFF's code for LZW; 4 below is CCITT Group 4.
    params.TiffCompression = 5;
    params.TiffLZWEncoder = TIFFLZWCompress;
    // The photo counts as written when the writer returns 1 and nothing set the abort flag.
    return WriteTIFFStream(out, false, &PhotoBitmap(), progress, params) == 1 && !abort.load();
  }
  int pages = 0;
  for (size_t p = 0; p < PageBitmaps().size(); ++p) {
    TIOParamsVals params(nullptr);
    params.BitsPerSample = 1;
    params.SamplesPerPixel = 1;
    params.TiffCompression = 4;
    params.TiffImageIndex = -1;
    // Each page starts at position 0; for pages after the first the second argument is true, the
    // insert mode that appends the page to the file already in out.
    out.SetPosition(0);
    pages = WriteTIFFStream(out, p > 0, PageBitmaps()[p].get(), progress, params);
  }
  // Only the last call's return is kept, and it must equal the page count, 20.
  return pages == int(PageBitmaps().size()) && !abort.load();
}

void BM_WriteOurs(benchmark::State& state, bool photo) {
  // Builds both source bitmaps before timing, so the first iteration does not pay for them.
  PhotoBitmap();
  PageBitmaps();
  for (auto _ : state) {
    // A fresh stream per iteration, so its growth is timed as libtiff's fresh buffer is.
    TMemoryStream out;
    OursWrite(photo, out);
    benchmark::DoNotOptimize(out.Memory());
  }
}

void BM_WriteLibtiff(benchmark::State& state, bool photo) {
  const TBenchFiles& s = Set();
  for (auto _ : state) {
    // The timed work includes setting the tags and growing a new buffer, as ours does.
    Bytes file = photo ? LibtiffPhoto(s.photoRows, s.photoRowsPerStrip)
                       : LibtiffDocument(s.pages, COMPRESSION_CCITTFAX4, false);
    benchmark::DoNotOptimize(file.data());
  }
}

// ---- checks before timing: both sides read the same pixels ----

void Check() {
  // Prints warnings and goes on; the benchmarks run whatever it finds.
  const TBenchFiles& s = Set();
  TIEBitmap photo;
  if (!OursRead(s.photoLzw, 0, photo) || photo.Width() != kPhotoW)
    std::printf("warning: the LZW photo did not read\n");
  else
    for (int y : {0, kPhotoH / 2, kPhotoH - 1})
      if (photo.ScanLine(y)[2] != s.photoRows[size_t(y) * kPhotoW * 3]) std::printf("warning: photo row %d differs\n", y);
  for (const Bytes* doc : {&s.docG4, &s.docG3, &s.docG3OneD}) {
    TIEBitmap page;
    const int last = kPages - 1;
    // Reading the last page, index 19, shows the reader follows the chain through every directory.
    if (!OursRead(*doc, last, page) || page.PixelFormat() != ie1g || page.Width() != kPageW) {
      std::printf("warning: the last page did not read\n");
      continue;
    }
    const size_t rowBytes = (kPageW + 7) / 8;
    size_t differ = 0;
    for (int y = 0; y < kPageH; ++y)
      for (size_t i = 0; i + 1 < rowBytes; ++i)
        differ += uint8_t(~page.ScanLine(y)[i]) != s.pages[size_t(last)][size_t(y) * rowBytes + i];
    if (differ) std::printf("warning: %zu bytes of the last page differ\n", differ);
  }
  TMemoryStream out;
  if (!OursWrite(false, out)) std::printf("warning: the document did not write\n");
  TMemoryStream out2;
  if (!OursWrite(true, out2)) std::printf("warning: the photo did not write\n");
  // A hash of our photo file, so a change to the coder can be seen to keep its bytes.
  uint64_t hash = 1469598103934665603ull;
  for (int64_t i = 0; i < out2.Size(); ++i) hash = (hash ^ static_cast<const uint8_t*>(out2.Memory())[i]) * 1099511628211ull;
  std::printf("sizes: photo LZW libtiff %zu, ours %lld (FNV-1a %016llx); G4 document libtiff %zu, ours %lld\n",
              s.photoLzw.size(), static_cast<long long>(out2.Size()), static_cast<unsigned long long>(hash),
              s.docG4.size(), static_cast<long long>(out.Size()));
}

void PrintRatios(const TLeastTimeReporter& r) {
  std::printf("\nours / libtiff time (below 1 is faster)\n");
  // The names must match those registered in main, or Time finds nothing.
  for (const char* name : {"photo LZW predictor", "document G4", "document G3 2D", "document G3 1D"}) {
    const double ours = r.Time(std::string("ReadOurs/") + name);
    const double strips = r.Time(std::string("ReadLibtiffStrips/") + name);
    const double rgba = r.Time(std::string("ReadLibtiffRGBA/") + name);
    // A row is printed only when both times were found; a missing RGBA time prints as 0.
    if (ours > 0 && strips > 0)
      std::printf("  read  %-22s TIFFReadEncodedStrip %.3f  TIFFReadRGBAImage %.3f\n", name, ours / strips,
                  rgba > 0 ? ours / rgba : 0.0);
  }
  for (const char* name : {"photo LZW predictor", "document G4"}) {
    const double ours = r.Time(std::string("WriteOurs/") + name);
    const double lib = r.Time(std::string("WriteLibtiff/") + name);
    if (ours > 0 && lib > 0) std::printf("  write %-22s TIFFWriteEncodedStrip %.3f\n", name, ours / lib);
  }
  std::printf("goals: read LZW, G4 and G3 1.0 x TIFFReadEncodedStrip; write 1.0 x TIFFWriteEncodedStrip\n");
}

}  // namespace

int main(int argc, char** argv) {
  // A null handler silences libtiff's warnings during the runs.
  TIFFSetWarningHandler(nullptr);
  // Runs before registration, so building the files and the first reads happen outside any timing.
  Check();
  const TBenchFiles& s = Set();
  // The photo has one page; each document has kPages.
  const std::pair<const char*, std::pair<const Bytes*, int>> reads[] = {
      {"photo LZW predictor", {&s.photoLzw, 1}}, {"document G4", {&s.docG4, kPages}}, {"document G3 2D", {&s.docG3, kPages}},
      {"document G3 1D", {&s.docG3OneD, kPages}}};
  using TRead = void (*)(benchmark::State&, const Bytes*, int);
  // Three readers for each of the four files: twelve read benchmarks.
  for (const auto& [name, file] : reads)
    for (const auto& [op, fn] : {std::pair<std::string, TRead>{"ReadOurs/", BM_ReadOurs},
                                 std::pair<std::string, TRead>{"ReadLibtiffStrips/", BM_ReadLibtiffStrips},
                                 std::pair<std::string, TRead>{"ReadLibtiffRGBA/", BM_ReadLibtiffRGBA}})
      benchmark::RegisterBenchmark((op + name).c_str(), fn, file.first, file.second)
          ->Unit(benchmark::kMillisecond)
          ->Repetitions(3);
  // Only the LZW photo and the Group 4 document are written, by both sides.
  for (const auto& [name, photo] : {std::pair<const char*, bool>{"photo LZW predictor", true},
                                    std::pair<const char*, bool>{"document G4", false}}) {
    benchmark::RegisterBenchmark((std::string("WriteOurs/") + name).c_str(), BM_WriteOurs, photo)
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(3);
    benchmark::RegisterBenchmark((std::string("WriteLibtiff/") + name).c_str(), BM_WriteLibtiff, photo)
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(3);
  }
  // Registration comes first so that command-line filters see every benchmark.
  benchmark::Initialize(&argc, argv);
  TLeastTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The ratios use the reporter's times, so they are printed only after every run.
  PrintRatios(reporter);
  benchmark::Shutdown();
  return 0;
}
