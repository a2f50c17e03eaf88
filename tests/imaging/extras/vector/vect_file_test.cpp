// Vector-object and layers-and-objects files opened through the input/output
// component: drawn into a picture that holds everything the objects touch;
// damaged files change nothing.
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>

#include "imaging/io/ie_filters.h"
#include "imaging/io/image_lib_io.h"
#include "imaging/io/io_params.h"
#include "platform/graphics/graphics_bitmap.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "platform/ui/picture_file.h"
#include "support/test_support.h"
#include "vect_test_support.h"
#include "write_over_disk.h"

std::string VectTestOutput(const std::string& name);

namespace {

TEST_F(VectTest, AnObjectFileOpensAsAPictureGrownToWhatItsObjectsTouch) {
  // A thick line with arrow heads reaches past its corners on every side.
  auto line = Obj(ievkLine, 10, 10, 60, 10);
  line->PenWidth = 9;
  line->BeginShape = 2;
  line->EndShape = 2;
  line->ShapeWidth = 30;
  line->ShapeHeight = 20;
  line->PenColor = 0xFF0000;
  Add(*line);
  qvtest::TempDir dir;
  ASSERT_TRUE(vect->SaveObjectsToFile(dir.File("thick.iev")));
  TIEBitmap picture;
  auto io = TImageLibIO::CreateForBitmap(&picture);
  io->LoadFile(dir.File("thick.iev"));
  ASSERT_FALSE(io->Aborting());
  EXPECT_EQ(io->Params().FileType, ioIEV);
  // The corners alone would give 61 x 11.
  EXPECT_GT(picture.Height(), 25);
  EXPECT_GE(picture.Width(), 61);
  ASSERT_TRUE(picture.HasAlphaChannel());
  // The line is there, opaque and blue; the corner of the picture is clear.
  int opaqueBlue = 0;
  for (int y = 0; y < picture.Height(); ++y)
    for (int x = 0; x < picture.Width(); ++x)
      if (picture.AlphaChannel()->GetPixel8(x, y) == 255 && picture.GetPixelAsRGB(x, y) == (TRGB{255, 0, 0}))
        ++opaqueBlue;
  EXPECT_GT(opaqueBlue, 300);
  EXPECT_EQ(picture.AlphaChannel()->GetPixel8(picture.Width() - 1, picture.Height() - 1), 0);
  {
    TIEBitmap shown(picture.Width(), picture.Height(), ie24RGB);
    shown.Fill(0xC0C0C0);
    picture.RenderToTIEBitmap(shown, 0, 0, picture.Width(), picture.Height(), 0, 0, picture.Width(), picture.Height(),
                              rfNone);
    TBitmap out;
    shown.CopyToTBitmap(out);
    SavePicturePng(&out, VectTestOutput("vector_file_thick_line.png"));
  }
  // Every touched pixel lies inside: no opaque pixel on the outer rows.
  for (int x = 0; x < picture.Width(); ++x) {
    EXPECT_LT(picture.AlphaChannel()->GetPixel8(x, 0), 255) << x;
    EXPECT_LT(picture.AlphaChannel()->GetPixel8(x, picture.Height() - 1), 255) << x;
  }
}

TEST_F(VectTest, AnAllFileOpensThroughTheComponentToo) {
  AddEveryKind();
  qvtest::TempDir dir;
  ASSERT_TRUE(vect->SaveAllToFileChecked(dir.File("every.all")));
  TIEBitmap picture;
  auto io = TImageLibIO::CreateForBitmap(&picture);
  io->LoadFile(dir.File("every.all"));
  ASSERT_FALSE(io->Aborting());
  EXPECT_EQ(io->Params().FileType, ioALL);
  EXPECT_GE(picture.Width(), 280);
}

// A layers-and-objects file that cannot be written, saved by the view or by
// name through the component: the save raises with the file and the reason,
// as a layers file's does, where it used to end as if the file were written.
TEST_F(VectTest, AnAllFileThatCannotBeWrittenRaises) {
  AddEveryKind();
  qvtest::TempDir dir;
  qvtest::WriteFileBytes(dir.File("plain"), {1});
  struct TSave {
    const char* name;
    std::function<void(const std::string&)> save;
  } saves[] = {
      {"by the view", [&](const std::string& f) { vect->SaveAllToFile(f); }},
      {"through the component, by the extension", [&](const std::string& f) { vect->GetIO()->SaveFile(f); }},
      {"through the component, by the type", [&](const std::string& f) { vect->GetIO()->SaveFile(f, ioALL); }},
  };
  for (const TSave& s : saves) {
    SCOPED_TRACE(s.name);
    const std::string refused = dir.File("plain") + "/a.all", written = dir.File(std::string(s.name) + ".all");
    std::string told = "nothing raised";
    try {
      s.save(refused);
    } catch (const EFCreateError& e) {
      told = e.Message();
    }
    EXPECT_EQ(told, "Cannot create file \"" + refused + "\". " + std::strerror(ENOTDIR));
    EXPECT_EQ(vect->LastSaveError(), told);
    EXPECT_NO_THROW(s.save(written));
    EXPECT_TRUE(TImageLibVect(nullptr).LoadAllFromFile(written));
  }
}

// An objects file saved over another user's file in a shared folder (the new
// file is written over the target), on a disk without fallocate that has too
// little room, and on one whose write fails half way: the save fails, and
// why it did says what is left, the target as it was or the whole new file
// kept beside it and named.
TEST_F(VectTest, AnObjectFileSavedOverAnotherUsersFileSaysWhatItLeft) {
  if (::geteuid() != 0) GTEST_SKIP() << "making another user's file needs root";
  for (int i = 0; i < 8000; ++i) Add(*Obj(ievkLine, i * 37 % 301, i * 53 % 211, i * 71 % 293, i * 89 % 307));
  qvtest::TempDir fresh;
  ASSERT_TRUE(vect->SaveObjectsToFile(fresh.File("a.iev")));
  const std::vector<uint8_t> whole = qvtest::ReadFileBytes(fresh.File("a.iev"));
  ASSERT_GT(whole.size(), 64000u);
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "a write failing half way" : "no fallocate, too little room free");
    qvtest::TempDir there;
    const std::string target = qvtest::AnotherUsersFileInAStickyFolder(there.Path().string(), {1, 2, 3}, "a.iev");
    ASSERT_FALSE(target.empty());
    qvtest::TDiskModel disk;
    if (fails) {
      disk.failAt = int64_t(whole.size()) / 2;
      disk.failErrno = EIO;
    } else {
      disk.reserveErrno = EOPNOTSUPP;
      disk.room = int64_t(whole.size()) / 2;
    }
    std::string told;
    int status = 0;
    {
      qvtest::TDiskModelCalls model(disk);
      status = qvtest::SaveAsAnotherUser(
          [&] { return vect->SaveObjectsToFile(target) ? std::string() : vect->LastSaveError(); }, told);
    }
    if (status == qvtest::kNotDropped) GTEST_SKIP() << "root's rights cannot be given up here";
    EXPECT_EQ(status, 1);
    const std::string shared = there.File("shared");
    const std::string refused = "Cannot create file \"" + target + "\". " + std::strerror(fails ? EIO : ENOSPC);
    if (!fails) {
      EXPECT_EQ(told, refused);
      EXPECT_EQ(qvtest::ReadFileBytes(target), (std::vector<uint8_t>{1, 2, 3}));
      EXPECT_EQ(qvtest::FilesIn(shared), 1);
      continue;
    }
    const std::string kept = qvtest::OtherFileIn(shared, target);
    ASSERT_FALSE(kept.empty()) << "no whole copy left";
    EXPECT_EQ(told, refused + ". Only a part of it was written; the whole new file is kept as \"" + kept + "\"");
    EXPECT_TRUE(qvtest::ReadFileBytes(kept) == whole);
  }
}

