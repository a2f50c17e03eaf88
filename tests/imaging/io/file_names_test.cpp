// File names outside ASCII through the component: a save by suffix, the type
// found by suffix and content, the parameters read and a load back all use the
// caller's bytes as the file system's name, also bytes that are not UTF-8.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "imaging/core/ie_bitmap.h"
#include "imaging/formats/format_filters.h"
#include "imaging/io/format_detect.h"
#include "imaging/io/image_lib_io.h"
#include "imaging/io/io_params.h"
#include "tests/imaging/formats/format_test_util.h"
#include "tests/imaging/io/io_test_support.h"
#include "tests/support/test_support.h"

namespace {

// The names in the folder, as the file system spells them.
std::vector<std::string> Listing(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().native());
  return names;
}

TEST(IOFileNames, NamesReachTheFileSystemByteForByte) {
  qvtest::FilterSlotsScope slots;
  RegisterFormatFilters();
  qvtest::EnsureImageIO();
  const struct {
    const char* label;
    std::string name;
    TImageFileType type;
    std::string signature;
  } cases[] = {
      {"UTF-8", "\xC3\xBF" "c\xC3\xB4ne-\xE6\x97\xA5\xE6\x9C\xAC.png", ioPNG, "\x89PNG"},
      // Latin-1 bytes are no UTF-8: a name that went through a wide
      // spelling and back would come out as replacement characters.
      {"not UTF-8", "ic\xF4ne-\xFF.BMP", ioBMP, "BM"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    qvtest::TempDir dir;
    const std::string path = dir.File(c.name);
    auto picture = qvtest::Gradient(7, 5);
    auto writer = TImageLibIO::CreateForBitmap(picture.get());
    writer->SaveFile(path);
    ASSERT_FALSE(writer->Aborting());
    EXPECT_EQ(Listing(dir.Path()), std::vector<std::string>{c.name});
    const auto bytes = qvtest::ReadFileBytes(path);
    ASSERT_GE(bytes.size(), c.signature.size());
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + std::ptrdiff_t(c.signature.size())), c.signature);

    EXPECT_EQ(DetectFileTypeByName(path, true), c.type);
    TIEBitmap probe;
    auto reader = TImageLibIO::CreateForBitmap(&probe);
    EXPECT_EQ(reader->ReadParamsFromFile(path), c.type);
    EXPECT_EQ(reader->Params().Width, 7);

    TIEBitmap back;
    auto loader = TImageLibIO::CreateForBitmap(&back);
    loader->LoadFile(path);
    ASSERT_FALSE(loader->Aborting());
    EXPECT_EQ(loader->Params().FileName, path);
    EXPECT_EQ(loader->Params().FileType, c.type);
    EXPECT_EQ(qvtest::Pixels(back), qvtest::Pixels(*picture));
  }
}

}  // namespace
