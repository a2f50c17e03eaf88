#pragma once
// The icon maker's main window: the source picture with its selection, the
// options that turn it into the base icon (resampling, transparency), the
// effects, shadows, background and style that make the result icon from it,
// the three previews and the style list with its thumbnails.
//
// The work is pending-driven: option handlers either rebuild at once or set
// RebuildPending, which the application's idle handler serves.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/config_file.h"
#include "app/rebuild_options.h"
#include "app/result_assembly.h"
#include "app/vector_source.h"
#include "base/file_type_sniffer.h"
#include "icons/advanced_icon.h"
#include "icons/icon_library.h"
#include "platform/ui/forms.h"
#include "platform/ui/std_edits.h"
#include "platform/win/shell.h"

class TBackgroundCopy;
class TBackgroundPaste;
class TBasicAction;
class TIEBitmap;
class TImageLibView;
class TPanel;
class TLabel;
class TTimer;
class TGroupBox;
class TCheckBox;
class TRadioButton;
class TTrackBar;
class TCustomListBox;
class TListBox;
class TPaintBox;
class TButton;
class TImageButton;
class TActionList;
class TAction;
class TImageList;
class TMainMenu;
class TMenuItem;

class TfmMain : public TForm {
public:
  explicit TfmMain(TComponent* owner);
  ~TfmMain() override;

  // ---- controls ----
  TImageLibView* img = nullptr;
  TPanel* pnSrc = nullptr;
  TLabel* lbSourceC = nullptr;
  TLabel* lbSource = nullptr;
  TTimer* tmErr = nullptr;
  // Runs while a paste's picture is coming: past its first second the source
  // line tells how much came, updated a few times a second.
  TTimer* tmPaste = nullptr;
  // The option groups and the Default button, in a column that scrolls where
  // the window is lower than they are (a small screen).
  TScrollBox* sbOptions = nullptr;
  TPanel* pnOptions = nullptr;
  TGroupBox* gbResampling = nullptr;
  TCheckBox* cbIconszSmooth = nullptr;
  TCheckBox* cbIconszShrink = nullptr;
  TCheckBox* cbIconszZoom = nullptr;
  TCheckBox* cbIconszStoreProportions = nullptr;
  TGroupBox* gbTransparency = nullptr;
  TRadioButton* rbIcontrNone = nullptr;
  TRadioButton* rbIcontrColor = nullptr;
  TRadioButton* rbIcontrLeftBottom = nullptr;
  TImageButton* btIcontrColor24 = nullptr;
  TGroupBox* gbEffects = nullptr;
  TTrackBar* trHue = nullptr;
  TTrackBar* trSaturation = nullptr;
  TTrackBar* trLightness = nullptr;
  TTrackBar* trOpacity = nullptr;
  TTrackBar* trSharpness = nullptr;
  TCheckBox* cbColorize = nullptr;
  TImageButton* btColorColorize = nullptr;
  TCheckBox* cbMergeBG = nullptr;
  TImageButton* btColorMergeBG = nullptr;
  TListBox* lbStyles = nullptr;
  TGroupBox* gbResult = nullptr;
  TPaintBox* pb48 = nullptr;
  TPaintBox* pb32 = nullptr;
  TPaintBox* pb16 = nullptr;
  TCheckBox* cbStyle48 = nullptr;
  TCheckBox* cbStyle32 = nullptr;
  TCheckBox* cbStyle16 = nullptr;
  TCheckBox* cbEffects48 = nullptr;
  TCheckBox* cbEffects32 = nullptr;
  TCheckBox* cbEffects16 = nullptr;
  TCheckBox* cbShadow48 = nullptr;
  TCheckBox* cbShadow32 = nullptr;
  TCheckBox* cbShadow16 = nullptr;
  TImageButton* btSave = nullptr;
  TImageButton* btTest = nullptr;
  TImageButton* btCustomizeFolders = nullptr;
  TImageButton* btCustomizeFileTypes = nullptr;
  TImageList* il = nullptr;
  TActionList* ActionList = nullptr;
  TAction* aFileSave = nullptr;
  TAction* aTest = nullptr;
  TAction* aDisplayZoomIn = nullptr;
  TAction* aDisplayZoomOut = nullptr;
  TAction* aDisplayAutoZoom = nullptr;
  TMainMenu* mnMain = nullptr;
  TMenuItem* mnScale1 = nullptr;
  TMenuItem* mnProgramHomePage = nullptr;
  TMenuItem* mnHidden = nullptr;
  TMenuItem* mnHiddenZoomIn = nullptr;
  TMenuItem* mnHiddenZoomOut = nullptr;

