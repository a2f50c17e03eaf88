// The dispatch of TImageLibIO: which per-format operation a file name, a
// stream's content or a format code leads to, and the hook path of formats
// registered from outside.
#include <algorithm>
#include <vector>

#include "imaging/core/ie_bitmap.h"
#include "imaging/core/ie_mask.h"
#include "imaging/core/ie_pixel_convert.h"
#include "imaging/core/ie_streams.h"
#include "imaging/core/ie_utils.h"
#include "imaging/core/ie_view_link.h"
#include "imaging/io/file_formats.h"
#include "imaging/io/filter_edge.h"
#include "imaging/io/format_descriptor.h"
#include "imaging/io/format_detect.h"
#include "imaging/io/ie_io_thread.h"
#include "imaging/io/ie_video_reader.h"
#include "imaging/io/image_lib_io.h"
#include "imaging/io/io_params.h"
#include "imaging/io/io_target_file.h"

// ---- loads ----

void TImageLibIO::LoadFile(const std::string& name, TImageFileType type) {
  // The operation this leads to runs its own frame; this one notifies where
  // no operation is reached.
  TIOOperation op(*this, iosKeep, false, nullptr);
  // With no bitmap the load returns before any refusal or notification, so callers see nothing
  // happen.
  if (FIEBitmap == nullptr) return;
  if (name.empty()) {
    op.NotifyAtEnd(true);
    return Refuse(kRefusedNoName);
  }
  // Any name that URLKind classifies as nonzero goes to LoadURL before the extension is looked at.
  if (URLKind(name) != 0) {
    LoadURL(name);
    return;
  }
  const std::string ext = GetFileExtension(name, true);
  if (ext == ".avi") {
    // Open, read and close belong together: deferring the read alone would
    // let the file close before the worker reads from it.
    if (DeferCall()) {
      op.HandOff();
      TIEIOThread::CreateNameType(this, name, type, IEIODynamicNameType(ieioLoadFile));
      return;
    }
    // The wanted frame is read from the parameters before the open, which may rewrite them; for
    // example, index 3 in a 10-frame file reads frame 3.
    const int index = FParams->ImageIndex;
    const int count = OpenAVIFile(name);
    if (FAborting) {
      // The open notifies nothing; a load by name always ends with its finish.
      op.NotifyAtEnd(true);
      return;
    }
    ReadAVIFrame(index);
    // A frame read alone past the end reads nothing and says nothing; a load
    // asked for that frame and got no picture.
    if (index < 0 || index >= count) Refuse(kRefusedFramePastTheEnd);
    // The file is closed on every path past the abort check, including a frame index out of range.
    CloseAVIFile();
    FParams->FileName = name;
    FParams->FileType = ioAVI;
    return;
  }
  // A type of 1 or more overrides the extension; -1 and 0 fall through to lookup by extension.
  if (type >= 1) {
    LoadFileAsType(name, type);
    return;
  }
  TIEFileFormatInfo* entry = FindFileFormatByExtension(ext);
  if (entry == nullptr && ext == ".win") entry = FindFileFormatByType(ioTGA);  // saved as Targa, so read as Targa
  // These video extensions take the video path only when no registered format claims them.
  if (entry == nullptr && (ext == ".mpe" || ext == ".mpg" || ext == ".mpeg" || ext == ".wmv")) {
    const int index = FParams->ImageIndex;
    const int count = OpenVideoFile(name);
    if (!FAborting) {
      ReadVideoFrame(index);
      if (index < 0 || index >= count) Refuse(kRefusedFramePastTheEnd);
      CloseVideoFile();
      FParams->FileName = name;
      FParams->FileType = ext == ".wmv" ? ioWMV : ioMPEG;
    }
    // Unlike the AVI path, this path notifies at the end whether or not the open was aborted.
    op.NotifyAtEnd(true);
    return;
  }
  if (entry == nullptr) {
    op.NotifyAtEnd(true);
    return Refuse(kRefusedUnknownFormat);
  }
  // A built-in format whose code loader reports false continues down the hook path below.
  if (entry->InternalFormat && LoadByCode(entry->FileType, &name, nullptr)) return;
  // The name, type and metadata are cleared before the hook runs, so a failed hook leaves no stale
  // values from an earlier load.
  FParams->FileName.clear();
  FParams->FileType = ioUnknown;
  FParams->ResetMetadata();
  // Deferral needs a read hook; without one HookLoad refuses with kRefusedNoReader on this thread.
  if (entry->ReadFunction && DeferCall()) {
    op.HandOff();
    TIEIOThread::CreateNameType(this, name, type, IEIODynamicNameType(ieioLoadFile));
    return;
  }
  // Passing true for inLoadFile lets an abort skip the DPI adjustment in HookLoad.
  HookLoad(*entry, &name, nullptr, true, false);
}

