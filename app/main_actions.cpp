// The main window's commands beyond the view's: the rest of the action list,
// the File, Edit and Tools menus and the items the View and Help menus add, the
// toolbar, the invisible shortcut menu; opening and saving, the clipboard,
// rotation and flipping, screen capture and dropped files; the Resampling and
// Transparency tools (the filter chooser, the colour picker, colour-pick mode,
// the selection tool and the square-selection rule); the test window, help
// and web pages.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "app/background_copy.h"
#include "app/background_paste.h"
#include "app/customize/customize_icons.h"
#include "app/customize/ext_icon_dialog.h"
#include "app/customize/folder_icon_dialog.h"
#include "app/data_module.h"
#include "app/dialogs/about_box.h"
#include "app/dialogs/select_color.h"
#include "app/dialogs/select_resample_filter.h"
#include "app/dialogs/test_icon.h"
#include "app/main_window.h"
#include "app/picture_transfer.h"
#include "app/picture_utils.h"
#include "app/program_start.h"
#include "base/image_button.h"
#include "base/toolbox/geometry_effects.h"
#include "base/ui_windows.h"
#include "imaging/core/ie_proc.h"
#include "imaging/views/image_view.h"
#include "platform/graphics/gdi.h"
#include "platform/graphics/graphics_bitmap.h"
#include "platform/rtl/sysutils.h"
#include "platform/ui/actions.h"
#include "platform/ui/com_ctrls.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/ext_ctrls.h"
#include "platform/ui/file_dialogs.h"
#include "platform/ui/img_list.h"
#include "platform/ui/menus.h"
#include "platform/ui/std_ctrls.h"
#include "platform/ui/windows.h"
#include "platform/win/clipboard.h"
#include "platform/win/system_info.h"

const char* const TfmMain::kCaptureRefused = "The desktop does not allow the screen to be captured.";

namespace {

const char* const kMakerSite = "https://www.marrowin.com/";
const char* const kReadyIconsPage = "https://www.marrowin.com/icons/?from=Quorvane";

const char* const kOpenFilter =
    "Images (*.bmp;*.jpeg;*.png;*.psd;*.wbmp;*.gif;*.xpm)|*.jpg;*.jpeg;*.bmp;*.png;*.wbmp;*.psd;*.pdd;*.gif;*.xpm;*.xbm;"
    "*.wmf;*.emf;*.tga;*.pcx;*.tif;*.tiff;*.jpe;*.jp2;*.j2k;*.jpc;*.j2c|Windows bitmaps (*.bmp)|*.bmp|GIF images "
    "(*.gif)|*.gif|JPEG images (*.jpg;*.jpeg)|*.jpg;*.jpeg;*.jpe|JPEG 2000 images (*.jp2;*.j2k)|*.jp2;*.j2k;*.jpc;*.j2c|"
    "PCX images (*.pcx)|*.pcx|Photoshop images (*.psd;*.pdd)|*.psd;*.pdd|PNG images (*.png)|*.png|Targa images (*.tga)|"
    "*.tga|TIFF images (*.tif;*.tiff)|*.tif;*.tiff|Metafiles (*.wmf;*.emf)|*.wmf;*.emf|WAP bitmaps (*.wbmp)|*.wbmp|"
    "X pixmaps and bitmaps (*.xpm;*.xbm)|*.xpm;*.xbm|Icons (*.ico)|*.ico|Cursors (*.cur;*.ani)|*.cur;*.ani|Icon "
    "projects (*.icpr)|*.icpr|All files(*.*)|*.*";

// The pictures of buttons.png, in the order the strip holds them.
enum TButtonImage : int {
  biSave, biCopy, biPaste, biSelection, biPickColor, biRotateLeft, biRotateRight, biOpen, biFlipHorizontal,
  biFlipVertical, biZoomIn, biZoomOut, biAutoZoom, biTest, biCustomizeFolders, biCustomizeFileTypes,
  biCustomizeWindows, biReadyIcons, biContents, biExit, biAbout, biOpenPicture, biOpenIcon, biOpenModule,
  biOpenProject
};

constexpr TColor kNoColour = static_cast<TColor>(0x1FFFFFFF);
constexpr int kToolButtonSize = 26;
constexpr int kSelectionCursor = 1785;

TMenuItem* NewItem(TComponent* owner, TMenuItem* parent, const std::string& caption, int at = -1) {
  auto* m = new TMenuItem(owner);
  m->SetCaption(caption);
  if (at < 0) parent->Add(m);
  else parent->Insert(at, m);
  return m;
}

}  // namespace

// ---------------------------------------------------------------------------
// Building

