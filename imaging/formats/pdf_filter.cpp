/*
 * Turns bitmaps into PDF pages, each made of an image XObject stream, a content stream that scales
 * and places it, and a page object. Single-bit bitmaps are stored as gray with PackBits, CCITT
 * fax, LZW or no coding; others are stored as 8-bit colour with JPEG, LZW or no coding.
 * CreatePDFDocument sets up the catalog and one resources dictionary shared by every page, whose
 * XObject dictionary AddPage fills with an /lmN entry per image. Pages are added after
 * CreatePDFDocument and before WritePDFDocument, which builds the page tree and info dictionary
 * and writes header, objects and trailer.
 */
#include "imaging/formats/pdf_filter.h"

#include <cstring>
#include <string>

#include "imaging/core/ie_bitmap.h"
#include "imaging/core/ie_utils.h"
#include "imaging/formats/fax_rows.h"
#include "imaging/formats/filter_rows.h"
#include "imaging/formats/jpeg_filter.h"
#include "imaging/formats/page_writer.h"
#include "imaging/io/io_params.h"
#include "imaging/io/io_types.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/sysutils.h"

namespace {

std::unique_ptr<TIEPDFNameObject> Name(const char* text) { return std::make_unique<TIEPDFNameObject>(text); }
std::unique_ptr<TIEPDFNumericObject> Number(double value) { return std::make_unique<TIEPDFNumericObject>(value); }

// The rows through the parameter set's LZW coder: one call a row, then the
// call that ends the data.
std::unique_ptr<TMemoryStream> LZWRows(TIEBitmap& bitmap, int64_t rowBytes, bool swapRedBlue,
                                       TIOParamsVals& params) {
  auto out = std::make_unique<TMemoryStream>();
  void* state = nullptr;
  // Each row is copied into this buffer so the byte swap never alters the bitmap itself.
  std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
  for (int r = 0; r < bitmap.Height(); ++r) {
    std::memcpy(row.data(), bitmap.ScanLine(r), size_t(rowBytes));
    if (swapRedBlue)
      for (int64_t x = 0; x + 2 < rowBytes; x += 3) std::swap(row[size_t(x)], row[size_t(x + 2)]);
    // The coder's state pointer carries across calls, so rows must go through in order, top to
    // bottom.
    params.TiffLZWEncoder(row.data(), rowBytes, out.get(), state);
  }
  // The null, zero-length call ends the coded data and must come after the last row.
  params.TiffLZWEncoder(nullptr, 0, out.get(), state);
  return out;
}

std::vector<uint8_t> PlainRows(TIEBitmap& bitmap, int64_t rowBytes, bool swapRedBlue) {
  std::vector<uint8_t> data(size_t(rowBytes * bitmap.Height()));
  for (int r = 0; r < bitmap.Height(); ++r) {
    // Rows are packed back to back with no padding, e.g. rowBytes 2 and height 3 give 6 bytes, row
    // 1 starting at byte 2.
    uint8_t* row = data.data() + r * rowBytes;
    std::memcpy(row, bitmap.ScanLine(r), size_t(rowBytes));
    if (swapRedBlue)
      for (int64_t x = 0; x + 2 < rowBytes; x += 3) std::swap(row[x], row[x + 2]);
  }
  return data;
}

void FaxParameters(TIEPDFDictionaryObject& dict, int k, int width, int height) {
  auto parms = std::make_unique<TIEPDFDictionaryObject>();
  parms->Add("K", Number(k));
  parms->Add("BlackIs1", std::make_unique<TIEPDFBooleanObject>(true));
  parms->Add("Columns", Number(width));
  parms->Add("Rows", Number(height));
  parms->Add("EndOfLine", std::make_unique<TIEPDFBooleanObject>(false));
  parms->Add("Uncompressed", std::make_unique<TIEPDFBooleanObject>(true));
  parms->Add("EncodedByteAlign", std::make_unique<TIEPDFBooleanObject>(false));
  parms->Add("EndOfBlock", std::make_unique<TIEPDFBooleanObject>(false));
  dict.Add("Filter", Name("CCITTFaxDecode"));
  dict.Add("DecodeParms", std::move(parms));
}

void BilevelImage(TIEPDFStreamObject& image, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRecord& progress) {
  TIEPDFDictionaryObject& dict = image.Dictionary();
  const int width = bitmap.Width(), height = bitmap.Height();
  // Rounds the width up to whole bytes, e.g. width 10 gives 2 bytes a row.
  const int64_t rowBytes = (int64_t(width) + 7) / 8;
  // A bilevel image cannot be JPEG-coded, so code 4 falls back to code 3; the change is written
  // into params and stays there for later pages.
  if (params.PdfCompression == 4) params.PdfCompression = 3;
  const uint8_t compression = params.PdfCompression;
  if (compression == 1) {
    std::vector<uint8_t> rows = PlainRows(bitmap, rowBytes, false);
    // The buffer is sized for PackBits' worst case, then cut to the length the coder reports.
    std::vector<uint8_t> packed(size_t(PackBitsEncodedBound(int64_t(rows.size()))));
    packed.resize(size_t(PackBitsEncode(rows.data(), int64_t(rows.size()), packed.data())));
    image.SetData(std::move(packed));
    auto filters = std::make_unique<TIEPDFArrayObject>();
    filters->Add(Name("RunLengthDecode"));
    dict.Add("Filter", std::move(filters));
  } else if (compression == 2 || compression == 3) {
    // A two-dimensional Group 3 image codes every row after the first in two
    // dimensions, so K names them all.
    const int k = compression == 2 ? -1 : height;
    // K is -1 for code 2 and the row count for code 3, and the same K goes into DecodeParms so the
    // reader decodes the way the data was coded.
    std::vector<uint8_t> fax = EncodeFaxBitmap(bitmap, k, progress);
    // Pads the fax data with zero bytes to a multiple of four, e.g. 10 bytes become 12.
    fax.resize((fax.size() + 3) / 4 * 4, 0);
    image.SetData(std::move(fax));
    FaxParameters(dict, k, width, height);
  } else if (compression == 5 && params.TiffLZWEncoder) {
    image.SetData(LZWRows(bitmap, rowBytes, false, params));
    dict.Add("Filter", Name("LZWDecode"));
  } else {
    // No coding (also for codes without one, or LZW without a coder).
    image.SetData(PlainRows(bitmap, rowBytes, false));
  }
  dict.Add("ColorSpace", Name("DeviceGray"));
  dict.Add("BitsPerComponent", Number(1));
}

void JpegImage(TIEPDFStreamObject& image, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRecord& progress) {
  TIEPDFDictionaryObject& dict = image.Dictionary();
  auto jpeg = std::make_unique<TMemoryStream>();
  // The whole JPEG file goes into the stream unchanged, since DCTDecode reads it as-is.
  WriteJpegStream(*jpeg, bitmap, params, progress);
  image.SetData(std::move(jpeg));
  dict.Add("Filter", Name("DCTDecode"));
  // The PDF colour space follows the colour space the JPEG was written in, so the two always
  // agree.
  if (params.JpegColorSpace == jcsGrey) {
    dict.Add("ColorSpace", Name("DeviceGray"));
  } else if (params.JpegColorSpace == jcsCMYK || params.JpegColorSpace == jcsYCCK) {
    // Our CMYK JPEGs hold inverted inks, as Adobe's do (the codec writes its
    // Adobe marker): the decode array turns them back into ink amounts.
    dict.Add("ColorSpace", Name("DeviceCMYK"));
    auto decode = std::make_unique<TIEPDFArrayObject>();
    // One [1 0] pair for each of the four inks.
    for (int i = 0; i < 4; ++i) {
      decode->Add(Number(1));
      decode->Add(Number(0));
    }
    dict.Add("Decode", std::move(decode));
  } else {
    dict.Add("ColorSpace", Name("DeviceRGB"));
  }
}

void ColorImage(TIEPDFStreamObject& image, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRecord& progress) {
  TIEPDFDictionaryObject& dict = image.Dictionary();
  // Three bytes a pixel, e.g. width 100 gives 300 bytes a row.
  const int64_t rowBytes = int64_t(bitmap.Width()) * 3;
  if (params.PdfCompression == 4) {
    JpegImage(image, bitmap, params, progress);
  } else {
    if (params.PdfCompression == 5 && params.TiffLZWEncoder) {
      image.SetData(LZWRows(bitmap, rowBytes, true, params));
      dict.Add("Filter", Name("LZWDecode"));
    } else {
      image.SetData(PlainRows(bitmap, rowBytes, true));
    }
    dict.Add("ColorSpace", Name("DeviceRGB"));
  }
  // Set on both branches, JPEG included, since every colour image here has 8-bit components.
  dict.Add("BitsPerComponent", Number(8));
}

// Pads to two digits for the date string, e.g. 7 gives "07", 12 gives "12".
std::string TwoDigits(int v) { return (v < 10 ? "0" : "") + std::to_string(v); }

}  // namespace

