// Metafile import: a framework metafile rendered into the working bitmap at a
// chosen size over the background colour, and, when asked, rendered a second
// time over a marker colour so that what the drawing did not cover becomes
// transparent.
#include <algorithm>
#include <cstring>

#include "imaging/core/ie_bitmap.h"
#include "imaging/core/ie_dib_bitmap.h"
#include "imaging/core/ie_view_link.h"
#include "imaging/io/file_formats.h"
#include "imaging/io/filter_edge.h"
#include "imaging/io/image_lib_io.h"
#include "imaging/io/io_params.h"
#include "platform/graphics/graphics_metafile.h"
#include "platform/rtl/exceptions.h"

namespace {

// Red 3, green 2, blue 1: a colour drawings hardly use, whose pixels after the
// second rendering mark what the metafile left alone.
constexpr COLORREF kMarker = 0x010203;

// Fills the whole bitmap with the given colour before playing, so pixels the metafile leaves alone
// keep that colour; the drawing is stretched to fit the frame, which may be smaller than the
// bitmap.
void FillAndPlay(TIEDibbitmap& dib, TMetafile& metafile, COLORREF background, const TRect& frame) {
  HBRUSH brush = CreateSolidBrush(background);
  RECT all{0, 0, dib.Width(), dib.Height()};
  FillRect(dib.DC(), &all, brush);
  DeleteObject(brush);
  PlayEnhMetaFile(dib.DC(), metafile.Handle(), &frame);
}

// Records the result as 24-bit RGB (three 8-bit samples) at the default DPI with no palette, and
// clears the file name.
void SetMetafileParams(TIOParamsVals& p, bool enhanced, int width, int height) {
  p.FileName.clear();
  p.FileType = enhanced ? ioEMF : ioWMF;
  p.BitsPerSample = 8;
  p.SamplesPerPixel = 3;
  p.Width = p.StoredWidth = width;
  p.Height = p.StoredHeight = height;
  p.SetDpiX(gDefaultDPIX);
  p.SetDpiY(gDefaultDPIY);
  p.FreePalette();
}

}  // namespace

void TImageLibIO::RenderMetafile(TMetafile* metafile, int width, bool withAlpha, int height) {
  TIOOperation op(*this, iosClear, false);
  if (!metafile || metafile->Empty() || metafile->Width() == 0 || metafile->Height() == 0)
    return Refuse("the metafile is empty or has no size");
  // A size of 0 asks for nothing to be drawn: that is a failure, not a success.
  if (width == 0 || height == 0) return Refuse("a rendering size of zero");
  if (!PrepareBitmap()) return;
  FParams->ResetMetadata();
  const int64_t mw = metafile->Width(), mh = metafile->Height();
  int64_t w = mw, h = mh;
  // Both sizes positive give the exact size; a negative width with a positive height keeps the
  // aspect ratio, e.g. a 400x200 metafile asked for height 100 gives w = 100*400/200 = 200; two
  // negatives keep the metafile's own size.
  if (width >= 1 && height >= 1) {
    w = width;
    h = height;
  } else if (width < 0 && height >= 1) {
    h = height;
    w = h * mw / mh;
  } else if (height < 0 && width >= 1) {
    w = width;
    h = mh * w / mw;
  }
  // The limit is at least 1. The longer side is cut to the limit and the shorter one scaled with
  // it, e.g. 4000x2000 with a limit of 1000 gives 1000x500.
  const int64_t limit = std::max<int32_t>(IEMetafileSizeLimit, 1);
  if (w > limit || h > limit) {
    if (w < h) {
      w = w * limit / h;
      h = limit;
    } else {
      h = h * limit / w;
      w = limit;
    }
  }
  // Integer scaling can reach 0, e.g. 1x5000 with a limit of 1000 gives w = 0, so both sides are
  // raised to at least 1.
  w = std::max<int64_t>(w, 1);
  h = std::max<int64_t>(h, 1);
  PlayMetafileInto(*metafile, TRect{0, 0, static_cast<LONG>(w), static_cast<LONG>(h)}, static_cast<int>(w),
                   static_cast<int>(h), withAlpha);
}

void TImageLibIO::RenderMetafilePart(TMetafile* metafile, const TRect& frame, int width, bool withAlpha, int height) {
  TIOOperation op(*this, iosClear, false);
  if (!metafile || metafile->Empty()) return Refuse("the metafile is empty or has no size");
  // The frame is used as given, unscaled; a size over the limit is refused, not shrunk.
  if (width < 1 || height < 1 || frame.right <= frame.left || frame.bottom <= frame.top)
    return Refuse("a rendering size of zero");
  const int64_t limit = std::max<int32_t>(IEMetafileSizeLimit, 1);
  if (width > limit || height > limit) return Refuse("a rendering larger than the metafile size limit");
  if (!PrepareBitmap()) return;
  FParams->ResetMetadata();
  PlayMetafileInto(*metafile, frame, width, height, withAlpha);
}

void TImageLibIO::PlayMetafileInto(TMetafile& metafile, const TRect& frame, int w, int h, bool withAlpha) {
  TIEDibbitmap dib;
  if (!dib.AllocateDIB(w, h, 24)) return Refuse(kRefusedNoMemoryToRender);
  SetMetafileParams(*FParams, metafile.Enhanced(), w, h);
  SyncViewDPI();
  // Only the low three colour bytes of the background are kept.
  FillAndPlay(dib, metafile, static_cast<COLORREF>(GetBackground()) & 0xFFFFFF, frame);
  FIEBitmap->CopyFromDibbitmap(&dib);
  // Drops any alpha left from an earlier picture, so without withAlpha the result is opaque.
  FIEBitmap->RemoveAlphaChannel(false);
  if (withAlpha) {
    FillAndPlay(dib, metafile, kMarker, frame);
    TIEBitmap* alpha = FIEBitmap->AlphaChannel();
    bool full = true;
    for (int y = 0; y < h; ++y) {
      const uint8_t* row = dib.ScanLine(y);
      uint8_t* a = alpha->ScanLine(y);
      for (int x = 0; x < w; ++x, row += 3) {
        // DIB rows store blue, green, red, so a pixel still holding the marker reads 1, 2, 3 here.
        const bool untouched = row[0] == 1 && row[1] == 2 && row[2] == 3;
        a[x] = untouched ? 0 : 255;
        full = full && !untouched;
      }
    }
    // Full only when every pixel was drawn on.
    alpha->SetFull(full);
  }
  // Attached views are told only once both passes have finished.
  UpdateAttached();
}

void TImageLibIO::ReadMetafileParams(TStream& stream) {
  TMetafile metafile;
  try {
    metafile.LoadFromStream(stream);
  } catch (const Exception& e) {
    return Refuse(KeptRefusalText(RefusalOf(e)));
  }
  // The metafile is loaded only to read its kind and size; a load failure refuses with the
  // exception's text and leaves the parameters unchanged.
  SetMetafileParams(*FParams, metafile.Enhanced(), metafile.Width(), metafile.Height());
}
