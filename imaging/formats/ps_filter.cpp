/*
 * Writes images as PostScript Level 2 documents with DSC comments. BeginPSDocument writes the
 * header and records in TPSDocument where the %%Pages line is and where the next page starts. Each
 * AddPSPage rewrites the page count in place and appends a page at NextPage, and EndPSDocument
 * writes the trailer there, so the calls must come in that order. Each page's pixels are encoded
 * into memory first, with PackBits, CCITT fax or JPEG and then ASCII85, because the %%BeginData
 * line in front of them needs their byte count.
 */
#include "imaging/formats/ps_filter.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/core/ie_bitmap.h"
#include "imaging/core/ie_utils.h"
#include "imaging/formats/fax_rows.h"
#include "imaging/formats/filter_rows.h"
#include "imaging/formats/jpeg_filter.h"
#include "imaging/formats/page_writer.h"
#include "imaging/io/io_params.h"
#include "imaging/io/io_types.h"
#include "imaging/io/pdf_objects.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/sysutils.h"

namespace {

// Most pages fit here, so the data block rarely grows while it is written.
constexpr int64_t kDataReserve = 8 * 1024 * 1024;

// Every line ends with CR LF, so byte counts add 2 for each line.
void Line(TStream& stream, const std::string& text) { WriteLineCRLF(stream, text); }

// Appends ASCII85 of bytes to data; returns the data characters written.
int64_t PutASCII85(TMemoryStream& data, const uint8_t* bytes, int64_t length) {
  std::vector<char> text(static_cast<size_t>(ASCII85EncodedBound(length)));
  int64_t counter = 0;
  const int64_t n = ASCII85Encode(bytes, length, text.data(), counter);
  data.WriteBuffer(text.data(), n);
  return counter;
}

// Run-length first and ASCII85 second, the reverse of the page's filter chain, which decodes
// ASCII85 and then RunLengthDecode.
int64_t PutPackBitsASCII85(TMemoryStream& data, const uint8_t* bytes, int64_t length) {
  std::vector<uint8_t> packed(static_cast<size_t>(PackBitsEncodedBound(length)));
  const int64_t n = PackBitsEncode(bytes, length, packed.data());
  return PutASCII85(data, packed.data(), n);
}

// Compression 1 and 2 select CCITT fax coding with the same K the page's filter states (-1, or the
// row count); any other value is run-length.
int64_t EncodeBilevel(TMemoryStream& data, TIEBitmap& bitmap, uint8_t compression, TProgressRecord& progress) {
  const int width = bitmap.Width(), height = bitmap.Height();
  if (compression == 1 || compression == 2) {
    std::vector<uint8_t> fax = EncodeFaxBitmap(bitmap, compression == 1 ? -1 : height, progress);
    // Rounded up with zero bytes to whole four-byte groups, ASCII85's unit: 1001 bytes become
    // 1004.
    fax.resize((fax.size() + 3) / 4 * 4, 0);
    return PutASCII85(data, fax.data(), int64_t(fax.size()));
  }
  // Run-length: the rows as one block. A depth without a coding of its own
  // (JPEG asked for a bilevel page) is written run-length as well.
  const int64_t rowBytes = (int64_t(width) + 7) / 8;
  // ie1g rows are copied with their bits unchanged into one block, which is coded as a single
  // run-length stream.
  std::vector<uint8_t> rows(size_t(rowBytes * height));
  progress.Step = 100.0 / height;
  TFilterRowProgress rp{progress};
  for (int r = 0; r < height; ++r) {
    std::memcpy(rows.data() + r * rowBytes, bitmap.ScanLine(r), size_t(rowBytes));
    rp.Row(r + 1);
  }
  return PutPackBitsASCII85(data, rows.data(), int64_t(rows.size()));
}

// A JPEG as colorimage reads it: grey stays one component, anything else is
// written in a three-component space, since the page's procedure takes three.
TIOJpegColorSpace PageJpegColorSpace(const TIOParamsVals& params) {
  return params.JpegColorSpace > jcsYCbCr ? jcsYCbCr : params.JpegColorSpace;
}

int64_t EncodeColor(TMemoryStream& data, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRecord& progress) {
  const int width = bitmap.Width(), height = bitmap.Height();
  // Compression 3 is JPEG; the planes below are used for every other value.
  if (params.PsCompression == 3) {
    TMemoryStream jpeg;
    // The requested colour space is swapped for the page's and restored afterwards, also when the
    // JPEG writer throws, so params come back unchanged.
    const TIOJpegColorSpace asked = params.JpegColorSpace;
    params.JpegColorSpace = PageJpegColorSpace(params);
    try {
      WriteJpegStream(jpeg, bitmap, params, progress);
    } catch (...) {
      params.JpegColorSpace = asked;
      throw;
    }
    params.JpegColorSpace = asked;
    return PutASCII85(data, jpeg.Memory(), jpeg.Size());
  }
  // Each row's red, green and blue planes apart, as the page's three
  // procedures read them.
  std::vector<uint8_t> plane(static_cast<size_t>(width));
  int64_t count = 0;
  progress.Step = 100.0 / height;
  TFilterRowProgress rp{progress};
  for (int r = 0; r < height && !progress.Aborted(); ++r) {
    const uint8_t* row = bitmap.ScanLine(r);
    // Offsets 2, 1 and 0 take red, green and blue from the blue-first row. Each plane of each row
    // is encoded as its own block, because each page procedure opens a fresh decode filter on
    // currentfile for every read.
    for (const int offset : {2, 1, 0}) {
      for (int x = 0; x < width; ++x) plane[size_t(x)] = row[3 * x + offset];
      count += PutPackBitsASCII85(data, plane.data(), width);
    }
    rp.Row(r + 1);
  }
  return count;
}

void WritePageData(TStream& stream, const std::string& operatorLine, TMemoryStream& data) {
  // DSC counts every byte between the %%BeginData line and %%EndData, so that
  // a reader can skip data lines that happen to start with "%%".
  const int64_t count = int64_t(operatorLine.size()) + 2 + data.Size();
  // Example: "colorimage" with 5000 data bytes gives 10 + 2 + 5000 = 5012.
  Line(stream, "%%BeginData:      " + std::to_string(count) + " ASCII Bytes");
  Line(stream, operatorLine);
  stream.WriteBuffer(data.Memory(), data.Size());
  Line(stream, "%%EndData");
  Line(stream, "showpage");
}

}  // namespace

