// RES files from windres and from the test's own bytes, and DCR files, read
// into resource modules and icon and cursor libraries.
#include "icons/res_module.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "icons/icon_library.h"
#include "icons/sub_icon_render.h"
#include "icon_test_util.h"
#include "mingw_samples.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using icontest::DibImage;
using icontest::IcoFile;

// Saves the module through its own writer into a memory stream and returns every written byte, so
// tests can compare whole files.
Bytes ModuleBytes(TResModule& m) {
  TMemoryStream s;
  m.SaveToStream(s);
  return Bytes(s.Memory(), s.Memory() + s.Size());
}

// Reads the module from a memory stream built on the vector's data and size.
void LoadBytes(TResModule& m, const Bytes& b) {
  TCustomMemoryStream s(b.data(), int64_t(b.size()));
  m.LoadFromStream(s);
}

// The list's names in list order, so a whole order is checked in one comparison.
std::vector<std::string> Names(const TIconList& list) {
  std::vector<std::string> n;
  for (int i = 0; i < list.Count(); ++i) n.push_back(list.Strings(i));
  return n;
}

// The image count of each entry, in the same order as Names gives.
std::vector<int> Counts(TIconList& list) {
  std::vector<int> n;
  for (int i = 0; i < list.Count(); ++i) n.push_back(list.GetIconObject(i)->Count());
  return n;
}

// A RES and an EXE compiled from the same script: icon groups named and
// numbered, in two languages, cursors and a bitmap.
class ResFixture : public mingwtest::SampleSuite<ResFixture> {
protected:
  // Runs once for the suite. It registers the loaders that LoadFromFile needs for the executable.
  // It then writes the bitmap and the script, and builds both a RES file and, through a COFF
  // object and gcc, an executable from that one script.
  static void SetUpTestSuite() {
    RegisterExecutableLoaders();
    Make(
        [](const qvtest::TempDir& d) {
          // A 14-byte BMP file header: the file size goes at offset 2 and the pixel offset at 10,
          // here 14 + 40 + 1024, past the info header and a 256-entry palette of 4 bytes each.
          Bytes bmp = {'B', 'M'};
          const Bytes dib = DibImage(24, 24, 8, 0x55, icontest::kKeep, 24);
          bmp.resize(14, 0);
          icontest::Put32(bmp, 2, uint32_t(14 + dib.size()));
          icontest::Put32(bmp, 10, 14 + 40 + 1024);
          // Only the header, palette and rows are copied. At 8 bits a 24-pixel row is 24 bytes,
          // already a multiple of 4, so the 24 rows take 576 bytes.
          bmp.insert(bmp.end(), dib.begin(), dib.begin() + 40 + 1024 + 24 * 24);
          qvtest::WriteFileBytes(d.File("l.bmp"), bmp);
          // LANGUAGE 7, 1 precedes only GERMAN, so it is the one resource given that language.
          mingwtest::WriteText(d.File("r.rc"),
                               "MAINICON ICON \"a.ico\"\n2 ICON \"b.ico\"\nPOINTER CURSOR \"p.cur\"\nLOGO BITMAP \"l.bmp\"\n"
                               "LANGUAGE 7, 1\nGERMAN ICON \"c.ico\"\n");
        },
        "i686-w64-mingw32-windres r.rc -O res -o r.res && i686-w64-mingw32-windres r.rc -O coff -o r.o && "
        "i686-w64-mingw32-gcc -s m.c r.o -o t.exe");
    // The paths are set only when the build succeeded.
    if (build.built) res = dir->File("r.res"), exe = dir->File("t.exe");
  }
  static inline std::string res, exe;
};