void TfmMain::BuildCommandSet() {
  auto action = [this](const char* caption, TShortCut shortCut, int image, TNotifyEvent execute) {
    auto* a = new TAction(this);
    a->SetActionList(ActionList);
    a->SetCaption(caption);
    a->SetShortCut(shortCut);
    a->SetImageIndex(image);
    a->OnExecute = std::move(execute);
    return a;
  };
  auto on = [this](void (TfmMain::*handler)(TObject*)) {
    return [this, handler](TObject* s) { (this->*handler)(s); };
  };
  aFileOpen = action("Open...", ShortCut('O', {ssCtrl}), biOpen, on(&TfmMain::aFileOpenExecute));
  aFileSave->SetShortCut(ShortCut('S', {ssCtrl}));
  aFileSave->SetImageIndex(biSave);
  aFileSave->OnExecute = on(&TfmMain::aFileSaveExecute);
  aFileExit = action("Exit", 0, biExit, on(&TfmMain::aFileExitExecute));
  aEditCopy = action("&Copy", ShortCut('C', {ssCtrl}), biCopy, on(&TfmMain::aEditCopyExecute));
  aEditPaste = action("&Paste", ShortCut('V', {ssCtrl}), biPaste, on(&TfmMain::aEditPasteExecute));
  aEditPaste->OnUpdate = on(&TfmMain::aEditPasteUpdate);
  aEditSelectAll = action("Select &All", ShortCut('A', {ssCtrl}), -1, on(&TfmMain::aEditSelectAllExecute));
  aRotate90 = action("&Right", 0, biRotateRight, on(&TfmMain::aRotate90Execute));
  aRotate270 = action("&Left", 0, biRotateLeft, on(&TfmMain::aRotate270Execute));
  aFlipH = action("&Horizontally", 0, biFlipHorizontal, on(&TfmMain::aFlipHExecute));
  aFlipV = action("&Vertically", 0, biFlipVertical, on(&TfmMain::aFlipVExecute));
  aDisplayZoomIn->SetImageIndex(biZoomIn);
  aDisplayZoomOut->SetImageIndex(biZoomOut);
  aDisplayAutoZoom->SetImageIndex(biAutoZoom);
  aDisplayAutoZoom->OnUpdate = on(&TfmMain::aDisplayAutoZoomUpdate);
  aPickTransparentColor =
      action("Pick Transparent Color", 0, biPickColor, on(&TfmMain::aPickTransparentColorExecute));
  aPickTransparentColor->OnUpdate = on(&TfmMain::aPickTransparentColorUpdate);
  aDrawSelection = action("Selection", 0, biSelection, on(&TfmMain::aDrawSelectionExecute));
  aDrawSelection->OnUpdate = on(&TfmMain::aDrawSelectionUpdate);
  aDrawSelectTrColor = action("Select Transparent Color...", 0, -1, on(&TfmMain::aDrawSelectTrColorExecute));
  aDefault = action("Default Settings", 0, -1, on(&TfmMain::aDefaultExecute));
  // The two customisers that take the result icon are enabled while there is one.
  aCustomizeFolders =
      action("Customize Folders...", 0, biCustomizeFolders, on(&TfmMain::aCustomizeFoldersExecute));
  aCustomizeFileTypes =
      action("Customize File Types...", 0, biCustomizeFileTypes, on(&TfmMain::aCustomizeFileTypesExecute));
  for (TAction* a : {aCustomizeFolders, aCustomizeFileTypes}) a->OnUpdate = on(&TfmMain::aFileSaveUpdate);
  aCustomizeFolders->SetHint("Apply icon to folders");
  aCustomizeFileTypes->SetHint("Apply icon to file types");
  aTest->SetShortCut(ShortCut('T', {ssCtrl}));
  aTest->SetImageIndex(biTest);
  aTest->OnExecute = on(&TfmMain::aTestExecute);
  aHelpContents = action("&Contents", ShortCut(VK_F1, {}), biContents, on(&TfmMain::aHelpContentsExecute));
  aHelpAbout = action("&About...", 0, biAbout, on(&TfmMain::aHelpAboutExecute));
  aHelpHomePage = action("&Home page", 0, -1, on(&TfmMain::aHelpHomePageExecute));
  aHelpReadyIcons = action("Ready Icons", 0, biReadyIcons, on(&TfmMain::aHelpReadyIconsExecute));
  aDrawTransparent = action("Transparent", 0, -1, nullptr);
  aRollR = action("Roll Right", 0, -1, nullptr);
  aRollL = action("Roll Left", 0, -1, nullptr);
  aRollU = action("Roll Up", 0, -1, nullptr);
  aRollD = action("Roll Down", 0, -1, nullptr);
  aDrawSmooth = action("Smooth", 0, -1, nullptr);
  // A command on the picture given while a paste's picture is coming waits
  // for it (Ctrl+V then Ctrl+C copies the pasted picture), and the source line
  // says so until the paste ends.
  ActionList->OnExecute = [this](TBasicAction* command, bool& handled) {
    if (!FPaste || !WaitsForPaste(command)) return;
    FAfterPaste.push_back(command);
    handled = true;
    RestoreSourceLine();
  };

  // ---- menus: File, Edit and Tools before View; more in View and Help ----
  TMenuItem* root = mnMain->Items();
  TMenuItem* file = NewItem(this, root, "&File", 0);
  NewItem(this, file, "")->SetAction(aFileOpen);
  NewItem(this, file, "")->SetAction(aFileSave);
  NewItem(this, file, "-");
  NewItem(this, file, "")->SetAction(aFileExit);
  TMenuItem* edit = NewItem(this, root, "&Edit", 1);
  NewItem(this, edit, "")->SetAction(aEditCopy);
  NewItem(this, edit, "")->SetAction(aEditPaste);
  NewItem(this, edit, "")->SetAction(aEditSelectAll);
  NewItem(this, edit, "-");
  TMenuItem* rotate = NewItem(this, edit, "Rotate Image");
  NewItem(this, rotate, "")->SetAction(aRotate90);
  NewItem(this, rotate, "")->SetAction(aRotate270);
  mnArbitrary = NewItem(this, rotate, "&Arbitrary...");
  mnArbitrary->SetVisible(false);
  TMenuItem* flip = NewItem(this, edit, "Flip Image");
  NewItem(this, flip, "")->SetAction(aFlipH);
  NewItem(this, flip, "")->SetAction(aFlipV);
  NewItem(this, edit, "-");
  mnToolsCaptureImage = NewItem(this, edit, "Capture Image...");
  mnToolsCaptureImage->SetShortCut(ShortCut('Q', {ssCtrl}));
  mnToolsCaptureImage->OnClick = on(&TfmMain::mnToolsCaptureImageClick);
  TMenuItem* tools = NewItem(this, root, "&Tools", 2);
  NewItem(this, tools, "")->SetAction(aPickTransparentColor);
  NewItem(this, tools, "")->SetAction(aDrawSelectTrColor);
  mnResamplingFilter = NewItem(this, tools, "Resampling Filter...");
  mnResamplingFilter->OnClick = on(&TfmMain::btSelrfClick);
  NewItem(this, tools, "-");
  NewItem(this, tools, "")->SetAction(aTest);
  NewItem(this, tools, "-");
  NewItem(this, tools, "")->SetAction(aCustomizeFolders);
  NewItem(this, tools, "")->SetAction(aCustomizeFileTypes);
  mnCustomizeWin = NewItem(this, tools, "Customize &Windows...");
  mnCustomizeWin->SetImageIndex(biCustomizeWindows);
  mnCustomizeWin->OnClick = on(&TfmMain::mnCustomizeWinClick);

  TMenuItem* view = mnScale1->Parent();
  const int scaleAt = view->IndexOf(mnScale1);
  view->Remove(mnScale1);
  TMenuItem* factor = NewItem(this, view, "Zoom Factor", scaleAt);
  factor->Add(mnScale1);
  mnScale200 = NewItem(this, factor, "&200 %");
  mnScale400 = NewItem(this, factor, "&400 %");
  mnScale800 = NewItem(this, factor, "&800 %");
  mnScale1000 = NewItem(this, factor, "1&000 %");
  mnScale1600 = NewItem(this, factor, "1&600 %");
  // These zoom items come without a handler of their own: each one sets its factor.
  const std::pair<TMenuItem*, int> factors[] = {
      {mnScale200, 200}, {mnScale400, 400}, {mnScale800, 800}, {mnScale1000, 1000}, {mnScale1600, 1600}};
  for (const auto& [item, zoom] : factors)
    item->OnClick = [this, z = zoom](TObject*) { SetFixedZoom(z); };
  NewItem(this, view, "-");
  NewItem(this, view, "")->SetAction(aDefault);

  TMenuItem* help = mnProgramHomePage->Parent();
  NewItem(this, help, "", 0)->SetAction(aHelpContents);
  TMenuItem* site = NewItem(this, help, "", 1);
  site->SetAction(aHelpHomePage);
  site->SetCaption("Marrowin Site");
  NewItem(this, help, "")->SetAction(aHelpReadyIcons);
  Feedback1 = NewItem(this, help, "Feedback");
  Feedback1->OnClick = on(&TfmMain::Feedback1Click);
  NewItem(this, help, "-");
  NewItem(this, help, "")->SetAction(aHelpAbout);

  mnHiddenPaste = NewItem(this, mnHidden, "Paste");
  mnHiddenPaste->SetShortCut(ShortCut(VK_INSERT, {ssShift}));
  // Through the actions, as Ctrl+V and Ctrl+C: a Copy waits for a paste under way.
  mnHiddenPaste->OnClick = [this](TObject*) { aEditPaste->Execute(); };
  mnHiddenCopy = NewItem(this, mnHidden, "Copy");
  mnHiddenCopy->SetShortCut(ShortCut(VK_INSERT, {ssCtrl}));
  mnHiddenCopy->OnClick = [this](TObject*) { aEditCopy->Execute(); };

  // ---- the toolbar, above the source line ----
  pnBar = new TPanel(this);
  pnBar->SetParent(this);
  pnBar->SetAlign(alTop);
  pnBar->SetHeight(kToolButtonSize + 6);
  pnBar->SetBevelOuter(bvNone);
  pnBar->SetCaption("");
  // The source line goes below the toolbar: aligned controls stack in the order they joined.
  pnSrc->SetParent(nullptr);
  pnSrc->SetParent(this);
  int x = 4;
  // A button shows only a picture: its hint names it. An action without a
  // hint of its own gets the button's, which the button then takes from it.
  auto tool = [&](TBasicAction* a, TMenuItem* item, const char* hint) {
    auto* b = new TImageButton(this);
    b->SetParent(pnBar);
    b->SetBounds(x, 3, kToolButtonSize, kToolButtonSize);
    b->SetFlat(true);
    b->SetShowHint(true);
    if (a) {
      if (auto* named = dynamic_cast<TCustomAction*>(a); named && hint && named->Hint().empty()) named->SetHint(hint);
      b->SetAction(a);
    } else {
      b->SetImages(il);
      b->SetImageIndex(item->ImageIndex());
      b->SetHint(hint);
      b->SetEnabled(item->Enabled());
      b->OnClick = item->OnClick;
    }
    ToolButtons.push_back(b);
    x += kToolButtonSize;
    return b;
  };
  auto gap = [&] { x += 8; };
  tool(aFileOpen, nullptr, "Open");
  tool(aFileSave, nullptr, "Save");
  gap();
  tool(aEditCopy, nullptr, "Copy");
  tool(aEditPaste, nullptr, "Paste");
  gap();
  tool(aDrawSelection, nullptr, "Selection")->SetGroupIndex(2);
  tool(aPickTransparentColor, nullptr, "Pick Transparent Color")->SetGroupIndex(2);
  gap();
  tool(aRotate270, nullptr, "Rotate Left");
  tool(aRotate90, nullptr, "Rotate Right");
  tool(aFlipH, nullptr, "Flip Horizontally");
  tool(aFlipV, nullptr, "Flip Vertically");
  gap();
  tool(aDisplayZoomIn, nullptr, nullptr);
  tool(aDisplayZoomOut, nullptr, nullptr);
  tool(aDisplayAutoZoom, nullptr, nullptr);
  gap();
  tool(aTest, nullptr, "Test Icon");
  tool(aCustomizeFolders, nullptr, "Customize Folders");
  tool(aCustomizeFileTypes, nullptr, "Customize File Types");
  tool(nullptr, mnCustomizeWin, "Customuize Windows");
  gap();
  tool(aHelpReadyIcons, nullptr, "Ready Icons");
  tool(aHelpContents, nullptr, "Help Contents");

  // ---- the option groups' own buttons ----
  btSelrf = new TButton(this);
  btSelrf->SetParent(gbResampling);
  btSelrf->SetBounds(272, 40, 26, 22);
  btSelrf->SetCaption("...");
  btSelrf->SetHint("Select resample filter");
  btSelrf->SetShowHint(true);
  btSelrf->OnClick = on(&TfmMain::btSelrfClick);
  btIcontrColor24->SetImages(il);
  btIcontrColor24->SetImageIndex(biPickColor);
  btIcontrColor24->SetDrawStyle({});
  btIcontrColor24->SetColor(clWhite);
  btIcontrColor24->SetHint("Select transparent color");
  btIcontrColor24->SetShowHint(true);
  btIcontrColor24->OnClick = on(&TfmMain::aDrawSelectTrColorExecute);
  // The result group's buttons show only their action's picture: the action's
  // caption (without the ellipsis) becomes its hint, which the buttons (and
  // the toolbar's) take from it.
  const std::pair<TImageButton*, TAction*> resultCommands[] = {
      {btSave, aFileSave}, {btTest, aTest}, {btCustomizeFolders, aCustomizeFolders}, {btCustomizeFileTypes, aCustomizeFileTypes}};
  for (const auto& [button, command] : resultCommands) {
    std::string hint = command->Caption();
    if (hint.size() > 3 && hint.compare(hint.size() - 3, 3, "...") == 0) hint.resize(hint.size() - 3);
    if (command->Hint().empty()) command->SetHint(hint);
    button->SetAction(command);
    button->SetShowHint(true);
  }
  BuildSourceButtons();
  btPickColor = new TImageButton(this);
  btPickColor->SetParent(gbTransparency);
  btPickColor->SetBounds(258, 41, 36, 22);
  btPickColor->SetFlat(true);
  btPickColor->SetAction(aPickTransparentColor);
  btDefault = new TButton(this);
  btDefault->SetParent(pnOptions);
  btDefault->SetBounds(6, 548, 100, 26);
  btDefault->SetAction(aDefault);
  btDefault->SetCaption("Default");
  // Room for the toolbar above and the Default button below the groups.
  SetClientHeight(ClientHeight() + pnBar->Height() + 36);

  // The window has no Undo: the processing's own snapshot of the picture
  // before each paste, rotation and flip would keep a second copy of it (72 MB
  // for a 24 MP photo), made on the window's thread as the paste comes in.
  img->GetProc()->SetAutoUndo(false);
  img->OnMouseDown = [this](TObject* s, TMouseButton b, TShiftState sh, int mx, int my) { imgMouseDown(s, b, sh, mx, my); };
  img->OnMouseMove = [this](TObject* s, TShiftState sh, int mx, int my) { imgMouseMove(s, sh, mx, my); };
  img->OnMouseUp = [this](TObject* s, TMouseButton b, TShiftState sh, int mx, int my) { imgMouseUp(s, b, sh, mx, my); };
  img->OnMouseInResizingGrip = [this](TObject* s, int grip) { imgMouseInResizingGrip(s, grip); };
  // The toolbar has its pictures from its first paint on.
  LoadButtonImages(false);
}

