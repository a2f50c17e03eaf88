// Writes the seeds of the DICOM, lossless JPEG and JPEG 2000 fuzz targets
// (qvtest::WriteOrCheckFuzzSeeds): run with QV_WRITE_FUZZ_SEEDS set to
// fuzz/corpus; otherwise checks that they are committed.
#include <gtest/gtest.h>

#include <atomic>

#include <charls/charls.h>
#include <zlib.h>
#include "platform/rtl/streams.h"

#include "imaging/core/ie_bitmap.h"
#include "imaging/io/io_params.h"
#include "imaging/special/jpeg2000/j2000_filter.h"
#include "fuzz_seeds.h"
#include "test_support.h"
#include "tests/imaging/special/dicom/dicom_test_util.h"
#include "tests/imaging/special/dicom/lossless_jpeg_writer.h"

namespace {

using qvtest::Bytes;
using qvtest::TDicomWriter;

using TSeed = qvtest::TFuzzSeed;

// Each value is i * 37 mod (top + 1), so it stays in 0..top; with top 255, i = 7 gives 259 % 256 =
// 3.
std::vector<uint16_t> Ramp(size_t n, int top) {
  std::vector<uint16_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint16_t((i * 37) % (top + 1));
  return v;
}

// Encodes a 12 x 10 RGB gradient. grey selects J2000ColorSpace 0. The seed names pair codeStream 0
// with .jp2 and 1 with .j2k. The abort flag is never set.
Bytes J2000(int codeStream, bool grey) {
  TIEBitmap b(12, 10, ie24RGB);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 12; ++x) b.SetPixelRGB(x, y, TRGB{uint8_t(x * 20), uint8_t(y * 25), uint8_t(x * y)});
  TIOParamsVals params(nullptr);
  params.J2000ColorSpace = grey ? 0 : 1;
  params.J2000Rate = 1;
  std::atomic<bool> abort{false};
  TProgressRecord progress;
  progress.AbortFlag = &abort;
  TMemoryStream s;
  WriteJ2000Stream(s, b, params, codeStream, progress);
  return Bytes(s.Memory(), s.Memory() + s.Size());
}

