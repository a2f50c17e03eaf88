// The per-format loads and saves of TImageLibIO: what each passes to its
// filter, how it differs from the common frame, the 12-byte stream header of
// TIFF, JPEG and PCX streams and the rebuilding of JPEG metadata markers.
#include <algorithm>
#include <cstring>

#include "imaging/core/ie_bitmap.h"
#include "imaging/core/ie_mask.h"
#include "imaging/core/ie_pixel_convert.h"
#include "imaging/core/ie_streams.h"
#include "imaging/core/ie_view_link.h"
#include "imaging/io/file_formats.h"
#include "imaging/io/filter_edge.h"
#include "imaging/io/ie_filters.h"
#include "imaging/io/ie_io_thread.h"
#include "imaging/io/image_lib_io.h"
#include "imaging/io/io_params.h"
#include "imaging/io/io_target_file.h"
#include "imaging/io/jpeg_markers.h"
#include "imaging/io/exif_block.h"
#include "imaging/io/xmp_packet.h"
#include "platform/graphics/graphics_metafile.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/byte_order.h"

namespace {

// A stream header is 12 bytes: the tag in bytes 0 to 4, zero-padded when shorter, and in bytes 8
// to 11 the little-endian length of the data after the header.
constexpr int64_t kHeaderSize = 12;

// Stops at the first zero byte or after 5 bytes, so a 5-character tag with no terminator still
// reads whole.
std::string Tag5(const uint8_t* b) {
  size_t n = 0;
  while (n < 5 && b[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(b), n);
}


// present stays false when fewer than 12 bytes could be read. start is the position before the
// header, and readers rewind to it when the tag does not match.
struct TStreamHeader {
  bool present = false;
  std::string tag;
  int64_t start = 0;
  int64_t length = 0;  // bounded by the bytes that follow the header
};

// Reads 12 bytes at the position as a stream header.
TStreamHeader ReadHeader(TStream& s) {
  TStreamHeader h;
  h.start = s.Position();
  uint8_t b[kHeaderSize];
  if (s.ReadFull(b, kHeaderSize) != kHeaderSize) return h;
  h.present = true;
  h.tag = Tag5(b);
  // The declared length is clipped to what the stream still holds. With Size 1000 and start 100,
  // remaining is 888, so a declared 5000 becomes 888. When the header runs past the end, remaining
  // is 0.
  const int64_t remaining = std::max<int64_t>(0, s.Size() - h.start - kHeaderSize);
  h.length = std::min<int64_t>(ReadLE32(b + 8), remaining);
  return h;
}

// Writes the header of the data from start to the stream's position.
void WriteHeader(TStream& s, int64_t start, const char* tag) {
  const int64_t end = s.Position();
  // The length counts only the data after the header. Clamping keeps it within the 32-bit field: a
  // negative length is written as 0 and anything over 0xFFFFFFFF as 0xFFFFFFFF.
  const int64_t length = end - start - kHeaderSize;
  uint8_t b[kHeaderSize] = {};
  std::memcpy(b, tag, std::strlen(tag));
  const uint32_t n = uint32_t(std::clamp<int64_t>(length, 0, 0xFFFFFFFF));
  for (int i = 0; i < 4; ++i) b[8 + i] = uint8_t(n >> (8 * i));
  // The header is written back over the placeholder at start, and the position then returns to the
  // end so that later writes append after the data.
  s.SetPosition(start);
  s.WriteBuffer(b, kHeaderSize);
  s.SetPosition(end);
}

// Reserves the header's bytes before the writer runs. All zeros give an empty tag and a zero
// length until WriteHeader fills them in.
void WritePlaceholder(TStream& s) {
  const uint8_t zero[kHeaderSize] = {};
  s.WriteBuffer(zero, kHeaderSize);
}

}  // namespace

// ---- the load frame ----

bool TImageLibIO::CallReader(const TIEFormatDescriptor& format, TStream& s, TProgressRecord& progress, TIEMaskOut& mask,
                             bool fromStream) {
  // Returns false only when the format has no reader. A refused stream tag still returns true, so
  // the caller does not also report a missing reader.
  if (!format.Read) return false;
  TStreamHeader h;
  bool headed = false;
  // Without a header, the reader is offered every byte from the current position to the end.
  int64_t size = std::max<int64_t>(0, s.Size() - s.Position());
  const bool optional = format.StreamHeaderRead == iehrOptional;
  // A header is looked for only when the format has a tag and the data comes from a stream.
  // StreamHeaders must be on, unless the format marks the header optional.
  if (!format.StreamTag.empty() && fromStream && (StreamHeaders || optional)) {
    h = ReadHeader(s);
    const std::string& shortTag = format.ShortStreamTag;
    if (h.present && h.tag == format.StreamTag) {
      headed = true;
      // With a matching tag, the reader sees only the header's declared length, which ReadHeader
      // has already clipped.
      size = h.length;
    } else if (optional) {
      // Without its tag the data is read plainly.
      s.SetPosition(h.start);
    } else if (h.present && !shortTag.empty() && h.tag.compare(0, shortTag.size(), shortTag) == 0) {
      // A tag that only starts with the short tag puts the data 4 bytes past the header start. The
      // remaining 8 header bytes are then part of the data, and the size runs to the stream's end.
      s.SetPosition(h.start + 4);
      size = std::max<int64_t>(0, s.Size() - s.Position());
    } else {
      // Any other tag, or fewer than 12 bytes, refuses the stream without calling the reader.
      progress.Refuse(kRefusedStreamTag);
      return true;
    }
  }
  {
    // A positive buffer size wraps the source in a buffered reader. Zero or less reads the stream
    // directly.
    const int buffer = fromStream ? format.StreamReadBuffer : format.FileReadBuffer;
    std::unique_ptr<TIEBufferedReadStream> buffered;
    if (buffer > 0) buffered = std::make_unique<TIEBufferedReadStream>(&s, buffer, true);
    TIEFormatReadArgs args{buffered ? *buffered : s, FIEBitmap, *FParams, progress, mask, false, size, !headed,
                           FAttachedView};
    format.Read(args);
  }
  // After a headed read, the position is put just past the declared data, however much the reader
  // consumed, so the next item in the stream starts there. For example, start 100 and length 500
  // give position 612.
  if (headed) s.SetPosition(h.start + kHeaderSize + h.length);
  if (format.LoadOptions.Contains(ielTakeBackground)) {
    const TRGB c = FParams->PngBackground;
    // Packs the reader's background as red in the low byte, then green, then blue. r=0x10, g=0x20
    // and b=0x30 give 0x302010.
    SetBackground(uint32_t(c.r) | uint32_t(c.g) << 8 | uint32_t(c.b) << 16);
  }
  return true;
}

void TImageLibIO::LoadBody(const TIEFormatDescriptor& format, TStream& stream, const std::string* fileName) {
  const TIELoadOptions& o = format.LoadOptions;
  TProgressRecord progress = MakeProgress();
  // The previous picture's alpha channel is dropped before the read, so a format without alpha
  // leaves none behind.
  FIEBitmap->RemoveAlphaChannel(false);
  TIEMaskOut mask;
  bool read = true;
  // A filter that raises has failed like one that refuses.
  FilterEdge(progress, [&] { read = CallReader(format, stream, progress, mask, fileName == nullptr); });
  // Only a missing reader is refused here. Refusals from the reader itself come through
  // KeepRefusal next.
  if (!read) Refuse(kRefusedNoReader);
  KeepRefusal(progress, format.FileType);
  // The reader's mask becomes the alpha channel only for formats that ask for it. In every case
  // the mask is released straight after.
  if (mask && o.Contains(ielAlphaFromMask)) FIEBitmap->AlphaChannel()->CopyFromMask(mask.get());
  mask.reset();
  // Default DPI values are filled in before AdjustDPI, so the adjustment works on values that are
  // set.
  if (o.Contains(ielFixDPI)) FixDefaultDPI();
  if (o.Contains(ielAdjustDPI) && AutoAdjustDPI) AdjustDPI();
  // A load from a stream clears the file name.
  FParams->FileName = fileName != nullptr ? *fileName : std::string();
  FParams->FileType = format.FileType;
  // Formats that sync the view only by name do so only when loaded from a file.
  if (o.Contains(ielSyncView) && (!o.Contains(ielSyncViewByNameOnly) || fileName != nullptr)) SyncViewDPI();
  UpdateAttached();
}

void TImageLibIO::RunLoadStream(const TIEFormatDescriptor& format, TStream& stream, const std::string* fileName) {
  TIOOperation op(*this);
  // Without a bitmap, this returns without a refusal, while RunLoadFile refuses with
  // kRefusedNoBitmap.
  if (!PrepareBitmap()) return;
  if (format.LoadOptions.Contains(ielResetMetadata)) FParams->ResetMetadata();
  LoadBody(format, stream, fileName);
}

void TImageLibIO::RunLoadFile(const TIEFormatDescriptor& format, const std::string& name) {
  if (format.LoadOptions.Contains(ielTakeBackground)) {
    // The reader's default background is ours.
    const uint32_t c = GetBackground();
    // Unpacks the current background in the same byte order that CallReader packs it, so an
    // unchanged background survives a load.
    FParams->PngBackground = MakeRGB(uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16));
  }
  const TIEOpenFailure open = format.LoadOpenFailure;
  // With these open-failure modes the file is opened here and read through the stream path, with
  // the name passed on so the file name is still recorded.
  if (open == ieofKeepFlag || open == ieofAbortQuietly) {
    std::unique_ptr<TStream> file = OpenForStreamBody(name, open);
    RunLoadStream(format, *file, &name);
    return;
  }
  TIOOperation op(*this, iosAbort);
  if (!PrepareBitmap()) return Refuse(kRefusedNoBitmap);
  if (format.LoadOptions.Contains(ielResetMetadata)) FParams->ResetMetadata();
  // The operation opens the file, which leaves it to apply the open-failure mode. Opened is called
  // only once that succeeds.
  std::unique_ptr<TStream> file = op.OpenToRead(name, open);
  op.Opened();
  LoadBody(format, *file, &name);
}

