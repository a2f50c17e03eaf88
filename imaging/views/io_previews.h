#pragma once
// TfIOPreviews: the library's modal "Parameters preview" dialog. One page per
// format with save options edits a working copy of those options while the
// source picture is shown beside the result of saving it with them, with the
// uncompressed and the encoded size. OK and Apply write the page on display
// into the caller's parameter set; nothing else touches it.
#include <cstdint>
#include <string>

#include "imaging/core/ie_types.h"
#include "imaging/core/ie_word_table.h"
#include "imaging/io/format_descriptor.h"
#include "imaging/io/io_params.h"
#include "platform/ui/forms.h"

class TButton;
class TCheckBox;
class TColorDialog;
class TComboBox;
class TEdit;
class TGroupBox;
class TImage;
class TImageLibIO;
class TMemoryStream;
class TStream;
class TImageLibView;
class TIOParamsVals;
class TLabel;
class TPageControl;
class TPanel;
class TProgressBar;
class TTabSheet;
class TTimer;
class TTrackBar;
class TUpDown;

// Page bits of a page request: the format registry's dialog pages (the
// descriptors' DialogPage bits), plus 1 for every page and 2 for the page of
// the parameter set's file type.
constexpr uint16_t ppAll = 1, ppAuto = 2, ppJPEG = iedpJPEG, ppTIFF = iedpTIFF, ppGIF = iedpGIF, ppBMP = iedpBMP,
                   ppPCX = iedpPCX, ppPNG = iedpPNG, ppTGA = iedpTGA, ppJ2000 = iedpJ2000;

// The values the pages edit, one per setting.
struct TIOPreviewWorkingCopy {
  int32_t JpegQuality = 0, JpegColorSpace = 0, JpegDctMethod = 0, JpegSmoothing = 0;
  bool JpegOptimalHuffman = false, JpegProgressive = false;
  double J2000Rate = 0;
  int32_t J2000ColorSpace = 0;
  uint8_t TiffCompression = itcNone, TiffPhotometric = itpWhiteIsZero;
  int32_t TiffImageIndex = 0, TiffXPos = 0, TiffYPos = 0, TiffPageNumber = 0, TiffPageCount = 0;
  std::string TiffDocumentName, TiffImageDescription, TiffPageName;
  int32_t BitsPerSample = 8, SamplesPerPixel = 3;
  int32_t GifImageIndex = 0, GifXPos = 0, GifYPos = 0, GifDelay = 0, GifColorBits = 8;
  bool GifTransparent = false, GifInterlaced = false;
  TRGB GifTransparentColor{}, GifBackground{};
  uint8_t BmpCompression = 0;
  int32_t BmpColors = 3;
  bool PcxCompression = false;
  int32_t PcxColors = 3;
  int32_t PngColors = 2;
  bool PngInterlaced = false;
  int32_t PngFilter = 0, PngCompression = 0;
  TRGB PngBackground{};
  int32_t TgaColors = 2;
  TRGB TgaBackground{};
  bool TgaCompressed = false;
  std::string TgaName, TgaDescription;
};

class TfIOPreviews : public TForm {
public:
  // The pages, in the order activation walks them.
  enum TPreviewPage : uint8_t { pgJPEG, pgTIFF, pgGIF, pgBMP, pgPCX, pgPNG, pgTGA, pgJ2000, pgNone };

  explicit TfIOPreviews(TComponent* owner);

  // ---- inputs ----
  bool LockPreviewDefault = false;
  bool Simplified = false;
  TIOParamsVals* Params = nullptr;  // the caller's; not owned
  uint8_t MonoConversion = 1;
  std::wstring CancelCaption = L"&Cancel";