// Five buttons at the end of the source line, the line above the view (its
// start shows the file name or a message, which may be long): the
// Open dialog reads pictures, icons and cursors, the icons of programs and
// libraries, and icon projects, and each of the four buttons on the Open
// action pictures one of those kinds; the fifth is on Paste.
namespace {

// The entry of the Open filter with these patterns (1-based).
int OpenFilterEntry(const std::string& patterns) {
  for (int i = 1; !TOpenDialog::FilterPatterns(kOpenFilter, i).empty(); ++i)
    if (TOpenDialog::FilterPatterns(kOpenFilter, i) == patterns) return i;
  return 1;
}

// Takes its action's state but keeps its own picture and hint, so that four
// buttons on one action can each show what it opens.
class TSourceButton : public TImageButton {
 public:
  TSourceButton(TComponent* owner, int picture, const char* hint)
      : TImageButton(owner), FPicture(picture), FOwnHint(hint) {}
  void ActionChange(TBasicAction* sender) override {
    TImageButton::ActionChange(sender);
    SetImageIndex(FPicture);
    SetHint(FOwnHint);
  }

 private:
  int FPicture;
  std::string FOwnHint;
};

}  // namespace

void TfmMain::BuildSourceButtons() {
  constexpr int kSize = 22, kCount = 5;
  int left = pnSrc->ClientWidth() - 4 - kSize * kCount;
  auto put = [&](TImageButton* b, TBasicAction* action) {
    b->SetParent(pnSrc);
    b->SetBounds(left, 1, kSize, kSize);
    b->SetAnchors({akTop, akRight});
    b->SetFlat(true);
    b->SetShowHint(true);
    b->SetAction(action);
    left += kSize;
    return b;
  };
  btOpenPicture = put(new TSourceButton(this, biOpenPicture, "Open a picture"), aFileOpen);
  btOpenIcon = put(new TSourceButton(this, biOpenIcon, "Open an icon or cursor"), aFileOpen);
  btOpenModule = put(new TSourceButton(this, biOpenModule, "Open the icons of a program or library"), aFileOpen);
  btOpenProject = put(new TSourceButton(this, biOpenProject, "Open an icon project"), aFileOpen);
  btPasteSource = put(new TImageButton(this), aEditPaste);  // enabled while the clipboard holds a picture
  // Each Open button shows its kind's files: the dialog opens on the filter
  // entry chosen last when that is one of the kind's, else on the kind's
  // first. Programs and libraries have no entry of their own: all files.
  // File > Open keeps whatever was chosen last.
  auto opens = [this](TImageButton* b, int first, int last) {
    b->OnClick = [this, first, last](TObject* sender) {
      TOpenDialog* open = dm->OpenDialog;
      if (open->FilterIndex() < first || open->FilterIndex() > last) open->SetFilterIndex(first);
      aFileOpenExecute(sender);
    };
  };
  const int icons = OpenFilterEntry("*.ico"), projects = OpenFilterEntry("*.icpr"), all = OpenFilterEntry("*.*");
  opens(btOpenPicture, 1, icons - 1);
  opens(btOpenIcon, icons, OpenFilterEntry("*.cur;*.ani"));
  opens(btOpenModule, all, all);
  opens(btOpenProject, projects, projects);
}

