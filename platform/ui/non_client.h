#pragma once
// Presses on a window's frame or title bar, as the desktop reports them
// (wParam the hit-test code, lParam the screen point). The form closes an open
// menu on them; the headless back end's scripts send them.
#include "platform/win/win_types.h"

constexpr UINT WM_NCLBUTTONDOWN = 0x00A1;
constexpr UINT WM_NCRBUTTONDOWN = 0x00A4;
constexpr UINT WM_NCMBUTTONDOWN = 0x00A7;
constexpr WPARAM HTCAPTION = 2;
constexpr WPARAM HTBORDER = 18;
