#pragma once
// A clock under which an animation plays through at once: no frame's delay is
// waited for. The GIF tests, the GIF benchmark and the GIF fuzz target play
// animations under it.
#include <cstdint>

#include "pictures/gif/gif_painter.h"

class TNoWaitClock : public TGIFClock {
public:
  uint32_t Now() override { return FNow; }
  TWaitResult WaitFor(TEvent&, uint32_t ms) override {
    FNow += ms;
    return wrTimeout;
  }
  void Sleep(uint32_t ms) override { FNow += ms; }
  void Yield() override {}

private:
  uint32_t FNow = 1000;
};