// ---------------------------------------------------------------------------
// The source and the file commands

std::string TfmMain::SaveProposal() {
  // Once the save dialog has a name, that name; before, the open dialog's
  // file (the last one chosen there, or the one the settings remember).
  TOpenDialog* save = dm->SaveIconDialog;
  if (!save->FileName().empty()) return save->FileName();
  return ChangeFileExt(dm->OpenDialog->FileName(), ".ico");
}

void TfmMain::aFileOpenExecute(TObject*) {
  TOpenDialog* open = dm->OpenDialog;
  // Open gives a paste under way up, as a file opened does: its picture does
  // not come in behind the dialog. The commands that waited for it are said
  // not done once the dialog closes: as for another picture opened where one
  // is (LoadSourceImage takes them back), else as for a paste given up; and a
  // paste that nothing waited for is not gone without a word either.
  const bool pasting = Pasting();
  std::vector<TBasicAction*> dropped;
  if (pasting) dropped = CancelPaste();
  open->SetFilter(kOpenFilter);
  const std::string lastOpened = open->FileName();
  if (!open->Execute()) {
    if (pasting) ShowSourceMessage(NotDoneMessage("The paste was given up", dropped));
    return;
  }
  FAfterPaste.insert(FAfterPaste.begin(), dropped.begin(), dropped.end());
  // A file the program refused is not proposed by the dialog next time, nor
  // kept by the settings as the last one opened: the one before stays.
  bool loaded = false;
  try {
    loaded = LoadSourceImage(open->FileName(), dm->OpenDialog->IconIndex);
  } catch (...) {
    open->SetFileName(lastOpened);
    throw;
  }
  if (!loaded) open->SetFileName(lastOpened);
}

void TfmMain::aFileSaveExecute(TObject*) {
  TOpenDialog* save = dm->SaveIconDialog;
  save->SetFileName(SaveProposal());
  std::string name;
  if (!ExecuteIconSaveDialog(save, name)) return;
  ResultIcon->SaveToFile(name);
}

