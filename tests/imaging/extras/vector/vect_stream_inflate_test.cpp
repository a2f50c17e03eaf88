// The object part of an IEV stream inflates far beyond its first guess of a
// size, and the stream is left just past its compressed data: the inflate
// reads ahead of what it returns, and the reader must not count those bytes.
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/rtl/streams.h"
#include "support/test_support.h"
#include "vect_test_support.h"

namespace {

TEST_F(VectTest, ObjectDataManyTimesItsPackedSizeLoadsWholeAndStopsAtItsEnd) {
  // Runs of like boxes: zlib packs them to a small part of their size.
  for (int count : {1, 7, 300, 3000}) {
    SCOPED_TRACE(count);
    TImageLibVect source(nullptr);
    for (int i = 0; i < count; ++i) {
      auto box = Obj(ievkBox, i % 50, i % 30, i % 50 + 20, i % 30 + 10);
      box->PenColor = TColor(0x102030 + i % 5);
      source.AddObjectRec(*box);
    }
    TMemoryStream s;
    ASSERT_TRUE(source.SaveObjectsToStream(s, IEV_ALL_OBJECTS));
    const int64_t end = s.Size();
    // What a caller writes after the stream is read after it.
    s.WriteBuffer("tail-bytes", 10);
    s.SetPosition(0);
    TImageLibVect loaded(nullptr);
    ASSERT_TRUE(loaded.LoadObjectsFromStream(s, false)) << loaded.LastLoadError();
    EXPECT_EQ(loaded.ObjectsCount(), count);
    EXPECT_EQ(s.Position(), end);
    const TIEVObject* last = loaded.GetObjectRec(loaded.GetObjFromIndex(count - 1));
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->X1, (count - 1) % 50);
    EXPECT_EQ(last->PenColor, TColor(0x102030 + (count - 1) % 5));

    // The same from a file, whose bytes are read aside before they inflate.
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("qv_iev_inflate_" + std::to_string(count) + ".iev");
    ASSERT_TRUE(source.SaveObjectsToFile(file.string()));
    TImageLibVect fromFile(nullptr);
    EXPECT_TRUE(fromFile.LoadObjectsFromFile(file.string(), false)) << fromFile.LastLoadError();
    EXPECT_EQ(fromFile.ObjectsCount(), count);
    std::filesystem::remove(file);
  }
}

}  // namespace
