#include "platform/win/shell.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/rtl/paths.h"
#include "platform/rtl/stop_signals.h"
#include "platform/rtl/threads.h"
#include "platform/win/global_memory.h"
#include "platform/win/kernel_files.h"
#include "platform/win/system_info.h"
#include "platform/win/utf16_text.h"

namespace {

std::mutex gLock;
std::vector<TShellExecuteRequest> gLog;
std::function<bool(const TShellExecuteRequest&)> gHandler;
std::function<void(HWND, const std::string&)> gReporter;
TShellIconSource* gIconSource = nullptr;

constexpr intptr_t kLaunched = 42;

// Why the desktop's opener did not take this thread's last request, in words
// for the user; empty when the handler gave no reason.
thread_local std::string tRefusal;

HINSTANCE Result(intptr_t code) { return reinterpret_cast<HINSTANCE>(code); }

bool IsAddress(const std::string& file) {
  auto colon = file.find(':');
  if (colon == std::string::npos || colon < 2) return false;  // "C:..." is a drive
  std::string scheme = file.substr(0, colon);
  return std::all_of(scheme.begin(), scheme.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

std::string ResolveFile(const std::string& file, const std::string& directory) {
  bool absolute = (file.size() >= 2 && file[1] == ':') || (!file.empty() && (file[0] == '/' || file[0] == '\\'));
  if (absolute || directory.empty()) return NativePath(file);
  return NativePath(directory + "\\" + file);
}

TShellIconSource* IconSource() {
  std::lock_guard<std::mutex> lock(gLock);
  return gIconSource;
}

void CopyText(char* dest, size_t size, const std::string& text) {
  size_t n = std::min(text.size(), size - 1);
  std::memcpy(dest, text.data(), n);
  dest[n] = 0;
}

// What the user reads when a request with a window fails.
std::string FailureText(const std::string& file, intptr_t code) {
  switch (code) {
    case SE_ERR_FNF: return "Cannot find \"" + file + "\".\nCheck the name and try again.";
    case SE_ERR_PNF: return "Cannot find the folder of \"" + file + "\".\nCheck the name and try again.";
    default:
      if (!tRefusal.empty()) return tRefusal;
      return "No program on this desktop opens \"" + file + "\".";
  }
}

// Tells the user over the window that asked (on the main thread: the
// reporter shows a message box there).
void Report(HWND window, const std::string& text) {
  std::function<void(HWND, const std::string&)> reporter;
  {
    std::lock_guard<std::mutex> lock(gLock);
    reporter = gReporter;
  }
  if (reporter) reporter(window, text);
}

HINSTANCE Failed(const TShellExecuteRequest& request, intptr_t code) {
  if (request.Window) Report(request.Window, FailureText(request.File, code));
  return Result(code);
}

}  // namespace

HINSTANCE ShellExecute(HWND window, const char* verb, const char* file, const char* parameters,
                       const char* directory, int showCommand) {
  TShellExecuteRequest request;
  request.Window = window;
  request.Verb = verb ? verb : "";
  request.File = file ? file : "";
  request.Parameters = parameters ? parameters : "";
  request.Directory = directory ? directory : "";
  request.ShowCommand = showCommand;
  if (request.File.empty()) return Failed(request, SE_ERR_FNF);
  if (!IsAddress(request.File)) {
    std::error_code ec;
    std::string path = ResolveFile(request.File, request.Directory);
    if (!std::filesystem::exists(path, ec)) {
      bool folderThere = std::filesystem::is_directory(std::filesystem::path(path).parent_path(), ec);
      return Failed(request, folderThere ? SE_ERR_FNF : SE_ERR_PNF);
    }
  }
  std::function<bool(const TShellExecuteRequest&)> handler;
  {
    std::lock_guard<std::mutex> lock(gLock);
    handler = gHandler;
  }
  tRefusal.clear();
  if (handler && !handler(request)) return Failed(request, SE_ERR_NOASSOC);
  std::lock_guard<std::mutex> lock(gLock);
  gLog.push_back(request);
  return Result(kLaunched);
}

std::vector<TShellExecuteRequest> ShellExecuteLog() {
  std::lock_guard<std::mutex> lock(gLock);
  return gLog;
}

void ClearShellExecuteLog() {
  std::lock_guard<std::mutex> lock(gLock);
  gLog.clear();
}

void SetShellExecuteHandler(std::function<bool(const TShellExecuteRequest&)> handler) {
  std::lock_guard<std::mutex> lock(gLock);
  gHandler = std::move(handler);
}

void SetShellErrorReporter(std::function<void(HWND window, const std::string& text)> reporter) {
  std::lock_guard<std::mutex> lock(gLock);
  gReporter = std::move(reporter);
}

namespace {

// A program started from here belongs to the desktop, not to the terminal this
// program may have been started from: it gets a session of its own, so that no
// terminal is its (one that needs a terminal, such as a text editor the desktop
// names for text files, fails at once instead of taking ours over, and our
// terminal's Ctrl+C and hangup are not its), and nothing to read on standard
// input. The signals this program ignores of its own accord go back to their
// default; what was ignored when it started stays so, as inherited.
class TDesktopChildSetup {
public:
  TDesktopChildSetup() {
    posix_spawn_file_actions_init(&Actions);
    posix_spawnattr_init(&Attributes);
    posix_spawn_file_actions_addopen(&Actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const sigset_t toDefault = SignalsToDefaultForExec();
    posix_spawnattr_setsigdefault(&Attributes, &toDefault);
    posix_spawnattr_setflags(&Attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF);
  }
  ~TDesktopChildSetup() {
    posix_spawnattr_destroy(&Attributes);
    posix_spawn_file_actions_destroy(&Actions);
  }
  TDesktopChildSetup(const TDesktopChildSetup&) = delete;
  TDesktopChildSetup& operator=(const TDesktopChildSetup&) = delete;
  posix_spawn_file_actions_t Actions;
  posix_spawnattr_t Attributes;
};

// The first line a desktop tool prints (xdg-mime's answers), empty when it is
// missing, fails or takes longer than a few seconds.
std::string FirstLineOf(std::vector<std::string> args) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return "";
  int spawned;
  pid_t child = 0;
  {
    TDesktopChildSetup setup;
    posix_spawn_file_actions_adddup2(&setup.Actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&setup.Actions, out[0]);
    posix_spawn_file_actions_addopen(&setup.Actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    spawned = posix_spawnp(&child, argv[0], &setup.Actions, &setup.Attributes, argv.data(), environ);
  }
  close(out[1]);
  std::string text;
  if (spawned == 0) {
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    int status = 0;
    bool ended = false;
    for (int waited = 0; waited < 3000 && !ended; waited += 10) {
      char buffer[512];
      ssize_t got;
      while ((got = read(out[0], buffer, sizeof buffer)) > 0 && text.size() < 4096) text.append(buffer, size_t(got));
      ended = waitpid(child, &status, WNOHANG) == child;
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!ended) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      text.clear();
    } else {
      ssize_t got;
      char buffer[512];
      while ((got = read(out[0], buffer, sizeof buffer)) > 0 && text.size() < 4096) text.append(buffer, size_t(got));
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) text.clear();
    }
  }
  close(out[0]);
  text = text.substr(0, text.find('\n'));
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

// What the desktop lacks to open the target its opener refused, as the
// desktop's own settings (xdg-mime) tell it.
std::string RefusalOf(const std::string& target) {
  if (IsAddress(target)) {
    std::string scheme = target.substr(0, target.find(':'));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    const std::string handler = FirstLineOf({"xdg-mime", "query", "default", "x-scheme-handler/" + scheme});
    const bool web = scheme == "http" || scheme == "https";
    if (handler.empty() && web)
      return "No web browser is set up on this desktop to open \"" + target +
             "\".\nInstall a web browser (Firefox or Chromium, say) and make it the desktop's default browser.";
    if (handler.empty())
      return "No program on this desktop is set up for \"" + scheme + ":\" addresses, so \"" + target +
             "\" cannot be opened.";
    return std::string(web ? "The web browser of this desktop (" : "The program for \"" + scheme + ":\" addresses (") +
           handler + ") did not open \"" + target + "\".";
  }
  const std::string kind = FirstLineOf({"xdg-mime", "query", "filetype", target});
  const std::string handler = kind.empty() ? "" : FirstLineOf({"xdg-mime", "query", "default", kind});
  if (kind.empty()) return "No program on this desktop opens \"" + target + "\".";
  if (handler.empty())
    return "No program on this desktop is set up to open documents of the kind " + kind + ", such as \"" + target +
           "\".";
  return "The program this desktop has for documents of the kind " + kind + " (" + handler + ") did not open \"" +
         target + "\".";
}

// How long after its start an opener's failure is still its refusal; an
// opener that stays longer has handed the document to a program that runs
// on (some desktops' openers wait for it), whose end says nothing of that.
constexpr auto kRefusalTime = std::chrono::seconds(60);

// A program the opener started (the viewer) that has run this long has shown
// the document: its failure when it ends later (the user closing it) says
// nothing of the opening. One that fails sooner did not open it, as does an
// opener that started none. The opener's own helpers (xdg-mime and the tools
// it runs) end well within it, also on a busy machine.
constexpr auto kViewerShownTime = std::chrono::seconds(5);

// The session and start (clock ticks after boot) of a running process, by
// /proc; false for one that is gone or has ended.
bool ProcessSessionAndStart(const std::string& stat, long& session, unsigned long long& start) {
  std::ifstream in(stat);
  std::string text;
  if (!std::getline(in, text)) return false;
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return false;
  // After the name: state, parent, group, session, then 15 more to the start.
  std::istringstream fields(text.substr(close + 1));
  std::string state, skip;
  long parent = 0, group = 0;
  fields >> state >> parent >> group >> session;
  for (int i = 0; i < 15; ++i) fields >> skip;
  fields >> start;
  return !fields.fail() && state != "Z" && state != "X";
}

// Whether the opener has a program of its own running now, by its threads'
// lists of children; true where the system keeps no such lists.
bool OpenerHasChildren(pid_t opener) {
  bool listed = false;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(opener) + "/task", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::ifstream children(it->path() / "children");
    if (!children) continue;
    listed = true;
    std::string first;
    if (children >> first) return true;
  }
  return !listed;
}

std::atomic<size_t> gViewerAsks{0}, gProgramWalks{0};

// Whether a program the opener started has run for kViewerShownTime; the
// opener, started openerAge ago, leads a session of its own, which the
// programs it starts share. Their starts are taken against the opener's, so
// that no clock of the system is needed.
bool ViewerHasShown(pid_t opener, std::chrono::steady_clock::duration openerAge) {
  ++gViewerAsks;
  long session = 0;
  unsigned long long openerStart = 0;
  if (!ProcessSessionAndStart("/proc/" + std::to_string(opener) + "/stat", session, openerStart)) return false;
  // A viewer whose failure the opener tells is one it waits for: a child of
  // its own, or one of theirs. While it has none, nothing it started can fail
  // in its name, and the system's programs are not walked through (a walk
  // reads the state of each of them; an opener that waits on its own, or that
  // became the viewer itself, would have it done four times a second).
  if (!OpenerHasChildren(opener)) return false;
  ++gProgramWalks;
  static const double ticksPerSecond = double(std::max(sysconf(_SC_CLK_TCK), 1L));
  const double age = std::chrono::duration<double>(openerAge).count();
  const double shown = std::chrono::duration<double>(kViewerShownTime).count();
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc", ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos || name == std::to_string(opener))
      continue;
    unsigned long long start = 0;
    if (!ProcessSessionAndStart(it->path().string() + "/stat", session, start) || session != opener) continue;
    const double after = start > openerStart ? double(start - openerStart) / ticksPerSecond : 0.0;
    if (age - after >= shown) return true;
  }
  return false;
}

// Whether the opener ends within the time given, without reaping it (a pidfd
// where the system has them; else its state, looked at now and then).
bool OpenerEnds(pid_t child, int pidfd, int milliseconds) {
  if (pidfd >= 0) {
    pollfd ended{pidfd, POLLIN, 0};
    const int got = poll(&ended, 1, milliseconds);
    return got > 0 || (got < 0 && errno != EINTR);  // one that cannot be watched is judged at its end
  }
  for (int waited = 0;; waited += 50) {
    siginfo_t info{};
    const int got = waitid(P_PID, id_t(child), &info, WEXITED | WNOHANG | WNOWAIT);
    if (got == 0 && info.si_pid == child) return true;
    if (got < 0 && errno != EINTR) return true;  // likewise
    if (waited >= milliseconds) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

int OpenPidfd(pid_t child) {
#ifdef SYS_pidfd_open
  return int(syscall(SYS_pidfd_open, child, 0));
#else
  (void)child;
  return -1;
#endif
}

// The watchers' way to the main thread, closed when the program ends: a
// watcher outlives the loop (an opener may stay as long as the document's
// program does), and the main thread's queue goes with the program's statics.
struct TReportGate {
  std::mutex Lock;
  bool Open = true;
};

TReportGate& ReportGate() {
  // Never freed: watchers may reach it while the statics are destroyed. The
  // exit handler, registered after the queue was made, runs before it goes.
  static TReportGate* const gate = [] {
    std::atexit([] {
      std::lock_guard<std::mutex> lock(ReportGate().Lock);
      ReportGate().Open = false;
    });
    return new TReportGate;
  }();
  return *gate;
}

void QueueReport(TReportGate& gate, HWND window, const std::string& text) {
  std::lock_guard<std::mutex> lock(gate.Lock);
  if (gate.Open) TThread::Queue(nullptr, [window, text] { Report(window, text); });
}

// The opener is watched on a thread of its own, so that a slow desktop never
// holds the window: it ends when xdg-open ends (reaping it), and when that is
// a refusal, the reason, which xdg-mime gives, is found there too and the
// message handed to the main thread. A request without a window says nothing.
// The thread is named for what it waits for ("viewer shown" once the viewer
// has shown the document), as a look at the program's threads tells.
void WatchOpener(pid_t child, HWND window, const std::string& target) {
  const auto started = std::chrono::steady_clock::now();
  TReportGate& gate = ReportGate();
  std::thread([child, window, target, started, &gate] {
    TThread::NameThreadForDebugging("opener watch");
    using clock = std::chrono::steady_clock;
    bool viewerShown = false;
    if (window) {
      const int pidfd = OpenPidfd(child);
      // Until it ends, a viewer it started has shown, or it is too late for a refusal.
      while (!OpenerEnds(child, pidfd, 250)) {
        const auto age = clock::now() - started;
        if (age > kRefusalTime) break;
        if (age >= kViewerShownTime && ViewerHasShown(child, age)) {
          viewerShown = true;
          TThread::NameThreadForDebugging("viewer shown");
          break;
        }
      }
      if (pidfd >= 0) close(pidfd);
    }
    int status = 0;
    pid_t got;
    while ((got = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
    }
    const bool refused = got == child && !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    if (!refused || !window || viewerShown || clock::now() - started > kRefusalTime) return;
    QueueReport(gate, window, RefusalOf(target));
  }).detach();
}

}  // namespace

TOpenerLooks DesktopOpenerLooks() { return {gViewerAsks.load(), gProgramWalks.load()}; }

bool OpenWithDesktop(const TShellExecuteRequest& request) {
  std::string verb = request.Verb;
  std::transform(verb.begin(), verb.end(), verb.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  if (!verb.empty() && verb != "open" && verb != "explore") {
    tRefusal = "This desktop has no way to " + verb + " \"" + request.File + "\": it only opens documents and addresses.";
    return false;
  }
  const std::string target = IsAddress(request.File) ? request.File : ResolveFile(request.File, request.Directory);
  TDesktopChildSetup setup;
  // The opener's chatter is not the program's output.
  posix_spawn_file_actions_addopen(&setup.Actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&setup.Actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::string program = "xdg-open";
  std::vector<char*> argv{program.data(), const_cast<char*>(target.c_str()), nullptr};
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, program.c_str(), &setup.Actions, &setup.Attributes, argv.data(), environ);
  if (spawned != 0) {
    tRefusal = "\"" + target +
               "\" cannot be opened: the desktop's opener xdg-open is not installed (it comes with xdg-utils).";
    return false;
  }
  WatchOpener(child, request.Window, target);
  return true;
}

void SetShellIconSource(TShellIconSource* source) {
  std::lock_guard<std::mutex> lock(gLock);
  gIconSource = source;
}

HICON ExtractIcon(HINSTANCE instance, const char* exeFileName, UINT iconIndex) {
  TShellIconSource* source = IconSource();
  if (!exeFileName || !source) return nullptr;
  std::string path = NativePath(exeFileName);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return nullptr;
  int count = source->IconCount(path);
  if (iconIndex == 0xFFFFFFFFu) return reinterpret_cast<HICON>(static_cast<intptr_t>(std::max(count, 0)));
  if (count < 0) return reinterpret_cast<HICON>(intptr_t{1});
  int size = GetSystemMetrics(SM_CXICON);
  return source->Icon(path, static_cast<int>(iconIndex), size);
}

UINT ExtractIconEx(const char* fileName, int iconIndex, HICON* largeIcons, HICON* smallIcons, UINT icons) {
  TShellIconSource* source = IconSource();
  if (!fileName || !source) return 0;
  std::string path = NativePath(fileName);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return 0;
  int count = source->IconCount(path);
  if (iconIndex == -1 && !largeIcons && !smallIcons) return static_cast<UINT>(std::max(count, 0));
  if (count <= 0) return 0;
  UINT extracted = 0;
  for (UINT i = 0; i < icons; ++i) {
    // A negative index names one resource; a position runs on through the file.
    int index = iconIndex < 0 ? iconIndex : iconIndex + static_cast<int>(i);
    if (iconIndex < 0 && i > 0) break;
    if (iconIndex >= 0 && index >= count) break;
    HICON large = largeIcons ? source->Icon(path, index, GetSystemMetrics(SM_CXICON)) : nullptr;
    HICON small = smallIcons ? source->Icon(path, index, GetSystemMetrics(SM_CXSMICON)) : nullptr;
    if (largeIcons) largeIcons[i] = large;
    if (smallIcons) smallIcons[i] = small;
    if (!large && !small) break;
    ++extracted;
  }
  return extracted;
}

DWORD_PTR SHGetFileInfo(const char* path, DWORD fileAttributes, SHFILEINFOA* info, UINT infoSize, UINT flags) {
  if (!path) return 0;
  std::string native = NativePath(path);
  std::error_code ec;
  bool exists = std::filesystem::exists(native, ec);
  if (!exists && !(flags & SHGFI_USEFILEATTRIBUTES)) return 0;
  if (!info || infoSize < sizeof(SHFILEINFOA)) return exists ? 1 : 0;
  std::memset(info, 0, sizeof *info);
  bool folder = exists ? std::filesystem::is_directory(native, ec) : (fileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  if (flags & SHGFI_DISPLAYNAME) CopyText(info->szDisplayName, sizeof info->szDisplayName,
                                          std::filesystem::path(native).filename().string());
  if (flags & SHGFI_TYPENAME) {
    std::string ext = std::filesystem::path(native).extension().string();
    for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string type = folder ? "File folder" : ext.size() > 1 ? ext.substr(1) + " File" : "File";
    CopyText(info->szTypeName, sizeof info->szTypeName, type);
  }
  if (flags & SHGFI_ATTRIBUTES) info->dwAttributes = folder ? 0x20000000u : 0;  // SFGAO_FOLDER
  if (flags & SHGFI_ICON) {
    if (TShellIconSource* source = IconSource())
      info->hIcon = source->FileIcon(native, GetSystemMetrics((flags & SHGFI_SMALLICON) ? SM_CXSMICON : SM_CXICON));
  }
  return 1;
}

// ---- dropped files ----

namespace {

std::vector<HWND> gDropTargets;

// The names in a drop block, read without going past its end.
std::vector<std::string> DropNames(HDROP drop) {
  std::vector<std::string> names;
  HGLOBAL block = reinterpret_cast<HGLOBAL>(drop);
  SIZE_T size = GlobalSize(block);
  auto* p = static_cast<const uint8_t*>(GlobalLock(block));
  if (!p) return names;
  DROPFILES header{};
  if (size >= sizeof header) {
    std::memcpy(&header, p, sizeof header);
    size_t pos = header.pFiles;
    size_t unit = header.fWide ? 2 : 1;
    auto isZero = [&](size_t at) { return p[at] == 0 && (unit == 1 || p[at + 1] == 0); };
    while (pos >= sizeof header && pos + unit <= size && !isZero(pos)) {
      size_t end = pos;
      while (end + unit <= size && !isZero(end)) end += unit;
      if (end + unit > size) break;  // a name without its terminator
      names.push_back(header.fWide ? Utf16LEToUtf8(p + pos, end - pos)
                                   : std::string(reinterpret_cast<const char*>(p + pos), end - pos));
      pos = end + unit;
    }
  }
  GlobalUnlock(block);
  return names;
}

}  // namespace

void DragAcceptFiles(HWND window, BOOL accept) {
  std::lock_guard<std::mutex> lock(gLock);
  gDropTargets.erase(std::remove(gDropTargets.begin(), gDropTargets.end(), window), gDropTargets.end());
  if (accept) gDropTargets.push_back(window);
}

bool AcceptsDroppedFiles(HWND window) {
  std::lock_guard<std::mutex> lock(gLock);
  return std::find(gDropTargets.begin(), gDropTargets.end(), window) != gDropTargets.end();
}

UINT DragQueryFile(HDROP drop, UINT index, char* file, UINT size) {
  std::vector<std::string> names = DropNames(drop);
  if (index == 0xFFFFFFFFu) return static_cast<UINT>(names.size());
  if (index >= names.size()) return 0;
  const std::string& name = names[index];
  if (!file) return static_cast<UINT>(name.size());
  if (size == 0) return 0;
  size_t n = std::min(name.size(), static_cast<size_t>(size - 1));
  std::memcpy(file, name.data(), n);
  file[n] = 0;
  return static_cast<UINT>(n);
}

BOOL DragQueryPoint(HDROP drop, POINT* point) {
  HGLOBAL block = reinterpret_cast<HGLOBAL>(drop);
  if (!point || GlobalSize(block) < sizeof(DROPFILES)) return FALSE;
  DROPFILES header{};
  std::memcpy(&header, GlobalLock(block), sizeof header);
  GlobalUnlock(block);
  *point = header.pt;
  return header.fNC ? FALSE : TRUE;
}

void DragFinish(HDROP drop) { GlobalFree(reinterpret_cast<HGLOBAL>(drop)); }

HDROP MakeDropFiles(const std::vector<std::string>& files, POINT point, bool inClientArea) {
  std::string list;
  for (const auto& f : files) list += f + '\0';
  list += '\0';
  HGLOBAL block = GlobalAlloc(GHND, sizeof(DROPFILES) + list.size());
  if (!block) return nullptr;
  auto* p = static_cast<uint8_t*>(GlobalLock(block));
  DROPFILES header{sizeof(DROPFILES), point, inClientArea ? FALSE : TRUE, FALSE};
  std::memcpy(p, &header, sizeof header);
  std::memcpy(p + sizeof header, list.data(), list.size());
  GlobalUnlock(block);
  return reinterpret_cast<HDROP>(block);
}

std::string ShellThumbnailCacheFolder() {
  // Without a home folder there is no cache of this user's: "/.cache" would
  // be another's.
  const std::string base = XdgBaseFolder("XDG_CACHE_HOME", "/.cache");
  return base.empty() ? base : base + "/thumbnails";
}
