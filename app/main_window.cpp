#include "app/main_window.h"
#include "app/program_log.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "app/background_copy.h"
#include "app/background_paste.h"
#include "app/data_module.h"
#include "app/dialogs/select_color.h"
#include "app/picture_transfer.h"
#include "app/picture_utils.h"
#include "app/window_animation.h"
#include "base/image_button.h"
#include "base/path_utils.h"
#include "base/toolbox/bitmap_fix32.h"
#include "base/toolbox/bitmap_utils.h"
#include "base/toolbox/shadows_metafile.h"
#include "icons/icon_collection.h"
#include "icons/icon_project.h"
#include "icons/res_module.h"
#include "icons/sub_icon_render.h"
#include "imaging/formats/jpeg_filter.h"
#include "imaging/io/image_lib_io.h"
#include "imaging/io/io_params.h"
#include "imaging/io/picture_adapters.h"
#include "imaging/views/image_view.h"
#include "pictures/xpm/xpm_image.h"
#include "platform/graphics/graphics_metafile.h"
#include "platform/graphics/graphics_picture.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/sysutils.h"
#include "platform/ui/actions.h"
#include "platform/ui/com_ctrls.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/ext_ctrls.h"
#include "platform/ui/img_list.h"
#include "platform/ui/menus.h"
#include "platform/ui/std_ctrls.h"
#include "platform/ui/std_edits.h"
#include "platform/ui/ui_backend.h"
#include "platform/win/shell.h"
#include "platform/win/system_info.h"

TfmMain* fmMain = nullptr;
const char* const kProgramName = "Quorvane";
const char* const kProgramVersion = "1.0";

namespace {

constexpr UINT kSourceMessageMs = 5000;
// A paste quicker than this is not told of; a longer one's progress is told
// again this often.
constexpr UINT kPasteQuietMs = 1000;
constexpr UINT kPasteProgressMs = 250;
// How long after the last change the settings are written (a window being
// dragged changes them at every step).
constexpr UINT kSettingsDelayMs = 1000;
constexpr int kStyleItemHeight = 54;
constexpr int kStyleListWidth = 92;
// The part of a style row that holds the thumbnail (3 pixels each side of it).
constexpr int kStyleColumn = 53;
constexpr int kOptionsWidth = 318;
// "Source image:", room for a short name, and the five source buttons.
constexpr int kMinPictureWidth = 320;
constexpr TColor kColorizeStart = 0xECC235;

std::string& ProgramFolderOverride() {
  static std::string folder;
  return folder;
}

template <class T> T* Put(TComponent* owner, TWinControl* parent, int left, int top, int width, int height) {
  auto* c = new T(owner);
  c->SetParent(parent);
  c->SetBounds(left, top, width, height);
  return c;
}

TCheckBox* PutCheck(TComponent* owner, TWinControl* parent, const char* caption, int left, int top, int width,
                    bool checked) {
  auto* c = Put<TCheckBox>(owner, parent, left, top, width, 18);
  c->SetCaption(caption);
  c->SetChecked(checked);
  return c;
}

TImageButton* PutColourButton(TComponent* owner, TWinControl* parent, int left, int top, TColor colour) {
  auto* b = Put<TImageButton>(owner, parent, left, top, 36, 20);
  b->SetDrawStyle({ibdsColored});
  b->SetColor(colour);
  return b;
}

// The label left of a slider and the slider itself.
TTrackBar* PutSlider(TComponent* owner, TWinControl* parent, const char* caption, int top, int min, int max) {
  auto* label = Put<TLabel>(owner, parent, 10, top + 4, 70, 16);
  label->SetCaption(caption);
  auto* t = Put<TTrackBar>(owner, parent, 84, top, 214, 26);
  t->SetMin(min);
  t->SetMax(max);
  t->SetPosition(0);
  t->SetTickStyle(tsNone);
  t->SetPageSize(std::max(1, (max - min) / 20));
  return t;
}

// The size a preview box or check box stands for.
int SizeOfTag(TObject* sender) {
  auto* c = dynamic_cast<TComponent*>(sender);
  return c ? int(c->Tag()) : 0;
}

}  // namespace

void TfmMain::SetProgramFolder(const std::string& folder) { ProgramFolderOverride() = folder; }

TfmMain::TfmMain(TComponent* owner) : TForm(owner) {
  FProgramFolder = ProgramFolderOverride().empty() ? GetApplicationDir() : ProgramFolderOverride();
  if (!FProgramFolder.empty() && FProgramFolder.back() != '/' && FProgramFolder.back() != '\\') FProgramFolder += '/';
  BuildControls();
  OnCreate = [this](TObject* s) { FormCreate(s); };
  OnActivate = [this](TObject* s) { FormActivate(s); };
  OnDestroy = [this](TObject* s) { FormDestroy(s); };
  OnClose = [this](TObject* s, TCloseAction& a) { FormClose(s, a); };
}

TfmMain::~TfmMain() {
  if (fmMain == this) fmMain = nullptr;
  // The form's base frees the controls after this part of it is gone, and
  // the style list is aligned again as its neighbours go: its handler would
  // run on a window that is no longer one.
  if (lbStyles) lbStyles->OnResize = nullptr;
}

// ---------------------------------------------------------------------------
// The controls, as the form's designer would have laid them out: the picture
// on the left under its source line, the style list beside it, and on the
// right the result with its previews over the option groups.

