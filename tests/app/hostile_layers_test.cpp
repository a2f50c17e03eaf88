// Layers files that once brought the icon maker down, loaded as the program
// loads any picture: after its start-up registration, through LoadFile of an
// input/output component, with the image view attached and without one.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/program_start.h"
#include "imaging/core/ie_bitmap.h"
#include "imaging/core/ie_raw_stream.h"
#include "imaging/io/image_lib_io.h"
#include "imaging/io/io_types.h"
#include "imaging/io/zlib_streams.h"
#include "imaging/views/image_view.h"
#include "platform/rtl/streams.h"
#include "test_support.h"

namespace {

void StartOnce() {
  static const bool started = (StartLibraries(), true);
  (void)started;
}

void PutI32(std::vector<uint8_t>& v, int32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(uint8_t(uint32_t(x) >> (8 * i)));
}

std::vector<uint8_t> Header(int code, int count) {
  std::vector<uint8_t> v = {'V', 'I', 'V', 'A', 'D', 'I', 'Z', 'E', 'R', 'U', 'V', 'E', 'Z'};
  PutI32(v, 6);
  PutI32(v, code);
  PutI32(v, count);
  return v;
}

// A version 6 record of a visible layer; returns where its 8-byte position goes.
size_t PutRecord(std::vector<uint8_t>& v) {
  v.insert(v.end(), {1, 0});
  PutI32(v, 255);
  PutI32(v, 0);
  PutI32(v, 0);
  v.insert(v.end(), {0, 0, 0});
  const double rate = 2.0;
  uint8_t b[8];
  std::memcpy(b, &rate, 8);
  v.insert(v.end(), b, b + 8);
  v.insert(v.end(), {0, 1, 0});
  PutI32(v, 0);
  PutI32(v, 0);
  v.insert(v.end(), {0, 0});
  PutI32(v, 0);  // name
  PutI32(v, 0);  // user data
  v.insert(v.end(), {0, 1, 0});
  const size_t at = v.size();
  v.insert(v.end(), 8, 0);
  return at;
}

void SetPosition(std::vector<uint8_t>& v, size_t entry, int64_t position) { std::memcpy(v.data() + entry, &position, 8); }

// A layers stream whose one bitmap is "in the layers format" and is itself a
// layers stream whose record points back at its own header: each reading of
// the bitmap met the same header again, without end.
std::vector<uint8_t> SelfNested() {
  std::vector<uint8_t> v = Header(ioLYR, 1);
  const size_t outer = PutRecord(v);
  const int64_t inner = int64_t(v.size());
  SetPosition(v, outer, inner);
  const std::vector<uint8_t> head = Header(ioLYR, 1);
  v.insert(v.end(), head.begin(), head.end());
  SetPosition(v, PutRecord(v), inner);
  return v;
}

// A hundred layers sharing one zlib block of a 1400 x 1400 picture: 11.6 KB
// that used to become 589 MB of bitmaps.
std::vector<uint8_t> SharedBlock() {
  std::vector<uint8_t> v = Header(-1, 100);
  std::vector<size_t> entries;
  for (int i = 0; i < 100; ++i) entries.push_back(PutRecord(v));
  for (size_t e : entries) SetPosition(v, e, int64_t(v.size()));
  TIEBitmap big(1400, 1400, ie24RGB);
  big.Fill(0);
  TMemoryStream z;
  {
    TZCompressionStream c(&z);
    SaveRawToStream(big, c);
    c.Finish();
  }
  PutI32(v, int32_t(z.Size()));
  v.insert(v.end(), z.Memory(), z.Memory() + z.Size());
  return v;
}

// The bitmap in a metafile's code: the component renders those itself.
std::vector<uint8_t> MetafileCode() {
  std::vector<uint8_t> v = Header(ioWMF, 1);
  SetPosition(v, PutRecord(v), int64_t(v.size()));
  v.insert(v.end(), 64, 0);
  return v;
}

// Two layers whose bitmaps start inside the records.
std::vector<uint8_t> InsideTheRecords() {
  std::vector<uint8_t> v = Header(-2, 2);
  const size_t a = PutRecord(v);
  const size_t b = PutRecord(v);
  SetPosition(v, a, 30);
  SetPosition(v, b, int64_t(v.size()));
  v.insert(v.end(), 64, 0);
  return v;
}

struct HostileCase {
  const char* name;
  std::vector<uint8_t> (*bytes)();
  const char* reason;
};

const HostileCase kCases[] = {
    {"nested.lyr", SelfNested, "the layers' compression names no picture format"},
    {"shared.lyr", SharedBlock, "two layers claim the same bytes"},
    {"metafile.lyr", MetafileCode, "the layers' compression names no picture format"},
    {"records.lyr", InsideTheRecords, "a layer record or bitmap runs past the stream"},
};

TEST(HostileLayersFiles, TheIconMakersLoadRefusesThemWithAReason) {
  StartOnce();
  qvtest::TempDir dir;
  for (const HostileCase& c : kCases) {
    const std::vector<uint8_t> bytes = c.bytes();
    const std::string file = dir.File(c.name);
    qvtest::WriteFileBytes(file, bytes);
    // As the icon maker loads: its image view attached to the component.
    TImageLibView view(nullptr);
    view.GetIEBitmap()->Allocate(7, 5, ie24RGB);
    view.GetIEBitmap()->Fill(0x123456);
    view.Update();
    const TRGB before = view.GetIEBitmap()->GetPixelRGB(3, 3);
    view.GetIO()->LoadFile(file);
    EXPECT_TRUE(view.GetIO()->Aborting()) << c.name;
    ASSERT_NE(view.LayersRefusal(), nullptr) << c.name;
    EXPECT_STREQ(view.LayersRefusal(), c.reason) << c.name;
    // The component keeps the view's reason for whoever asked it to load.
    ASSERT_TRUE(view.GetIO()->LastRefusal().Refused()) << c.name;
    EXPECT_STREQ(view.GetIO()->LastRefusal().Reason, c.reason) << c.name;
    EXPECT_EQ(view.GetLayersCount(), 1) << c.name;
    EXPECT_EQ(view.GetIEBitmap()->Width(), 7) << c.name;
    const TRGB after = view.GetIEBitmap()->GetPixelRGB(3, 3);
    EXPECT_EQ(std::memcmp(&after, &before, sizeof(TRGB)), 0) << c.name;
    // Without a view: a temporary one reads the layers.
    TIEBitmap picture(3, 2, ie24RGB);
    auto io = TImageLibIO::CreateForBitmap(&picture);
    io->LoadFile(file);
    EXPECT_TRUE(io->Aborting()) << c.name;
    ASSERT_TRUE(io->LastRefusal().Refused()) << c.name;
    EXPECT_STREQ(io->LastRefusal().Reason, c.reason) << c.name;
    EXPECT_EQ(picture.Width(), 3) << c.name;
    TMemoryStream s;
    s.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    s.SetPosition(0);
    io->LoadStream(s);
    EXPECT_TRUE(io->Aborting()) << c.name;
    ASSERT_TRUE(io->LastRefusal().Refused()) << c.name;
    EXPECT_STREQ(io->LastRefusal().Reason, c.reason) << c.name;
  }
}

}  // namespace
