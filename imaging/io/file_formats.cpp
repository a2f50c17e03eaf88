#include "imaging/io/file_formats.h"

#include "imaging/core/ie_icc.h"
#include "imaging/io/picture_adapters.h"

#include <algorithm>
#include <vector>

#include "imaging/core/ie_proc.h"
#include "imaging/core/ie_proc_filters.h"
#include "imaging/core/ie_startup.h"
#include "imaging/io/clipboard_png.h"
#include "imaging/io/format_descriptor.h"
#include "imaging/io/image_lib_io.h"
#include "imaging/io/io_params.h"
#include "imaging/io/url_download.h"
#include "platform/graphics/dib_header.h"
#include "platform/graphics/graphics_metafile.h"
#include "platform/rtl/strings.h"
#include "platform/win/clipboard.h"

int32_t IEMetafileSizeLimit = 8000;
bool IEBufferedReadRelative = false;

namespace {

std::vector<std::unique_ptr<TIEFileFormatInfo>>& Formats() {
  static std::vector<std::unique_ptr<TIEFileFormatInfo>> list;
  return list;
}

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// Cuts the text before the first ";" off the working copy.
std::string TakeFirstSuffix(std::string& list) {
  const size_t p = list.find(';');
  std::string first = list.substr(0, p);
  list = p == std::string::npos ? std::string() : list.substr(p + 1);
  return first;
}

}  // namespace

void InternalFormatReadHook(TStream&, TIEBitmap&, TIOParamsVals&, bool, TProgressRecord&) {}
void InternalFormatWriteHook(TStream&, TIEBitmap&, TIOParamsVals&, TProgressRecord&) {}
bool InternalFormatTryHook(TStream&, TImageFileType) { return false; }

TIEFileFormatInfo* FindFileFormatByType(TImageFileType code) {
  for (auto& f : Formats())
    if (f->FileType == code) return f.get();
  return nullptr;
}

TIEFileFormatInfo* FindFileFormatByExtension(const std::string& extension) {
  std::string ext = Lower(extension);
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  if (ext.empty()) return nullptr;
  for (auto& f : Formats()) {
    std::string list = f->Suffix;
    while (!list.empty()) {
      if (Lower(TakeFirstSuffix(list)) == ext) return f.get();
    }
  }
  return nullptr;
}

TImageFileType GetFileTypeByExtension(const std::string& extension) {
  TIEFileFormatInfo* f = FindFileFormatByExtension(extension);
  return f != nullptr ? f->FileType : ioUnknown;
}

std::string GetFormatSuffix(TImageFileType code, int index) {
  TIEFileFormatInfo* f = FindFileFormatByType(code);
  if (f == nullptr || index < 0) return {};
  std::string list = f->Suffix;
  std::string s;
  for (int i = 0; i <= index; ++i) {
    if (list.empty()) return {};
    s = TakeFirstSuffix(list);
  }
  return s;
}

int CountFormatSuffixes(TImageFileType code) {
  int n = 0;
  while (!GetFormatSuffix(code, n).empty()) ++n;
  return n;
}

void RegisterFileFormat(std::unique_ptr<TIEFileFormatInfo> entry) {
  if (entry) Formats().push_back(std::move(entry));
}

void UnregisterFileFormat(TImageFileType code) {
  auto& list = Formats();
  for (auto it = list.begin(); it != list.end(); ++it) {
    if ((*it)->FileType == code) {
      list.erase(it);
      return;
    }
  }
}

int FileFormatCount() { return static_cast<int>(Formats().size()); }
TIEFileFormatInfo* FileFormatAt(int index) {
  return index >= 0 && index < FileFormatCount() ? Formats()[size_t(index)].get() : nullptr;
}

void RegisterBuiltinFileFormats() {
  // The formats layer installed its descriptors, in the registry's order.
  for (const TIEFormatDescriptor& d : FormatDescriptors()) {
    if (d.Available && !d.Available()) continue;
    auto f = std::make_unique<TIEFileFormatInfo>();
    f->FileType = d.FileType;
    f->FullName = d.FullName;
    f->Suffix = d.Suffixes;
    f->InternalFormat = true;
    f->DialogPage = d.DialogPage;
    if (d.Access == ieaRead || d.Access == ieaReadWrite) f->ReadFunction = InternalFormatReadHook;
    if (d.Access == ieaWrite || d.Access == ieaReadWrite) f->WriteFunction = InternalFormatWriteHook;
    f->TryFunction = InternalFormatTryHook;
    RegisterFileFormat(std::move(f));
  }
}

void FreeFileFormats() { Formats().clear(); }

// No format library is ever loaded from outside in this program, so there is
// nothing to unload; the step stays for the order of shutdown.
void UnloadIOPlugins() {}

