/*
 * A modal dialog for choosing one format's save parameters while seeing their effect: the left
 * view shows the component's bitmap, the right view the picture as the chosen settings leave it,
 * with original and encoded sizes on each page. Controls are built in code, one tab page per
 * format, plus reduced JPEG, TIFF and GIF pages used when Simplified is set. LoadFromParams copies
 * Params into the working copy FWork, ShowPageValues shows FWork with FReady false, and the page
 * handlers write control changes back. Previews apply FWork to the left view's own params; only
 * Button1Click writes Params.
 */
#include "imaging/views/io_previews.h"

#include <cmath>
#include <memory>
#include <vector>

#include "imaging/core/ie_bitmap.h"
#include "imaging/core/ie_helpers.h"
#include "imaging/views/ie_palette_dialog.h"
#include "imaging/core/ie_proc.h"
#include "imaging/core/ie_startup.h"
#include "imaging/core/ie_streams.h"
#include "imaging/views/ie_ui_support.h"
#include "imaging/core/ie_utils.h"
#include "imaging/io/file_formats.h"
#include "imaging/io/ie_filters.h"
#include "imaging/io/image_lib_io.h"
#include "imaging/io/io_params.h"
#include "imaging/views/image_view.h"
#include "platform/graphics/graphics_bitmap.h"
#include "platform/rtl/rounding.h"
#include "platform/rtl/streams.h"
#include "platform/ui/com_ctrls.h"
#include "platform/ui/com_ctrls_pages.h"
#include "platform/ui/ext_ctrls.h"
#include "platform/ui/file_dialogs.h"
#include "platform/ui/std_ctrls.h"
#include "platform/ui/std_edits.h"

namespace {

// Compression items in list order. FillTiffCompressionItems leaves out "LZW" when no encoder is
// set, which moves every later item up by one; CompressionToItem and ItemToCompression follow that
// shift.
const char* const kTiffCompressions[] = {"Uncompressed", "CCITT1D", "G3Fax1D", "G3Fax2D", "G4Fax",
                                         "LZW",          "JPEG",    "Packbits", "ZIP"};
// Samples per pixel and bits per sample of the TIFF colours items.
constexpr int kTiffFullColors[5][2] = {{1, 1}, {1, 4}, {1, 8}, {1, 16}, {3, 8}};
// The same pairs for the simplified TIFF colours list, which has no 16-bit item.
constexpr int kTiffSimpleColors[4][2] = {{1, 1}, {1, 4}, {1, 8}, {3, 8}};
// Bits and samples of the BMP, PCX, PNG and Targa colours items.
constexpr int kBmpColors[5][2] = {{1, 1}, {4, 1}, {8, 1}, {8, 3}, {8, 3}};
// The B/W, 256 and 16M items of the PNG and Targa lists.
constexpr int kPngColors[3][2] = {{1, 1}, {8, 1}, {8, 3}};

template <class T>
T* Place(TWinControl* parent, int left, int top, int width, int height) {
  // A control is owned by the parent's owner when the parent has one, otherwise by the parent, and
  // is placed inside the parent at the given bounds.
  T* c = new T(parent->Owner() ? static_cast<TComponent*>(parent->Owner()) : parent);
  c->SetParent(parent);
  c->SetBounds(left, top, width, height);
  return c;
}

// A width of 0 starts the label at 100 pixels and lets it size itself to its caption.
TLabel* NewLabel(TWinControl* parent, int left, int top, const char* text, int width = 0) {
  auto* l = Place<TLabel>(parent, left, top, width ? width : 100, 13);
  l->SetCaption(text);
  if (!width) l->SetAutoSize(true);
  return l;
}

TComboBox* Combo(TWinControl* parent, int left, int top, int width, std::initializer_list<const char*> items) {
  auto* c = Place<TComboBox>(parent, left, top, width, 21);
  // A list the user cannot type into. Its item index is -1 until set, which the handlers treat as
  // keeping the stored value.
  c->SetStyle(csDropDownList);
  for (const char* i : items) c->Items()->Add(i);
  return c;
}

// TColor holds red in the low byte; for example, r 255, g 128, b 0 gives 0x0080FF.
TColor ColorOf(const TRGB& rgb) { return TColor(rgb.r | (rgb.g << 8) | (rgb.b << 16)); }

int RoundRate(double rate) { return int(Round(rate * 1000)); }

// The page bit of each page kind, and the file type OK stores for it.
constexpr uint16_t kPageBits[8] = {ppJPEG, ppTIFF, ppGIF, ppBMP, ppPCX, ppPNG, ppTGA, ppJ2000};
// Both arrays are indexed by TPreviewPage from pgJPEG to pgJ2000, so they must follow that order.
// The type codes are the ones SelectPages maps back to page bits.
constexpr TImageFileType kPageTypes[8] = {3, 1, 2, 5, 4, 8, 11, 14};

// How Translate decorates a word: as it is, with a trailing colon, or with a space on each side as
// group-box captions have.
enum TWordForm { wfPlain, wfColon, wfPadded };

// A word the table lacks leaves the English caption the form was built with.
template <class C>
void Translate(C* control, TMsgLanguage language, int word, TWordForm form) {
  const std::string w = WideToUTF8(GetLanguageWord(word, language));
  if (w.empty()) return;
  control->SetCaption(form == wfColon ? w + ":" : form == wfPadded ? " " + w + " " : w);
}

// The screen cursor shows the hourglass while a preview is computed, and comes
// back however the computation ends.
class THourGlass {
public:
  THourGlass() : FSaved(Screen->Cursor()) { Screen->SetCursor(crHourGlass); }
  ~THourGlass() { Screen->SetCursor(FSaved); }

private:
  TCursor FSaved;
};

}  // namespace

TfIOPreviews::TfIOPreviews(TComponent* owner) : TForm(owner) {
  SetName("fIOPreviews");
  SetCaption("Parameters preview");
  SetBorderStyle(bsDialog);
  SetBorderIcons({biSystemMenu});
  SetPosition(poScreenCenter);
  SetClientWidth(527);
  SetClientHeight(423);
  SetColor(clBtnFace);
  Font()->SetName("Tahoma");
  Font()->SetHeight(-11);
  BuildControls();
  OnActivate = [this](TObject* s) { FormActivate(s); };
  OnResize = [this](TObject* s) { FormResize(s); };
  // What the form's creation handler does.
  FActivated = false;
  // Starts at 1; RunParamsDialog replaces it with the component's own value.
  MonoConversion = 1;
  ImageLib1->GetIO()->SetPreviewFont(GetDefaultUIFont());
  ImageLib2->GetIO()->SetPreviewFont(GetDefaultUIFont());
  // The palette dialog's Cancel text; ApplyLanguage replaces it when a translation exists.
  CancelCaption = L"&Cancel";
  // Apply stays disabled until a handler records a change.
  btnApply->SetEnabled(false);
  ImageLib1->SetZoomFilter(TResampleFilter(IEPreviewZoomFilter));
  ImageLib2->SetZoomFilter(TResampleFilter(IEPreviewZoomFilter));
}

// ---------------------------------------------------------------- layout ----

TTabSheet* TfIOPreviews::NewPage(const char* name, const char* caption) {
  auto* sheet = new TTabSheet(this);
  sheet->SetName(name);
  // PageControl1 must exist before any page is made, since each page joins it here.
  sheet->SetPageControl(PageControl1);
  sheet->SetCaption(caption);
  return sheet;
}

void TfIOPreviews::BuildControls() {
  // Created first and filling the client area, this image carries the painted dialog background
  // that FormResize draws.
  Image1 = Place<TImage>(this, 0, 0, 527, 423);
  Image1->SetAlign(alClient);
  Label1 = NewLabel(this, 10, 6, "Source:");
  Label2 = NewLabel(this, 227, 6, "Result:");
  ImageLib1 = Place<TImageLibView>(this, 10, 23, 191, 135);
  ImageLib1->SetMouseInteract(TIEMouseInteract{miZoom, miScroll});
  // Zooming or scrolling the source view runs SyncResultView, so the result view shows the same
  // part of the picture.
  ImageLib1->OnViewChange = [this](TObject* s, TIEViewChange) { ImageLib1ViewChange(s); };
  ImageLib2 = Place<TImageLibView>(this, 227, 23, 191, 135);
  // Both views report progress through ImageLib1Progress into the one bar.
  ImageLib1->SetOnProgress([this](TObject* s, int p) { ImageLib1Progress(s, p); });
  ImageLib2->SetOnProgress([this](TObject* s, int p) { ImageLib1Progress(s, p); });
  pbrPreview = Place<TProgressBar>(this, 10, 162, 408, 10);
  pbrPreview->SetVisible(false);

  Button1 = Place<TButton>(this, 436, 23, 81, 25);
  Button1->SetCaption("OK");
  Button1->SetDefault(true);
  Button1->SetModalResult(mrOk);
  Button1->OnClick = [this](TObject* s) { Button1Click(s); };
  Button2 = Place<TButton>(this, 436, 54, 81, 25);
  Button2->SetCaption("Cancel");
  Button2->SetCancel(true);
  Button2->SetModalResult(mrCancel);
  btnPreview = Place<TButton>(this, 436, 100, 81, 25);
  btnPreview->SetCaption("&Preview");
  btnPreview->OnClick = [this](TObject* s) { btnPreviewClick(s); };
  btnApply = Place<TButton>(this, 436, 131, 81, 25);
  btnApply->SetCaption("&Apply");
  btnApply->OnClick = [this](TObject* s) { btnApplyClick(s); };
  chkLockPreview = Place<TCheckBox>(this, 10, 398, 160, 17);
  chkLockPreview->SetCaption("Lock Preview");
  chkLockPreview->SetHint("Automatically updates your preview with the changes you have selected");
  chkLockPreview->OnClick = [this](TObject* s) { SpeedButton1Click(s); };
  // SchedulePreview restarts this timer on each change while the lock is on, so a run of edits
  // gives one preview 750 ms after the last.
  tmrApplyAct = new TTimer(this);
  tmrApplyAct->SetInterval(750);
  tmrApplyAct->SetEnabled(false);
  tmrApplyAct->OnTimer = [this](TObject* s) { tmrApplyActTimer(s); };
  ColorDialog1 = new TColorDialog(this);

  PageControl1 = Place<TPageControl>(this, 10, 176, 507, 216);
  PageControl1->OnChange = [this](TObject* s) { PageControl1Change(s); };
  PageControl1->OnChanging = [this](TObject* s, bool& allow) { PageControl1Changing(s, allow); };
  BuildJpegPages();
  BuildTiffPages();
  BuildGifPages();
  BuildSmallPages();
  // Every page shows its two sizes in the same place at the bottom right.
  TTabSheet* sheets[11] = {TabSheetJPEG1, TabSheetJPEG2, TabSheetTIFF1, TabSheetTIFF2, TabSheetGIF1, TabSheetGIF2,
                           TabSheetBMP1,  TabSheetPCX1,  TabSheetPNG1,  TabSheetTGA1,  TabSheetJ20001};
  // Sizes is filled in the order of this sheets list, and SizesOf repeats the list to find a
  // sheet's labels, so the two lists must stay alike.
  for (int i = 0; i < 11; ++i) {
    // The full TIFF page has its group on the right, the full GIF page its
    // own controls down the left; the others keep the bottom right free.
    int x = 290, top = 118;
    if (sheets[i] == TabSheetTIFF1) x = 8, top = 128;
    else if (sheets[i] == TabSheetGIF1) x = 246, top = 118;
    Sizes[i].OriginalCaption = NewLabel(sheets[i], x, top, "Original size:");
    Sizes[i].OriginalValue = NewLabel(sheets[i], x + 112, top, "---");
    Sizes[i].CompressedCaption = NewLabel(sheets[i], x, top + 17, "Compressed size:");
    Sizes[i].CompressedValue = NewLabel(sheets[i], x + 112, top + 17, "---");
  }
}

