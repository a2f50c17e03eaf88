/*
 * Implements the format record's name, style and height accessors, its fixed little-endian
 * 280-byte form, format comparison, and conversion between memo Windows-1252 bytes and UTF-8.
 * TextFormatToBytes and TextFormatFromBytes mirror each other field by field at the offsets the
 * header asserts. SameTextFormat compares the serialised forms. Utf8ToMemoText and MemoTextToUtf8
 * undo each other's line-break change: CR LF becomes LF and back.
 */
#include "imaging/extras/textedit/text_format.h"

#include <algorithm>

#include "platform/graphics/font_engine.h"
#include "platform/rtl/byte_order.h"

void TIETextFormat::SetName(const std::string& name) {
  // Names longer than 255 bytes are cut to 255, since the length has to fit in the first byte.
  const size_t n = std::min<size_t>(name.size(), 255);
  // Zeroing the whole array first means two records with the same name have identical bytes past
  // the name, which SameTextFormat relies on.
  std::memset(FontName, 0, sizeof FontName);
  FontName[0] = static_cast<uint8_t>(n);
  std::memcpy(FontName + 1, name.data(), n);
}

TFontStyles TIETextFormat::Styles() const {
  TFontStyles s;
  // Only bits 0 to 3 are read; any higher bits a file's FontStyle holds are ignored.
  if (FontStyle & 1) s.Include(fsBold);
  if (FontStyle & 2) s.Include(fsItalic);
  if (FontStyle & 4) s.Include(fsUnderline);
  if (FontStyle & 8) s.Include(fsStrikeOut);
  return s;
}

void TIETextFormat::SetStyles(TFontStyles styles) {
  FontStyle = static_cast<uint8_t>((styles.Contains(fsBold) ? 1 : 0) | (styles.Contains(fsItalic) ? 2 : 0) |
                                   (styles.Contains(fsUnderline) ? 4 : 0) | (styles.Contains(fsStrikeOut) ? 8 : 0));
}

int32_t ResolvedFontHeight(int32_t height) {
  if (height == 0) return kDefaultTextFontHeight;
  // For example, 5000 becomes 2048 and -3000 becomes -2048, while -13 passes through unchanged.
  return std::clamp(height, -kMaxTextFontHeight, kMaxTextFontHeight);
}

int32_t TIETextFormat::SafeFontHeight() const { return ResolvedFontHeight(FontHeight); }

bool SameTextFormat(const TIETextFormat& a, const TIETextFormat& b) {
  uint8_t x[kTextFormatSize], y[kTextFormatSize];
  TextFormatToBytes(a, x);
  TextFormatToBytes(b, y);
  // Comparison skips the first 4 bytes, the RefCount, so records that differ only in their count
  // are one format.
  return std::memcmp(x + 4, y + 4, kTextFormatSize - 4) == 0;
}

TIETextFormat MakeTextFormat(TFont* font, TBrush* back, uint8_t alignment) {
  TIETextFormat f;
  f.SetName(font->Name());
  f.FontHeight = font->Height();
  f.SetStyles(font->Style());
  f.FontColor = font->Color();
  f.BackColor = back->Color();
  f.BackStyle = static_cast<uint8_t>(back->Style());
  f.Alignment = alignment;
  return f;
}

namespace {
void PutLE32(uint8_t* p, int32_t v) { WriteLE32(p, static_cast<uint32_t>(v)); }
int32_t GetLE32(const uint8_t* p) { return ReadLEI32(p); }
}  // namespace

void TextFormatToBytes(const TIETextFormat& f, uint8_t* out) {
  // Zeroing first leaves no byte of out unwritten.
  std::memset(out, 0, kTextFormatSize);
  PutLE32(out, f.RefCount);
  std::memcpy(out + 4, f.FontName, 256);
  PutLE32(out + 260, f.FontHeight);
  out[264] = f.FontStyle;
  std::memcpy(out + 265, f.Reserved1, 3);
  PutLE32(out + 268, f.FontColor);
  PutLE32(out + 272, f.BackColor);
  out[276] = f.BackStyle;
  out[277] = f.Alignment;
  std::memcpy(out + 278, f.Reserved2, 2);
}

TIETextFormat TextFormatFromBytes(const uint8_t* p) {
  TIETextFormat f;
  f.RefCount = GetLE32(p);
  std::memcpy(f.FontName, p + 4, 256);
  f.FontHeight = GetLE32(p + 260);
  f.FontStyle = p[264];
  std::memcpy(f.Reserved1, p + 265, 3);
  f.FontColor = GetLE32(p + 268);
  f.BackColor = GetLE32(p + 272);
  f.BackStyle = p[276];
  f.Alignment = p[277];
  std::memcpy(f.Reserved2, p + 278, 2);
  return f;
}

uint32_t Windows1252CodePoint(uint8_t byte) { return fontengine::Windows1252ToCodePoint(byte); }

int Windows1252Byte(uint32_t codePoint) {
  // ASCII and 0xA0 to 0xFF are their own byte values; only code points that 0x80 to 0x9F stand for
  // need the reverse search below.
  if (codePoint < 0x80 || (codePoint >= 0xA0 && codePoint <= 0xFF)) return static_cast<int>(codePoint);
  for (int b = 0x80; b <= 0x9F; ++b)
    if (fontengine::Windows1252ToCodePoint(static_cast<uint8_t>(b)) == codePoint) return b;
  return -1;
}

std::string Utf8ToMemoText(const std::string& utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (uint32_t cp : fontengine::DecodeText(utf8)) {
    // Dropping CR turns CR LF into LF; NUL is dropped as well.
    if (cp == '\r' || cp == 0) continue;
    const int b = Windows1252Byte(cp);
    if (b >= 0) out.push_back(static_cast<char>(b));
  }
  return out;
}

std::string MemoTextToUtf8(const std::string& memo) {
  std::string out;
  // The extra eighth is only a size hint for the CR added before each LF and for multi-byte UTF-8
  // sequences.
  out.reserve(memo.size() + memo.size() / 8);
  for (char c : memo) {
    const auto b = static_cast<uint8_t>(c);
    if (b == '\n') out += "\r\n";
    else fontengine::AppendUtf8(out, Windows1252CodePoint(b));
  }
  return out;
}
