// libFuzzer target: icon and cursor libraries from a file (PE, NE, ICL, and
// the scan for images when the resources give none), RES and DCR imports.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "icons/icon_library.h"
#include "icons/res_module.h"
#include "platform/rtl/exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string exe = qvfuzz::InputFile(data, size, ".dll");
  auto quietly = [](auto&& call) {
    try {
      call();
    } catch (const Exception&) {
    }
  };
  quietly([&] {
    TIconLibrary library;
    library.LoadFromFile(exe);
    library.MergeScannedIcons(0);
    // Groups may hold their images in common: a change to one icon's images
    // copies them first, and the others keep theirs. The next and the last
    // are looked at, not all: a library of 1.7 MB may list 65,535 groups of
    // the same 65,535 images, which a look at each takes minutes over.
    const int count = library.Icons().Count();
    if (count > 1 && library.GetIcon(0)->Count() > 0) {
      library.GetIcon(0)->Images().Delete(0);
      for (const int i : {1, count - 1}) (void)library.GetIcon(i)->GetBestImage(32, 32, 32);
    }
  });
  quietly([&] {
    TIconLibrary library;
    library.LoadWithReaders(exe);
  });
  quietly([&] {
    TCursorLibrary library;
    library.LoadFromFile(exe);
  });
  const std::string res = qvfuzz::InputFile(data, size, ".res");
  quietly([&] {
    TIconLibrary library;
    ImportResIcons(res, library);
  });
  quietly([&] {
    TCursorLibrary library;
    ImportResCursors(res, library);
  });
  return 0;
}