void TfmMain::BuildControls() {
  SetCaption(kProgramName);
  SetBorderStyle(bsSizeable);
  SetPosition(poScreenCenter);
  SetClientWidth(820);
  SetClientHeight(600);
  SetKeyPreview(true);

  BuildCommands();

  BuildOptionPanel();

  lbStyles = new TListBox(this);
  lbStyles->SetParent(this);
  lbStyles->SetAlign(alRight);
  lbStyles->SetWidth(kStyleListWidth);
  lbStyles->SetStyle(lbOwnerDrawVariable);
  lbStyles->SetColor(clBtnFace);
  lbStyles->OnDrawItem = [this](TWinControl* c, int i, const TRect& r, TOwnerDrawState s) {
    lbStylesDrawItem(c, i, r, s);
  };
  lbStyles->OnClick = [this](TObject* s) { lbStylesClick(s); };
  lbStyles->OnResize = [this](TObject*) { lbStylesResize(); };

  pnSrc = new TPanel(this);
  pnSrc->SetParent(this);
  pnSrc->SetAlign(alTop);
  pnSrc->SetHeight(24);
  pnSrc->SetBevelOuter(bvNone);
  pnSrc->SetAlignment(taLeftJustify);
  pnSrc->Font()->SetColor(clRed);
  pnSrc->Font()->SetStyle({fsBold});
  pnSrc->OnClick = [this](TObject* s) { pnSrcClick(s); };
  lbSourceC = Put<TLabel>(this, pnSrc, 6, 5, 90, 16);
  lbSourceC->SetCaption("Source image:");
  lbSourceC->SetParentFont(false);
  lbSourceC->Font()->SetColor(clBlack);
  lbSource = Put<TLabel>(this, pnSrc, 96, 5, 400, 16);
  lbSource->SetCaption("...");
  lbSource->SetParentFont(false);
  lbSource->Font()->SetColor(clBlack);

  img = new TImageLibView(this);
  img->SetParent(this);
  img->SetAlign(alClient);
  img->SetBorderStyle(bsNone);
  img->SetBackground(clWhite);
  img->SetBackgroundStyle(iebsChessboard);
  img->SetMouseInteract(TIEMouseInteract{miSelect});
  img->SetAutoFit(true);
  img->SetEnableInteractionHints(true);
  img->OnPaint = [this](TObject* s) { imgPaint(s); };
  img->OnSelectionChange = [this](TObject* s) { imgSelectionChange(s); };
  img->OnMouseDown = [this](TObject*, TMouseButton, TShiftState, int, int) { ShowSourceMessage(""); };

  tmErr = new TTimer(this);
  tmErr->SetEnabled(false);
  tmErr->SetInterval(kSourceMessageMs);
  // A box open over the window (the about box, a file dialog) holds the eye:
  // a message that came or stood meanwhile (a paste that failed, and the
  // commands that waited for it not done) is not gone once it is closed.
  tmErr->OnTimer = [this](TObject* s) {
    if (Application->ModalLevel() > 0) {
      tmErr->SetEnabled(false);
      FMessageAfterBox = true;
      return;
    }
    tmErrTimer(s);
  };
  tmPaste = new TTimer(this);
  tmPaste->SetEnabled(false);
  tmPaste->OnTimer = [this](TObject* s) { tmPasteTimer(s); };
  tmSettings = new TTimer(this);
  tmSettings->SetEnabled(false);
  tmSettings->SetInterval(kSettingsDelayMs);
  tmSettings->OnTimer = [this](TObject*) { WriteChangedSettings(); };
  OnKeyDown = [this](TObject*, WORD&, TShiftState) { ShowSourceMessage(""); };
  // Escape gives up a paste whose picture is still coming, and the commands
  // that waited for it, which the line then says were not done.
  OnShortCut = [this](const MSG& msg, bool& handled) {
    if (FPaste && msg.wParam == VK_ESCAPE) {
      const std::vector<TBasicAction*> dropped = CancelPaste();
      if (!dropped.empty()) ShowSourceMessage(NotDoneMessage("The paste was given up", dropped));
      handled = true;
    }
  };
  OnMouseDown = [this](TObject*, TMouseButton, TShiftState, int, int) { ShowSourceMessage(""); };
  BuildCommandSet();
  // The option column's content ends below the Default button.
  pnOptions->SetHeight(btDefault->Top() + btDefault->Height() + 6);
  sbOptions->VertScrollBar()->SetRange(pnOptions->Height());
  // No smaller than the option groups and the Default button (below the
  // toolbar and the source line), whole, beside a picture column whose source
  // line holds its caption, some of the file name and the source buttons. A
  // screen lower than that leaves the column scrolling, its bar beside it
  // (MinSizeOn), whichever screen the window is on.
  const int minHeight = Height() - sbOptions->Height() + pnOptions->Height();
  SetMinSize(Width() - ClientWidth() + kOptionsWidth + kStyleListWidth + kMinPictureWidth, minHeight);
}

TSize TfmMain::MinSizeOn(const TRect& workArea) {
  TSize least = TForm::MinSizeOn(workArea);
  if (least.cy < MinHeightSet())
    least.cx = std::min<LONG>(least.cx + GetSystemMetrics(SM_CXVSCROLL),
                              std::max<LONG>(least.cx, workArea.right - workArea.left));
  return least;
}

void TfmMain::AlignControls(TControl* control, TRect& rect) {
  if (sbOptions && pnOptions) {
    // The column's height: the client area's less the bars above and below.
    int room = rect.bottom - rect.top;
    for (int i = 0; i < ControlCount(); ++i) {
      TControl* c = Controls(i);
      if (c->Visible() && (c->Align() == alTop || c->Align() == alBottom)) room -= c->Height();
    }
    const int width = kOptionsWidth + (room < pnOptions->Height() ? GetSystemMetrics(SM_CXVSCROLL) : 0);
    if (sbOptions->Width() != width) sbOptions->SetWidth(width);
  }
  TForm::AlignControls(control, rect);
}

