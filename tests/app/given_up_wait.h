// How long a paste waits for those given up before it, set for one test: a
// test that looks at a paste while it waits holds it there however busy the
// machine is.
#pragma once

#include <chrono>

#include "app/background_paste.h"

class TScopedGivenUpWait {
public:
  explicit TScopedGivenUpWait(std::chrono::milliseconds wait) : FBefore(TBackgroundPaste::GivenUpWait()) {
    TBackgroundPaste::SetGivenUpWait(wait);
  }
  ~TScopedGivenUpWait() { TBackgroundPaste::SetGivenUpWait(FBefore); }
  TScopedGivenUpWait(const TScopedGivenUpWait&) = delete;
  TScopedGivenUpWait& operator=(const TScopedGivenUpWait&) = delete;

private:
  std::chrono::milliseconds FBefore;
};
