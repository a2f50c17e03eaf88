#pragma once
// The WIA settings an input/output component makes when they are first asked
// for, their progress going to the component.
#include <functional>
#include <memory>

#include "imaging/io/acquire_params.h"

inline TIEWia* WiaOnFirstUse(std::unique_ptr<TIEWia>& wia, TComponent* owner,
                             const std::function<bool(int percentage)>& progress) {
  if (!wia) {
    wia = std::make_unique<TIEWia>(owner);
    wia->OnProgress = [progress](TObject*, int percentage) { return progress(percentage); };
  }
  return wia.get();
}
