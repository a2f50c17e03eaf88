// The save-parameters dialog: which pages it shows, the TIFF compression
// list, the working copy loaded from and stored into the parameter set, the
// handlers' cross-updates, the scheduled preview, bad edits, and pictures of
// every page in both modes.
#include "imaging/views/io_previews.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "imaging/core/ie_utils.h"
#include "imaging/core/ie_word_table.h"
#include "imaging/formats/format_filters.h"
#include "imaging/io/ie_filters.h"
#include "imaging/io/image_lib_io.h"
#include "imaging/io/io_params.h"
#include "imaging/special/special_formats.h"
#include "platform/ui/com_ctrls.h"
#include "platform/ui/com_ctrls_pages.h"
#include "platform/ui/ext_ctrls.h"
#include "platform/ui/picture_file.h"
#include "platform/ui/std_ctrls.h"
#include "platform/ui/std_edits.h"
#include "tests/imaging/io/io_test_support.h"
#include "tests/support/test_support.h"
#include "view_test_support.h"

namespace {

class IOPreviewsTest : public ViewTest {
protected:
  void SetUp() override {
    ViewTest::SetUp();
    RegisterFormatFilters();
    qvtest::EnsureImageIO();
    RegisterSpecialFormats();  // the JPEG 2000 writer and reader
    RegisterParamsDialog();
    io = new TImageLibIO(Application);
    Pattern(*io->IEBitmap(), 96, 64);
    io->SimplifiedParamsDialogs = false;
    io->PreviewsParams = {ioppApplyButton};  // Lock Preview off
  }
  // Shows the dialog; step runs inside its modal loop and must close it.
  bool Run(uint16_t pages, const std::function<void(TfIOPreviews&)>& step) {
    dialog = nullptr;
    io->OnIOPreview = [this](TObject*, TObject* f) { dialog = static_cast<TfIOPreviews*>(f); };
    Headless().Then([this, step] { step(*dialog); });
    return io->ShowParamsDialog(pages);
  }
  static std::vector<std::string> Tabs(TfIOPreviews& d) {
    std::vector<std::string> out;
    for (TTabSheet* t : d.PageControl1->VisibleTabs()) out.push_back(t->Caption());
    return out;
  }
  // What a user's choice in the list does: the item, then the change event.
  static void Pick(TComboBox* box, int item) {
    box->SetItemIndex(item);
    if (box->OnChange) box->OnChange(box);
  }
  static void Ok(TfIOPreviews& d) { headless::Click(d.Button1); }
  static void Cancel(TfIOPreviews& d) { headless::Click(d.Button2); }
  static void Shot(TfIOPreviews& d, const std::string& name) {
    d.Invalidate();
    headless::ProcessMessages();
    SavePicturePng(d.Backing(), ViewTestOutput(name));
  }
  TImageLibIO* io = nullptr;
  TfIOPreviews* dialog = nullptr;
  qvtest::FilterSlotsScope slots;  // the slots this test fills or empties are put back
};

TEST_F(IOPreviewsTest, SelectPagesAddsTheFileTypesPage) {
  struct Case {
    uint16_t request;
    TImageFileType type;
    uint16_t stored;
    bool shows;
  };
  const Case cases[] = {
      {ppAuto, 6, ppAuto, false},              // an icon has no page
      {ppAuto, 8, ppAuto | ppPNG, true},       {ppAuto, 1, ppAuto | ppTIFF, true},
      {ppAuto, 13, ppAuto | ppJ2000, true},    {ppAuto, 14, ppAuto | ppJ2000, true},
      {ppAuto, 11, ppAuto | ppTGA, true},      {ppAuto | ppGIF, 6, ppAuto | ppGIF, true},
      {ppJPEG, 8, ppJPEG, true},               // without bit 2 the type adds nothing
      {0, 8, 0, true},                         {ppAll, 3, ppAll, true},
  };
  TIOParamsVals params(nullptr);
  for (const Case& c : cases) {
    auto* form = new TfIOPreviews(Application);
    form->Params = &params;
    params.FileType = c.type;
    EXPECT_EQ(form->SelectPages(c.request), c.shows) << c.request << " type " << c.type;
    EXPECT_EQ(form->PageRequest(), c.stored) << c.request << " type " << c.type;
    delete form;
  }
}

TEST_F(IOPreviewsTest, TiffCompressionItemsWithAndWithoutLzw) {
  // code -> item with LZW, item without.
  const int table[][3] = {{0, 0, 0}, {1, 1, 1}, {4, 4, 4}, {5, 5, 6}, {7, 6, 5},
                          {8, 7, 6}, {9, 8, 7}, {6, 0, 0}, {10, 0, 0}, {11, 0, 0}};
  ASSERT_TRUE(IEFilters().TIFFLZWCompress);
  for (const auto& row : table) EXPECT_EQ(TfIOPreviews::CompressionToItem(row[0]), row[1]) << row[0];
  const int back[][2] = {{0, 0}, {3, 3}, {5, 5}, {6, 7}, {7, 8}, {8, 9}, {9, 0}, {-1, 0}};
  for (const auto& row : back) EXPECT_EQ(TfIOPreviews::ItemToCompression(row[0]), row[1]) << row[0];
  IEFilters().TIFFLZWCompress = nullptr;
  for (const auto& row : table) EXPECT_EQ(TfIOPreviews::CompressionToItem(row[0]), row[2]) << row[0];
  const int backNoLzw[][2] = {{0, 0}, {4, 4}, {5, 7}, {6, 8}, {7, 9}, {8, 0}, {-1, 0}};
  for (const auto& row : backNoLzw) EXPECT_EQ(TfIOPreviews::ItemToCompression(row[0]), row[1]) << row[0];
}

TEST_F(IOPreviewsTest, PagesShownAndTheActivePageInBothModes) {
  struct Case {
    bool simplified;
    uint16_t request;
    TImageFileType type;
    std::vector<std::string> tabs;
    std::string active;  // name of the active sheet, "" for none
  };
  const std::vector<std::string> all = {"JPEG", "TIFF", "GIF", "BMP", "PCX", "PNG", "TGA", "JPEG2000"};
  const Case cases[] = {
      {false, ppAll, 8, all, "TabSheetPNG1"},
      {true, ppAll, 1, all, "TabSheetTIFF2"},
      {false, ppAll, 3, all, "TabSheetJPEG1"},
      {true, ppAll, 2, all, "TabSheetGIF2"},
      {false, ppAuto, 8, {"PNG"}, "TabSheetPNG1"},
      {true, ppAuto, 14, {"JPEG2000"}, "TabSheetJ20001"},
      {false, ppJPEG | ppBMP, 6, {"JPEG", "BMP"}, "TabSheetJPEG1"},
      {false, 0, 8, {}, ""},
  };
  for (const Case& c : cases) {
    io->SimplifiedParamsDialogs = c.simplified;
    io->Params().FileType = c.type;
    std::vector<std::string> tabs;
    std::string active;
    Run(c.request, [&](TfIOPreviews& d) {
      tabs = Tabs(d);
      active = d.PageControl1->ActivePage() && d.PageControl1->ActivePage()->TabVisible()
                   ? d.PageControl1->ActivePage()->Name()
                   : "";
      Cancel(d);
    });
    EXPECT_EQ(tabs, c.tabs) << c.request << " type " << c.type << " simplified " << c.simplified;
    EXPECT_EQ(active, c.active) << c.request << " type " << c.type << " simplified " << c.simplified;
  }
  // A request for the type's page when it has none shows nothing at all.
  io->Params().FileType = 6;
  bool shown = false;
  Headless().Then([&] { shown = true; });
  EXPECT_FALSE(io->ShowParamsDialog(ppAuto));
  headless::ProcessMessages();
  EXPECT_FALSE(shown && dialog && dialog->Visible());
}

TEST_F(IOPreviewsTest, WorkingCopyLoadedShownAndStoredPerPage) {
  TIOParamsVals& p = io->Params();
  p.FileType = 8;
  p.BitsPerSample = 8;
  p.SamplesPerPixel = 1;
  p.PngFilter = 2;
  p.PngCompression = 9;
  p.PngInterlaced = true;
  p.PngBackground = MakeRGB(10, 20, 30);
  const bool ok = Run(ppAll, [&](TfIOPreviews& d) {
    EXPECT_EQ(d.ComboBox10->ItemIndex(), 1);  // 8 bits of 1 sample: "256"
    EXPECT_EQ(d.ComboBox11->ItemIndex(), 2);
    EXPECT_EQ(d.ComboBox12->ItemIndex(), 9);
    EXPECT_TRUE(d.CheckBox6->Checked());
    EXPECT_EQ(d.Panel1->Color(), TColor(0x1E140A));
    EXPECT_FALSE(d.btnApply->Enabled());
    Pick(d.ComboBox10, 0);  // "B/W"
    Pick(d.ComboBox12, 3);
    EXPECT_TRUE(d.btnApply->Enabled());
    Ok(d);
  });
  EXPECT_TRUE(ok);
  EXPECT_EQ(p.BitsPerSample, 1);
  EXPECT_EQ(p.SamplesPerPixel, 1);
  EXPECT_EQ(p.PngCompression, 3);
  EXPECT_EQ(p.PngFilter, 2);
  EXPECT_EQ(p.FileType, 8);

  // BMP: "16M (32bit)" stores the same as "16M"; loading never selects it.
  p.FileType = 5;
  Run(ppAuto, [&](TfIOPreviews& d) {
    EXPECT_EQ(d.ComboBox7->ItemIndex(), 0);
    Pick(d.ComboBox7, 4);
    Pick(d.ComboBox6, 1);
    Ok(d);
  });
  EXPECT_EQ(p.BitsPerSample, 8);
  EXPECT_EQ(p.SamplesPerPixel, 3);
  EXPECT_EQ(p.BmpCompression, 1);
  Run(ppAuto, [&](TfIOPreviews& d) {
    EXPECT_EQ(d.ComboBox7->ItemIndex(), 3);
    Cancel(d);
  });

  // JPEG 2000 colour space 0 stores one grey sample; Cancel writes nothing
  // more, while what Apply wrote before stays.
  p.FileType = 14;
  p.J2000ColorSpace = 1;
  const bool cancelled = Run(ppAuto, [&](TfIOPreviews& d) {
    Pick(d.ComboBox15, 0);
    headless::Click(d.btnApply);
    headless::ProcessMessages();
    EXPECT_FALSE(d.btnApply->Enabled());
    d.TrackBar1->SetPosition(500);
    Cancel(d);
  });
  EXPECT_FALSE(cancelled);
  EXPECT_EQ(p.J2000ColorSpace, 0);
  EXPECT_EQ(p.SamplesPerPixel, 1);
  EXPECT_DOUBLE_EQ(p.J2000Rate, 0.07);
}

TEST_F(IOPreviewsTest, ChangingPageDropsValuesNotApplied) {
  io->Params().FileType = 3;
  io->Params().JpegQuality = 75;
  Run(ppAll, [&](TfIOPreviews& d) {
    EXPECT_EQ(d.TrackBar13->Position(), 75);
    d.TrackBar13->SetPosition(30);
    EXPECT_EQ(d.Edit22->Text(), "30");
    EXPECT_EQ(d.Working().JpegQuality, 30);
    d.PageControl1->SelectNextPage(true);
    EXPECT_EQ(d.CurrentPage(), TfIOPreviews::pgTIFF);
    d.PageControl1->SelectNextPage(false);
    EXPECT_EQ(d.Working().JpegQuality, 75);
    EXPECT_EQ(d.TrackBar13->Position(), 75);
    Ok(d);
  });
  EXPECT_EQ(io->Params().JpegQuality, 75);
}

TEST_F(IOPreviewsTest, FullTiffPageCrossUpdates) {
  io->Params().FileType = 1;
  io->Params().TiffPhotometric = 2;
  io->Params().BitsPerSample = 8;
  io->Params().SamplesPerPixel = 3;
  Run(ppAuto, [&](TfIOPreviews& d) {
    EXPECT_EQ(d.ComboBox4->ItemIndex(), 4);
    Pick(d.ComboBox4, 1);  // "16"
    EXPECT_EQ(d.ComboBox3->ItemIndex(), 3);  // RGBPalette
    EXPECT_EQ(d.Working().BitsPerSample, 4);
    Pick(d.ComboBox3, 5);  // CMYK
    EXPECT_EQ(d.ComboBox4->ItemIndex(), 4);
    EXPECT_EQ(d.Working().SamplesPerPixel, 4);
    EXPECT_EQ(d.Working().BitsPerSample, 8);
    Pick(d.ComboBox3, 1);  // BlackIsZero while 16M
    EXPECT_EQ(d.ComboBox4->ItemIndex(), 2);
    EXPECT_EQ(d.Working().SamplesPerPixel, 1);
    d.Edit4->SetText("scan");
    d.Edit7->SetText("x");  // not a number: 0
    Ok(d);
  });
  EXPECT_EQ(io->Params().TiffPhotometric, 1);
  EXPECT_EQ(io->Params().BitsPerSample, 8);
  EXPECT_EQ(io->Params().SamplesPerPixel, 1);
  EXPECT_EQ(io->Params().TiffDocumentName, "scan");
  EXPECT_EQ(io->Params().TiffPageNumber, 0);
}

TEST_F(IOPreviewsTest, SimplifiedTiffPageCrossUpdates) {
  io->SimplifiedParamsDialogs = true;
  io->Params().FileType = 1;
  io->Params().TiffCompression = 0;
  Run(ppAuto, [&](TfIOPreviews& d) {
    EXPECT_EQ(d.ComboBox16->Items()->Count(), 9);
    Pick(d.ComboBox16, 4);  // G4Fax
    EXPECT_EQ(d.ComboBox17->ItemIndex(), 0);
    EXPECT_EQ(d.Working().TiffPhotometric, 1);
    EXPECT_EQ(d.Working().TiffCompression, 4);
    Pick(d.ComboBox17, 1);  // "16" with a fax compression
    EXPECT_EQ(d.ComboBox16->ItemIndex(), 0);
    EXPECT_EQ(d.Working().TiffCompression, 0);
    EXPECT_EQ(d.Working().BitsPerSample, 4);
    Pick(d.ComboBox16, 6);  // JPEG
    EXPECT_EQ(d.ComboBox17->ItemIndex(), 3);
    EXPECT_EQ(d.Working().TiffPhotometric, 6);
    Ok(d);
  });
  EXPECT_EQ(io->Params().TiffCompression, 7);
  EXPECT_EQ(io->Params().SamplesPerPixel, 3);
  EXPECT_EQ(io->Params().TiffPhotometric, 6);
}

// Without an encoder there is no "LZW" item: a stored LZW shows as the item
// in its place, "Packbits". OK stores the working value, which only a choice
// of the user changes.
TEST_F(IOPreviewsTest, StoredLzwWithoutAnEncoderIsShownAsPackbits) {
  IEFilters().TIFFLZWCompress = nullptr;
  io->Params().FileType = 1;
  io->Params().TiffCompression = 5;
  Run(ppAuto, [&](TfIOPreviews& d) {
    EXPECT_EQ(d.ComboBox2->Items()->Count(), 8);
    EXPECT_EQ(d.ComboBox2->ItemIndex(), 6);
    EXPECT_EQ(d.ComboBox2->Text(), "Packbits");
    Ok(d);
  });
  EXPECT_EQ(io->Params().TiffCompression, 5);
  Run(ppAuto, [&](TfIOPreviews& d) {
    Pick(d.ComboBox2, 7);  // "ZIP"
    Ok(d);
  });
  EXPECT_EQ(io->Params().TiffCompression, 9);
}

TEST_F(IOPreviewsTest, LockedPreviewWaitsForTheTimer) {
  io->PreviewsParams = {ioppDefaultLockPreview, ioppApplyButton};
  io->Params().FileType = 5;
  Run(ppAuto, [&](TfIOPreviews& d) {
    TLabel* size = d.SizesOf(d.TabSheetBMP1).CompressedValue;
    EXPECT_TRUE(d.chkLockPreview->Checked());
    EXPECT_FALSE(d.btnPreview->Visible());
    EXPECT_FALSE(d.btnPreview->Enabled());
    EXPECT_NE(size->Caption(), "---");  // activation computed one
    size->SetCaption("---");
    Pick(d.ComboBox7, 0);
    EXPECT_TRUE(d.tmrApplyAct->Enabled());
    Headless().AdvanceClock(500);
    headless::ProcessMessages();
    Pick(d.ComboBox7, 1);  // a second change restarts the wait
    Headless().AdvanceClock(749);
    headless::ProcessMessages();
    EXPECT_EQ(size->Caption(), "---");
    Headless().AdvanceClock(1);
    headless::ProcessMessages();
    EXPECT_NE(size->Caption(), "---");
    EXPECT_FALSE(d.tmrApplyAct->Enabled());
    d.chkLockPreview->SetChecked(false);
    EXPECT_TRUE(d.btnPreview->Visible());
    Cancel(d);
  });
}

TEST_F(IOPreviewsTest, BadEditsGiveTheDefaults) {
  io->Params().FileType = 14;
  Run(ppAuto, [&](TfIOPreviews& d) {
    d.Edit15->SetText("rate?");
    EXPECT_EQ(d.TrackBar1->Position(), 1000);
    EXPECT_DOUBLE_EQ(d.Working().J2000Rate, 1.0);
    Ok(d);
  });
  EXPECT_DOUBLE_EQ(io->Params().J2000Rate, 1.0);
  io->SimplifiedParamsDialogs = true;
  io->Params().FileType = 3;
  io->Params().JpegQuality = 90;
  Run(ppAuto, [&](TfIOPreviews& d) {
    d.Edit16->SetText("");
    EXPECT_EQ(d.TrackBar2->Position(), 50);
    Ok(d);
  });
  EXPECT_EQ(io->Params().JpegQuality, 50);
}

TEST_F(IOPreviewsTest, JpegPreviewShowsTheDecodedResultAndItsSize) {
  io->Params().FileType = 3;
  io->Params().JpegQuality = 20;
  std::string size;
  TIEBitmap result;
  Run(ppAuto, [&](TfIOPreviews& d) {
    size = d.SizesOf(d.TabSheetJPEG1).CompressedValue->Caption();
    result.Assign(d.ImageLib2->GetIEBitmap());
    Cancel(d);
  });
  TMemoryStream encoded;
  io->SaveJPEGStream(encoded);
  EXPECT_EQ(size, FormatByteSize(encoded.Size(), 102400));
  TImageLibIO check(nullptr);
  encoded.SetPosition(0);
  check.LoadJPEGStream(encoded);
  ASSERT_EQ(result.Width(), check.IEBitmap()->Width());
  ASSERT_EQ(result.Height(), check.IEBitmap()->Height());
  for (int y = 0; y < result.Height(); y += 7)
    for (int x = 0; x < result.Width(); x += 5) {
      const TRGB a = result.GetPixelRGB(x, y), b = check.IEBitmap()->GetPixelRGB(x, y);
      ASSERT_TRUE(a.r == b.r && a.g == b.g && a.b == b.b) << x << "," << y;
    }
}

// The progress bar of a JPEG preview: the encoding fills its first half, the
// decoding into the result view its second; afterwards it is hidden at 0.
TEST_F(IOPreviewsTest, JpegPreviewSplitsTheProgressBarBetweenEncodingAndDecoding) {
  Pattern(*io->IEBitmap(), 320, 240);  // enough rows for several reports each way
  io->Params().FileType = 3;
  std::vector<int> encoding, decoding;  // the bar's position at each report
  int positionAfter = -1;
  bool visibleAfter = true;
  Run(ppAuto, [&](TfIOPreviews& d) {
    d.ImageLib1->SetOnProgress([&](TObject* s, int per) {
      d.ImageLib1Progress(s, per);
      encoding.push_back(d.pbrPreview->Position());
      EXPECT_TRUE(decoding.empty()) << "the encoder reported after the decoder";
    });
    d.ImageLib2->SetOnProgress([&](TObject* s, int per) {
      d.ImageLib1Progress(s, per);
      decoding.push_back(d.pbrPreview->Position());
    });
    headless::Click(d.btnPreview);
    positionAfter = d.pbrPreview->Position();
    visibleAfter = d.pbrPreview->Visible();
    Cancel(d);
  });
  ASSERT_GE(encoding.size(), 2u);
  ASSERT_GE(decoding.size(), 2u);
  EXPECT_TRUE(std::is_sorted(encoding.begin(), encoding.end()));
  EXPECT_TRUE(std::is_sorted(decoding.begin(), decoding.end()));
  EXPECT_GE(encoding.front(), 0);
  EXPECT_LE(encoding.back(), 50);
  EXPECT_GE(encoding.back(), 40);  // the encoder got near its end of the bar
  EXPECT_GE(decoding.front(), 50);
  EXPECT_LE(decoding.back(), 100);
  EXPECT_GE(decoding.back(), 90);
  EXPECT_EQ(positionAfter, 0);
  EXPECT_FALSE(visibleAfter);
}

// The JPEG page's result is what Pillow decodes from the bytes the preview's
// encoder wrote, and the size shown is the size of those bytes.
TEST_F(IOPreviewsTest, JpegResultEqualsPillowsDecodeOracle) {
  if (!qvtest::HavePython("PIL")) GTEST_SKIP() << "no Pillow";
  io->Params().FileType = 3;
  io->Params().JpegQuality = 35;
  io->Params().JpegColorSpace = jcsYCbCr;
  std::string size;
  TIEBitmap result;
  Run(ppAuto, [&](TfIOPreviews& d) {
    size = d.SizesOf(d.TabSheetJPEG1).CompressedValue->Caption();
    result.Assign(d.ImageLib2->GetIEBitmap());
    Cancel(d);
  });
  TMemoryStream encoded;
  io->SaveJPEGStream(encoded);  // the same picture and options as the preview
  qvtest::TempDir dir;
  encoded.SaveToFile(dir.File("p.jpg"));
  std::string log;
  ASSERT_EQ(qvtest::RunCommand("/usr/bin/python3 -c \"import sys,os; from PIL import Image; "
                               "im=Image.open(sys.argv[1]).convert('RGB'); "
                               "open(sys.argv[2],'wb').write(im.tobytes()); "
                               "print(im.size[0], im.size[1], os.path.getsize(sys.argv[1]))\" " +
                                   dir.File("p.jpg") + " " + dir.File("p.rgb") + " 2>&1",
                               &log),
            0)
      << log;
  int w = 0, h = 0;
  long long bytes = 0;
  ASSERT_EQ(std::sscanf(log.c_str(), "%d %d %lld", &w, &h, &bytes), 3) << log;
  EXPECT_EQ(size, FormatByteSize(bytes, 102400));
  ASSERT_EQ(result.Width(), w);
  ASSERT_EQ(result.Height(), h);
  const std::vector<uint8_t> rgb = qvtest::ReadFileBytes(dir.File("p.rgb"));
  ASSERT_EQ(rgb.size(), size_t(w) * size_t(h) * 3);
  int worst = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const TRGB p = result.GetPixelRGB(x, y);
      const uint8_t* q = &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3];
      worst = std::max({worst, std::abs(p.r - q[0]), std::abs(p.g - q[1]), std::abs(p.b - q[2])});
    }
  EXPECT_LE(worst, 1);
}

