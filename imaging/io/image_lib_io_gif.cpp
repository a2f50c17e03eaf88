// GIF loads of TImageLibIO: the frame a viewer shows at the requested index,
// composed from the frames before it on a canvas of the logical screen with
// each frame's disposal method.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <zlib.h>

#include "imaging/core/ie_bitmap.h"
#include "imaging/core/ie_mask.h"
#include "imaging/core/ie_streams.h"
#include "imaging/io/filter_edge.h"
#include "imaging/io/format_descriptor.h"
#include "imaging/io/ie_filters.h"
#include "imaging/io/image_lib_io.h"
#include "imaging/io/io_params.h"
#include "pictures/gif/gif_codec.h"
#include "platform/rtl/exceptions.h"

namespace {

// A canvas of more pixels than a GIF frame may have is refused: a tiny frame
// on a huge logical screen would otherwise claim gigabytes.
constexpr int64_t kMaxCanvasPixels = int64_t{1} << 27;

struct TCanvasRect {
  int x = 0, y = 0, width = 0, height = 0;
};

// The composed picture: 24-bit colour and an alpha channel, 0 where no frame
// has drawn (or a disposal cleared).
class TGIFCanvas {
public:
  // Disposes of the previous frame, then draws this one at (GifXPos, GifYPos).
  // False when the canvas cannot be had; it is then left as it was.
  bool Draw(TIEBitmap& frame, const TIOParamsVals& params) {
    // The canvas holds the logical screen, or the frame when that is larger;
    // what a frame's position puts past the canvas is cut off.
    const int cw = std::max<int>(params.GifWinWidth, frame.Width());
    const int ch = std::max<int>(params.GifWinHeight, frame.Height());
    if (int64_t(cw) * ch > kMaxCanvasPixels) return false;
    FBackground = params.GifBackground;
    if (FDisposal == 2) FillRect(FPrevious, FBackground, 0);
    if (FDisposal == 3 && FSaved) Restore();
    FSaved.reset();
    if (FBitmap.IsEmpty() || FBitmap.Width() < cw || FBitmap.Height() < ch) {
      if (!Grow(cw, ch)) return false;
    }
    const TCanvasRect rect = Clip({params.GifXPos, params.GifYPos, frame.Width(), frame.Height()});
    // Restore to previous: what lay under the frame comes back before the next
    // one. Under the first frame lies the empty canvas, to which a frame with
    // transparency returns; one without stays, as Pillow and ImageMagick show
    // them.
    if (params.GifDisposal == 3 && (FDrawn > 0 || params.GifTransparent)) Save(rect);
    ++FDrawn;
    Paint(frame, params.GifXPos, params.GifYPos);
    FBitmap.AlphaChannel()->SetFull(false);
    FPrevious = rect;
    FDisposal = params.GifDisposal;
    return true;
  }
  TIEBitmap& Bitmap() { return FBitmap; }

private:
  TCanvasRect Clip(TCanvasRect r) {
    const int x2 = std::min(r.x + r.width, FBitmap.Width()), y2 = std::min(r.y + r.height, FBitmap.Height());
    r.x = std::max(r.x, 0), r.y = std::max(r.y, 0);
    r.width = std::max(0, x2 - r.x), r.height = std::max(0, y2 - r.y);
    return r;
  }

  void FillRect(const TCanvasRect& r, TRGB color, uint8_t alpha) {
    const TCanvasRect c = Clip(r);
    for (int y = c.y; y < c.y + c.height; ++y) {
      TRGB* row = reinterpret_cast<TRGB*>(FBitmap.ScanLine(y)) + c.x;
      std::fill(row, row + c.width, color);
      uint8_t* a = FBitmap.AlphaChannel()->ScanLine(y) + c.x;
      std::memset(a, alpha, size_t(c.width));
    }
  }