  // ---- state ----
  std::unique_ptr<TBitmap> WorkBitmap;
  std::unique_ptr<TBitmap> StyleStrip;
  std::unique_ptr<TAdvancedIcon> BaseIcon;
  std::unique_ptr<TAdvancedIcon> DisplayIcon;
  std::unique_ptr<TAdvancedIcon> ResultIcon;
  std::unique_ptr<TAdvancedIcon> ThumbnailIcon;
  std::unique_ptr<TIconLibrary> StyleLibrary;
  TSniffedFileType SourceFileType = sftUnknown;
  int32_t SourceSubType = 0;
  std::string SourceExt;
  TIconResampleFilter FilterIndex = irfAuto;
  TCursor SavedCursor = 0;  // the view's cursor before colour-pick mode
  bool RebuildPending = false;
  bool ThumbnailsPending = false;
  bool Activated = false;
  TMainWindowSettings Settings;
  // Asks the user for a colour, starting from the one given; false when the
  // question is cancelled. The colour buttons of the window ask through it;
  // unset, the program's colour picker (SelectColor) asks.
  std::function<bool(TColor& colour)> ChooseColor;

  // ---- framework events ----
  void FormCreate(TObject* sender);
  void FormActivate(TObject* sender);
  void FormDestroy(TObject* sender);
  void FormClose(TObject* sender, TCloseAction& action);
  void AppIdle(TObject* sender, bool& done);
  void AppException(TObject* sender, const std::exception& e);
  void tmErrTimer(TObject* sender);

  // ---- operations ----
  void ProcessPendingUpdates();
  // True when the file gave a picture; the red message tells the user otherwise,
  // and the window keeps the picture it had. Of a file holding many icons
  // (module, icon library, collection, RES file) the icon at iconIndex loads.
  bool LoadSourceImage(const std::string& fileName, int iconIndex = 0);
  void RebuildBaseIcon();
  void AutoZoomAndRebuild();
  void AutoZoom();
  // Automatic fit off, the zoom set, the scale menu marked.
  void SetFixedZoom(double zoom);
  // The square of 140 view pixels around the view's centre.
  void SelectStartRectangle();
  // After a new picture came in: a picture of another size than the one before
  // starts without selection (the whole picture); one of the same size keeps it.
  void KeepSelectionForSameSize(int oldWidth, int oldHeight);
  TIconResampleFilter GetResampleFilter(int width, int height, int targetWidth, int targetHeight);
  void PresetSharpness();
  // The red message above the picture; hint, when given, is why (the
  // library's reason), shown when the pointer rests on the message.
  void ShowSourceMessage(const std::string& text, const std::string& hint = std::string());
  // Why a file gave no source picture: too large, no image in it, or a format unknown.
  std::string SourceRefusalMessage(const std::string& fileName, bool gotImage);
  // The status line's word on a picture that loaded damaged; empty for a sound one.
  std::string SourceDamageMessage(const std::string& fileName);
  // The picture (or its selection) as a pf24bit or pf32bit bitmap.
  void CopyViewImageToBitmap(TBitmap& bitmap);
  // The options of the Resampling and Transparency groups.
  TBaseIconOptions BaseIconOptions();
  void UpdateResultIcon();
  // The effect, shadow, colorize, background and style controls as the result
  // assembly reads them.
  TResultOptions ResultOptions();
  void RenderStyleThumbnails();
  void LoadSettings();
  void SaveSettings();
  // Closes the window for a request that nobody stays to answer (Ctrl+C in
  // the terminal, kill, the session's end, the run without a display): what
  // the close has to tell goes to standard error and the program's log, not
  // into a box that would hold the program until it is killed.
  void CloseUnattended();
  // Where "data\styles.icl" and "data\example.jpg" are looked for (the
  // program's folder, with its trailing separator).
  const std::string& ProgramFolder() const { return FProgramFolder; }
  static void SetProgramFolder(const std::string& folder);
  // The text of the red source message (empty when none shows).
  std::string SourceMessage() const;
  // How many times the base icon was built (for tests of the pending work).
  int RebuildCount() const { return FRebuildCount; }
  // The window is in colour-pick mode exactly while the view shows the
  // colour-pick cursor; the base icon is not rebuilt meanwhile.
  bool InColorPickMode() const;
  // A paste whose picture is still coming from another program: the window
  // answers meanwhile, under a busy cursor. The commands given then that act
  // on the picture (Copy, Save, rotating...) wait for it and run on the
  // pasted picture, and the source line names them while they wait; a new
  // source (Open, a drop, a capture) replaces it; Escape or the window's
  // close gives it up, with the commands that wait. A paste that gives no
  // picture, or given up, leaves those commands not done, and the line says
  // so (the close says nothing).
  bool Pasting() const { return FPaste != nullptr; }
  // Gives up the paste and the commands that wait for it (also those whose
  // picture came while a box is still open); returns those commands. The
  // paste's thread is not waited for: it ends on its own, what it read
  // dropped.
  std::vector<TBasicAction*> CancelPaste();

