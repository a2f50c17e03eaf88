#include "imaging/io/file_formats.h"

#include "base/jpeg_segments.h"
#include "imaging/core/ie_icc.h"
#include "imaging/io/picture_adapters.h"

#include <algorithm>
#include <cstring>
#include <tuple>
#include <vector>

#include "imaging/core/ie_piece_stream.h"
#include "imaging/core/ie_proc.h"
#include "imaging/core/ie_proc_filters.h"
#include "imaging/core/ie_startup.h"
#include "imaging/io/clipboard_png.h"
#include "imaging/io/data_bound.h"
#include "imaging/io/format_descriptor.h"
#include "imaging/io/image_lib_io.h"
#include "imaging/io/io_params.h"
#include "imaging/io/tiff_ifd.h"
#include "imaging/io/tiff_tags.h"
#include "imaging/io/url_download.h"
#include "platform/graphics/dib_header.h"
#include "platform/graphics/dib_types.h"
#include "platform/graphics/graphics_metafile.h"
#include "pictures/gif/gif_codec.h"
#include "platform/rtl/byte_order.h"
#include "platform/rtl/exceptions.h"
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

// Where a BMP's rows end, laid out as its reader reads them: after the
// headers, the colour table and the masks (or where the file header puts
// them), the uncompressed rows (the last one may lack its padding), or the
// run-length data up to the file's size (else as long as the header's image
// size). False for a layout its reader would not read.
bool BmpEnd(TStream& file, int64_t& end) {
  uint8_t h[14 + 64] = {};
  if (file.Read(h, 18) != 18 || h[0] != 'B' || h[1] != 'M') return false;
  const uint32_t fileSize = ReadLE32(h + 2), bitsAt = ReadLE32(h + 10), headerSize = ReadLE32(h + 14);
  if (headerSize < 12 || headerSize > (1 << 16)) return false;
  const uint32_t take = headerSize == 12 ? 12 : std::min<uint32_t>(64, headerSize);
  if (file.Read(h + 18, take - 4) != int64_t(take - 4)) return false;
  TDibHeader dib;
  DecodeDibHeaderFields(h + 14, take, dib);
  const int bits = dib.bitCount;
  if (dib.width <= 0 || dib.height == 0 || dib.height == INT32_MIN) return false;
  int64_t start = bitsAt;
  if (start == 0) {
    start = 14 + int64_t(headerSize);
    if (dib.core) {
      if (bits <= 8) start += 3 * (int64_t(1) << bits);
    } else {
      uint32_t colors = dib.clrUsed > 256 ? 0 : dib.clrUsed;
      if (colors == 0 && bits <= 8) colors = 1u << bits;
      if (bits <= 8) start += 4 * int64_t(colors);
      if (dib.compression == BI_BITFIELDS && !DibHeaderHoldsMasks(headerSize)) start += 12;
    }
  }
  if ((bits == 8 && dib.compression == 1) || (bits == 4 && dib.compression == 2)) {
    const int64_t data = fileSize != 0 ? int64_t(fileSize) - start : int64_t(dib.sizeImage);
    if (data <= 0) return false;
    end = start + data;
    return true;
  }
  const bool plain = bits == 24 || bits == 32 || (bits <= 8 && dib.compression == 0) ||
                     (bits == 16 && (dib.compression == 0 || dib.compression == BI_BITFIELDS));
  if (!plain || (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)) return false;
  const int64_t lastRow = (int64_t(dib.width) * bits + 7) / 8;
  end = start + DibRowBytes(dib.width, bits) * (dib.Rows() - 1) + lastRow;
  return true;
}

// Where a GIF ends: its trailer, after the blocks of every frame. False for
// one that ends otherwise (cut, or at a byte that starts no block).
bool GifEnd(TStream& file, int64_t& end) {
  try {
    TGIFFrameReader reader(file);
    reader.ReadHeader();
    while (reader.NextFrame()) reader.SkipPixels();
  } catch (const Exception&) {
    return false;
  }
  // The walk stops before the byte that starts no frame: the trailer, or a
  // byte after which the reader reads nothing (a GIF without its trailer,
  // followed by other bytes), where the picture ends as well. Bytes that
  // end first may be followed by more: the whole of them is read then.
  uint8_t trailer = 0;
  if (file.Read(&trailer, 1) != 1) return false;
  end = file.Position() - (trailer == 0x3B ? 0 : 1);
  return true;
}

