// The icon and cursor dialogs: what the preview shows for files of every kind
// (damaged ones included, which never raise an error box), the icon grid of
// modules, libraries, collections and resource files with its index rules,
// the icon picker, the last-file preset, and the dialog driven as a user
// drives it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <memory>

#include "app/dialogs/icon_file_dialogs.h"
#include "app/dialogs/icon_grid.h"
#include "app/picture_transfer.h"
#include "app/picture_utils.h"
#include "app/program_start.h"
#include "../app_test_util.h"
#include "app_ui_test.h"
#include "dialog_run.h"
#include "icons/advanced_icon.h"
#include "icons/icon_library.h"
#include "imaging/io/image_lib_io.h"
#include "pictures/gif/gif_image.h"
#include "platform/rtl/inifiles.h"
#include "platform/rtl/sysutils.h"
#include "platform/ui/ext_ctrls.h"
#include "platform/ui/std_ctrls.h"
#include "platform/ui/std_edits.h"
#include "platform/win/shell.h"
#include "tests/icons/ani_test_util.h"
#include "tests/icons/icon_collection_util.h"
#include "tests/icons/mingw_samples.h"
#include "tests/icons/ne_test_writer.h"
#include "tests/icons/shared_directory_dll.h"

using namespace headless;
using namespace apptest;

