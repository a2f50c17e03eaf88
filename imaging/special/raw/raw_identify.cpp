// Camera identification: the container by its magic bytes or the file size,
// make and model from the container, then the fixed settings of each camera.
#include <algorithm>
#include <cstdint>

#include "imaging/io/tiff_tags.h"
#include "imaging/special/raw/raw_state.h"

namespace {

// A file whose byte size equals Size is taken to be this make and model. DetectContainer reaches
// the size table only after every magic-byte test has failed.
struct TSizeRow {
  int64_t Size;
  const char* Make;
  const char* Model;
};

// Sizes are compared exactly and the first equal row wins, so a repeated size could only ever give
// its first row. A row with an empty model leaves Model empty.
const TSizeRow kSizeTable[] = {
    {62464, "Kodak", "DC20"},          {124928, "Kodak", "DC20"},        {2465792, "NIKON", "E950"},
    {2940928, "NIKON", "E2100"},       {4771840, "NIKON", "E990"},       {5865472, "NIKON", "E4500"},
    {5869568, "NIKON", "E4300"},       {787456, "Creative", "PC-CAM 600"}, {1976352, "Casio", "QV-2000UX"},
    {3217760, "Casio", "QV-3*00EX"},   {6218368, "Casio", "QV-5700"},    {7684000, "Casio", "QV-4000"},
    {9313536, "Casio", "EX-P600"},     {4841984, "Pentax", "Optio S"},   {6114240, "Pentax", "Optio S4"},
    {12582980, "Sinar", ""},
};

// NormaliseTexts searches the raw make for each entry in this order. Every hit overwrites the
// make, so the last entry found inside it wins. strstr is case-sensitive, so two spellings that
// differ only in case are listed separately.
const char* const kMakers[] = {"Canon", "NIKON", "Kodak", "PENTAX", "MINOLTA", "Minolta", "Konica"};

// Copies at most 63 characters into a zeroed 64-byte buffer, then all 64 bytes into field. Field
// is therefore fully overwritten and always terminated, and must hold 64 bytes. text must be
// terminated and may overlap field, since it is read before field is written.
void SetText(char* field, const char* text) {
  char copy[64] = {};
  std::memcpy(copy, text, std::min<size_t>(std::strlen(text), 63));
  std::memcpy(field, copy, 64);
}

// Only positive values replace PreMul entries, so a 0 in a table row keeps the current multiplier.
// That is 1.0 after IdentifyCamera's reset, or what an earlier step set. Example: Mul(s, 1.42f, 0,
// 1.25f, 0) changes channels 0 and 2 only.
void Mul(TRawDecoderState& s, float m0, float m1, float m2, float m3) {
  if (m0 > 0) s.PreMul[0] = m0;
  if (m1 > 0) s.PreMul[1] = m1;
  if (m2 > 0) s.PreMul[2] = m2;
  if (m3 > 0) s.PreMul[3] = m3;
}

bool Is(const TRawDecoderState& s, const char* model) { return std::strcmp(s.Model, model) == 0; }

// A zero divisor yields 0 rather than infinity. A blank white-balance word therefore leaves
// CameraRed or CameraBlue at 0, the value IdentifyCamera resets them to.
float Ratio(uint32_t a, uint32_t b) { return b != 0 ? float(a) / float(b) : 0.0f; }

// Minolta-made files keep their white balance at a known place.
void MinoltaStep(TRawDecoderState& s, int64_t from) {
  // Replaces the loader and maximum set by the caller's row, so these values win over anything set
  // before this call.
  s.Loader = unpacked_be_shl4_load_raw;
  s.Maximum = 15856;
  // Order is set before the four reads so that read_word takes them in this byte order, whatever
  // the container declared.
  s.Order = 0x4D4D;
  s.In.Seek(from);
  const uint16_t w1 = read_word(s), w2 = read_word(s), w3 = read_word(s), w4 = read_word(s);
  // Red is word 1 over word 3 and blue is word 2 over word 4. ReadMinoltaHeader pairs its words
  // differently.
  s.CameraRed = Ratio(w1, w3);
  s.CameraBlue = Ratio(w2, w4);
  // The multipliers for channels 0 and 2 are fixed here and do not depend on the words just read.
  Mul(s, 1.42f, 0, 1.25f, 0);
}

// Reads a little-endian header from offset 10: a value added to DataOffset, one ignored dword,
// then width and height. Because DataOffset is added to, a caller that already set it (the bitmap
// branch sets 4096) gets an offset relative to that value.
void NucoreStep(TRawDecoderState& s) {
  SetText(s.Make, "Nucore");
  s.Order = 0x4949;
  s.In.Seek(10);
  s.DataOffset += read_dword(s);
  read_dword(s);
  s.RawWidth = read_dword(s);
  s.RawHeight = read_dword(s);
  // A model starting with 'B' and 2597 columns is widened to 2598, and its data start moves back
  // 4096 bytes. nucore_load_raw tests the same two facts (model 'B', width 2598) to read its rows
  // interlaced.
  if (s.Model[0] == 'B' && s.RawWidth == 2597) {
    s.RawWidth = 2598;
    s.DataOffset -= 4096;
  }
}

// A Phase One header may start anywhere in the first 32 bytes.
bool ReadPhaseOneHeader(TRawDecoderState& s) {
  // Tries every start k from 0 to 24, so the 8-byte tag always lies within the 32 bytes of Head.
  // The first match wins.
  for (int k = 0; k + 8 <= 32; ++k) {
    if (std::memcmp(s.Head + k, "MMMMRawT", 8) == 0) {
      SetText(s.Make, "Phase One");
      // DataOffset keeps the tag's position, and phase_one_load_raw seeks relative to it.
      s.DataOffset = k;
      s.In.Seek(k + 8);
      // Skips a block whose length is the dword just read, plus 136 fixed bytes, to reach the
      // width. The height follows 12 bytes later.
      s.In.Skip(int64_t(read_dword(s)) + 136);
      s.RawWidth = read_dword(s);
      s.In.Skip(12);
      s.RawHeight = read_dword(s);
      return true;
    }
  }
  return false;
}

// Minolta's MRM blocks: a TIFF header inside, the size and white balance
// in blocks of their own.
void ReadMinoltaHeader(TRawDecoderState& s) {
  // The embedded TIFF header at offset 48 is parsed first, so make and model come from it. The
  // fixed-offset reads that follow then set the sizes and white balance.
  read_tiff_header(s, 48);
  s.In.Seek(4);
  // Image data begins 8 bytes past the value stored at offset 4.
  s.DataOffset = int64_t(read_dword(s)) + 8;
  s.In.Seek(24);
  // Height comes before width at offset 24.
  s.RawHeight = read_word(s);
  s.RawWidth = read_word(s);
  s.In.Seek(12);
  // Two length-prefixed skips walk over blocks to reach the four white-balance words.
  s.In.Skip(int64_t(read_dword(s)) + 4);
  s.In.Skip(int64_t(read_dword(s)) + 12);
  const uint16_t w1 = read_word(s), w2 = read_word(s), w3 = read_word(s), w4 = read_word(s);
  // Red is word 1 over word 2 and blue is word 4 over word 3, an order that differs from
  // MinoltaStep's.
  s.CameraRed = Ratio(w1, w2);
  s.CameraBlue = Ratio(w4, w3);
}

// Tests containers in a fixed order and returns at the first that matches. Only when none matches
// does the file size pick the camera. Nothing here sets a make for a branch that finds none, so
// such a file keeps the empty make IdentifyCamera reset, and is rejected.
void DetectContainer(TRawDecoderState& s, uint32_t hlen, int64_t fsize) {
  const uint8_t* head = s.Head;
  if (ReadPhaseOneHeader(s)) return;
  // Order holds the first two bytes. Each of the two byte-order marks reads the same in either
  // byte order, so this test works before any order is known. The heap tag is looked for at offset
  // 6.
  if (s.Order == 0x4949 || s.Order == 0x4D4D) {
    if (std::memcmp(head + 6, "HEAPCCDR", 8) != 0) {
      read_tiff_header(s, 0);
      // A file whose make has this prefix but yields no raw width gets its make cleared, so
      // IdentifyCamera rejects it.
      if (RawStartsWith(s.Make, "NIKON") && s.RawWidth == 0) s.Make[0] = 0;
    } else {
      // hlen is the dword after the byte-order mark. The heap runs from there to the end of the
      // file.
      s.DataOffset = hlen;
      read_ciff_heap(s, hlen, fsize - hlen);
    }
    return;
  }
  if (std::memcmp(head, "\0MRM", 4) == 0) return ReadMinoltaHeader(s);
  // The length word at offset 4 plus 4 gives where the next segment starts. A TIFF header at 12 is
  // read only when the byte there is not 0xFF.
  if (std::memcmp(head, "\xff\xd8\xff\xe1", 4) == 0 && std::memcmp(head + 6, "Exif", 4) == 0) {
    s.In.Seek(4);
    s.In.Seek(int64_t(read_word(s)) + 4);
    if (s.In.Get() != 0xFF) read_tiff_header(s, 12);
    return;
  }
  if (std::memcmp(head, "BM", 2) == 0) {
    // Bitmap-signed files get a fixed data start of 4096 bytes. Only the value pair 2834, 2834 at
    // offset 38 names the model; any other pair leaves the make empty and the file rejected.
    s.DataOffset = 4096;
    s.Order = 0x4949;
    s.In.Seek(38);
    const uint32_t a = read_dword(s), b = read_dword(s);
    if (a == 2834 && b == 2834) {
      SetText(s.Model, "BMQ");
      NucoreStep(s);
    }
    return;
  }
  if (std::memcmp(head, "BR", 2) == 0) {
    SetText(s.Model, "RAW");
    NucoreStep(s);
    return;
  }
  if (std::memcmp(head + 25, "ARECOYK", 7) == 0) {
    SetText(s.Make, "CONTAX");
    SetText(s.Model, "N DIGITAL");
    return;
  }
  if (std::memcmp(head, "FUJIFILM", 8) == 0) {
    // The TIFF base is the dword at 84 plus 12. Order is forced after read_tiff_header, so the
    // data offset at 100 is read in this byte order whatever the header left.
    s.In.Seek(84);
    const int64_t base = int64_t(read_dword(s)) + 12;
    read_tiff_header(s, base);
    s.Order = 0x4D4D;
    s.In.Seek(100);
    s.DataOffset = read_dword(s);
    return;
  }
  if (std::memcmp(head, "DSC-Image", 9) == 0) return read_rollei_header(s);
  if (std::memcmp(head, "FOVb", 4) == 0) return parse_foveon(s);
  // This is the last resort: an exact size match names make and model. Without one, Make stays
  // empty.
  for (const TSizeRow& r : kSizeTable) {
    if (r.Size == fsize) {
      SetText(s.Make, r.Make);
      SetText(s.Model, r.Model);
      break;
    }
  }
}

// Runs in this order: canonicalise the make from kMakers, cut one make's two strings to 16
// characters, strip trailing spaces from both, then drop a model prefix that repeats the make. The
// prefix test relies on the spaces already being gone.
void NormaliseTexts(TRawDecoderState& s) {
  char found[64];
  std::memcpy(found, s.Make, 64);
  for (const char* maker : kMakers)
    if (std::strstr(found, maker) != nullptr) SetText(s.Make, maker);
  if (RawStartsWith(s.Make, "KODAK")) {
    s.Make[16] = 0;
    s.Model[16] = 0;
  }
  for (char* text : {s.Make, s.Model}) {
    size_t n = std::strlen(text);
    while (n > 0 && text[n - 1] == ' ') text[--n] = 0;
  }
  const size_t m = std::strlen(s.Make);
  // The prefix is stripped only when the model is longer than the make, and the +1 also drops the
  // character after it. Example: make "ABC", model "ABC X1" gives "X1". A model exactly one
  // character longer than the make becomes empty.
  if (m > 0 && std::strncmp(s.Model, s.Make, m) == 0 && s.Model[m] != 0) {
    char rest[64];
    SetText(rest, s.Model + m + 1);
    SetText(s.Model, rest);
  }
}

// Sets the visible size and both margins at once, leaving the raw sizes as identification found
// them.
void CanonRawWidth(TRawDecoderState& s, int64_t h, int64_t w, int64_t t, int64_t l) {
  s.Height = h;
  s.Width = w;
  s.TopMargin = t;
  s.LeftMargin = l;
}

// ---- the camera table ----

// Rows of the camera table that compute: each returns false when it does not
// match, and leaves the state alone then.
bool CanonByRawWidth(TRawDecoderState& s) {
  // IsCanon is set by IdentifyCamera just before the table runs. The raw width alone picks the
  // case, and the model only chooses between multiplier sets.
  if (!s.IsCanon) return false;
  switch (s.RawWidth) {
    case 2144:
      CanonRawWidth(s, 1550, 2088, 8, 4);
      if (Is(s, "PowerShot G1")) {
        // One model of this width gets four colours and its own pattern. The others keep the
        // defaults.
        s.Colors = 4, s.Filters = 0xb4b4b4b4;
        Mul(s, 1.446f, 1.405f, 1.016f, 0);
      } else {
        Mul(s, 1.785f, 0, 1.266f, 0);
      }
      return true;
    case 2224:
      CanonRawWidth(s, 1448, 2176, 6, 48);
      Mul(s, 1.592f, 0, 1.261f, 0);
      return true;
    case 2376:
      CanonRawWidth(s, 1720, 2312, 6, 12);
      if (Is(s, "PowerShot G2") || Is(s, "PowerShot S40"))
        Mul(s, 1.965f, 0, 1.208f, 0);
      else
        Mul(s, 1.855f, 0, 1.339f, 0);
      return true;
    case 2672:
      CanonRawWidth(s, 1960, 2616, 6, 12);
      Mul(s, 1.895f, 0, 1.403f, 0);
      return true;
    case 3152:
      CanonRawWidth(s, 2056, 3088, 12, 64);
      s.Maximum = 16000;
      if (Is(s, "EOS Kiss Digital"))
        Mul(s, 1.882f, 0, 1.094f, 0);
      else
        Mul(s, 2.242f, 0, 1.245f, 0);
      return true;
    case 3160:
      CanonRawWidth(s, 2328, 3112, 12, 44);
      Mul(s, 1.85f, 0, 1.53f, 0);
      return true;
    case 3344:
      CanonRawWidth(s, 2472, 3288, 6, 4);
      Mul(s, 1.621f, 0, 1.528f, 0);
      return true;
    default: return false;
  }
}

bool NikonD100(TRawDecoderState& s) {
  if (!Is(s, "D100")) return false;
  // The widening applies only when the code is 34713 and the packed loader was chosen;
  // nikon_data_is_compressed picks that loader when every sixteenth byte of the first 256 is zero.
  // Example: width 3008 gives raw width 3014 and width 3011.
  if (s.Compression == 34713 && s.Loader == nikon_packed_load_raw) {
    s.RawWidth = s.Width + 6;
    s.Width += 3;
  }
  s.Filters = 0x61616161, s.Maximum = 15632;
  Mul(s, 2.374f, 0, 1.677f, 0);
  return true;
}

// The same model string covers two cameras. A histogram of the file's bytes tells them apart, and
// the second is renamed.
bool NikonE990(TRawDecoderState& s) {
  if (!Is(s, "E990")) return false;
  s.Height = 1540, s.Width = 2064, s.Colors = 4;
  if (e990_histogram_test(s)) {
    s.Filters = 0xb4b4b4b4;
    e950_colour_matrix(s);
    Mul(s, 1.196f, 1.246f, 1.018f, 0);
  } else {
    SetText(s.Model, "E995");
    s.Filters = 0xe1e1e1e1;
    Mul(s, 1.253f, 1.178f, 0, 1.035f);
  }
  return true;
}

bool NikonE2100(TRawDecoderState& s) {
  if (!Is(s, "E2100")) return false;
  s.Width = 1616;
  // A bit-pattern test over the first 12288 bytes decides between the two cameras. The second is
  // renamed and gets four colours.
  if (e2100_pattern_test(s)) {
    s.Height = 1206, s.Loader = coolpix_e2100_load_raw;
    Mul(s, 1.945f, 0, 1.04f, 0);
  } else {
    SetText(s.Model, "E2500");
    s.Height = 1204, s.Filters = 0x4b4b4b4b, s.Colors = 4;
    Mul(s, 1.3f, 1.3f, 0, 1.148f);
  }
  return true;
}

bool NikonE4300(TRawDecoderState& s) {
  if (!Is(s, "E4300")) return false;
  s.Height = 1710, s.Width = 2288, s.Filters = 0x16161616;
  // When the file's last 424 bytes are not all zero, make and model are rewritten and the loader
  // changed.
  if (dimage_z2_tail_test(s)) {
    SetText(s.Make, "Minolta");
    SetText(s.Model, "DiMAGE Z2");
    s.Loader = coolpix_e2100_load_raw;
  }
  return true;
}

bool KonicaKd(TRawDecoderState& s) {
  if (Is(s, "Digital Camera KD-400Z")) {
    s.Height = 1712, s.Width = 2312, s.RawWidth = 2336, s.DataOffset = 4034;
  } else if (Is(s, "Digital Camera KD-510Z")) {
    s.Height = 1956, s.Width = 2607, s.RawWidth = 2624, s.DataOffset = 4032, s.Filters = 0x61616161;
  } else {
    return false;
  }
  // Both models share MinoltaStep at offset 2032, which also replaces the loader and maximum.
  MinoltaStep(s, 2032);
  return true;
}

bool Minolta(TRawDecoderState& s) {
  // The make is compared case-insensitively and every model of it matches here, so later rows
  // never see this make.
  if (!RawSameNoCase(s.Make, "MINOLTA")) return false;
  s.Loader = unpacked_be_shl2_load_raw, s.Maximum = 15860;
  if (RawStartsWith(s.Model, "DiMAGE A")) {
    s.Loader = packed_12bit_load_raw;
    // Model[8] is the character after the 8-character prefix; '1' selects the lower maximum.
    s.Maximum = s.Model[8] == '1' ? 15916 : 16380;
    Mul(s, 1.42f, 0, 1.25f, 0);
  } else if (!RawStartsWith(s.Model, "DiMAGE G")) {
    Mul(s, 1.42f, 0, 1.25f, 0);
  } else {
    // from stays 0 for an unlisted digit, so MinoltaStep then reads its four words from the start
    // of the file.
    int64_t from = 0;
    switch (s.Model[8]) {
      case '4': s.DataOffset = 5056, s.Height = 1716, s.Width = 2304, from = 2078; break;
      case '5': s.DataOffset = 4016, s.Height = 1956, s.Width = 2607, s.RawWidth = 2624, from = 1936; break;
      case '6': s.DataOffset = 4032, s.Height = 2136, s.Width = 2848, from = 2030; break;
      default: break;
    }
    s.Filters = 0x61616161;
    MinoltaStep(s, from);
  }
  return true;
}

bool PhaseOne(TRawDecoderState& s) {
  if (std::strcmp(s.Make, "Phase One") != 0) return false;
  // The raw height read from the header names the model. An unlisted height keeps the header's
  // sizes, with zero margins.
  switch (s.RawHeight) {
    case 2060:
      SetText(s.Model, "LightPhase");
      s.Height = 2048, s.Width = 3080, s.TopMargin = 5, s.LeftMargin = 22;
      Mul(s, 1.331f, 0, 1.154f, 0);
      break;
    case 2682:
      SetText(s.Model, "H10");
      s.Height = 2672, s.Width = 4012, s.TopMargin = 5, s.LeftMargin = 26;
      break;
    case 4128:
      SetText(s.Model, "H20");
      s.Height = 4098, s.Width = 4098, s.TopMargin = 20, s.LeftMargin = 26;
      Mul(s, 1.963f, 0, 1.43f, 0);
      break;
    case 5488:
      SetText(s.Model, "H25");
      s.Height = 5458, s.Width = 4098, s.TopMargin = 20, s.LeftMargin = 26;
      Mul(s, 2.8f, 0, 1.2f, 0);
      break;
    default: break;
  }
  // The pattern follows the parity of TopMargin. A zero margin, as with an unlisted height, gives
  // the second pattern.
  s.Filters = (s.TopMargin & 1) ? 0x94949494 : 0x49494949;
  s.Loader = phase_one_load_raw, s.Maximum = 0xffff;
  return true;
}

bool Sinar(TRawDecoderState& s) {
  // Needs both the make from the size table and the header magic. Without them no later branch
  // serves this make, the loader stays null, and the file is rejected.
  if (std::strcmp(s.Make, "Sinar") != 0 || std::memcmp(s.Head, "8BPS", 4) != 0) return false;
  s.In.Seek(14);
  s.Height = read_dword(s);
  s.Width = read_dword(s);
  s.Filters = 0x61616161, s.DataOffset = 68, s.Loader = unpacked_be_load_raw, s.Maximum = 0xffff;
  return true;
}

bool Leaf(TRawDecoderState& s) {
  if (std::strcmp(s.Make, "Leaf") != 0) return false;
  // A frame narrower than it is tall gets a different pattern.
  if (s.Width < s.Height) s.Filters = 0x16161616;
  s.Loader = unpacked_be_load_raw, s.Maximum = 0xffff;
  Mul(s, 1.1629f, 0, 1.3556f, 0);
  return true;
}

// A row of the table: a model (or, with Prefix, the start of one) and what
// it sets; 0 leaves a field as identification found it. A row with Computed
// instead of a model runs its own test and settings.
struct TCameraRow {
  const char* Model;
  // A zero in any of these keeps the current value, because ApplyRow tests each field before
  // copying it.
  int64_t Height, Width, RawWidth, RawHeight, Top, Left, DataOffset;
  int32_t Colors;
  uint32_t Filters;
  TRawLoader Loader;
  int32_t Maximum, Black;
  float M0, M1, M2, M3;
  // Runs before any field is copied in ApplyRow.
  void (*Matrix)(TRawDecoderState& s) = nullptr;
  // When true, Model is matched as a prefix of the file's model rather than exactly.
  bool Prefix = false;
  // Zero keeps the default of 1 set by IdentifyCamera.
  int32_t YMag = 0;
  // When set, the row is this function alone. CameraTable neither compares Model nor calls
  // ApplyRow for it.
  bool (*Computed)(TRawDecoderState& s) = nullptr;
};

// All other fields stay zero, so Model is null and never compared; RowMatches calls the function
// first.
TCameraRow Computed(bool (*row)(TRawDecoderState&)) {
  TCameraRow r{};
  r.Computed = row;
  return r;
}

// In the order they are tried: the first row that matches is the camera's.
const TCameraRow kCameraRows[] = {
    {"PowerShot 600", 613, 854, 0, 0, 0, 0, 0, 4, 0xe1e4e1e4, powershot_600_load_raw, 0, 0, 1.137f, 1.257f, 0, 0},
    {"PowerShot A5", 776, 960, 992, 0, 0, 0, 0, 4, 0x1e4e1e4e, powershot_a5_load_raw, 0, 0, 1.5842f, 1.2966f, 1.0419f, 0},
    {"PowerShot A5 Zoom", 776, 960, 992, 0, 0, 0, 0, 4, 0x1e4e1e4e, powershot_a5_load_raw, 0, 0, 1.5842f, 1.2966f, 1.0419f, 0},
    {"PowerShot A50", 968, 1290, 1320, 0, 0, 0, 0, 4, 0x1b4e4b1e, powershot_a5_load_raw, 0, 0, 1.75f, 1.381f, 0, 1.182f},
    {"PowerShot Pro70", 1024, 1552, 0, 0, 0, 0, 0, 4, 0x1e4b4e1b, powershot_a5_load_raw, 0, 0, 1.389f, 1.343f, 0, 1.034f},
    {"PowerShot Pro90 IS", 0, 1896, 0, 0, 0, 0, 0, 4, 0xb4b4b4b4, nullptr, 0, 0, 1.496f, 1.509f, 0, 1.009f},
    Computed(CanonByRawWidth),
    {"EOS-1D", 1662, 2496, 0, 0, 0, 0, 288912, 0, 0, nullptr, 0, 0, 1.976f, 0, 1.282f, 0},
    {"EOS-1DS", 2718, 4082, 0, 0, 0, 0, 289168, 0, 0, nullptr, 14464, 0, 1.66f, 0, 1.13f, 0},
    {"EOS-1D Mark II", 2348, 3522, 3596, 2360, 12, 74, 0, 0, 0x94949494, nullptr, 0, 0, 1.95f, 0, 1.36f, 0},
    {"EOS 20D", 2348, 3522, 3596, 2360, 12, 74, 0, 0, 0x94949494, nullptr, 0, 0, 1.95f, 0, 1.36f, 0},
    {"EOS-1Ds Mark II", 3336, 5010, 5108, 3349, 13, 98, 0, 0, 0x94949494, nullptr, 0x3a00, 0, 1.609f, 0, 1.848f, 0},
    {"EOS D2000C", 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr, 0, 800, 0, 0, 1.25f, 0},
    {"D1", 0, 0, 0, 0, 0, 0, 0, 0, 0x16161616, nullptr, 0, 0, 0.838f, 0, 1.095f, 0},
    {"D1H", 0, 0, 0, 0, 0, 0, 0, 0, 0x16161616, nullptr, 0, 0, 2.301f, 0, 1.129f, 0},
    {"D1X", 0, 4024, 0, 0, 0, 0, 0, 0, 0x16161616, nullptr, 0, 0, 1.91f, 0, 1.22f, 0, nullptr, false, 2},
    Computed(NikonD100),
    {"D2H", 0, 2482, 0, 0, 0, 6, 0, 0, 0x49494949, nullptr, 0, 0, 2.8f, 0, 1.2f, 0},
    {"D70", 0, 0, 0, 0, 0, 0, 0, 0, 0x16161616, nullptr, 0, 0, 2.043f, 0, 1.625f, 0},
    {"E950", 1203, 1616, 0, 0, 0, 0, 0, 4, 0x4b4b4b4b, coolpix_e950_load_raw, 0, 0, 1.18193f, 0, 1.16452f, 1.1725f,
     e950_colour_matrix},
    Computed(NikonE990),
    Computed(NikonE2100),
    Computed(NikonE4300),
    {"E4500", 1708, 2288, 0, 0, 0, 0, 0, 4, 0xb4b4b4b4, nullptr, 0, 0, 1.3f, 1.3f, 0, 1.148f},
    {"E5000", 0, 0, 0, 0, 0, 0, 0, 4, 0xb4b4b4b4, nullptr, 0, 0, 1.3f, 1.3f, 0, 1.148f},
    {"E5700", 0, 0, 0, 0, 0, 0, 0, 4, 0xb4b4b4b4, nullptr, 0, 0, 1.3f, 1.3f, 0, 1.148f},
    {"E5400", 0, 0, 0, 0, 0, 0, 0, 0, 0x16161616, nullptr, 0, 0, 1.7f, 0, 1.344f, 0},
    {"E8700", 0, 0, 0, 0, 0, 0, 0, 0, 0x16161616, nullptr, 0, 0, 2.131f, 0, 1.3f, 0},
    {"E8800", 0, 0, 0, 0, 0, 0, 0, 0, 0x16161616, nullptr, 0, 0, 2.131f, 0, 1.3f, 0},
    {"FinePixS2Pro", 3584, 3583, 0, 0, 0, 0, 0, 0, 0x61616161, finepix_s2pro_load_raw, 0, 512, 1.424f, 0, 1.718f, 0},
    {"FinePix S5000", 2499, 2500, 0, 0, 0, 0, 0, 0, 0x49494949, finepix_s5000_load_raw, 0xf800, 0, 1.639f, 0, 1.438f, 0},
    {"FinePix S7000", 3587, 3588, 0, 0, 0, 0, 0, 0, 0x49494949, finepix_s7000_load_raw, 0xf800, 0, 1.62f, 0, 1.38f, 0},
    {"FinePix E550", 3587, 3588, 0, 0, 0, 0, 0, 0, 0x49494949, finepix_s7000_load_raw, 0xf800, 0, 1.45f, 0, 1.25f, 0},
    {"FinePix F700", 2523, 2524, 0, 0, 0, 0, 0, 0, 0x49494949, finepix_f700_load_raw, 0x3e00, 0, 1.639f, 0, 1.438f, 0},
    {"FinePix S20Pro", 2523, 2524, 0, 0, 0, 0, 0, 0, 0x49494949, finepix_f700_load_raw, 0x3e00, 0, 1.639f, 0, 1.438f, 0},
    Computed(KonicaKd),
    Computed(Minolta),
    {"*ist D", 2024, 3040, 0, 0, 0, 0, 0x10000, 0, 0, unpacked_be_shl2_load_raw, 0, 0, 1.76f, 1.07f, 0, 0},
    {"Optio S", 1544, 2068, 3136, 0, 0, 0, 0, 0, 0, packed_12bit_load_raw, 0, 0, 1.506f, 0, 1.152f, 0},
    {"Optio S4", 1737, 2324, 3520, 0, 0, 0, 0, 0, 0, packed_12bit_load_raw, 0, 0, 1.308f, 0, 1.275f, 0},
    Computed(PhaseOne),
    {"Ixpress", 4084, 4080, 0, 0, 0, 0, 0, 0, 0x49494949, ixpress_load_raw, 0xffff, 0, 1.963f, 0, 1.43f, 0},
    Computed(Sinar),
    Computed(Leaf),
    {"DIGILUX 2", 1928, 2568, 0, 0, 0, 0, 1024, 0, 0, unpacked_le_shr2_load_raw, 0, 0, 1.883f, 0, 1.367f, 0},
    {"DMC-LC1", 1928, 2568, 0, 0, 0, 0, 1024, 0, 0, unpacked_le_shr2_load_raw, 0, 0, 1.883f, 0, 1.367f, 0},
    {"E-1", 0, 0, 0, 0, 0, 0, 0, 0, 0x61616161, unpacked_le_shr2_load_raw, 0, 0, 1.57f, 0, 1.48f, 0},
    {"E-10", 0, 0, 0, 0, 0, 0, 0, 0, 0, unpacked_be_shr2_load_raw, 0, 0, 1.43f, 0, 1.77f, 0},
    {"E-20", 0, 0, 0, 0, 0, 0, 0, 0, 0, unpacked_be_shr2_load_raw, 0, 640, 1.43f, 0, 1.77f, 0, nullptr, true},
    {"C5050Z", 0, 0, 0, 0, 0, 0, 0, 0, 0x16161616, olympus_c_series_load_raw, 0, 0, 1.533f, 0, 1.88f, 0},
    {"C5060WZ", 0, 0, 0, 0, 0, 0, 0, 0, 0, olympus_c_series_load_raw, 0, 0, 2.285f, 0, 1.023f, 0},
    {"C8080WZ", 0, 0, 0, 0, 0, 0, 0, 0, 0x16161616, olympus_c_series_load_raw, 0, 0, 2.335f, 0, 1.323f, 0},
    {"N DIGITAL", 2047, 3072, 0, 0, 0, 0, 6656, 0, 0x61616161, packed_12bit_load_raw, 0, 0, 1.366f, 0, 1.251f, 0},
    {"DSC-F828", 2460, 3288, 3360, 0, 0, 5, 0, 4, 0xb4b4b4b4, sony_f828_load_raw, 0, 0, 1.512f, 1.02f, 1.405f, 0,
     sony_f828_colour_matrix},
};

// A computed row both tests and applies its settings in one call. Each such function returns false
// before changing the state, so a failed test leaves nothing behind.
bool RowMatches(const TCameraRow& r, TRawDecoderState& s) {
  if (r.Computed != nullptr) return r.Computed(s);
  return r.Prefix ? RawStartsWith(s.Model, r.Model) : Is(s, r.Model);
}

// The matrix function runs first. Then each nonzero field overwrites the state, and the
// multipliers follow Mul's rule that only positive values replace.
void ApplyRow(const TCameraRow& r, TRawDecoderState& s) {
  if (r.Matrix != nullptr) r.Matrix(s);
  if (r.RawHeight) s.RawHeight = r.RawHeight;
  if (r.RawWidth) s.RawWidth = r.RawWidth;
  if (r.Top) s.TopMargin = r.Top;
  if (r.Left) s.LeftMargin = r.Left;
  if (r.Height) s.Height = r.Height;
  if (r.Width) s.Width = r.Width;
  if (r.DataOffset) s.DataOffset = r.DataOffset;
  if (r.Colors) s.Colors = r.Colors;
  if (r.Filters) s.Filters = r.Filters;
  if (r.Loader) s.Loader = r.Loader;
  if (r.Maximum) s.Maximum = r.Maximum;
  if (r.Black) s.Black = r.Black;
  if (r.YMag) s.YMag = r.YMag;
  Mul(s, r.M0, r.M1, r.M2, r.M3);
}

// The camera table; false when no row matches.
bool CameraTable(TRawDecoderState& s) {
  // Rows are tried in table order and the first match ends the search. A row placed earlier
  // therefore shadows a later row its model also matches.
  for (const TCameraRow& r : kCameraRows) {
    if (!RowMatches(r, s)) continue;
    if (r.Computed == nullptr) ApplyRow(r, s);
    return true;
  }
  return false;
}

// Rows for makes without a row in the table (not Kodak).
void OtherRows(TRawDecoderState& s) {
  // Reached only when no table row matched and the make is not the one KodakBlock handles. A make
  // with no branch here keeps a null loader and is rejected.
  if (std::strcmp(s.Make, "Rollei") == 0) {
    switch (s.RawWidth) {
      case 1316: s.Height = 1030, s.Width = 1300, s.TopMargin = 1, s.LeftMargin = 6; break;
      case 2568: s.Height = 1960, s.Width = 2560, s.TopMargin = 2, s.LeftMargin = 8; break;
      default: break;
    }
    s.Filters = 0x16161616, s.Loader = rollei_d530_load_raw;
    Mul(s, 1.8f, 0, 1.3f, 0);
  } else if (std::strcmp(s.Make, "SIGMA") == 0) {
    switch (s.RawHeight) {
      case 763: s.Height = 756, s.TopMargin = 2; break;
      case 1531: s.Height = 1514, s.TopMargin = 7; break;
      default: break;
    }
    switch (s.RawWidth) {
      case 1152: s.Width = 1136, s.LeftMargin = 8; break;
      case 2304: s.Width = 2271, s.LeftMargin = 17; break;
      default: break;
    }
    // Frames more than twice as wide as tall are stretched vertically by 2. Example: raw 2304 x
    // 763 becomes 2271 x 756, and 1512 < 2271 gives YMag 2.
    if (s.Height * 2 < s.Width) s.YMag = 2;
    s.Filters = 0, s.Loader = foveon_x3_load_raw, s.IsFoveon = true;
    Mul(s, 1.179f, 0, 0.713f, 0);
    if (Is(s, "SD10")) {
      // One model scales the multipliers set just above, giving 1.179 * 2.07 ≈ 2.44 and 0.713 *
      // 2.3 ≈ 1.64.
      s.PreMul[0] *= 2.07f;
      s.PreMul[2] *= 2.3f;
    }
    foveon_colour_matrix(s);
    s.Maximum = 5600;
  } else if (Is(s, "PC-CAM 600")) {
    s.Height = 768, s.Width = 1024, s.DataOffset = 1024, s.Filters = 0x49494949, s.Loader = eight_bit_load_raw;
    Mul(s, 1.14f, 0, 2.73f, 0);
  } else if (Is(s, "QV-2000UX")) {
    s.Height = 1208, s.Width = 1632, s.DataOffset = 3264, s.Loader = eight_bit_load_raw;
  } else if (Is(s, "QV-3*00EX")) {
    s.Height = 1546, s.Width = 2070, s.RawWidth = 2080, s.Loader = eight_bit_load_raw;
  } else if (Is(s, "QV-4000")) {
    s.Height = 1700, s.Width = 2260, s.Loader = unpacked_be_shr2_load_raw;
  } else if (Is(s, "QV-5700")) {
    s.Height = 1924, s.Width = 2576, s.Loader = qv5700_load_raw;
  } else if (Is(s, "EX-P600")) {
    s.Height = 2142, s.Width = 2844, s.RawWidth = 4288, s.Loader = packed_12bit_load_raw;
    Mul(s, 2.356f, 1.069f, 0, 0);
  } else if (std::strcmp(s.Make, "Nucore") == 0) {
    s.Filters = 0x61616161, s.Loader = nucore_load_raw;
  }
}

struct TKodakRow {
  const char* Model;
  int Kind;  // 0 model, 1 model prefix ("$" rows), 2 second-model prefix, 3 model ignoring case
  // WidthCut is always subtracted from Width, while Left, Curve and Black apply only when nonzero.
  // Curve becomes CurveLength for read_kodak_tone_curve.
  int WidthCut, Left, Curve;
  int Black, Colours;  // Colours 1: monochrome
  float M0, M1, M2;
  bool CMY;
};

const TKodakRow kKodakRows[] = {
    {"NC2000F", 0, 4, 1, 176, 0, 0, 1.509f, 0, 2.686f, false},
    {"EOSDCS3B", 0, 4, 2, 0, 0, 0, 1.629f, 0, 2.767f, false},
    {"EOSDCS1", 0, 4, 2, 0, 0, 0, 1.386f, 0, 2.405f, false},
    {"DCS315C", 0, 0, 0, 0, 32, 0, 0, 1.068f, 1.036f, false},
    {"DCS330C", 0, 0, 0, 0, 32, 0, 0, 1.012f, 1.804f, false},
    {"DCS420", 0, 4, 2, 0, 0, 0, 1.327f, 0, 2.074f, false},
    {"DCS460", 0, 4, 2, 0, 0, 0, 1.724f, 0, 2.411f, false},
    {"DCS460A", 0, 4, 2, 0, 0, 1, 0, 0, 0, false},
    {"DCS520C", 0, 0, 0, 0, 720, 0, 1.006f, 0, 1.858f, false},
    {"DCS560C", 0, 0, 0, 0, 750, 0, 0, 1.053f, 1.703f, false},
    {"DCS620C", 0, 0, 0, 0, 720, 0, 0, 1.002f, 1.818f, false},
    {"DCS62", 1, 0, 0, 0, 740, 0, 1.486f, 0, 1.28f, true},
    {"DCS660C", 0, 0, 0, 0, 855, 0, 1.156f, 0, 1.626f, false},
    {"DCS660M", 0, 0, 0, 0, 855, 1, 0, 0, 0, false},
    {"DCS72", 1, 0, 0, 0, 0, 0, 1.35f, 0, 1.18f, true},
    {"DCS760C", 0, 0, 0, 0, 0, 0, 1.06f, 0, 1.72f, false},
    {"DCS760M", 0, 0, 0, 0, 0, 1, 0, 0, 0, false},
    {"ProBack", 0, 0, 0, 0, 0, 0, 1.06f, 0, 1.385f, false},
    {"PB645C", 2, 0, 0, 0, 0, 0, 1.0497f, 0, 1.3306f, false},
    {"PB645H", 2, 0, 0, 0, 0, 0, 1.201f, 0, 1.5061f, false},
    {"PB645M", 2, 0, 0, 0, 0, 0, 1.01755f, 0, 1.5424f, false},
    {"DCS Pro 14n", 3, 0, 0, 0, 0, 0, 0, 1.0323f, 1.258f, false},
    {"DCS Pro 14nx", 3, 0, 0, 0, 0, 0, 1.336f, 0, 1.3155f, false},
    {"DCS Pro SLR/c", 3, 0, 0, 0, 0, 0, 1.425f, 0, 1.293f, false},
    {"DCS Pro SLR/n", 3, 0, 0, 0, 0, 0, 1.324f, 0, 1.483f, false},
};

// Kind 3, and any value above 2, compares the model ignoring case.
bool KodakRowMatches(const TRawDecoderState& s, const TKodakRow& r) {
  switch (r.Kind) {
    case 0: return std::strcmp(s.Model, r.Model) == 0;
    case 1: return RawStartsWith(s.Model, r.Model);
    case 2: return RawStartsWith(s.Model2, r.Model);
    default: return RawSameNoCase(s.Model, r.Model);
  }
}

// False when the file is refused.
bool KodakBlock(TRawDecoderState& s, int64_t fsize) {
  // The default pattern is set before the rows, so a monochrome row can clear it again.
  s.Filters = 0x61616161;
  // Only the first matching row applies. An exact row placed before a prefix row wins: model
  // "DCS620C" takes its own row, while "DCS620X" falls to the "DCS62" prefix row.
  for (const TKodakRow& r : kKodakRows) {
    if (!KodakRowMatches(s, r)) continue;
    s.Width -= r.WidthCut;
    if (r.Left) s.LeftMargin = r.Left;
    if (r.Curve) s.CurveLength = r.Curve;
    if (r.Black) s.Black = r.Black;
    if (r.Colours == 1) s.Colors = 1, s.Filters = 0;
    Mul(s, r.M0, r.M1, r.M2, 0);
    if (r.CMY) s.UseCMY = true;
    break;
  }
  // The compression code picks the loader: none or below uses the byte loader, JPEG uses the
  // lossless loader, and 65000 is split by the stored photometric value. An unlisted code refuses
  // the file.
  if (s.Compression <= CompressionNone) {
    s.Loader = kodak_easy_load_raw;
  } else if (s.Compression == CompressionJPEG) {
    s.Loader = jpeg_lossless_load_raw;
  } else if (s.Compression == 32867) {
  } else if (s.Compression == 65000) {
    if (s.KodakCompression == PhotometricCFA) {
      s.Loader = kodak_dcr_compressed_load_raw;
    } else {
      s.Loader = kodak_dcr_yuv_load_raw;
      // The YUV loader fills 2x2 groups, so odd sizes are rounded up to even (1001 becomes 1002).
      // Filters 0 marks every cell as holding all channels.
      s.Height += s.Height & 1;
      s.Width += s.Width & 1;
      s.Filters = 0;
    }
  } else {
    return false;
  }
  // Models found by file size get fixed sizes here, overriding the loader chosen above. A size
  // over 99999 bytes selects the larger frame, and DataOffset becomes RawWidth + 1, for example
  // 513.
  if (Is(s, "DC20")) {
    s.Height = 242;
    if (fsize > 99999)
      s.Width = 501, s.RawWidth = 512;
    else
      s.Width = 249, s.RawWidth = 256;
    s.DataOffset = s.RawWidth + 1;
    s.Colors = 4, s.Filters = 0x8d8d8d8d;
    dc20_colour_matrix(s, 0.5f);
    Mul(s, 0, 1.179f, 1.209f, 1.036f);
    s.Loader = kodak_easy_load_raw;
  } else if (std::strstr(s.Model, "DC25") != nullptr) {
    SetText(s.Model, "DC25");
    s.Height = 242;
    if (fsize > 99999)
      s.Width = 501, s.RawWidth = 512, s.DataOffset = 15937;
    else
      s.Width = 249, s.RawWidth = 256, s.DataOffset = 15681;
    s.Colors = 4, s.Filters = 0xb4b4b4b4, s.Loader = kodak_easy_load_raw;
  } else if (Is(s, "Digital Camera 40")) {
    SetText(s.Model, "DC40");
    s.Height = 512, s.Width = 768, s.DataOffset = 1152, s.Loader = dc40_dc50_load_raw;
  } else if (std::strstr(s.Model, "DC50") != nullptr) {
    SetText(s.Model, "DC50");
    s.Height = 512, s.Width = 768, s.DataOffset = 0x4d00, s.Loader = dc40_dc50_load_raw;
  } else if (std::strstr(s.Model, "DC120") != nullptr) {
    SetText(s.Model, "DC120");
    s.Height = 976, s.Width = 848;
    // Only non-JPEG data switches to the row loader; JPEG data keeps jpeg_lossless_load_raw.
    if (s.Compression != CompressionJPEG) s.Loader = dc120_load_raw;
  }
  return true;
}

// Rewrites each pattern nibble 9 as B and each 6 as E, so 0x94949494 becomes 0xB4B4B4B4, and
// declares four colours. Channel 3 copies channel 1's multiplier. With a colour matrix, each row's
// column 1 is halved and copied to column 3.
void FourColourRewrite(TRawDecoderState& s) {
  uint32_t f = s.Filters;
  for (int g = 0; g < 8; ++g) {
    const uint32_t nib = (f >> (4 * g)) & 15;
    if (nib == 9) f = (f & ~(15u << (4 * g))) | (0xBu << (4 * g));
    if (nib == 6) f = (f & ~(15u << (4 * g))) | (0xEu << (4 * g));
  }
  s.Filters = f;
  s.Colors = 4;
  s.PreMul[3] = s.PreMul[1];
  if (s.UseColourMatrix) {
    for (auto& row : s.Coeff) {
      row[1] /= 2;
      row[3] = row[1];
    }
  }
}

}  // namespace