void TImageLibIO::RunLoadStream(TImageFileType code, TStream& stream) {
  if (const TIEFormatDescriptor* format = FindFormatDescriptor(code)) return RunLoadStream(*format, stream, nullptr);
  // With no descriptor for the code, an operation is still begun so that the refusal is recorded
  // the way other loads record theirs.
  TIOOperation op(*this);
  Refuse(kRefusedNoReader);
}

void TImageLibIO::RunLoadFile(TImageFileType code, const std::string& name) {
  if (const TIEFormatDescriptor* format = FindFormatDescriptor(code)) return RunLoadFile(*format, name);
  TIOOperation op(*this);
  Refuse(kRefusedNoReader);
}

std::unique_ptr<TStream> TImageLibIO::OpenFileToRead(const std::string& name) {
  try {
    return std::make_unique<TIEWideFileStream>(name, 0x20);
  } catch (...) {
    // The stream's error passes to the caller; why stays with the component.
    if (!FLastRefusal.Refused()) FLastRefusal = TIERefusal{kRefusedCannotOpen, {}, {}};
    throw;
  }
}

// ---- the save frame ----

bool TImageLibIO::CallWriter(const TIEFormatDescriptor& format, TStream& s, TIEBitmap& bitmap, TIEMask* mask,
                             TProgressRecord& progress, bool toStream) {
  // Returns false only when the format has no writer.
  if (!format.Write) return false;
  // The JPEG markers are rebuilt from the current parameters before each save of a format that
  // asks for it.
  if (format.SaveOptions.Contains(iesJpegMarkers)) RebuildJPEGMarkersForSave();
  // A single picture from here on: what the stream held before it stays.
  if (toStream && format.SaveOptions.Contains(iesTruncateStream)) s.SetSize(s.Position());
  // Only stream saves with StreamHeaders on and a format tag get a header. File saves never do.
  const bool header = !format.StreamTag.empty() && toStream && StreamHeaders;
  // Example: start 0, the placeholder takes 12 bytes, and the writer adds 1000. WriteHeader then
  // finds the position at 1012 and records a length of 1000.
  const int64_t start = s.Position();
  if (header) WritePlaceholder(s);
  TIEFormatWriteArgs args{s, bitmap, *FParams, progress, mask, FAttachedView};
  format.Write(args);
  // A failed write keeps the placeholder, so the data is never taken for a picture.
  if (header && !progress.Aborted()) WriteHeader(s, start, format.StreamTag.c_str());
  return true;
}