void TfmMain::BuildOptionPanel() {
  sbOptions = new TScrollBox(this);
  sbOptions->SetParent(this);
  sbOptions->SetAlign(alRight);
  sbOptions->SetWidth(kOptionsWidth);
  sbOptions->HorzScrollBar()->SetVisible(false);
  pnOptions = new TPanel(this);
  pnOptions->SetParent(sbOptions);
  pnOptions->SetBounds(0, 0, kOptionsWidth, 0);
  pnOptions->SetBevelOuter(bvNone);

  BuildResultGroup(pnOptions, 2);

  gbEffects = Put<TGroupBox>(this, pnOptions, 6, 190, 306, 204);
  gbEffects->SetCaption("Effects");
  trHue = PutSlider(this, gbEffects, "Hue", 18, -180, 180);
  trSaturation = PutSlider(this, gbEffects, "Saturation", 44, -100, 100);
  trLightness = PutSlider(this, gbEffects, "&Lightness", 70, -100, 100);
  trOpacity = PutSlider(this, gbEffects, "Opacity", 96, -100, 100);
  trSharpness = PutSlider(this, gbEffects, "Sharpness", 122, 0, 48);
  for (TTrackBar* t : {trHue, trSaturation, trLightness, trOpacity, trSharpness})
    t->OnChange = [this](TObject* s) { trHueChange(s); };
  cbColorize = PutCheck(this, gbEffects, "Colorize", 12, 156, 80, false);
  cbColorize->OnClick = [this](TObject* s) { cbColorizeClick(s); };
  btColorColorize = PutColourButton(this, gbEffects, 92, 155, kColorizeStart);
  btColorColorize->OnClick = [this](TObject* s) { btColorColorizeClick(s); };
  cbMergeBG = PutCheck(this, gbEffects, "Background", 160, 156, 90, false);
  cbMergeBG->OnClick = [this](TObject* s) { cbMergeBGClick(s); };
  btColorMergeBG = PutColourButton(this, gbEffects, 254, 155, clWhite);
  btColorMergeBG->OnClick = [this](TObject* s) { btColorMergeBGClick(s); };

  gbResampling = Put<TGroupBox>(this, pnOptions, 6, 400, 306, 68);
  gbResampling->SetCaption("Resampling");
  cbIconszSmooth = PutCheck(this, gbResampling, "Smooth resample", 12, 20, 140, true);
  cbIconszStoreProportions = PutCheck(this, gbResampling, "Constrain proportions", 156, 20, 146, true);
  cbIconszShrink = PutCheck(this, gbResampling, "&Shrink to fit", 12, 42, 140, true);
  cbIconszZoom = PutCheck(this, gbResampling, "&Zoom to fit", 156, 42, 140, false);
  cbIconszSmooth->SetName("cbIconszSmooth");
  cbIconszStoreProportions->SetName("cbIconszStoreProportions");
  cbIconszShrink->SetName("cbIconszShrink");
  cbIconszZoom->SetName("cbIconszZoom");
  for (TCheckBox* c : {cbIconszSmooth, cbIconszStoreProportions, cbIconszShrink, cbIconszZoom})
    c->OnClick = [this](TObject* s) { cbIconszShrinkClick(s); };

  gbTransparency = Put<TGroupBox>(this, pnOptions, 6, 474, 306, 68);
  gbTransparency->SetCaption("Transparency");
  rbIcontrNone = Put<TRadioButton>(this, gbTransparency, 12, 20, 80, 18);
  rbIcontrNone->SetName("rbIcontrNone");
  rbIcontrNone->SetCaption("&As is");
  rbIcontrNone->SetChecked(true);
  rbIcontrLeftBottom = Put<TRadioButton>(this, gbTransparency, 12, 42, 140, 18);
  rbIcontrLeftBottom->SetName("rbIcontrLeftBottom");
  rbIcontrLeftBottom->SetCaption("L&eft bottom pixel");
  rbIcontrColor = Put<TRadioButton>(this, gbTransparency, 156, 20, 100, 18);
  rbIcontrColor->SetName("rbIcontrColor");
  rbIcontrColor->SetCaption("Custom color");
  btIcontrColor24 = PutColourButton(this, gbTransparency, 258, 19, clNone);
  btIcontrColor24->SetName("btIcontrColor24");
  // "As is" and "Left bottom pixel" share one handler, "Custom color" has its own.
  for (TRadioButton* r : {rbIcontrNone, rbIcontrLeftBottom})
    r->OnClick = [this](TObject* s) { rbIcontrNoneClick(s); };
  rbIcontrColor->OnClick = [this](TObject* s) { rbIcontrColorClick(s); };
}

void TfmMain::BuildResultGroup(TWinControl* parent, int top) {
  gbResult = Put<TGroupBox>(this, parent, 6, top, 306, 182);
  gbResult->SetCaption("Result icon");
  // One column per size: the preview on a common baseline, its three boxes under it.
  struct Column {
    int size, left;
    TPaintBox** box;
    TCheckBox **style, **effects, **shadow;
  };
  const Column columns[3] = {{48, 14, &pb48, &cbStyle48, &cbEffects48, &cbShadow48},
                             {32, 112, &pb32, &cbStyle32, &cbEffects32, &cbShadow32},
                             {16, 210, &pb16, &cbStyle16, &cbEffects16, &cbShadow16}};
  for (const Column& c : columns) {
    auto* box = Put<TPaintBox>(this, gbResult, c.left + (48 - c.size) / 2, 20 + 48 - c.size, c.size, c.size);
    box->SetTag(c.size);
    box->OnPaint = [this](TObject* s) { pb48Paint(s); };
    *c.box = box;
    auto* caption = Put<TLabel>(this, gbResult, box->Left() + c.size + 6, 20 + 48 - 14, 48, 16);
    caption->SetCaption(std::to_string(c.size) + " x " + std::to_string(c.size));
    *c.style = PutCheck(this, gbResult, "Style", c.left, 74, 88, true);
    *c.effects = PutCheck(this, gbResult, "Effects", c.left, 94, 88, true);
    *c.shadow = PutCheck(this, gbResult, "Shadow", c.left, 114, 88, false);
    for (TCheckBox* b : {*c.style, *c.effects, *c.shadow}) {
      b->SetTag(c.size);
      b->OnClick = [this](TObject* s) { cbStyle48Click(s); };
    }
  }
  // Save, Test and the two customisers that take the result: image buttons,
  // bound to their actions once those exist (BuildCommandSet).
  int left = 14;
  for (TImageButton** button : {&btSave, &btTest, &btCustomizeFolders, &btCustomizeFileTypes}) {
    *button = Put<TImageButton>(this, gbResult, left, 140, 64, 32);
    left += 72;
  }
}

// ---------------------------------------------------------------------------
// Creation, activation, closing

