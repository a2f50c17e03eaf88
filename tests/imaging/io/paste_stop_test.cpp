// A paste given up stops its reader within moments whatever it reads: a
// progressive JPEG's scans, gathered inside the codec's start before its
// first row (seconds of a big picture, its whole coefficient buffer held),
// sent alone or as a TIFF's one JPEG strip; a GIF frame's codes, decoded
// before its first row is placed.
#include <gtest/gtest.h>

#include <jpeglib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "imaging/core/ie_bitmap.h"
#include "imaging/core/ie_proc.h"
#include "imaging/formats/format_filters.h"
#include "imaging/io/file_formats.h"
#include "imaging/special/special_formats.h"
#include "pictures/gif/gif_codec.h"
#include "platform/rtl/streams.h"
#include "tests/imaging/formats/jpeg_codec_memory.h"
#include "tests/imaging/formats/tiff/tiff_test_files.h"
#include "tests/imaging/io/io_test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// A progressive JPEG of w x h pixels of noise (grey, or colour coded as
// YCbCr), made by libjpeg: its scans are most of what decoding it costs.
Bytes ProgressiveNoise(int w, int h, int components) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = JDIMENSION(w);
  c.image_height = JDIMENSION(h);
  c.input_components = components;
  c.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(size_t(w) * size_t(components));
  uint32_t seed = 7;
  while (int(c.next_scanline) < h) {
    for (uint8_t& b : row) {
      seed = seed * 1103515245u + 12345u;
      b = uint8_t(seed >> 24);
    }
    JSAMPROW p = row.data();
    jpeg_write_scanlines(&c, &p, 1);
  }
  jpeg_finish_compress(&c);
  Bytes bytes(out, out + size);
  jpeg_destroy_compress(&c);
  std::free(out);
  return bytes;
}

// A little-endian grey TIFF of one page whose one strip is the JPEG.
Bytes OneJpegStripTiff(uint32_t w, uint32_t h, const Bytes& jpeg) {
  Bytes f = {'I', 'I', 42, 0, 0, 0, 0, 0};
  f.insert(f.end(), jpeg.begin(), jpeg.end());
  if (f.size() & 1) f.push_back(0);
  const uint32_t entries[][3] = {{256, 4, w},  {257, 4, h},           {258, 3, 8}, {259, 3, 7},
                                 {262, 3, 1},  {273, 4, 8},           {277, 3, 1}, {278, 4, h},
                                 {279, 4, uint32_t(jpeg.size())}};
  const size_t ifd = f.size(), count = std::size(entries);
  qvtest::PutLE(f, 4, uint32_t(ifd), 4);
  f.resize(ifd + 2 + 12 * count + 4, 0);
  qvtest::PutLE(f, ifd, uint32_t(count), 2);
  for (size_t i = 0; i < count; ++i) {
    qvtest::PutLE(f, ifd + 2 + 12 * i, entries[i][0], 2);
    qvtest::PutLE(f, ifd + 4 + 12 * i, entries[i][1], 2);
    qvtest::PutLE(f, ifd + 6 + 12 * i, 1, 4);
    qvtest::PutLE(f, ifd + 10 + 12 * i, entries[i][2], entries[i][1] == 3 ? 2 : 4);
  }
  return f;
}

// A GIF of one w x h frame of noise over 256 colours: its codes are most of
// the file.
Bytes NoiseGif(int w, int h) {
  TMemoryStream f;
  const uint8_t head[] = {'G', 'I', 'F', '8', '9', 'a', uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8), 0xF7, 0, 0};
  f.WriteBuffer(head, sizeof head);
  Bytes table(768);
  for (size_t i = 0; i < table.size(); ++i) table[i] = uint8_t(i * 7);
  f.WriteBuffer(table.data(), int64_t(table.size()));
  const uint8_t frame[] = {0x2C, 0, 0, 0, 0, uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8), 0};
  f.WriteBuffer(frame, sizeof frame);
  Bytes indices(size_t(w) * size_t(h));
  uint32_t seed = 3;
  for (uint8_t& i : indices) {
    seed = seed * 1103515245u + 12345u;
    i = uint8_t(seed >> 24);
  }
  EncodeGIFIndices(f, 8, 256, indices.data(), w, h, false);
  const uint8_t trailer = 0x3B;
  f.WriteBuffer(&trailer, 1);
  const auto* p = static_cast<const uint8_t*>(f.Memory());
  return Bytes(p, p + f.Size());
}

// A stream of the file (not read as memory, so that the reader asks for its
// bytes as it goes, as from the pieces another program sends) that sets the
// stop once the reader has read past stopAt, and counts what it reads after.
struct TStoppingStream : TMemoryStream {
  std::atomic<bool>* Stop = nullptr;
  int64_t StopAt = INT64_MAX;
  int64_t ReadAfterStop = 0;
  int64_t Read(void* buffer, int64_t count) override {
    const int64_t got = TMemoryStream::Read(buffer, count);
    if (*Stop) ReadAfterStop += got;
    if (Position() > StopAt) *Stop = true;
    return got;
  }
};