TEST_F(ResFixture, OracleImportsEveryGroupAsTheExecutableHoldsIt) {
  TIconLibrary fromRes, fromExe;
  ImportResIcons(res, fromRes);
  fromExe.LoadFromFile(exe);
  // windres sorts by type, so every image stands before every group. Each
  // group is listed with the images the executable gives it (checked against
  // wrestool elsewhere); the cursor group is listed as an icon, the bitmap as
  // a one-image icon.
  EXPECT_EQ(Names(fromRes.Icons()), (std::vector<std::string>{"LOGO", "POINTER", "GERMAN", "MAINICON", "2"}));
  // Each group of the executable is found by name in the RES import, because the two lists come in
  // different orders.
  for (int i = 0; i < fromExe.Icons().Count(); ++i) {
    const int at = fromRes.Icons().IndexOf(fromExe.Icons().Strings(i));
    ASSERT_GE(at, 0);
    TAdvancedIcon* a = fromExe.GetIcon(i);
    TAdvancedIcon* b = fromRes.GetIcon(at);
    ASSERT_EQ(a->Count(), b->Count());
    for (int k = 0; k < a->Count(); ++k) EXPECT_EQ(a->Images()[k]->Bits(), b->Images()[k]->Bits());
  }
  // Index 0 is LOGO in the expected order above; its one image keeps the 24-pixel width of l.bmp.
  TAdvancedIcon* logo = fromRes.GetIcon(0);
  ASSERT_EQ(logo->Count(), 1);
  EXPECT_EQ(logo->Images()[0]->GetWidth(), 24);

  // The cursor import takes only the cursor group. Its image must carry hotspot 3, 4, and the
  // entry must be a TAdvancedCursor, not a plain icon.
  TCursorLibrary cursors;
  ImportResCursors(res, cursors);
  ASSERT_EQ(Names(cursors.Cursors()), std::vector<std::string>{"POINTER"});
  TSubIcon* c = cursors.GetCursor(0)->Images()[0];
  EXPECT_EQ(c->HotspotX(), 3);
  EXPECT_EQ(c->HotspotY(), 4);
  EXPECT_NE(dynamic_cast<TAdvancedCursor*>(cursors.GetCursor(0)), nullptr);
}

TEST_F(ResFixture, ReadAndWrittenBackByteForByte) {
  const Bytes original = qvtest::ReadFileBytes(res);
  TResModule m;
  LoadBytes(m, original);
  // windres writes the 32-byte empty entry first, so the flag is false. The writer must emit that
  // entry again for the output to match.
  EXPECT_FALSE(m.NoLeadingEntry());
  EXPECT_EQ(ModuleBytes(m), original);
  // Type 14 is the icon group. 0x407 is LANGUAGE 7, 1 packed as sublanguage << 10 | primary: 1 <<
  // 10 = 0x400, plus 7.
  TResourceDetails* german = m.FindByTypeAndName("14", "GERMAN");
  ASSERT_NE(german, nullptr);
  EXPECT_EQ(german->Language(), 0x407u);
}

TEST_F(ResFixture, GroupsBeforeTheirImagesKeepThem) {
  // The same resources in the opposite order: every group before its images.
  TResModule m, reversed;
  LoadBytes(m, qvtest::ReadFileBytes(res));
  // Copies the resources last to first through CreateResourceDetailsByType, so each copy gets the
  // class its type and data select.
  for (int i = m.GetResourceCount() - 1; i >= 0; --i) {
    TResourceDetails* r = m.GetResource(i);
    reversed.AddResource(CreateResourceDetailsByType(&reversed, r->Language(), r->Name(), r->ResourceType(),
                                                     size_t(r->Data().Size()), r->Data().Memory()));
  }
  const std::string file = dir->File("reversed.res");
  qvtest::WriteFileBytes(file, ModuleBytes(reversed));
  TIconLibrary library;
  ImportResIcons(file, library);
  // The group names come out in reverse of the windres order. Each group still gets all its images
  // (two for "2" and MAINICON, one for the others), although those images now follow it.
  EXPECT_EQ(Names(library.Icons()), (std::vector<std::string>{"2", "MAINICON", "GERMAN", "POINTER", "LOGO"}));
  EXPECT_EQ(Counts(library.Icons()), (std::vector<int>{2, 2, 1, 1, 1}));
}

// ---- RES files made here -------------------------------------------------------------