// Pads with spaces to width and never cuts, so rewriting the %%Pages line in place keeps its
// length while the count has at most width digits: 7 with width 6 gives "7" and five spaces.
std::string FormatPSPageCount(int number, int width) {
  std::string text = std::to_string(number);
  if (int(text.size()) < width) text.append(size_t(width) - text.size(), ' ');
  return text;
}

// Escapes text for a PostScript string: '(', ')' and '\' get a backslash, and bytes below space or
// above '~' become three-digit octal, so a tab becomes \011 and byte 0xE9 becomes \351.
std::string PSEscapeText(const std::string& text) {
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<uint8_t>(ch);
    if (c == '(' || c == ')' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c > 0x7E) {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += ch;
    }
  }
  return out;
}

// Weekday 1 is Sunday; weekday and month are clamped into their tables, while the other fields are
// printed as given.
std::string PSDateText(int year, int month, int day, int dayOfWeek, int hour, int minute, int second) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s %s %02d %02d:%02d:%02d %04d", kDays[std::clamp(dayOfWeek, 1, 7) - 1],
                kMonths[std::clamp(month, 1, 12) - 1], day, hour, minute, second, year);
  return buf;
}

// The page count starts as 0 padded to six characters so that AddPSPage can overwrite it in place;
// NextPage is the byte after %%EndComments, where the first page goes.
std::unique_ptr<TPSDocument> BeginPSDocument(TStream& stream, TIOParamsVals& params) {
  auto document = std::make_unique<TPSDocument>();
  const TDateTime now = Now();
  uint16_t y, mo, d, h, mi, s, ms;
  DecodeDate(now, y, mo, d);
  DecodeTime(now, h, mi, s, ms);
  Line(stream, "%!PS-Adobe-3.0");
  Line(stream, "%%Creator: ImageLib");
  Line(stream, "%%Title: " + PSEscapeText(params.PsTitle));
  Line(stream, "%%CreationDate: " + PSDateText(y, mo, d, DayOfWeek(now), h, mi, s));
  Line(stream, "%%DocumentData: Clean7Bit");
  Line(stream, "%%LanguageLevel: 2");
  document->PagesLine = stream.Position();
  Line(stream, "%%Pages: " + FormatPSPageCount(0, 6));
  Line(stream, "%%BoundingBox: 0 0 " + std::to_string(params.PsPaperWidth - 1) + " " +
                   std::to_string(params.PsPaperHeight - 1));
  Line(stream, "%%EndComments");
  document->NextPage = stream.Position();
  return document;
}