void TImageLibIO::SaveBody(const TIEFormatDescriptor& format, TStream& stream, bool toStream) {
  const TIESaveOptions& o = format.SaveOptions;
  std::unique_ptr<TIEBitmap> converted;
  TIEBitmap* bitmap =
      o.Contains(iesConvert24) ? WriterBitmap(converted, !toStream && o.Contains(iesKeep8gInFiles)) : FIEBitmap;
  // A null bitmap is refused as an empty picture when there is nothing to save, and as a failed
  // conversion otherwise.
  if (bitmap == nullptr) return Refuse(FIEBitmap->IsEmpty() ? kRefusedEmptyPicture : kRefusedNotConverted);
  std::unique_ptr<TIEMask> mask;
  // The alpha channel goes to the writer as a mask only for formats that take one.
  if (o.Contains(iesAlphaMask) && FIEBitmap->HasAlphaChannel()) {
    mask = std::make_unique<TIEMask>();
    CopyBitmapToMask(*FIEBitmap->AlphaChannel(), *mask);
  }
  TProgressRecord progress = MakeProgress();
  bool written = true;
  FilterEdge(progress, [&] { written = CallWriter(format, stream, *bitmap, mask.get(), progress, toStream); });
  if (!written) Refuse(kRefusedNoWriter);
  KeepRefusal(progress, format.FileType);
}

