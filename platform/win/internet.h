#pragma once
// The Internet calls the program makes before it opens a web page. Whether a
// connection exists is this machine's (a default route in its routing table),
// unless a test sets it.
#include "platform/win/win_types.h"

using HINTERNET = void*;

constexpr DWORD INTERNET_CONNECTION_MODEM = 0x01;
constexpr DWORD INTERNET_CONNECTION_LAN = 0x02;
constexpr DWORD INTERNET_CONNECTION_OFFLINE = 0x20;
constexpr DWORD INTERNET_OPEN_TYPE_PRECONFIG = 0;
constexpr DWORD INTERNET_OPEN_TYPE_DIRECT = 1;
constexpr DWORD INTERNET_OPEN_TYPE_PROXY = 3;
constexpr DWORD ERROR_INTERNET_CANNOT_CONNECT = 12029;
constexpr DWORD ERROR_INTERNET_INVALID_OPTION = 12009;
constexpr DWORD INTERNET_OPTION_PROXY = 38;

// What INTERNET_OPTION_PROXY gives: the session's access type and its proxy
// texts, which the buffer holds after the structure (null when not set).
struct INTERNET_PROXY_INFO {
  DWORD dwAccessType;
  const char* lpszProxy;
  const char* lpszProxyBypass;
};

BOOL InternetGetConnectedState(DWORD* flags, DWORD reserved);
// A handle while connected (close it with InternetCloseHandle), else null.
// INTERNET_OPEN_TYPE_PROXY needs a proxy text (ERROR_INVALID_PARAMETER
// without one); the session keeps it, and the bypass list, as given.
HINTERNET InternetOpen(const char* agent, DWORD accessType, const char* proxy, const char* proxyBypass,
                       DWORD flags);
inline HINTERNET InternetOpenA(const char* agent, DWORD accessType, const char* proxy, const char* proxyBypass,
                               DWORD flags) {
  return InternetOpen(agent, accessType, proxy, proxyBypass, flags);
}
BOOL InternetCloseHandle(HINTERNET handle);
// INTERNET_OPTION_PROXY of a session: fills an INTERNET_PROXY_INFO followed by
// its texts; *length is the bytes needed, and too small a buffer gives FALSE
// with ERROR_INSUFFICIENT_BUFFER. Other options: ERROR_INTERNET_INVALID_OPTION.
BOOL InternetQueryOption(HINTERNET handle, DWORD option, void* buffer, DWORD* length);

enum TInternetModel : uint8_t { imMachine, imConnected, imOffline };
void SetInternetModel(TInternetModel model);
