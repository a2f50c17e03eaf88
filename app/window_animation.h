#pragma once
// A window maximised at start-up without the desktop's minimise and restore
// animation, which would otherwise play as the restored window grows.
#include "platform/win/win_types.h"

// Whether the desktop animates minimising and restoring windows.
bool GetWindowAnimation();
// Switches that animation for this session only (not the user's profile).
void SetWindowAnimation(bool on);
// Restores, then maximises the window, with the animation off meanwhile when
// it was on.
void MaximizeWithoutAnimation(HWND window);