void TImageLibIO::RunSaveStream(const TIEFormatDescriptor& format, TStream& stream) {
  TIOOperation op(*this);
  if (!PrepareBitmap()) return;
  SaveBody(format, stream, true);
}

void TImageLibIO::RunSaveFile(const TIEFormatDescriptor& format, const std::string& name) {
  TIOOperation op(*this, iosAbort);
  // Without a picture nothing is written and nothing is replaced.
  if (!PrepareBitmap()) return Refuse(kRefusedNoBitmap);
  // The target is created through the operation, which applies the format's open-failure mode.
  // Writes go to target->Stream().
  std::unique_ptr<TIETargetFile> target = op.Create(name, format.SaveOpenFailure);
  op.Opened();
  SaveBody(format, target->Stream(), false);
  // The name and type are recorded even when the save is aborted below.
  FParams->FileName = name;
  FParams->FileType = format.FileType;
  // An aborted save discards the target, so an existing file stays as it was. A commit that fails
  // is refused through RefuseReplacement.
  if (FAborting) {
    target->Discard();
    Refuse(kRefusedNotReplaced);
  } else if (!target->Commit()) {
    RefuseReplacement(*target);
  }
}

void TImageLibIO::RunSaveStream(TImageFileType code, TStream& stream) {
  if (const TIEFormatDescriptor* format = FindFormatDescriptor(code)) return RunSaveStream(*format, stream);
  TIOOperation op(*this);
  Refuse(kRefusedNoWriter);
}

void TImageLibIO::RunSaveFile(TImageFileType code, const std::string& name) {
  if (const TIEFormatDescriptor* format = FindFormatDescriptor(code)) return RunSaveFile(*format, name);
  TIOOperation op(*this);
  Refuse(kRefusedNoWriter);
}

// ---- JPEG markers before a save ----

void TImageLibIO::UpdateJPEGResolutionResource() {
  TIEMarkerList& markers = *FParams->JpegMarkers;
  // Only the first marker of type 0xED is searched, and nothing is done when there is none.
  const int i = markers.IndexOfType(0xED);
  if (i < 0) return;
  uint8_t* data = markers.MarkerData(i);
  const int64_t length = markers.MarkerLength(i);
  static constexpr uint8_t kResource[6] = {'8', 'B', 'I', 'M', 0x03, 0xED};
  const uint8_t* hit = std::search(data, data + length, std::begin(kResource), std::end(kResource));
  if (hit == data + length) return;
  // p points just past the 6-byte signature. A signature that ends the payload leaves nothing to
  // update.
  int64_t p = (hit - data) + 6;
  if (p >= length) return;
  // The name: a length byte and its characters, padded to an even total; never
  // skipped beyond the payload.
  int64_t nameBytes = 1 + data[p];
  // A name length byte of 0 gives 1, rounded up to 2 bytes. A length byte of 3 gives 4 bytes,
  // which is already even.
  if (nameBytes % 2 != 0) ++nameBytes;
  p += nameBytes;
  if (p + 4 > length) return;
  const uint32_t size = ReadBE32(data + p);
  p += 4;
  // Both the block's declared size and the bytes left in the payload must cover the 16 bytes
  // written below.
  if (size < 16 || p + 16 > length) return;
  // 16.16 fixed point: 300 DPI is 01 2C 00 00.
  WriteBE32(data + p, uint32_t(FParams->DpiX) << 16);
  WriteBE16(data + p + 4, 1);
  WriteBE16(data + p + 6, 1);
  WriteBE32(data + p + 8, uint32_t(FParams->DpiY) << 16);
  WriteBE16(data + p + 12, 1);
  WriteBE16(data + p + 14, 1);
}

