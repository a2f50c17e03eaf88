// Making a GIF smaller without changing what it shows.
#include <algorithm>
#include <cstring>

#include "pictures/gif/gif_blocks.h"
#include "pictures/gif/gif_extensions.h"
#include "pictures/gif/gif_image.h"

namespace {

// Clips a to b into out and is true only when the overlap has area, so rectangles that merely
// touch (a.right 10, b.left 10) give false; out is written either way.
bool Intersect(const TRect& a, const TRect& b, TRect& out) {
  out = TRect{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
  return out.left < out.right && out.top < out.bottom;
}

bool SameRect(const TRect& a, const TRect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// A frame without a graphic control extension counts as disposal 0.
int Disposal(TGIFSubImage* f) { return f->ControlExtension() ? f->ControlExtension()->DisposalMethod() : 0; }

}  // namespace

// Shrinks the frame to the smallest rectangle holding every pixel that is not the transparent
// index. Its position moves so the remaining pixels stay where they were on the logical screen.
void TGIFSubImage::TrimTransparentBorder() {
  if (IsEmpty() || !FIsTransparent) return;
  MakeWhole();
  const uint8_t t = static_cast<uint8_t>(TransparentIndex());
  const int w = Width(), h = Height();
  auto column = [&](int x) {
    for (int y = 0; y < h; ++y)
      if (FPixels[static_cast<size_t>(y) * w + x] != t) return true;
    return false;
  };
  // Columns are scanned first, and the row scan then only looks between l and r. Since some column
  // holds an opaque pixel, some row does too, so the top loop needs no bound.
  int l = 0;
  while (l < w && !column(l)) ++l;
  if (l == w) {
    // Every pixel is transparent: the frame keeps its extensions and no image.
    FPixels.clear();
    ImageBlock.ImageWidth = ImageBlock.ImageHeight = 0;
    DropRendering();
    DropMask();
    return;
  }
  int r = w - 1;
  while (r > l && !column(r)) --r;
  auto row = [&](int y) {
    const uint8_t* p = &FPixels[static_cast<size_t>(y) * w];
    for (int x = l; x <= r; ++x)
      if (p[x] != t) return true;
    return false;
  };
  int top = 0;
  while (!row(top)) ++top;
  int bottom = h - 1;
  while (bottom > top && !row(bottom)) --bottom;
  // Example: a 10x8 frame at (20,30) whose opaque pixels lie in columns 3..5 and rows 2..4 becomes
  // 3x3 at (23,32).
  const int nw = r - l + 1, nh = bottom - top + 1;
  // With nothing to trim, the rendering and mask are kept.
  if (nw == w && nh == h) return;
  std::vector<uint8_t> cropped(static_cast<size_t>(nw) * nh);
  for (int y = 0; y < nh; ++y)
    std::memcpy(&cropped[static_cast<size_t>(y) * nw], &FPixels[static_cast<size_t>(top + y) * w + l], static_cast<size_t>(nw));
  FPixels.swap(cropped);
  ImageBlock.ImageLeft = static_cast<uint16_t>(Left() + l);
  ImageBlock.ImageTop = static_cast<uint16_t>(Top() + top);
  ImageBlock.ImageWidth = static_cast<uint16_t>(nw);
  ImageBlock.ImageHeight = static_cast<uint16_t>(nh);
  DropRendering();
  DropMask();
}

// Turns pixels of this frame that repeat the colour previous already shows there into transparent
// ones, so the picture stays the same. Only the overlap of the two frame rectangles is touched.
void TGIFSubImage::MergeWithPrevious(TGIFSubImage* previous) {
  if (!previous || previous == this || IsEmpty() || previous->IsEmpty()) return;
  const int prevDisposal = Disposal(previous);
  // With disposal 2 or 3, the previous frame's pixels are gone before this one is drawn, so
  // matching against them would show the wrong thing.
  if (prevDisposal == 2 || prevDisposal == 3) return;
  TRect area;
  if (!Intersect(FrameRect(), previous->FrameRect(), area)) return;
  MakeWhole();
  TGIFColorMap& map = EffectiveColorMap();
  TGIFColorMap& prevMap = previous->EffectiveColorMap();
  const bool local = FLocalMap->EntryCount() > 0;
  int transparent = FIsTransparent ? TransparentIndex() : -1;
  // Without a transparent index one must be added later, and a map that is empty or already has
  // 256 entries leaves no index for it.
  if (transparent < 0) {
    const int count = map.EntryCount();
    if (count == 0 || count >= 256) return;  // no room for a transparent colour
  }
  const bool prevTransparent = previous->IsTransparent();
  const int prevT = previous->TransparentIndex();
  const bool sameMap = &map == &prevMap;
  // An index that no pixel of this frame uses can stand for transparency without
  // changing what the frame shows.
  auto unusedHere = [&](int index) {
    return std::find(FPixels.begin(), FPixels.end(), static_cast<uint8_t>(index)) == FPixels.end();
  };
  bool allocated = false;
  // This runs only at the first match, so a frame with no match gains no colour. It reuses the
  // transparent index of the first other transparent frame sharing the global map, if no pixel
  // here uses it. Otherwise it appends a colour to the map.
  auto allocate = [&] {
    if (!local && FImage) {
      for (int i = 0; i < FImage->Frames().Count(); ++i) {
        TGIFSubImage* other = FImage->Frames()[i];
        if (other == this || !other->IsTransparent() || other->LocalMap().EntryCount() > 0) continue;
        const int candidate = other->TransparentIndex();
        if (candidate < map.EntryCount() && unusedHere(candidate)) return candidate;
        break;
      }
    }
    return map.AppendColor(0);
  };
  const int w = Width(), pw = previous->Width();
  for (int y = area.top; y < area.bottom; ++y) {
    uint8_t* row = &FPixels[static_cast<size_t>(y - Top()) * w];
    const uint8_t* prow = previous->Pixels() + static_cast<size_t>(y - previous->Top()) * pw;
    for (int x = area.left; x < area.right; ++x) {
      uint8_t& p = row[x - Left()];
      const uint8_t q = prow[x - previous->Left()];
      // Pixels already transparent stay so. Where previous is transparent, what shows beneath is
      // not q, so no match is made.
      if (transparent >= 0 && p == transparent) continue;
      if (prevTransparent && q == prevT) continue;
      // Equal indexes in one map match at once; otherwise the stored colours decide.
      bool same = sameMap && p == q;
      if (!same && p < map.EntryCount() && q < prevMap.EntryCount()) same = map.RawColor(p) == prevMap.RawColor(q);
      if (!same) continue;
      if (transparent < 0) {
        transparent = allocate();
        allocated = true;
      }
      p = static_cast<uint8_t>(transparent);
    }
  }
  // A newly chosen transparent index needs a control extension that names it, and one is made if
  // the frame had none.
  if (!FIsTransparent && allocated) {
    TGIFGraphicControlExtension* gce = FControlExtension;
    if (!gce) {
      auto created = std::make_unique<TGIFGraphicControlExtension>(this);
      gce = created.get();
      FExtensions->AppendItem(std::move(created));
    }
    gce->SetTransparentEntry(transparent);
    gce->SetTransparencyFlag(true);
  }
  DropRendering();
  DropMask();
}

// The dither kind and bit count are not used. Every phase changes the frames in place under the
// painter lock. The lock is taken after all painters are stopped and released by Unlock on every
// way out.
void TGIFImage::OptimizeFrames(TGIFOptimizeFlags flags, TGIFReductionMethod method, TGIFDitherKind, int) {
  if (GetEmpty()) return;
  StopAllPainters();
  FPainterLock.Enter();
  struct Unlock {
    TCriticalSection& lock;
    ~Unlock() { lock.Leave(); }
  } unlock{FPainterLock};
  ReportProgress(this, psStarting, 0, false, gifmsg::kOptimizing);
  try {
    TGIFImageList& frames = *FFrames;
    int steps = 0;
    // There are six steps per frame, one per phase pass, and a skipped phase still adds its steps
    // so later percentages stay in scale. The max keeps total above zero.
    const int total = 6 * std::max(frames.Count(), 1);
    auto progress = [&] { ReportProgress(this, psRunning, steps * 100 / total, false, gifmsg::kOptimizing); };
    if (flags & ofColorTables) {
      if (GlobalColorMap().EntryCount() > 0) GlobalColorMap().SortByUse();
      for (int i = 0; i < frames.Count(); ++i) {
        ++steps;
        if (frames[i]->LocalMap().EntryCount() > 0) {
          frames[i]->LocalMap().SortByUse();
          progress();
        }
      }
    }
    if (flags & ofCleanup) {
      for (int i = 0; i < frames.Count(); ++i) {
        ++steps;
        TGIFSubImage* f = frames[i];
        if (f->IsTransparent() && f->ControlExtension() && !f->IsEmpty()) {
          const uint8_t t = static_cast<uint8_t>(f->TransparentIndex());
          // A transparent index that no pixel uses changes nothing drawn, so the flag is cleared.
          if (!f->UsesIndex(t)) {
            f->ControlExtension()->SetTransparencyFlag(false);
            f->DropRendering();
            f->DropMask();
            progress();
          }
        }
      }
      for (int i = 0; i + 1 < frames.Count(); ++i) {
        ++steps;
        TGIFSubImage* f = frames[i];
        TGIFSubImage* next = frames[i + 1];
        const int d = Disposal(f);
        if ((d == 2 || d == 3) && !next->IsTransparent()) {
          TRect area;
          if (Intersect(f->FrameRect(), next->FrameRect(), area)) {
            progress();
            // Only when the next frame covers this one does its disposal not matter,
            // and not even then when the next one restores to previous: what it
            // restores is what this frame's disposal left.
            if (SameRect(area, f->FrameRect()) && Disposal(next) != 3) f->ControlExtension()->SetDisposalMethod(0);
          }
        }
      }
    } else {
      steps += 2 * frames.Count();
    }
    if (flags & ofMerge) {
      // Frames are processed back to front. Each frame is then compared with its predecessor
      // before that predecessor's own pixels are turned transparent, after which they would no
      // longer show what is on screen.
      for (int n = frames.Count() - 1; n >= 1; --n) {
        ++steps;
        int p = n - 1;
        while (p >= 1 && Disposal(frames[p]) == 3) --p;
        frames[n]->MergeWithPrevious(frames[p]);
        progress();
      }
    } else {
      steps += frames.Count();
    }
    if (flags & ofCrop) {
      // The loop runs back to front so that deleting frame c does not shift frames still to be
      // visited.
      for (int c = frames.Count() - 1; c >= 0; --c) {
        ++steps;
        TGIFSubImage* f = frames[c];
        if (f->IsEmpty() || !f->IsTransparent()) continue;
        const int delay = f->ControlExtension() ? f->ControlExtension()->FrameDelay() : 0;
        // These are kept so that a frame which trims to nothing but cannot be dropped is put back
        // as it was.
        const TGIFImageBlock before = f->ImageBlock;
        const std::vector<uint8_t> pixels(f->Pixels(), f->Pixels() + f->PixelBytes());
        f->TrimTransparentBorder();
        if (f->IsEmpty()) {
          // Dropping the frame must not change any picture shown: the frame
          // before stays on screen (disposal 0 or 1) while this one did nothing,
          // and no loop starts here.
          TGIFSubImage* prev = c > 0 ? frames[c - 1] : nullptr;
          bool hasLoop = false;
          for (int k = 0; k < f->ExtensionBlocks().Count(); ++k)
            if (dynamic_cast<TGIFAppExtNSLoop*>(f->ExtensionBlocks().GetExtensionAt(k))) hasLoop = true;
          const bool safe = prev && Disposal(prev) <= 1 && Disposal(f) != 2 && !hasLoop &&
                            !(f->ControlExtension() && f->ControlExtension()->WaitsForInput());
          if (safe) {
            TGIFGraphicControlExtension* pg = prev->ControlExtension();
            if (!pg && delay > 0) {
              auto created = std::make_unique<TGIFGraphicControlExtension>(prev);
              pg = created.get();
              prev->ExtensionBlocks().AppendItem(std::move(created));
            }
            // The dropped frame's delay moves to the frame before it: delays 10 and 5 give 15,
            // capped at the field's 65535.
            if (pg) pg->SetFrameDelay(std::min(pg->FrameDelay() + delay, 65535));
            frames.DeleteItem(c);
          } else {
            // Kept as it was, uncropped.
            f->ImageBlock = before;
            f->ReleasePixels();
            f->EnsurePixels();
            std::memcpy(f->Pixels(), pixels.data(), pixels.size());
          }
        }
        progress();
      }
    } else {
      steps += frames.Count();
    }
    // This is the last step per frame, which covers the extension cleanup.
    steps += frames.Count();
    if (flags & ofCleanup) {
      // With a single frame, looping, delay and disposal have no effect, so those extensions are
      // dropped as well.
      const bool single = frames.Count() == 1;
      for (int i = frames.Count() - 1; i >= 0; --i) {
        TGIFSubImage* f = frames[i];
        TGIFExtensionList& list = f->ExtensionBlocks();
        for (int k = list.Count() - 1; k >= 0; --k) {
          TGIFExtension* e = list.GetExtensionAt(k);
          const bool drop = dynamic_cast<TGIFCommentExtension*>(e) || dynamic_cast<TGIFCommentRun*>(e) ||
                            dynamic_cast<TGIFTextExtension*>(e) ||
                            dynamic_cast<TGIFUnknownAppExtension*>(e) ||
                            (dynamic_cast<TGIFAppExtNSLoop*>(e) && (i > 0 || single));
          if (drop) list.DeleteItem(k);
        }
        if (TGIFGraphicControlExtension* g = f->ControlExtension()) {
          const bool needless = (g->FrameDelay() == 0 || single) && !g->HasTransparency() && !g->WaitsForInput() &&
                                (g->DisposalMethod() < 2 || single);
          if (needless) list.DeleteItem(list.IndexOf(g));
        }
        // A frame with no image and no extensions left draws nothing and is removed.
        if (f->IsEmpty() && list.Count() == 0) frames.DeleteItem(i);
      }
      progress();
    } else if ((flags & ofReduceColors) && method == rdCustomPalette) {
      throw GIFException(gifmsg::kInvalidReduction);
    }
  } catch (...) {
    // On failure, progress ends at 0 and the exception passes on; changes already made to frames
    // remain.
    ReportProgress(this, psEnding, 0, true, gifmsg::kOptimizing);
    throw;
  }
  // On success, the rendering cached from the old frames is dropped and the palette set to none
  // before Changed tells observers.
  DropCachedBitmap();
  SetPalette(nullptr);
  ReportProgress(this, psEnding, 100, true, gifmsg::kOptimizing);
  Changed(this);
}