void TfIOPreviews::BuildJpegPages() {
  TabSheetJPEG1 = NewPage("TabSheetJPEG1", "JPEG");
  LabelJpegQuality1 = NewLabel(TabSheetJPEG1, 8, 10, "Quality:");
  Edit22 = Place<TEdit>(TabSheetJPEG1, 100, 7, 41, 21);
  TrackBar13 = Place<TTrackBar>(TabSheetJPEG1, 146, 4, 180, 28);
  TrackBar13->SetMax(100);
  TrackBar13->SetFrequency(5);
  LabelJpegPhotometric = NewLabel(TabSheetJPEG1, 8, 42, "Photometric:");
  ComboBox13 = Combo(TabSheetJPEG1, 100, 39, 100, {"RGB", "GrayScale", "YCbCr", "CMYK", "YCbCrK"});
  GroupJpegAdvanced = Place<TGroupBox>(TabSheetJPEG1, 8, 70, 272, 108);
  GroupJpegAdvanced->SetCaption(" Advanced ");
  LabelDct = NewLabel(GroupJpegAdvanced, 10, 20, "DCT method:");
  ComboBox1 = Combo(GroupJpegAdvanced, 120, 17, 90, {"ISlow", "IFast", "Float"});
  LabelSmoothing = NewLabel(GroupJpegAdvanced, 10, 47, "Smoothing factor:");
  Edit23 = Place<TEdit>(GroupJpegAdvanced, 120, 44, 41, 21);
  UpDownSmoothing = Place<TUpDown>(GroupJpegAdvanced, 161, 44, 15, 21);
  UpDownSmoothing->SetAssociate(Edit23);
  UpDownSmoothing->SetMax(100);
  CheckBox2 = Place<TCheckBox>(GroupJpegAdvanced, 10, 78, 130, 17);
  CheckBox2->SetCaption("&Optimal Huffman");
  CheckBox3 = Place<TCheckBox>(GroupJpegAdvanced, 150, 78, 100, 17);
  CheckBox3->SetCaption("P&rogressive");
  // Every control of the full JPEG page feeds TrackBar13Change, which compares all of them with
  // FWork. The two edits go through Edit22Change first, which moves the track bar to the typed
  // quality.
  TrackBar13->OnChange = [this](TObject* s) { TrackBar13Change(s); };
  ComboBox13->OnChange = [this](TObject* s) { TrackBar13Change(s); };
  ComboBox1->OnChange = [this](TObject* s) { TrackBar13Change(s); };
  CheckBox2->OnClick = [this](TObject* s) { TrackBar13Change(s); };
  CheckBox3->OnClick = [this](TObject* s) { TrackBar13Change(s); };
  Edit22->OnChange = [this](TObject* s) { Edit22Change(s); };
  Edit23->OnChange = [this](TObject* s) { Edit22Change(s); };

  // The simplified page has only the quality, kept in step by TrackBar2Change and Edit16Change.
  TabSheetJPEG2 = NewPage("TabSheetJPEG2", "JPEG");
  LabelJpegQuality2 = NewLabel(TabSheetJPEG2, 8, 10, "Quality:");
  Edit16 = Place<TEdit>(TabSheetJPEG2, 100, 7, 41, 21);
  TrackBar2 = Place<TTrackBar>(TabSheetJPEG2, 146, 4, 180, 28);
  TrackBar2->SetMax(100);
  TrackBar2->SetFrequency(5);
  Edit16->OnChange = [this](TObject* s) { Edit16Change(s); };
  TrackBar2->OnChange = [this](TObject* s) { TrackBar2Change(s); };
}

void TfIOPreviews::BuildTiffPages() {
  TabSheetTIFF1 = NewPage("TabSheetTIFF1", "TIFF");
  LabelTiffCompression1 = NewLabel(TabSheetTIFF1, 8, 10, "Compression:");
  // ComboBox2 and ComboBox16 start empty. FillTiffCompressionItems fills them on activation,
  // depending on whether an LZW encoder is set.
  ComboBox2 = Combo(TabSheetTIFF1, 100, 7, 124, {});
  LabelTiffIndex = NewLabel(TabSheetTIFF1, 8, 38, "Image index:");
  Edit1 = Place<TEdit>(TabSheetTIFF1, 100, 35, 41, 21);
  UpDownTiffIndex = Place<TUpDown>(TabSheetTIFF1, 141, 35, 15, 21);
  UpDownTiffIndex->SetAssociate(Edit1);
  UpDownTiffIndex->SetMax(1000);
  LabelTiffPhotometric = NewLabel(TabSheetTIFF1, 8, 66, "Photometric:");
  ComboBox3 = Combo(TabSheetTIFF1, 100, 63, 124,
                    {"WhiteIsZero/Gray", "BlackIsZero/Gray", "RGB", "RGBPalette", "TransPMask", "CMYK", "YCbCr",
                     "CIELab"});
  LabelTiffColors1 = NewLabel(TabSheetTIFF1, 8, 94, "Colors:");
  ComboBox4 = Combo(TabSheetTIFF1, 100, 91, 80, {"B/W", "16", "256", "65,536", "16M"});
  GroupScanned = Place<TGroupBox>(TabSheetTIFF1, 234, 2, 262, 160);
  GroupScanned->SetCaption(" Scanned document info ");
  LabelTiffName = NewLabel(GroupScanned, 8, 19, "Name:");
  Edit4 = Place<TEdit>(GroupScanned, 134, 16, 120, 21);
  LabelTiffDescription = NewLabel(GroupScanned, 8, 41, "Description:");
  Edit5 = Place<TEdit>(GroupScanned, 134, 38, 120, 21);
  LabelTiffPageName = NewLabel(GroupScanned, 8, 63, "Page name:");
  Edit6 = Place<TEdit>(GroupScanned, 134, 60, 120, 21);
  LabelTiffPageNumber = NewLabel(GroupScanned, 8, 85, "Page number:");
  Edit7 = Place<TEdit>(GroupScanned, 134, 82, 46, 21);
  LabelTiffOf = NewLabel(GroupScanned, 186, 85, "o&f");
  Edit8 = Place<TEdit>(GroupScanned, 208, 82, 46, 21);
  LabelTiffX = NewLabel(GroupScanned, 8, 107, "Horz. Position (inch):");
  Edit2 = Place<TEdit>(GroupScanned, 134, 104, 46, 21);
  LabelTiffY = NewLabel(GroupScanned, 8, 129, "Vert. Position (inch):");
  Edit3 = Place<TEdit>(GroupScanned, 134, 126, 46, 21);
  // Every full TIFF control feeds ComboBox2Click, which reads the whole page back.
  for (TComboBox* c : {ComboBox2, ComboBox3, ComboBox4}) c->OnChange = [this](TObject* s) { ComboBox2Click(s); };
  for (TEdit* e : {Edit1, Edit2, Edit3, Edit4, Edit5, Edit6, Edit7, Edit8})
    e->OnChange = [this](TObject* s) { ComboBox2Click(s); };

  TabSheetTIFF2 = NewPage("TabSheetTIFF2", "TIFF");
  LabelTiffCompression2 = NewLabel(TabSheetTIFF2, 8, 10, "Compression:");
  ComboBox16 = Combo(TabSheetTIFF2, 100, 7, 124, {});
  LabelTiffColors2 = NewLabel(TabSheetTIFF2, 8, 38, "Colors:");
  ComboBox17 = Combo(TabSheetTIFF2, 100, 35, 80, {"2", "16", "256", "16M"});
  ComboBox16->OnChange = [this](TObject* s) { ComboBox16Change(s); };
  ComboBox17->OnChange = [this](TObject* s) { ComboBox16Change(s); };
}

void TfIOPreviews::BuildGifPages() {
  TabSheetGIF1 = NewPage("TabSheetGIF1", "GIF");
  LabelGifColors1 = NewLabel(TabSheetGIF1, 8, 10, "Colors:");
  // Item i stands for GifColorBits i + 1, from B/W at 1 bit up to 256 colours at 8; for example,
  // "16" is item 3, which is 4 bits.
  ComboBox5 = Combo(TabSheetGIF1, 100, 7, 70, {"B/W", "4", "8", "16", "32", "64", "128", "256"});
  LabelGifIndex = NewLabel(TabSheetGIF1, 8, 38, "Image index:");
  Edit9 = Place<TEdit>(TabSheetGIF1, 100, 35, 41, 21);
  UpDownGifIndex = Place<TUpDown>(TabSheetGIF1, 141, 35, 15, 21);
  UpDownGifIndex->SetAssociate(Edit9);
  UpDownGifIndex->SetMax(1000);
  CheckBox4 = Place<TCheckBox>(TabSheetGIF1, 8, 64, 106, 17);
  CheckBox4->SetCaption("&Transparent:");
  CheckBox4->SetAlignment(taLeftText);
  LabelGifTransparentColor = NewLabel(TabSheetGIF1, 8, 90, "Transparent color:");
  Panel3 = Place<TPanel>(TabSheetGIF1, 128, 86, 22, 20);
  CheckBox5 = Place<TCheckBox>(TabSheetGIF1, 8, 114, 106, 17);
  CheckBox5->SetCaption("I&nterlaced:");
  CheckBox5->SetAlignment(taLeftText);
  LabelGifBackground = NewLabel(TabSheetGIF1, 8, 140, "Background:");
  Panel4 = Place<TPanel>(TabSheetGIF1, 128, 136, 22, 20);
  GroupGifAdvanced = Place<TGroupBox>(TabSheetGIF1, 238, 2, 258, 104);
  GroupGifAdvanced->SetCaption(" Advanced ");
  LabelGifX = NewLabel(GroupGifAdvanced, 10, 22, "Horz. Position:");
  Edit10 = Place<TEdit>(GroupGifAdvanced, 110, 19, 50, 21);
  LabelGifY = NewLabel(GroupGifAdvanced, 10, 48, "Vert. Position:");
  Edit11 = Place<TEdit>(GroupGifAdvanced, 110, 45, 50, 21);
  LabelGifDelay = NewLabel(GroupGifAdvanced, 10, 74, "Delay time:");
  Edit12 = Place<TEdit>(GroupGifAdvanced, 110, 71, 50, 21);
  LabelGifDelayUnit = NewLabel(GroupGifAdvanced, 166, 74, "1/100 s");
  ComboBox5->OnChange = [this](TObject* s) { ComboBox5Click(s); };
  for (TEdit* e : {Edit9, Edit10, Edit11, Edit12}) e->OnChange = [this](TObject* s) { ComboBox5Click(s); };
  for (TCheckBox* c : {CheckBox4, CheckBox5}) c->OnClick = [this](TObject* s) { ComboBox5Click(s); };
  Panel3->OnClick = [this](TObject* s) { Panel3Click(s); };
  Panel4->OnClick = [this](TObject* s) { Panel4Click(s); };

  TabSheetGIF2 = NewPage("TabSheetGIF2", "GIF");
  LabelGifColors2 = NewLabel(TabSheetGIF2, 8, 10, "Colors:");
  ComboBox18 = Combo(TabSheetGIF2, 100, 7, 70, {"B/W", "4", "8", "16", "32", "64", "128", "256"});
  ComboBox18->OnChange = [this](TObject* s) { ComboBox18Change(s); };
}