void TfmMain::aFileExitExecute(TObject*) { Close(); }

void TfmMain::mnToolsCaptureImageClick(TObject*) {
  const std::vector<TBasicAction*> dropped = CancelPaste();  // the screen is the new source
  TBitmap shot;
  shot.SetPixelFormat(pf24bit);
  shot.SetSize(Screen->Width(), Screen->Height());
  Application->Minimize();
  Application->ProcessMessages();
  Sleep(0);
  Sleep(500);
  TBitmap screen;
  const bool taken = UIBackend().CaptureScreen(TRect{0, 0, Screen->Width(), Screen->Height()}, &screen);
  Application->Restore();
  if (!taken) {
    MessageBox(Handle(), kCaptureRefused, "Warning", MB_OK | MB_ICONWARNING);
    if (!dropped.empty()) ShowSourceMessage(NotDoneMessage("The paste was given up", dropped));
    return;
  }
  shot.Canvas()->Draw(0, 0, &screen);
  // Here, not before: a Ctrl+C the loop took up while the window was out of
  // the way has its thread reading the picture the shot replaces.
  FinishCopies();
  const int oldWidth = img->GetIEBitmap()->Width(), oldHeight = img->GetIEBitmap()->Height();
  img->Assign(&shot);
  KeepSelectionForSameSize(oldWidth, oldHeight);
  SetFixedZoom(100);
  lbSource->SetCaption("Screenshot");
  if (!dropped.empty()) ShowSourceMessage(NotDoneMessage("The screen was captured instead", dropped));
  RebuildBaseIcon();
}

// ---------------------------------------------------------------------------
// Clipboard, rotation and flipping

void TfmMain::aEditCopyExecute(TObject*) {
  std::erase_if(FCopies, [](const std::unique_ptr<TBackgroundCopy>& copy) { return copy->Done(); });
  // The clipboard is ours at once; the pixels follow on the copy's thread.
  std::unique_ptr<TIEClipboardCopy> copy = img->GetProc()->StartSelectionCopy();
  if (copy) FCopies.push_back(std::make_unique<TBackgroundCopy>(std::move(copy)));
}

void TfmMain::FinishCopies() { FCopies.clear(); }

namespace {
const char* const kPasteUnread = "The picture on the clipboard could not be read";
const char* const kPasteDamagedGif = "The damaged GIF on the clipboard could not be read";
const char* const kPasteReplaced = "The clipboard was replaced before its picture came: nothing was pasted";
const char* const kPasteTooLarge = "The picture on the clipboard is too large to paste (%d x %d pixels)";
const char* const kPasteTooSlow = "The picture on the clipboard came too slowly: %s in %d s";
const char* const kPasteSenderQuiet = "The picture on the clipboard stopped coming after %s: its program sent nothing more";
const char* const kPasteSenderGone = "The picture on the clipboard stopped coming after %s: its program ended";
const char* const kPasteNeverQuiet = "The picture on the clipboard never came: its program did not answer";
const char* const kPasteNeverGone = "The picture on the clipboard never came: its program ended";

// Kilobytes as the line tells them: whole ones, with a tenth below ten; bytes
// too few for a tenth as bytes ("0 KB" would say that none came).
std::string KilobytesText(int64_t bytes) {
  char text[32];
  const double kb = double(bytes) / 1024;
  std::snprintf(text, sizeof text, kb < 9.95 ? "%.1f" : "%.0f", kb);
  std::string told = text;
  if (told.ends_with(".0")) told.resize(told.size() - 2);
  if (told == "0" && bytes > 0) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  return told + " KB";
}

// A size in kilobytes up to a megabyte, in megabytes (with a tenth) beyond.
std::string BytesText(int64_t bytes) {
  if (bytes < int64_t(1) << 20) return KilobytesText(bytes);
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", double(bytes) / (1 << 20));
  return text;
}

// Whether the view can hold a picture of that size: its bitmap is the
// framework's, as for a file opened.
bool ViewHolds(int64_t width, int64_t height) {
  return width <= INT32_MAX && height <= INT32_MAX && BitmapSizeFits(int(width), int(height), 24);
}

// Why the clipboard's picture gave none: one larger than the view holds, or
// one that could not be read, and why where its reader said.
std::string UnreadMessage(const TIEClipboardPicture& picture) {
  int64_t width = 0, height = 0;
  if (picture.TooLarge(width, height)) return Format(kPasteTooLarge, width, height);
  // Given up for a sender that sent too slowly: it was no picture that could
  // not be read.
  int64_t bytes = 0, milliseconds = 0;
  if (picture.TooSlow(bytes, milliseconds))
    return Format(kPasteTooSlow, KilobytesText(bytes).c_str(), int((milliseconds + 500) / 1000));
  // Nor was one whose program stopped sending it, or ended, before its end.
  if (const TClipboardSenderFault fault = picture.SenderFault(bytes); fault != csfNone) {
    if (bytes <= 0) return fault == csfQuiet ? kPasteNeverQuiet : kPasteNeverGone;
    return Format(fault == csfQuiet ? kPasteSenderQuiet : kPasteSenderGone, KilobytesText(bytes).c_str());
  }
  const char* reason = picture.Refusal();
  if (!reason) {
    // Left empty since the paste chose the picture, before any of it was
    // asked for: its program ended (its copy went with it) before the fetch
    // began, whichever noticed first, the fetch or the window hearing of it.
    int64_t came = 0, announced = 0;
    if (picture.Format() && !picture.Coming(came, announced) && picture.Sequence() != GetClipboardSequenceNumber() &&
        CountClipboardFormats() == 0)
      return kPasteNeverGone;
    return kPasteUnread;
  }
  // A GIF its reader gave up is a damaged GIF, not a picture of no known kind.
  char name[32] = {};
  const bool gif = GetClipboardFormatName(picture.Format(), name, int(sizeof name)) > 0 &&
                   std::strcmp(name, "image/gif") == 0 && IsDamagedGifRefusal(reason);
  return std::string(gif ? kPasteDamagedGif : kPasteUnread) + ": " + reason;
}
}  // namespace

