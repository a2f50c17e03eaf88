#include "imaging/io/file_formats.h"

#include "base/jpeg_segments.h"
#include "imaging/core/ie_icc.h"
#include "imaging/io/picture_adapters.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <set>
#include <tuple>
#include <unordered_map>
#include <vector>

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
  // The reader looks at the stop wherever it looks at its abort flag (each
  // row, a JPEG's scans as they are gathered): a paste given up meanwhile
  // (the window closing) ends the decoding there.
  io->SetStop(stop);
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
// size); and not before the end of the colour table and masks, which the
// reader reads after the headers wherever the file header puts the rows (a
// long header's table may run past the file size it claims). False for a
// layout its reader would not read.
bool BmpEnd(TStream& file, int64_t& end) {
  uint8_t h[14 + 64] = {};
  if (file.ReadFull(h, 18) != 18 || h[0] != 'B' || h[1] != 'M') return false;
  const uint32_t fileSize = ReadLE32(h + 2), bitsAt = ReadLE32(h + 10), headerSize = ReadLE32(h + 14);
  if (headerSize < 12 || headerSize > (1 << 16)) return false;
  const uint32_t take = headerSize == 12 ? 12 : std::min<uint32_t>(64, headerSize);
  if (file.ReadFull(h + 18, take - 4) != int64_t(take - 4)) return false;
  TDibHeader dib;
  DecodeDibHeaderFields(h + 14, take, dib);
  const int bits = dib.bitCount;
  if (dib.width <= 0 || dib.height == 0 || dib.height == INT32_MIN) return false;
  int64_t tableEnd = 14 + int64_t(headerSize);
  if (dib.core) {
    if (bits <= 8) tableEnd += 3 * (int64_t(1) << bits);
  } else {
    uint32_t colors = dib.clrUsed > 256 ? 0 : dib.clrUsed;
    if (colors == 0 && bits <= 8) colors = 1u << bits;
    if (bits <= 8) tableEnd += 4 * int64_t(colors);
    if (dib.compression == BI_BITFIELDS && !DibHeaderHoldsMasks(headerSize)) tableEnd += 12;
  }
  const int64_t start = bitsAt != 0 ? int64_t(bitsAt) : tableEnd;
  if ((bits == 8 && dib.compression == 1) || (bits == 4 && dib.compression == 2)) {
    const int64_t data = fileSize != 0 ? int64_t(fileSize) - start : int64_t(dib.sizeImage);
    if (data <= 0) return false;
    end = std::max(tableEnd, start + data);
    return true;
  }
  const bool plain = bits == 24 || bits == 32 || (bits <= 8 && dib.compression == 0) ||
                     (bits == 16 && (dib.compression == 0 || dib.compression == BI_BITFIELDS));
  if (!plain || (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)) return false;
  const int64_t lastRow = (int64_t(dib.width) * bits + 7) / 8;
  end = std::max(tableEnd, start + DibRowBytes(dib.width, bits) * (dib.Rows() - 1) + lastRow);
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
  // The walk stops before the byte that starts no frame: the trailer, or
  // another byte, after which the reader reads nothing more either (a GIF
  // without its trailer, followed by other bytes). Bytes that end first may
  // be followed by more: the whole of them is read then.
  uint8_t trailer = 0;
  if (file.Read(&trailer, 1) != 1) return false;
  end = file.Position();
  return true;
}