void TImageLibIO::RebuildJPEGMarkersForSave() {
  // Runs first, on the marker as it stands, before any IPTC rebuild below can replace that marker.
  UpdateJPEGResolutionResource();
  TIOParamsVals& p = *FParams;
  TIEMarkerList& markers = *p.JpegMarkers;
  TIEIPTCInfoList& iptc = *p.IptcInfo;
  // IPTC is rebuilt when it has changed, or when IPTC exists but there are no markers at all.
  if (iptc.Changed() || (iptc.Count() > 0 && markers.Count() == 0)) {
    const std::vector<uint8_t> block = iptc.SaveToBuffer(true);
    const int i = markers.IndexOfType(0xED);
    if (!block.empty()) {
      if (i >= 0)
        markers.SetMarker(i, 0xED, int64_t(block.size()), block.data());
      else
        markers.AddMarker(0xED, block.data(), int64_t(block.size()));
    } else if (i >= 0) {
      // An empty IPTC block removes the existing 0xED marker rather than storing an empty one.
      markers.DeleteMarker(i);
    }
  }
  // EXIF goes back as read while its values are unchanged, else it is rebuilt
  // (where the TIFF family can build it; until then it goes back as read).
  const auto& rebuildExif = IEFilters().RebuildEXIFMarker;
  // Only done when the picture has EXIF data and a rebuild function is registered.
  if (p.HasExifData && rebuildExif) {
    int read = -1;
    // The first marker of type 0xE1 that IsEXIFMarker accepts is the one rebuilt and replaced.
    for (int i = 0; i < markers.Count() && read < 0; ++i)
      if (markers.MarkerType(i) == 0xE1 && IsEXIFMarker(markers.MarkerData(i), markers.MarkerLength(i))) read = i;
    const std::vector<uint8_t> block = read >= 0 ? rebuildExif(p, markers.MarkerData(read), markers.MarkerLength(read))
                                                 : rebuildExif(p, nullptr, 0);
    // An empty result leaves the markers as they are.
    if (!block.empty()) {
      if (read >= 0) markers.SetMarker(read, 0xE1, int64_t(block.size()), block.data());
      else markers.AddMarker(0xE1, block.data(), int64_t(block.size()));
    }
  }
  // Only the first marker of type 0xE1 holding an XMP packet is removed. Its replacement is
  // appended, so XMP ends up after every other marker.
  for (int i = 0; i < markers.Count(); ++i) {
    if (markers.MarkerType(i) == 0xE1 && FindXMPPacket(markers.MarkerData(i), markers.MarkerLength(i)) != nullptr) {
      markers.DeleteMarker(i);
      break;
    }
  }
  if (!p.XmpPacket.empty()) {
    const std::vector<uint8_t> block = BuildXMPMarker(p);
    markers.AddMarker(0xE1, block.data(), int64_t(block.size()));
  }
}

// ---- the operations ----

// The gate of every load and save: an asynchronous component hands the call
// to an I/O thread, which calls it again.
#define QV_DEFER(Shape, Arg, Op)                                  \
  if (DeferCall()) {                                              \
    TIEIOThread::Create##Shape(this, Arg, &TImageLibIO::Op);      \
    return;                                                       \
  }
#define QV_DEFER_SAVE(Shape, Arg, Op)                             \
  if (DeferCall()) {                                              \
    TIEIOThread::Create##Shape(this, Arg, &TImageLibIO::Op, true); \
    return;                                                       \
  }
// For operations that return a count, a deferred call returns -1 instead of one.
#define QV_DEFER_COUNT(Shape, Arg, Op)                            \
  if (DeferCall()) {                                              \
    TIEIOThread::Create##Shape(this, Arg, &TImageLibIO::Op);      \
    return -1;                                                    \
  }