void TImageLibIO::LoadFileAsType(const std::string& name, TImageFileType type) {
  TIOOperation op(*this, iosKeep, false, nullptr);
  TIEFileFormatInfo* entry = FindFileFormatByType(type);
  if (entry == nullptr) return;
  if (entry->InternalFormat) {
    // Falling back with -1 sends LoadFile to the extension lookup rather than back here through
    // its type branch.
    if (!LoadByCode(type, &name, nullptr)) LoadFile(name, -1);
    return;
  }
  if (entry->ReadFunction && DeferCall()) {
    op.HandOff();
    TIEIOThread::CreateNameTypeDyn(this, name, type, IEIODynamicNameType(ieioLoadFileAsType));
    return;
  }
  HookLoad(*entry, &name, nullptr, false, true);
}

void TImageLibIO::LoadFileDetected(const std::string& name) {
  // A recognised code is loaded as that type; ioUnknown falls back to the extension lookup.
  const TImageFileType code = DetectFileTypeByName(name, false);
  if (code != ioUnknown)
    LoadFileAsType(name, code);
  else
    LoadFile(name, -1);
}

void TImageLibIO::LoadStream(TStream& stream) {
  TIOOperation op(*this, iosKeep, false, nullptr);
  // Detection reads from the stream, so the start is saved to rewind before the real read.
  const int64_t start = stream.Position();
  const TImageFileType code = DetectStreamFileType(stream);
  TIEFileFormatInfo* entry = FindFileFormatByType(code);
  // When detection fails the stream is left wherever detection stopped.
  if (entry == nullptr) {
    Refuse(kRefusedNotDetected);
    return;
  }
  stream.SetPosition(start);
  if (entry->InternalFormat) {
    // A detected WBMP or raw BMP code returns here without loading anything.
    if (code == ioWBMP || code == ioBMPRAW) return;
    LoadByCode(code, nullptr, &stream);
    return;
  }
  // The worker is handed the type found here: the stream is not probed again.
  if (entry->ReadFunction && DeferCall()) {
    op.HandOff();
    TIEIOThread::CreateStreamType(this, stream, code, IEIODynamicStreamType(ieioLoadStreamAsType));
    return;
  }
  HookLoad(*entry, nullptr, &stream, false, true);
}

void TImageLibIO::LoadStreamAsType(TStream& stream, TImageFileType type) {
  TIOOperation op(*this, iosKeep, false, nullptr);
  // ioUnknown means the type is probed from the stream content.
  if (type == ioUnknown) {
    LoadStream(stream);
    return;
  }
  TIEFileFormatInfo* entry = FindFileFormatByType(type);
  if (entry == nullptr) return;
  if (entry->InternalFormat) {
    // For WMF and EMF the stream is probed again rather than loaded by the given code.
    if (type == ioWMF || type == ioEMF)
      LoadStream(stream);
    else
      LoadByCode(type, nullptr, &stream);
    return;
  }
  if (entry->ReadFunction && DeferCall()) {
    op.HandOff();
    TIEIOThread::CreateStreamType(this, stream, type, IEIODynamicStreamType(ieioLoadStreamAsType));
    return;
  }
  HookLoad(*entry, nullptr, &stream, false, true);
}

void TImageLibIO::LoadBuffer(const void* buffer, int64_t size, TImageFileType type) {
  TIOOperation op(*this, iosKeep, false, nullptr);
  // A null buffer or a size of 0 or less is refused before any stream is built.
  if (buffer == nullptr || size <= 0) {
    Refuse(kRefusedNoData);
    return;
  }
  TIEMemStream stream(buffer, size);
  if (type != ioUnknown)
    LoadStreamAsType(stream, type);
  else
    LoadStream(stream);
}