// Where a PNG ends: after its IEND chunk, its chunks walked from the
// signature. False for one whose data end first, or that is no PNG.
bool PngEnd(TStream& file, int64_t& end) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  uint8_t head[8];
  if (file.ReadFull(head, 8) != 8 || std::memcmp(head, kSignature, 8) != 0) return false;
  for (;;) {
    if (file.ReadFull(head, 8) != 8) return false;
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
// else to where the data stop. Bytes are taken as the stream gives them (a
// walk that reads a window ahead would wait for bytes past the JPEG's end,
// which a sender going on sends only slowly).
int64_t JpegWalkedLength(TStream& file, bool& ended) {
  const TJpegWalk walk = WalkJpegSegments(file, [](const TJpegSegment&) { return true; }, jsbSkip, jrwAsTheyCome);
  ended = walk.End == jweEndOfImage;
  return walk.Offset;
}

// Where a JPEG ends: the EOI after the start of image its reader reads from
// (FF D8 FF within its first 150 bytes, else an FF D8 at its first byte).
// False where its data end first, or where no start is found.
bool JpegEnd(TStream& file, int64_t& end) {
  const int64_t start = file.Position();
  uint8_t head[152];
  const int64_t got = std::max<int64_t>(file.ReadFull(head, sizeof head), 0);
  int64_t at = -1;
  for (int64_t p = 0; p + 3 <= got && p < 150 && at < 0; ++p)
    if (head[p] == 0xFF && head[p + 1] == 0xD8 && head[p + 2] == 0xFF) at = p;
  if (at < 0 && got >= 2 && head[0] == 0xFF && head[1] == 0xD8) at = 0;
  if (at < 0) return false;
  file.Seek(start + at, soBeginning);
  bool ended = false;
  const int64_t length = JpegWalkedLength(file, ended);
  if (!ended) return false;
  end = start + at + length;
  return true;
}

// What finding a TIFF's end reads, held to the bytes it reached: each
// directory is read once, and so is each strip array and JPEG stream however
// many directories name it. A file written by any writer has its bytes read
// about once; a structure that would have them read again and again
// (directory tables laid over one another, arrays or JPEG streams starting
// inside one another) is given up on, its end then not told: the picture is
// read once all of it came, as held.
struct TTiffWalkCost {
  static constexpr int64_t kTimes = 8, kSlack = int64_t(64) << 10;
  int64_t Read = 0;     // bytes read
  int64_t Reached = 8;  // the furthest byte read: bytes there are at least as many
  // Counts bytes read up to to; false once the reading outgrew its bound.
  bool Add(int64_t bytes, int64_t to) {
    Read += bytes;
    Reached = std::max(Reached, to);
    return Read <= kTimes * Reached + kSlack;
  }
};

// A tag's integer as the TIFF reader takes it: a byte, a 16-bit value, else
// the 32-bit field.
int64_t TiffInteger(const TIFFTagEntry& e, bool little) {
  if (e.Type == ttBYTE || e.Type == ttSBYTE || e.Type == ttUNDEFINED) return e.Value[0];
  if (e.Type == ttSHORT || e.Type == ttSSHORT) return TIFFGet16(e.Value, little);
  return TIFFGet32(e.Value, little);
}

int64_t TiffClamp32(int64_t v) { return std::clamp<int64_t>(v, 0, 0x7FFFFFFF); }

// How the TIFF reader reads a strip or tile whose byte count is missing or 0.
enum TTiffUncounted : uint8_t {
  tuPassed,   // not at all: the page is read through other arrays, or takes
              // its old-style JPEG strips by their counts alone
  tuRows,     // as far as the rows it holds (uncompressed rows, a band at a
              // time, which a byte count short of them does not hold back)
  tuToTheEnd  // to the end of the file, which the picture's end then cannot precede
};

// The rows of a page whose strips are read by their rows.
struct TTiffRows {
  int64_t PerStrip = 0, Image = 0, RowBytes = 0;
};

// The furthest byte of the spans whose starts and lengths two arrays of a
// TIFF directory give (strips or tiles), read a part at a time; lengths is
// null where the directory gives none. A span without its length goes as
// uncounted says, and uncompressed rows as far as they go, length or not.
// False where the end cannot be told from them.
bool TiffSpansEnd(TStream& file, bool little, const TIFFTagEntry& starts, const TIFFTagEntry* lengths,
                  TTiffUncounted uncounted, const TTiffRows& rows, TTiffWalkCost& cost, int64_t& last) {
  const uint32_t counted = lengths ? std::min(starts.Count, lengths->Count) : 0;
  if (uncounted == tuToTheEnd && counted < starts.Count) return false;
  const uint32_t count = uncounted == tuPassed ? counted : starts.Count;
  if (count == 0) return true;
  const auto array = [](const TIFFTagEntry& e) { return e.Type == ttSHORT || e.Type == ttLONG; };
  if (!array(starts) || (lengths && !array(*lengths))) return false;
  const auto value = [&](const uint8_t* p, int size) -> int64_t {
    return size == 2 ? TIFFGet16(p, little) : TIFFGet32(p, little);
  };
  // Values first to first + n of the array into into.
  const auto part = [&](const TIFFTagEntry& e, uint32_t first, uint32_t n, std::vector<uint8_t>& into) {
    const int size = TIFFTypeSize(e.Type);
    into.resize(size_t(n) * size_t(size));
    if (TIFFValueBytes(e) <= 4) {
      std::memcpy(into.data(), e.Value + size_t(first) * size_t(size), into.size());
      return true;
    }
    const int64_t at = int64_t(TIFFGet32(e.Value, little)) + int64_t(first) * size;
    file.Seek(at, soBeginning);
    return file.ReadFull(into.data(), int64_t(into.size())) == int64_t(into.size()) &&
           cost.Add(int64_t(into.size()), at + int64_t(into.size()));
  };
  // Rows past the picture's are never read.
  const int64_t rowStrips = rows.PerStrip > 0 ? (rows.Image + rows.PerStrip - 1) / rows.PerStrip : 0;
  constexpr uint32_t kPart = 4096;
  std::vector<uint8_t> a, b;
  for (uint32_t first = 0; first < count; first += kPart) {
    const uint32_t n = std::min(kPart, count - first), withLength = first < counted ? std::min(n, counted - first) : 0;
    if (!part(starts, first, n, a) || (withLength && !part(*lengths, first, withLength, b))) return false;
    const int startSize = TIFFTypeSize(starts.Type), lengthSize = withLength ? TIFFTypeSize(lengths->Type) : 0;
    for (uint32_t i = 0; i < n; ++i) {
      const int64_t start = value(&a[size_t(i) * size_t(startSize)], startSize);
      const int64_t length = i < withLength ? value(&b[size_t(i) * size_t(lengthSize)], lengthSize) : 0;
      if (length > 0) last = std::max(last, start + length);
      else if (uncounted == tuToTheEnd) return false;
      // Uncompressed rows are read as far as they go, whatever byte count
      // the strip has (one short of its rows among them).
      if (uncounted == tuRows && int64_t(first) + i < rowStrips) {
        const int64_t row = (int64_t(first) + i) * rows.PerStrip;
        int64_t bytes = 0;
        // Offsets of 32 bits reach no further than 4 GB.
        if (__builtin_mul_overflow(std::min(rows.PerStrip, rows.Image - row), rows.RowBytes, &bytes) ||
            start + bytes > (int64_t(1) << 32))
          return false;
        last = std::max(last, start + bytes);
      }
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
// stream) of every page, as far as the TIFF reader reads it. False where the
// chain does not end (cut, a cycle, a directory outside the file), for a big
// TIFF, where a page's strips without byte counts are read to the end of the
// file, and where the walk would read the same bytes over and over (see
// TTiffWalkCost).
class TTiffEnd {
public:
  TTiffEnd(TStream& file, bool little) : FFile(file), FLittle(little) {}

  bool Find(uint32_t first, int64_t& end) {
    TIFFDirectoryWalker walker(FFile, 0, FLittle);
    bool whole = true;
    const TTIFFChainEnd ended = walker.WalkChain(first, [&](const TIFFDirectoryPlace& place) {
      uint32_t next = 0;
      whole = !place.Cut && FCost.Add(6, place.LinkAt + 4) && walker.Entries(place.Offset, FEntries, next) &&
              FEntries.size() == place.Count && FCost.Add(2 + 12 * int64_t(place.Count) + 4, place.LinkAt + 4) &&
              Page(place);
      return whole;
    });
    if (ended != tceEnd || !whole) return false;
    end = FLast;
    return true;
  }

private:
  const TIFFTagEntry* Tag(int tag) const {
    for (const TIFFTagEntry& e : FEntries)
      if (e.Tag == tag) return &e;
    return nullptr;
  }
  int64_t Integer(int tag, int64_t def) const {
    const TIFFTagEntry* e = Tag(tag);
    return e ? TiffInteger(*e, FLittle) : def;
  }

  // The first value of a page's bits per sample, as the reader takes it.
  bool BitsPerSample(int64_t& bits) {
    bits = 1;
    const TIFFTagEntry* e = Tag(tagBitsPerSample);
    if (!e || e->Count == 0 || (e->Type != ttBYTE && e->Type != ttSHORT && e->Type != ttLONG && e->Type != ttIFD))
      return true;
    const int size = TIFFTypeSize(e->Type);
    uint8_t v[4] = {};
    if (TIFFValueBytes(*e) <= 4) {
      std::memcpy(v, e->Value, size_t(size));
    } else {
      const int64_t at = TIFFGet32(e->Value, FLittle);
      FFile.Seek(at, soBeginning);
      if (FFile.ReadFull(v, size) != size || !FCost.Add(size, at + size)) return false;
    }
    bits = std::min<int64_t>(size == 1 ? v[0] : size == 2 ? TIFFGet16(v, FLittle) : TIFFGet32(v, FLittle), 64);
    return true;
  }

  int64_t Compression() const { return uint16_t(Integer(tagCompression, CompressionNone)); }
  int64_t JpegAt() const { return TiffClamp32(Integer(tagJPEGInterchangeFormat, 0)); }
  // Whether the reader reads the page as old-style JPEG (see its Decode).
  bool OldJpeg() const {
    return (Compression() == CompressionOldJPEG || (JpegAt() != 0 && Compression() != CompressionLZW)) &&
           int32_t(Integer(tagJPEGProc, 0)) < 2;
  }

  // How the reader reads the page's strips and tiles that have no byte
  // count (see the TIFF reader's Decode), and the rows it reads of each
  // strip; false where the page's end is not told.
  bool Uncounted(TTiffUncounted& strips, TTiffUncounted& tiles, TTiffRows& rows) {
    strips = tiles = tuPassed;
    if (OldJpeg()) {
      // Old-style JPEG takes its strips by their byte counts; without strips
      // or their counts, it reads one JPEG stream to where its segments end:
      // from the interchange format on (walked in Page), else from the first
      // strip or the file's start.
      const TIFFTagEntry *offsets = Tag(tagStripOffsets), *counts = Tag(tagStripByteCounts);
      return JpegAt() != 0 || (offsets && offsets->Count > 0 && counts && counts->Count > 0);
    }
    if ((Tag(tagTileWidth) && TiffClamp32(Integer(tagTileWidth, 0)) > 0) ||
        (Tag(tagTileLength) && TiffClamp32(Integer(tagTileLength, 0)) > 0)) {
      // Tiles, through the strip arrays where the tile offsets are missing.
      const TIFFTagEntry* offsets = Tag(tagTileOffsets);
      (offsets && offsets->Count > 0 ? tiles : strips) = tuToTheEnd;
      return true;
    }
    if (Compression() != CompressionNone || uint16_t(Integer(tagPhotometricInterpretation, 2)) == PhotometricYCbCr ||
        uint16_t(Integer(tagPlanarConfiguration, 1)) == 2) {
      strips = tuToTheEnd;
      return true;
    }
    strips = tuRows;
    int64_t bits = 1;
    if (!BitsPerSample(bits)) return false;
    rows.Image = TiffClamp32(Integer(tagImageLength, 0));
    const int64_t perStrip = Integer(tagRowsPerStrip, rows.Image);
    rows.PerStrip = perStrip <= 0 || perStrip > rows.Image ? rows.Image : perStrip;
    // Held to 2^40, which no strip of 32-bit offsets reaches.
    const int64_t width = TiffClamp32(Integer(tagImageWidth, 0)), samples = TiffClamp32(Integer(tagSamplesPerPixel, 1));
    rows.RowBytes = (std::min(samples * width, int64_t(1) << 34) * bits + 7) / 8;
    return true;
  }

  // Old-style JPEG strips after the first borrow the first's leading marker
  // segment (its frame header), which the reader reads whole as its length
  // says, however short the strip's byte count; false where the end is not
  // told.
  bool FirstStripSegment() {
    const TIFFTagEntry *starts = Tag(tagStripOffsets), *counts = Tag(tagStripByteCounts);
    if (!OldJpeg() || !starts || !counts || std::min(starts->Count, counts->Count) < 2) return true;
    // (Arrays of other types were refused by TiffSpansEnd.)
    const int size = TIFFTypeSize(starts->Type);
    uint8_t value[4] = {};
    if (TIFFValueBytes(*starts) <= 4) {
      std::memcpy(value, starts->Value, size_t(size));
    } else {
      const int64_t at = TIFFGet32(starts->Value, FLittle);
      FFile.Seek(at, soBeginning);
      if (FFile.ReadFull(value, size) != size || !FCost.Add(size, at + size)) return false;
    }
    const int64_t strip = size == 2 ? TIFFGet16(value, FLittle) : TIFFGet32(value, FLittle);
    // Its first 4 bytes are read in any case (a file ending before them is
    // read to its end).
    FLast = std::max(FLast, strip + 4);
    uint8_t head[4] = {};
    FFile.Seek(strip, soBeginning);
    if (FFile.ReadFull(head, 4) != 4) return true;
    if (!FCost.Add(4, strip + 4)) return false;
    if (head[0] == 0xFF) FLast = std::max(FLast, strip + 2 + ReadBE16(head + 2));
    return true;
  }

  // A directory's values, strips, tiles and old-style JPEG stream; false
  // where they leave the end untold.
  bool Page(const TIFFDirectoryPlace& place) {
    FLast = std::max(FLast, place.LinkAt + 4);
    for (const TIFFTagEntry& e : FEntries)
      if (TIFFValueBytes(e) > 4) FLast = std::max(FLast, int64_t(TIFFGet32(e.Value, FLittle)) + TIFFValueBytes(e));
    TTiffUncounted strips, tiles;
    TTiffRows rows;
    if (!Uncounted(strips, tiles, rows)) return false;
    for (const auto& [starts, lengths, uncounted] : {std::tuple{tagStripOffsets, tagStripByteCounts, strips},
                                                     std::tuple{tagTileOffsets, tagTileByteCounts, tiles}}) {
      const TIFFTagEntry *s = Tag(starts), *l = Tag(lengths);
      if (!s) continue;
      // Directories naming the same arrays, read the same way, end there alike.
      const auto raw = [](const TIFFTagEntry* e) { return e ? int64_t(e->Type) << 32 | e->Count : -1; };
      const auto field = [this](const TIFFTagEntry* e) { return e ? int64_t(TIFFGet32(e->Value, FLittle)) : -1; };
      if (!FSpansRead.insert({raw(s), field(s), raw(l), field(l), uncounted, rows.PerStrip, rows.Image, rows.RowBytes})
               .second)
        continue;
      if (!TiffSpansEnd(FFile, FLittle, *s, l, uncounted, rows, FCost, FLast)) return false;
    }
    if (!FirstStripSegment()) return false;
    if (!Tag(tagJPEGInterchangeFormat)) return true;
    const int64_t jpegAt = JpegAt();
    int64_t bytes = TiffClamp32(Integer(tagJPEGInterchangeFormatLength, 0));
    // An old-style JPEG page is read as far as its JPEG stream's own
    // segments go, whatever length (if any) the directory gives it; a JPEG
    // stream that several pages name is walked once.
    if (jpegAt > 0 && OldJpeg()) {
      auto [walked, first] = FJpegWalked.try_emplace(jpegAt, 0);
      if (first) {
        FFile.Seek(jpegAt, soBeginning);
        walked->second = JpegStreamLength(FFile);
        if (!FCost.Add(walked->second, jpegAt + walked->second)) return false;
      }
      bytes = std::max(bytes, walked->second);
    }
    FLast = std::max(FLast, jpegAt + bytes);
    return true;
  }

  TStream& FFile;
  const bool FLittle;
  TTiffWalkCost FCost;
  int64_t FLast = 8;
  std::vector<TIFFTagEntry> FEntries;
  std::set<std::array<int64_t, 8>> FSpansRead;
  std::unordered_map<int64_t, int64_t> FJpegWalked;  // where a stream starts, how far it goes
};

bool TiffEnd(TStream& file, int64_t& end) {
  TIFFHeader header;
  if (!ReadTIFFHeader(file, header) || header.Version != 42 || header.FirstOffset < 8) return false;
  return TTiffEnd(file, header.LittleEndian).Find(header.FirstOffset, end);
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
  IEPasteRenderMetafile = nullptr;
  UnloadIOPlugins();
  FreeFileFormats();
  UnbindWinInet();
}

void InstallImageIOStartup() { SetLibraryStartupStep(iessImageIO, InitImageIO, DoneImageIO); }
