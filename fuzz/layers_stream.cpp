// Feeds arbitrary bytes to the image view's layers-stream loader, then uses
// what was read: the layers composed into one picture and written back. The
// libraries are registered as the program's start-up registers them, so a
// layer's bitmap can name any format the program reads (and the layered ones
// it must refuse); the same bytes also go through a component with no view,
// which reads layers in a temporary view of its own.
#include <cstddef>
#include <cstdint>

#include "app/program_start.h"
#include "imaging/core/ie_startup.h"
#include "imaging/io/image_lib_io.h"
#include "imaging/io/io_types.h"
#include "imaging/views/image_view.h"
#include "platform/rtl/streams.h"

namespace {

TImageLibView& View() {
  static TImageLibView* view = [] {
    StartLibraries();
    auto* v = new TImageLibView(nullptr);
    v->GetIEBitmap()->Allocate(16, 12, ie24RGB);
    v->Update();
    return v;
  }();
  return *view;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TImageLibView& view = View();
  CapLibraryAllocations(64 << 20);
  MemoryLimitOverride = 64 << 20;
  TMemoryStream in;
  if (size > 0) in.WriteBuffer(data, int64_t(size));
  in.SetPosition(0);
  {
    TIEBitmap picture;
    auto io = TImageLibIO::CreateForBitmap(&picture);
    io->LoadLayeredStream(in, ioLYR);
    in.SetPosition(0);
  }
  if (!view.LoadLayersFromStream(in)) return 0;
  TIEBitmap flat;
  view.LayersDrawToChecked(flat);
  TMemoryStream out;
  view.SaveLayersToStream(out, -2);
  view.ClearLayers();
  return 0;
}
