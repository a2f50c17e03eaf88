// Feeds arbitrary bytes to the GIF picture: loads them, renders every frame
// (plain and dithered), draws the picture (tiled, and animated through the
// painter), writes it as it is and reads that back, and optimises it and
// writes it again.
#include <cstddef>
#include <cstdint>

#include "pictures/gif/gif_image.h"
#include "pictures/gif/gif_painter.h"
#include "platform/graphics/graphics_canvas.h"
#include "tests/pictures/gif/no_wait_gif_clock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TNoWaitClock clock;
  SetGIFClock(&clock);
  TCustomMemoryStream stream(data, static_cast<int64_t>(size));
  TGIFImage image;
  try {
    image.LoadFromStream(stream);
  } catch (const Exception&) {
    return 0;
  }
  // Keep the work per input small: what costs the frames' claimed size (a
  // whole rendering, the optimiser, a save) runs only for pictures that claim
  // few pixels; drawing costs what the frames hold, so it runs for pictures
  // that hold few, however many they claim (a few bytes may claim millions).
  int64_t claimed = int64_t{image.Width()} * image.Height();
  int64_t held = 0;
  for (int i = 0; i < image.Frames().Count(); ++i) {
    claimed += static_cast<int64_t>(image.Frames()[i]->PixelBytes());
    held += static_cast<int64_t>(image.Frames()[i]->HeldPixelBytes());
  }
  const bool small = claimed <= 1 << 20;
  try {
    for (int i = 0; i < image.Frames().Count() && small; ++i) image.Frames()[i]->GetRendering();
    if (held <= 1 << 20) {
      TBitmap target;
      target.SetSize(32, 32);
      image.SetDrawFlags(dfMasked | dfTiled);
      image.Draw(target.Canvas(), TRect{0, 0, 32, 32});
      image.SetDrawFlags(dfAnimated | dfMasked | (size % 2 ? dfDithered : 0));
      image.Draw(target.Canvas(), TRect{0, 0, 32, 32});
    }
  } catch (const Exception&) {
  }
  // Saved as it is, a picture costs what its frames hold (those held in part
  // go out as they were read), and the file read back holds no more.
  if (held <= 1 << 20) {
    try {
      TMemoryStream out;
      image.SaveToStream(out);
      out.SetPosition(0);
      TGIFImage back;
      back.LoadFromStream(out);
      int64_t heldBack = 0;
      for (int i = 0; i < back.Frames().Count(); ++i) heldBack += static_cast<int64_t>(back.Frames()[i]->HeldPixelBytes());
      if (heldBack > held) __builtin_trap();
    } catch (const Exception&) {
    }
  }
  for (TGIFCompressionKind kind : {ckLZW, ckRunLength}) {
    if (!small) break;
    TGIFImage copy;
    try {
      copy.Assign(&image);
      copy.SetCompressionKind(kind);
      copy.OptimizeFrames(ofCrop | ofMerge | ofCleanup | ofColorTables, rdNone, dkNearest, 8);
      TMemoryStream out;
      copy.SaveToStream(out);
    } catch (const Exception&) {
    }
  }
  return 0;
}