void TfmMain::FormCreate(TObject*) {
  WorkBitmap = std::make_unique<TBitmap>();
  WorkBitmap->SetPixelFormat(pf24bit);
  StyleStrip = std::make_unique<TBitmap>();
  StyleStrip->SetPixelFormat(pf24bit);
  BaseIcon = std::make_unique<TAdvancedIcon>();
  DisplayIcon = std::make_unique<TAdvancedIcon>();
  ResultIcon = std::make_unique<TAdvancedIcon>();
  ThumbnailIcon = std::make_unique<TAdvancedIcon>();

  Application->SetTitle(std::string(kProgramName) + " " + kProgramVersion);
  SetCaption(kProgramName);
  mnProgramHomePage->SetCaption(std::string(kProgramName) + " " + mnProgramHomePage->Caption());

  Application->OnIdle = [this](TObject* s, bool& done) { AppIdle(s, done); };
  Application->OnException = [this](TObject* s, const std::exception& e) { AppException(s, e); };

  DragAcceptFiles(Handle(), TRUE);
  SetMessageHandler(WM_DROPFILES, [this](TMessage& m) { WMDropFiles(m); });
  lbSource->SetCaption("");
  img->Assign(WorkBitmap.get());
  gbResult->SetDoubleBuffered(true);

  // A missing or unreadable library leaves only the first item, "no style".
  StyleLibrary = std::make_unique<TIconLibrary>();
  const int styles = LoadStyleLibrary(*StyleLibrary, NativePath(FProgramFolder + "data\\styles.icl"));
  lbStyles->SetItemHeight(kStyleItemHeight);
  lbStyles->Items()->Clear();
  for (int i = 0; i <= styles; ++i) lbStyles->Items()->Add("");
  lbStyles->SetDoubleBuffered(true);

  // New and corner-resized selections stay square; Shift adds no further region.
  img->SetKeepSelectionSquare(true);
  img->SetShiftAddsSelection(false);

  // JPEG 2000 files and code streams that the picture registry opens (the file
  // dialogs' previews) read through the library's filter. The registry takes
  // the last class registered for a suffix, so these come after start-up's.
  TPicture::RegisterFileFormat("jp2", "JPEG2000", TGraphicClass::Of<TIEJP2Image>());
  for (const char* suffix : {"j2k", "jpc", "j2c"})
    TPicture::RegisterFileFormat(suffix, "JPEG2000 Code Stream", TGraphicClass::Of<TIEJ2KImage>());
}

void TfmMain::FormActivate(TObject*) {
  if (Activated) return;
  Activated = true;
  LoadSettings();
  LoadButtonImages(false);
  FilterIndex = irfAuto;
  Application->SetHelpFile(FProgramFolder + "help.chm");

  SetCommandShortcuts();

  LoadSourceImage(NativePath(FProgramFolder + "data\\example.jpg"));
  SelectStartRectangle();
  lbStyles->SetItemIndex(std::min(11, lbStyles->Count() - 1));
  RebuildBaseIcon();
}

void TfmMain::FormDestroy(TObject*) {
  CancelPaste();
  FinishCopies();  // their threads read the view's picture
  if (HandleAllocated()) DragAcceptFiles(Handle(), FALSE);
  // The picture classes registered at start-up take the suffixes back.
  TPicture::UnregisterGraphicClass(TGraphicClass::Of<TIEJP2Image>());
  TPicture::UnregisterGraphicClass(TGraphicClass::Of<TIEJ2KImage>());
  Application->OnIdle = nullptr;
  Application->OnException = nullptr;
  BaseIcon.reset();
  DisplayIcon.reset();
  ResultIcon.reset();
  ThumbnailIcon.reset();
  WorkBitmap.reset();
  StyleLibrary.reset();
  StyleStrip.reset();
}

void TfmMain::FormClose(TObject*, TCloseAction&) {
  CancelPaste();
  SaveSettings();
}

void TfmMain::LoadSettings() {
  FConfig = TConfigFile::Open();
  TWindowPlacement placement{Left(), Top(), Width(), Height(), WindowState() == wsMaximized, false};
  placement.MinWidth = MinWidth();
  placement.MinHeight = MinHeight();
  placement.MinSizeOn = [this](const TRect& area) { return MinSizeOn(area); };
  LoadMainWindowSettings(*FConfig, Settings, placement, Screen->WorkAreas(),
                         [this] { MaximizeWithoutAnimation(Handle()); });
  if (placement.Maximized) {
    SetWindowState(wsMaximized);
    return;
  }
  if (placement.PositionDesigned) SetPosition(poDesigned);
  SetBounds(placement.Left, placement.Top, placement.Width, placement.Height);
}

void TfmMain::SaveSettings() {
  WriteSettings();
  // A settings folder that cannot be made keeps the values in memory: the user
  // hears of it once, and the window closes all the same.
  const std::string notice = FConfig->TakeNotice();
  if (notice.empty()) return;
  if (FUnattendedClose)
    WriteProgramLog(notice);
  else
    MessageBox(HandleAllocated() ? Handle() : nullptr, notice.c_str(), kProgramName, MB_OK | MB_ICONWARNING);
}

void TfmMain::CloseUnattended() {
  struct TRestore {
    bool& Flag;
    bool Before;
    ~TRestore() { Flag = Before; }
  } restore{FUnattendedClose, std::exchange(FUnattendedClose, true)};
  Close();
}

// What the settings file holds of the window: its placement and the last file
// opened.
std::string TfmMain::SettingsState() {
  return std::to_string(Left()) + "," + std::to_string(Top()) + "," + std::to_string(Width()) + "," +
         std::to_string(Height()) + (WindowState() == wsMaximized ? ",max|" : "|") + LastFileOpened();
}

// The Open dialog's name, except while the dialog is up: a file only picked
// there is not opened (the dialog may yet be cancelled), and the settings may
// be written meanwhile (a moment after a change, or a signal closing the window).
std::string TfmMain::LastFileOpened() const {
  if (!dm || !dm->OpenDialog || dm->OpenDialog->Handle()) return Settings.LastOpen;
  return dm->OpenDialog->FileName();
}

void TfmMain::WriteSettings() {
  tmSettings->SetEnabled(false);
  if (!FConfig) FConfig = TConfigFile::Open();
  TWindowPlacement placement{Left(), Top(), Width(), Height(), WindowState() == wsMaximized, false};
  Settings.LastOpen = LastFileOpened();
  SaveMainWindowSettings(*FConfig, Settings, placement);
  FSettingsWritten = SettingsState();
}

// A moment after a change. A write that fails here (the disk full for a
// while) is not the last word, as it is at the close: the file is tried again
// a moment later and at the close, and only a failure there is told.
void TfmMain::WriteChangedSettings() {
  if (!FConfig) FConfig = TConfigFile::Open();
  const bool toFile = !FConfig->InMemory();
  WriteSettings();
  if (!toFile || !FConfig->InMemory()) return;
  FConfig.reset();
  FSettingsWritten.clear();
}

// At an idle moment: settings that differ from those written are written a
// moment later, once.
void TfmMain::NoteSettingsChange() {
  if (!tmSettings->Enabled() && SettingsState() != FSettingsWritten) tmSettings->SetEnabled(true);
}

// ---------------------------------------------------------------------------
// The pending work and the application's events