struct Res {
  // The empty entry a windres RES opens with. DataSize is 0 and HeaderSize is 32 at offset 4. At 8
  // and 12 a 0xFFFF marker with ordinal 0 stands for type and name; the rest stays zero.
  Bytes bytes = Bytes(32, 0);
  Res() {
    icontest::Put32(bytes, 4, 32);
    icontest::Put32(bytes, 8, 0xFFFF);
    icontest::Put32(bytes, 12, 0xFFFF);
  }
  void Add(uint16_t type, uint16_t id, const std::string& name, const Bytes& data) {
    Bytes h;
    // Little-endian 16-bit writer into h, the header body that follows the DataSize and HeaderSize
    // fields.
    auto put16 = [&](uint16_t v) { h.push_back(uint8_t(v)), h.push_back(uint8_t(v >> 8)); };
    put16(0xFFFF), put16(type);
    if (name.empty()) {
      put16(0xFFFF), put16(id);
    } else {
      // Each char becomes one UTF-16 unit, so only ASCII names come out as written; a zero unit
      // ends the name.
      for (char ch : name) put16(uint8_t(ch));
      put16(0);
    }
    while ((h.size() + 8) % 4) h.push_back(0);
    // The padding makes the fixed fields start on a 4-byte boundary, counting the 8 bytes of the
    // size fields. For "PIC", 4 + 8 = 12 body bytes plus 8 is 20, so no pad is added. The 16 fixed
    // bytes are DataVersion, MemoryFlags, LanguageId, Version and Characteristics.
    h.resize(h.size() + 16, 0);
    // LanguageId lies 10 bytes before the end: after it come only Version and Characteristics, 4
    // bytes each.
    icontest::Put16(h, h.size() - 10, 0x409);
    Bytes e(8, 0);
    icontest::Put32(e, 0, uint32_t(data.size()));
    // HeaderSize counts the two size fields as well: an ordinal type and name give 8 + 8 + 16 =
    // 32.
    icontest::Put32(e, 4, uint32_t(h.size() + 8));
    bytes.insert(bytes.end(), e.begin(), e.end());
    bytes.insert(bytes.end(), h.begin(), h.end());
    bytes.insert(bytes.end(), data.begin(), data.end());
    // Each entry ends on a 4-byte boundary, so the next header starts aligned.
    bytes.resize((bytes.size() + 3) / 4 * 4, 0);
  }
};

// A group directory: a reserved word, the type (1 for icons, 2 for cursors) and the count, then a
// 14-byte entry per image.
Bytes Group(const std::vector<uint16_t>& ids, const std::vector<Bytes>& images, uint16_t type = 1) {
  Bytes g(6 + 14 * ids.size(), 0);
  icontest::Put16(g, 2, type);
  icontest::Put16(g, 4, uint32_t(ids.size()));
  for (size_t i = 0; i < ids.size(); ++i) {
    // The first byte of each entry is the low byte of the image's biWidth (offset 4 of the DIB).
    // Height, colours and bit count stay zero; only the byte count at +8 and the id at +12 are
    // filled.
    g[6 + 14 * i] = uint8_t(icontest::Get32(images[i], 4));
    icontest::Put32(g, 6 + 14 * i + 8, uint32_t(images[i].size()));
    icontest::Put16(g, 6 + 14 * i + 12, ids[i]);
  }
  return g;
}

// The importers take file names, so the bytes go to a file in the temporary directory.
std::string WriteTemp(qvtest::TempDir& dir, const std::string& name, const Bytes& b) {
  qvtest::WriteFileBytes(dir.File(name), b);
  return dir.File(name);
}

TEST(ResImport, StrayImagesAndBitmaps) {
  const Bytes a = DibImage(32, 32, 8), b = DibImage(16, 16, 8), c = DibImage(16, 16, 4);
  Res r;
  // Images 1 and 2 come before their group. Image 3 comes after the group and belongs to none.
  r.Add(3, 1, "", a);
  r.Add(3, 2, "", b);
  r.Add(14, 0, "MAINICON", Group({1, 2}, {a, b}));
  r.Add(3, 3, "", c);
  qvtest::TempDir dir;
  TIconLibrary library;
  ImportResIcons(WriteTemp(dir, "a.res", r.bytes), library);
  // The stray image becomes an icon of its own, under a generated name, after the group.
  EXPECT_EQ(Names(library.Icons()), (std::vector<std::string>{"MAINICON", "Icon 2"}));
  EXPECT_EQ(Counts(library.Icons()), (std::vector<int>{2, 1}));

  // A bitmap after a group is an entry of its own, under its name.
  const Bytes dib = DibImage(20, 20, 8, 0x33, icontest::kKeep, 20);
  // A type-2 resource is a DIB without the 14-byte file header: the info header, a 256-entry
  // palette and 20 rows of 20 bytes.
  r.Add(2, 0, "LOGO", Bytes(dib.begin(), dib.begin() + 40 + 1024 + 20 * 20));
  TIconLibrary more;
  ImportResIcons(WriteTemp(dir, "b.res", r.bytes), more);
  EXPECT_EQ(Names(more.Icons()), (std::vector<std::string>{"MAINICON", "Icon 2", "LOGO"}));
}