void TImageLibIO::HookLoad(TIEFileFormatInfo& entry, const std::string* name, TStream* stream, bool inLoadFile,
                           bool notifyWithoutBitmap) {
  // A load by name aborts on failure, while a stream load clears its state instead.
  TIOOperation op(*this, name != nullptr ? iosAbort : iosClear);
  if (!entry.ReadFunction) return Refuse(kRefusedNoReader);
  std::unique_ptr<TStream> file;
  if (name != nullptr) {
    // Only the name path reports a missing bitmap; the stream path returns silently.
    if (!PrepareBitmap()) {
      op.NotifyAtEnd(notifyWithoutBitmap);
      return Refuse(kRefusedNoBitmap);
    }
    // The opened file is owned here and closes when HookLoad returns, after the hook has finished
    // reading.
    file = op.OpenToRead(*name, ieofAbortQuietly);
    stream = file.get();
  } else if (!PrepareBitmap()) {
    return;
  }
  op.Opened();
  TProgressRecord progress = MakeProgress();
  // The name is recorded only for loads by name; a stream load keeps whatever name the parameters
  // held.
  if (name != nullptr) FParams->FileName = *name;
  FParams->FileType = entry.FileType;
  // A hook that raises has failed like one that refuses.
  FilterEdge(progress, [&] { entry.ReadFunction(*stream, *FIEBitmap, *FParams, false, progress); });
  KeepRefusal(progress, entry.FileType);
  // DPI is adjusted and synced to the view except after an abort during a load by name.
  if (!inLoadFile || !FAborting) {
    if (AutoAdjustDPI) AdjustDPI();
    SyncViewDPI();
  }
  UpdateAttached();
}

// ---- saves ----

void TImageLibIO::SaveFile(const std::string& name, TImageFileType type) {
  TIOOperation op(*this, iosKeep, false, nullptr);
  // An empty name returns with no refusal.
  if (name.empty()) return;
  const std::string ext = GetFileExtension(name, true);
  // The order decides: an earlier extension wins over a later type.
  std::vector<const TIEFormatDescriptor*> savers;
  // Descriptors with a SaveOrder of 0 or less never take part; stable_sort keeps listing order
  // among equal orders.
  for (const TIEFormatDescriptor& d : FormatDescriptors())
    if (d.SaveOrder > 0) savers.push_back(&d);
  std::stable_sort(savers.begin(), savers.end(),
                   [](const TIEFormatDescriptor* x, const TIEFormatDescriptor* y) { return x->SaveOrder < y->SaveOrder; });
  for (const TIEFormatDescriptor* d : savers) {
    // Either test is enough. With type ioTIFF and a name ending ".jpg", whichever of the two
    // descriptors has the smaller SaveOrder writes the file.
    if (d->FileType == type || SuffixListHas(d->SaveSuffixes, ext)) {
      SaveByCode(d->FileType, &name, nullptr);
      return;
    }
  }
  if (FAttachedView != nullptr && (type == ioALL || ext == ".all")) {
    // Saving ".all" needs a vector view attached; any other view kind throws.
    if (FAttachedView->ViewKind() != ievkVectView) throw EInvalidCast("Invalid class typecast");
    FAttachedView->SaveAllToFile(name);
    return;
  }
  if (FAttachedView != nullptr && (type == ioLYR || ext == ".lyr")) {
    if (FAttachedView->ViewKind() != ievkImageView && FAttachedView->ViewKind() != ievkVectView)
      throw EInvalidCast("Invalid class typecast");
    FAttachedView->SaveLayersToFile(name);
    return;
  }
  // A negative type picks the format by extension, and any other type picks it by code.
  TIEFileFormatInfo* entry = type < 0 ? FindFileFormatByExtension(ext) : FindFileFormatByType(type);
  if (entry == nullptr) return Refuse(kRefusedUnknownFormat);
  if (!entry->WriteFunction) return Refuse(kRefusedNoWriter);
  // Only formats registered from outside are deferred to the worker thread.
  if (!entry->InternalFormat && DeferCall()) {
    op.HandOff();
    TIEIOThread::CreateNameType(this, name, type, IEIODynamicNameType(ieioSaveFile), true);
    return;
  }
  HookSaveFile(*entry, name);
}