void AddPSPage(TPSDocument& document, TStream& stream, TIEBitmap& bitmap, TProgressRecord& progress,
               TIOParamsVals& params) {
  // Reads back the count after "%%Pages: " (9 characters), defaulting to 1 when it does not parse,
  // and writes count + 1 over it at the same width. It then writes the page at NextPage and moves
  // NextPage past it, so the first call reads 0 and writes page 1.
  char head[15] = {};
  stream.SetPosition(document.PagesLine);
  stream.Read(head, sizeof head);
  const int pages = StringToIntDefault(Trim(std::string(head + 9, 5)), 1);
  stream.SetPosition(document.PagesLine);
  Line(stream, "%%Pages: " + FormatPSPageCount(pages + 1, 6));
  stream.SetPosition(document.NextPage);
  WritePSPage(stream, bitmap, params, params.PsPaperHeight, params.PsPaperWidth, pages + 1, progress);
  document.NextPage = stream.Position();
}

// The trailer goes at NextPage, right after the last page; a null document writes nothing.
void EndPSDocument(std::unique_ptr<TPSDocument> document, TStream& stream) {
  if (!document) return;
  stream.SetPosition(document->NextPage);
  Line(stream, "%%Trailer");
  Line(stream, "%%EOF");
}

void WritePSPage(TStream& stream, TIEBitmap& source, TIOParamsVals& params, int pageHeight, int pageWidth,
                 int pageNumber, TProgressRecord& progress) {
  std::unique_ptr<TIEBitmap> copy;
  TIEBitmap* bitmap = PageBitmap(source, copy, params, progress);
  // When PageBitmap gives no bitmap, nothing of the page is written.
  if (bitmap == nullptr) return;
  const int width = bitmap->Width(), height = bitmap->Height();
  const bool bilevel = bitmap->PixelFormat() == ie1g;

  Line(stream, "%%Page: " + std::to_string(pageNumber) + " " + std::to_string(pageNumber));
  // The origin moves to the page's top and the y scale is negative, so with the matrix [w 0 0 h 0
  // 0] the image's first row is drawn at the top.
  Line(stream, "0 " + std::to_string(pageHeight) + " translate");
  int scaledWidth = 1, scaledHeight = 1;
  ScaleToFit(width, height, pageWidth, pageHeight, scaledWidth, scaledHeight);
  Line(stream, std::to_string(scaledWidth) + " -" + std::to_string(scaledHeight) + " scale");
  const std::string w = std::to_string(width), h = std::to_string(height);
  // Width, height and bits per sample: the operands image and colorimage take before the matrix.
  Line(stream, w + " " + h + " " + std::to_string(params.BitsPerSample));
  Line(stream, "[ " + w + " 0 0 " + h + " 0 0 ]");

  TMemoryStream data;
  data.SetSize(kDataReserve);
  data.SetSize(0);
  // All data is encoded into memory first, because WritePageData needs its size for the
  // %%BeginData line.
  EncodePSImageData(data, *bitmap, params, progress);

  if (!bilevel) {
    if (params.PsCompression == 3) {
      Line(stream, "currentfile /ASCII85Decode filter << >> /DCTDecode filter");
      // "false 1" or "false 3": a single data source holding all components, grey or
      // three-component.
      Line(stream, PageJpegColorSpace(params) == jcsGrey ? "false 1" : "false 3");
    } else {
      // Three strings the width of one row and three procedures that each read one plane, matching
      // EncodeColor's red, green, blue order per row; "true 3" tells colorimage there is one
      // procedure per component.
      for (const char* plane : {"r", "g", "b"}) Line(stream, std::string("/") + plane + "str " + w + " string def");
      for (const char* plane : {"r", "g", "b"})
        Line(stream, std::string("{currentfile /ASCII85Decode filter /RunLengthDecode filter ") + plane +
                         "str readstring pop}");
      Line(stream, "true 3");
    }
    WritePageData(stream, "colorimage", data);
    return;
  }
  const uint8_t compression = params.PsCompression;
  if (compression == 1 || compression == 2) {
    // A two-dimensional Group 3 page codes every row after the first in two
    // dimensions, so K names them all.
    const std::string k = compression == 1 ? "-1" : h;
    Line(stream, "currentfile /ASCII85Decode filter << /K " + k + " /BlackIs1 true /Columns " + w + " /Rows " + h +
                     " /EndOfLine false /Uncompressed true /EncodedByteAlign false /EndOfBlock false >> "
                     "/CCITTFaxDecode filter");
  } else {
    Line(stream, "currentfile /ASCII85Decode filter /RunLengthDecode filter");
  }
  WritePageData(stream, "image", data);
}