TEST(ResImport, HandScanTakesDIBEntriesTheModuleIgnores) {
  Res r;
  // Type 10 is RT_RCDATA. Only the scan of raw entries finds this DIB, and it keeps the entry's
  // name.
  r.Add(10, 0, "PIC", DibImage(32, 32, 8, 0x44, icontest::kKeep, 32));
  qvtest::TempDir dir;
  TIconLibrary library;
  ImportResIcons(WriteTemp(dir, "raw.res", r.bytes), library);
  ASSERT_EQ(Names(library.Icons()), std::vector<std::string>{"PIC"});
  EXPECT_EQ(library.GetIcon(0)->Images()[0]->GetWidth(), 32);
}

TEST(ResModule, NamesThatAreNoOrdinalsStayNames) {
  TResModule m;
  // All of these share type "10" and three data bytes. Digit strings too large for a 16-bit
  // ordinal, like 70000, must come back as text.
  const Bytes data = {1, 2, 3};
  for (const char* name : {"70000", "NAME", "123", "65535"})
    m.AddResource(std::make_unique<TResourceDetails>(&m, 0x409, name, "10", data.size(), data.data()));
  // A type number above 65535 must be written as text too, and read back with its three data
  // bytes.
  m.AddResource(std::make_unique<TResourceDetails>(&m, 0x409, "X", "99999", data.size(), data.data()));
  const Bytes written = ModuleBytes(m);
  // The writer opens with the empty entry even though none was added.
  EXPECT_EQ(Bytes(written.begin(), written.begin() + 32), Res().bytes);  // the empty entry first
  TResModule back;
  LoadBytes(back, written);
  // Five, not six: the written file starts with the empty entry, but it is not counted as a
  // resource.
  ASSERT_EQ(back.GetResourceCount(), 5);
  EXPECT_EQ(back.GetResource(0)->Name(), "70000");
  EXPECT_EQ(back.GetResource(2)->Name(), "123");
  EXPECT_EQ(back.GetResource(3)->Name(), "65535");
  EXPECT_EQ(back.GetResource(4)->ResourceType(), "99999");
  EXPECT_EQ(back.GetResource(4)->Data().Size(), 3);
  // "70000" went out as text, "123" as an ordinal.
  EXPECT_EQ(ModuleBytes(back), written);
}

