// The metadata pass over Canon CIFF files: texts, image size, two maker-note
// records and the smallest embedded JPEG preview, stored into the parameter
// set. Every read position is checked against the stream first.
#include <algorithm>
#include <vector>

#include "imaging/core/ie_bitmap.h"
#include "imaging/io/exif_block.h"
#include "imaging/io/image_lib_io.h"
#include "imaging/io/io_params.h"
#include "imaging/special/raw/raw_metadata.h"
#include "platform/rtl/streams.h"

namespace {

// Caps nested-heap recursion, so a heap whose records point back at itself stops after eight
// levels.
constexpr int kDeepestHeap = 8;

struct TNoteRecord {
  uint16_t Tag;
  std::vector<uint8_t> Data;
};

// Holds one metadata walk's state: the collected maker-note records, the smallest preview so far
// and the nesting depth shared by the recursive heap reads. The best sizes start near the int32
// maximum, so the first decoded preview below them replaces them.
struct TCiffPass {
  TRawDecoderState& S;
  TIOParamsVals& Params;
  std::vector<TNoteRecord> Notes;
  int64_t BestAt = -1, BestLength = 0;
  int32_t BestWidth = 0x7FFFFFFE, BestHeight = 0x7FFFFFFE;
  int Depth = 0;

  // Reads at most n characters from at, stopping at the first byte value of zero or below.
  std::string Text(int64_t at, int64_t n) {
    std::string t;
    S.In.Seek(at);
    for (int64_t i = 0; i < n; ++i) {
      const int c = S.In.Get();
      if (c <= 0) break;
      t.push_back(char(c));
    }
    return t;
  }

  std::vector<uint8_t> Bytes(int64_t at, int64_t n) {
    // Clamps the length to what remains after at, so a record claiming 1000 bytes that starts 100
    // bytes before the end yields 100.
    n = std::clamp<int64_t>(n, 0, S.In.Size() - at);
    std::vector<uint8_t> b(size_t(std::max<int64_t>(n, 0)));
    S.In.Seek(at);
    S.In.Read(b.data(), int64_t(b.size()));
    return b;
  }

  // Reads only the preview's JPEG parameters into a scratch bitmap to learn its size. Its place is
  // kept only when it is smaller in both width and height, so a tie or a narrower but taller
  // preview leaves the earlier one.
  void Preview(int64_t at, int64_t length) {
    std::vector<uint8_t> jpeg = Bytes(at, length);
    if (jpeg.empty()) return;
    TCustomMemoryStream m(jpeg.data(), int64_t(jpeg.size()));
    TIEBitmap scratch;
    auto io = TImageLibIO::CreateForBitmap(&scratch);
    if (io->ReadParamsFromStreamAsType(m, ioJPEG) != ioJPEG || io->Aborting()) return;
    const int32_t w = io->Params().Width, h = io->Params().Height;
    if (w < BestWidth && h < BestHeight) {
      BestWidth = w, BestHeight = h;
      BestAt = at, BestLength = int64_t(jpeg.size());
    }
  }

  // The heap's last four bytes give its directory's offset from s; the directory is a 16-bit count
  // and then 10-byte entries of type, length and offset.
  void read_ciff_metadata_heap(int64_t s, int64_t n) {
    if (Depth >= kDeepestHeap) return;
    const int64_t size = S.In.Size();
    // For s = 26 and n = 974 the offset dword sits at 996, so the stream must hold at least 1000
    // bytes.
    if (s + n - 4 < 0 || s + n - 4 + 4 > size) return;
    S.In.Seek(s + n - 4);
    const int64_t dir = s + read_dword(S);
    if (dir < 0 || dir + 2 > size) return;
    ++Depth;
    S.In.Seek(dir);
    // Limits a corrupt count to 256 entries.
    const int count = std::min<int>(read_word(S), 256);
    for (int i = 0; i < count; ++i) {
      const int64_t entry = dir + 2 + 10 * int64_t(i);
      if (entry + 10 > size) break;
      S.In.Seek(entry);
      const uint16_t t = read_word(S);
      int64_t len = read_dword(S);
      int64_t at = int64_t(read_dword(S)) + s;
      // Types from 0x4000 up keep eight data bytes inside the entry, after its 2-byte type, so the
      // length and offset read above are replaced.
      if (t >= 0x4000) {
        at = entry + 2;
        len = 8;
      }
      // An entry pointing outside the stream ends this heap's walk, not just the entry.
      if (at >= size || at < 0) break;
      // The top two bits only mark where the data lies, so they are masked off before matching.
      switch (t & 0x3FFF) {
        case 0x0805: Params.ExifImageDescription = Text(at, len); break;
        case 0x080A: {
          Params.ExifMake = Text(at, len);
          // The model follows the make's terminating zero, taking the rest of the length: a
          // five-character make at 100 with len 32 puts the model at 106 with 26 bytes.
          const int64_t next = at + int64_t(Params.ExifMake.size()) + 1;
          Params.ExifModel = Text(next, std::max<int64_t>(len - (next - at), 0));
          break;
        }
        case 0x080B: Params.ExifSoftware = Text(at, len); break;
        case 0x102A: Notes.push_back({4, Bytes(at, len)}); break;
        case 0x102D: Notes.push_back({1, Bytes(at, len)}); break;
        case 0x1810:
          S.In.Seek(at);
          Params.SetEXIFPixelXDimension(int32_t(read_dword(S)));
          Params.SetEXIFPixelYDimension(int32_t(read_dword(S)));
          break;
        case 0x2007:
        case 0x2008: Preview(at, len); break;
        case 0x2800:
        case 0x2807:
        case 0x3000:
        case 0x3002:
        case 0x3003:
        case 0x3004:
        case 0x300A:
        // These types hold nested heaps, walked one level deeper.
        case 0x300B: read_ciff_metadata_heap(at, len); break;
        default: break;
      }
    }
    --Depth;
  }
};

void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v), b[at + 1] = uint8_t(v >> 8);
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) b[at + size_t(k)] = uint8_t(v >> (8 * k));
}