void TfmMain::AppIdle(TObject*, bool&) {
  if (FMessageAfterBox && Application->ModalLevel() == 0) {
    FMessageAfterBox = false;
    tmErr->SetEnabled(true);
  }
  ProcessPendingUpdates();
  RunCommandsAfterPaste();
  NoteSettingsChange();
}

void TfmMain::ProcessPendingUpdates() {
  if (RebuildPending) RebuildBaseIcon();
  if (ThumbnailsPending) RenderStyleThumbnails();
}

void TfmMain::AppException(TObject*, const std::exception& e) {
  Screen->SetCursor(crDefault);
  Application->ShowException(e);
}

// ---------------------------------------------------------------------------
// The source picture

bool TfmMain::LoadIntoView(const std::string& fileName, int iconIndex) {
  TImageLibIO* io = img->GetIO();
  // An icon, cursor or project without images gives nothing to load.
  switch (SourceFileType) {
    case sftIconOrCursor: {
      TAdvancedIcon icon;
      icon.LoadFromFile(fileName);
      return LoadIconIntoView(icon, img);
    }
    case sftIconProject: {
      TAdvancedIcon icon;
      LoadProjectIcon(&icon, fileName);
      return LoadIconIntoView(icon, img);
    }
    case sftAnimatedCursor: {
      TAdvancedIcon icon;
      icon.LoadFromAniFile(fileName, 0, nullptr);
      return LoadIconIntoView(icon, img);
    }
    // Files of many icons: the one the open dialog's grid had chosen, as an
    // icon file's best image.
    case sftExecutable: {
      TIconLibrary library;
      library.LoadFromFile(fileName);
      TAdvancedIcon* icon = iconIndex >= 0 && iconIndex < library.Icons().Count() ? library.GetIcon(iconIndex) : nullptr;
      return icon && LoadIconIntoView(*icon, img);
    }
    case sftIconCollection: {
      TIconCollectionReader reader;
      TAdvancedIcon icon;
      return iconIndex >= 0 && reader.ReadEntry(fileName, iconIndex, icon) && LoadIconIntoView(icon, img);
    }
    case sftRes32:
    case sftRes16Component: {
      TIconLibrary library;
      ImportResIcons(fileName, library);
      TAdvancedIcon* icon = iconIndex >= 0 && iconIndex < library.Icons().Count() ? library.GetIcon(iconIndex) : nullptr;
      return icon && LoadIconIntoView(*icon, img);
    }
    case sftPsd: {
      img->SetEnableAlphaChannel(true);
      LoadPSDIntoView(fileName, img);
      return true;
    }
    default:
      break;
  }
  if (SourceExt == "xpm") {
    img->SetEnableAlphaChannel(true);
    TXPMImage xpm;
    xpm.LoadFromFile(fileName);
    LoadBitmapIntoView(&xpm, img);
    return true;
  }
  if (SourceExt == "xbm") {
    img->SetEnableAlphaChannel(true);
    TXBMImage xbm;
    xbm.LoadFromFile(fileName);
    return LoadXBMIntoView(xbm, img);
  }
  try {
    io->LoadFile(fileName);
  } catch (const std::exception&) {
    // A file that cannot be opened (gone, unreadable) is no picture either.
    io->SetAborting(true);
  }
  return true;
}

namespace {

// What a load may change before it knows whether the file gives a picture: a
// load that fails puts all of it back, so the window, its base icon and the
// icon Save writes go on from the picture the user had, not from a half-read one.
// The picture's storage is moved aside, not copied: a load costs no copy of a
// large photo.
struct TViewSnapshot {
  TIEBitmap Picture;
  TMemoryStream Selection;
  bool EnableAlpha = true;
  TSniffedFileType FileType = sftUnknown;
  int32_t SubType = 0;
  std::string Ext;
};

// The log's line of a refused source: the message, and why the library
// refused the file, as far as the message does not say it already (the
// codec's own words after the reason the message ends with).
std::string SourceRefusalLogLine(const std::string& message, const TIERefusal& refusal) {
  const std::string why = refusal.Text();
  if (why.empty() || message.find(why) != std::string::npos) return message;
  const std::string shown = std::string(": ") + refusal.Reason;
  if (message.size() >= shown.size() && message.compare(message.size() - shown.size(), shown.size(), shown) == 0)
    return message + why.substr(shown.size() - 2);
  return message + " (" + why + ")";
}

// The kind of a file that begins as a BMP or a TIFF (its signature is there)
// and was read as one; null for any other. The signature is looked at here,
// not through the sniffer, which names no file of four bytes or fewer: a BMP
// or TIFF cut right after its signature is one cut short all the same.
const char* SignedKind(TImageFileType readAs, const std::string& fileName) {
  uint8_t head[4] = {};
  int64_t got = 0;
  try {
    TFileStream file(fileName, fmOpenRead | fmShareDenyNone);
    got = file.ReadFull(head, 4);
  } catch (const Exception&) {
    return nullptr;
  }
  if (readAs == ioBMP && got >= 2 && head[0] == 'B' && head[1] == 'M') return "BMP";
  if (readAs == ioTIFF && got == 4 && (std::memcmp(head, "II*\0", 4) == 0 || std::memcmp(head, "MM\0*", 4) == 0))
    return "TIFF";
  return nullptr;
}

}  // namespace