  // ---- handlers ----
  void pb48Paint(TObject* sender);
  void lbStylesDrawItem(TWinControl* control, int index, const TRect& rect, TOwnerDrawState state);
  void lbStylesClick(TObject* sender);
  void lbStylesResize();
  void trHueChange(TObject* sender);
  void cbColorizeClick(TObject* sender);
  void cbMergeBGClick(TObject* sender);
  void cbStyle48Click(TObject* sender);
  void btColorColorizeClick(TObject* sender);
  void btColorMergeBGClick(TObject* sender);
  void imgSelectionChange(TObject* sender);
  void cbIconszShrinkClick(TObject* sender);
  void rbIcontrNoneClick(TObject* sender);
  void rbIcontrColorClick(TObject* sender);
  void pnSrcClick(TObject* sender);
  void imgPaint(TObject* sender);
  void aDisplayZoomInExecute(TObject* sender);
  void aDisplayZoomOutExecute(TObject* sender);
  void aDisplayAutoZoomExecute(TObject* sender);
  void mnScale1Click(TObject* sender);
  void mnProgramHomePageClick(TObject* sender);
  // The update handler of every command that takes the result icon.
  void aFileSaveUpdate(TObject* sender);
  void WMDropFiles(TMessage& message);
  // Fills the image list il from "buttons.png" (else the built-in strip);
  // with invalidate the whole window repaints.
  void LoadButtonImages(bool invalidate);

  // ---- commands, options and tools (main_actions.cpp) ----
  TAction* aFileOpen = nullptr;
  TAction* aFileExit = nullptr;
  TAction* aEditCopy = nullptr;
  TAction* aEditPaste = nullptr;
  TAction* aEditSelectAll = nullptr;
  TAction* aRotate90 = nullptr;
  TAction* aRotate270 = nullptr;
  TAction* aFlipH = nullptr;
  TAction* aFlipV = nullptr;
  TAction* aPickTransparentColor = nullptr;
  TAction* aDrawSelection = nullptr;
  TAction* aDrawSelectTrColor = nullptr;
  TAction* aDefault = nullptr;
  TAction* aCustomizeFolders = nullptr;
  TAction* aCustomizeFileTypes = nullptr;
  TAction* aHelpContents = nullptr;
  TAction* aHelpAbout = nullptr;
  TAction* aHelpHomePage = nullptr;
  TAction* aHelpReadyIcons = nullptr;
  // In the list without handlers, menu or toolbar items.
  TAction* aDrawTransparent = nullptr;
  TAction* aRollR = nullptr;
  TAction* aRollL = nullptr;
  TAction* aRollU = nullptr;
  TAction* aRollD = nullptr;
  TAction* aDrawSmooth = nullptr;
  TMenuItem* mnToolsCaptureImage = nullptr;
  TMenuItem* mnResamplingFilter = nullptr;
  TMenuItem* mnCustomizeWin = nullptr;
  TMenuItem* mnScale200 = nullptr;
  TMenuItem* mnScale400 = nullptr;
  TMenuItem* mnScale800 = nullptr;
  TMenuItem* mnScale1000 = nullptr;
  TMenuItem* mnScale1600 = nullptr;
  TMenuItem* mnArbitrary = nullptr;
  TMenuItem* Feedback1 = nullptr;
  TMenuItem* mnHiddenPaste = nullptr;
  TMenuItem* mnHiddenCopy = nullptr;
  TPanel* pnBar = nullptr;
  // The toolbar's buttons in order, separators left out.
  std::vector<TImageButton*> ToolButtons;
  // The source line's buttons beside the view: four open the Open dialog,
  // each picturing a kind of file it reads, the last pastes a picture.
  TImageButton* btOpenPicture = nullptr;
  TImageButton* btOpenIcon = nullptr;
  TImageButton* btOpenModule = nullptr;
  TImageButton* btOpenProject = nullptr;
  TImageButton* btPasteSource = nullptr;
  TButton* btDefault = nullptr;
  TButton* btSelrf = nullptr;
  TImageButton* btPickColor = nullptr;