  // A new canvas of the larger size: the old content at the top left, the rest
  // background and transparent.
  bool Grow(int width, int height) {
    width = std::max(width, FBitmap.IsEmpty() ? 0 : FBitmap.Width());
    height = std::max(height, FBitmap.IsEmpty() ? 0 : FBitmap.Height());
    auto grown = std::make_unique<TIEBitmap>();
    grown->SetLocation(ieMemory);
    if (!grown->Allocate(width, height, ie24RGB)) return false;
    TIEBitmap* alpha = grown->AlphaChannel();
    if (alpha == nullptr || alpha->Width() != width) return false;
    for (int y = 0; y < height; ++y) {
      TRGB* row = reinterpret_cast<TRGB*>(grown->ScanLine(y));
      uint8_t* a = alpha->ScanLine(y);
      int kept = 0;
      if (!FBitmap.IsEmpty() && y < FBitmap.Height()) {
        kept = FBitmap.Width();
        std::memcpy(row, FBitmap.ScanLine(y), size_t(kept) * 3);
        std::memcpy(a, FBitmap.AlphaChannel()->ScanLine(y), size_t(kept));
      }
      std::fill(row + kept, row + width, FBackground);
      std::memset(a + kept, 0, size_t(width - kept));
    }
    FBitmap.Assign(grown.get());
    return true;
  }

  void Save(const TCanvasRect& r) {
    FSaved = std::make_unique<TSaved>();
    FSaved->rect = r;
    FSaved->rgb.resize(size_t(r.width) * r.height * 3);
    FSaved->alpha.resize(size_t(r.width) * r.height);
    // A frame wholly off the canvas covers nothing: nothing to keep.
    if (r.width <= 0 || r.height <= 0) return;
    for (int y = 0; y < r.height; ++y) {
      std::memcpy(&FSaved->rgb[size_t(y) * r.width * 3], FBitmap.ScanLine(r.y + y) + size_t(r.x) * 3,
                  size_t(r.width) * 3);
      std::memcpy(&FSaved->alpha[size_t(y) * r.width], FBitmap.AlphaChannel()->ScanLine(r.y + y) + r.x,
                  size_t(r.width));
    }
  }

  void Restore() {
    const TCanvasRect& r = FSaved->rect;
    if (r.width <= 0 || r.height <= 0) return;
    for (int y = 0; y < r.height; ++y) {
      std::memcpy(FBitmap.ScanLine(r.y + y) + size_t(r.x) * 3, &FSaved->rgb[size_t(y) * r.width * 3],
                  size_t(r.width) * 3);
      std::memcpy(FBitmap.AlphaChannel()->ScanLine(r.y + y) + r.x, &FSaved->alpha[size_t(y) * r.width],
                  size_t(r.width));
    }
  }

  // The frame's opaque pixels replace the canvas's; its transparent ones leave
  // the canvas as it was. GIF transparency is all or nothing, so this is the
  // alpha-weighted draw with the larger alpha kept.
  void Paint(TIEBitmap& frame, int left, int top) {
    const TCanvasRect c = Clip({left, top, frame.Width(), frame.Height()});
    TIEBitmap* alpha = frame.HasAlphaChannel() ? frame.AlphaChannel() : nullptr;
    for (int y = c.y; y < c.y + c.height; ++y) {
      const int fy = y - top, fx = c.x - left;
      const TRGB* src = reinterpret_cast<const TRGB*>(frame.ScanLine(fy)) + fx;
      TRGB* dst = reinterpret_cast<TRGB*>(FBitmap.ScanLine(y)) + c.x;
      uint8_t* da = FBitmap.AlphaChannel()->ScanLine(y) + c.x;
      const uint8_t* sa = alpha ? alpha->ScanLine(fy) + fx : nullptr;
      for (int x = 0; x < c.width; ++x) {
        if (sa && sa[x] == 0) continue;
        dst[x] = src[x];
        da[x] = std::max<uint8_t>(da[x], sa ? sa[x] : 255);
      }
    }
  }

  struct TSaved {
    TCanvasRect rect;
    std::vector<uint8_t> rgb;
    std::vector<uint8_t> alpha;
  };