void TfIOPreviews::BuildSmallPages() {
  TabSheetBMP1 = NewPage("TabSheetBMP1", "BMP");
  LabelBmpCompression = NewLabel(TabSheetBMP1, 8, 10, "Compression:");
  ComboBox6 = Combo(TabSheetBMP1, 100, 7, 110, {"Uncompressed", "RLE"});
  LabelBmpColors = NewLabel(TabSheetBMP1, 8, 38, "Colors:");
  ComboBox7 = Combo(TabSheetBMP1, 100, 35, 110, {"B/W", "16", "256", "16M", "16M (32bit)"});
  for (TComboBox* c : {ComboBox6, ComboBox7}) c->OnChange = [this](TObject* s) { ComboBox6Change(s); };

  TabSheetPCX1 = NewPage("TabSheetPCX1", "PCX");
  LabelPcxCompression = NewLabel(TabSheetPCX1, 8, 10, "Compression:");
  ComboBox8 = Combo(TabSheetPCX1, 100, 7, 110, {"Uncompressed", "RLE"});
  LabelPcxColors = NewLabel(TabSheetPCX1, 8, 38, "Colors:");
  ComboBox9 = Combo(TabSheetPCX1, 100, 35, 110, {"B/W", "16", "256", "16M"});
  for (TComboBox* c : {ComboBox8, ComboBox9}) c->OnChange = [this](TObject* s) { ComboBox8Change(s); };

  TabSheetPNG1 = NewPage("TabSheetPNG1", "PNG");
  LabelPngColors = NewLabel(TabSheetPNG1, 8, 10, "Colors:");
  ComboBox10 = Combo(TabSheetPNG1, 100, 7, 80, {"B/W", "256", "16M"});
  LabelPngBackground = NewLabel(TabSheetPNG1, 8, 38, "Background:");
  Panel1 = Place<TPanel>(TabSheetPNG1, 100, 35, 22, 20);
  GroupPngAdvanced = Place<TGroupBox>(TabSheetPNG1, 8, 64, 300, 110);
  GroupPngAdvanced->SetCaption(" Advanced ");
  LabelPngFilter = NewLabel(GroupPngAdvanced, 10, 22, "Filter:");
  ComboBox11 = Combo(GroupPngAdvanced, 100, 19, 80, {"None", "Sub", "Paeth"});
  LabelPngCompression = NewLabel(GroupPngAdvanced, 10, 50, "Compression:");
  // The item index goes into PngCompression as it is, "None" being 0.
  ComboBox12 = Combo(GroupPngAdvanced, 100, 47, 80, {"None", "1", "2", "3", "4", "5", "6", "7", "8", "Max"});
  CheckBox6 = Place<TCheckBox>(GroupPngAdvanced, 10, 80, 100, 17);
  CheckBox6->SetCaption("I&nterlaced:");
  for (TComboBox* c : {ComboBox10, ComboBox11, ComboBox12}) c->OnChange = [this](TObject* s) { ComboBox10Change(s); };
  CheckBox6->OnClick = [this](TObject* s) { ComboBox10Change(s); };
  Panel1->OnClick = [this](TObject* s) { Panel1Click(s); };

  TabSheetTGA1 = NewPage("TabSheetTGA1", "TGA");
  LabelTgaColors = NewLabel(TabSheetTGA1, 8, 10, "Colors:");
  ComboBox14 = Combo(TabSheetTGA1, 100, 7, 80, {"B/W", "256", "16M"});
  LabelTgaBackground = NewLabel(TabSheetTGA1, 8, 38, "Background:");
  Panel5 = Place<TPanel>(TabSheetTGA1, 100, 35, 22, 20);
  CheckBox1 = Place<TCheckBox>(TabSheetTGA1, 8, 64, 120, 17);
  CheckBox1->SetCaption("Compression:");
  CheckBox1->SetAlignment(taLeftText);
  LabelTgaName = NewLabel(TabSheetTGA1, 8, 94, "Name:");
  Edit13 = Place<TEdit>(TabSheetTGA1, 100, 91, 170, 21);
  LabelTgaDescription = NewLabel(TabSheetTGA1, 8, 122, "Description:");
  Edit14 = Place<TEdit>(TabSheetTGA1, 100, 119, 170, 21);
  ComboBox14->OnChange = [this](TObject* s) { ComboBox14Click(s); };
  CheckBox1->OnClick = [this](TObject* s) { ComboBox14Click(s); };
  for (TEdit* e : {Edit13, Edit14}) e->OnChange = [this](TObject* s) { ComboBox14Click(s); };
  Panel5->OnClick = [this](TObject* s) { Panel5Click(s); };

  TabSheetJ20001 = NewPage("TabSheetJ20001", "JPEG2000");
  LabelRate = NewLabel(TabSheetJ20001, 8, 10, "Rate:");
  Edit15 = Place<TEdit>(TabSheetJ20001, 100, 7, 41, 21);
  TrackBar1 = Place<TTrackBar>(TabSheetJ20001, 146, 4, 180, 28);
  // Rate in thousandths, from 0 to 1000, as RoundRate gives it.
  TrackBar1->SetMax(1000);
  TrackBar1->SetFrequency(20);
  LabelJ2000Photometric = NewLabel(TabSheetJ20001, 8, 42, "Photometric:");
  ComboBox15 = Combo(TabSheetJ20001, 100, 39, 100, {"GrayScale", "RGB", "YCbCr"});
  Edit15->OnChange = [this](TObject* s) { Edit15Change(s); };
  TrackBar1->OnChange = [this](TObject* s) { TrackBar1Change(s); };
  ComboBox15->OnChange = [this](TObject* s) { TrackBar1Change(s); };
}

TfIOPreviews::TSizeLabels& TfIOPreviews::SizesOf(TTabSheet* sheet) {
  // Finds a sheet's size labels by its place in the same list BuildControls used; an unknown sheet
  // gets the first page's labels.
  TTabSheet* sheets[11] = {TabSheetJPEG1, TabSheetJPEG2, TabSheetTIFF1, TabSheetTIFF2, TabSheetGIF1, TabSheetGIF2,
                           TabSheetBMP1,  TabSheetPCX1,  TabSheetPNG1,  TabSheetTGA1,  TabSheetJ20001};
  for (int i = 0; i < 11; ++i)
    if (sheets[i] == sheet) return Sizes[i];
  return Sizes[0];
}

TTabSheet* TfIOPreviews::PageSheet(TPreviewPage page) const {
  // The sheet a format uses in the current mode: JPEG, TIFF and GIF take their simplified variants
  // when Simplified is set, and pgNone gives nullptr.
  switch (page) {
    case pgJPEG: return Simplified ? TabSheetJPEG2 : TabSheetJPEG1;
    case pgTIFF: return Simplified ? TabSheetTIFF2 : TabSheetTIFF1;
    case pgGIF: return Simplified ? TabSheetGIF2 : TabSheetGIF1;
    case pgBMP: return TabSheetBMP1;
    case pgPCX: return TabSheetPCX1;
    case pgPNG: return TabSheetPNG1;
    case pgTGA: return TabSheetTGA1;
    case pgJ2000: return TabSheetJ20001;
    default: return nullptr;
  }
}

TfIOPreviews::TPreviewPage TfIOPreviews::CurrentPage() const {
  // Maps the active sheet back to its format, whichever variant is showing; no active page gives
  // pgNone.
  TTabSheet* active = PageControl1->ActivePage();
  if (!active) return pgNone;
  if (active == TabSheetJPEG1 || active == TabSheetJPEG2) return pgJPEG;
  if (active == TabSheetTIFF1 || active == TabSheetTIFF2) return pgTIFF;
  if (active == TabSheetGIF1 || active == TabSheetGIF2) return pgGIF;
  if (active == TabSheetBMP1) return pgBMP;
  if (active == TabSheetPCX1) return pgPCX;
  if (active == TabSheetPNG1) return pgPNG;
  if (active == TabSheetTGA1) return pgTGA;
  if (active == TabSheetJ20001) return pgJ2000;
  return pgNone;
}

void TfIOPreviews::SetSizeText(TPreviewPage page, bool compressed, const std::string& text) {
  // Both variants of a page show the size, so a change of mode finds it there.
  std::vector<TTabSheet*> sheets;
  switch (page) {
    case pgJPEG: sheets = {TabSheetJPEG1, TabSheetJPEG2}; break;
    case pgTIFF: sheets = {TabSheetTIFF1, TabSheetTIFF2}; break;
    case pgGIF: sheets = {TabSheetGIF1, TabSheetGIF2}; break;
    default: sheets = {PageSheet(page)}; break;
  }
  for (TTabSheet* s : sheets)
    if (s) (compressed ? SizesOf(s).CompressedValue : SizesOf(s).OriginalValue)->SetCaption(text);
}

// ------------------------------------------------------------ operations ----

bool TfIOPreviews::SelectPages(uint16_t request) {
  // With ppAuto and Params present, the page bit of Params' file type is added; for example,
  // ppAuto with file type 8 becomes ppAuto | ppPNG. The result is false only when the request ends
  // as ppAuto alone, and RunParamsDialog then shows nothing.
  FRequest = request;
  if ((request & ppAuto) && Params) {
    switch (Params->FileType) {
      case 1: FRequest |= ppTIFF; break;
      case 2: FRequest |= ppGIF; break;
      case 3: FRequest |= ppJPEG; break;
      case 4: FRequest |= ppPCX; break;
      case 5: FRequest |= ppBMP; break;
      case 8: FRequest |= ppPNG; break;
      case 11: FRequest |= ppTGA; break;
      case 13:
      case 14: FRequest |= ppJ2000; break;
      default: break;
    }
  }
  return FRequest != ppAuto;
}