  void BuildCommandSet();
  void BuildSourceButtons();
  void aFileOpenExecute(TObject* sender);
  void aFileSaveExecute(TObject* sender);
  void aFileExitExecute(TObject* sender);
  void aEditCopyExecute(TObject* sender);
  void aEditPasteExecute(TObject* sender);
  void aEditPasteUpdate(TObject* sender);
  void aEditSelectAllExecute(TObject* sender);
  void aRotate90Execute(TObject* sender);
  void aRotate270Execute(TObject* sender);
  void aFlipHExecute(TObject* sender);
  void aFlipVExecute(TObject* sender);
  void aDisplayAutoZoomUpdate(TObject* sender);
  void UpdateScaleMenu();
  void aDefaultExecute(TObject* sender);
  void mnToolsCaptureImageClick(TObject* sender);
  void aTestExecute(TObject* sender);
  void aCustomizeFoldersExecute(TObject* sender);
  void aCustomizeFileTypesExecute(TObject* sender);
  void mnCustomizeWinClick(TObject* sender);
  void aHelpContentsExecute(TObject* sender);
  void aHelpAboutExecute(TObject* sender);
  void aHelpHomePageExecute(TObject* sender);
  void aHelpReadyIconsExecute(TObject* sender);
  void Feedback1Click(TObject* sender);
  void btSelrfClick(TObject* sender);
  void aDrawSelectTrColorExecute(TObject* sender);
  void aPickTransparentColorExecute(TObject* sender);
  void aPickTransparentColorUpdate(TObject* sender);
  void aDrawSelectionExecute(TObject* sender);
  void aDrawSelectionUpdate(TObject* sender);
  void imgMouseDown(TObject* sender, TMouseButton button, TShiftState shift, int x, int y);
  void imgMouseMove(TObject* sender, TShiftState shift, int x, int y);
  void imgMouseUp(TObject* sender, TMouseButton button, TShiftState shift, int x, int y);
  void imgMouseInResizingGrip(TObject* sender, int grip);
  TColor PickColorAt(int x, int y);
  void EndPickColor(int x, int y);
  // The name the next Save proposes.
  std::string SaveProposal();
  // The message the desktop gives when it refuses a screen capture.
  static const char* const kCaptureRefused;
  // On a screen lower than the option column's content, the column scrolls:
  // the smallest width then holds its bar beside it as well.
  TSize MinSizeOn(const TRect& workArea) override;

protected:
  // The option column widens by its scroll bar while it scrolls, so that its
  // groups keep their width.
  void AlignControls(TControl* control, TRect& rect) override;

private:
  // The window's commands (main_window_commands.cpp): the image list, the
  // actions, the main menu and their shortcuts.
  void BuildCommands();
  void SetCommandShortcuts();
  void BuildControls();
  void BuildOptionPanel();
  void BuildResultGroup(TWinControl* parent, int top);
  bool LoadIntoView(const std::string& fileName, int iconIndex);
  // A colour button's question: the chosen colour goes to the button and its
  // check box is ticked.
  void PickButtonColour(TImageButton* button, TCheckBox* box);
  std::string FProgramFolder;
  // The copies whose pixels are still being written (app/background_copy.h):
  // their threads read the view's picture, which stays as it is meanwhile.
  std::vector<std::unique_ptr<TBackgroundCopy>> FCopies;
  // Waits for the copies under way: called before the picture changes or goes.
  void FinishCopies();
  // The paste under way (app/background_paste.h) and the commands that wait for it.
  std::unique_ptr<TBackgroundPaste> FPaste;
  std::vector<TBasicAction*> FAfterPaste;
  // Whether the action acts on the picture, and so waits for a paste under way.
  bool WaitsForPaste(TBasicAction* action) const;
  // The picture a paste read goes into the view, and the base icon is
  // rebuilt; false (and the view as it was) for one too large to hold, when
  // the message also names the commands waiting for it as not done.
  bool TakePaste(TIEBitmap& picture, const std::vector<TBasicAction*>& waiting);
  // The source line's text on the commands: before, the names it gives them,
  // each once ("Save and Copy", "Save, Copy and 3 other commands", fewer named
  // where the line would not hold them), then one or several as they are one
  // or more; empty when none are.
  std::string CommandsText(const std::vector<TBasicAction*>& commands, const std::string& before, const char* one,
                           const char* several) const;
  // Whether the source line shows the text whole, clear of its buttons.
  bool SourceLineHolds(const std::string& text) const;
  // What the source line says while commands wait for a paste (empty when none
  // wait): which they are, and that Escape gives them up.
  std::string PasteWaitNotice() const;
  // why, followed by the commands dropped as not done (why alone when none were).
  std::string NotDoneMessage(const std::string& why, const std::vector<TBasicAction*>& dropped) const;
  // The source line shows the text in the colour (the caption and file name
  // with none).
  void SetSourceLine(const std::string& text, const std::string& hint, TColor colour);
  // The source line as it is at rest: the commands waiting for a paste, if
  // any, else the source's caption and name.
  void RestoreSourceLine();
  // A message whose time ran out while a box was open over the window: it has
  // its time again once the box is closed (AppIdle).
  bool FMessageAfterBox = false;
  void PasteDone(bool read);
  // The commands that waited for the paste, once its picture is in the view
  // and no box is open; else left for the idle moment after it closed.
  void RunCommandsAfterPaste();
  // The cursor for the whole window: busy while a paste's picture is coming.
  TCursor IdleCursor() const;
  // The paste's progress on the source line: from its first second on, once
  // it started; StopPasteProgress says whether the line was telling it.
  bool FPasteLong = false;
  void StartPasteProgress();
  bool StopPasteProgress();
  void tmPasteTimer(TObject* sender);
  // Whether a message holds the source line for its time.
  bool SourceMessageShowing() const;
  bool FRebuilding = false;
  bool FSourceLoaded = false;  // a file gave the view its picture
  // The metafile the view's picture was drawn from, if it was (app/vector_source.h).
  TVectorSource FVectorSource;
  int FRebuildCount = 0;
  int FStylesHeight = 0;  // the style list's client height at its last resize
  std::unique_ptr<TConfigFile> FConfig;
  bool FUnattendedClose = false;  // inside CloseUnattended
  // The settings are written soon after they change, not only at the close:
  // a program ended from outside (the X server gone at logout) keeps them.
  TTimer* tmSettings = nullptr;
  std::string FSettingsWritten;  // SettingsState() when last written
  std::string SettingsState();
  std::string LastFileOpened() const;
  void WriteSettings();
  void WriteChangedSettings();
  void NoteSettingsChange();
  // The source for Save's proposal (main_actions.cpp).
};

// The screen cursor of colour-pick mode (the "COLORPICK" cursor resource).
constexpr TCursor crColorPick = -29;

// The main window of the running program.
extern TfmMain* fmMain;

// The program's name and version as the title bar and the about box show them.
extern const char* const kProgramName;
extern const char* const kProgramVersion;
extern const char* const kProgramHomePage;