  TIEBitmap FBitmap;
  TRGB FBackground;
  int FDisposal = 0;
  int FDrawn = 0;
  TCanvasRect FPrevious;
  std::unique_ptr<TSaved> FSaved;
};

uint32_t ColorOf(TRGB c) { return uint32_t(c.r) | uint32_t(c.g) << 8 | uint32_t(c.b) << 16; }

// A one-frame stream whose frame fills its logical screen from the top left
// (or that gives no screen) is the picture as it stands, in its own format.
// Any other frame is placed on the screen, as an animation's first frame is.
bool FrameIsThePicture(TIEBitmap& frame, const TIOParamsVals& params) {
  if (params.GifWinWidth <= 0 || params.GifWinHeight <= 0) return true;
  return params.GifXPos == 0 && params.GifYPos == 0 && frame.Width() == params.GifWinWidth &&
         frame.Height() == params.GifWinHeight;
}

// A stream this large is read frame by frame from where it is rather than
// copied into memory first.
constexpr int64_t kMaxCopiedStream = int64_t{1} << 29;

// One frame of a stream as a GIF of its own: the stream's header, the frame's
// blocks, a trailer. It reports the whole stream's size, so the reader's bound
// on the pixels the remaining data can fill is what it would be in the whole
// stream (the reader stops at the trailer and never reads what follows).
class TGIFFrameView : public TStream {
public:
  TGIFFrameView(const std::vector<uint8_t>& head, const std::vector<uint8_t>& frame, int64_t after) {
    FData.reserve(head.size() + frame.size() + 1);
    FData.insert(FData.end(), head.begin(), head.end());
    FData.insert(FData.end(), frame.begin(), frame.end());
    FSize = int64_t(FData.size());
    if (after > 0) {
      FData.push_back(0x3B);
      FSize += after;
    }
  }
  int64_t Read(void* buffer, int64_t count) override {
    const int64_t n = std::clamp<int64_t>(FSize - FPosition, 0, std::max<int64_t>(count, 0));
    const int64_t stored = std::clamp<int64_t>(int64_t(FData.size()) - FPosition, 0, n);
    if (stored > 0) std::memcpy(buffer, FData.data() + FPosition, size_t(stored));
    if (n > stored) std::memset(static_cast<uint8_t*>(buffer) + stored, 0, size_t(n - stored));
    FPosition += n;
    return n;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    const int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? FPosition : FSize;
    FPosition = std::max<int64_t>(0, base + offset);
    return FPosition;
  }
  int64_t Size() override { return FSize; }

private:
  std::vector<uint8_t> FData;
  int64_t FSize = 0;
  int64_t FPosition = 0;
};

using TGIFDecodeFunction = void (*)(TStream&, int, int, uint8_t*, bool);

// The LZW decoder the reader will use, when it is a plain function (the
// library's): frames it decoded can be kept, and known again by it. A decoder
// of the caller's own making may depend on anything: nothing is kept for it.
TGIFDecodeFunction DecoderOf(const TIOParamsVals& params) {
  const GIFLZWDecoderProc& decoder = params.GifLZWDecoder ? params.GifLZWDecoder : IEFilters().DefaultGIFLZWDecoder;
  const TGIFDecodeFunction* function = decoder.target<TGIFDecodeFunction>();
  return function ? *function : nullptr;
}

bool ReadAt(TStream& stream, int64_t at, std::vector<uint8_t>& bytes) {
  stream.SetPosition(at);
  return stream.ReadFull(bytes.data(), int64_t(bytes.size())) == int64_t(bytes.size());
}

}  // namespace

// Where the frames of one stream lie, and the canvas after the last frame a
// read composed. A read of a later frame of the same stream goes on from that
// canvas, reading each further frame alone, so reading an animation frame by
// frame decodes each frame once, and any frame costs at most one pass.
//
// The stream is taken to be the same when it has the same length, the same
// samples spread over it and the same bytes, known again by their checksum:
// the canvas came from the bytes up to the last frame composed, and the later
// frames' places, the frame count and the comments from the walk over the
// rest, so a stream that differs anywhere (another file of the same length)
// starts again. One pass of a checksum over the stream costs little beside
// decoding the frames before the one asked for again.
struct TGIFComposeCache {
  // The walk over the stream: offsets from the stream's start.
  std::vector<uint8_t> Head;          // header and global colour table
  std::vector<int64_t> Starts, Ends;  // each frame's first block; the byte after its data
  int64_t Length = 0;
  // Every comment of the stream, as a whole read gathers them: their texts end
  // to end and where each ends, not a second list of strings beside the
  // parameters' (40 bytes and more a line: a file of a million one-byte
  // comments held 16 times its size).
  std::string CommentText;
  std::vector<size_t> CommentEnds;
  bool Native = false;   // the native-format setting the frames were read with
  TGIFDecodeFunction Decoder = nullptr;  // and their LZW decoder
  // The composition so far.
  std::unique_ptr<TGIFCanvas> Canvas;
  int Composed = -1;  // the last frame drawn on the canvas
  TIEBitmapFormat Format = ieNoFormat;
  bool HaveStreamSum = false;
  uLong StreamSum = 0;           // checksum of the stream's bytes
  std::vector<uint8_t> Samples;  // bytes spread over the stream, to know it again