// LZW is offered only when the filters hold an LZW compression function.
bool TfIOPreviews::IsLZWAvailable() { return bool(IEFilters().TIFFLZWCompress); }

int TfIOPreviews::CompressionToItem(int code) {
  // Maps a TIFF compression code to its item in the current list. The fax codes return themselves,
  // matching items 1 to 4 in ItemToCompression, and unknown codes give item 0, "Uncompressed". For
  // example, without LZW, itcDeflate gives 7, which is "ZIP" after the shift.
  const bool lzw = IsLZWAvailable();
  switch (code) {
    case itcCCITTHuffman: case itcG3Fax1D: case itcG3Fax2D: case itcG4Fax: return code;
    // Without an encoder the list has no "LZW": the item in its place,
    // "Packbits", stands for it.
    case itcLZW: return lzw ? 5 : 6;
    case itcJPEG: return lzw ? 6 : 5;
    case itcPackBits: return lzw ? 7 : 6;
    case itcDeflate: return lzw ? 8 : 7;
    default: return 0;
  }
}

int TfIOPreviews::ItemToCompression(int item) {
  // The inverse of CompressionToItem. Items past the fax ones are read from the table that matches
  // the LZW state: item 5 is itcLZW with an encoder and itcJPEG without. Item 0 and any
  // out-of-range item give itcNone.
  if (item >= 1 && item <= 4) return item;  // the fax items stand where their codes do
  if (IsLZWAvailable()) {
    static const int codes[] = {itcLZW, itcJPEG, itcPackBits, itcDeflate};
    return item >= 5 && item <= 8 ? codes[item - 5] : itcNone;
  }
  static const int codes[] = {itcJPEG, itcPackBits, itcDeflate};
  return item >= 5 && item <= 7 ? codes[item - 5] : itcNone;
}

void TfIOPreviews::FillTiffCompressionItems() {
  // Refills both TIFF compression lists from kTiffCompressions. FormActivate runs it before the
  // values are shown, so the item indices land on the right entries.
  const bool lzw = IsLZWAvailable();
  for (TComboBox* box : {ComboBox2, ComboBox16}) {
    box->Items()->Clear();
    for (const char* item : kTiffCompressions)
      if (lzw || std::string(item) != "LZW") box->Items()->Add(item);
  }
}

void TfIOPreviews::ApplyLanguage(TMsgLanguage l) {
  // Each caption takes the numbered word from the language table in the given form. Controls with
  // the same text share a number, and an empty word keeps the English caption.
  Translate(this, l, 37, wfPlain);
  Translate(Label1, l, 1, wfColon);
  Translate(Label2, l, 2, wfColon);
  Translate(Button1, l, 3, wfPlain);
  Translate(Button2, l, 4, wfPlain);
  Translate(btnPreview, l, 0, wfPlain);
  Translate(chkLockPreview, l, 5, wfPlain);
  Translate(btnApply, l, 120, wfPlain);
  for (TLabel* c : {LabelJpegQuality1, LabelJpegQuality2}) Translate(c, l, 38, wfColon);
  Translate(LabelDct, l, 39, wfColon);
  Translate(LabelSmoothing, l, 40, wfColon);
  Translate(CheckBox2, l, 42, wfPlain);
  Translate(CheckBox3, l, 46, wfPlain);
  for (TSizeLabels& s : Sizes) {
    Translate(s.OriginalCaption, l, 43, wfColon);
    Translate(s.CompressedCaption, l, 44, wfColon);
  }
  for (TGroupBox* g : {GroupJpegAdvanced, GroupGifAdvanced, GroupPngAdvanced}) Translate(g, l, 45, wfPadded);
  for (TLabel* c : {LabelJpegPhotometric, LabelJ2000Photometric, LabelTiffPhotometric}) Translate(c, l, 49, wfColon);
  Translate(LabelRate, l, 123, wfColon);
  for (TLabel* c : {LabelTiffCompression1, LabelTiffCompression2, LabelBmpCompression, LabelPcxCompression,
                    LabelPngCompression})
    Translate(c, l, 47, wfColon);
  Translate(CheckBox1, l, 47, wfColon);
  for (TLabel* c : {LabelTiffIndex, LabelGifIndex}) Translate(c, l, 48, wfColon);
  Translate(GroupScanned, l, 50, wfPadded);
  for (TLabel* c : {LabelTiffName, LabelTgaName}) Translate(c, l, 51, wfColon);
  for (TLabel* c : {LabelTiffDescription, LabelTgaDescription}) Translate(c, l, 52, wfColon);
  Translate(LabelTiffPageName, l, 53, wfColon);
  Translate(LabelTiffPageNumber, l, 54, wfColon);
  Translate(LabelTiffOf, l, 55, wfPlain);
  Translate(LabelTiffX, l, 56, wfColon);
  Translate(LabelTiffY, l, 57, wfColon);
  for (TLabel* c : {LabelTiffColors1, LabelTiffColors2, LabelGifColors1, LabelGifColors2, LabelBmpColors,
                    LabelPcxColors, LabelPngColors, LabelTgaColors})
    Translate(c, l, 58, wfColon);
  Translate(CheckBox4, l, 59, wfColon);
  Translate(LabelGifTransparentColor, l, 60, wfColon);
  Translate(CheckBox5, l, 61, wfColon);
  Translate(CheckBox6, l, 61, wfPlain);
  for (TLabel* c : {LabelGifBackground, LabelPngBackground, LabelTgaBackground}) Translate(c, l, 62, wfColon);
  Translate(LabelGifX, l, 63, wfColon);
  Translate(LabelGifY, l, 64, wfColon);
  Translate(LabelGifDelay, l, 65, wfColon);
  Translate(LabelPngFilter, l, 66, wfColon);
  const std::wstring cancel = GetLanguageWord(4, l);
  // The translated Cancel word is also kept, with an accelerator prefix, for the palette dialog's
  // button.
  if (!cancel.empty()) CancelCaption = L"&" + cancel;
}

void TfIOPreviews::LoadFromParams() {
  // Fills FWork from Params; without Params nothing changes.
  if (!Params) return;
  const TIOParamsVals& p = *Params;
  TIOPreviewWorkingCopy& w = FWork;
  w.JpegQuality = p.JpegQuality;
  w.JpegColorSpace = p.JpegColorSpace;
  // A DCT method above 2 is not copied, so FWork keeps its previous one.
  if (p.JpegDctMethod <= 2) w.JpegDctMethod = p.JpegDctMethod;
  w.JpegOptimalHuffman = p.JpegOptimalHuffman;
  w.JpegProgressive = p.JpegProgressive;
  w.JpegSmoothing = p.JpegSmoothing;
  w.J2000Rate = p.J2000Rate;
  w.J2000ColorSpace = p.J2000ColorSpace;
  w.TiffCompression = p.TiffCompression;
  w.TiffPhotometric = p.TiffPhotometric;
  w.TiffImageIndex = p.TiffImageIndex;
  w.TiffXPos = p.TiffXPos;
  w.TiffYPos = p.TiffYPos;
  w.TiffDocumentName = p.TiffDocumentName;
  w.TiffImageDescription = p.TiffImageDescription;
  w.TiffPageName = p.TiffPageName;
  w.TiffPageNumber = p.TiffPageNumber;
  w.TiffPageCount = p.TiffPageCount;
  w.BitsPerSample = p.BitsPerSample;
  w.SamplesPerPixel = p.SamplesPerPixel;
  w.GifImageIndex = p.GifImageIndex;
  w.GifXPos = p.GifXPos;
  w.GifYPos = p.GifYPos;
  w.GifDelay = p.GifDelay;
  w.GifTransparent = p.GifTransparent;
  w.GifTransparentColor = p.GifTransparentColor;
  w.GifBackground = p.GifBackground;
  w.GifInterlaced = p.GifInterlaced;
  w.GifColorBits = p.BitsPerSample;
  w.BmpCompression = p.BmpCompression;
  // The BMP and PCX colour items come from samples and bits; for example, one 8-bit sample gives
  // item 2, "256". A combination not listed leaves the previous item.
  const int bits = p.BitsPerSample, samples = p.SamplesPerPixel;
  if (samples == 1) {
    if (bits == 1) w.BmpColors = 0;
    else if (bits == 4) w.BmpColors = 1;
    else if (bits == 8) w.BmpColors = 2;
  } else if (samples == 3 && (bits == 5 || bits == 8)) {
    w.BmpColors = 3;
  }
  w.PcxCompression = p.PcxCompression;
  if (samples == 1) {
    if (bits == 1) w.PcxColors = 0;
    else if (bits == 4) w.PcxColors = 1;
    else if (bits == 8) w.PcxColors = 2;
  } else if (samples == 3) {
    w.PcxColors = 3;
  }
  // PNG: one 1-bit sample is B/W, any other single sample is 256, and anything else is 16M. Targa
  // takes the same item.
  w.PngColors = samples == 1 ? (bits == 1 ? 0 : 1) : 2;
  w.PngInterlaced = p.PngInterlaced;
  w.PngFilter = p.PngFilter;
  w.PngCompression = p.PngCompression;
  w.PngBackground = p.PngBackground;
  w.TgaColors = w.PngColors;
  w.TgaBackground = p.TgaKeyColor;
  w.TgaCompressed = p.TgaCompressed;
  w.TgaName = p.TgaJobName;
  w.TgaDescription = p.TgaImageID;
}