// Empties the word table for a test and fills it again afterwards when it was
// filled: a case that ran before may have filled it through the start-up filler.
class TEmptyWordTablesScope {
public:
  TEmptyWordTablesScope() : FWasFilled(!GetLanguageWord(0, msEnglish).empty()) { ClearWordTables(); }
  ~TEmptyWordTablesScope() {
    ClearWordTables();
    if (FWasFilled) FillWordTables();
  }

private:
  bool FWasFilled;
};

TEST_F(IOPreviewsTest, MissingWordsKeepTheEnglishCaptions) {
  // The form's own English captions stand where the table has no word.
  TEmptyWordTablesScope emptyTable;
  auto* form = new TfIOPreviews(Application);
  SetLanguageWord(msUser, 58, "Farben");
  SetLanguageWord(msUser, 45, "Erweitert");
  form->ApplyLanguage(msUser);
  EXPECT_EQ(form->LabelPngColors->Caption(), "Farben:");
  EXPECT_EQ(form->GroupPngAdvanced->Caption(), " Erweitert ");
  EXPECT_EQ(form->LabelTiffOf->Caption(), "o&f");
  SetLanguageWord(msUser, 58, "");
  SetLanguageWord(msUser, 45, "");
  delete form;
}

TEST_F(IOPreviewsTest, PicturesOfEveryPageInBothModes) {
  for (bool simplified : {false, true}) {
    io->SimplifiedParamsDialogs = simplified;
    io->Params().FileType = 3;
    Run(ppAll, [&](TfIOPreviews& d) {
      d.chkLockPreview->SetChecked(true);  // every page computes its preview when shown
      int n = 0;
      for (TTabSheet* sheet : d.PageControl1->VisibleTabs()) {
        (void)sheet;
        // Every encoder gave a size.
        EXPECT_NE(d.SizesOf(d.PageControl1->ActivePage()).CompressedValue->Caption(), "---")
            << d.PageControl1->ActivePage()->Name();
        Shot(d, std::string("io_previews_") + (simplified ? "simplified_" : "full_") +
                    d.PageControl1->ActivePage()->Name() + ".png");
        d.PageControl1->SelectNextPage(true);
        ++n;
      }
      EXPECT_EQ(n, 8);
      Cancel(d);
    });
  }
}

}  // namespace