TEST_F(VectTest, DamagedObjectFilesSetAbortingAndLeaveThePicture) {
  AddEveryKind();
  qvtest::TempDir dir;
  ASSERT_TRUE(vect->SaveObjectsToFile(dir.File("every.iev")));
  std::vector<uint8_t> bytes = qvtest::ReadFileBytes(dir.File("every.iev"));
  const std::vector<std::vector<uint8_t>> damaged = {
      std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(bytes.size() / 2)),
      std::vector<uint8_t>(bytes.begin(), bytes.end() - 3),
      std::vector<uint8_t>{'I', 'E', 'V', 'S', 0, 0, 0, 0, 0}};
  for (size_t i = 0; i < damaged.size(); ++i) {
    SCOPED_TRACE(i);
    qvtest::WriteFileBytes(dir.File("bad.iev"), damaged[i]);
    TIEBitmap picture(7, 5, ie24RGB);
    picture.Fill(0x123456);
    auto io = TImageLibIO::CreateForBitmap(&picture);
    io->LoadFile(dir.File("bad.iev"));
    EXPECT_TRUE(io->Aborting());
    EXPECT_EQ(picture.Width(), 7);
    EXPECT_EQ(picture.GetPixelAsRGB(3, 3), picture.GetPixelAsRGB(0, 0));
  }
}

