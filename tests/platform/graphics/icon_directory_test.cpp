// The one bounded reader of ICO/CUR directories: which headers it refuses and
// what a directory cut by the end of the data leaves the caller.
#include "platform/graphics/icon_directory.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A directory of the given type and count with count entries (entry i: width
// i + 1, image offset 100 + i), cut to keep bytes when keep is not 0.
std::vector<uint8_t> Directory(uint16_t reserved, uint16_t type, uint16_t count, size_t keep = 0) {
  std::vector<uint8_t> b(6 + 16 * size_t(count), 0);
  WriteLE16(&b[0], reserved), WriteLE16(&b[2], type), WriteLE16(&b[4], count);
  for (uint16_t i = 0; i < count; ++i) {
    b[6 + 16 * size_t(i)] = uint8_t(i + 1);
    WriteLE32(&b[6 + 16 * size_t(i) + 12], 100u + i);
  }
  if (keep != 0) b.resize(keep);
  return b;
}

TEST(IconDirectory, HeadersAndCountsEachGiveTheirRefusal) {
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    uint32_t most;
    bool refuseTooMany;
    TIconDirRefusal want;
    size_t entries;
  } cases[] = {
      {"an icon directory", Directory(0, 1, 3), 100, false, idrNone, 3},
      {"a cursor directory", Directory(0, 2, 1), 100, false, idrNone, 1},
      {"five header bytes", Directory(0, 1, 1, 5), 100, false, idrHeaderCutShort, 0},
      {"a reserved word", Directory(1, 1, 1), 100, false, idrNotDirectory, 0},
      {"type 3", Directory(0, 3, 1), 100, false, idrNotDirectory, 0},
      {"no images", Directory(0, 1, 0), 100, false, idrNoImages, 0},
      {"more than taken, refused", Directory(0, 1, 3), 2, true, idrTooManyImages, 0},
      {"more than taken, cut", Directory(0, 1, 3), 2, false, idrNone, 2},
      {"the third entry cut", Directory(0, 1, 3, 6 + 16 * 2 + 15), 100, false, idrEntriesCutShort, 2},
      {"a count far past the data", Directory(0, 1, 0xFFFF, 6 + 16), 0xFFFF, false, idrEntriesCutShort, 1},
  };
  for (const auto& c : cases) {
    TCustomMemoryStream s(c.bytes.data(), int64_t(c.bytes.size()));
    TIconDirHeader header;
    std::vector<TIconDirEntry> entries;
    EXPECT_EQ(ReadIconDirectory(s, header, entries, c.most, c.refuseTooMany), c.want) << c.name;
    ASSERT_EQ(entries.size(), c.entries) << c.name;
    // The entries a cut directory keeps are those before the end, whole.
    for (size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(entries[i].head.bWidth, i + 1) << c.name;
      EXPECT_EQ(entries[i].dwImageOffset, 100u + i) << c.name;
    }
  }
}

}  // namespace