std::unique_ptr<TPDFDocument> CreatePDFDocument() {
  auto document = std::make_unique<TPDFDocument>();
  document->Catalog = AddPDFCatalog(document->Objects);
  document->Resources = std::make_unique<TIEPDFDictionaryObject>();
  // The document keeps owning this dictionary while it is also registered in the object list
  // below.
  document->Resources->OwnedElsewhere = true;
  auto procSet = std::make_unique<TIEPDFArrayObject>();
  procSet->Add(Name("PDF"));
  procSet->Add(Name("ImageB"));
  document->Resources->Add("ProcSet", std::move(procSet));
  auto xobjects = std::make_unique<TIEPDFDictionaryObject>();
  // The raw pointer stays valid after the move because the resources dictionary owns the XObject
  // dictionary for the document's life.
  document->XObjects = xobjects.get();
  document->Resources->Add("XObject", std::move(xobjects));
  AddPDFIndirect(document->Objects, document->Resources.get());
  return document;
}

namespace {

// keepInMemory: a one-page document is written straight after its page is
// added, so its image need not wait in a temporary file.
void AddPage(TPDFDocument& document, TIEBitmap& source, TIOParamsVals& params, TProgressRecord& progress,
             bool keepInMemory) {
  std::unique_ptr<TIEBitmap> copy;
  // PageBitmap may fill copy with a converted bitmap; copy owns it until this call ends, and a
  // null result skips the page.
  TIEBitmap* bitmap = PageBitmap(source, copy, params, progress);
  if (bitmap == nullptr) return;
  const int width = bitmap->Width(), height = bitmap->Height();
  const bool bilevel = bitmap->PixelFormat() == ie1g;

  auto image = std::make_unique<TIEPDFStreamObject>();
  if (bilevel) BilevelImage(*image, *bitmap, params, progress);
  else ColorImage(*image, *bitmap, params, progress);
  TIEPDFDictionaryObject& dict = image->Dictionary();
  // Type and Subtype are put at the front so they are written before the entries the image helpers
  // added.
  dict.Insert(0, "Type", Name("XObject"));
  dict.Insert(1, "Subtype", Name("Image"));
  dict.Add("Width", Number(width));
  dict.Add("Height", Number(height));
  // The image is registered before it may move to a temporary file, so it gets its object number
  // first.
  AddPDFIndirect(document.Objects, image.get());
  if (!keepInMemory) image->MoveToTempFile();
  // The reference stays valid after the move into Images, because moving a unique_ptr keeps the
  // object where it is.
  TIEPDFStreamObject& placed = *image;
  document.Images.push_back(std::move(image));

  int scaledWidth = 1, scaledHeight = 1;
  ScaleToFit(width, height, params.PdfPaperWidth, params.PdfPaperHeight, scaledWidth, scaledHeight);
  // The count after the push makes names start at lm1 and stay unique for each page.
  const std::string n = std::to_string(document.Images.size());
  // PDF's origin is bottom-left, so moving up by paper height minus image height puts the image at
  // the top-left, e.g. paper 595×842 and image 595×400 give "595 0 0 400 0 442 cm".
  const std::string text = "q\n" + std::to_string(scaledWidth) + " 0 0 " + std::to_string(scaledHeight) + " 0 " +
                           std::to_string(params.PdfPaperHeight - scaledHeight) + " cm\n/lm" + n + " Do\nQ";
  auto content = std::make_unique<TIEPDFStreamObject>(text.data(), int64_t(text.size()));
  AddPDFIndirect(document.Objects, content.get());
  const int32_t contentNumber = content->ObjectNumber;
  document.Contents.push_back(std::move(content));

  // This key must match the /lmN name the content stream draws with Do.
  document.XObjects->Add("lm" + n, std::make_unique<TIEPDFRefObject>(placed.ObjectNumber, 0));
  auto mediaBox = std::make_unique<TIEPDFArrayObject>();
  mediaBox->Add(Number(0));
  mediaBox->Add(Number(0));
  mediaBox->Add(Number(params.PdfPaperWidth));
  mediaBox->Add(Number(params.PdfPaperHeight));
  document.PageObjects.push_back(AddPDFPageObject(document.Objects, document.Pages, document.Resources.get(),
                                                  contentNumber, std::move(mediaBox)));
}

}  // namespace

