#pragma once
// What a read of a library listed and what it made: the images its icons
// hold, and the image records behind them (icons may hold one list of
// images in common). Read through the const lists, so counting copies none.
#include <cstdint>
#include <set>
#include <utility>

#include "icons/icon_list.h"

namespace icontest {

inline int64_t ImagesListed(const TIconList& list) {
  int64_t images = 0;
  for (int i = 0; i < list.Count(); ++i)
    if (const TAdvancedIcon* icon = list.GetIconObject(i)) images += icon->Count();
  return images;
}

inline int64_t ImageRecordsMade(const TIconList& list) {
  std::set<const TSubIcon*> made;
  for (int i = 0; i < list.Count(); ++i)
    if (const TAdvancedIcon* icon = list.GetIconObject(i))
      for (int k = 0; k < icon->Count(); ++k) made.insert(std::as_const(*icon).Images().GetItem(k));
  return int64_t(made.size());
}

}  // namespace icontest