namespace {

using Bytes = std::vector<uint8_t>;

void WriteWithLibrary(const std::string& file, TBitmap& picture) {
  TIEBitmap ie;
  Bitmap32ToIEBitmap(picture, ie);
  if (picture.PixelFormat() != pf32bit) ie.RemoveAlphaChannel();
  auto io = TImageLibIO::CreateForBitmap(&ie);
  io->SaveFile(file);
  ASSERT_FALSE(io->Aborting()) << file;
}

// The sample files, made once for the suite.
class IconDialogs : public AppUiTest {
protected:
  static void SetUpTestSuite() {
    StartLibraries();
    files = std::make_unique<qvtest::TempDir>();
    const qvtest::TempDir& d = *files;
    std::filesystem::create_directories(d.File("folder"));
    qvtest::WriteFileBytes(d.File("tiny.ico"), {0, 0, 1, 0});
    qvtest::WriteFileBytes(d.File("notes.txt"), Bytes(40, 'x'));
    qvtest::WriteFileBytes(d.File("one48.ico"), icontest::IcoFile({{icontest::DibImage(48, 48, 32)}}));
    qvtest::WriteFileBytes(d.File("three.ico"), icontest::IcoFile({{icontest::DibImage(48, 48, 32)},
                                                                    {icontest::DibImage(32, 32, 8)},
                                                                    {icontest::DibImage(16, 16, 4)}}));
    qvtest::WriteFileBytes(d.File("p.cur"), icontest::IcoFile({{icontest::DibImage(32, 32, 1), 0, 0, 3, 4}}, 2));
    // An animated cursor of two 32-pixel frames, as the main window opens it.
    qvtest::WriteFileBytes(d.File("spin.ani"),
                           anitest::Riff({anitest::Anih(2, 2, 10, 1),
                                          anitest::Frames({anitest::CursorFrame(0x11, 3, 5), anitest::CursorFrame(0x22, 7, 9)})}));
    // Directory entries pointing far past the end.
    qvtest::WriteFileBytes(d.File("broken.ico"), icontest::IcoFile({{icontest::DibImage(32, 32, 32), 0, 0, 1, 32, 900000, 4000}}));
    auto photo = Bitmap24(640, 480, [](int x, int y) { return uint32_t((x * 255 / 640) << 16 | (y * 255 / 480) << 8 | 0x40); });
    WriteWithLibrary(d.File("photo.jpg"), *photo);
    auto small = Bitmap32(20, 10, [](int x, int) { return x < 10 ? 0x80FF0000u : 0xFF0000FFu; });
    WriteWithLibrary(d.File("small.png"), *small);
    qvtest::WriteFileBytes(d.File("huge.png"), BlackPng(20000, 20000));
    WriteWithLibrary(d.File("small.tga"), *small);
    WriteWithLibrary(d.File("small.tif"), *small);
    auto sixteen = Bitmap24(8, 8, [](int x, int) { return x < 4 ? 0x000080u : 0xFFFF00u; });
    sixteen->SetPixelFormat(pf4bit);
    sixteen->SaveToFile(d.File("sixteen.bmp"));
    auto wide = Bitmap24(200, 100, [](int x, int) { return x < 100 ? 0xFF0000u : 0x00FF00u; });
    {
      TGIFImage gif;
      wide->SetPixelFormat(pf8bit);
      gif.Assign(wide.get());
      gif.SaveToFile(d.File("wide.gif"));
    }
    auto icon = std::make_unique<TAdvancedIcon>();
    auto glyph = Bitmap32(32, 32, [](int x, int) { return x < 8 ? 0u : 0xFF3060C0u; });
    icon->Images().AddBitmap(glyph.get(), nullptr, 80);
    std::string project = d.File("icon");
    ExportSubIconAs(icon.get(), nullptr, "icpr", project);
    std::filesystem::copy_file(std::string(QV_FIXTURES_DIR) + "/icns/argb_ic04_ic05.icns", d.File("mac.icns"));
    // An icon library of 16-bit Windows: two groups.
    const Bytes a = icontest::DibImage(32, 32, 4), b = icontest::DibImage(16, 16, 4);
    qvtest::WriteFileBytes(d.File("lib.icl"),
                           netest::Write({{0x8003, {{"", 1, a}, {"", 2, b}}},
                                          {0x800E, {{"SUN", 0, netest::IconGroup({{a, 1}})},
                                                    {"MOON", 0, netest::IconGroup({{b, 2}})}}}})
                               .bytes);
    // Collections: three entries, none, and one claiming 134 million.
    const Bytes three = icctest::Collection({{"one", {icctest::DibRecord(32, 32)}},
                                             {"two", {icctest::DibRecord(16, 8), icctest::DibRecord(48, 32)}},
                                             {"three", {icctest::DibRecord(24, 4)}}});
    qvtest::WriteFileBytes(d.File("three.icc"), three);
    qvtest::WriteFileBytes(d.File("none.icc"), icctest::Collection({}));
    Bytes hostile = three;
    hostile[12] = 0xFF, hostile[13] = 0xFF, hostile[14] = 0xFF, hostile[15] = 0x07;
    qvtest::WriteFileBytes(d.File("hostile.icc"), hostile);
    // The headers of a 64-bit program (PE32+) without sections.
    Bytes x64(64 + 4 + 20 + 240, 0);
    x64[0] = 'M', x64[1] = 'Z', x64[60] = 64;
    x64[64] = 'P', x64[65] = 'E';
    x64[68] = 0x64, x64[69] = 0x86;  // machine: x86-64
    x64[84] = 240;                   // size of the optional header
    x64[88] = 0x0B, x64[89] = 0x02;  // its magic: PE32+
    qvtest::WriteFileBytes(d.File("x64.exe"), x64);
    // Modules and a RES file from the cross tools, when they are there (a
    // case that needs them skips without them and fails when their build
    // failed: QV_REQUIRE_MINGW_BUILD).
    samples = {};
    samples.tools = mingwtest::HaveTools();
    if (samples.tools) {
      mingwtest::WriteSamples(d);
      mingwtest::WriteText(d.File("r.rc"), "MAINICON ICON \"a.ico\"\n154 ICON \"b.ico\"\n2 ICON \"c.ico\"\n");
      mingwtest::WriteText(d.File("d.c"), "int __stdcall DllMain(void* h, unsigned r, void* p) { return 1; }\n");
      samples.built = mingwtest::Build(d,
                                       "i686-w64-mingw32-windres r.rc -O coff -o r.o && "
                                       "i686-w64-mingw32-windres r.rc -O res -o r.res && "
                                       "i686-w64-mingw32-gcc -s m.c r.o -o t.exe && "
                                       "i686-w64-mingw32-gcc -s m.c -o plain.exe && "
                                       "i686-w64-mingw32-gcc -s -shared -nostdlib -e _DllMain@12 d.c r.o -o t.dll",
                                       &samples.log);
    }
  }
  static void TearDownTestSuite() { files.reset(); }
  // The dialog's preview panel on a form of its own, shown and painted.
  static TForm* ShowPanel(TPreviewFileDialog& dialog) {
    auto* form = new TForm(Application);
    form->SetBounds(100, 100, 200, 220);
    dialog.PicturePanel->SetParent(form);
    dialog.PicturePanel->SetBounds(0, 0, 180, 200);
    form->Show();
    ProcessMessages();
    return form;
  }
  static std::string File(const std::string& name) { return files->File(name); }
  static inline std::unique_ptr<qvtest::TempDir> files;
  static inline mingwtest::TBuild samples;
};

struct PreviewCase {
  const char* file;
  TPreviewKind kind;
  const char* caption;
  bool previewButton;
  bool needsTools = false;
};

TEST_F(IconDialogs, ThePreviewOfEveryKindOfFile) {
  const PreviewCase cases[] = {
      {"folder", pkNothing, "Picture", false},
      {"tiny.ico", pkNothing, "Picture", false},
      {"missing.ico", pkNothing, "Picture", false},
      {"notes.txt", pkNothing, "Picture", false},
      {"one48.ico", pkPicture, "ICO 48x48x32bpp", true},
      {"three.ico", pkPicture, "ICO, formats: 3", true},
      {"p.cur", pkPicture, "CUR 32x32x2", true},
      {"spin.ani", pkPicture, "ANI 32x32", true},
      {"broken.ico", pkNothing, "Picture", false},  // loads without images
      {"photo.jpg", pkPicture, "JPEG 640x480", true},
      {"small.png", pkPicture, "PNG 20x10", true},
      // Its header says it is too large: not decoded, and the caption says why.
      {"huge.png", pkNothing, "Too large to open", false},
      // Targa and TIFF pictures are no kind of their own to the caption.
      {"small.tga", pkPicture, "Picture 20x10", true},
      {"small.tif", pkPicture, "Picture 20x10x16M", true},
      {"sixteen.bmp", pkPicture, "Picture 8x8x16", true},  // the alpha-keeping bitmap class
      {"wide.gif", pkPicture, "GIF 200x100", true},
      {"icon.icpr", pkPicture, "ICPR 32x32x32bpp", true},
      {"mac.icns", pkPicture, "Mac Icon, formats: 2", true},
      {"lib.icl", pkGrid, "Icons: 2", false},
      {"three.icc", pkGrid, "Icons: 3", false},
      {"none.icc", pkGrid, "Icons: 0", false},
      {"hostile.icc", pkNothing, "cannot preview", false},
      {"t.exe", pkGrid, "Icons: 3", false, true},
      {"t.dll", pkGrid, "Icons: 3", false, true},
      {"plain.exe", pkNothing, "Picture", false, true},
      {"r.res", pkGrid, "Icons: 3", false, true},
      // A 64-bit program: the module reader's own words, not an empty box.
      {"x64.exe", pkNothing, "Invalid Windows Image", false},
  };
  TOpenIcoDialog dialog(nullptr);
  for (const PreviewCase& c : cases) {
    if (c.needsTools && !samples.built) continue;
    SCOPED_TRACE(c.file);
    dialog.PreviewFile(File(c.file));
    EXPECT_EQ(dialog.Shown(), c.kind);
    EXPECT_EQ(dialog.Caption(), c.caption);
    EXPECT_EQ(dialog.PreviewButton->Enabled(), c.previewButton);
    EXPECT_EQ(dialog.Grid->Visible(), c.kind == pkGrid);
    EXPECT_EQ(dialog.PaintPanel->Visible(), c.kind != pkGrid);
    if (c.kind == pkNothing) { EXPECT_TRUE(dialog.PaintBox->Picture()->Graphic() == nullptr); }
  }
  QV_REQUIRE_MINGW_BUILD(samples);
}

TEST_F(IconDialogs, PicturesAreFittedShrunkOrCentred) {
  TOpenIcoDialog dialog(nullptr);
  // The single 48-pixel image, the best for the 32-pixel system icon size,
  // shows at its own size, centred.
  dialog.PreviewFile(File("one48.ico"));
  EXPECT_EQ(dialog.PaintBox->Width(), 48);
  EXPECT_EQ(dialog.PaintBox->Height(), 48);
  EXPECT_EQ(dialog.PaintBox->Left(), (dialog.PaintPanel->ClientWidth() - 48) / 2);
  // A large JPEG is shrunk into the box (resampled there), a GIF handed over as it is.
  dialog.PreviewFile(File("photo.jpg"));
  TGraphic* shown = dialog.PaintBox->Picture()->Graphic();
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->Width(), dialog.PaintBox->Width());
  EXPECT_LT(shown->Width(), 640);
  EXPECT_NEAR(dialog.PaintBox->Width() * 480.0 / 640, dialog.PaintBox->Height(), 1);
  dialog.PreviewFile(File("wide.gif"));
  EXPECT_NE(dynamic_cast<TGIFImage*>(dialog.PaintBox->Picture()->Graphic()), nullptr);
  // A 16-colour bitmap becomes 24-bit before it shows.
  dialog.PreviewFile(File("sixteen.bmp"));
  auto* bmp = dynamic_cast<TBitmap*>(dialog.PaintBox->Picture()->Graphic());
  ASSERT_NE(bmp, nullptr);
  EXPECT_EQ(bmp->PixelFormat(), pf24bit);
}

