/*
 * Checks the component's format registry against the shared kFormatTable: the built-in list's
 * order and fields, lookups by suffix and by type code, suffixes by index, registering and
 * removing an outside format, HD Photo depending on whether its descriptor reports itself
 * available, and the list being built and freed by the library start-up. Each test first calls
 * EnsureImageIO so the registry exists; the tests that change descriptors hold a FilterSlotsScope
 * and rebuild the list with InitImageIO.
 */
#include "imaging/io/file_formats.h"

#include <gtest/gtest.h>

#include "imaging/core/ie_startup.h"
#include "format_table.h"
#include "io_test_support.h"

namespace {

const auto& kRows = qvtest::kFormatTable;

TEST(FileFormatRegistry, BuiltinListInOrder) {
  qvtest::EnsureImageIO();
  // The registry holds exactly the table's 26 rows, and index i of the registry must be row i of
  // the table.
  ASSERT_EQ(FileFormatCount(), 26);
  for (int i = 0; i < 26; ++i) {
    SCOPED_TRACE(i);
    const TIEFileFormatInfo* f = FileFormatAt(i);
    EXPECT_EQ(f->FileType, kRows[i].code);
    EXPECT_EQ(f->FullName, kRows[i].name);
    EXPECT_EQ(CountFormatSuffixes(f->FileType), qvtest::SuffixCount(kRows[i].suffixes));
    EXPECT_EQ(bool(f->ReadFunction), kRows[i].read);
    EXPECT_EQ(bool(f->WriteFunction), kRows[i].write);
    EXPECT_EQ(f->DialogPage, kRows[i].page);
    EXPECT_TRUE(f->InternalFormat);
    EXPECT_EQ(FindFileFormatByType(f->FileType), f);
  }
  // Codes 0, 15, 22 and 23 appear in no row of the table, so no entry answers to them.
  for (TImageFileType never : {0, 15, 22, 23}) EXPECT_EQ(FindFileFormatByType(never), nullptr) << never;
}

TEST(FileFormatRegistry, ExtensionLookups) {
  qvtest::EnsureImageIO();
  const struct {
    const char* ext;
    TImageFileType code;
  } cases[] = {
      {".JPEG", 3}, {"jpeg", 3}, {"JpEg", 3}, {".jif", 3}, {"", 0},    {".", 0},   {"..jpg", 0},
      {"pix", 11},  {"xif", 1},  {"wmv", 0},  {"avi", 0},  {"win", 0}, {"hdp", 29}, {"wdp", 29},
      {"sr2", 20},  {"v2", 28},  {"dib", 5},  {"pbm", 12}, {".pnm", 12}, {"lyr", 26}, {"tif;", 0},
  };
  // Lookup ignores case and one leading dot, so ".JPEG", "jpeg" and "JpEg" all give 3, but "..jpg"
  // and "tif;" give 0; "" and "." give 0, and "wmv", "avi" and "win" are in no row's suffix list.
  for (const auto& c : cases) EXPECT_EQ(GetFileTypeByExtension(c.ext), c.code) << c.ext;
}

TEST(FileFormatRegistry, SuffixesByIndex) {
  qvtest::EnsureImageIO();
  // Camera RAW lists 13 suffixes, CRW at index 0 and SR2 at index 12; index 13, index -1 and the
  // unknown type 99 all give an empty string.
  EXPECT_EQ(GetFormatSuffix(20, 0), "CRW");
  EXPECT_EQ(GetFormatSuffix(20, 12), "SR2");
  EXPECT_EQ(GetFormatSuffix(20, 13), "");
  EXPECT_EQ(GetFormatSuffix(20, -1), "");
  EXPECT_EQ(GetFormatSuffix(99, 0), "");
  EXPECT_EQ(CountFormatSuffixes(20), 13);
  // Type 21, Raw Bitmap, has an empty suffix list, so it counts 0 like the unknown type 99.
  EXPECT_EQ(CountFormatSuffixes(21), 0);
  EXPECT_EQ(CountFormatSuffixes(99), 0);
}

TEST(FileFormatRegistry, OutsideFormatRegistersAndUnregisters) {
  qvtest::EnsureImageIO();
  // Removing a code that was never registered leaves the count at 26.
  UnregisterFileFormat(99);
  EXPECT_EQ(FileFormatCount(), 26);

  auto entry = std::make_unique<TIEFileFormatInfo>();
  entry->FileType = 40;
  entry->FullName = "Test Format";
  // Suffix uses the table's semicolon-separated form, so QVX is index 1 and ".qvx" finds type 40.
  entry->Suffix = "QVT;QVX";
  RegisterFileFormat(std::move(entry));
  EXPECT_EQ(FileFormatCount(), 27);
  EXPECT_EQ(GetFileTypeByExtension(".qvx"), 40);
  EXPECT_EQ(GetFormatSuffix(40, 1), "QVX");
  UnregisterFileFormat(40);
  EXPECT_EQ(FileFormatCount(), 26);
  EXPECT_EQ(GetFileTypeByExtension(".qvx"), 0);
}

TEST(FileFormatRegistry, HDPhotoOnlyWithTheImagingComponent) {
  qvtest::EnsureImageIO();
  qvtest::FilterSlotsScope slots;
  // InitImageIO includes HD Photo only while its descriptor's Available answers true: 26 entries
  // then, 25 once it answers false.
  FindFormatDescriptor(ioHDP)->Available = [] { return true; };
  InitImageIO();
  EXPECT_EQ(FileFormatCount(), 26);
  EXPECT_EQ(GetFileTypeByExtension("wdp"), 29);
  FindFormatDescriptor(ioHDP)->Available = [] { return false; };
  InitImageIO();
  EXPECT_EQ(FileFormatCount(), 25);
}

}  // namespace

namespace {

TEST(FileFormatRegistry, BuiltAndFreedByTheLibraryStartup) {
  qvtest::EnsureImageIO();
  // The test frees and rebuilds the list through the start-up calls, so it needs a library that no
  // start-up has counted yet.
  if (LibraryStartupCount() != 0) GTEST_SKIP() << "library already started";
  FreeFileFormats();
  InstallImageIOStartup();
  LibraryStaticInit();
  EXPECT_EQ(FileFormatCount(), 26);
  LibraryStaticDone();
  EXPECT_EQ(FileFormatCount(), 0);
  // Clears the ImageIO start-up step, and InitImageIO rebuilds the list that LibraryStaticDone
  // emptied.
  SetLibraryStartupStep(iessImageIO, nullptr, nullptr);
  InitImageIO();  // the other tests of this program find the list as before
}

}  // namespace