  int Count() const { return int(Starts.size()); }
  void KeepComments(const TStringList& comments) {
    CommentText.clear();
    CommentEnds.clear();
    CommentEnds.reserve(size_t(comments.Count()));
    for (int i = 0; i < comments.Count(); ++i) {
      CommentText += comments[i];
      CommentEnds.push_back(CommentText.size());
    }
  }
  // The comments kept, in place of the list's lines, as Assign puts them.
  void PutComments(TStringList& comments) const {
    TStringsUpdate update(comments);
    comments.Clear();
    size_t at = 0;
    for (const size_t end : CommentEnds) {
      comments.Add(CommentText.substr(at, end - at));
      at = end;
    }
  }
  void ForgetWalk() {
    Starts.clear();
    Ends.clear();
    Head.clear();
  }
  void Forget() {
    ForgetWalk();
    std::string().swap(CommentText);
    std::vector<size_t>().swap(CommentEnds);
    Canvas.reset();
    Composed = -1;
    HaveStreamSum = false;
    Samples.clear();
  }

  // The frames' places, walked with the GIF picture's block reader. False when
  // the walk meets anything the whole reader might read otherwise.
  bool Walk(TStream& stream, int64_t start, int count) {
    ForgetWalk();
    try {
      stream.SetPosition(start);
      TGIFFrameReader reader(stream);
      reader.ReadHeader();
      Head.resize(size_t(stream.Position() - start));
      for (;;) {
        const int64_t at = stream.Position();
        if (!reader.NextFrame()) break;
        reader.SkipPixels();
        Starts.push_back(at - start);
        Ends.push_back(stream.Position() - start);
        if (Count() > count) break;
      }
      Length = stream.Size() - start;
      if (Count() != count || !ReadAt(stream, start, Head)) {
        ForgetWalk();
        return false;
      }
    } catch (const std::exception&) {
      ForgetWalk();
      return false;
    }
    return true;
  }

  // The blocks of frame i read from the stream; empty when they cannot be had.
  std::vector<uint8_t> FrameBytes(TStream& stream, int64_t start, int i) {
    std::vector<uint8_t> bytes;
    try {
      bytes.resize(size_t(Ends[size_t(i)] - Starts[size_t(i)]));
    } catch (const std::bad_alloc&) {
      return {};
    }
    if (!ReadAt(stream, start + Starts[size_t(i)], bytes)) return {};
    return bytes;
  }

  // Frame i alone, as the whole stream's reader would read it.
  std::unique_ptr<TGIFFrameView> View(TStream& stream, int64_t start, int i) {
    std::vector<uint8_t> bytes = FrameBytes(stream, start, i);
    if (bytes.empty()) return nullptr;
    return std::make_unique<TGIFFrameView>(Head, bytes, Length - Ends[size_t(i)]);
  }

  // A few bytes at even steps through the stream.
  std::vector<uint8_t> SampleOf(TStream& stream, int64_t start) const {
    constexpr int kSamples = 64, kBytes = 16;
    std::vector<uint8_t> out, piece(kBytes);
    if (Length < int64_t(kSamples) * kBytes) {
      out.resize(size_t(Length));
      return ReadAt(stream, start, out) ? out : std::vector<uint8_t>{};
    }
    for (int i = 0; i < kSamples; ++i) {
      if (!ReadAt(stream, start + (Length - kBytes) * i / (kSamples - 1), piece)) return {};
      out.insert(out.end(), piece.begin(), piece.end());
    }
    return out;
  }

  // The checksum of the stream's bytes; false when they cannot be read.
  bool SumOfStream(TStream& stream, int64_t start, uLong& sum) const {
    constexpr int64_t kPiece = int64_t{1} << 20;
    if (Composed < 0 || Composed >= Count()) return false;
    const int64_t end = Length;
    std::vector<uint8_t> piece(size_t(std::min(kPiece, end)));
    sum = crc32(0, nullptr, 0);
    for (int64_t at = 0; at < end; at += kPiece) {
      piece.resize(size_t(std::min(kPiece, end - at)));
      if (!ReadAt(stream, start + at, piece)) return false;
      sum = crc32_z(sum, piece.data(), piece.size());
    }
    return true;
  }