// Where a PNG ends: after its IEND chunk, its chunks walked from the
// signature. False for one whose data end first, or that is no PNG.
bool PngEnd(TStream& file, int64_t& end) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  uint8_t head[8];
  if (file.Read(head, 8) != 8 || std::memcmp(head, kSignature, 8) != 0) return false;
  for (;;) {
    if (file.Read(head, 8) != 8) return false;
    const uint32_t length = ReadBE32(head);
    if (length > 0x7FFFFFFFu) return false;
    if (std::memcmp(head + 4, "IEND", 4) == 0) {
      end = file.Position() + int64_t(length) + 4;
      return true;
    }
    file.Seek(int64_t(length) + 4, soCurrent);
  }
}

// How far the JPEG stream at the file's position goes, as the one walk over
// its segments finds it, passing stray bytes as decoders do: to its EOI,
// else to where the data stop. Bytes are taken as they come (a walk that
// reads ahead would wait for bytes past the stream's end, which a sender
// going on sends only slowly).
int64_t JpegWalkedLength(TStream& file, bool& ended) {
  auto* pieces = dynamic_cast<TIEPieceStream*>(&file);
  if (pieces) pieces->Fill(false);
  const TJpegWalk walk = WalkJpegSegments(file, [](const TJpegSegment&) { return true; }, jsbSkip, jrwAsTheyCome);
  if (pieces) pieces->Fill(true);
  ended = walk.End == jweEndOfImage;
  return walk.Offset;
}

// Where a JPEG ends: its EOI. False where its data end first.
bool JpegEnd(TStream& file, int64_t& end) {
  const int64_t start = file.Position();
  bool ended = false;
  const int64_t length = JpegWalkedLength(file, ended);
  if (!ended) return false;
  end = start + length;
  return true;
}

// The furthest byte of the spans whose starts and lengths two arrays of a
// TIFF directory give (strips or tiles), read a part at a time.
bool TiffSpansEnd(TStream& file, bool little, const TIFFTagEntry& starts, const TIFFTagEntry& lengths,
                  int64_t& last) {
  const int startSize = TIFFTypeSize(starts.Type), lengthSize = TIFFTypeSize(lengths.Type);
  if ((starts.Type != ttSHORT && starts.Type != ttLONG) || (lengths.Type != ttSHORT && lengths.Type != ttLONG))
    return false;
  const auto at = [&](const TIFFTagEntry& e) { return TIFFValueBytes(e) <= 4 ? -1 : int64_t(TIFFGet32(e.Value, little)); };
  const auto value = [&](const uint8_t* p, int size) -> int64_t {
    return size == 2 ? TIFFGet16(p, little) : TIFFGet32(p, little);
  };
  const uint32_t count = std::min(starts.Count, lengths.Count);
  constexpr uint32_t kPart = 4096;
  std::vector<uint8_t> a, b;
  for (uint32_t first = 0; first < count; first += kPart) {
    const uint32_t n = std::min(kPart, count - first);
    for (auto [e, size, into] : {std::tuple{&starts, startSize, &a}, std::tuple{&lengths, lengthSize, &b}}) {
      into->resize(size_t(n) * size_t(size));
      if (at(*e) < 0) {
        std::memcpy(into->data(), e->Value + size_t(first) * size_t(size), into->size());
      } else {
        file.Seek(at(*e) + int64_t(first) * size, soBeginning);
        if (file.Read(into->data(), int64_t(into->size())) != int64_t(into->size())) return false;
      }
    }
    for (uint32_t i = 0; i < n; ++i) {
      const int64_t length = value(&b[size_t(i) * size_t(lengthSize)], lengthSize);
      if (length > 0) last = std::max(last, value(&a[size_t(i) * size_t(startSize)], startSize) + length);
    }
  }
  return true;
}

// How far the JPEG stream at the file's position goes: to its EOI, else to
// where the data stop (a length field that moves the walk on no further ends
// it no sooner).
int64_t JpegStreamLength(TStream& file) {
  const int64_t start = file.Position();
  bool ended = false;
  int64_t length = JpegWalkedLength(file, ended);
  if (ended) return length;
  uint8_t rest[4096];
  file.Seek(start + length, soBeginning);
  for (int64_t got; (got = file.Read(rest, sizeof rest)) > 0;) length += got;
  return length;
}