void TfmMain::aEditPasteExecute(TObject*) {
  if (!IsClipboardFormatAvailable(CF_DIB)) return;
  // A copy of ours still being made is what the clipboard holds: the paste's
  // thread waits for its pixels, as for another program's, and the picture
  // changes (after the copy, TakePaste) once they are read.
  // A second Paste while the first one's picture is coming is the same
  // gesture again: that picture is on its way. After a newer copy it is the
  // newer picture that is wanted; the commands that waited for the older one
  // are not done, and the line says so.
  std::vector<TBasicAction*> dropped;
  if (FPaste) {
    if (FPaste->Sequence() == GetClipboardSequenceNumber()) return;
    dropped = CancelPaste();
  }
  auto picture = std::make_unique<TIEClipboardPicture>();
  // A PNG claiming more than the view can hold is refused from its header,
  // not decoded first.
  picture->SetFits(ViewHolds);
  // Read where the view keeps its pixels, the picture goes in as it lies.
  picture->SetLocation(img->GetProc()->PasteLocation());
  if (!img->GetProc()->PrepareBitmap() || !picture->Choose()) {
    ShowSourceMessage(NotDoneMessage(UnreadMessage(*picture), dropped));
    return;
  }
  if (!picture->Pending()) {
    if (TakePaste(picture->Picture(), dropped) && !dropped.empty())
      ShowSourceMessage(NotDoneMessage("The newer copy was pasted instead", dropped));
    return;
  }
  if (!dropped.empty()) ShowSourceMessage(NotDoneMessage("The paste was given up for the newer copy", dropped));
  FPaste = std::make_unique<TBackgroundPaste>(std::move(picture), [this](bool read) { PasteDone(read); });
  Screen->SetCursor(IdleCursor());
  StartPasteProgress();
}

bool TfmMain::TakePaste(TIEBitmap& picture, const std::vector<TBasicAction*>& waiting) {
  // The view's bitmap is sized before it is filled: a picture it cannot hold
  // would leave it blank. Such a picture is refused, as a file of its size is.
  if (!ViewHolds(picture.Width(), picture.Height())) {
    ShowSourceMessage(NotDoneMessage(Format(kPasteTooLarge, picture.Width(), picture.Height()), waiting));
    picture.FreeImage(true);
    return false;
  }
  FinishCopies();
  const int oldWidth = img->GetIEBitmap()->Width(), oldHeight = img->GetIEBitmap()->Height();
  img->GetProc()->TakePastedPicture(picture);
  KeepSelectionForSameSize(oldWidth, oldHeight);
  lbSource->SetCaption("Clipboard");
  RebuildBaseIcon();
  return true;
}

void TfmMain::PasteDone(bool read) {
  const std::unique_ptr<TBackgroundPaste> paste = std::move(FPaste);
  Screen->SetCursor(IdleCursor());
  const bool told = StopPasteProgress();
  // The commands that waited are done on the pasted picture or not at all,
  // and then the line says which were not.
  if (!read) {
    const std::vector<TBasicAction*> dropped = std::exchange(FAfterPaste, {});
    // A clipboard left empty meanwhile lost the program that held it (it
    // ended): no newer copy came, the picture could not be had.
    const bool replaced = paste->Sequence() != GetClipboardSequenceNumber() && CountClipboardFormats() > 0;
    ShowSourceMessage(NotDoneMessage(replaced ? kPasteReplaced : UnreadMessage(paste->Clipboard()), dropped));
    return;
  }
  if (!TakePaste(paste->Picture(), FAfterPaste)) {
    FAfterPaste.clear();
    return;
  }
  // The picture is in: the line no longer tells of commands waiting for it,
  // nor of the picture coming.
  if (!FAfterPaste.empty() || (told && !SourceMessageShowing())) RestoreSourceLine();
  RunCommandsAfterPaste();
}

void TfmMain::RunCommandsAfterPaste() {
  // A box another command opened meanwhile (the about box, the Open dialog)
  // is still running its own loop: a waiting Save or Test would open its
  // window over it. They wait until it is closed.
  if (FPaste || FAfterPaste.empty() || Application->ModalLevel() > 0) return;
  std::vector<TBasicAction*> waiting;
  waiting.swap(FAfterPaste);
  for (TBasicAction* action : waiting) {
    action->Update();
    auto* enabled = dynamic_cast<TCustomAction*>(action);
    if (!enabled || enabled->Enabled()) action->Execute();
  }
}

std::vector<TBasicAction*> TfmMain::CancelPaste() {
  // Commands still waiting for a paste that came under a box go with it too.
  std::vector<TBasicAction*> dropped = std::exchange(FAfterPaste, {});
  if (FPaste) {
    FPaste.reset();
    Screen->SetCursor(IdleCursor());
  }
  const bool told = StopPasteProgress();
  if (!dropped.empty() || (told && !SourceMessageShowing())) RestoreSourceLine();
  return dropped;
}

TCursor TfmMain::IdleCursor() const { return FPaste ? crAppStart : crDefault; }

namespace {
// The commands that act on the picture, and so wait for a paste under way,
// with the name the source line gives them where their caption alone is not
// enough (it is a sub-menu's item).
struct TWaitingCommand {
  TAction* TfmMain::*Action;
  const char* Name;
};
const TWaitingCommand kWaitingCommands[] = {
    {&TfmMain::aFileSave, nullptr},
    {&TfmMain::aEditCopy, nullptr},
    {&TfmMain::aEditSelectAll, nullptr},
    {&TfmMain::aRotate90, "Rotate Right"},
    {&TfmMain::aRotate270, "Rotate Left"},
    {&TfmMain::aFlipH, "Flip Horizontally"},
    {&TfmMain::aFlipV, "Flip Vertically"},
    {&TfmMain::aTest, nullptr},
    {&TfmMain::aCustomizeFolders, nullptr},
    {&TfmMain::aCustomizeFileTypes, nullptr},
    {&TfmMain::aPickTransparentColor, nullptr},
};

// A caption as text: without the '&' that marks its key ("&&" is one '&')
// and the "..." of a command that asks before it acts.
std::string CaptionText(const std::string& caption) {
  std::string text;
  for (size_t i = 0; i < caption.size(); ++i) {
    if (caption[i] == '&' && ++i == caption.size()) break;
    text += caption[i];
  }
  if (text.size() > 3 && text.compare(text.size() - 3, 3, "...") == 0) text.resize(text.size() - 3);
  return text;
}
}  // namespace

bool TfmMain::WaitsForPaste(TBasicAction* action) const {
  for (const TWaitingCommand& c : kWaitingCommands)
    if (this->*c.Action == action) return true;
  return false;
}

