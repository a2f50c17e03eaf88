#pragma once
// What the PostScript and PDF writers share: the page's bitmap, the write of a
// one-page document through the one edge, the document a component keeps open
// across saves, and their registry entry (write-only, converted to 24 bits).
#include <functional>
#include <memory>
#include <utility>

#include "imaging/core/ie_bitmap.h"
#include "imaging/io/filter_edge.h"
#include "imaging/io/format_descriptor.h"
#include "imaging/io/image_lib_io.h"

class TIOParamsVals;
class TStream;

// The bitmap a page shows: bilevel and 24-bit pictures as they are, any other
// format through a 24-bit copy held in copy. Its samples go to params before
// any line names them (one of 1 bit bilevel, else three of 8 bits). Null, and
// progress refused, when there is no picture.
TIEBitmap* PageBitmap(TIEBitmap& bitmap, std::unique_ptr<TIEBitmap>& copy, TIOParamsVals& params,
                      TProgressRecord& progress);

// A document of one page: an empty picture is refused; otherwise begin makes
// the document, add puts the page in and end writes it out, unless the page
// was refused. Nothing leaves it but the refusal.
template <class Begin, class Add, class End>
void WriteOnePageDocument(TIEBitmap& bitmap, TProgressRecord& progress, Begin begin, Add add, End end) {
  FilterEdge(progress, [&] {
    if (bitmap.IsEmpty() || bitmap.Width() <= 0 || bitmap.Height() <= 0) return progress.Refuse(kRefusedEmptyPicture);
    auto document = begin();
    add(*document);
    if (progress.Refusal != nullptr || progress.Aborted()) return;
    end(std::move(document));
  });
}

// An open document that TImageLibIO holds across saves and ends with finish.
template <class Document>
class TOpenPageDocument : public TIEOpenOutput {
public:
  using TFinish = void (*)(std::unique_ptr<Document> document, TStream& stream, TIOParamsVals& params);
  TOpenPageDocument(std::unique_ptr<Document> document, TFinish finish)
      : FDocument(std::move(document)), FFinish(finish) {}
  void Finish(TStream& stream, TIOParamsVals& params) override { FFinish(std::move(FDocument), stream, params); }

private:
  std::unique_ptr<Document> FDocument;
  TFinish FFinish;
};

using TPageDocumentWrite = void (*)(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params,
                                    TProgressRecord& progress);

// The registry entry of a page format written by write.
TIEFormatDescriptor PageFormatDescriptor(TImageFileType type, const char* fullName, const char* suffixes,
                                         int saveOrder, TPageDocumentWrite write);
