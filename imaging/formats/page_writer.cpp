/*
 * Picks the bitmap a PostScript or PDF page is written from, and builds the write-only registry
 * entry those page formats share. PageBitmap runs before any pixel is written: other pixel formats
 * go through a 24-bit copy the caller owns, and the sample layout goes into params.
 * PageFormatDescriptor adapts a plain write function to the registry's argument record.
 */
#include "imaging/formats/page_writer.h"

#include "imaging/core/ie_bitmap.h"
#include "imaging/io/io_params.h"

TIEBitmap* PageBitmap(TIEBitmap& source, std::unique_ptr<TIEBitmap>& copy, TIOParamsVals& params,
                      TProgressRecord& progress) {
  TIEBitmap* bitmap = &source;
  const TIEBitmapFormat f = source.PixelFormat();
  if (f != ie1g && f != ie24RGB) {
    copy = TIEBitmap::CreateCopy(source);
    copy->SetPixelFormat(ie24RGB);
    // A conversion that does not end in 24-bit RGB gives null, which is then refused as an empty
    // picture.
    bitmap = copy->PixelFormat() == ie24RGB ? copy.get() : nullptr;
  }
  if (bitmap == nullptr || bitmap->IsEmpty()) {
    progress.Refuse(kRefusedEmptyPicture);
    return nullptr;
  }
  const bool bilevel = bitmap->PixelFormat() == ie1g;
  // A bilevel page gives 1 bit and 1 sample; any other page gives 8 bits and 3 samples.
  params.BitsPerSample = bilevel ? 1 : 8;
  params.SamplesPerPixel = bilevel ? 1 : 3;
  return bitmap;
}

TIEFormatDescriptor PageFormatDescriptor(TImageFileType type, const char* fullName, const char* suffixes,
                                         int saveOrder, TPageDocumentWrite write) {
  // The lambda captures write by value and unpacks the argument record into its four parameters.
  return {
      .FileType = type,
      .FullName = fullName,
      .Suffixes = suffixes,
      .Access = ieaWrite,
      .Write = [write](TIEFormatWriteArgs& a) { write(a.Stream, a.Bitmap, a.Params, a.Progress); },
      .SaveOptions = {iesConvert24},
      .SaveOpenFailure = ieofKeepFlag,
      .SaveOrder = saveOrder,
      .SaveSuffixes = suffixes,
  };
}