const TIEPasteFileReader& Reader(const char* format) {
  const auto it = std::find_if(IEPasteFileReaders.begin(), IEPasteFileReaders.end(),
                               [&](const TIEPasteFileReader& r) { return r.Format == format; });
  EXPECT_NE(it, IEPasteFileReaders.end()) << format;
  return *it;
}

class PasteStop : public ::testing::Test {
protected:
  void SetUp() override {
    RegisterFormatFilters();
    RegisterSpecialFormats();
    qvtest::EnsureImageIO();
    InitImageIO();
  }
  void TearDown() override { qvtest::OnJpegCodecAllocation(nullptr); }
};

// The reader of the paste is given up as the codec starts, right after it took
// the coefficient buffer, before the first scan: it ends there, in a small
// part of the whole read's time measured in the same run (today's end comes
// only once every scan was read, when it looks for the first row), and a JPEG
// read from a stream reads little of it after the stop.
TEST_F(PasteStop, AGivenUpPasteStopsInTheScansOfAProgressiveJpeg) {
  const Bytes colour = ProgressiveNoise(1600, 1200, 3);
  const Bytes grey = ProgressiveNoise(2400, 2000, 1);
  const struct {
    const char* name;
    const TIEPasteFileReader& reader;
    Bytes file;
    int width, height;
  } cases[] = {{"JPEG", Reader("image/jpeg"), colour, 1600, 1200},
               {"a TIFF's one JPEG strip", Reader("image/tiff"), OneJpegStripTiff(2400, 2000, grey), 2400, 2000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.reader.Load);
    std::atomic<bool> stop{false};
    TStoppingStream file;
    file.Stop = &stop;
    file.WriteBuffer(c.file.data(), int64_t(c.file.size()));
    const auto read = [&](TIEBitmap& picture) {
      file.SetPosition(0);
      const char* reason = nullptr;
      return c.reader.Load(picture, file, &stop, &reason);
    };
    // The whole read, the stop never set: the reference.
    const Clock::time_point start = Clock::now();
    TIEBitmap whole;
    ASSERT_TRUE(read(whole));
    const Clock::duration full = Clock::now() - start;
    EXPECT_EQ(whole.Width(), c.width);
    EXPECT_EQ(whole.Height(), c.height);
    // Stopped at the coefficient buffer; the quickest of a few tries, so that
    // a moment the machine gave another program does not count.
    Clock::duration quickest = Clock::duration::max();
    for (int attempt = 0; attempt < 3; ++attempt) {
      stop = false;
      Clock::time_point stopped{};
      qvtest::OnJpegCodecAllocation([&](size_t bytes) {
        if (bytes < (size_t(1) << 20) || stop) return;
        stop = true;
        stopped = Clock::now();
      });
      TIEBitmap given;
      EXPECT_FALSE(read(given));
      const Clock::time_point ended = Clock::now();
      qvtest::OnJpegCodecAllocation(nullptr);
      ASSERT_TRUE(stop) << "no coefficient buffer was taken";
      quickest = std::min(quickest, ended - stopped);
    }
    EXPECT_LT(quickest, full / 4) << "the whole read took "
                                  << std::chrono::duration_cast<std::chrono::milliseconds>(full).count() << " ms";
    EXPECT_EQ(qvtest::LiveJpegCodecBlocks(), 0);
  }
  // A JPEG read from its stream, stopped an eighth of the way into its scans,
  // reads no more than a buffer's worth of it after the stop.
  std::atomic<bool> stop{false};
  TStoppingStream file;
  file.Stop = &stop;
  file.WriteBuffer(colour.data(), int64_t(colour.size()));
  file.SetPosition(0);
  file.StopAt = int64_t(colour.size()) / 8;
  TIEBitmap given;
  EXPECT_FALSE(Reader("image/jpeg").Load(given, file, &stop, nullptr));
  EXPECT_TRUE(stop);
  EXPECT_LT(file.ReadAfterStop, int64_t(colour.size()) / 4) << "of " << colour.size();
}

// A GIF's frame is decoded from its codes in one step before its rows are
// placed: a paste given up an eighth of the way into the codes reads little
// of them after the stop, where the whole frame read reads them all.
TEST_F(PasteStop, AGivenUpPasteStopsInTheCodesOfAGifsFrame) {
  const Bytes gif = NoiseGif(2000, 1500);
  const TIEPasteFileReader& reader = Reader("image/gif");
  std::atomic<bool> stop{false};
  TStoppingStream file;
  file.Stop = &stop;
  file.WriteBuffer(gif.data(), int64_t(gif.size()));
  file.SetPosition(0);
  TIEBitmap whole;
  ASSERT_TRUE(reader.Load(whole, file, &stop, nullptr));
  EXPECT_EQ(whole.Width(), 2000);
  EXPECT_EQ(whole.Height(), 1500);
  EXPECT_FALSE(stop);
  file.SetPosition(0);
  file.StopAt = int64_t(gif.size()) / 8;
  TIEBitmap given;
  EXPECT_FALSE(reader.Load(given, file, &stop, nullptr));
  EXPECT_TRUE(stop);
  EXPECT_LT(file.ReadAfterStop, int64_t(gif.size()) / 4) << "of " << gif.size();
}

}  // namespace