TEST(ResModule, HostileFilesFailCleanly) {
  const Bytes a = DibImage(16, 16, 4);
  Res good;
  // good holds an image and a group over it. Each case changes a copy of these bytes.
  good.Add(3, 1, "", a);
  good.Add(14, 0, "G", Group({1}, {a}));
  const size_t e1 = 32;  // the first real entry
  struct Case {
    const char* what;
    std::function<void(Bytes&)> mutate;
    const char* reason;  // the rule that fired, as the refusal names it
  } cases[] = {
      {"data size past the end", [](Bytes& b) { icontest::Put32(b, e1, 0xFFFFFFF0u); }, "the data runs past the end"},
      {"header size past the end", [](Bytes& b) { icontest::Put32(b, e1 + 4, 0x7FFFFFFF); },
       "a header runs past the end"},
      {"header too small to move on", [](Bytes& b) { icontest::Put32(b, e1 + 4, 0); },
       "a header shorter than 32 bytes"},
      {"unterminated name",
       [](Bytes& b) {
         // A HeaderSize of 32 whose 24 body bytes are all UTF-16 'A' units. The type gets no zero
         // terminator and leaves no room for name or fixed fields.
         icontest::Put32(b, e1 + 4, 32);
         for (size_t k = e1 + 8; k < e1 + 32; k += 4) icontest::Put32(b, k, 0x00410041);
       },
       "a type or name runs past its header"},
      {"cut inside an entry", [](Bytes& b) { b.resize(e1 + 20); }, "a header runs past the end"},
  };
  qvtest::TempDir dir;
  // Each case must make LoadFromStream throw EResEntryRefused, with its own reason under one fixed
  // message. The icon and cursor importers, given the same bytes as a file, must not throw at all.
  for (const Case& c : cases) {
    Bytes b = good.bytes;
    c.mutate(b);
    TResModule m;
    try {
      LoadBytes(m, b);
      ADD_FAILURE() << c.what;
    } catch (const EResEntryRefused& e) {
      EXPECT_STREQ(e.Reason(), c.reason) << c.what;
      EXPECT_STREQ(e.what(), "RES entry lies outside the file") << c.what;
    }
    TIconLibrary library;
    EXPECT_NO_THROW(ImportResIcons(WriteTemp(dir, "h.res", b), library)) << c.what;
    TCursorLibrary cursors;
    EXPECT_NO_THROW(ImportResCursors(dir.File("h.res"), cursors)) << c.what;
  }
  // A group that claims 65535 images names only those its data holds.
  Bytes g = Group({1}, {a});
  // The count field is raised to 65535 while the directory still holds 6 + 14 bytes, one entry.
  icontest::Put16(g, 4, 0xFFFF);
  Res big;
  big.Add(3, 1, "", a);
  big.Add(14, 0, "G", g);
  TIconLibrary library;
  ImportResIcons(WriteTemp(dir, "g.res", big.bytes), library);
  // Only the one entry the 20 bytes hold is imported.
  EXPECT_EQ(Counts(library.Icons()), std::vector<int>{1});
}

// ---- DCR -------------------------------------------------------------------------------

Bytes Dcr(const std::string& name, uint16_t bits, uint32_t sizeImage, int side = 16) {
  // A 16-bit-format resource entry: 0xFF and type ordinal 2 (bitmap), the name as zero-terminated
  // text, a flags word 0x1030, a 32-bit data size, then the DIB.
  Bytes d;
  d.reserve(2048);
  d.insert(d.end(), {0xFF, 2, 0});
  d.insert(d.end(), name.begin(), name.end());
  d.push_back(0);
  const size_t colours = size_t(1) << bits;
  // Rows are padded to 4 bytes. At 16 pixels and 8 bits that is (128 + 31) / 32 * 4 = 16 bytes a
  // row, 256 in all; at 1 bit, 4 bytes a row, 64 in all.
  const size_t rows = size_t((side * bits + 31) / 32 * 4) * size_t(side);
  // The data size is the DIB's length: for 8 bits and 16 pixels, 40 + 1024 + 256 = 1320.
  const Bytes sizes = {0x30, 0x10, uint8_t(40 + colours * 4 + rows), uint8_t((40 + colours * 4 + rows) >> 8), 0, 0};
  d.insert(d.end(), sizes.begin(), sizes.end());
  Bytes bih(40, 0);
  icontest::Put32(bih, 0, 40);
  icontest::Put32(bih, 4, uint32_t(side));
  icontest::Put32(bih, 8, uint32_t(side));
  icontest::Put16(bih, 12, 1);
  icontest::Put16(bih, 14, bits);
  // biSizeImage takes the caller's value, not the rows' length, so cases can leave it 0 or make it
  // huge.
  icontest::Put32(bih, 20, sizeImage);
  d.insert(d.end(), bih.begin(), bih.end());
  // A grey palette of 2^bits entries; at 24 bits that is 16M entries, which the bad-file case cuts
  // to 200 bytes.
  for (size_t i = 0; i < colours; ++i) d.insert(d.end(), {uint8_t(i), uint8_t(i), uint8_t(i), 0});
  // Row bytes cycle through 1 to 7, so the first two bytes after the palette read 1 and 2.
  for (size_t i = 0; i < rows; ++i) d.push_back(uint8_t(i % 7 + 1));
  return d;
}