bool TfmMain::LoadSourceImage(const std::string& fileName, int iconIndex) {
  // The file is the new source: the commands that waited for a paste are not
  // done, and the line says so with what it says of the file.
  const std::vector<TBasicAction*> dropped = CancelPaste();
  FinishCopies();
  // The file is read here, on the window's thread, and a large picture takes
  // seconds with its icons: the screen says so first. The Open dialog that
  // chose it leaves the screen, the window is drawn whole where it lay, and
  // the hourglass shows until the picture is in, whichever way the load ends.
  // Only the screen is brought up to date: input waits for the loop, and no
  // command runs in the middle of the load.
  struct TBusy {
    TfmMain* form;
    ~TBusy() { Screen->SetCursor(form->IdleCursor()); }
  } busy{this};
  Screen->SetCursor(crHourGlass);
  Update();
  UIBackend().FlushDisplay();
  TViewSnapshot before;
  img->SaveSelectionToStream(before.Selection);
  img->GetIEBitmap()->MoveStorageTo(before.Picture);
  before.EnableAlpha = img->EnableAlphaChannel();
  before.FileType = SourceFileType;
  before.SubType = SourceSubType;
  before.Ext = SourceExt;
  auto restore = [&] {
    before.Picture.MoveStorageTo(*img->GetIEBitmap());
    img->SetEnableAlphaChannel(before.EnableAlpha);
    img->Update();
    before.Selection.SetPosition(0);
    img->LoadSelectionFromStream(before.Selection, 1);
    SourceFileType = before.FileType;
    SourceSubType = before.SubType;
    SourceExt = before.Ext;
  };

  DetectFileType(fileName, SourceFileType, SourceSubType);
  SourceExt = LowerCase(ExtractFileExt(fileName));
  if (!SourceExt.empty() && SourceExt[0] == '.') SourceExt.erase(0, 1);

  bool gotImage = false;
  try {
    gotImage = LoadIntoView(fileName, iconIndex);
  } catch (...) {
    // A reader that raises leaves the view as it was; the application's
    // handler tells the user why.
    restore();
    throw;
  }
  if (!gotImage || img->GetIO()->Aborting()) {
    restore();
    // The message is the program's own, with the reader's reason where it
    // gave one; that reason with the codec's own words (libjpeg's message)
    // goes to its hint and the log.
    const std::string message = SourceRefusalMessage(fileName, gotImage);
    const std::string why = gotImage ? img->GetIO()->LastRefusal().Text() : std::string();
    WriteProgramLog(gotImage ? SourceRefusalLogLine(message, img->GetIO()->LastRefusal()) : message);
    ShowSourceMessage(NotDoneMessage(message, dropped), why);
    return false;
  }
  TIEBitmap* picture = img->GetIEBitmap();
  if (!picture->IsEmpty() && picture->PixelFormat() != ie24RGB)
    picture->SetPixelFormat(ie24RGB);  // the alpha channel stays as it is
  PresetSharpness();
  FSourceLoaded = true;
  const TImageFileType loadedType = img->GetIO()->Params().FileType;
  FVectorSource.Take(fileName, loadedType == ioWMF || loadedType == ioEMF, *picture);
  lbSource->SetCaption(fileName);
  const std::string damage = SourceDamageMessage(fileName);
  if (!damage.empty()) WriteProgramLog(damage);
  ShowSourceMessage(NotDoneMessage(damage.empty() && !dropped.empty() ? "Another picture was opened instead" : damage,
                                   dropped));
  KeepSelectionForSameSize(before.Picture.Width(), before.Picture.Height());
  AutoZoomAndRebuild();
  return true;
}

std::string TfmMain::SourceRefusalMessage(const std::string& fileName, bool gotImage) {
  if (!gotImage) return NoImageSourceMessage(fileName);
  // A picture the program cannot hold is no unknown format: the message
  // says what is wrong with it.
  int width = 0, height = 0;
  if (PictureTooLarge(fileName, width, height)) return TooLargeSourceMessage(fileName, width, height);
  // A metafile cut short or with a damaged header is no unknown format either.
  const TIERefusal& refusal = img->GetIO()->LastRefusal();
  const char* reason = refusal.Reason;
  if (reason && IsDamagedMetafileRefusal(reason)) return DamagedMetafileMessage(fileName, reason);
  // A GIF its reader gave up (frames whose data cannot fill them, codes cut
  // short) is a GIF all the same: a damaged one. So is a file that begins as
  // a BMP or a TIFF, cut short or with a header that claims more than it
  // holds.
  if (refusal.FileType == ioGIF && IsDamagedGifRefusal(reason)) return DamagedFileMessage("GIF", fileName, reason);
  if (const char* kind = SignedKind(refusal.FileType, fileName); kind && IsDamageRefusal(reason))
    return DamagedFileMessage(kind, fileName, reason);
  // A file of a kind some reader took up says why that reader gave it up (a
  // 12-bit JPEG); one that no reader knows, or whose load stopped without a
  // word, is just of an unknown format.
  const bool readerSpoke = reason && std::strcmp(reason, kRefusedUnknownFormat) != 0 &&
                           std::strcmp(reason, kRefusedNotDetected) != 0 && std::strcmp(reason, kRefusedStopped) != 0;
  return UnknownSourceMessage(fileName, readerSpoke ? reason : "");
}

std::string TfmMain::SourceDamageMessage(const std::string& fileName) {
  // A cut or damaged JPEG decodes as far as its data goes, the rest grey, as
  // djpeg does; the user hears the warning djpeg would print.
  const TIOParamsVals& params = img->GetIO()->Params();
  if ((SourceFileType != sftJpeg && SourceFileType != sftJpegCmyk) || params.FileType != ioJPEG ||
      params.JpegFirstWarning == 0)
    return "";
  return DamagedJpegMessage(fileName, JpegWarningText(params.JpegFirstWarning));
}

void TfmMain::KeepSelectionForSameSize(int oldWidth, int oldHeight) {
  // The view keeps a selection at its picture pixels. On a picture of the same
  // size (the next frame, the same photo edited) that is the user's choice
  // still; on another it is an accident of where the last picture's selection
  // lay: the start square in the corner of a large photo, a strip of a narrow
  // one. Such a picture starts whole.
  img->Update();
  TIEBitmap* picture = img->GetIEBitmap();
  if ((picture->Width() != oldWidth || picture->Height() != oldHeight) && img->Selected()) img->Deselect();
}

void TfmMain::AutoZoomAndRebuild() {
  AutoZoom();
  RebuildBaseIcon();
}

void TfmMain::AutoZoom() {
  img->Update();
  img->SetAutoFit(true);
  img->Fit();
  aDisplayAutoZoom->SetChecked(true);
  UpdateScaleMenu();
}

void TfmMain::SelectStartRectangle() {
  const int cx = img->Width() / 2, cy = img->Height() / 2;
  img->Select(cx - 70, cy - 70, cx + 70, cy + 70);
}

void TfmMain::CopyViewImageToBitmap(TBitmap& bitmap) {
  TIEBitmap* picture = img->GetIEBitmap();
  const TIEMask* mask = img->SelectionMask();
  if (!img->Selected() || !mask || mask->IsEmpty()) {
    IEBitmapToBitmap32(*picture, bitmap);
  } else if (picture->HasAlphaChannel()) {
    TIEBitmap part;
    img->CopySelectionToIEBitmap(part);
    IEBitmapToBitmap32(part, bitmap);
  } else {
    img->CopySelectionToBitmap(bitmap);
  }
  if (bitmap.PixelFormat() != pf24bit && bitmap.PixelFormat() != pf32bit) bitmap.SetPixelFormat(pf24bit);
}