// Where a TIFF ends: past its every directory of the chain, each value they
// hold outside their entries, and each strip or tile (and an old-style JPEG
// stream) of every page. False where the chain does not end (cut, a cycle, a
// directory outside the file) or a big TIFF.
bool TiffEnd(TStream& file, int64_t& end) {
  TIFFHeader header;
  if (!ReadTIFFHeader(file, header) || header.Version != 42 || header.FirstOffset < 8) return false;
  const bool little = header.LittleEndian;
  int64_t last = 8;
  bool whole = true;
  TIFFDirectoryWalker walker(file, 0, little);
  std::vector<TIFFTagEntry> entries;
  const auto find = [&](int tag) -> const TIFFTagEntry* {
    for (const TIFFTagEntry& e : entries)
      if (e.Tag == tag) return &e;
    return nullptr;
  };
  const TTIFFChainEnd ended = walker.WalkChain(header.FirstOffset, [&](const TIFFDirectoryPlace& place) {
    uint32_t next = 0;
    if (place.Cut || !walker.Entries(place.Offset, entries, next) || entries.size() != place.Count) {
      whole = false;
      return false;
    }
    last = std::max(last, place.LinkAt + 4);
    for (const TIFFTagEntry& e : entries)
      if (TIFFValueBytes(e) > 4) last = std::max(last, int64_t(TIFFGet32(e.Value, little)) + TIFFValueBytes(e));
    for (const auto& [starts, lengths] : {std::pair{tagStripOffsets, tagStripByteCounts},
                                          std::pair{tagTileOffsets, tagTileByteCounts}}) {
      const TIFFTagEntry *s = find(starts), *l = find(lengths);
      if (s && l && !TiffSpansEnd(file, little, *s, *l, last)) {
        whole = false;
        return false;
      }
    }
    const TIFFTagEntry *jpeg = find(tagJPEGInterchangeFormat), *length = find(tagJPEGInterchangeFormatLength),
                       *compression = find(tagCompression);
    const auto get = [&](const TIFFTagEntry& e) -> int64_t {
      return e.Type == ttSHORT ? TIFFGet16(e.Value, little) : TIFFGet32(e.Value, little);
    };
    if (jpeg && TIFFValueBytes(*jpeg) <= 4) {
      int64_t bytes = length && TIFFValueBytes(*length) <= 4 ? get(*length) : 0;
      // An old-style JPEG page is read as far as its JPEG stream's own
      // segments go, whatever length (if any) the directory gives it.
      if (compression && TIFFValueBytes(*compression) <= 4 && get(*compression) == 6 && get(*jpeg) > 0) {
        file.Seek(get(*jpeg), soBeginning);
        bytes = std::max(bytes, JpegStreamLength(file));
      }
      last = std::max(last, get(*jpeg) + bytes);
    }
    return true;
  });
  if (ended != tceEnd || !whole) return false;
  end = last;
  return true;
}

// A BMP, TIFF, GIF or JPEG is read as its bytes come, once its own structure
// told where it ends (see TIEPasteFileReader): a BMP's headers, a TIFF's
// directories and strips, a GIF's frames up to its trailer, a JPEG's
// segments up to its EOI (its header read first). A BMP's size is judged from its
// headers first, a TIFF's or GIF's by its header read; of several pages or
// frames, the first is pasted.
std::vector<TIEPasteFileReader> PasteFileReaders() {
  auto as = [](TImageFileType type) {
    return [type](TIEBitmap& bitmap, TStream& data, const std::atomic<bool>* stop, const char** reason) {
      return PasteAs(bitmap, data, type, stop, reason);
    };
  };
  return {{"image/bmp", true, as(ioBMP), 14 + 16, BmpClaim, nullptr, BmpEnd},
          {"image/jpeg", true, as(ioJPEG), 0, nullptr, HeaderOf(ioJPEG), JpegEnd},
          {"image/tiff", true, as(ioTIFF), 0, nullptr, HeaderOf(ioTIFF), TiffEnd},
          {"image/gif", true, as(ioGIF), 0, nullptr, HeaderOf(ioGIF), GifEnd}};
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
  IEPasteEndPNG = PngEnd;
  IEPasteFileReaders = PasteFileReaders();
  IEPasteUnfilledReason = kRefusedUnfilled;
  IEPasteRenderMetafile = PasteMetafile;
  SetClipboardPngEncoder(ImageLibRawClipboardFormat(), RawPictureAsPng);
  RegisterPictureAdapters();
}

void DoneImageIO() {
  FreeCMYKProfiles();
  UnregisterPictureAdapters();
  SetClipboardPngEncoder(ImageLibRawClipboardFormat(), nullptr);
  IEPasteLoadPNG = nullptr;
  IEPasteEndPNG = nullptr;
  IEPasteFileReaders.clear();
  IEPasteUnfilledReason = nullptr;
  IEPasteRenderMetafile = nullptr;
  UnloadIOPlugins();
  FreeFileFormats();
  UnbindWinInet();
}

void InstallImageIOStartup() { SetLibraryStartupStep(iessImageIO, InitImageIO, DoneImageIO); }
