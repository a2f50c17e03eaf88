/*
 * Turns an animated cursor into the frames of a GIF image. LoadFromStream reads a TAnimatedCursor,
 * records its step count and depth, and hands it to BuildFrames, which makes one GIF frame per
 * step. A frame either keeps the step's mask as transparency (AddStepFrame) or is composited on
 * the background colour (AddOpaqueFrame). Each frame then gets a graphic control extension with
 * the step's delay, and the first frame also gets the loop extension and the title and artist
 * comments. The register functions add and remove the "ANI" entry of the picture registry.
 */
#include "icons/ani_cursor_image.h"

#include <cstring>

#include "base/toolbox/blend.h"
#include "base/toolbox/image_conversion.h"
#include "icons/sub_icon_render.h"
#include "platform/graphics/graphics_canvas.h"
#include "platform/graphics/graphics_picture.h"
#include "platform/rtl/rounding.h"

namespace {

// An 8-bit copy of a bitmap of any format: copied when it is 8-bit already,
// else reduced (an exact palette for at most 256 colours).
void EightBitCopy(TBitmap* source, TBitmap* target) {
  if (source->PixelFormat() == pf8bit) {
    target->Assign(source);
  } else {
    ReduceTo256Colors(source, target, false, false, 1);
  }
}

}  // namespace

TAniCursorImage::TAniCursorImage() = default;

void TAniCursorImage::LoadFromStream(TStream& stream) {
  TAnimatedCursor cursor;
  cursor.LoadFromStream(stream);
  FStepCount = cursor.GetStepCount();
  // The depth comes from the first image of frame 0; it stays 0 when the cursor has no frames or
  // no steps.
  TSubIcon* first = cursor.GetFrameCount() > 0 ? cursor.GetFrameImage(0) : nullptr;
  FDepth = FStepCount > 0 && first ? first->GetBitsPerPixel() : 0;
  // The background used here is whatever SetBackground stored before loading (clBtnFace by
  // default).
  BuildFrames(cursor, FBackground);
}

int TAniCursorImage::AddStepFrame(TBitmap* colour, TBitmap* mask) {
  auto frame = std::make_unique<TGIFSubImage>(this);
  TBitmap reduced;
  TBitmap* chosen = colour;
  const TPixelFormat pf = colour->PixelFormat();
  // 1- and 4-bit bitmaps are kept as they are; every other format goes through an 8-bit copy.
  if (pf != pf1bit && pf != pf4bit) {
    EightBitCopy(colour, &reduced);
    chosen = &reduced;
    // With all 256 indices in use the mask needs one of them freed.
    std::vector<int64_t> used(256, 0);
    // Counts how often each palette index occurs, and below how many mask pixels are nonzero.
    for (int y = 0; y < reduced.Height(); ++y) {
      const auto* row = static_cast<const uint8_t*>(reduced.ScanLine(y));
      for (int x = 0; x < reduced.Width(); ++x) ++used[row[x]];
    }
    int64_t marked = 0;
    if (mask && !mask->Empty()) {
      TDIBReader m(mask, pf8bit);
      for (int y = 0; y < m.Height(); ++y) {
        const uint8_t* row = m.RowPointer(y);
        for (int x = 0; x < m.Width(); ++x) marked += row[x] != 0;
      }
    }
    const bool full = std::all_of(used.begin(), used.end(), [](int64_t n) { return n > 0; });
    // A second reduction, to 255 colours, is made only when every index occurs, the mask marks
    // pixels, and some index occurs fewer times than the mask marks; least only records that such
    // an index exists.
    if (full && marked > 0) {
      int least = -1;
      for (int i = 0; i < 256; ++i)
        if (used[i] < marked && (least < 0 || used[i] < used[least])) least = i;
      if (least >= 0) ReduceTo255Colors(colour, &reduced, 0);
    }
  }
  frame->SetFromBitmap(chosen, mask, -1);
  return AddFrame(std::move(frame));
}

int TAniCursorImage::AddOpaqueFrame(TBitmap* bitmap) {
  auto frame = std::make_unique<TGIFSubImage>(this);
  const TPixelFormat pf = bitmap->PixelFormat();
  if (pf == pf1bit || pf == pf4bit || pf == pf8bit) {
    // Formats of up to 8 bits are assigned directly; others are reduced first.
    frame->Assign(bitmap);
  } else {
    TBitmap reduced;
    EightBitCopy(bitmap, &reduced);
    frame->Assign(&reduced);
  }
  return AddFrame(std::move(frame));
}

