#pragma once
// The program's entry decisions: the "-uninstall" switch, and the check a save
// dialog makes before it may close.
#include <functional>
#include <string>
#include <vector>

// The maker's feedback page that "-uninstall" opens.
extern const char* const kFeedbackPage;

// True exactly when the arguments (without the program name) are the one
// switch "-uninstall", written so; then the feedback page is opened through
// the shell when the Internet is reachable. No window is made in that case.
bool HandleUninstallSwitch(const std::vector<std::string>& arguments);

// The file a save dialog's caller writes for the typed name and the selected
// filter's extension pattern ("ico", "*"), the name whose existence is checked
// and the name written: the pattern's extension in lower case is appended
// unless the name already ends in it, in any case ("a" gives "a.ico", "a.ICO"
// stays "a.ICO", "a.png" gives "a.png.ico"); "*" or no pattern keeps the name.
std::string NameThatWillBeWritten(const std::string& fileName, const std::string& filterExtension);
// The overwrite check for the name a save will write: when that file exists,
// askOverwrite gets "File <name> already exists. Overwrite?" and decides;
// otherwise the dialog may close.
bool SaveDialogCanClose(const std::string& nameWritten, const std::function<bool(const std::string& question)>& askOverwrite);

// Start-up before any window: the format filters and the imaging library's
// one-time start-up, the readers of executables and the resource classes of
// the icon side. StopLibraries undoes the library's part at the end.
void StartLibraries();
void StopLibraries();

// The end of the program once its window closed, before it returns from main
// with status: the pastes given up as the window went are waited for a
// moment (their readers hear the stop between rows), then the libraries and
// the back end are taken down. Where a paste's thread still runs then (a
// reader in a step that does not look at the stop), what it reads with is left
// standing and the process ends here with status, the back end taken down
// first: it answers other programs still pasting the program's copy.
void StopProgram(int status);

// Initialises the application, makes the main window (its creation handler
// runs inside) and then the data module, and runs the message loop until the
// main window closes.
void ExecuteApplication();