  // ---- operations ----
  // Stores the request; false when it asks only for the file type's page and
  // that type has none.
  bool SelectPages(uint16_t request);
  uint16_t PageRequest() const { return FRequest; }
  void ApplyLanguage(TMsgLanguage language);
  void LoadFromParams();
  void ShowPageValues();
  void ShowTiffValues();
  void PreviewJpeg(TMemoryStream& memory);
  void PreviewTiff(TStream& null);
  void ComputePreview();
  void SchedulePreview();
  static bool IsLZWAvailable();
  static int CompressionToItem(int code);
  static int ItemToCompression(int item);
  // The page kind on display (pgNone without one).
  TPreviewPage CurrentPage() const;
  TTabSheet* PageSheet(TPreviewPage page) const;
  TIOPreviewWorkingCopy& Working() { return FWork; }
  bool Activated() const { return FActivated; }
  bool ControlsReady() const { return FReady; }
  int ProgressOffset() const { return FProgressOffset; }
  int ProgressDivisor() const { return FProgressDivisor; }

  // ---- handlers ----
  void FormActivate(TObject* sender);
  void FormResize(TObject* sender);
  void PageControl1Change(TObject* sender);
  void PageControl1Changing(TObject* sender, bool& allow);
  void ImageLib1ViewChange(TObject* sender);
  void ImageLib1Progress(TObject* sender, int percent);
  void Button1Click(TObject* sender);
  void btnApplyClick(TObject* sender);
  void btnPreviewClick(TObject* sender);
  void SpeedButton1Click(TObject* sender);
  void tmrApplyActTimer(TObject* sender);
  void TrackBar13Change(TObject* sender);
  void Edit22Change(TObject* sender);
  void Edit16Change(TObject* sender);
  void TrackBar2Change(TObject* sender);
  void TrackBar1Change(TObject* sender);
  void Edit15Change(TObject* sender);
  void ComboBox2Click(TObject* sender);
  void ComboBox16Change(TObject* sender);
  void ComboBox5Click(TObject* sender);
  void ComboBox18Change(TObject* sender);
  void ComboBox6Change(TObject* sender);
  void ComboBox8Change(TObject* sender);
  void ComboBox10Change(TObject* sender);
  void ComboBox14Click(TObject* sender);
  void Panel3Click(TObject* sender);
  void Panel4Click(TObject* sender);
  void Panel1Click(TObject* sender);
  void Panel5Click(TObject* sender);

  // ---- controls outside the pages ----
  TImage* Image1 = nullptr;
  TLabel *Label1 = nullptr, *Label2 = nullptr;
  TImageLibView *ImageLib1 = nullptr, *ImageLib2 = nullptr;
  TProgressBar* pbrPreview = nullptr;
  TButton *Button1 = nullptr, *Button2 = nullptr, *btnPreview = nullptr, *btnApply = nullptr;
  TCheckBox* chkLockPreview = nullptr;
  TTimer* tmrApplyAct = nullptr;
  TColorDialog* ColorDialog1 = nullptr;
  TPageControl* PageControl1 = nullptr;

  // ---- pages ----
  TTabSheet *TabSheetJPEG1, *TabSheetJPEG2, *TabSheetTIFF1, *TabSheetTIFF2, *TabSheetGIF1, *TabSheetGIF2,
      *TabSheetBMP1, *TabSheetPCX1, *TabSheetPNG1, *TabSheetTGA1, *TabSheetJ20001;
  // Each page's "Original size" and "Compressed size" captions and values, by sheet.
  struct TSizeLabels {
    TLabel *OriginalCaption, *OriginalValue, *CompressedCaption, *CompressedValue;
  };
  TSizeLabels Sizes[11];
  TSizeLabels& SizesOf(TTabSheet* sheet);