void TAniCursorImage::BuildFrames(TAnimatedCursor& cursor, TColor background) {
  ResetContents();
  const bool transparent = background == kNoBackground;
  for (int i = 0; i < cursor.GetStepCount(); ++i) {
    TSubIcon* image = cursor.GetStepImage(i);
    // Steps without an image add no frame, so frame indices can fall behind step indices, while
    // the rate below is still looked up by step.
    if (!image) continue;
    TBitmap colour, mask;
    ExtractBitmaps(*image, nullptr, &colour, kNoBackground, &mask);
    int index;
    if (transparent) {
      index = AddStepFrame(&colour, &mask);
    } else {
      TBitmap flat;
      flat.SetPixelFormat(pf24bit);
      flat.SetSize(colour.Width(), colour.Height());
      const TColor rgb = ColorToRGB(background);
      // A 32-bit image is blended onto the colour by its alpha. Others are drawn as an icon: the
      // background AND the mask, then XOR the colour. The copy mode is restored afterwards.
      if (colour.PixelFormat() == pf32bit) {
        FlattenOnColor(&colour, &flat, static_cast<uint32_t>(rgb));
      } else {
        TCanvas* c = flat.Canvas();
        c->Brush()->SetColor(rgb);
        c->FillRect(TRect{0, 0, flat.Width(), flat.Height()});
        c->SetCopyMode(SRCAND);
        c->Draw(0, 0, &mask);
        c->SetCopyMode(SRCINVERT);
        c->Draw(0, 0, &colour);
        c->SetCopyMode(SRCCOPY);
      }
      index = AddOpaqueFrame(&flat);
    }
    TGIFSubImage* frame = Frames()[index];
    // Only the first frame gets the Netscape loop extension, at the head of its blocks; a loop
    // count of 0 repeats forever.
    if (index == 0) {
      auto loop = std::make_unique<TGIFAppExtNSLoop>(frame);
      loop->LoopCount = 0;
      frame->ExtensionBlocks().InsertItem(0, std::move(loop));
    }
    TGIFGraphicControlExtension* gce = FindGraphicControlExtension(frame);
    if (!gce) {
      auto created = std::make_unique<TGIFGraphicControlExtension>(frame);
      gce = created.get();
      frame->ExtensionBlocks().AppendItem(std::move(created));
    }
    // ANI rates are in jiffies (1/60 s) and GIF delays in 1/100 s, so a rate of 6 gives
    // Round(10.0) = 10.
    const int rate = i < cursor.Rates().Count() ? cursor.Rates()[i] : cursor.Header.iDispRate;
    gce->SetFrameDelay(Round(rate * 5.0 / 3.0));
    // Disposal 2 restores the background before the next frame is drawn.
    gce->SetDisposalMethod(2);
    // A frame whose mask left every pixel opaque has no transparent colour:
    // its index 0 must not turn transparent.
    gce->SetTransparencyFlag(transparent && frame->IsTransparent());
  }
  if (Frames().Count() > 0) {
    TGIFSubImage* first = Frames()[0];
    // Title and artist become comment extensions on the first frame; an empty text adds none.
    for (const auto& [label, text] : {std::pair<const char*, std::string>{"Title: ", cursor.Title},
                                      std::pair<const char*, std::string>{"Artist: ", cursor.Artist}}) {
      if (text.empty()) continue;
      auto comment = std::make_unique<TGIFCommentExtension>(first);
      comment->CommentLines.Add(label + text);
      first->ExtensionBlocks().AppendItem(std::move(comment));
    }
  }
  Changed(this);
}

void RegisterAniCursorImage() {
  // Once only, also when the start-up runs again.
  UnregisterAniCursorImage();
  TPicture::RegisterFileFormat("ANI", "Animated cursor", TGraphicClass::Of<TAniCursorImage>());
}

void UnregisterAniCursorImage() { TPicture::UnregisterGraphicClass(TGraphicClass::Of<TAniCursorImage>()); }