// A ruler and an angle keep the pen width their file gives; one at the top of
// the int range opens, and its angle's arc and its lines paint over the whole
// picture. (Its width as a float, 2^31, was made an int past the int's range;
// a text's start, a pen's width in from its box, was that width plus one.)
TEST_F(VectTest, AnObjectFileWithPensAtTheTopOfTheIntRangeOpensPaintedOver) {
  auto ruler = Obj(ievkRuler, 10, 30, 60, 30);
  ruler->PenWidth = INT32_MAX;
  ruler->PenColor = 0xFF0000;
  Add(*ruler);
  auto angle = Obj(ievkAngle, 0, 0, 0, 0);
  angle->AnglePoints[0] = TPoint{20, 60};
  angle->AnglePoints[1] = TPoint{40, 40};
  angle->AnglePoints[2] = TPoint{60, 60};
  angle->PenWidth = INT32_MAX;
  angle->PenColor = 0xFF0000;
  Add(*angle);
  for (uint8_t align : {0, 1}) {  // from the left, from the right
    auto text = Obj(ievkText, 15, 35, 55, 55);
    text->Text = "W";
    text->TextAlign = align;
    text->PenWidth = INT32_MAX;
    text->PenColor = 0xFF0000;
    Add(*text);
  }
  qvtest::TempDir dir;
  ASSERT_TRUE(vect->SaveObjectsToFile(dir.File("wide.iev")));
  TIEBitmap picture;
  auto io = TImageLibIO::CreateForBitmap(&picture);
  io->LoadFile(dir.File("wide.iev"));
  ASSERT_FALSE(io->Aborting());
  ASSERT_GT(picture.Width(), 50);
  ASSERT_GT(picture.Height(), 30);
  ASSERT_TRUE(picture.HasAlphaChannel());
  int covered = 0;
  for (int y = 0; y < picture.Height(); ++y)
    for (int x = 0; x < picture.Width(); ++x)
      covered += picture.AlphaChannel()->GetPixel8(x, y) == 255 && picture.GetPixelAsRGB(x, y) == (TRGB{255, 0, 0});
  EXPECT_EQ(covered, picture.Width() * picture.Height());
}

TEST_F(VectTest, ObjectStreamsAreRecognisedByTheirContent) {
  AddEveryKind();
  TMemoryStream s;
  vect->SaveObjectsToStream(s, IEV_ALL_OBJECTS);
  s.SetPosition(0);
  EXPECT_TRUE(IEFilters().IsIEVStream(s));
  TMemoryStream all;
  vect->SaveAllToStream(all, -1);
  all.SetPosition(0);
  EXPECT_TRUE(IEFilters().IsALLStream(all));
  EXPECT_FALSE(IEFilters().IsIEVStream(all));
}

}  // namespace