void TImageLibIO::HookSaveFile(TIEFileFormatInfo& entry, const std::string& name) {
  if (entry.InternalFormat) {
    // A built-in format is written by its own writer (".pix" is Targa, ".xif"
    // TIFF); one without a writer here (raw pixels, layers without a view)
    // fails and leaves the disk alone.
    if (!SaveByCode(entry.FileType, &name, nullptr)) Refuse(kRefusedNoWriter);
    return;
  }
  TIOOperation op(*this, iosAbort);
  if (!PrepareBitmap()) return Refuse(kRefusedNoBitmap);
  // The writer fills the target's stream; the named file changes only when Commit succeeds.
  std::unique_ptr<TIETargetFile> target = op.Create(name, ieofAbortQuietly);
  op.Opened();
  std::unique_ptr<TIEBitmap> converted;
  // WriterBitmap may fill converted with a copy in a pixel format the writer takes; converted owns
  // that copy until return.
  TIEBitmap* bitmap = WriterBitmap(converted);
  // A null result means either an empty picture or one that could not be converted, and the
  // refusal tells which.
  if (bitmap == nullptr) return Refuse(FIEBitmap->IsEmpty() ? kRefusedEmptyPicture : kRefusedNotConverted);
  FParams->FileName = name;
  FParams->FileType = entry.FileType;
  TProgressRecord progress = MakeProgress();
  FilterEdge(progress, [&] { entry.WriteFunction(target->Stream(), *bitmap, *FParams, progress); });
  KeepRefusal(progress, entry.FileType);
  // After an abort Commit is not called, so the existing file stays as it was.
  if (FAborting)
    Refuse(kRefusedNotReplaced);
  else if (!target->Commit())
    RefuseReplacement(*target);
}

void TImageLibIO::SaveStream(TStream& stream, TImageFileType type) {
  TIOOperation op(*this, iosClear, false, nullptr);
  // The code writer gets the first try for every type; only a type it does not handle reaches the
  // hooks.
  if (SaveByCode(type, nullptr, &stream)) return;
  TIEFileFormatInfo* entry = FindFileFormatByType(type);
  if (entry == nullptr) return Refuse(kRefusedUnknownFormat);
  // A built-in format that SaveByCode declined has no other writer here.
  if (!entry->WriteFunction || entry->InternalFormat) return Refuse(kRefusedNoWriter);
  if (DeferCall()) {
    op.HandOff();
    TIEIOThread::CreateStreamType(this, stream, type, IEIODynamicStreamType(ieioSaveStream), true);
    return;
  }
  HookSaveStream(*entry, stream);
}

void TImageLibIO::HookSaveStream(TIEFileFormatInfo& entry, TStream& stream) {
  TIOOperation op(*this, iosKeep);
  // With no bitmap the stream save returns with no refusal.
  if (!PrepareBitmap()) return;
  std::unique_ptr<TIEBitmap> converted;
  // Unlike HookSaveFile, this path sets neither FileName nor FileType in the parameters.
  TIEBitmap* bitmap = WriterBitmap(converted);
  if (bitmap == nullptr) return Refuse(FIEBitmap->IsEmpty() ? kRefusedEmptyPicture : kRefusedNotConverted);
  TProgressRecord progress = MakeProgress();
  FilterEdge(progress, [&] { entry.WriteFunction(stream, *bitmap, *FParams, progress); });
  KeepRefusal(progress, entry.FileType);
}

// ---- parameters only ----

void TImageLibIO::ReadParamsBody(TStream& s, TImageFileType type) {
  TIOParamsVals& p = *FParams;
  TProgressRecord progress;
  progress.Sender = this;
  progress.AbortFlag = &FAborting;
  // Pixels decoded while reading parameters land in this scratch bitmap and are discarded on
  // return.
  TIEBitmap scratch;
  TIEMaskOut mask;
  // An unknown type is reported as not detected, and a known type without a reader as having no
  // reader.
  auto missing = [&] { Refuse(type == ioUnknown ? kRefusedNotDetected : kRefusedNoReader); };
  const TIEFormatDescriptor* format = FindFormatDescriptor(type);
  // Metafile formats read their parameters through a separate path.
  if (format != nullptr && format->Frame == ieffMetafile) {
    ReadMetafileParams(s);
    return;
  }
  if (format != nullptr) {
    if (!format->ReadsParams || !format->Read) return missing();
    TIEFormatReadArgs args{s, &scratch, p, progress, mask, true, s.Size(), true};
    FilterEdge(progress, [&] { format->Read(args); });
    return KeepRefusal(progress, type);
  }
  // A format from outside reads through its hook.
  TIEFileFormatInfo* entry = FindFileFormatByType(type);
  if (entry == nullptr || !entry->ReadFunction || entry->InternalFormat) return missing();
  // The true argument asks the hook to read parameters only.
  FilterEdge(progress, [&] { entry->ReadFunction(s, scratch, p, true, progress); });
  KeepRefusal(progress, type);
}