std::string TfmMain::CommandsText(const std::vector<TBasicAction*>& commands, const std::string& before,
                                  const char* one, const char* several) const {
  // Each command once (Rotate Right given twice turns twice, and is one name).
  std::vector<std::string> distinct;
  for (TBasicAction* command : commands) {
    std::string name;
    for (const TWaitingCommand& c : kWaitingCommands)
      if (this->*c.Action == command) name = c.Name ? c.Name : CaptionText((this->*c.Action)->Caption());
    if (!name.empty() && std::find(distinct.begin(), distinct.end(), name) == distinct.end())
      distinct.push_back(std::move(name));
  }
  const size_t count = distinct.size();
  if (count == 0) return std::string();
  // The first commands named, and the others counted.
  auto text = [&](size_t shown) {
    std::string names;
    for (size_t i = 0; i < shown; ++i) {
      if (i > 0) names += i + 1 == count ? " and " : ", ";
      names += distinct[i];
    }
    const size_t others = count - shown;
    if (shown == 0) names = std::to_string(count) + " commands";
    else if (others > 0) names += " and " + std::to_string(others) + (others == 1 ? " other command" : " other commands");
    return before + names + (count == 1 ? one : several);
  };
  // A long list would run off the line: past three, the rest is counted; and
  // where the line, narrowed, would still hide the end of the text under the
  // source buttons (what waits for, what was not done), fewer are named, down
  // to the count alone; a name is traded for "1 other command" only where
  // that is shorter.
  size_t shown = count > 3 ? 2 : count;
  std::string told = text(shown);
  while (shown > (count == 1 ? 1 : 0) && !SourceLineHolds(told)) {
    std::string fewer = text(--shown);
    if (fewer.size() < told.size()) told = std::move(fewer);
  }
  return told;
}

bool TfmMain::SourceLineHolds(const std::string& text) const {
  // The line's text is drawn from its left edge; the source buttons stand over its right end.
  return !btOpenPicture || pnSrc->Canvas()->TextWidth(text) + 4 <= btOpenPicture->Left();
}

std::string TfmMain::PasteWaitNotice() const {
  if (!FPaste) return std::string();
  // Past its first second, how much of the picture came, and of how much where
  // the sender said; not where the fetch tells nothing of it, nor where the
  // line would not hold it.
  // A paste that waits, before it reads, for one given up before it to stop
  // says so: its picture is not coming yet; and so does one that went on
  // without it, until its picture starts coming.
  int64_t came = 0, announced = 0;
  const bool waits = FPasteLong && FPaste->WaitsForGivenUp();
  const bool counted = FPasteLong && FPaste->Clipboard().Coming(came, announced);
  const bool beside = FPasteLong && !waits && came <= 0 && FPaste->ReadsBesideGivenUp();
  if (waits || beside || counted) {
    std::string coming = waits    ? "the paste given up is still stopping"
                         : beside ? "the paste given up has not stopped, this one reads anyway"
                         : came == 0 ? "nothing came yet"
                                     : BytesText(came);
    if (!waits && came > 0 && announced >= came) coming += " of " + BytesText(announced);
    if (!waits && came > 0) coming += " came";
    std::string told;
    if (FAfterPaste.empty()) {
      told = "Pasting the picture: " + coming + "; Escape gives it up";
      if (!SourceLineHolds(told)) told = "Pasting: " + coming;
    } else {
      told = CommandsText(FAfterPaste, "", (" waits for the pasted picture: " + coming + "; Escape gives it up").c_str(),
                          (" wait for the pasted picture: " + coming + "; Escape gives them up").c_str());
    }
    if (SourceLineHolds(told)) return told;
  }
  return CommandsText(FAfterPaste, "", " waits for the pasted picture; Escape gives it up",
                      " wait for the pasted picture; Escape gives them up");
}

std::string TfmMain::NotDoneMessage(const std::string& why, const std::vector<TBasicAction*>& dropped) const {
  const std::string told = CommandsText(dropped, why + "; ", " was not done", " were not done");
  return told.empty() ? why : told;
}

void TfmMain::aEditPasteUpdate(TObject*) { aEditPaste->SetEnabled(IsClipboardFormatAvailable(CF_DIB)); }

void TfmMain::aEditSelectAllExecute(TObject*) {
  img->Deselect();
  RebuildPending = true;
}

void TfmMain::aRotate90Execute(TObject*) {
  FinishCopies();
  img->GetProc()->Rotate(-90, false, 0, -1);
  RebuildBaseIcon();
}

void TfmMain::aRotate270Execute(TObject*) {
  FinishCopies();
  img->GetProc()->Rotate(90, false, 0, -1);
  RebuildBaseIcon();
}

namespace {
// Mirrors the view's picture: through a 32-bit bitmap when it has alpha, so
// that the alpha turns with the colours.
void FlipView(TImageLibView* view, int direction) {
  TIEBitmap* picture = view->GetIEBitmap();
  if (picture->HasAlphaChannel()) {
    TBitmap work;
    IEBitmapToBitmap32(*picture, work);
    if (direction == 0) FlipHorizontal(&work);
    else FlipVertical(&work);
    Bitmap32ToIEBitmap(work, *picture);
    view->GetProc()->Update();
  } else {
    view->GetProc()->Flip(direction);
  }
}
}  // namespace

void TfmMain::aFlipHExecute(TObject*) {
  FinishCopies();
  FlipView(img, 0);
  RebuildBaseIcon();
}

void TfmMain::aFlipVExecute(TObject*) {
  FinishCopies();
  FlipView(img, 1);
  RebuildBaseIcon();
}

// ---------------------------------------------------------------------------
// View

void TfmMain::aDisplayAutoZoomUpdate(TObject*) { aDisplayAutoZoom->SetChecked(img->AutoFit()); }

void TfmMain::UpdateScaleMenu() {
  const int z = static_cast<int>(std::lround(img->Zoom()));
  mnScale1->SetChecked(z == 100);
  mnScale200->SetChecked(z == 200);
  mnScale400->SetChecked(z == 400);
}

void TfmMain::aDefaultExecute(TObject*) {
  lbStyles->SetItemIndex(0);
  lbStylesClick(lbStyles);
  rbIcontrNone->SetChecked(true);
  for (TTrackBar* t : {trHue, trSaturation, trLightness, trOpacity}) t->SetPosition(0);
  PresetSharpness();
  cbColorize->SetChecked(false);
  cbMergeBG->SetChecked(false);
  cbIconszShrink->SetChecked(true);
  cbIconszZoom->SetChecked(false);
  cbIconszStoreProportions->SetChecked(true);
  cbIconszSmooth->SetChecked(true);
  for (TCheckBox* b : {cbStyle48, cbStyle32, cbStyle16, cbEffects48, cbEffects32, cbEffects16}) b->SetChecked(true);
  for (TCheckBox* b : {cbShadow48, cbShadow32, cbShadow16}) b->SetChecked(false);
  RebuildPending = true;
}