  // known: this read went on from the canvas, so the stream was just found the same.
  void Keep(TStream& stream, int64_t start, bool native, TGIFDecodeFunction decoder, TIEBitmapFormat format,
            bool known) {
    Native = native;
    Decoder = decoder;
    Format = format;
    if (known && HaveStreamSum && !Samples.empty()) return;
    HaveStreamSum = SumOfStream(stream, start, StreamSum);
    Samples = SampleOf(stream, start);
    if (!HaveStreamSum || Samples.empty()) Forget();
  }

  bool Continues(TStream& stream, int64_t start, bool native, TGIFDecodeFunction decoder) {
    if (Composed < 0 || !Canvas || !HaveStreamSum || native != Native || decoder != Decoder ||
        stream.Size() - start != Length)
      return false;
    std::vector<uint8_t> head(Head.size());
    if (!ReadAt(stream, start, head) || head != Head || SampleOf(stream, start) != Samples) return false;
    uLong sum = 0;
    return SumOfStream(stream, start, sum) && sum == StreamSum;
  }
};

void TGIFComposeCacheDeleter::operator()(TGIFComposeCache* cache) const { delete cache; }

int TImageLibIO::ReadGIFStream(TStream& stream) {
  TIOOperation op(*this);
  if (!PrepareBitmap()) return 0;
  FParams->ResetMetadata();
  TProgressRecord progress = MakeProgress();
  FIEBitmap->RemoveAlphaChannel(false);
  const int64_t start = stream.Position();
  const int target = FParams->GifImageIndex;
  const TIEFormatDescriptor* gif = FindFormatDescriptor(ioGIF);
  if (gif == nullptr || !gif->Read) {
    Refuse(kRefusedNoReader);
    return 0;
  }
  // Only a read of the first frame reports the reader's own progress; later
  // frames report the loop's.
  TProgressRecord readerProgress;
  readerProgress.AbortFlag = &FAborting;
  if (target <= 0) readerProgress = progress;

  if (!FGIFCache) FGIFCache.reset(new TGIFComposeCache);
  TGIFComposeCache& cache = *FGIFCache;
  const TGIFDecodeFunction decoder = DecoderOf(*FParams);
  const bool keep = decoder != nullptr;
  const bool native = FParams->NativePixelFormat;
  const bool resume =
      keep && cache.Continues(stream, start, native, decoder) && cache.Composed <= std::max(target, 0);
  if (!resume) cache.Forget();
  // A stream read from the start is read from memory: the walk and the first
  // frame go over every block.
  TStream* source = &stream;
  int64_t sourceStart = start;
  TMemoryStream copy;
  if (!resume && target > 0 && dynamic_cast<TCustomMemoryStream*>(&stream) == nullptr &&
      stream.Size() - start <= kMaxCopiedStream) {
    try {
      stream.SetPosition(start);
      copy.CopyFrom(stream, stream.Size() - start);
      source = &copy;
      sourceStart = 0;
    } catch (const std::exception&) {
      source = &stream;
    }
  }

  // A frame read alone reports the comments of its own blocks; the read
  // reports every comment of the stream, as a read of the whole stream does.
  // They are taken over once the frames are read, not after each frame: a
  // copy of every comment a frame made reading frame N cost frames x comments.
  bool streamComments = false;  // the last frame read was read alone

  // Reads frame i: alone once the walk knows where it lies, else from the
  // whole stream.
  auto readFrame = [&](int i, TIEBitmap* frame, TIEMaskOut& mask, bool paramsOnly) {
    FParams->SetImageIndex(i);
    FParams->SetImageCount(0);
    FilterEdge(readerProgress, [&] {
      if (cache.Count() > 0) {
        std::unique_ptr<TGIFFrameView> view = cache.View(*source, sourceStart, i);
        if (!view) return readerProgress.Refuse("the stream changed while it was read");
        // In the view the frame is the first.
        FParams->SetImageIndex(0);
        TIEFormatReadArgs args{*view, frame, *FParams, readerProgress, mask, paramsOnly, view->Size(), true};
        streamComments = false;
        gif->Read(args);
        FParams->SetImageIndex(i);
        FParams->SetImageCount(cache.Count());
        streamComments = true;
      } else {
        streamComments = false;
        source->SetPosition(sourceStart);
        TIEFormatReadArgs args{*source, frame, *FParams, readerProgress, mask, paramsOnly,
                               std::max<int64_t>(0, source->Size() - sourceStart), true};
        gif->Read(args);
      }
    });
    KeepRefusal(readerProgress, ioGIF);
  };

  TGIFCanvas* canvas = resume ? cache.Canvas.get() : nullptr;
  std::unique_ptr<TIEBitmap> single;  // a one-frame stream's frame that is the picture
  TIEBitmapFormat format = resume ? cache.Format : ieNoFormat;
  bool haveResult = resume;
  bool canvasFailed = false;  // the working bitmap is then left as it was
  int frames = resume ? cache.Count() : 0;
  const int first = resume ? cache.Composed + 1 : 0;
  if (resume && first > std::min(target, frames - 1)) {
    // The frame composed last time: its parameters once more, no pixels.
    TIEBitmap scratch;
    TIEMaskOut mask;
    readFrame(cache.Composed, &scratch, mask, true);
    FixDefaultDPI();
    FParams->GifDisposal = 2;
    FParams->GifXPos = FParams->GifYPos = 0;
  }
  for (int i = first; !FAborting && i <= std::max(target, 0) && (i == 0 || i < frames); ++i) {
    auto frame = std::make_unique<TIEBitmap>();
    TIEMaskOut mask;
    readFrame(i, frame.get(), mask, false);
    const int n = FParams->GifImageCount;
    frames = n;
    if (FAborting) break;
    const TIEBitmapFormat frameFormat = frame->PixelFormat();
    FixDefaultDPI();
    if (mask) frame->AlphaChannel()->CopyFromMask(mask.get());
    mask.reset();
    if (n <= 1 && FrameIsThePicture(*frame, *FParams)) {
      single = std::move(frame);
    } else {
      if (frameFormat != ie24RGB && !frame->ConvertToPixelFormat(ie24RGB)) {
        canvasFailed = true;
        progress.Refuse("no memory for the frame");
        KeepRefusal(progress, ioGIF);
        break;
      }
      if (canvas == nullptr) {
        cache.Canvas = std::make_unique<TGIFCanvas>();
        canvas = cache.Canvas.get();
      }
      if (!canvas->Draw(*frame, *FParams)) {
        canvasFailed = true;
        progress.Refuse("no memory for the canvas");
        KeepRefusal(progress, ioGIF);
        break;
      }
      FParams->GifDisposal = 2;
      FParams->GifXPos = FParams->GifYPos = 0;
      cache.Composed = i;
    }
    format = frameFormat;
    haveResult = true;
    if (n > 0 && OnProgress) NotifyProgress(this, int(i * (100.0 / n)));
    // The first frame tells how many there are; a later one is worth walking to.
    if (i == 0 && n > 1 && target > 0 && keep && cache.Count() == 0) {
      if (cache.Walk(*source, sourceStart, n)) cache.KeepComments(FParams->GifComments);
    }
  }
  if (streamComments) cache.PutComments(FParams->GifComments);
  if (haveResult && !canvasFailed) {
    FIEBitmap->Assign(single ? single.get() : &canvas->Bitmap());
    if (FIEBitmap->PixelFormat() != format) FIEBitmap->ConvertToPixelFormat(format);
  }
  // What is kept must be a whole composition of frames that this stream holds.
  if (FAborting || canvasFailed || single || !keep || cache.Count() == 0 || cache.Composed < 0 || !canvas) {
    cache.Forget();
  } else {
    cache.Keep(*source, sourceStart, native, decoder, format, resume);
  }
  FParams->SetImageIndex(target);
  if (AutoAdjustDPI) AdjustDPI();
  SetBackground(ColorOf(FParams->GifTransparent ? FParams->GifTransparentColor : FParams->GifBackground));
  FParams->FileType = ioGIF;
  FParams->FileName.clear();
  UpdateAttached();
  return frames;
}