// Expands to a File and a Stream load for each format, both deferred when DeferCall says so.
#define QV_LOAD_PAIR(Fmt, Code)                                  \
  void TImageLibIO::Load##Fmt##File(const std::string& name) {  \
    QV_DEFER(Name, name, Load##Fmt##File)                        \
    RunLoadFile(Code, name);                                     \
  }                                                              \
  void TImageLibIO::Load##Fmt##Stream(TStream& stream) {         \
    QV_DEFER(Stream, stream, Load##Fmt##Stream)                  \
    RunLoadStream(Code, stream);                                 \
  }
QV_LOAD_PAIR(JPEG, ioJPEG)
QV_LOAD_PAIR(PCX, ioPCX)
QV_LOAD_PAIR(BMP, ioBMP)
QV_LOAD_PAIR(ICO, ioICO)
QV_LOAD_PAIR(CUR, ioCUR)
QV_LOAD_PAIR(TGA, ioTGA)
QV_LOAD_PAIR(PXM, ioPXM)
QV_LOAD_PAIR(JP2, ioJP2)
QV_LOAD_PAIR(J2K, ioJ2K)
QV_LOAD_PAIR(WBMP, ioWBMP)
QV_LOAD_PAIR(DCX, ioDCX)
QV_LOAD_PAIR(PSD, ioPSD)
QV_LOAD_PAIR(DICOM, ioDICOM)
QV_LOAD_PAIR(HDP, ioHDP)
QV_LOAD_PAIR(PNG, ioPNG)
#undef QV_LOAD_PAIR

int TImageLibIO::LoadTIFFFile(const std::string& name) {
  QV_DEFER_COUNT(NameFunc, name, LoadTIFFFile)
  RunLoadFile(ioTIFF, name);
  // The count is read from the parameters after the load.
  return FParams->TiffImageCount;
}
int TImageLibIO::LoadTIFFStream(TStream& stream) {
  QV_DEFER_COUNT(StreamFunc, stream, LoadTIFFStream)
  RunLoadStream(ioTIFF, stream);
  return FParams->TiffImageCount;
}
int TImageLibIO::LoadGIFFile(const std::string& name) {
  QV_DEFER_COUNT(NameFunc, name, LoadGIFFile)
  std::unique_ptr<TStream> file = OpenForStreamBody(name, ieofKeepFlag);
  const int frames = ReadGIFStream(*file);
  // ReadGIFStream clears FileName, so the name is set after it returns.
  FParams->FileName = name;
  return frames;
}
int TImageLibIO::LoadGIFStream(TStream& stream) {
  QV_DEFER_COUNT(StreamFunc, stream, LoadGIFStream)
  return ReadGIFStream(stream);
}

void TImageLibIO::LoadRAWFile(const std::string& name) {
  QV_DEFER(Name, name, LoadRAWFile)
  RunLoadFile(ioRAW, name);
}
void TImageLibIO::LoadRAWStream(TStream& stream) {
  QV_DEFER(Stream, stream, LoadRAWStream)
  // A format from outside may have taken the suffix.
  const TImageFileType code = GetFileTypeByExtension("RAW");
  if (code != ioRAW) {
    LoadStreamAsType(stream, code);
    return;
  }
  RunLoadStream(ioRAW, stream);
}

void TImageLibIO::LoadRawBitmapFile(const std::string& name) {
  // An empty name returns before deferring: nothing is loaded and nothing is refused.
  if (name.empty()) return;
  QV_DEFER(Name, name, LoadRawBitmapFile)
  RunLoadFile(ioBMPRAW, name);
}
void TImageLibIO::LoadRawBitmapStream(TStream& stream) {
  QV_DEFER(Stream, stream, LoadRawBitmapStream)
  RunLoadStream(ioBMPRAW, stream);
}

void TImageLibIO::LoadMetafileStream(TStream& stream, int width, bool withAlpha, int height) {
  TIOOperation op(*this);
  TMetafile metafile;
  // Not a metafile, or a damaged header: nothing is rendered.
  if (!op.Run([&] { metafile.LoadFromStream(stream); })) return;
  RenderMetafile(&metafile, width, withAlpha, height);
  // A stream load leaves no file name. LoadMetafileFile sets the name after this returns.
  FParams->FileName.clear();
}