  // full JPEG
  TEdit *Edit22, *Edit23;
  TTrackBar* TrackBar13;
  TUpDown* UpDownSmoothing;
  TComboBox *ComboBox13, *ComboBox1;
  TCheckBox *CheckBox2, *CheckBox3;
  TGroupBox* GroupJpegAdvanced;
  TLabel *LabelJpegQuality1, *LabelJpegPhotometric, *LabelDct, *LabelSmoothing;
  // simplified JPEG
  TEdit* Edit16;
  TTrackBar* TrackBar2;
  TLabel* LabelJpegQuality2;
  // full TIFF
  TComboBox *ComboBox2, *ComboBox3, *ComboBox4;
  TEdit *Edit1, *Edit2, *Edit3, *Edit4, *Edit5, *Edit6, *Edit7, *Edit8;
  TUpDown* UpDownTiffIndex;
  TGroupBox* GroupScanned;
  TLabel *LabelTiffCompression1, *LabelTiffIndex, *LabelTiffPhotometric, *LabelTiffColors1, *LabelTiffName,
      *LabelTiffDescription, *LabelTiffPageName, *LabelTiffPageNumber, *LabelTiffOf, *LabelTiffX, *LabelTiffY;
  // simplified TIFF
  TComboBox *ComboBox16, *ComboBox17;
  TLabel *LabelTiffCompression2, *LabelTiffColors2;
  // full GIF
  TComboBox* ComboBox5;
  TEdit *Edit9, *Edit10, *Edit11, *Edit12;
  TUpDown* UpDownGifIndex;
  TCheckBox *CheckBox4, *CheckBox5;
  TPanel *Panel3, *Panel4;
  TGroupBox* GroupGifAdvanced;
  TLabel *LabelGifColors1, *LabelGifIndex, *LabelGifTransparentColor, *LabelGifBackground, *LabelGifX, *LabelGifY,
      *LabelGifDelay, *LabelGifDelayUnit;
  // simplified GIF
  TComboBox* ComboBox18;
  TLabel* LabelGifColors2;
  // BMP, PCX
  TComboBox *ComboBox6, *ComboBox7, *ComboBox8, *ComboBox9;
  TLabel *LabelBmpCompression, *LabelBmpColors, *LabelPcxCompression, *LabelPcxColors;
  // PNG
  TComboBox *ComboBox10, *ComboBox11, *ComboBox12;
  TPanel* Panel1;
  TCheckBox* CheckBox6;
  TGroupBox* GroupPngAdvanced;
  TLabel *LabelPngColors, *LabelPngBackground, *LabelPngFilter, *LabelPngCompression;
  // Targa
  TComboBox* ComboBox14;
  TPanel* Panel5;
  TCheckBox* CheckBox1;
  TEdit *Edit13, *Edit14;
  TLabel *LabelTgaColors, *LabelTgaBackground, *LabelTgaName, *LabelTgaDescription;
  // JPEG 2000
  TEdit* Edit15;
  TTrackBar* TrackBar1;
  TComboBox* ComboBox15;
  TLabel *LabelRate, *LabelJ2000Photometric;

private:
  void BuildControls();
  void BuildJpegPages();
  void BuildTiffPages();
  void BuildGifPages();
  void BuildSmallPages();
  TTabSheet* NewPage(const char* name, const char* caption);
  void ArrangeSimplified();
  void FillTiffCompressionItems();
  void SetSizeText(TPreviewPage page, bool compressed, const std::string& text);
  // The lossless previews: the result view takes the source reduced to the
  // target colour count.
  bool CopySourceToResult();
  void PaletteReduction();
  void PlainReduction();
  void SyncResultView();
  void PickPaletteColour(TPanel* panel, TRGB& store, int count);
  void PickBackground(TPanel* panel, TRGB& store);
  TImageLibIO& SourceIO();
  TIOParamsVals& SourceParams();
  TIOParamsVals& ResultParams();

  uint16_t FRequest = 0;
  bool FReady = false;
  bool FActivated = false;
  int FProgressOffset = 0;
  int FProgressDivisor = 1;
  TIOPreviewWorkingCopy FWork;
};

// Installs the dialog behind TImageLibIO::ShowParamsDialog.
void RegisterParamsDialog();