// The TIFF page: the compression and the colour choice from samples and bits.
void TfIOPreviews::ShowTiffValues() {
  TIOPreviewWorkingCopy& w = FWork;
  if (Simplified) {
    ComboBox16->SetItemIndex(CompressionToItem(w.TiffCompression));
    // The simplified page also writes FWork: a fax compression forces one 1-bit sample and JPEG
    // three 8-bit samples, and these values are what the preview and OK then use.
    if (w.TiffCompression >= itcCCITTHuffman && w.TiffCompression <= itcG4Fax) {
      w.BitsPerSample = 1;
      w.SamplesPerPixel = 1;
    } else if (w.TiffCompression == itcJPEG) {
      w.BitsPerSample = 8;
      w.SamplesPerPixel = 3;
    }
    // Colour item from samples and bits. For example, one 3-bit sample shows item 1, "16"; a pair
    // not listed leaves the list as it was.
    if (w.SamplesPerPixel == 1) {
      if (w.BitsPerSample == 1) ComboBox17->SetItemIndex(0);
      else if (w.BitsPerSample >= 2 && w.BitsPerSample <= 4) ComboBox17->SetItemIndex(1);
      else if (w.BitsPerSample >= 5 && w.BitsPerSample <= 8) ComboBox17->SetItemIndex(2);
    } else if (w.SamplesPerPixel == 3 && w.BitsPerSample == 8) {
      ComboBox17->SetItemIndex(3);
    }
    return;
  }
  if (w.SamplesPerPixel == 1) {
    if (w.BitsPerSample == 1) ComboBox4->SetItemIndex(0);
    else if (w.BitsPerSample >= 2 && w.BitsPerSample <= 4) ComboBox4->SetItemIndex(1);
    else if (w.BitsPerSample >= 5 && w.BitsPerSample <= 8) ComboBox4->SetItemIndex(2);
    else if (w.BitsPerSample == 16) ComboBox4->SetItemIndex(3);
  } else if (w.SamplesPerPixel == 3 && w.BitsPerSample == 8) {
    ComboBox4->SetItemIndex(4);
  }
  ComboBox2->SetItemIndex(CompressionToItem(w.TiffCompression));
  Edit1->SetText(std::to_string(w.TiffImageIndex));
  // The photometric value is used as the item index directly.
  ComboBox3->SetItemIndex(w.TiffPhotometric);
  // The photometric then overrides the colour item. From itpSeparated to itpCIELab it is 16M;
  // other non-grey kinds move B/W up to 16M; the two grey kinds show B/W for 1 bit and 256
  // otherwise.
  if (const int ph = ComboBox3->ItemIndex(); ph >= itpSeparated && ph <= itpCIELab) {
    ComboBox4->SetItemIndex(4);
  } else if (ph != itpWhiteIsZero && ph != itpBlackIsZero) {
    if (ComboBox4->ItemIndex() == 0) ComboBox4->SetItemIndex(4);
  } else {
    ComboBox4->SetItemIndex(w.BitsPerSample == 1 ? 0 : 2);
  }
  Edit4->SetText(w.TiffDocumentName);
  Edit5->SetText(w.TiffImageDescription);
  Edit6->SetText(w.TiffPageName);
  Edit7->SetText(std::to_string(w.TiffPageNumber));
  Edit8->SetText(std::to_string(w.TiffPageCount));
  Edit2->SetText(std::to_string(w.TiffXPos));
  Edit3->SetText(std::to_string(w.TiffYPos));
}

void TfIOPreviews::ShowPageValues() {
  // FReady is false while the controls are set, so their change handlers return at once instead of
  // writing half-shown values back into FWork.
  FReady = false;
  TIOPreviewWorkingCopy& w = FWork;
  const TPreviewPage page = CurrentPage();
  if (TIEBitmap* source = ImageLib1->GetIEBitmap(); source && page != pgNone)
    SetSizeText(page, false, FormatByteSize(source->RowLen() * source->Height(), 102400));
  switch (page) {
    case pgJPEG:
      if (Simplified) {
        Edit16->SetText(std::to_string(w.JpegQuality));
        TrackBar2->SetPosition(w.JpegQuality);
        break;
      }
      Edit22->SetText(std::to_string(w.JpegQuality));
      TrackBar13->SetPosition(w.JpegQuality);
      ComboBox13->SetItemIndex(w.JpegColorSpace);
      ComboBox1->SetItemIndex(w.JpegDctMethod);
      CheckBox2->SetChecked(w.JpegOptimalHuffman);
      CheckBox3->SetChecked(w.JpegProgressive);
      Edit23->SetText(std::to_string(w.JpegSmoothing));
      break;
    case pgJ2000:
      Edit15->SetText(std::to_string(RoundRate(w.J2000Rate)));
      TrackBar1->SetPosition(RoundRate(w.J2000Rate));
      ComboBox15->SetItemIndex(w.J2000ColorSpace);
      break;
    case pgTIFF:
      ShowTiffValues();
      break;
    case pgGIF:
      if (Simplified) {
        // GIF items stand for GifColorBits - 1.
        ComboBox18->SetItemIndex(w.GifColorBits - 1);
        break;
      }
      ComboBox5->SetItemIndex(w.GifColorBits - 1);
      Edit9->SetText(std::to_string(w.GifImageIndex));
      CheckBox4->SetChecked(w.GifTransparent);
      CheckBox5->SetChecked(w.GifInterlaced);
      LabelGifTransparentColor->SetEnabled(w.GifTransparent);
      Panel3->SetEnabled(w.GifTransparent);
      Panel3->SetColor(ColorOf(w.GifTransparentColor));
      Panel4->SetColor(ColorOf(w.GifBackground));
      Edit10->SetText(std::to_string(w.GifXPos));
      Edit11->SetText(std::to_string(w.GifYPos));
      Edit12->SetText(std::to_string(w.GifDelay));
      break;
    case pgBMP:
      ComboBox6->SetItemIndex(w.BmpCompression);
      ComboBox7->SetItemIndex(w.BmpColors);
      break;
    case pgPCX:
      ComboBox8->SetItemIndex(w.PcxCompression ? 1 : 0);
      ComboBox9->SetItemIndex(w.PcxColors);
      break;
    case pgPNG:
      ComboBox10->SetItemIndex(w.PngColors);
      CheckBox6->SetChecked(w.PngInterlaced);
      Panel1->SetColor(ColorOf(w.PngBackground));
      ComboBox11->SetItemIndex(w.PngFilter);
      ComboBox12->SetItemIndex(w.PngCompression);
      break;
    case pgTGA:
      ComboBox14->SetItemIndex(w.TgaColors);
      Panel5->SetColor(ColorOf(w.TgaBackground));
      CheckBox1->SetChecked(w.TgaCompressed);
      Edit13->SetText(w.TgaName);
      Edit14->SetText(w.TgaDescription);
      break;
    case pgNone: break;
  }
  FReady = true;
}

// ------------------------------------------------------------- previews ----

TImageLibIO& TfIOPreviews::SourceIO() { return *ImageLib1->GetIO(); }
TIOParamsVals& TfIOPreviews::SourceParams() { return ImageLib1->GetIO()->Params(); }
TIOParamsVals& TfIOPreviews::ResultParams() { return ImageLib2->GetIO()->Params(); }

bool TfIOPreviews::CopySourceToResult() {
  // Copies the source view into the result view. A failure changes the form caption and returns
  // false, so no reduction runs on the result.
  try {
    ImageLib2->Assign(ImageLib1);
    return true;
  } catch (const std::exception&) {
    SetCaption("Result can not be shown but parameters may be entered");
    return false;
  }
}

void TfIOPreviews::PaletteReduction() {
  TIOParamsVals& result = ResultParams();
  // The result takes the source params, which the preview has just set to the chosen bits and
  // samples.
  result.Assign(&SourceParams());
  const int64_t n = ColorCountForBits(result.BitsPerSample, result.SamplesPerPixel);
  result.FreePalette();
  // Above 256 colours the palette stays freed. Otherwise a palette of that many entries is
  // allocated, and ConvertToPalette fills it while reducing the result bitmap, which gives the GIF
  // colour pickers their entries.
  if (n > 256) return;
  result.Palette.assign(size_t(n), TRGB{});
  result.PaletteCount = int32_t(n);
  ImageLib2->GetProc()->ConvertToPalette(int(n), result.Palette.data(), MonoConversion != 0);
}

void TfIOPreviews::PlainReduction() {
  TIOParamsVals& result = ResultParams();
  result.Assign(&SourceParams());
  const int64_t n = ColorCountForBits(result.BitsPerSample, result.SamplesPerPixel);
  // Same as PaletteReduction without keeping a palette; above 256 colours the result stays as
  // copied.
  if (n <= 256) ImageLib2->GetProc()->ConvertTo(int(n), MonoConversion != 0);
}

void TfIOPreviews::SyncResultView() {
  // Paint is locked so the zoom and scroll changes repaint once.
  ImageLib2->LockPaint();
  ImageLib2->SetZoom(ImageLib1->Zoom());
  ImageLib2->SetViewXY(ImageLib1->ViewX(), ImageLib1->ViewY());
  ImageLib2->UnlockPaint();
}

// JPEG: the picture is saved and read back, so the preview shows the loss.
void TfIOPreviews::PreviewJpeg(TMemoryStream& memory) {
  TImageLibIO& io = SourceIO();
  TIOParamsVals& src = SourceParams();
  const TIOPreviewWorkingCopy& w = FWork;
  // The save maps its progress into 0-50 and the load into 50-100: a divisor of 2 halves each
  // percentage, and the offset of 50 is added for the load. For example, 60% while loading shows
  // 80.
  FProgressDivisor = 2;
  // FWork goes into the source view's own params, not Params, so Cancel leaves Params as it was.
  src.JpegQuality = w.JpegQuality;
  src.JpegColorSpace = TIOJpegColorSpace(w.JpegColorSpace);
  if (w.JpegDctMethod >= 0 && w.JpegDctMethod <= 2) src.JpegDctMethod = TIOJpegDctMethod(w.JpegDctMethod);
  src.JpegOptimalHuffman = w.JpegOptimalHuffman;
  src.JpegSmoothing = w.JpegSmoothing;
  src.JpegProgressive = w.JpegProgressive;
  io.SaveJPEGStream(memory);
  SetSizeText(pgJPEG, true, FormatByteSize(memory.Size(), 102400));
  memory.SetPosition(0);
  FProgressOffset = 50;
  ImageLib2->GetIO()->LoadJPEGStream(memory);
}

// TIFF: the size of the file, and the source reduced as the colour choice asks.
void TfIOPreviews::PreviewTiff(TStream& null) {
  TImageLibIO& io = SourceIO();
  TIOParamsVals& src = SourceParams();
  const TIOPreviewWorkingCopy& w = FWork;
  FProgressDivisor = 1;
  // The LZW codecs come from Params, and the source keeps its own when there is no Params.
  src.TiffLZWDecoder = Params ? Params->TiffLZWDecoder : src.TiffLZWDecoder;
  src.TiffLZWEncoder = Params ? Params->TiffLZWEncoder : src.TiffLZWEncoder;
  src.TiffCompression = w.TiffCompression;
  src.TiffPhotometric = w.TiffPhotometric;
  src.SamplesPerPixel = w.SamplesPerPixel;
  src.BitsPerSample = w.BitsPerSample;
  io.SaveTIFFStream(null);
  // Only the size of this save is used; an abort shows "---".
  SetSizeText(pgTIFF, true, io.Aborting() ? "---" : FormatByteSize(null.Size(), 102400));
  // The result is the source reduced, not a decoded TIFF.
  if (!CopySourceToResult()) return;
  ResultParams().Assign(&src);
  // Grey 8-bit single-sample output is converted to grey with no palette. Other photometrics below
  // itpSeparated are reduced to a palette, and itpSeparated and beyond keep the plain copy.
  if (w.TiffPhotometric <= itpBlackIsZero && w.BitsPerSample == 8 && w.SamplesPerPixel == 1) {
    ImageLib2->GetProc()->ConvertToGray();
    ResultParams().FreePalette();
  } else if (w.TiffPhotometric < itpSeparated) {
    PaletteReduction();
  }
}