void TImageLibIO::LoadMetafileFile(const std::string& name, int width, bool withAlpha, int height) {
  if (DeferCall()) {
    TIEIOThread::CreateMetafile(this, name, width, withAlpha, height, &TImageLibIO::LoadMetafileFile);
    return;
  }
  std::unique_ptr<TStream> file = OpenForStreamBody(name, ieofKeepFlag);
  LoadMetafileStream(*file, width, withAlpha, height);
  FParams->FileName = name;
}

namespace {

// Whether the attached view reads the layered code itself: objects (25, 27)
// need a vector view, layers (26) any view with layers.
bool ViewReadsLayered(const TIEViewLink* view, TImageFileType code) {
  // Without an attached view, LoadLayered falls back to a temporary view.
  if (view == nullptr) return false;
  if (code == ioLYR) return view->ViewKind() == ievkImageView || view->ViewKind() == ievkVectView;
  return view->ViewKind() == ievkVectView;
}

}  // namespace

// Takes the whole picture a temporary layered view made.
void TImageLibIO::TakeLayeredPicture(TIETempLayeredView& view) {
  if (!PrepareBitmap()) return;
  TIEBitmap& picture = view.LayeredPicture();
  // The picture is a new one: nothing of the last file's metadata describes it.
  FParams->ResetMetadata();
  TIOParamsVals& p = *FParams;
  // The parameters describe the picture as 8 bits per sample, with 3 samples, or 4 when it has
  // alpha. Stored sizes equal the picture's sizes, and the DPI takes the defaults.
  p.BitsPerSample = 8;
  p.SamplesPerPixel = picture.HasAlphaChannel() ? 4 : 3;
  p.Width = p.StoredWidth = picture.Width();
  p.Height = p.StoredHeight = picture.Height();
  p.SetDpiX(gDefaultDPIX);
  p.SetDpiY(gDefaultDPIY);
  p.FreePalette();
  FIEBitmap->Assign(&picture);
  UpdateAttached();
}

void TImageLibIO::LoadLayered(TImageFileType type, const std::string* name, TStream* stream) {
  TIOOperation op(*this);
  bool read = false;
  const char* why = nullptr;
  // The attached view reads the layered data itself when it can. Otherwise a temporary view does,
  // and its picture is taken over.
  if (ViewReadsLayered(FAttachedView, type)) {
    read = name != nullptr ? FAttachedView->LoadLayeredFile(*name, type)
                           : FAttachedView->LoadLayeredStream(*stream, type);
    if (!read) why = FAttachedView->LayeredRefusal();
  } else if (std::unique_ptr<TIETempLayeredView> temp = MakeTempLayeredView(type)) {
    // Without a view of the right class a temporary one reads the stream, so a
    // layered stream loads like a layered file instead of leaving the picture
    // untouched with no error.
    read = name != nullptr ? temp->LoadLayeredFile(*name) : temp->LoadLayeredStream(*stream);
    if (read) TakeLayeredPicture(*temp);
    else why = temp->Refusal();
  }
  // When MakeTempLayeredView gives nothing, read stays false and why stays null, so the refusal is
  // kRefusedLayers.
  FAborting = !read;
  if (!read) Refuse(why != nullptr ? why : kRefusedLayers);
  // The name and type are recorded even after a failed read.
  if (name != nullptr) FParams->FileName = *name;
  FParams->FileType = type;
}

void TImageLibIO::LoadLayeredFile(const std::string& name, TImageFileType type) { LoadLayered(type, &name, nullptr); }

void TImageLibIO::LoadLayeredStream(TStream& stream, TImageFileType type) { LoadLayered(type, nullptr, &stream); }

#define QV_SAVE_PAIR(Fmt, Code)                                  \
  void TImageLibIO::Save##Fmt##File(const std::string& name) {  \
    QV_DEFER_SAVE(Name, name, Save##Fmt##File)                   \
    RunSaveFile(Code, name);                                     \
  }                                                              \
  void TImageLibIO::Save##Fmt##Stream(TStream& stream) {         \
    QV_DEFER_SAVE(Stream, stream, Save##Fmt##Stream)             \
    RunSaveStream(Code, stream);                                 \
  }