TEST(DcrImport, BitmapBecomesOneNamedIcon) {
  qvtest::TempDir dir;
  // biSizeImage 0, as many writers leave it: the rows still count.
  TIconLibrary library;
  ImportResIcons(WriteTemp(dir, "c.dcr", Dcr("TMYBUTTON", 8, 0)), library);
  ASSERT_EQ(Names(library.Icons()), std::vector<std::string>{"TMYBUTTON"});
  TSubIcon* image = library.GetIcon(0)->Images()[0];
  EXPECT_EQ(image->GetWidth(), 16);
  EXPECT_EQ(image->GetBitsPerPixel(), 8);
  // The pixels arrived: the colour rows follow the header and its palette.
  const Bytes& bits = image->Bits();
  // Header, palette and 256 row bytes: index 1064 is the first row byte.
  ASSERT_GE(bits.size(), 40u + 1024 + 256);
  EXPECT_EQ(bits[40 + 1024], 1);
  EXPECT_EQ(bits[40 + 1024 + 1], 2);
}

TEST(DcrImport, BadFilesSayWhy) {
  struct Case {
    Bytes file;
    std::string message;
  } cases[] = {
      {Dcr("T", 24, 0), "Bad biBitCount"},
      {Dcr(std::string(65, 'N'), 8, 0), "DCR name is unrecoverable"},
      {Dcr("", 8, 0), "DCR name is unrecoverable"},
  };
  // The 24-bit case is cut to 200 bytes, which still hold the header whose bit count is refused.
  cases[0].file.resize(200);
  qvtest::TempDir dir;
  for (const Case& c : cases) {
    Bytes f = c.file;
    // Short files are padded with zeros to 200 bytes, so the message comes from the name or header
    // and not from the file running out.
    if (f.size() < 200) f.resize(200, 0);
    TIconLibrary library;
    try {
      ImportResIcons(WriteTemp(dir, "bad.dcr", f), library);
      ADD_FAILURE() << c.message;
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  // An image size field of 48 MB in a small file: the rows count, and a file
  // that holds less than half its rows is refused, not padded to their size.
  {
    // 1 bit and 16 pixels give 8 palette bytes and 64 row bytes, while biSizeImage claims 48 MB.
    // The output must be as long as the input, so the claimed size did not set it.
    Bytes big = Dcr("T", 1, 48u << 20);
    TMemoryStream res;
    TCustomMemoryStream in(big.data(), int64_t(big.size()));
    ConvertDcrToRes(in, res);
    EXPECT_EQ(res.Size(), int64_t(big.size()));
    // A 3000 x 3000 8-bit bitmap cut to 85 bytes holds 11 bytes of resource header, the 40-byte
    // info header and 34 palette bytes, and none of its rows.
    Bytes wide = Dcr("T", 8, 0, 3000);
    wide.resize(85);
    TCustomMemoryStream win(wide.data(), int64_t(wide.size()));
    try {
      ConvertDcrToRes(win, res);
      ADD_FAILURE() << "85 bytes of a 3000 x 3000 bitmap converted";
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()), "DCR bitmap is cut short");
    }
    Bytes compressed = Dcr("T", 8, 48u << 20);
    // The info header starts at 3 + 2 + 6, since "T" and its zero take 2, and biCompression is 16
    // bytes into it. With compression the huge size field again must not grow the output.
    icontest::Put32(compressed, 3 + 2 + 6 + 16, 1);  // RLE8
    TCustomMemoryStream cin(compressed.data(), int64_t(compressed.size()));
    ConvertDcrToRes(cin, res);
    EXPECT_EQ(res.Size(), int64_t(compressed.size()));
  }
  // The size field of the info header must be 40.
  Bytes f = Dcr("T", 8, 0);
  // The low byte of biSize; 12 is the size of the older core header, which the import refuses.
  f[3 + 2 + 6] = 12;
  TIconLibrary library;
  try {
    ImportResIcons(WriteTemp(dir, "bad.dcr", f), library);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()), "Bad TBITMAPINFOHEADER biSize: 12");
  }
}

}  // namespace

// ---- Bitmaps above 8 bits that count colours ----------------------------------------

