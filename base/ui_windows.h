#pragma once
// Helpers of the user interface that work on forms and controls: the error list
// dialog, the busy cursor, placing small windows near the mouse, fitting a
// preview image into its panel, help, the selected filter of a file dialog, the
// drawing-tool cursors, the Internet session, and the access through which
// language files reach the controls.
#include <string>
#include <vector>

#include "platform/ui/forms.h"

class TMemo;
class TOpenDialog;

// The "Errors" dialog: a read-only memo "me" with both scroll bars over a
// Close button that is the default and the cancel button.
class TfmErrList : public TForm {
public:
  explicit TfmErrList(TComponent* owner);
  TMemo* me;
};

// The modal "Errors" dialog with the texts in its memo; freed when closed.
void ShowErrorList(const std::vector<std::string>& errors);
// The hourglass for the whole screen, shown at once; RestoreCursor puts the default back.
void ShowBusyCursor();
void RestoreCursor();
// Puts the form's right edge at the mouse and its middle at the mouse's height,
// or centres it on the mouse; 30 pixels inside the screen the mouse is on
// either way.
void PlaceFormLeftOfCursor(TCustomForm* form);
void PlaceFormAtCursor(TCustomForm* form);
// The work area of a screen beside the primary one that holds the point; an
// empty rectangle where the primary screen holds it, or none does.
TRect ScreenBesideThePrimary(const TPoint& point);
// Sizes and places the image control in the panel's client area less margin:
// a larger picture is fitted keeping its proportions and stretched, a smaller
// one centred at its own size. The Stretch of a TImage follows.
void FitImageInPanel(TControl* image, TWinControl* panel, int pictureWidth, int pictureHeight, int margin);
// Opens the application's help: a .chm through the shell, else the .hlp beside
// it, else "readme.txt" in the program folder, else the box "Help is not implemented".
void ShowHelp();
// The extension pattern (text behind "*.") of the dialog's selected filter entry.
std::string GetSelectedFilterExt(TOpenDialog* dialog);
// Registers the program's drawing-tool cursor resources under their numbers
// (-25 .. -44) in Screen->Cursors; names without a resource get no cursor.
void LoadToolCursors();
// An Internet handle for the user agent, or null: through the named proxy
// when one is set (access type 3), else by the system's preconfigured access.
void* OpenInternetSession(const std::string& userAgent);
// The named proxy of OpenInternetSession ("host:port"); empty, as the program
// leaves it, means preconfigured access.
const std::string& InternetSessionProxy();
void SetInternetSessionProxy(const std::string& proxy);
// Lets language files reach the controls of this layer (captions, hints, items).
void InstallFormTextAccess();