QV_SAVE_PAIR(TIFF, ioTIFF)
QV_SAVE_PAIR(GIF, ioGIF)
QV_SAVE_PAIR(JPEG, ioJPEG)
QV_SAVE_PAIR(PCX, ioPCX)
QV_SAVE_PAIR(BMP, ioBMP)
QV_SAVE_PAIR(ICO, ioICO)
QV_SAVE_PAIR(PNG, ioPNG)
QV_SAVE_PAIR(TGA, ioTGA)
QV_SAVE_PAIR(PXM, ioPXM)
QV_SAVE_PAIR(JP2, ioJP2)
QV_SAVE_PAIR(J2K, ioJ2K)
QV_SAVE_PAIR(WBMP, ioWBMP)
QV_SAVE_PAIR(PS, ioPS)
QV_SAVE_PAIR(PDF, ioPDF)
QV_SAVE_PAIR(DCX, ioDCX)
QV_SAVE_PAIR(PSD, ioPSD)
QV_SAVE_PAIR(HDP, ioHDP)
#undef QV_SAVE_PAIR
#undef QV_DEFER
#undef QV_DEFER_COUNT

// ---- by code, for the dispatch ----

bool TImageLibIO::LoadByCode(TImageFileType code, const std::string* name, TStream* stream) {
  const TIEFormatDescriptor* format = FindFormatDescriptor(code);
  // Returns false when the code has no descriptor or its format cannot be read, which leaves the
  // choice to the caller.
  if (format == nullptr || !(format->Access == ieaRead || format->Access == ieaReadWrite)) return false;
  // The dispatch's choice is deferred as the format's own operation would be.
  if (DeferCall()) {
    if (name != nullptr)
      TIEIOThread::CreateNameType(this, *name, code, &TImageLibIO::LoadFileByCode);
    else
      TIEIOThread::CreateStreamType(this, *stream, code, &TImageLibIO::LoadStreamByCode);
    return true;
  }
  switch (format->Frame) {
    case ieffMetafile:
      // Metafiles and layered formats bypass the filter frame entirely.
      if (name != nullptr) LoadMetafileFile(*name, -1, true, -1); else LoadMetafileStream(*stream, -1, true, -1);
      return true;
    case ieffLayers:
      if (name != nullptr) LoadLayeredFile(*name, code); else LoadLayeredStream(*stream, code);
      return true;
    case ieffFilter:
      break;
  }
  // A GIF shows the frame a viewer would, composed from the frames before it.
  if (code == ioGIF) {
    if (name != nullptr) LoadGIFFile(*name); else LoadGIFStream(*stream);
    return true;
  }
  if (name != nullptr) {
    // A raw bitmap with an empty name loads nothing but still returns true, the same as
    // LoadRawBitmapFile.
    if (code == ioBMPRAW && name->empty()) return true;
    RunLoadFile(*format, *name);
  } else if (code == ioRAW) {
    // RAW streams go through LoadRAWStream for its extension check. RAW files go straight to
    // RunLoadFile.
    LoadRAWStream(*stream);
  } else {
    RunLoadStream(*format, *stream, nullptr);
  }
  return true;
}

bool TImageLibIO::SaveByCode(TImageFileType code, const std::string* name, TStream* stream) {
  // The formats the component saves itself are those SaveFile chooses among.
  const TIEFormatDescriptor* format = FindFormatDescriptor(code);
  // A SaveOrder of zero or less means the component does not save this format itself, and false is
  // returned.
  if (format == nullptr || format->SaveOrder <= 0) return false;
  if (DeferCall()) {
    if (name != nullptr)
      TIEIOThread::CreateNameType(this, *name, code, &TImageLibIO::SaveFileByCode, true);
    else
      TIEIOThread::CreateStreamType(this, *stream, code, &TImageLibIO::SaveStreamByCode, true);
    return true;
  }
  if (name != nullptr)
    RunSaveFile(*format, *name);
  else
    RunSaveStream(*format, *stream);
  return true;
}

// These wrappers take their arguments in the order the I/O thread's callbacks use. LoadByCode's
// result is dropped.
void TImageLibIO::LoadFileByCode(const std::string& name, TImageFileType code) { LoadByCode(code, &name, nullptr); }
void TImageLibIO::LoadStreamByCode(TStream& stream, TImageFileType code) { LoadByCode(code, nullptr, &stream); }
// The same wrapping applies to saves. SaveByCode's result is dropped.
void TImageLibIO::SaveFileByCode(const std::string& name, TImageFileType code) { SaveByCode(code, &name, nullptr); }
void TImageLibIO::SaveStreamByCode(TStream& stream, TImageFileType code) { SaveByCode(code, nullptr, &stream); }