// ---------------------------------------------------------------------------
// Test, help and web pages

void TfmMain::aTestExecute(TObject*) { ShowTestIcon(ResultIcon.get()); }
void TfmMain::aCustomizeFoldersExecute(TObject*) { ShowFolderIconDialog(ResultIcon.get()); }
void TfmMain::aCustomizeFileTypesExecute(TObject*) { ShowExtIconDialog(ResultIcon.get()); }
void TfmMain::mnCustomizeWinClick(TObject*) { ShowCustomizeWindowsDialog(); }
void TfmMain::aHelpContentsExecute(TObject*) { ShowHelp(); }
void TfmMain::aHelpAboutExecute(TObject*) { ShowAboutBox(); }
void TfmMain::aHelpHomePageExecute(TObject*) { ShellExecute(Handle(), nullptr, kMakerSite, "", "", SW_SHOWNORMAL); }
void TfmMain::aHelpReadyIconsExecute(TObject*) {
  ShellExecute(Handle(), nullptr, kReadyIconsPage, "", "", SW_SHOWNORMAL);
}
void TfmMain::Feedback1Click(TObject*) { ShellExecute(Handle(), nullptr, kFeedbackPage, "", "", SW_SHOWNORMAL); }

// ---------------------------------------------------------------------------
// Resampling and transparency tools

void TfmMain::btSelrfClick(TObject*) {
  const TIconResampleFilter before = FilterIndex;
  const int chosen = SelectResampleFilter(
      FilterIndex,
      [this](int index) {
        if (index < irfNone || index > irfAuto) return;
        FilterIndex = TIconResampleFilter(index);
        RebuildPending = true;
      },
      btSelrf);
  if (chosen < 0) {
    FilterIndex = before;
  } else {
    FilterIndex = TIconResampleFilter(chosen);
    cbIconszSmooth->SetChecked(chosen != 0);
  }
  RebuildPending = true;
}

void TfmMain::aDrawSelectTrColorExecute(TObject*) {
  TColor colour = btIcontrColor24->Color();
  if (colour == kNoColour) colour = clWhite;
  const bool chosen = ChooseColor ? ChooseColor(colour) : SelectColor(colour);
  if (!chosen) return;
  btIcontrColor24->SetColor(ColorToRGB(colour));
  btIcontrColor24->SetDrawStyle({ibdsColored});
  btIcontrColor24->SetImages(nullptr);
  if (rbIcontrColor->Checked()) RebuildPending = true;
  else rbIcontrColor->SetChecked(true);
}

void TfmMain::aPickTransparentColorExecute(TObject*) {
  if (InColorPickMode()) return;
  SavedCursor = img->ViewCursor();
  Screen->SetCursor(crColorPick);
  img->SetViewCursor(crColorPick);
  rbIcontrColor->SetChecked(true);
  img->SaveSelection();
  img->Deselect();
  img->SetMouseInteract(TIEMouseInteract{});
}

void TfmMain::aPickTransparentColorUpdate(TObject*) { aPickTransparentColor->SetChecked(InColorPickMode()); }

void TfmMain::aDrawSelectionExecute(TObject*) {
  const bool picking = InColorPickMode();
  img->SetViewCursor(kSelectionCursor);
  Screen->SetCursor(crDefault);
  // Leaving colour-pick mode this way also gives back the selection it put
  // aside, so the stack does not grow with every pick begun and left.
  if (picking) {
    img->RestoreSelection(true);
    img->SetMouseInteract(TIEMouseInteract{miSelect});
    RebuildPending = true;
  }
}

void TfmMain::aDrawSelectionUpdate(TObject*) { aDrawSelection->SetChecked(!InColorPickMode()); }

TColor TfmMain::PickColorAt(int x, int y) {
  TIEBitmap* picture = img->GetIEBitmap();
  const int bx = img->ScreenToBitmapX(x), by = img->ScreenToBitmapY(y);
  TColor colour = kNoColour;
  if (bx >= 0 && by >= 0 && bx < picture->Width() && by < picture->Height()) {
    // One pixel and its alpha, read where they lie: this runs at every mouse
    // move over the picture, which may be a photo of tens of megapixels.
    const bool clear = picture->HasAlphaChannel() && picture->GetAlpha(bx, by) == 0;
    if (!clear) {
      const TRGB p = picture->GetPixelAsRGB(bx, by);
      colour = static_cast<TColor>(RGB(p.r, p.g, p.b));
    }
  }
  btIcontrColor24->SetColor(colour);
  if (colour == kNoColour) {
    btIcontrColor24->SetDrawStyle({});
    btIcontrColor24->SetImages(il);
  } else {
    btIcontrColor24->SetDrawStyle({ibdsColored});
    btIcontrColor24->SetImages(nullptr);
  }
  return colour;
}

void TfmMain::EndPickColor(int x, int y) {
  img->SetViewCursor(SavedCursor);
  Screen->SetCursor(crDefault);
  PickColorAt(x, y);
  img->RestoreSelection(true);
  img->SetMouseInteract(TIEMouseInteract{miSelect});
  RebuildPending = true;
}

void TfmMain::imgMouseDown(TObject*, TMouseButton, TShiftState shift, int, int) {
  ShowSourceMessage("");
  if (shift.Contains(ssShift)) img->SetKeepSelectionSquare(false);
}

void TfmMain::imgMouseMove(TObject*, TShiftState shift, int x, int y) {
  if (InColorPickMode()) {
    PickColorAt(x, y);
    return;
  }
  if (shift.Contains(ssShift)) img->SetKeepSelectionSquare(false);
}

void TfmMain::imgMouseUp(TObject*, TMouseButton, TShiftState, int x, int y) {
  if (InColorPickMode()) EndPickColor(x, y);
}

void TfmMain::imgMouseInResizingGrip(TObject*, int grip) {
  // New selections and corner grips keep the selection square; a side grip
  // changes one side only.
  img->SetKeepSelectionSquare(grip >= 0 && grip <= 4);
}