void TfIOPreviews::ComputePreview() {
  // Does nothing until FormActivate has finished its setup.
  if (!FActivated) return;
  THourGlass hourGlass;
  TMemoryStream memory;
  TNulStream null;
  TImageLibIO& io = SourceIO();
  TIOParamsVals& src = SourceParams();
  const TIOPreviewWorkingCopy& w = FWork;
  io.SetMonoConversion(MonoConversion);
  // Every save starts its progress at 0; PreviewJpeg and the JPEG2000 case move it to 50 for the
  // read-back.
  FProgressOffset = 0;
  const TPreviewPage page = CurrentPage();
  auto size = [](TStream& s) { return FormatByteSize(s.Size(), 102400); };
  switch (page) {
    case pgJPEG:
      PreviewJpeg(memory);
      break;
    case pgJ2000:
      FProgressDivisor = 2;
      src.J2000Rate = w.J2000Rate;
      src.J2000ColorSpace = uint8_t(w.J2000ColorSpace);
      // JPEG2000 previews are always saved as three 8-bit samples, whatever the colour space.
      src.BitsPerSample = 8;
      src.SamplesPerPixel = 3;
      io.SaveJ2KStream(memory);
      SetSizeText(pgJ2000, true, io.Aborting() ? "---" : size(memory));
      memory.SetPosition(0);
      FProgressOffset = 50;
      ImageLib2->GetIO()->LoadJ2KStream(memory);
      break;
    case pgTIFF:
      PreviewTiff(null);
      break;
    case pgGIF:
      FProgressDivisor = 1;
      // GIF is saved as one sample of the chosen colour bits.
      src.BitsPerSample = w.GifColorBits;
      src.SamplesPerPixel = 1;
      src.GifInterlaced = w.GifInterlaced;
      io.SaveGIFStream(null);
      SetSizeText(pgGIF, true, io.Aborting() ? "---" : size(null));
      if (CopySourceToResult()) PaletteReduction();
      break;
    case pgBMP:
    case pgPCX: {
      // The colour item is clamped to the list length, 5 BMP items or 4 PCX ones, before it
      // indexes kBmpColors.
      const int item = std::clamp(page == pgBMP ? w.BmpColors : w.PcxColors, 0, page == pgBMP ? 4 : 3);
      src.BitsPerSample = kBmpColors[item][0];
      src.SamplesPerPixel = kBmpColors[item][1];
      if (page == pgBMP) {
        src.BmpCompression = w.BmpCompression;
        io.SaveBMPStream(null);
      } else {
        src.PcxCompression = w.PcxCompression;
        io.SavePCXStream(null);
      }
      SetSizeText(page, true, io.Aborting() ? "---" : size(null));
      if (CopySourceToResult()) PlainReduction();
      break;
    }
    case pgPNG:
    case pgTGA: {
      const int item = std::clamp(page == pgPNG ? w.PngColors : w.TgaColors, 0, 2);
      src.BitsPerSample = kPngColors[item][0];
      src.SamplesPerPixel = kPngColors[item][1];
      if (page == pgPNG) {
        src.PngInterlaced = w.PngInterlaced;
        src.PngFilter = uint8_t(w.PngFilter);
        src.PngCompression = w.PngCompression;
        io.SavePNGStream(null);
      } else {
        src.TgaCompressed = w.TgaCompressed;
        io.SaveTGAStream(null);
      }
      SetSizeText(page, true, io.Aborting() ? "---" : size(null));
      if (CopySourceToResult()) PaletteReduction();
      break;
    }
    case pgNone: break;
  }
  // Progress is reset and hidden whatever page ran, and the result view is lined up with the
  // source.
  pbrPreview->SetPosition(0);
  pbrPreview->SetVisible(false);
  SyncResultView();
}

void TfIOPreviews::SchedulePreview() {
  // Acts only with the lock on. Turning the timer off and on restarts its 750 ms interval.
  if (!chkLockPreview->Checked()) return;
  tmrApplyAct->SetEnabled(false);
  tmrApplyAct->SetEnabled(true);
}

// ------------------------------------------------------------- handlers ----

void TfIOPreviews::FormActivate(TObject*) {
  FReady = true;
  chkLockPreview->SetChecked(LockPreviewDefault);
  btnPreview->SetEnabled(!chkLockPreview->Checked());
  btnPreview->SetVisible(!chkLockPreview->Checked());
  // The page control is hidden while its tabs are rearranged. All tabs are hidden, then each
  // format is shown whose bit, or ppAll, is in FRequest.
  PageControl1->SetVisible(false);
  for (int i = 0; i < PageControl1->PageCount(); ++i) PageControl1->Pages(i)->SetTabVisible(false);
  TIEFileFormatInfo* entry = Params ? FindFileFormatByType(Params->FileType) : nullptr;
  TTabSheet* active = nullptr;
  for (int p = pgJPEG; p <= pgJ2000; ++p) {
    TTabSheet* sheet = PageSheet(TPreviewPage(p));
    if (!(FRequest & (ppAll | kPageBits[p]))) continue;
    sheet->SetTabVisible(true);
    // The page for Params' file type becomes active when its format entry names that page;
    // otherwise the first visible tab is used, or none.
    if (entry && (entry->DialogPage & kPageBits[p])) active = sheet;
  }
  if (active) PageControl1->SetActivePage(active);
  else if (!PageControl1->VisibleTabs().empty()) PageControl1->SetActivePage(PageControl1->VisibleTabs().front());
  else PageControl1->SetActivePage(nullptr);
  if (Simplified) ArrangeSimplified();
  // Filled before the values are shown, since CompressionToItem indexes the current list.
  FillTiffCompressionItems();
  for (TImageLibView* v : {ImageLib1, ImageLib2}) {
    v->SetChessboardStyle(12, bsSolid);
    v->SetBackground(clBtnFace);
    v->SetBackgroundStyle(iebsSolid);
  }
  PageControl1->SetVisible(true);
  LoadFromParams();
  ShowPageValues();
  ImageLib1->Fit();
  Application->ProcessMessages();
  // PageControl1Change reloads and shows the values. Its preview call returns because FActivated
  // is still false, so the single preview runs after the flag is set.
  PageControl1Change(PageControl1);
  FActivated = true;
  ComputePreview();
}

void TfIOPreviews::ArrangeSimplified() {
  // Every page used in simplified mode gets the same size-label layout.
  auto moveSizes = [this](TTabSheet* sheet) {
    TSizeLabels& s = SizesOf(sheet);
    s.OriginalCaption->SetTop(61);
    s.CompressedCaption->SetTop(61);
    s.OriginalValue->SetTop(77);
    s.CompressedValue->SetTop(77);
    // Side by side: caption over value, one pair to the right of the other.
    s.OriginalCaption->SetLeft(8);
    s.OriginalValue->SetLeft(8);
    s.CompressedCaption->SetLeft(160);
    s.CompressedValue->SetLeft(160);
  };
  for (TTabSheet* sheet : {TabSheetJPEG2, TabSheetTIFF2, TabSheetGIF2, TabSheetBMP1, TabSheetPCX1, TabSheetPNG1,
                           TabSheetTGA1, TabSheetJ20001})
    moveSizes(sheet);
  // The lock box moves with the screen density; at 96 pixels per inch it lands at 310.
  chkLockPreview->SetTop(int(Screen->PixelsPerInch() * 3.2291666666666667));
  // Controls left off the simplified pages are hidden. Their FWork values still come from Params
  // and go back on OK.
  for (TControl* c : std::initializer_list<TControl*>{LabelPngBackground, Panel1, GroupPngAdvanced, LabelTgaBackground,
                                                      Panel5, LabelTgaName, Edit13, LabelTgaDescription, Edit14,
                                                      LabelJ2000Photometric, ComboBox15})
    c->SetVisible(false);
}

void TfIOPreviews::FormResize(TObject*) {
  // Only background styles 1 (striped) and 2 (brushed) are painted into Image1's bitmap at its
  // current size; any other value leaves it as it is.
  if (IEDialogBackground != 1 && IEDialogBackground != 2) return;
  TBitmap* bitmap = Image1->Picture()->Bitmap();
  if (IEDialogBackground == 1) FillStripedBackground(*bitmap, Image1->Width(), Image1->Height());
  else FillBrushedBackground(*bitmap, Image1->Width(), Image1->Height());
  Image1->Invalidate();
}

// FReady stays false until PageControl1Change has reloaded the values.
void TfIOPreviews::PageControl1Changing(TObject*, bool&) { FReady = false; }

// Switching pages reloads FWork from Params, so changes on the previous page not yet written by OK
// or Apply are replaced. Apply is disabled again.
void TfIOPreviews::PageControl1Change(TObject*) {
  FReady = true;
  LoadFromParams();
  ShowPageValues();
  if (chkLockPreview->Checked()) ComputePreview();
  btnApply->SetEnabled(false);
}

void TfIOPreviews::ImageLib1ViewChange(TObject*) { SyncResultView(); }

void TfIOPreviews::ImageLib1Progress(TObject*, int percent) {
  // The divisor is at least 1, so a zero never divides.
  pbrPreview->SetPosition(percent / std::max(1, FProgressDivisor) + FProgressOffset);
  pbrPreview->SetVisible(true);
}