TImageFileType TImageLibIO::ReadParamsFromFileAsType(const std::string& name, TImageFileType type) {
  // The refusal given to the operation depends on whether a type was supplied.
  TIOOperation op(*this, iosAbort, true, type == ioUnknown ? kRefusedNotDetected : kRefusedStopped);
  FParams->FileType = type;
  FParams->ResetMetadata();
  op.Run([&] {
    std::unique_ptr<TStream> file = OpenFileToRead(name);
    // Reads go through an 8192-byte buffer over the opened file, positioned relative to the
    // stream's start.
    TIEBufferedReadStream buffered(file.get(), 8192, IEBufferedReadRelative);
    op.Opened();
    ReadParamsBody(buffered, type);
  });
  // An aborted read returns ioUnknown, but the name is still recorded.
  if (FAborting) FParams->FileType = ioUnknown;
  FParams->FileName = name;
  return FParams->FileType;
}

TImageFileType TImageLibIO::ReadParamsFromFile(const std::string& name) {
  return ReadParamsFromFileAsType(name, DetectFileTypeByName(name, true));
}

TImageFileType TImageLibIO::ReadParamsFromStreamAsType(TStream& stream, TImageFileType type) {
  // A stream read clears state rather than aborting, and never records a file name.
  TIOOperation op(*this, iosClear, true, type == ioUnknown ? kRefusedNotDetected : kRefusedStopped);
  FParams->FileType = type;
  FParams->ResetMetadata();
  op.Run([&] {
    TIEBufferedReadStream buffered(&stream, 8192, IEBufferedReadRelative);
    ReadParamsBody(buffered, type);
  });
  if (FAborting) FParams->FileType = ioUnknown;
  return FParams->FileType;
}

TImageFileType TImageLibIO::ReadParamsFromStream(TStream& stream) {
  return ReadParamsFromStreamAsType(stream, DetectStreamFileType(stream));
}

TImageFileType TImageLibIO::ReadParamsFromBuffer(const void* buffer, int64_t size, TImageFileType type) {
  TIOOperation op(*this, iosKeep, false, nullptr);
  // A null buffer or nonpositive size returns ioUnknown after the refusal.
  if (buffer == nullptr || size <= 0) {
    Refuse(kRefusedNoData);
    return ioUnknown;
  }
  TIEMemStream stream(buffer, size);
  return type != ioUnknown ? ReadParamsFromStreamAsType(stream, type) : ReadParamsFromStream(stream);
}

int TImageLibIO::SeekPage(int kind, const std::string& name) {
  const int index = FParams->ImageIndex;
  const int count = FParams->ImageCount;
  int next = 0;
  // Kind 1 steps back, 2 steps forward, 3 jumps to the last page, and anything else goes to the
  // first. With index 4 of 5 pages, kind 2 gives min(4, 5) = 4.
  switch (kind) {
    case 1: next = std::max(0, index - 1); break;
    case 2: next = std::min(count - 1, index + 1); break;
    case 3: next = count - 1; break;
    default: next = 0;
  }
  // With no page counted yet the last page would be -1, an index no reader
  // can take (an icon index -1 reads nothing): the first page it is.
  next = std::max(next, 0);
  const std::string file = name.empty() ? FParams->FileName : name;
  // A given name always reloads; otherwise the file reloads only when the page changes, so kind 2
  // on the last page does nothing.
  if (!name.empty() || next != index) {
    FParams->SetImageIndex(next);
    // Passing -1 makes LoadFile pick the format by extension and read the page set just above.
    LoadFile(file, -1);
  }
  return next;
}