namespace {

// A 16 x 16 bottom-up DIB of 16, 24 or 32 bits whose header counts 16 colours
// (biClrUsed) and carries that table, as some writers leave it. Pixels: a
// gradient at 24 and 32 bits, channels of 0 or full at 16 bits (5-bit values
// every reader widens alike).
Bytes CountedDeepDib(int bits) {
  const int side = 16;
  const size_t row = icontest::RowBytes(side, bits);
  Bytes d(40 + 16 * 4 + row * side, 0);
  icontest::Put32(d, 0, 40);
  icontest::Put32(d, 4, side);
  icontest::Put32(d, 8, side);
  icontest::Put16(d, 12, 1);
  icontest::Put16(d, 14, uint32_t(bits));
  // biClrUsed at offset 32 counts 16 colours. The 64-byte table filled next lies between header
  // and pixels; a reader that ignored the count would take it for pixels.
  icontest::Put32(d, 32, 16);
  for (size_t i = 40; i < 40 + 64; ++i) d[i] = 0x77;
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      uint8_t* p = d.data() + 40 + 64 + row * size_t(y) + size_t(x * bits / 8);
      if (bits == 16) {
        // A 5-5-5 word: bits 10 to 14 are full for odd x, 5 to 9 for odd y, 0 to 4 when x & 2 is
        // set. For example x = 3, y = 0 gives 0x7C00 | 0x1F = 0x7C1F.
        const uint16_t v = uint16_t(((x & 1) ? 31u << 10 : 0) | ((y & 1) ? 31u << 5 : 0) | ((x & 2) ? 31u : 0));
        p[0] = uint8_t(v), p[1] = uint8_t(v >> 8);
      } else {
        // Bytes go in B, G, R order: blue 0x40, green y * 16, red x * 16 + 8, so x = 3, y = 2
        // gives 0x40, 32, 56. At 32 bits alpha is full, so every pixel is opaque.
        p[0] = 0x40, p[1] = uint8_t(y * 16), p[2] = uint8_t(x * 16 + 8);
        if (bits == 32) p[3] = 0xFF;
      }
    }
  return d;
}

Bytes BmpFile(const Bytes& dib) {
  Bytes f(14, 0);
  f[0] = 'B', f[1] = 'M';
  icontest::Put32(f, 2, uint32_t(14 + dib.size()));
  // The pixel offset skips the file header, the info header and the 64-byte counted table.
  icontest::Put32(f, 10, 14 + 40 + 64);
  f.insert(f.end(), dib.begin(), dib.end());
  return f;
}

// The Pillow reading of the bitmap against the icon's one image: "same" when
// every pixel's colour matches and every pixel is opaque. icotool extracts the
// icon as PNG and must list it; icoutils takes no 16-bit icon ("palette too
// large"), so that depth is compared as we draw it, with its mask.
std::string AgainstPillow(qvtest::TempDir& dir, const std::string& tag, TAdvancedIcon& icon, const std::string& bmp) {
  // Any result other than "same" names what differed, starting with an icon that does not hold
  // exactly one image.
  if (icon.Count() != 1) return "images: " + std::to_string(icon.Count());
  TSubIcon& image = *icon.Images()[0];
  TBitmap raw, mask;
  // The image is drawn with no background into raw and its mask into mask. Any mask pixel that is
  // not black counts as transparent.
  ExtractBitmaps(image, nullptr, &raw, kNoBackground, &mask);
  for (int y = 0; y < mask.Height(); ++y)
    for (int x = 0; x < mask.Width(); ++x)
      if (mask.Canvas()->Pixels(x, y) != clBlack) return "transparent at " + std::to_string(x) + "," + std::to_string(y);
  std::string ours;
  // A 16-bit icon is compared as a 24-bit BMP of our own drawing. Other depths go through icotool,
  // which must list a 16 by 16 entry before its extracted PNG is compared.
  if (image.GetBitsPerPixel() == 16) {
    ours = dir.File(tag + ".bmp");
    raw.SetPixelFormat(pf24bit);
    raw.SaveToFile(ours);
  } else {
    const std::string ico = dir.File(tag + ".ico"), out = dir.File(tag);
    icon.SaveToFile(ico);
    std::string listed;
    if (qvtest::RunCommand("icotool -l " + ico + " 2>&1", &listed) != 0) return "icotool -l: " + listed;
    if (listed.find("--width=16 --height=16") == std::string::npos) return "icotool -l: " + listed;
    qvtest::RunCommand("mkdir -p " + out + " && icotool -x -o " + out + " " + ico + " 2>&1");
    ours = out + "/*.png";
  }
  std::string result;
  // Pillow compares RGB pixel by pixel. It prints "same" only when no pixel differs and the
  // smallest alpha in our image is 255.
  qvtest::RunCommand("/usr/bin/python3 -c \"import glob; from PIL import Image; "
                     "a = Image.open('" + bmp + "').convert('RGB'); "
                     "b = Image.open(glob.glob('" + ours + "')[0]).convert('RGBA'); "
                     "d = sum(1 for p, q in zip(a.getdata(), b.getdata()) if p != q[:3]); "
                     "print('same' if d == 0 and b.getextrema()[3][0] == 255 else "
                     "'%d pixels differ, alpha from %d' % (d, b.getextrema()[3][0]))\" 2>&1",
                     &result);
  while (!result.empty() && result.back() == '\n') result.pop_back();
  return result;
}

}  // namespace