void TfIOPreviews::Button1Click(TObject*) {
  // Writes only the current page's values from FWork into Params, then FileType from kPageTypes,
  // so OK also picks the format. With no page, nothing is written.
  if (!Params) return;
  TIOParamsVals& p = *Params;
  const TIOPreviewWorkingCopy& w = FWork;
  const TPreviewPage page = CurrentPage();
  switch (page) {
    case pgJPEG:
      p.JpegQuality = w.JpegQuality;
      p.JpegColorSpace = TIOJpegColorSpace(w.JpegColorSpace);
      if (w.JpegDctMethod >= 0 && w.JpegDctMethod <= 2) p.JpegDctMethod = TIOJpegDctMethod(w.JpegDctMethod);
      p.JpegOptimalHuffman = w.JpegOptimalHuffman;
      p.JpegProgressive = w.JpegProgressive;
      p.JpegSmoothing = w.JpegSmoothing;
      break;
    case pgJ2000:
      p.J2000Rate = w.J2000Rate;
      p.BitsPerSample = 8;
      // Colour space 0, the first item "GrayScale", saves one sample; any other saves three.
      p.SamplesPerPixel = w.J2000ColorSpace == 0 ? 1 : 3;
      p.J2000ColorSpace = uint8_t(std::clamp(w.J2000ColorSpace, 0, 2));
      break;
    case pgTIFF:
      p.TiffCompression = w.TiffCompression;
      p.TiffPhotometric = w.TiffPhotometric;
      // The image index goes both through SetImageIndex and into the format's own field.
      p.SetImageIndex(w.TiffImageIndex);
      p.TiffImageIndex = w.TiffImageIndex;
      p.TiffXPos = w.TiffXPos;
      p.TiffYPos = w.TiffYPos;
      p.TiffDocumentName = w.TiffDocumentName;
      p.TiffImageDescription = w.TiffImageDescription;
      p.TiffPageName = w.TiffPageName;
      p.TiffPageNumber = w.TiffPageNumber;
      p.TiffPageCount = w.TiffPageCount;
      p.BitsPerSample = w.BitsPerSample;
      p.SamplesPerPixel = w.SamplesPerPixel;
      break;
    case pgGIF:
      p.SetImageIndex(w.GifImageIndex);
      p.GifImageIndex = w.GifImageIndex;
      p.GifXPos = w.GifXPos;
      p.GifYPos = w.GifYPos;
      p.GifDelay = w.GifDelay;
      p.GifTransparent = w.GifTransparent;
      p.GifTransparentColor = w.GifTransparentColor;
      p.GifBackground = w.GifBackground;
      p.GifInterlaced = w.GifInterlaced;
      p.BitsPerSample = w.GifColorBits;
      break;
    case pgBMP:
    case pgPCX: {
      const int item = std::clamp(page == pgBMP ? w.BmpColors : w.PcxColors, 0, 4);
      if (page == pgBMP) p.BmpCompression = w.BmpCompression;
      else p.PcxCompression = w.PcxCompression;
      p.BitsPerSample = kBmpColors[item][0];
      p.SamplesPerPixel = kBmpColors[item][1];
      break;
    }
    case pgPNG:
    case pgTGA: {
      const int item = std::clamp(page == pgPNG ? w.PngColors : w.TgaColors, 0, 2);
      p.BitsPerSample = kPngColors[item][0];
      p.SamplesPerPixel = kPngColors[item][1];
      if (page == pgPNG) {
        p.PngInterlaced = w.PngInterlaced;
        p.PngFilter = uint8_t(w.PngFilter);
        p.PngCompression = w.PngCompression;
        p.PngBackground = w.PngBackground;
      } else {
        p.TgaKeyColor = w.TgaBackground;
        p.TgaCompressed = w.TgaCompressed;
        p.TgaJobName = w.TgaName;
        p.TgaImageID = w.TgaDescription;
      }
      break;
    }
    case pgNone: return;
  }
  p.FileType = kPageTypes[page];
}

void TfIOPreviews::btnApplyClick(TObject* sender) {
  // Apply writes Params as OK does but keeps the dialog open.
  Button1Click(sender);
  btnApply->SetEnabled(false);
}

void TfIOPreviews::btnPreviewClick(TObject*) { ComputePreview(); }

void TfIOPreviews::SpeedButton1Click(TObject*) {
  // Before activation, only the preview button's visibility follows the box. Afterwards, turning
  // the lock on previews at once, and the preview button is hidden and disabled while the lock is
  // on.
  if (!FReady && !FActivated) {
    btnPreview->SetVisible(!chkLockPreview->Checked());
    return;
  }
  if (chkLockPreview->Checked()) ComputePreview();
  btnPreview->SetVisible(!chkLockPreview->Checked());
  btnPreview->SetEnabled(!chkLockPreview->Checked());
}

void TfIOPreviews::tmrApplyActTimer(TObject*) {
  // Switched off before the preview, so it fires once per burst of changes.
  tmrApplyAct->SetEnabled(false);
  ComputePreview();
  ImageLib2->Invalidate();
}

// The page handlers keep the working copy in step with the controls.

void TfIOPreviews::TrackBar13Change(TObject*) {
  if (!FReady) return;
  TIOPreviewWorkingCopy& w = FWork;
  // Non-numeric smoothing counts as 0. The quality is taken from the track bar, not the edit.
  const int smoothing = StringToIntDefault(Edit23->Text(), 0);
  const int quality = TrackBar13->Position();
  const int colorSpace = ComboBox13->ItemIndex(), dct = ComboBox1->ItemIndex();
  const bool huffman = CheckBox2->Checked(), progressive = CheckBox3->Checked();
  // When nothing changed, there is no preview and Apply is left as it is.
  if (quality == w.JpegQuality && colorSpace == w.JpegColorSpace && dct == w.JpegDctMethod &&
      huffman == w.JpegOptimalHuffman && smoothing == w.JpegSmoothing && progressive == w.JpegProgressive)
    return;
  w.JpegQuality = quality;
  w.JpegColorSpace = colorSpace;
  w.JpegDctMethod = dct;
  w.JpegOptimalHuffman = huffman;
  w.JpegSmoothing = smoothing;
  w.JpegProgressive = progressive;
  // Edit22 is rewritten with FReady false so Edit22Change does not run back into this handler.
  FReady = false;
  Edit22->SetText(std::to_string(quality));
  FReady = true;
  SchedulePreview();
  btnApply->SetEnabled(true);
}

void TfIOPreviews::Edit22Change(TObject* sender) {
  if (!FReady) return;
  // Non-numeric quality counts as 50. The track bar is moved with FReady false and
  // TrackBar13Change is called directly, so the change is handled once.
  const int quality = StringToIntDefault(Edit22->Text(), 50);
  const int smoothing = StringToIntDefault(Edit23->Text(), 0);
  if (quality != FWork.JpegQuality || smoothing != FWork.JpegSmoothing) {
    FReady = false;
    TrackBar13->SetPosition(quality);
    FReady = true;
    TrackBar13Change(sender);
  }
  btnApply->SetEnabled(true);
}

void TfIOPreviews::TrackBar2Change(TObject*) {
  if (!FReady) return;
  const int quality = TrackBar2->Position();
  if (quality == FWork.JpegQuality) return;
  FWork.JpegQuality = quality;
  FReady = false;
  Edit16->SetText(std::to_string(quality));
  FReady = true;
  SchedulePreview();
  btnApply->SetEnabled(true);
}

void TfIOPreviews::Edit16Change(TObject* sender) {
  if (!FReady) return;
  // Non-numeric quality counts as 50; the rest follows Edit22Change on the simplified controls.
  const int quality = StringToIntDefault(Edit16->Text(), 50);
  if (quality != FWork.JpegQuality) {
    FReady = false;
    TrackBar2->SetPosition(quality);
    FReady = true;
    TrackBar2Change(sender);
  }
  btnApply->SetEnabled(true);
}

void TfIOPreviews::TrackBar1Change(TObject*) {
  if (!FReady) return;
  TIOPreviewWorkingCopy& w = FWork;
  const int position = TrackBar1->Position(), item = ComboBox15->ItemIndex();
  if (position == RoundRate(w.J2000Rate) && item == w.J2000ColorSpace) return;
  // For example, position 250 gives rate 0.25.
  w.J2000Rate = position / 1000.0;
  w.J2000ColorSpace = item;
  FReady = false;
  Edit15->SetText(std::to_string(RoundRate(w.J2000Rate)));
  FReady = true;
  SchedulePreview();
  btnApply->SetEnabled(true);
}

void TfIOPreviews::Edit15Change(TObject* sender) {
  if (!FReady) return;
  // Non-numeric text counts as 1000, which is rate 1.0.
  const double x = StringToIntDefault(Edit15->Text(), 1000) / 1000.0;
  if (x != FWork.J2000Rate) {
    FReady = false;
    TrackBar1->SetPosition(int(x * 1000));
    FReady = true;
    TrackBar1Change(sender);
  }
  btnApply->SetEnabled(true);
}

void TfIOPreviews::ComboBox2Click(TObject* sender) {
  if (!FReady) return;
  TIOPreviewWorkingCopy& w = FWork;
  // The other list is cross-set with FReady false, so the nested change handler returns at once.
  FReady = false;
  if (sender == ComboBox3) {
    switch (ComboBox3->ItemIndex()) {
      // A photometric change picks a fitting colour item: RGB, itpSeparated, YCbCr and CIELab take
      // 16M, the palette takes 256, and grey lowers anything above B/W to 256.
      case itpRGB: case itpSeparated: case itpYCbCr: case itpCIELab: ComboBox4->SetItemIndex(4); break;
      case itpPalette: ComboBox4->SetItemIndex(2); break;
      case itpWhiteIsZero: case itpBlackIsZero:
        if (ComboBox4->ItemIndex() > 0) ComboBox4->SetItemIndex(2);
        break;
      default: break;
    }
  } else if (sender == ComboBox4) {
    const int ph = ComboBox3->ItemIndex();
    switch (ComboBox4->ItemIndex()) {
      case 0:
        // A colour change adjusts the photometric: B/W turns a non-grey kind into itpBlackIsZero;
        // 16 colours selects the palette; 256 selects it from RGB or from anything past the
        // palette.
        if (ph > itpBlackIsZero) ComboBox3->SetItemIndex(itpBlackIsZero);
        break;
      case 1: ComboBox3->SetItemIndex(itpPalette); break;
      case 2:
        if (ph == itpRGB || ph > itpPalette) ComboBox3->SetItemIndex(itpPalette);
        break;
      default: break;
    }
  }
  FReady = true;
  // A list without a choice keeps the stored value until the user picks one.
  const int compression = ComboBox2->ItemIndex() < 0 ? w.TiffCompression : ItemToCompression(ComboBox2->ItemIndex());
  const int photometric = ComboBox3->ItemIndex() < 0 ? w.TiffPhotometric : ComboBox3->ItemIndex();
  int samples = w.SamplesPerPixel, bits = w.BitsPerSample;
  // itpSeparated always saves four 8-bit samples. Otherwise the colour item gives samples and
  // bits; for example, "65,536" is one 16-bit sample.
  if (photometric == itpSeparated) {
    samples = 4;
    bits = 8;
  } else if (const int c = ComboBox4->ItemIndex(); c >= 0 && c <= 4) {
    samples = kTiffFullColors[c][0];
    bits = kTiffFullColors[c][1];
  }
  // Only values that change the encoding schedule a preview; the index, positions and texts below
  // are copied on every call.
  if (compression != w.TiffCompression || photometric != w.TiffPhotometric || samples != w.SamplesPerPixel ||
      bits != w.BitsPerSample) {
    w.TiffCompression = uint8_t(compression);
    w.TiffPhotometric = uint8_t(photometric);
    w.SamplesPerPixel = samples;
    w.BitsPerSample = bits;
    SchedulePreview();
  }
  w.TiffImageIndex = StringToIntDefault(Edit1->Text(), 0);
  w.TiffXPos = StringToIntDefault(Edit2->Text(), 0);
  w.TiffYPos = StringToIntDefault(Edit3->Text(), 0);
  w.TiffDocumentName = Edit4->Text();
  w.TiffImageDescription = Edit5->Text();
  w.TiffPageName = Edit6->Text();
  w.TiffPageNumber = StringToIntDefault(Edit7->Text(), 0);
  w.TiffPageCount = StringToIntDefault(Edit8->Text(), 0);
  btnApply->SetEnabled(true);
}