TBaseIconOptions TfmMain::BaseIconOptions() {
  TBaseIconOptions o;
  o.Transparency = rbIcontrColor->Checked() ? tcCustomColor : rbIcontrLeftBottom->Checked() ? tcLeftBottom : tcAsIs;
  o.CustomColor = btIcontrColor24->Color();
  o.FilterIndex = FilterIndex;
  o.SmoothResample = cbIconszSmooth->Checked();
  o.ShrinkToFit = cbIconszShrink->Checked();
  o.ZoomToFit = cbIconszZoom->Checked();
  o.ConstrainProportions = cbIconszStoreProportions->Checked();
  return o;
}

void TfmMain::RebuildBaseIcon() {
  RebuildPending = false;
  // Processing the queue below may bring another request here (a click on an
  // option); it is served by the next idle moment rather than inside this one.
  if (FRebuilding) {
    RebuildPending = true;
    return;
  }
  FRebuilding = true;
  struct TReset {
    TfmMain* form;
    ~TReset() {
      form->FRebuilding = false;
      Screen->SetCursor(form->IdleCursor());
    }
  } reset{this};
  // In colour-pick mode the picture is a palette to pick from; the rebuild
  // that ends the mode serves what was asked meanwhile.
  if (InColorPickMode()) return;
  // The icons of a file being loaded are part of the load: its hourglass stays.
  if (Screen->Cursor() != crHourGlass) Screen->SetCursor(crAppStart);
  Application->ProcessMessages();
  if (!BaseIcon) return;  // the window went away meanwhile
  if (img->IsEmptyBitmap() && !FSourceLoaded) {
    // No picture yet (the start picture missing, say): no icon either, rather
    // than one made of the view's blank pixel.
    BaseIcon->Clear();
  } else {
    const TBaseIconOptions options = BaseIconOptions();
    // The whole picture, without a colour key the converter would write into
    // it, is read where the view keeps it: a photograph of many megapixels is
    // not copied first.
    TBitmap* picture = nullptr;
    if (!img->Selected() && !WritesIntoSource(options)) picture = SharedFrameworkBitmap(*img->GetIEBitmap());
    TBitmap copy;
    if (!picture) {
      CopyViewImageToBitmap(copy);
      picture = &copy;
    }
    // A picture drawn from a metafile is drawn afresh where an image enlarges it.
    BuildBaseIcon(picture, options, *BaseIcon,
                  FVectorSource.Redraw(*img->GetIEBitmap(), img->Selected() ? img->SelectionMask() : nullptr,
                                       img->GetIO()->GetBackground()));
  }
  ++FRebuildCount;
  UpdateResultIcon();
  if (!InColorPickMode()) img->SetMouseInteract(TIEMouseInteract{miSelect});
}

bool TfmMain::InColorPickMode() const { return img && img->ViewCursor() == crColorPick; }

TIconResampleFilter TfmMain::GetResampleFilter(int width, int height, int, int) {
  return ResolveResampleFilter(FilterIndex, width, height, cbIconszSmooth->Checked());
}

void TfmMain::PresetSharpness() {
  // The preset is no change of the user's: the result is not recomputed here.
  trSharpness->OnChange = nullptr;
  TIEBitmap* picture = img->GetIEBitmap();
  trSharpness->SetPosition(SharpnessPreset(picture->Width(), picture->Height(), SourceFileType, SourceExt));
  trSharpness->OnChange = [this](TObject* s) { trHueChange(s); };
}

void TfmMain::ShowSourceMessage(const std::string& text, const std::string& hint) {
  FMessageAfterBox = false;
  if (text.empty()) {
    tmErrTimer(tmErr);
    return;
  }
  SetSourceLine(text, hint, clRed);
  tmErr->SetEnabled(false);
  tmErr->SetEnabled(true);
}

void TfmMain::SetSourceLine(const std::string& text, const std::string& hint, TColor colour) {
  pnSrc->Font()->SetColor(colour);
  pnSrc->SetCaption(text);
  pnSrc->SetHint(hint);
  pnSrc->SetShowHint(!hint.empty());
  lbSourceC->SetVisible(text.empty());
  lbSource->SetVisible(text.empty());
}

void TfmMain::tmErrTimer(TObject*) {
  tmErr->SetEnabled(false);
  RestoreSourceLine();
}

void TfmMain::StartPasteProgress() {
  FPasteLong = false;
  tmPaste->SetEnabled(false);
  tmPaste->SetInterval(kPasteQuietMs);
  tmPaste->SetEnabled(true);
}

bool TfmMain::StopPasteProgress() {
  tmPaste->SetEnabled(false);
  return std::exchange(FPasteLong, false);
}

void TfmMain::tmPasteTimer(TObject*) {
  if (!FPaste) {
    StopPasteProgress();
    return;
  }
  FPasteLong = true;
  tmPaste->SetInterval(kPasteProgressMs);
  // A message keeps the line for its time; an unchanged text is not drawn again.
  if (!SourceMessageShowing() && PasteWaitNotice() != pnSrc->Caption()) RestoreSourceLine();
}

bool TfmMain::SourceMessageShowing() const { return tmErr->Enabled() || FMessageAfterBox; }

void TfmMain::RestoreSourceLine() {
  // Commands waiting for a paste are told of for as long as they wait: a
  // message shown meanwhile, a key or a click takes the line only for a while.
  // Waiting is no fault: it is told in the colour of the line's own text.
  SetSourceLine(PasteWaitNotice(), "", lbSourceC->Font()->Color());
}

std::string TfmMain::SourceMessage() const { return pnSrc->Caption(); }

// ---------------------------------------------------------------------------
// The result