// The kept records as a little-endian maker note: a count, 12-byte entries of
// SHORT values, then each record's data.
void store_ciff_maker_note(TIOParamsVals& params, const std::vector<TNoteRecord>& notes) {
  if (!params.ExifMakerNote) params.ExifMakerNote = std::make_unique<TIETagsHandler>();
  TIETagsHandler& h = *params.ExifMakerNote;
  // Clearing first means any earlier maker note is replaced, not appended to.
  h.Clear();
  // Two records of 100 and 40 bytes give 2 + 24 + 140 = 166 bytes.
  size_t total = 2 + 12 * notes.size();
  for (const TNoteRecord& r : notes) total += r.Data.size();
  std::vector<uint8_t> note(total);
  Put16(note, 0, uint32_t(notes.size()));
  size_t data = 2 + 12 * notes.size();
  for (size_t i = 0; i < notes.size(); ++i) {
    const size_t e = 2 + 12 * i;
    Put16(note, e, notes[i].Tag);
    Put16(note, e + 2, 3);
    // The count is in SHORTs, so an odd byte length leaves its last byte out of the count, though
    // the byte is still copied.
    Put32(note, e + 4, uint32_t(notes[i].Data.size() / 2));
    // Offsets count from the note's start; with two records the first data starts at 26.
    Put32(note, e + 8, uint32_t(data));
    std::copy(notes[i].Data.begin(), notes[i].Data.end(), note.begin() + std::ptrdiff_t(data));
    data += notes[i].Data.size();
  }
  h.NormalizedNote() = std::move(note);
  h.IndexEntries();
}

}  // namespace

// Reads a 14-byte header with the byte-order mark, the root heap's offset at byte 2 and a
// signature at byte 6. The root heap runs from that offset to the stream's end, and the decoder's
// byte order is restored afterwards.
bool ReadCIFFMetadata(TRawDecoderState& s, TIOParamsVals& params) {
  uint8_t head[14];
  s.In.Seek(0);
  if (s.In.Read(head, 14) < 14) return false;
  const bool ordered = (head[0] == 'I' && head[1] == 'I') || (head[0] == 'M' && head[1] == 'M');
  if (!ordered && std::memcmp(head + 6, "HEAPCCDR", 8) != 0) return false;
  const uint16_t saved = s.Order;
  s.Order = head[0] == 'M' ? 0x4D4D : 0x4949;
  const int64_t h = RawSGet4(s, head + 2);
  TCiffPass pass{s, params, {}};
  pass.read_ciff_metadata_heap(h, s.In.Size() - h);
  // The thumbnail exists even when no preview was found, and then stays empty.
  params.ExifThumbnail = std::make_unique<TIEBitmap>();
  if (pass.BestAt >= 0) {
    // Only the smallest preview is read again and fully decoded.
    std::vector<uint8_t> jpeg = pass.Bytes(pass.BestAt, pass.BestLength);
    TCustomMemoryStream m(jpeg.data(), int64_t(jpeg.size()));
    auto io = TImageLibIO::CreateForBitmap(params.ExifThumbnail.get());
    io->LoadJPEGStream(m);
  }
  store_ciff_maker_note(params, pass.Notes);
  s.Order = saved;
  return false;
}