void TfIOPreviews::ComboBox16Change(TObject* sender) {
  if (!FReady) return;
  TIOPreviewWorkingCopy& w = FWork;
  int compression = w.TiffCompression, photometric = w.TiffPhotometric;
  int samples = w.SamplesPerPixel, bits = w.BitsPerSample;
  FReady = false;
  if (sender == ComboBox16) {
    if (ComboBox16->ItemIndex() >= 0) compression = ItemToCompression(ComboBox16->ItemIndex());
    // A fax compression forces B/W with itpBlackIsZero, JPEG forces 16M with itpYCbCr, and the
    // colour list shows the result.
    if (compression >= itcCCITTHuffman && compression <= itcG4Fax) {
      ComboBox17->SetItemIndex(0);
      samples = 1;
      bits = 1;
      photometric = itpBlackIsZero;
    } else if (compression == itcJPEG) {
      ComboBox17->SetItemIndex(3);
      samples = 3;
      bits = 8;
      photometric = itpYCbCr;
    }
  } else if (sender == ComboBox17) {
    if (const int c = ComboBox17->ItemIndex(); c >= 0 && c <= 3) {
      samples = kTiffSimpleColors[c][0];
      bits = kTiffSimpleColors[c][1];
    }
    // A colour of more than one bit under a fax compression sets the compression back to none and
    // the list to "Uncompressed".
    if ((bits > 1 && compression >= itcCCITTHuffman && compression <= itcG4Fax) ||
        (compression == itcJPEG && bits != 8 && samples != 3)) {
      compression = itcNone;
      ComboBox16->SetItemIndex(0);
    }
  }
  FReady = true;
  if (compression != w.TiffCompression || photometric != w.TiffPhotometric || samples != w.SamplesPerPixel ||
      bits != w.BitsPerSample) {
    w.TiffCompression = uint8_t(compression);
    w.TiffPhotometric = uint8_t(photometric);
    w.SamplesPerPixel = samples;
    w.BitsPerSample = bits;
    SchedulePreview();
  }
  btnApply->SetEnabled(true);
}

void TfIOPreviews::ComboBox5Click(TObject*) {
  if (!FReady) return;
  TIOPreviewWorkingCopy& w = FWork;
  // With no item chosen this gives 0, but colorBits is then ignored and FWork keeps its bits.
  const int colorBits = ComboBox5->ItemIndex() + 1;
  const bool interlaced = CheckBox5->Checked();
  if ((ComboBox5->ItemIndex() >= 0 && colorBits != w.GifColorBits) || interlaced != w.GifInterlaced) {
    if (ComboBox5->ItemIndex() >= 0) w.GifColorBits = colorBits;
    w.GifInterlaced = interlaced;
    SchedulePreview();
  }
  w.GifImageIndex = StringToIntDefault(Edit9->Text(), 0);
  w.GifXPos = StringToIntDefault(Edit10->Text(), 0);
  w.GifYPos = StringToIntDefault(Edit11->Text(), 0);
  w.GifDelay = StringToIntDefault(Edit12->Text(), 0);
  w.GifTransparent = CheckBox4->Checked();
  // The transparent-colour picker is usable only while Transparent is checked.
  LabelGifTransparentColor->SetEnabled(w.GifTransparent);
  Panel3->SetEnabled(w.GifTransparent);
  btnApply->SetEnabled(true);
}

void TfIOPreviews::ComboBox18Change(TObject*) {
  if (!FReady) return;
  if (ComboBox18->ItemIndex() >= 0 && ComboBox18->ItemIndex() + 1 != FWork.GifColorBits) {
    FWork.GifColorBits = ComboBox18->ItemIndex() + 1;
    SchedulePreview();
  }
  btnApply->SetEnabled(true);
}

void TfIOPreviews::ComboBox6Change(TObject*) {
  if (!FReady) return;
  const int colors = ComboBox7->ItemIndex() < 0 ? FWork.BmpColors : ComboBox7->ItemIndex();
  // Any item past "Uncompressed" stores 1.
  const uint8_t compression = ComboBox6->ItemIndex() > 0 ? 1 : 0;
  if (colors != FWork.BmpColors || compression != FWork.BmpCompression) {
    FWork.BmpColors = colors;
    FWork.BmpCompression = compression;
    SchedulePreview();
  }
  btnApply->SetEnabled(true);
}

void TfIOPreviews::ComboBox8Change(TObject*) {
  if (!FReady) return;
  const int colors = ComboBox9->ItemIndex() < 0 ? FWork.PcxColors : ComboBox9->ItemIndex();
  const bool compression = ComboBox8->ItemIndex() > 0;
  if (colors != FWork.PcxColors || compression != FWork.PcxCompression) {
    FWork.PcxColors = colors;
    FWork.PcxCompression = compression;
    SchedulePreview();
  }
  btnApply->SetEnabled(true);
}

void TfIOPreviews::ComboBox10Change(TObject*) {
  if (!FReady) return;
  TIOPreviewWorkingCopy& w = FWork;
  const int colors = ComboBox10->ItemIndex() < 0 ? w.PngColors : ComboBox10->ItemIndex();
  const int filter = ComboBox11->ItemIndex() < 0 ? w.PngFilter : ComboBox11->ItemIndex();
  const int compression = ComboBox12->ItemIndex() < 0 ? w.PngCompression : ComboBox12->ItemIndex();
  const bool interlaced = CheckBox6->Checked();
  if (colors != w.PngColors || filter != w.PngFilter || compression != w.PngCompression ||
      interlaced != w.PngInterlaced) {
    w.PngColors = colors;
    w.PngFilter = filter;
    w.PngCompression = compression;
    w.PngInterlaced = interlaced;
    SchedulePreview();
  }
  btnApply->SetEnabled(true);
}

void TfIOPreviews::ComboBox14Click(TObject*) {
  if (!FReady) return;
  TIOPreviewWorkingCopy& w = FWork;
  const int colors = ComboBox14->ItemIndex() < 0 ? w.TgaColors : ComboBox14->ItemIndex();
  const bool compressed = CheckBox1->Checked();
  if (colors != w.TgaColors || compressed != w.TgaCompressed) {
    w.TgaColors = colors;
    w.TgaCompressed = compressed;
    SchedulePreview();
  }
  w.TgaName = Edit13->Text();
  w.TgaDescription = Edit14->Text();
  btnApply->SetEnabled(true);
}

// ---------------------------------------------------------------- colours ----

void TfIOPreviews::PickPaletteColour(TPanel* panel, TRGB& store, int count) {
  // Shows the result's palette, limited to count entries and to PaletteCount, and puts a chosen
  // colour on the panel. The panel's colour is stored either way, so cancelling stores the colour
  // it already showed.
  TImageLibPaletteDialog palette(this);
  palette.CancelButton()->SetCaption(WideToUTF8(CancelCaption));
  palette.SetPalette(ResultParams().Palette.data(), 0, std::min<int>(count, ResultParams().PaletteCount));
  if (palette.Execute()) panel->SetColor(palette.ChosenColor());
  // ColorToRGB resolves a system colour to its RGB value before it is split into store.
  ColorToRGBPixel(uint32_t(ColorToRGB(panel->Color())), store);
  btnApply->SetEnabled(true);
}

void TfIOPreviews::PickBackground(TPanel* panel, TRGB& store) {
  TIOParamsVals& result = ResultParams();
  // A result with a palette picks from it, limited to the colour count of its bits and samples;
  // otherwise the standard colour dialog is used.
  if (!result.Palette.empty() && result.PaletteCount > 0) {
    PickPaletteColour(panel, store, int(ColorCountForBits(result.BitsPerSample, result.SamplesPerPixel)));
    return;
  }
  if (ColorDialog1->Execute()) panel->SetColor(ColorDialog1->Color());
  ColorToRGBPixel(uint32_t(ColorToRGB(panel->Color())), store);
  btnApply->SetEnabled(true);
}

void TfIOPreviews::Panel3Click(TObject*) {
  // A result without a palette is previewed first so the picker has entries. The count is 2 raised
  // to the clamped colour bits; for example, 4 bits give 16.
  if (ResultParams().Palette.empty()) ComputePreview();
  PickPaletteColour(Panel3, FWork.GifTransparentColor, 1 << std::clamp(FWork.GifColorBits, 1, 8));
}

void TfIOPreviews::Panel4Click(TObject*) {
  if (ResultParams().Palette.empty()) ComputePreview();
  PickPaletteColour(Panel4, FWork.GifBackground, 1 << std::clamp(FWork.GifColorBits, 1, 8));
}

void TfIOPreviews::Panel1Click(TObject*) { PickBackground(Panel1, FWork.PngBackground); }

void TfIOPreviews::Panel5Click(TObject*) { PickBackground(Panel5, FWork.TgaBackground); }

// ------------------------------------------------------- the component ----

namespace {

bool RunParamsDialog(TImageLibIO& io, uint16_t pages) {
  // The form is made with io as its owner and is also held by release, which deletes it when the
  // function returns or throws.
  auto* form = new TfIOPreviews(&io);
  std::unique_ptr<TfIOPreviews> release(form);
  // The component's preview options choose the default lock state and whether Apply is visible.
  form->LockPreviewDefault = io.PreviewsParams.Contains(ioppDefaultLockPreview);
  form->btnApply->SetVisible(io.PreviewsParams.Contains(ioppApplyButton));
  form->Params = &io.Params();
  form->Simplified = io.SimplifiedParamsDialogs;
  // Simplified forms are shorter, scaled by screen density: at 96 pixels per inch the page control
  // is 130 and the form 368 pixels high.
  if (form->Simplified) {
    const int ppi = Screen->PixelsPerInch();
    form->PageControl1->SetHeight(int(ppi * 1.3541666666666667));
    form->SetHeight(int(ppi * 3.8333333333333335));
  }
  form->MonoConversion = io.MonoConversion();
  form->ApplyLanguage(TMsgLanguage(io.MsgLanguage));
  form->SetFont(io.PreviewFontEnabled && io.PreviewFont() ? io.PreviewFont() : GetDefaultUIFont());
  // The source view shows io's own bitmap, which is detached again on both the normal and the
  // exception path.
  form->ImageLib1->AttachBitmap(io.IEBitmap());
  form->ImageLib1->Update();
  form->ImageLib2->Blank();
  bool ok = false;
  try {
    // When SelectPages finds no page, the dialog is not shown and false is returned. OnIOPreview
    // may adjust the form before it opens.
    if (form->SelectPages(pages)) {
      if (io.OnIOPreview) io.OnIOPreview(&io, form);
      // True only when the dialog closes with OK, by which time Button1Click has written Params.
      ok = form->ShowModal() == mrOk;
    }
  } catch (...) {
    form->ImageLib1->AttachBitmap(nullptr);
    throw;
  }
  form->ImageLib1->AttachBitmap(nullptr);
  return ok;
}

}  // namespace

// Installs RunParamsDialog as the params dialog the filters call.
void RegisterParamsDialog() { IEFilters().ParamsDialog = RunParamsDialog; }