TEST_F(IconDialogs, CollectionCellsReadTheFileInOrderAndOnlyWhenPainted) {
  TOpenIcoDialog dialog(nullptr);
  dialog.PreviewFile(File("three.icc"));
  ASSERT_EQ(dialog.Grid->CellCount(), 3);
  EXPECT_EQ(dialog.Grid->RowCount(), 1);
  for (HICON h : dialog.Grid->Handles) EXPECT_EQ(h, nullptr);  // nothing read yet
  // The panel on a form of its own: painting fills the cells in order.
  TForm* form = ShowPanel(dialog);
  form->SaveToPng(OutputFile("icon_grid_collection.png"));
  EXPECT_EQ(dialog.CollectionReader().LastEntry(), 2);
  EXPECT_EQ(dialog.CollectionReader().EntriesWalked(), 1);  // straight on from entry 1
  for (HICON h : dialog.Grid->Handles) EXPECT_NE(h, nullptr);
  dialog.PicturePanel->SetParent(nullptr);
}

// The cells after a program's last icon show the grid's own background, not
// grey boxes that look like icons that failed to load.
TEST_F(IconDialogs, CellsAfterTheLastIconAreBackground) {
  QV_REQUIRE_MINGW_BUILD(samples);
  TOpenIcoDialog dialog(nullptr);
  dialog.SetGridDefaultDrawing(false);  // as File > Open runs it
  dialog.PreviewFile(File("t.exe"));
  ASSERT_EQ(dialog.Grid->CellCount(), 3);
  ASSERT_EQ(dialog.Grid->ColCount(), 4);
  TForm* form = ShowPanel(dialog);
  form->SaveToPng(OutputFile("icon_grid_program.png"));
  const uint32_t background = uint32_t(ColorToRGB(dialog.Grid->Color())) & 0xFFFFFF;
  TBitmap* shown = form->Backing();
  const TPoint o = dialog.Grid->ClientToScreen(TPoint{0, 0});
  const TPoint f = form->ClientOrigin();
  const int top = o.y - f.y + form->ClientTop();
  // Inside the fourth cell, and past the cells in the row below.
  for (const TPoint p : {TPoint{3 * 32 + 16, 16}, TPoint{3 * 32 + 2, 2}, TPoint{16, 32 + 16}}) {
    const uint32_t pixel = shown->Canvas()->Pixels(o.x - f.x + p.x, top + p.y) & 0xFFFFFF;
    EXPECT_EQ(pixel, background) << p.x << "," << p.y;
  }
  dialog.PicturePanel->SetParent(nullptr);
  delete form;
}