std::vector<TSeed> Seeds() {
  std::vector<TSeed> seeds;
  const auto ramp16 = Ramp(8 * 6, 4095);
  // This 12-bit stream is reused below as the frame of the two-frame lossless DICOM seed.
  const Bytes lossless = qvtest::WriteLosslessJpeg(ramp16, {8, 6, 1, 12, 4, 0, 2, true});
  seeds.push_back({"lossless_jpeg", "sv4_12bit_restarts.jpg", lossless});
  seeds.push_back({"lossless_jpeg", "sv1_8bit_rgb.jpg", qvtest::WriteLosslessJpeg(Ramp(8 * 6 * 3, 255), {8, 6, 3, 8, 1, 0, 0, false})});
  seeds.push_back({"lossless_jpeg", "sv7_16bit_pt2.jpg", qvtest::WriteLosslessJpeg(Ramp(8 * 6, 65532), {8, 6, 1, 16, 7, 2, 0, false})});

  {
    TDicomWriter w("1.2.840.10008.1.2.1");
    // Adds a window (0028,1050/1051), then an undefined-length sequence whose one item holds a
    // nested 1 x 1 picture.
    w.Picture(8, 6, 16, 12, "MONOCHROME2").Text(0x28, 0x1050, "DS", "40").Text(0x28, 0x1051, "DS", "400");
    w.Undefined(0x0088, 0x0200, "SQ").Item().Picture(1, 1, 8, 8, "MONOCHROME2").ItemEnd().SequenceEnd();
    Bytes pixels;
    // The samples are stored low byte first.
    for (uint16_t v : ramp16) pixels.insert(pixels.end(), {uint8_t(v), uint8_t(v >> 8)});
    w.Element(0x7FE0, 0x0010, "OW", pixels);
    seeds.push_back({"dicom_reader", "native16_window_sequence.dcm", w.Data()});
  }
  {
    TDicomWriter w("1.2.840.10008.1.2");
    w.Picture(4, 2, 8, 8, "PALETTE COLOR").Words(0x28, 0x1201, "OW", {0, 0xFFFF, 0x8000});
    w.Words(0x28, 0x1202, "OW", {0xFFFF, 0, 0x8000}).Words(0x28, 0x1203, "OW", {0, 0, 0xFFFF});
    w.Element(0x7FE0, 0x0010, "OB", {0, 1, 2, 3, 2, 1, 0, 2});
    seeds.push_back({"dicom_reader", "implicit_palette.dcm", w.Data()});
  }
  {
    TDicomWriter w("1.2.840.10008.1.2.2");
    // Two frames of 2 x 1 pixels at 12 bits each make 48 bits, exactly the 6 bytes given.
    w.Picture(2, 1, 12, 12, "MONOCHROME1").Text(0x28, 0x0008, "IS", "2");
    w.Element(0x7FE0, 0x0010, "OB", {1, 0x23, 0x45, 6, 0x78, 0x9A});
    seeds.push_back({"dicom_reader", "bigendian_packed12_frames.dcm", w.Data()});
  }
  {
    TDicomWriter w("1.2.840.10008.1.2.5");
    // One RLE frame with three segments, one for each sample of the 4 pixels.
    w.Picture(4, 1, 8, 8, "YBR_FULL", 3).Encapsulated({qvtest::RleFrame({{1, 1, 2, 3}, {4, 4, 4, 4}, {9, 8, 7, 6}})});
    seeds.push_back({"dicom_reader", "rle_ybr.dcm", w.Data()});
  }
  {
    TDicomWriter w("1.2.840.10008.1.2.4.70");
    Bytes frame = lossless;
    // Encapsulated fragments need even lengths, so odd code streams get a zero pad byte; the seeds
    // below do the same.
    if (frame.size() % 2) frame.push_back(0);
    // The second frame is split into fragments of 30 bytes and the rest.
    const Bytes head(frame.begin(), frame.begin() + 30), tail(frame.begin() + 30, frame.end());
    w.Picture(8, 6, 16, 12, "MONOCHROME2").Text(0x28, 0x0008, "IS", "2");
    // The offset table places frame 2 after frame 1's fragment: its 8-byte item header plus
    // frame.size().
    w.Encapsulated({frame, head, tail}, {0, uint32_t(8 + frame.size())});
    seeds.push_back({"dicom_reader", "lossless_two_frames.dcm", w.Data()});
  }
  {
    TDicomWriter w("1.2.840.10008.1.2.4.90");
    Bytes j2k = J2000(1, true);
    if (j2k.size() % 2) j2k.push_back(0);
    w.Picture(12, 10, 8, 8, "MONOCHROME2").Encapsulated({j2k});
    seeds.push_back({"dicom_reader", "j2k_grey.dcm", w.Data()});
  }
  {
    // A deflated data set: raw deflate after group 2.
    TDicomWriter w("1.2.840.10008.1.2.1.99");
    // At this point the writer holds only the meta group, so metaEnd marks where the data set to
    // deflate begins.
    const size_t metaEnd = w.Data().size();
    w.Picture(4, 2, 8, 8, "MONOCHROME2").Element(0x7FE0, 0x0010, "OB", {0, 40, 80, 120, 160, 200, 240, 255});
    Bytes file = w.Data();
    const Bytes dataSet(file.begin() + ptrdiff_t(metaEnd), file.end());
    file.resize(metaEnd);
    z_stream z{};
    // Window bits of -15 produce raw deflate with no zlib header or checksum.
    deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound sizes the buffer so a single Z_FINISH call completes; the resize then drops the
    // avail_out bytes left unused.
    Bytes packed(deflateBound(&z, uLong(dataSet.size())));
    z.next_in = const_cast<Bytef*>(dataSet.data());
    z.avail_in = uInt(dataSet.size());
    z.next_out = packed.data();
    z.avail_out = uInt(packed.size());
    deflate(&z, Z_FINISH);
    packed.resize(packed.size() - z.avail_out);
    deflateEnd(&z);
    file.insert(file.end(), packed.begin(), packed.end());
    seeds.push_back({"dicom_reader", "deflated.dcm", file});
  }
  {
    TDicomWriter w("1.2.840.10008.1.2.1");
    // At 1 bit per pixel, a 5 x 3 frame is 15 bits, so two frames take 30 bits of the 4 bytes.
    w.Picture(5, 3, 1, 1, "MONOCHROME1").Text(0x28, 0x0008, "IS", "2");
    w.Element(0x7FE0, 0x0010, "OB", {0x5A, 0xC3, 0x0F, 0xF0});
    seeds.push_back({"dicom_reader", "one_bit_frames.dcm", w.Data()});
  }
  {
    // JPEG-LS, line interleaved colour, through CharLS's encoder.
    std::vector<uint8_t> rgb(6 * 4 * 3);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i * 11);
    // The frame is 6 wide, 4 high, 8 bits, 3 components.
    Bytes coded = charls::jpegls_encoder::encode(rgb, charls::frame_info{6, 4, 8, 3}, charls::interleave_mode::line);
    if (coded.size() % 2) coded.push_back(0);
    TDicomWriter w("1.2.840.10008.1.2.4.80");
    w.Picture(6, 4, 8, 8, "RGB", 3).Encapsulated({coded});
    seeds.push_back({"dicom_reader", "jpeg_ls_rgb.dcm", w.Data()});
  }
  {
    // Larger than the fuzz target's 4 KB limit, so its third read goes to a
    // file-backed picture: 16-bit lossless grey, predicted from the row above.
    std::vector<uint16_t> samples(48 * 48);
    // 48 * 48 samples at 2 bytes make 4608 bytes, above 4096.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = uint16_t((i * 37 + (i / 48) * 101) % 4096);
    Bytes coded = qvtest::WriteLosslessJpeg(samples, {48, 48, 1, 16, 7, 0, 0, false});
    if (coded.size() % 2) coded.push_back(0);
    TDicomWriter w("1.2.840.10008.1.2.4.70");
    w.Picture(48, 48, 16, 12, "MONOCHROME2").Encapsulated({coded});
    seeds.push_back({"dicom_reader", "lossless16_48x48.dcm", w.Data()});
  }
  {
    // 8-bit grey JPEG-LS whose decoded frame fits 4 KB while the picture's
    // aligned rows do not.
    std::vector<uint8_t> grey(61 * 67);
    // 61 * 67 = 4087 one-byte samples, just under 4096.
    for (size_t i = 0; i < grey.size(); ++i) grey[i] = uint8_t(i * 7 + i / 61);
    Bytes coded = charls::jpegls_encoder::encode(grey, charls::frame_info{61, 67, 8, 1});
    if (coded.size() % 2) coded.push_back(0);
    TDicomWriter w("1.2.840.10008.1.2.4.80");
    w.Picture(61, 67, 8, 8, "MONOCHROME2").Encapsulated({coded});
    seeds.push_back({"dicom_reader", "jpeg_ls_grey_61x67.dcm", w.Data()});
  }
  // Seeds for the j2000_filter target, outside the DICOM container.
  seeds.push_back({"j2000_filter", "rgb.jp2", J2000(0, false)});
  seeds.push_back({"j2000_filter", "grey.j2k", J2000(1, true)});
  return seeds;
}

// The DICOM seeds are good files: each reads without a refusal.
TEST(FuzzSeeds, DicomSeedsRead) {
  // Only dicom_reader seeds are parsed here; the others go only to WriteOrCheckFuzzSeeds.
  for (const TSeed& s : Seeds()) {
    if (s.Target != "dicom_reader") continue;
    qvtest::TDicomRead r;
    qvtest::ReadDicomBytes(s.Bytes, r);
    EXPECT_FALSE(r.abort) << s.Name << ": " << r.Refusal();
    EXPECT_FALSE(r.bitmap->IsEmpty()) << s.Name;
  }
}

TEST(FuzzSeeds, DicomAndJpeg2000SeedsWrittenWhenAskedAndPresent) { qvtest::WriteOrCheckFuzzSeeds(Seeds()); }

}  // namespace