TEST(ResImportOracle, DeepBitmapsCountingColoursAreThePixelsPillowReads) {
  // Skips when icotool or Pillow is missing.
  if (!qvtest::HaveProgram("icotool") || !qvtest::HavePython("PIL"))
    GTEST_SKIP() << "icoutils or Pillow is not installed";
  qvtest::TempDir dir;
  for (const int bits : {16, 24, 32}) {
    const Bytes dib = CountedDeepDib(bits);
    const std::string bmp = WriteTemp(dir, "b" + std::to_string(bits) + ".bmp", BmpFile(dib));
    const std::string at = std::to_string(bits) + " bits";

    TAdvancedIcon direct;
    TCustomMemoryStream s(dib.data(), int64_t(dib.size()));
    // AddDIB reads the bare DIB from a stream, with no resource or file around it, and must keep
    // its depth.
    TSubIcon* image = direct.Images().AddDIB(s, nullptr, 0, int64_t(dib.size()));
    EXPECT_EQ(image->GetBitsPerPixel(), bits) << at;
    EXPECT_EQ(AgainstPillow(dir, "dib" + std::to_string(bits), direct, bmp), "same") << "AddDIB, " << at;

    // A bitmap resource, and the same DIB under a type the module passes by,
    // which the hand scan takes.
    for (const uint16_t type : {uint16_t(2), uint16_t(10)}) {
      // Type 2 goes through the module's bitmap path and type 10 through the scan of raw entries;
      // both must give one icon named LOGO.
      Res r;
      r.Add(type, 0, "LOGO", dib);
      TIconLibrary library;
      ImportResIcons(WriteTemp(dir, "r.res", r.bytes), library);
      ASSERT_EQ(Names(library.Icons()), std::vector<std::string>{"LOGO"}) << type << ", " << at;
      EXPECT_EQ(AgainstPillow(dir, "res" + std::to_string(type) + "_" + std::to_string(bits),
                                     *library.GetIcon(0), bmp),
                "same")
          << "RES type " << type << ", " << at;
    }

    // A component resource file's bitmap as its converter hands it on.
    Bytes dcr = {0xFF, 2, 0, 'B', 'T', 'N', 0, 0x30, 0x10};
    // 0xFF with ordinal 2 gives the bitmap type, "BTN" with its zero the name, and 0x1030 the
    // flags. The four bytes added here take the DIB's length.
    dcr.resize(dcr.size() + 4, 0);
    icontest::Put32(dcr, dcr.size() - 4, uint32_t(dib.size()));
    dcr.insert(dcr.end(), dib.begin(), dib.end());
    TMemoryStream converted;
    converted.WriteBuffer(dcr.data(), int64_t(dcr.size()));
    TIconLibrary fromDcr;
    // The icon takes the entry's name, BTN.
    ImportDcrBitmapIcon(converted, fromDcr);
    ASSERT_EQ(Names(fromDcr.Icons()), std::vector<std::string>{"BTN"}) << at;
    EXPECT_EQ(AgainstPillow(dir, "dcr" + std::to_string(bits), *fromDcr.GetIcon(0), bmp), "same")
        << "DCR, " << at;
  }
}