// A grid of more than 2000 cells gives each handle up after painting it; one
// of 2000 keeps them. A 256-pixel PNG image shows as an opaque thumbnail over
// white.
TEST_F(IconDialogs, GridHandlesAreKeptUpTo2000CellsAndAPngShowsOverWhite) {
  // Red, clear in its left half.
  WriteWithLibrary(File("big.png"), *Bitmap32(256, 256, [](int x, int) { return x < 128 ? 0x00FF0000u : 0xFFFF0000u; }));
  const Bytes pngBytes = qvtest::ReadFileBytes(File("big.png"));
  qvtest::WriteFileBytes(File("png.icc"), icctest::Collection({{"big", {icctest::Record(pngBytes, 0, 0, 32)}}}));
  for (int cells : {2000, 2001}) {
    const std::vector<icctest::CollectionEntry> entries(size_t(cells), {"e", {icctest::DibRecord(16, 4)}});
    qvtest::WriteFileBytes(File("many.icc"), icctest::Collection(entries));
    TOpenIcoDialog dialog(nullptr);
    dialog.PreviewFile(File("many.icc"));
    ASSERT_EQ(dialog.Grid->CellCount(), cells);
    TForm* form = ShowPanel(dialog);
    const auto kept = std::count_if(dialog.Grid->Handles.begin(), dialog.Grid->Handles.end(), [](HICON h) { return h; });
    if (cells == 2000) EXPECT_GT(kept, 0) << cells;
    else EXPECT_EQ(kept, 0) << cells;
    dialog.PicturePanel->SetParent(nullptr);
    delete form;
  }
  TOpenIcoDialog dialog(nullptr);
  dialog.PreviewFile(File("png.icc"));
  ASSERT_EQ(dialog.Grid->CellCount(), 1);
  TForm* form = ShowPanel(dialog);
  form->SaveToPng(OutputFile("icon_grid_png_thumbnail.png"));
  ASSERT_NE(dialog.Grid->Handles[0], nullptr);
  // Drawn on black, the thumbnail shows white where the PNG is clear: it is opaque.
  TBitmap cell;
  cell.SetPixelFormat(pf24bit);
  cell.SetSize(32, 32);
  cell.Canvas()->Brush()->SetColor(clBlack);
  cell.Canvas()->FillRect(TRect{0, 0, 32, 32});
  DrawIconEx(cell.Canvas()->Handle(), 0, 0, dialog.Grid->Handles[0], 32, 32, 0, nullptr, DI_NORMAL);
  EXPECT_EQ(uint32_t(cell.Canvas()->Pixels(4, 16)) & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_EQ(uint32_t(cell.Canvas()->Pixels(28, 16)) & 0xFFFFFF, 0x0000FFu);
  dialog.PicturePanel->SetParent(nullptr);
  delete form;
}

// A library's cells all come from one read of it, painted at first or
// scrolled to later; the dialog gives the library up when it closes.
TEST_F(IconDialogs, ALibraryIsReadOnceForAllTheCellsOfItsGrid) {
  const std::string file = File("sixty.icl");
  qvtest::WriteFileBytes(file, netest::PlainLibrary(icontest::DibImage(32, 32, 4, 0x77), 60));
  const int64_t reads = IconLibraryFileReads();
  TOpenIcoDialog dialog(nullptr);
  dialog.PreviewFile(file);
  ASSERT_EQ(dialog.Grid->CellCount(), 60);
  TForm* form = ShowPanel(dialog);
  const auto painted = [&] {
    return std::count_if(dialog.Grid->Handles.begin(), dialog.Grid->Handles.end(), [](HICON h) { return h; });
  };
  const auto firstScreen = painted();
  EXPECT_GE(firstScreen, 8);
  EXPECT_EQ(dialog.Grid->Handles[59], nullptr);
  dialog.Grid->SetRow(dialog.Grid->RowCount() - 1);
  form->Repaint();
  ProcessMessages();
  EXPECT_NE(dialog.Grid->Handles[59], nullptr);
  EXPECT_GT(painted(), firstScreen);
  EXPECT_EQ(IconLibraryFileReads() - reads, 1);
  dialog.PicturePanel->SetParent(nullptr);
  delete form;

  dialog.SetInitialDir(files->Path().string());
  Headless().Then([&] { DialogRun::Select("sixty.icl"); });
  Headless().Then([&] { DialogRun::Press("Cancel"); });
  EXPECT_FALSE(dialog.Execute());
  const int64_t afterRun = IconLibraryFileReads();
  HICON icon = ExtractIcon(nullptr, file.c_str(), 0);
  EXPECT_NE(icon, nullptr);
  DestroyIcon(icon);
  EXPECT_EQ(IconLibraryFileReads() - afterRun, 1) << "the library was kept after the dialog closed";
}

// Libraries of a writer that merges identical groups, all of whose groups
// name the directory of one icon of 23 images: a DLL of 5,000 groups (as the
// test-side writer and as windres and gcc make it) and NE libraries of 5,000
// and 20,000 groups. A library's budget left the last groups of each without
// icons, and their cells empty. Every group has its cell now, and the last
// cell shows the icon the first does.
TEST_F(IconDialogs, EveryGroupOverOneDirectoryHasItsIconInTheGrid) {
  struct Library {
    std::string file;
    int groups;
  };
  std::vector<Library> libraries = {{File("written-shared.dll"), 5000},
                                    {File("modern-shared.icl"), 5000},
                                    {File("six-shared.icl"), 20000}};
  qvtest::WriteFileBytes(libraries[0].file, sharedtest::ModernDLL(5000));
  qvtest::WriteFileBytes(libraries[1].file, sharedtest::ModernNELibrary(5000));
  qvtest::WriteFileBytes(libraries[2].file, sharedtest::SixImageNELibrary(20000));
  qvtest::TempDir built;
  const mingwtest::TBuild windres = sharedtest::BuildModernDLL(built, 5000, File("windres-shared.dll"));
  if (windres.built) libraries.push_back({File("windres-shared.dll"), 5000});
  for (const Library& l : libraries) {
    SCOPED_TRACE(l.file);
    TOpenIcoDialog dialog(nullptr);
    dialog.PreviewFile(l.file);
    ASSERT_EQ(dialog.Grid->CellCount(), l.groups);
    TForm* form = ShowPanel(dialog);
    TBitmap* shown = form->Backing();
    // The middle of a cell of the rows on show, as the form shows it.
    const auto cellMiddle = [&](int n) {
      const TRect r = dialog.Grid->CellRect(n % dialog.Grid->ColCount(), n / dialog.Grid->ColCount());
      const TPoint o = dialog.Grid->ClientToScreen(TPoint{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
      const TPoint f = form->ClientOrigin();
      return uint32_t(shown->Canvas()->Pixels(o.x - f.x, o.y - f.y + form->ClientTop())) & 0xFFFFFF;
    };
    const uint32_t background = uint32_t(ColorToRGB(dialog.Grid->Color())) & 0xFFFFFF;
    const uint32_t first = cellMiddle(0);
    EXPECT_NE(first, background) << "the first group's icon";
    dialog.Grid->SetRow(dialog.Grid->RowCount() - 1);
    form->Repaint();
    ProcessMessages();
    EXPECT_EQ(cellMiddle(l.groups - 1), first) << "the last group's icon";
    if (&l == &libraries.front()) form->SaveToPng(OutputFile("icon_grid_shared_groups_last_row.png"));
    dialog.PicturePanel->SetParent(nullptr);
    delete form;
  }
  ReleaseLibraryIconCache();
  QV_REQUIRE_MINGW_BUILD(windres);
}

TEST_F(IconDialogs, GridCellsBeyondTheLastIconCannotBeChosen) {
  TOpenIcoDialog dialog(nullptr);
  dialog.Grid->SizeFor(5);
  EXPECT_EQ(dialog.Grid->ColCount(), 4);
  EXPECT_EQ(dialog.Grid->RowCount(), 2);
  bool can = true;
  dialog.GridSelectCell(dialog.Grid, 1, 1, can);
  EXPECT_FALSE(can);
  dialog.GridSelectCell(dialog.Grid, 0, 1, can);
  EXPECT_TRUE(can);
  dialog.Grid->SetRow(1);
  dialog.Grid->SetCol(1);  // refused: cell 5 holds no icon
  EXPECT_EQ(dialog.Grid->CurrentIndex(), 4);
  FreeIconHandles(dialog.Grid->Handles);
}


TEST_F(IconDialogs, BrowsingShowsPreviewsAndTheChosenIndexFollowsTheRules) {
  TOpenIcoDialog dialog(nullptr);
  dialog.SetFilter("All files (*.*)|*.*");
  dialog.SetInitialDir(files->Path().string());
  std::string caption;
  bool panelPlaced = false;
  Headless().Then([&] { DialogRun::Select("broken.ico"); });  // no error box: the next step runs
  Headless().Then([&] { DialogRun::Select("small.png"); });
  Headless().Then([&] {
    caption = dialog.Caption();
    panelPlaced = dialog.PicturePanel->Parent() == dialog.TemplateParent() && dialog.PicturePanel->Visible();
    dialog.DialogForm()->SaveToPng(OutputFile("open_dialog_preview.png"));
    DialogRun::Select("small.tga");
  });
  Headless().Then([&] {
    dialog.DialogForm()->SaveToPng(OutputFile("open_dialog_preview_tga.png"));
    DialogRun::Open("[folder]");
  });
  // Another folder: the caption of the file left behind goes with its picture.
  std::string captionInFolder;
  Headless().Then([&] {
    captionInFolder = dialog.Caption();
    DialogRun::Press("Up");
  });
  Headless().Then([&] { DialogRun::Select("one48.ico"); });
  Headless().Then([&] { DialogRun::Press("&Open"); });
  ASSERT_TRUE(dialog.Execute());
  EXPECT_EQ(caption, "PNG 20x10");
  EXPECT_EQ(captionInFolder, "Picture");
  EXPECT_TRUE(panelPlaced);
  EXPECT_EQ(dialog.IconIndex, 0);  // a single icon
  EXPECT_EQ(dialog.InitialDir(), "");
  EXPECT_TRUE(dialog.Grid->Handles.empty());
  EXPECT_EQ(dialog.PreviewPicture()->Graphic(), nullptr);

  // An empty collection closes with -1.
  Headless().Then([&] { DialogRun::Select("none.icc"); });
  Headless().Then([&] { DialogRun::Press("&Open"); });
  ASSERT_TRUE(dialog.Execute());
  EXPECT_EQ(dialog.IconIndex, -1);

  // A cell chosen in a collection.
  Headless().Then([&] { DialogRun::Select("three.icc"); });
  Headless().Then([&] {
    dialog.Grid->SetCol(2);
    dialog.DialogForm()->SaveToPng(OutputFile("open_dialog_grid.png"));
    DialogRun::Press("&Open");
  });
  ASSERT_TRUE(dialog.Execute());
  EXPECT_EQ(dialog.IconIndex, 2);
}

// A RES file is imported once when it is opened: every cell has its handle,
// and a handle given up (as a grid above 2000 cells does after painting) is
// made again from that import.
TEST_F(IconDialogs, AResourceFileIsImportedOnceForItsCells) {
  QV_REQUIRE_MINGW_BUILD(samples);
  TOpenIcoDialog dialog(nullptr);
  dialog.PreviewFile(File("r.res"));
  ASSERT_EQ(dialog.Grid->CellCount(), 3);
  for (HICON h : dialog.Grid->Handles) EXPECT_NE(h, nullptr);
  DestroyIcon(dialog.Grid->Handles[1]);
  dialog.Grid->Handles[1] = nullptr;
  TForm* form = ShowPanel(dialog);
  form->SaveToPng(OutputFile("icon_grid_res.png"));
  EXPECT_NE(dialog.Grid->Handles[1], nullptr);
  dialog.PicturePanel->SetParent(nullptr);
}

TEST_F(IconDialogs, OldStyleDialogsRunWithoutPreview) {
  TOpenIcoDialog dialog(nullptr);
  dialog.SetOptions({ofOldStyleDialog});
  dialog.SetInitialDir(files->Path().string());
  bool area = true;
  Headless().Then([&] {
    area = dialog.TemplateParent() != nullptr;
    DialogRun::Press("Cancel");
  });
  EXPECT_FALSE(dialog.Execute());
  EXPECT_FALSE(area);
}

TEST_F(IconDialogs, ThePreviewWindowShowsTheIconStripAtItsOwnSize) {
  TOpenIcoDialog dialog(nullptr);
  dialog.PreviewFile(File("three.ico"));
  int w = 0, h = 0;
  dialog.PreviewButton->SetEnabled(true);
  Headless().Then([&] {
    TForm* f = dialog.PreviewForm();
    ASSERT_NE(f, nullptr);
    w = dialog.PreviewPicture()->Graphic()->Width();
    h = dialog.PreviewPicture()->Graphic()->Height();
    f->SaveToPng(OutputFile("preview_window.png"));
    TypeText("\x1b");  // Esc closes it
  });
  dialog.PreviewClick(nullptr);
  // 48 + 32 + 16 side by side with 2 pixels between them.
  EXPECT_EQ(w, 48 + 32 + 16 + 2 * 3 - 1);
  EXPECT_EQ(h, 48);
}

TEST_F(IconDialogs, TheIconPickerPreselectsByIndexOrResourceName) {
  QV_REQUIRE_MINGW_BUILD(samples);
  TOpenIcoDialog dialog(nullptr);
  dialog.SetFileName(File("t.exe"));
  int shownIndex = -9;
  Headless().Then([&] { DialogRun::Select("t.exe"); });
  Headless().Then([&] {
    shownIndex = dialog.Grid->Row() * dialog.Grid->ColCount() + dialog.Grid->Col();
    DialogRun::Press("&Open");
  });
  ASSERT_TRUE(dialog.ExecuteIconIndex(-154));
  TIconLibrary library;
  library.LoadFromFile(File("t.exe"));
  const int named = library.Icons().IndexOf("154");
  ASSERT_GE(named, 0);
  EXPECT_EQ(shownIndex, named);
  EXPECT_EQ(dialog.IconIndex, named);

  // A name that does not exist starts at -1 and preselects nothing.
  dialog.SetFileName(File("gone.exe"));
  Headless().Then([&] { DialogRun::Press("Cancel"); });
  EXPECT_FALSE(dialog.ExecuteIconIndex(-154));
  EXPECT_EQ(dialog.IconIndex, -1);
  // A position past the icons leaves -1 when the dialog closes on that file.
  dialog.SetFileName(File("t.exe"));
  Headless().Then([&] { DialogRun::Select("t.exe"); });
  Headless().Then([&] { DialogRun::Press("&Open"); });
  ASSERT_TRUE(dialog.ExecuteIconIndex(7));
  // Nothing preselected: the file starts at its first icon, whatever cell the
  // run before ended on.
  EXPECT_EQ(dialog.IconIndex, 0);
}

TEST_F(IconDialogs, LastFilePresetTakesAnExistingFileOrItsNearestFolder) {
  const std::string ini = dir.File("config.ini");
  TOpenIcoDialog dialog(nullptr);
  {
    TIniFile f(ini);
    f.WriteString("Last", "Open", File("one48.ico"));
  }
  dialog.LoadLastFile(ini, "Last", "Open");
  EXPECT_EQ(dialog.FileName(), File("one48.ico"));
  {
    TIniFile f(ini);
    f.WriteString("Last", "Open", File("folder/deeper/gone.ico"));
  }
  TOpenIcoDialog other(nullptr);
  other.LoadLastFile(ini, "Last", "Open");
  EXPECT_EQ(other.FileName(), "");
  EXPECT_EQ(other.InitialDir(), File("folder"));
}

TEST_F(IconDialogs, TheCursorDialogCaptionsItsOwnKinds) {
  TOpenCurDialog dialog(nullptr);
  dialog.PreviewFile(File("three.icc"));
  EXPECT_EQ(dialog.Caption(), "Items: 3");
  dialog.PreviewFile(File("p.cur"));
  EXPECT_EQ(dialog.Caption(), "CUR 32x32x2");
  dialog.PreviewFile(File("icon.icpr"));  // no row of its own: a picture
  EXPECT_EQ(dialog.Shown(), pkPicture);
  EXPECT_EQ(dialog.Caption(), "ICPR 32x32");
  EXPECT_EQ(std::string(TOpenCurDialog::kDefaultFilter).substr(0, 13), "Cursor files ");
}

// Each dialog starts with its class's own filter, which a form need not keep;
// another one it keeps.
TEST_F(IconDialogs, OnlyAFilterOtherThanTheClassDefaultIsStored) {
  TOpenIcoDialog openIco(nullptr);
  TSaveIcoDialog saveIco(nullptr);
  TOpenCurDialog openCur(nullptr);
  TSaveCurDialog saveCur(nullptr);
  for (TPreviewFileDialog* d : std::initializer_list<TPreviewFileDialog*>{&openIco, &saveIco, &openCur, &saveCur}) {
    SCOPED_TRACE(d->ClassName());
    auto stored = [d] {
      if (auto* ico = dynamic_cast<TOpenIcoDialog*>(d)) return ico->IsFilterStored();
      return dynamic_cast<TOpenCurDialog*>(d)->IsFilterStored();
    };
    EXPECT_FALSE(stored());
    d->SetFilter("Icons (*.ico)|*.ico");
    EXPECT_TRUE(stored());
  }
}

TEST(IconDialogTexts, DepthNamesAndPictureCaptions) {
  EXPECT_EQ(PixelFormatName(pf1bit), "2");
  EXPECT_EQ(PixelFormatName(pf4bit), "16");
  EXPECT_EQ(PixelFormatName(pf8bit), "256");
  EXPECT_EQ(PixelFormatName(pf16bit), "65k");
  EXPECT_EQ(PixelFormatName(pf24bit), "16M");
  EXPECT_EQ(PixelFormatName(pf32bit), "32bpp");
  TBitmap plain;
  plain.SetPixelFormat(pf24bit);
  plain.SetSize(16, 16);
  EXPECT_EQ(DescribePicture(&plain), "BMP 16x16x16M");
  EXPECT_EQ(IconKindText(1), "ICO");
  EXPECT_EQ(IconKindText(2), "CUR");
  EXPECT_EQ(IconKindText(4), "");
}

}  // namespace

// The grid a run left behind (its handles freed) says nothing about the next
// run: a name typed there, another file's or the same one's, opens that
// file's first icon.
TEST_F(IconDialogs, ANameTypedInTheRunAfterAGridOpensItsFirstIcon) {
  std::filesystem::copy_file(File("lib.icl"), File("a.dll"), std::filesystem::copy_options::overwrite_existing);
  std::filesystem::copy_file(File("lib.icl"), File("b.dll"), std::filesystem::copy_options::overwrite_existing);
  TOpenIcoDialog dialog(nullptr);
  dialog.SetInitialDir(files->Path().string());
  Headless().Then([&] { DialogRun::Select("a.dll"); });
  Headless().Then([&] {
    dialog.Grid->SetCol(1);
    DialogRun::Press("&Open");
  });
  ASSERT_TRUE(dialog.Execute());
  EXPECT_EQ(dialog.IconIndex, 1);
  for (const char* typed : {"b.dll", "a.dll"}) {
    Headless().Then([&] {
      headless::TypeText(typed);
      headless::PressKey(VK_RETURN);
    });
    ASSERT_TRUE(dialog.Execute()) << typed;
    EXPECT_EQ(dialog.FileName(), File(typed));
    EXPECT_EQ(dialog.IconIndex, 0) << typed;
  }
}

// A resource identifier of the lowest 32-bit value has no positive
// counterpart; the picker finds no such icon instead of overflowing.
TEST_F(IconDialogs, TheLowestResourceIdentifierFindsNoIcon) {
  TOpenIcoDialog dialog(nullptr);
  dialog.SetFileName(File("lib.icl"));
  int preset = 0;
  Headless().Then([&] {
    preset = dialog.IconIndex;
    DialogRun::Press("Cancel");
  });
  EXPECT_FALSE(dialog.ExecuteIconIndex(std::numeric_limits<int>::min()));
  EXPECT_EQ(preset, -1);
}
