/*
 * Reads and switches the desktop's window animation through SystemParametersInfo, and maximises a
 * window with the animation off meanwhile, turning it back on only when it was on before.
 */
#include "app/window_animation.h"

#include "platform/ui/windows.h"
#include "platform/win/desktop_settings.h"

bool GetWindowAnimation() {
  ANIMATIONINFO info{sizeof(ANIMATIONINFO), 0};
  // A failed query counts as off.
  return SystemParametersInfo(SPI_GETANIMATION, sizeof(info), &info, 0) && info.iMinAnimate != 0;
}

void SetWindowAnimation(bool on) {
  ANIMATIONINFO info{sizeof(ANIMATIONINFO), on ? -1 : 0};
  SystemParametersInfo(SPI_SETANIMATION, sizeof(info), &info, 0);
}

void MaximizeWithoutAnimation(HWND window) {
  const bool animated = GetWindowAnimation();
  if (animated) SetWindowAnimation(false);
  ShowWindow(window, SW_RESTORE);
  ShowWindow(window, SW_SHOWMAXIMIZED);
  if (animated) SetWindowAnimation(true);
}
