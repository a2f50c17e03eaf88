// Writes the seed corpora of the fuzz targets (fuzz/corpus/<target>/) from the
// same builders the tests use. It runs only when asked:
//   QV_WRITE_FUZZ_SEEDS=fuzz/corpus build/tests/icons_tests --gtest_filter=FuzzSeeds.*
// and otherwise checks that every committed corpus folder holds seeds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ani_test_util.h"
#include "base/typed_lists.h"
#include "icon_collection_util.h"
#include "icon_test_util.h"
#include "icons/advanced_icon.h"
#include "icons/icon_library.h"
#include "icons/icon_project.h"
#include "icons/res_module.h"
#include "mac_icons_test_util.h"
#include "mingw_samples.h"
#include "ne_test_writer.h"
#include "pictures/jpeg2000/jpeg2000_bitmap.h"
#include "pictures/png/png_image.h"
#include "platform/graphics/graphics_bitmap.h"
#include "platform/graphics/graphics_canvas.h"
#include "platform/rtl/filer.h"
#include "platform/win/reg_file.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using icontest::DibImage;
using icontest::Entry;
using icontest::IcoFile;

Bytes BytesOf(TMemoryStream& s) { return Bytes(s.Memory(), s.Memory() + s.Size()); }
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::unique_ptr<TBitmap> Picture(TPixelFormat pf, int w, int h) {
  auto b = std::make_unique<TBitmap>();
  b->SetPixelFormat(pf);
  b->SetSize(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b->Canvas()->SetPixels(x, y, TColor((x * 40) | (y * 60) << 8 | ((x + y) * 30) << 16));
  return b;
}

Bytes Saved(TGraphic& g) {
  TMemoryStream s;
  g.SaveToStream(s);
  return BytesOf(s);
}

Bytes Bmp(TPixelFormat pf) {
  auto b = Picture(pf, 5, 3);
  return Saved(*b);
}

// A BMP file with the 12-byte header of OS/2 bitmaps, 2 x 2 at 4 bits.
Bytes CoreBmp() {
  Bytes f(14 + 12 + 16 * 3 + 8, 0);
  f[0] = 'B', f[1] = 'M';
  icontest::Put32(f, 2, uint32_t(f.size()));
  icontest::Put32(f, 10, 14 + 12 + 48);
  icontest::Put32(f, 14, 12);
  icontest::Put16(f, 18, 2), icontest::Put16(f, 20, 2), icontest::Put16(f, 22, 1), icontest::Put16(f, 24, 4);
  for (int i = 0; i < 48; ++i) f[26 + i] = uint8_t(i * 5);
  f[74] = 0x12, f[78] = 0x34;
  return f;
}

Bytes Png(TPixelFormat pf, int side, uint8_t interlace = 0) {
  auto b = Picture(pf, side, side);
  if (pf == pf32bit)
    for (int y = 0; y < side; ++y) {
      auto* row = static_cast<uint32_t*>(b->ScanLine(y));
      for (int x = 0; x < side; ++x) row[x] = (row[x] & 0xFFFFFF) | uint32_t(x * 255 / side) << 24;
    }
  TPNGImage png;
  png.Assign(b.get());
  png.SetInterlaceMode(interlace);
  return Saved(png);
}

Bytes Jp2() {
  auto b = Picture(pf24bit, 8, 8);
  TJpeg2000Bitmap j;
  j.Assign(b.get());
  j.SetLossless(true);
  return Saved(j);
}

Bytes Icon() { return IcoFile({Entry{DibImage(16, 16, 4)}, Entry{DibImage(32, 32, 32)}}); }
Bytes PngIcon() { return IcoFile({Entry{Png(pf32bit, 16)}}); }
Bytes Cursor() { return IcoFile({{DibImage(32, 32, 1), 0, 0, 3, 4}}, 2); }

// A packed DIB as the clipboard holds one: a BMP file without its file header.
Bytes PackedDib() {
  Bytes f = Bmp(pf8bit);
  return Bytes(f.begin() + 14, f.end());
}

Bytes Icns() {
  using mactest::Element;
  Bytes runs;
  for (uint8_t v : {10, 20, 30}) mactest::RepeatRun(runs, 256, v);
  return mactest::Icns({Element("is32", runs), Element("s8mk", Bytes(256, 0x80)), Element("ic07", Png(pf32bit, 16)),
                        Element("ic08", Jp2())});
}

Bytes NeFile() {
  const Bytes small = DibImage(16, 16, 4), cursor = DibImage(32, 32, 1);
  Bytes cursorRes = {3, 0, 4, 0};
  cursorRes.insert(cursorRes.end(), cursor.begin(), cursor.end());
  return netest::Write({{0x8003, {{"", 1, small}}},
                        {0x800E, {{"MAIN", 0, netest::IconGroup({{small, 1}})}}},
                        {0x8001, {{"", 2, cursorRes}}},
                        {0x800C, {{"", 5, netest::IconGroup({{cursor, 2}}, 2)}}}})
      .bytes;
}

// A 16-bit DCR: name, memory flags, data size, then a 16 x 16 bitmap at 4 bits.
Bytes Dcr() {
  Bytes d = {0xFF, 2, 0, 'T', 'B', 'T', 'N', 0, 0x30, 0x10};
  const Bytes dib = DibImage(16, 32, 4);  // doubled height: the colour rows and as much again
  Bytes info(dib.begin(), dib.begin() + 40 + 64 + 128);
  icontest::Put32(info, 8, 16);
  for (int i = 0; i < 4; ++i) d.push_back(uint8_t(info.size() >> (8 * i)));
  d.insert(d.end(), info.begin(), info.end());
  return d;
}

Bytes Project() {
  TIconProject project;
  const Bytes dib = DibImage(16, 16, 32);
  TCustomMemoryStream bits(dib.data(), int64_t(dib.size()));
  project.AddImage(TSubIcon::CreateFromBitsStream(bits));
  return Saved(project);
}

// Inputs that once misled the readers, kept as seeds: a PNG image whose
// pixels do not decode, a PNG cursor whose hotspot words are no depth, a
// bitmap above 8 bits that counts colours, a project record of a huge side.
Bytes GarbageIdat() {
  Bytes png = Png(pf32bit, 16);
  const char tag[] = "IDAT";
  auto at = std::search(png.begin(), png.end(), tag, tag + 4);
  for (auto p = at + 4; p < png.end() - 16; ++p) *p = 0xA5;
  return png;
}
Bytes PngHotspotCursor() {
  Entry e{Png(pf32bit, 16)};
  e.planes = 5;
  e.bitCount = 7;
  return IcoFile({e}, 2);
}
Bytes DeepBitmapRes() {
  Bytes dib = DibImage(16, 16, 24, 0x40, icontest::kKeep, 16);
  icontest::Put32(dib, 32, 16);
  dib.insert(dib.begin() + 40, 64, 0x77);
  TResModule module;
  module.AddResource(CreateResourceDetailsByType(&module, 1033, "LOGO", "2", dib.size(), dib.data()));
  TMemoryStream s;
  module.SaveToStream(s);
  return BytesOf(s);
}
Bytes HugeSideProject() {
  Bytes p = Project();
  icontest::Put32(p, 9 + 1 + 12 + 4, 0x7FFFFFFF);  // the first record's DIB width
  return p;
}
Bytes PngFramesAni() {
  using namespace anitest;
  return Riff({Anih(2, 2, 6, 3), Chunk{"seq ", Words({1, 0})},
               Frames({Chunk{"icon", PngHotspotCursor()}, Chunk{"icon", IcoFile({Entry{GarbageIdat()}}, 2)}})});
}

// Files whose entries name the same bytes over and over: a directory of 1,000
// entries over one image, an animated cursor frame of that directory, a
// project of equal compressed records, and an icon library whose group names
// one image 400 times.
Bytes SharedImageIco() { return icontest::SharedImageIco(16, 1000); }
Bytes SharedImageAni() {
  using namespace anitest;
  return Riff({Anih(1, 1, 10, 1), Frames({Chunk{"icon", SharedImageIco()}})});
}
Bytes EqualPngRecordsProject() {
  TIconProject project;
  for (int i = 0; i < 40; ++i) {
    const Bytes png = Png(pf32bit, 16);
    TCustomMemoryStream bits(png.data(), int64_t(png.size()));
    project.AddImage(TSubIcon::CreateFromBitsStream(bits));
  }
  project.ClearLayerLists();
  return Saved(project);
}
Bytes OneImageGroupNe() {
  const Bytes small = DibImage(16, 16, 4);
  const std::vector<std::pair<Bytes, uint16_t>> entries(400, {small, 1});
  return netest::Write({{0x8003, {{"", 1, small}}}, {0x800E, {{"MAIN", 0, netest::IconGroup(entries)}}}}).bytes;
}
// An NE file whose icon block claims more entries than the file holds.
Bytes BlockPastEndNe() {
  netest::NEFile f = netest::Write({{0x8003, {{"", 1, DibImage(16, 16, 4)}}},
                                    {0x800E, {{"MAIN", 0, netest::IconGroup({{DibImage(16, 16, 4), 1}})}}}});
  icontest::Put16(f.bytes, f.resourceTable + 2 + 2, 0xFFF0);
  return f.bytes;
}

// Entries whose spans overlap (a size running on over the next image, spans
// of one image each a few bytes shorter, one image under two hotspots); the
// animated cursors with neither a header nor a frame are anitest's.
Bytes OverlappingSpansIco() { return icontest::OverlappingSpansIco(64, 128); }
// One image named under many sizes or hotspots: a PNG of a thousand empty
// chunks under 256 sizes and one of 600 under 200 NE groups (the files that
// held their readers had 4,094 under 65,535 and 1,000: these keep their
// layout at a seed's size; each entry once walked the chunks again, a read
// each), a 32 x 32 image under 40 sizes and under 18 hotspots (once refused by
// the picture, the 40 cut to 18 by the model).
Bytes ChunkyPngManySizesIco() { return icontest::OneImageManySizesIco(icontest::PngOfEmptyChunks(16, 1000), 16, 256); }
Bytes ChunkyPngManyGroupsNe() {
  return netest::OneImageUnderManyResources(icontest::PngOfEmptyChunks(16, 600), 200).first;
}
// Groups laid over one directory of 100 entries (the files that held their
// readers had 29 and 2,000 groups over one block; each group read the block
// again and made its images anew), of icons and of cursors.
Bytes GroupsOverOneBlockNe(uint16_t type) { return netest::GroupsOverOneBlock(DibImage(16, 16, 1), 100, 300, type); }
Bytes ManySizesIco() { return icontest::OneImageManySizesIco(DibImage(32, 32, 32), 32, 40); }
Bytes ManyHotspotsCur() { return icontest::OneImageManyHotspotsCur(DibImage(32, 32, 32), 32, 18); }
Bytes ManyHotspotsAni() {
  using namespace anitest;
  return Riff({Anih(1, 1, 10, 1), Frames({Chunk{"icon", ManyHotspotsCur()}})});
}
Bytes TwoHotspotsAni() {
  using namespace anitest;
  return Riff({Anih(1, 1, 10, 1), Frames({Chunk{"icon", icontest::OneImageTwoHotspotsCur()}})});
}

Bytes HolderStream() {
  TIconListHolder holder(nullptr);
  auto icon = std::make_unique<TAdvancedIcon>();
  const Bytes d = DibImage(16, 16, 8);
  TCustomMemoryStream bits(d.data(), int64_t(d.size()));
  icon->Images().Add(TSubIcon::CreateFromBitsStream(bits));
  holder.IconList()->AddIcon("MAIN", std::move(icon));
  TMemoryStream stream;
  {
    TWriter writer(&stream);
    writer.WriteProperties(&holder);
  }
  return BytesOf(stream);
}

Bytes TypedListStream() {
  TListLongint longs;
  for (int v : {1, -2, 70000}) longs.Add(v);
  TMemoryStream stream;
  {
    TWriter writer(&stream);
    writer.WriteProperties(&longs);
  }
  return BytesOf(stream);
}

Bytes Store() {
  TRegStoreTree tree;
  TRegStoreKey& key = tree.Roots[RegStoreRootIndex("HKCU")].AddSubKey("Software").AddSubKey("Quorvane");
  key.SetValue("", REG_SZ, Text(std::string("default\0", 8)));
  key.SetValue("Count", REG_DWORD, {7, 0, 0, 0});
  key.SetValue("Path", REG_EXPAND_SZ, Text(std::string("%HOME%\\x\0", 10)));
  key.SetValue("List", REG_MULTI_SZ, Text(std::string("a\0b\0\0", 5)));
  key.SetValue("Blob", REG_BINARY, Bytes(40, 0xA5));
  key.SetValue("Odd", 0x2A, {1, 2, 3});
  return Text(FormatRegExport(tree));
}

struct TSeed {
  const char* target;
  const char* name;
  Bytes bytes;
};

std::vector<TSeed> Seeds() {
  const Bytes icon = Icon(), pngIcon = PngIcon(), cursor = Cursor(), png = Png(pf24bit, 5), jp2 = Jp2();
  const Bytes bmp8 = Bmp(pf8bit), ne = NeFile(), dcr = Dcr();
  std::vector<TSeed> seeds = {
      {"ico_reader", "two.ico", icon},
      {"ico_reader", "png.ico", pngIcon},
      {"ico_reader", "one.cur", cursor},
      {"ico_reader", "png-garbage-idat.ico", IcoFile({Entry{GarbageIdat()}, Entry{DibImage(16, 16, 4)}})},
      {"ico_reader", "png-hotspot.cur", PngHotspotCursor()},
      {"ani_reader", "png-frames.ani", PngFramesAni()},
      {"ico_reader", "one-image-1000-entries.ico", SharedImageIco()},
      {"ani_reader", "one-image-1000-entries.ani", SharedImageAni()},
      {"icon_project", "one-image-1000-entries.ico", SharedImageIco()},
      {"icon_project", "equal-png-records.icpr", EqualPngRecordsProject()},
      {"ne_resources", "one-image-400-times.icl", OneImageGroupNe()},
      {"ne_resources", "block-past-end.icl", BlockPastEndNe()},
      {"ico_reader", "first-entry-runs-over-second.ico", icontest::OverstatedEntryIco()},
      {"ico_reader", "first-entry-runs-over-second.cur", icontest::OverstatedEntryIco(2)},
      {"ico_reader", "one-image-two-hotspots.cur", icontest::OneImageTwoHotspotsCur()},
      {"ico_reader", "overlapping-spans-128.ico", OverlappingSpansIco()},
      {"ani_reader", "one-image-two-hotspots.ani", TwoHotspotsAni()},
      {"ico_reader", "png-of-1002-chunks-256-sizes.ico", ChunkyPngManySizesIco()},
      {"ico_reader", "one-image-40-sizes.ico", ManySizesIco()},
      {"ico_reader", "one-image-18-hotspots.cur", ManyHotspotsCur()},
      {"ani_reader", "one-image-18-hotspots.ani", ManyHotspotsAni()},
      {"ne_resources", "png-of-602-chunks-200-groups.icl", ChunkyPngManyGroupsNe()},
      {"ne_resources", "300-groups-over-one-block.icl", GroupsOverOneBlockNe(1)},
      {"ne_resources", "300-cursor-groups-over-one-block.exe", GroupsOverOneBlockNe(2)},
      {"icon_libraries", "300-groups-over-one-block.icl", GroupsOverOneBlockNe(1)},
      {"ne_resources", "150-groups-sharing-one-directory.icl", netest::MergedGroups(150, 1)},
      {"ne_resources", "150-cursor-groups-sharing-one-directory.exe", netest::MergedGroups(150, 2)},
      {"icon_libraries", "150-groups-sharing-one-directory.icl", netest::MergedGroups(150, 1)},
      {"res_resources", "deep-bitmap-colours.res", DeepBitmapRes()},
      {"icon_project", "huge-side.icpr", HugeSideProject()},
      {"icon_graphic", "two.ico", icon},
      {"icon_graphic", "png.ico", pngIcon},
      {"clipboard_formats", "two.ico", icon},
      {"clipboard_formats", "packed.dib", PackedDib()},
      {"clipboard_formats", "small.png", png},
      {"bmp_reader", "1.bmp", Bmp(pf1bit)},
      {"bmp_reader", "4.bmp", Bmp(pf4bit)},
      {"bmp_reader", "8.bmp", bmp8},
      {"bmp_reader", "16.bmp", Bmp(pf16bit)},
      {"bmp_reader", "24.bmp", Bmp(pf24bit)},
      {"bmp_reader", "32.bmp", Bmp(pf32bit)},
      {"bmp_reader", "core.bmp", CoreBmp()},
      {"picture_loading", "8.bmp", bmp8},
      {"picture_loading", "core.bmp", CoreBmp()},
      {"picture_loading", "two.ico", icon},
      {"picture_loading", "small.png", png},
      {"picture_loading", "small.jp2", jp2},
      {"png_picture", "rgb.png", png},
      {"png_picture", "rgba.png", Png(pf32bit, 6)},
      {"png_picture", "palette.png", Png(pf4bit, 4)},
      {"png_picture", "interlaced.png", Png(pf24bit, 9, 1)},
      {"jpeg2000", "small.jp2", jp2},
      {"icns_reader", "mixed.icns", Icns()},
      {"ne_resources", "groups.icl", ne},
      {"icon_libraries", "groups.icl", ne},
      {"icon_libraries", "button.dcr", dcr},
      {"res_resources", "button.dcr", dcr},
      {"icon_project", "one.icpr", Project()},
      {"icon_filer", "holder.dfm", HolderStream()},
      {"component_stream", "holder.dfm", HolderStream()},
      {"component_stream", "longs.dfm", TypedListStream()},
      {"registry_store", "store.reg", Store()},
      {"registry_store", "old.reg", Text("REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Old]\r\n\"Name\"=\"value\"\r\n"
                                         "\"Hex\"=hex(1):41,00,42,00,00,00\r\n\"Num\"=dword:0000ffff\r\n")},
      {"text_readers", "lines.txt", Text("first\r\nname=value\r\n\"quoted, text\",b c\r\n\r\nlast")},
      {"text_readers", "settings.ini", Text("[Main]\r\nWidth=640\r\nHex=$1F\r\nScale=1.5\r\n\r\n[Other]\r\nName=x\r\n")},
      {"text_readers", "texts.lng",
       Text("[FuzzForm]\r\nCaption=Window\r\nButton1=OK|Press it\r\nRadioGroup1=one!two!||Pick|Choose one\r\n"
            "ComboBox1=a!b\r\nLabel1=Text|Hint\r\n")},
      {"file_sniffer", "two.ico", icon},
      {"file_sniffer", "8.bmp", bmp8},
      {"file_sniffer", "small.png", png},
      {"file_sniffer", "small.jp2", jp2},
      {"file_sniffer", "groups.icl", ne},
      {"file_sniffer", "mixed.icns", Icns()},
      {"icon_collection", "three.icc",
       icctest::Collection({{"one", {icctest::DibRecord(32, 32)}},
                            {"two", {icctest::DibRecord(16, 8), Bytes{0}, icctest::DibRecord(48, 4)}},
                            {"three", {icctest::DibRecord(24, 1)}}})},
      {"icon_collection", "empty.icc", icctest::Collection({})},
      {"icon_collection", "png.icc",
       icctest::Collection({{"png", {icctest::Record(png, 0, 0, 32)}}})},
  };
  for (const anitest::DamagedAni& a : anitest::DamagedAnis()) seeds.push_back({"ani_reader", a.name, a.bytes});
  return seeds;
}

// The PE and RES seeds come from the mingw-w64 tools: without them the case
// skips, saying so, once the other seeds are written.
void AddToolSeeds(std::vector<TSeed>& seeds) {
  if (!mingwtest::HaveTools())
    GTEST_SKIP() << qvtest::kToolMissing << "mingw-w64 cross tools (the PE and RES seeds are not written)";
  qvtest::TempDir dir;
  mingwtest::WriteSamples(dir);
  mingwtest::WriteText(dir.File("r.rc"),
                       "MAIN ICON \"c.ico\"\nPOINTER CURSOR \"p.cur\"\n1 RCDATA { \"abc\" }\n");
  // A DLL without the C runtime stays small: a few sections and the resources.
  mingwtest::WriteText(dir.File("d.c"), "int __stdcall DllMain(void* h, unsigned r, void* p) { return 1; }\n");
  if (!mingwtest::Build(dir, "i686-w64-mingw32-windres r.rc -O coff -o r.o && "
                             "i686-w64-mingw32-windres r.rc -O res -o r.res && "
                             "i686-w64-mingw32-gcc -s -shared -nostdlib -e _DllMain@12 d.c r.o -o t.dll"))
    FAIL() << "the mingw-w64 cross tools are there, but the build of the PE and RES seeds failed";
  const Bytes dll = qvtest::ReadFileBytes(dir.File("t.dll")), res = qvtest::ReadFileBytes(dir.File("r.res"));
  seeds.push_back({"pe_resources", "small.dll", dll});
  // 150 icon groups sharing the directory of the first, of two images.
  std::string shared = "1 ICON \"a.ico\"\n";
  for (int g = 2; g <= 150; ++g) shared += std::to_string(g) + " 14 \"one.bin\"\n";
  qvtest::WriteFileBytes(dir.File("one.bin"), Bytes{0});
  mingwtest::WriteText(dir.File("s.rc"), shared);
  if (mingwtest::Build(dir, "i686-w64-mingw32-windres s.rc -O coff -o s.o && "
                            "i686-w64-mingw32-gcc -s -shared -nostdlib -e _DllMain@12 d.c s.o -o s.dll")) {
    Bytes merged = qvtest::ReadFileBytes(dir.File("s.dll"));
    mingwtest::PointGroupsAt(merged, 14, 14, 150);
    seeds.push_back({"pe_resources", "150-groups-sharing-one-directory.dll", merged});
    seeds.push_back({"icon_libraries", "150-groups-sharing-one-directory.dll", merged});
  } else {
    ADD_FAILURE() << "the mingw-w64 cross tools are there, but the build of the shared-directory seed failed";
  }
  seeds.push_back({"icon_libraries", "small.dll", dll});
  seeds.push_back({"file_sniffer", "small.dll", dll});
  seeds.push_back({"res_resources", "small.res", res});
  seeds.push_back({"icon_libraries", "small.res", res});
}

TEST(FuzzSeeds, WrittenWhenAskedAndPresent) {
  const char* out = std::getenv("QV_WRITE_FUZZ_SEEDS");
  if (out && *out) {
    std::vector<TSeed> seeds = Seeds();
    AddToolSeeds(seeds);
    for (const TSeed& s : seeds) {
      const std::filesystem::path dir = std::filesystem::path(out) / s.target;
      std::filesystem::create_directories(dir);
      qvtest::WriteFileBytes((dir / s.name).string(), s.bytes);
    }
    return;
  }
  // Every seed the builders make is committed, and each is small.
  const std::filesystem::path corpus = std::filesystem::path(QV_SOURCE_DIR) / "fuzz" / "corpus";
  for (const TSeed& s : Seeds()) {
    const std::filesystem::path file = corpus / s.target / s.name;
    EXPECT_TRUE(std::filesystem::exists(file)) << file << " is missing: write the seeds again";
    EXPECT_LT(s.bytes.size(), 20000u) << s.target << "/" << s.name;
  }
}

}  // namespace
