// libFuzzer target: the PE resource reader must refuse any image with an
// exception of its own and never read outside it; what it reads (also the
// part read before a refusal) must list its icon groups and write back (or
// refuse to) just as safely, and a module read in part is never written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "icons/graphics_resources.h"
#include "icons/module_readers.h"
#include "icons/pe_module.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RegisterGraphicsResourceClasses();
  TPEResourceModule module;
  bool whole = true;
  try {
    module.ParseImage(data, size);
  } catch (const Exception&) {
    whole = false;
  }
  if (whole != module.ReadInPart().empty()) std::abort();
  TIconList icons;
  ReadPEIconGroups(module, icons, int64_t(size));
  try {
    TMemoryStream out;
    module.SaveToStream(out);
    if (!whole) std::abort();  // the part read would pass for the whole image
  } catch (const Exception&) {
  }
  return 0;
}
