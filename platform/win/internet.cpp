/*
 * Emulates the Internet connection-state and session calls. Connected() decides from a model that
 * SetInternetModel sets: forced connected, forced offline, or by default whether the machine has a
 * default route. InternetOpen records each session's access type and proxy texts in gHandles under
 * a made-up handle, InternetQueryOption copies them back out, and InternetCloseHandle drops them.
 * gLock guards the model, the map and the handle counter.
 */
#include "platform/win/internet.h"

#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

namespace {

std::mutex gLock;
TInternetModel gModel = imMachine;
// What each open session was opened with.
struct TSession {
  DWORD AccessType = INTERNET_OPEN_TYPE_PRECONFIG;
  bool HasProxy = false, HasBypass = false;
  std::string Proxy, Bypass;
};
std::map<uintptr_t, TSession> gHandles;
// Handles step by 4 from this start and the counter only grows, so a closed handle's value is not
// handed out again; they are map keys, not pointers.
uintptr_t gNextHandle = 0xCC0000;

// A default route (destination 0.0.0.0) on an interface other than loopback.
bool MachineHasDefaultRoute() {
  std::ifstream in("/proc/net/route");
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string iface, destination;
    if (fields >> iface >> destination && destination == "00000000" && iface != "lo") return true;
  }
  return false;
}

bool Connected() {
  TInternetModel model;
  {
    std::lock_guard<std::mutex> lock(gLock);
    // Only the model is read under the lock; the route file is read after the lock is released.
    model = gModel;
  }
  return model == imConnected || (model == imMachine && MachineHasDefaultRoute());
}

}  // namespace

BOOL InternetGetConnectedState(DWORD* flags, DWORD reserved) {
  bool connected = Connected();
  if (flags) *flags = connected ? INTERNET_CONNECTION_LAN : INTERNET_CONNECTION_OFFLINE;
  return connected ? TRUE : FALSE;
}

HINTERNET InternetOpen(const char* agent, DWORD accessType, const char* proxy, const char* proxyBypass,
                       DWORD flags) {
  // This check comes before the connection check, so a proxy session without a proxy text fails
  // with ERROR_INVALID_PARAMETER even while offline.
  if (accessType == INTERNET_OPEN_TYPE_PROXY && (proxy == nullptr || *proxy == 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!Connected()) {
    SetLastError(ERROR_INTERNET_CANNOT_CONNECT);
    return nullptr;
  }
  TSession session;
  session.AccessType = accessType;
  // Proxy texts are kept only for this access type; with any other type they are dropped and a
  // query reports both as null.
  if (accessType == INTERNET_OPEN_TYPE_PROXY) {
    session.HasProxy = true;
    session.Proxy = proxy;
    session.HasBypass = proxyBypass != nullptr;
    if (proxyBypass) session.Bypass = proxyBypass;
  }
  std::lock_guard<std::mutex> lock(gLock);
  uintptr_t h = gNextHandle;
  gNextHandle += 4;
  gHandles.emplace(h, std::move(session));
  return reinterpret_cast<HINTERNET>(h);
}

BOOL InternetQueryOption(HINTERNET handle, DWORD option, void* buffer, DWORD* length) {
  std::lock_guard<std::mutex> lock(gLock);
  auto found = gHandles.find(reinterpret_cast<uintptr_t>(handle));
  if (found == gHandles.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (option != INTERNET_OPTION_PROXY) {
    SetLastError(ERROR_INTERNET_INVALID_OPTION);
    return FALSE;
  }
  if (length == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const TSession& session = found->second;
  const size_t proxyBytes = session.HasProxy ? session.Proxy.size() + 1 : 0;
  const size_t bypassBytes = session.HasBypass ? session.Bypass.size() + 1 : 0;
  // Example: proxy "p:80" with no bypass list needs sizeof(INTERNET_PROXY_INFO) + 5 bytes, the 5
  // being four characters and the terminator.
  const size_t needed = sizeof(INTERNET_PROXY_INFO) + proxyBytes + bypassBytes;
  // A null buffer is how a caller asks for the size first: *length gets the bytes needed and the
  // call fails with ERROR_INSUFFICIENT_BUFFER.
  if (buffer == nullptr || *length < needed) {
    *length = DWORD(needed);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  auto* info = static_cast<INTERNET_PROXY_INFO*>(buffer);
  // The texts are placed right after the structure in the caller's buffer, so the returned
  // pointers are valid only as long as that buffer is.
  char* text = static_cast<char*>(buffer) + sizeof(INTERNET_PROXY_INFO);
  info->dwAccessType = session.AccessType;
  info->lpszProxy = nullptr;
  info->lpszProxyBypass = nullptr;
  if (session.HasProxy) {
    std::memcpy(text, session.Proxy.c_str(), proxyBytes);
    info->lpszProxy = text;
    text += proxyBytes;
  }
  if (session.HasBypass) {
    std::memcpy(text, session.Bypass.c_str(), bypassBytes);
    info->lpszProxyBypass = text;
  }
  *length = DWORD(needed);
  return TRUE;
}

BOOL InternetCloseHandle(HINTERNET handle) {
  std::lock_guard<std::mutex> lock(gLock);
  if (!gHandles.erase(reinterpret_cast<uintptr_t>(handle))) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

void SetInternetModel(TInternetModel model) {
  std::lock_guard<std::mutex> lock(gLock);
  gModel = model;
}