namespace {

// The processing component pastes PNG data, other programs' picture files
// and metafiles through these readers.
bool PasteAs(TIEBitmap& bitmap, TStream& data, TImageFileType type, const std::atomic<bool>* stop,
             const char** reason) {
  auto io = TImageLibIO::CreateForBitmap(&bitmap);
  // The reader reports each row's progress: a paste given up meanwhile (the
  // window closing) ends the decoding there.
  if (stop)
    io->OnProgress = [&io, stop](TObject*, int) {
      if (*stop) io->AbortFlag() = true;
    };
  // A BMP's alpha comes along, as a PNG's does.
  io->Params().BmpAlphaChannel = true;
  // Of a GIF, the first frame is pasted: the frames after it are not walked.
  io->Params().GifCountFrames = false;
  io->LoadStreamAsType(data, type);
  const bool read = !io->Aborting() && !bitmap.IsEmpty();
  if (!read && reason) *reason = io->LastRefusal().Reason;
  return read;
}

bool PastePNG(TIEBitmap& bitmap, TStream& data, const std::atomic<bool>* stop, const char** reason) {
  return PasteAs(bitmap, data, ioPNG, stop, reason);
}

// A BMP's size as its file header and the start of its DIB's claim it.
bool BmpClaim(const uint8_t* start, size_t size, int64_t& width, int64_t& height) {
  if (size < 14 + 16 || start[0] != 'B' || start[1] != 'M') return false;
  TDibHeader dib;
  DecodeDibHeaderFields(start + 14, std::min<size_t>(size - 14, 64), dib);
  width = dib.width;
  height = dib.Rows();
  return true;
}

// A picture's size as its reader reads it from the file's header, as a file
// to open is judged: a JPEG's frame header, a TIFF's first directory (which
// may lie anywhere in the file), a GIF's first frame (behind extensions of
// any length).
TIEPasteHeader HeaderOf(TImageFileType type) {
  return [type](TStream& file, int64_t& width, int64_t& height, const char** reason) {
    TIEBitmap header;
    auto io = TImageLibIO::CreateForBitmap(&header);
    io->Params().GifCountFrames = false;  // the first frame's size is all it needs
    if (io->ReadParamsFromStreamAsType(file, type) == ioUnknown) {
      if (reason) *reason = io->LastRefusal().Reason;
      return false;
    }
    width = io->Params().Width;
    height = io->Params().Height;
    // A GIF's first frame that does not fill its logical screen from the top
    // left is read onto that screen (or the frame where it is the larger):
    // the picture is the screen's size, however small the frame.
    if (type == ioGIF) {
      width = std::max<int64_t>(width, io->Params().GifWinWidth);
      height = std::max<int64_t>(height, io->Params().GifWinHeight);
    }
    return true;
  };
}

// A BMP file is read once all of it is here (its reader checks the rows
// against the whole file's size), its size judged from its headers first; a
// JPEG as its bytes come, once its header was read. A TIFF is read whole (its
// directories point anywhere into it), and so is a GIF (its header read goes
// through its first frame into the next), each judged from its header first;
// of several pages or frames, the first is pasted.
std::vector<TIEPasteFileReader> PasteFileReaders() {
  auto as = [](TImageFileType type) {
    return [type](TIEBitmap& bitmap, TStream& data, const std::atomic<bool>* stop, const char** reason) {
      return PasteAs(bitmap, data, type, stop, reason);
    };
  };
  return {{"image/bmp", false, as(ioBMP), 14 + 16, BmpClaim, nullptr},
          {"image/jpeg", true, as(ioJPEG), 0, nullptr, HeaderOf(ioJPEG)},
          {"image/tiff", false, as(ioTIFF), 0, nullptr, HeaderOf(ioTIFF)},
          {"image/gif", false, as(ioGIF), 0, nullptr, HeaderOf(ioGIF)}};
}

bool PasteMetafile(TIEBitmap& bitmap, HANDLE handle) {
  // The metafile draws from a copy: the clipboard's handle stays the clipboard's.
  TMetafile metafile;
  metafile.LoadFromClipboardFormat(CF_ENHMETAFILE, handle, nullptr);
  if (metafile.Empty()) return false;
  auto io = TImageLibIO::CreateForBitmap(&bitmap);
  io->RenderMetafile(&metafile, -1, true, -1);
  return !io->Aborting() && !bitmap.IsEmpty();
}

}  // namespace

void InitImageIO() {
  FreeFileFormats();
  RegisterBuiltinFileFormats();
  // Readers keep a picture's own colours; CMYK goes through the built-in
  // printer profile, loaded when first needed.
  ReaderProfileManagement = false;
  CMYKProfileConversion = true;
  FreeCMYKProfiles();
  IEBufferedReadRelative = false;
  IEMetafileSizeLimit = 8000;
  IEPasteLoadPNG = PastePNG;
  IEPasteFileReaders = PasteFileReaders();
  IEPasteRenderMetafile = PasteMetafile;
  SetClipboardPngEncoder(ImageLibRawClipboardFormat(), RawPictureAsPng);
  RegisterPictureAdapters();
}

void DoneImageIO() {
  FreeCMYKProfiles();
  UnregisterPictureAdapters();
  SetClipboardPngEncoder(ImageLibRawClipboardFormat(), nullptr);
  IEPasteLoadPNG = nullptr;
  IEPasteFileReaders.clear();
  IEPasteRenderMetafile = nullptr;
  UnloadIOPlugins();
  FreeFileFormats();
  UnbindWinInet();
}

void InstallImageIOStartup() { SetLibraryStartupStep(iessImageIO, InitImageIO, DoneImageIO); }