TResultOptions TfmMain::ResultOptions() {
  TResultOptions o;
  o.Hue = trHue->Position();
  o.Saturation = trSaturation->Position();
  o.Lightness = trLightness->Position();
  o.Opacity = trOpacity->Position();
  o.Sharpness = trSharpness->Position();
  o.Colorize = cbColorize->Checked();
  o.ColorizeColor = ColorToRGB(btColorColorize->Color());
  o.MergeBackground = cbMergeBG->Checked();
  o.BackgroundColor = ColorToRGB(btColorMergeBG->Color());
  o.Effects = TSizeBoxes{cbEffects48->Checked(), cbEffects32->Checked(), cbEffects16->Checked()};
  o.Style = TSizeBoxes{cbStyle48->Checked(), cbStyle32->Checked(), cbStyle16->Checked()};
  o.Shadow = TSizeBoxes{cbShadow48->Checked(), cbShadow32->Checked(), cbShadow16->Checked()};
  const int item = lbStyles->ItemIndex();
  o.StyleIcon = item >= 1 && StyleLibrary ? StyleLibrary->GetIcon(item - 1) : nullptr;
  return o;
}

void TfmMain::UpdateResultIcon() {
  if (!BaseIcon) return;
  ::UpdateResultIcon(*BaseIcon, ResultOptions(), *DisplayIcon, *ResultIcon, *ThumbnailIcon);
  ThumbnailsPending = true;
  pb16->Invalidate();
  pb32->Invalidate();
  pb48->Invalidate();
}

void TfmMain::RenderStyleThumbnails() {
  ThumbnailsPending = false;
  if (!ThumbnailIcon || !StyleStrip) return;
  ::RenderStyleThumbnails(*ThumbnailIcon, StyleLibrary.get(), ColorToRGB(lbStyles->Color()), StyleStrip.get());
  lbStyles->Invalidate();
}

void TfmMain::pb48Paint(TObject* sender) {
  auto* box = dynamic_cast<TPaintBox*>(sender);
  if (!box || !DisplayIcon) return;
  const int s = SizeOfTag(sender);
  TCanvas* c = box->Canvas();
  TSubIcon* image = DisplayIcon->FindImage(s, s, 32);
  if (!image) {
    const int w = box->Width(), h = box->Height();
    c->Pen()->SetColor(clBtnShadow);
    c->MoveTo(0, h - 1);
    c->LineTo(0, 0);
    c->LineTo(w - 1, 0);
    c->Pen()->SetColor(clBtnHighlight);
    c->LineTo(w - 1, h - 1);
    c->LineTo(0, h - 1);
    return;
  }
  ExtractBitmaps(*image, nullptr, WorkBitmap.get(), kNoBackground, nullptr);
  if (WorkBitmap->PixelFormat() != pf32bit) return;
  const int x = PreviewOffset(box->Width(), WorkBitmap->Width());
  const int y = PreviewOffset(box->Height(), WorkBitmap->Height());
  DrawAlphaStretched(WorkBitmap.get(), c->Handle(), x, y, WorkBitmap->Width(), WorkBitmap->Height(),
                     gbResult->Color());
}

void TfmMain::lbStylesDrawItem(TWinControl*, int index, const TRect& rect, TOwnerDrawState) {
  if (index < 0 || !StyleStrip || !StyleStripHoldsRow(index, StyleStrip->Height())) return;
  // The thumbnail's column keeps the list colour; the rest of the row takes the
  // item's brush, so the chosen style shows as a highlighted band beside it.
  TCanvas* c = lbStyles->Canvas();
  const TColor itemBrush = c->Brush()->Color();
  c->Brush()->SetColor(lbStyles->Color());
  c->FillRect(TRect{rect.left, rect.top, std::min(rect.right, rect.left + kStyleColumn), rect.bottom});
  c->Brush()->SetColor(itemBrush);
  c->FillRect(TRect{std::min(rect.right, rect.left + kStyleColumn), rect.top, rect.right, rect.bottom});
  const int top = (rect.top + rect.bottom) / 2 - kStyleThumbSize / 2;
  c->CopyRect(TRect{rect.left + 3, top, rect.left + 3 + kStyleThumbSize, top + kStyleThumbSize}, StyleStrip->Canvas(),
              TRect{0, index * kStyleThumbSize, kStyleThumbSize, (index + 1) * kStyleThumbSize});
}

// ---------------------------------------------------------------------------
// Handlers

void TfmMain::lbStylesClick(TObject*) { UpdateResultIcon(); }

// The chosen style is scrolled into view when it is chosen, at the list's
// height then; a desktop that sizes the window afterwards (a maximised window
// is given the work area a moment after its first activation) makes the list
// lower. A style the list showed it shows still; one the user scrolled away
// from stays where he left it.
void TfmMain::lbStylesResize() {
  const int before = std::exchange(FStylesHeight, lbStyles->ClientHeight());
  const int index = lbStyles->ItemIndex();
  if (index < lbStyles->TopIndex()) return;
  const int border = lbStyles->BorderStyle() == bsSingle ? 2 : 0;
  if (lbStyles->ItemRect(index).bottom <= before - border) lbStyles->SetItemIndex(index);
}

void TfmMain::trHueChange(TObject*) { UpdateResultIcon(); }
void TfmMain::cbColorizeClick(TObject*) { UpdateResultIcon(); }
void TfmMain::cbMergeBGClick(TObject*) { UpdateResultIcon(); }
void TfmMain::cbStyle48Click(TObject*) { UpdateResultIcon(); }

void TfmMain::btColorColorizeClick(TObject*) { PickButtonColour(btColorColorize, cbColorize); }
void TfmMain::btColorMergeBGClick(TObject*) { PickButtonColour(btColorMergeBG, cbMergeBG); }

void TfmMain::PickButtonColour(TImageButton* button, TCheckBox* box) {
  TColor colour = button->Color();
  const bool chosen = ChooseColor ? ChooseColor(colour) : SelectColor(colour);
  if (!chosen) return;
  button->SetColor(ColorToRGB(colour));
  // Ticking the box updates the result through its own handler; so does the
  // line below when it was ticked already.
  if (!box->Checked()) box->SetChecked(true);
  else UpdateResultIcon();
}
void TfmMain::imgSelectionChange(TObject*) { RebuildPending = true; }
void TfmMain::cbIconszShrinkClick(TObject*) { RebuildPending = true; }

void TfmMain::rbIcontrNoneClick(TObject* sender) {
  // Unchecking a radio button fires nothing; the one that became checked rebuilds.
  auto* r = dynamic_cast<TRadioButton*>(sender);
  if (r && r->Checked() && BaseIcon) RebuildBaseIcon();
}
void TfmMain::rbIcontrColorClick(TObject* sender) { rbIcontrNoneClick(sender); }

void TfmMain::pnSrcClick(TObject*) { ShowSourceMessage(""); }