void AddPDFPage(TPDFDocument& document, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRecord& progress) {
  AddPage(document, bitmap, params, progress, false);
}

void WritePDFDocument(std::unique_ptr<TPDFDocument> document, TStream& stream, TIOParamsVals& params) {
  if (!document) return;
  // The pages tree is kept alive in this local until the objects are written.
  std::unique_ptr<TIEPDFDictionaryObject> pages = AddPDFPages(document->Objects, document->Pages);
  auto info = std::make_unique<TIEPDFDictionaryObject>();
  const std::pair<const char*, const std::string*> texts[] = {
      {"Title", &params.PdfTitle},     {"Author", &params.PdfAuthor},   {"Subject", &params.PdfSubject},
      {"Keywords", &params.PdfKeywords}, {"Creator", &params.PdfCreator}, {"Producer", &params.PdfProducer}};
  // Only non-empty texts get an entry, so an empty title adds no Title key.
  for (const auto& [key, text] : texts)
    if (!text->empty()) info->Add(key, std::make_unique<TIEPDFStringObject>(*text));
  const TDateTime now = Now();
  uint16_t y, mo, d, h, mi, s, ms;
  DecodeDate(now, y, mo, d);
  DecodeTime(now, h, mi, s, ms);
  // Builds the PDF date form D: followed by year, month, day, hour, minute and second, each after
  // the year padded to two digits.
  info->Add("CreationDate", std::make_unique<TIEPDFStringObject>("D:" + std::to_string(y) + TwoDigits(mo) +
                                                                 TwoDigits(d) + TwoDigits(h) + TwoDigits(mi) +
                                                                 TwoDigits(s)));
  // The info dictionary is registered last, after every page object, and the trailer is given it
  // to point at.
  AddPDFIndirect(document->Objects, info.get());
  WritePDFHeader(stream);
  WritePDFObjects(stream, document->Objects);
  WritePDFTrailer(stream, document->Objects, *info);
}

void WritePDFStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRecord& progress) {
  // Each step is passed as a callback, and the page is kept in memory because the document is
  // written straight after.
  WriteOnePageDocument(
      bitmap, progress, [] { return CreatePDFDocument(); },
      [&](TPDFDocument& document) { AddPage(document, bitmap, params, progress, true); },
      [&](std::unique_ptr<TPDFDocument> document) { WritePDFDocument(std::move(document), stream, params); });
}

TIEFormatDescriptor PDFFormat() { return PageFormatDescriptor(ioPDF, "Adobe PDF", "PDF", 150, WritePDFStream); }

std::unique_ptr<TIEOpenOutput> PDFOutput(std::unique_ptr<TPDFDocument> document) {
  // WritePDFDocument is handed over as the step that writes the document when the paged output
  // finishes.
  return std::make_unique<TOpenPageDocument<TPDFDocument>>(std::move(document), WritePDFDocument);
}