// Normalises params in place, and the caller sees the change: grey deeper than one bit becomes
// three 8-bit samples, and more than three samples become three. It returns 0 and writes nothing
// unless the bitmap is ie1g for one sample or ie24RGB for three. Example: SamplesPerPixel 1 with
// BitsPerSample 8 becomes 3 and 8, so an ie8g bitmap returns 0.
int64_t EncodePSImageData(TMemoryStream& data, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRecord& progress) {
  if (params.SamplesPerPixel == 1 && params.BitsPerSample > 1) params.SamplesPerPixel = 3, params.BitsPerSample = 8;
  if (params.SamplesPerPixel > 3) params.SamplesPerPixel = 3;
  if (params.SamplesPerPixel == 1) {
    if (bitmap.PixelFormat() != ie1g) return 0;
    return EncodeBilevel(data, bitmap, params.PsCompression, progress);
  }
  if (bitmap.PixelFormat() != ie24RGB) return 0;
  return EncodeColor(data, bitmap, params, progress);
}

// Hands the document's begin, add-page and end steps to WriteOnePageDocument as callbacks.
void WritePSStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRecord& progress) {
  WriteOnePageDocument(
      bitmap, progress, [&] { return BeginPSDocument(stream, params); },
      [&](TPSDocument& document) { AddPSPage(document, stream, bitmap, progress, params); },
      [&](std::unique_ptr<TPSDocument> document) { EndPSDocument(std::move(document), stream); });
}

TIEFormatDescriptor PSFormat() { return PageFormatDescriptor(ioPS, "PostScript Level 2", "PS;EPS", 140, WritePSStream); }

// Wraps an open document so that closing it writes the trailer through EndPSDocument.
std::unique_ptr<TIEOpenOutput> PSOutput(std::unique_ptr<TPSDocument> document) {
  return std::make_unique<TOpenPageDocument<TPSDocument>>(
      std::move(document),
      [](std::unique_ptr<TPSDocument> d, TStream& stream, TIOParamsVals&) { EndPSDocument(std::move(d), stream); });
}