// Returns 0 when the file is identified and the stream sits at its data, otherwise 1. Steps: reset
// outputs, read the header, detect the container, normalise texts, set defaults, preselect a
// loader for two makes, then run the table, the fallbacks and the final checks.
int IdentifyCamera(TRawDecoderState& s) {
  s.RawHeight = s.RawWidth = 0;
  s.Make[0] = s.Model[0] = s.Model2[0] = 0;
  std::memset(s.WhiteSample, 0, sizeof s.WhiteSample);
  s.CameraRed = s.CameraBlue = 0;
  s.DataOffset = s.CurveOffset = 0;
  s.Compression = 0;
  s.CiffDepth = 0;

  s.In.Seek(0);
  // The first two bytes become Order and the next four become hlen. The two byte-order marks read
  // the same either way, so the tests on Order do not depend on the order left from before.
  s.Order = read_word(s);
  const uint32_t hlen = read_dword(s);
  s.In.Seek(0);
  // Head keeps the first 32 bytes for the magic tests. The furthest test reads head+25 for 7
  // bytes, ending exactly at 32.
  s.In.Read(s.Head, 32);
  const int64_t fsize = s.In.Size();

  DetectContainer(s, hlen, fsize);
  NormaliseTexts(s);
  // An empty make after normalising means no container, size or maker matched.
  if (s.Make[0] == 0) return 1;

  s.Loader = nullptr;
  // The visible size starts as the raw size. Rows and table entries may narrow it and set margins.
  s.Height = s.RawHeight;
  s.Width = s.RawWidth;
  s.TopMargin = s.LeftMargin = 0;
  s.Colors = 3;
  s.Filters = 0x94949494;
  s.Black = 0;
  s.UseCMY = s.IsFoveon = s.UseColourMatrix = false;
  for (float& m : s.PreMul) m = 1.0f;
  s.YMag = 1;
  s.Maximum = 0x4000;
  s.IsCanon = std::strcmp(s.Make, "Canon") == 0;

  if (std::strcmp(s.Make, "Canon") == 0) {
    // Without the heap tag the data is lossless JPEG with its own pattern. With it, a zero raw
    // width leaves the loader null unless a later row supplies one.
    if (std::memcmp(s.Head + 6, "HEAPCCDR", 8) != 0) {
      s.Filters = 0x61616161;
      s.Loader = jpeg_lossless_load_raw;
    } else if (s.RawWidth != 0) {
      s.Loader = canon_compressed_load_raw;
    }
  } else if (std::strcmp(s.Make, "NIKON") == 0) {
    // This make's loader depends on the data itself. NikonD100 later checks which of the two was
    // picked.
    s.Loader = nikon_data_is_compressed(s) ? nikon_compressed_load_raw : nikon_packed_load_raw;
  }

  // Fallbacks run only when no table row matched. The one make handled by KodakBlock can still
  // refuse the file there.
  if (!CameraTable(s)) {
    if (!RawSameNoCase(s.Make, "KODAK")) {
      OtherRows(s);
    } else if (!KodakBlock(s, fsize)) {
      return 1;
    }
  }

  // A picture needs a loader and a size on both axes.
  if (s.Loader == nullptr || s.Height <= 0 || s.Width <= 0) return 1;
  if (s.Height > INT32_MAX || s.Width > INT32_MAX) return 1;
  // A raw size still zero means nothing set one, so the visible size stands in for it.
  if (s.RawHeight == 0) s.RawHeight = s.Height;
  if (s.RawWidth == 0) s.RawWidth = s.Width;
  // Four-colour cameras without their own matrix get cmyg_colour_matrix, which is applied before
  // the scaling below.
  if (s.Colors == 4 && !s.UseColourMatrix) cmyg_colour_matrix(s);
  // RedScale and BlueScale scale matrix rows 0 and 2 across every colour column in use.
  if (s.UseColourMatrix) {
    for (int c = 0; c < s.Colors; ++c) {
      s.Coeff[0][c] *= s.RedScale;
      s.Coeff[2][c] *= s.BlueScale;
    }
  }
  // Only patterned three-colour data is rewritten. Full-colour data (Filters 0) and four-colour
  // data are left as they are.
  if (s.FourColour && s.Filters != 0 && s.Colors == 3) FourColourRewrite(s);
  // The stream is left at the data start, where each loader begins reading.
  s.In.Seek(s.DataOffset);
  return 0;
}
