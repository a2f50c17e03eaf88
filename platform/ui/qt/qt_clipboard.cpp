#include "platform/ui/qt/qt_clipboard.h"

#include <QAbstractNativeEventFilter>
#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QMimeData>
#include <QThread>
#if defined(QV_HAVE_XCB) && !QT_CONFIG(xcb)
#undef QV_HAVE_XCB  // a Qt without its X platform
#endif
#ifdef QV_HAVE_XCB
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include "platform/ui/qt/x_selection_fetch.h"
#include "platform/ui/qt/x_selection_sender.h"
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "platform/graphics/dib_header.h"
#include "platform/rtl/fork_count.h"
#include "platform/rtl/byte_order.h"
#include "platform/ui/qt/qt_backend.h"
#include "platform/win/clipboard.h"
#include "platform/win/global_memory.h"

namespace {

const QString kPrivateMime = QStringLiteral("application/x-quorvane-");
const QString kPngMime = QStringLiteral("image/png");
const QString kBmpMime = QStringLiteral("image/bmp");
const QString kJpegMime = QStringLiteral("image/jpeg");
// The picture files another program may offer that the paste reads with the
// library's own readers (besides PNG), as they are offered.
const QString kFileMimes[] = {kBmpMime, kJpegMime, QStringLiteral("image/tiff"), QStringLiteral("image/gif")};

std::atomic<uint64_t> gAsks{0};
std::atomic<int64_t> gPngBytes{0};
std::atomic<uint64_t> gMadeOnWindow{0};

// What the desktop's clipboard holds now; each ask is a round trip to the
// desktop, so they are counted.
const QMimeData* AskDesktop() {
  ++gAsks;
  return QGuiApplication::clipboard()->mimeData();
}

bool OnQtThread() {
  return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

// The 14-byte header that makes a packed DIB of dibSize bytes a BMP file: it
// says where the pixels start, which the DIB's own header (read by the one DIB
// header reader from its first startSize bytes) tells. Empty for a DIB that is
// not one.
std::vector<uint8_t> BmpHeadOfDib(const uint8_t* dib, size_t startSize, size_t dibSize) {
  TDibHeader header;
  if (!dib || ReadDibHeader(dib, std::min(startSize, dibSize), header) != drNone) return {};
  const uint64_t offset = 14 + header.BitsOffset();
  const uint64_t size = 14 + uint64_t(dibSize);
  if (offset > size || size > 0x7FFFFFFF) return {};
  std::vector<uint8_t> head(14, 0);
  head[0] = 'B';
  head[1] = 'M';
  WriteLE32(&head[2], uint32_t(size));
  WriteLE32(&head[10], uint32_t(offset));
  return head;
}

// A BMP file of a packed DIB.
QByteArray BmpFromDib(const uint8_t* dib, size_t dibSize) {
  const std::vector<uint8_t> head = BmpHeadOfDib(dib, dibSize, dibSize);
  if (head.empty()) return {};
  QByteArray file(static_cast<qsizetype>(head.size() + dibSize), Qt::Uninitialized);
  std::memcpy(file.data(), head.data(), head.size());
  std::memcpy(file.data() + head.size(), dib, dibSize);
  return file;
}

std::vector<uint8_t> Bytes(const QByteArray& a, int skip = 0) {
  if (a.size() <= skip) return {};
  return std::vector<uint8_t>(a.begin() + skip, a.end());
}

QByteArray ToQt(const uint8_t* bytes, size_t size) {
  return QByteArray(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(size));
}

QByteArray ToQt(const std::vector<uint8_t>& bytes) { return ToQt(bytes.data(), bytes.size()); }

std::string FormatName(UINT format) {
  char name[256];
  int n = GetClipboardFormatName(format, name, sizeof name);
  return n > 0 ? std::string(name, static_cast<size_t>(n)) : std::string();
}

// The text of a text format's bytes, up to its terminator.
QString TextOf(UINT format, const std::vector<uint8_t>& d) {
  if (format == CF_TEXT) {
    size_t end = 0;
    while (end < d.size() && d[end]) ++end;
    return QString::fromUtf8(reinterpret_cast<const char*>(d.data()), static_cast<qsizetype>(end));
  }
  std::u16string wide;
  for (size_t i = 0; i + 1 < d.size(); i += 2) {
    char16_t c = static_cast<char16_t>(ReadLE16(&d[i]));
    if (!c) break;
    wide.push_back(c);
  }
  return QString::fromStdU16String(wide);
}

// A PNG of a picture offered in another format (one that may hold alpha, as
// a DIB does not), fast rather than small.
std::vector<uint8_t> PngOf(const QImage& image) {
  if (image.isNull()) return {};
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "png");
  writer.setCompression(1);
  return writer.write(image) ? Bytes(png) : std::vector<uint8_t>();
}

// A DIB's PNG for a copy that has no better source.
std::vector<uint8_t> PngFromDib(const uint8_t* dib, size_t size) {
  return PngOf(QImage::fromData(BmpFromDib(dib, size), "BMP"));
}

// A PNG made once and shared by whoever sends it, never copied for them;
// null where there is none.
using TPngBytes = std::shared_ptr<const std::vector<uint8_t>>;

// The PNG of what the program copied: made once, on a worker thread, and given
// to every program that asks; a request that comes before it is made waits for
// that one encoding. An encoding that fails leaves the job without a PNG: the
// desktop is then offered the other formats only.
class TPngJob {
public:
  ~TPngJob() { gPngBytes -= Size(FPng); }
  void Finish(TPngBytes png) {
    std::lock_guard<std::mutex> lock(FLock);
    FPng = Size(png) ? std::move(png) : nullptr;
    gPngBytes += Size(FPng);
    FDone = true;
    FFinished.notify_all();
  }
  TPngBytes Wait() {
    std::unique_lock<std::mutex> lock(FLock);
    FFinished.wait(lock, [&] { return FDone; });
    return FPng;
  }
  bool Pending() {
    std::lock_guard<std::mutex> lock(FLock);
    return !FDone;
  }
  bool Failed() {
    std::lock_guard<std::mutex> lock(FLock);
    return FDone && !FPng;
  }
  // The PNG is let go of, as if it had never been made.
  void Drop() {
    std::lock_guard<std::mutex> lock(FLock);
    gPngBytes -= Size(FPng);
    FPng = nullptr;
  }

private:
  static int64_t Size(const TPngBytes& png) { return png ? int64_t(png->size()) : 0; }
  std::mutex FLock;
  std::condition_variable FFinished;
  bool FDone = false;
  TPngBytes FPng;
};

// The bytes of the source format, read where the store holds them (shared,
// so neither copied nor taken from under the encoding when another program
// copies meanwhile), and encoded.
std::vector<uint8_t> EncodeHeld(UINT source, DWORD sequence) {
  TClipboardBytes bytes;
  if (!ShareClipboardItem(source, sequence, bytes)) return {};
  if (source == CF_DIB && !HasClipboardPngEncoder(source)) return PngFromDib(bytes.Data, bytes.Size);
  return EncodeClipboardPng(source, bytes.Data, bytes.Size);
}

// What the program copied, as the desktop offers it: text at once, everything
// else read from our store when a program asks for it, so nothing is held
// twice; the PNG is the one encoding of the job.
class TOfferedClipboard : public QMimeData {
public:
  explicit TOfferedClipboard(DWORD sequence) : FSequence(sequence) {}
  void Offer(const QString& mime, UINT format) { FLazy.push_back({mime, format}); }
  void OfferPng(std::shared_ptr<TPngJob> job) { FPng = std::move(job); }
  bool OffersPng() const {
    return FPng || std::any_of(FLazy.begin(), FLazy.end(), [](const auto& l) { return l.first == kPngMime; });
  }
  // Its PNG is still being made.
  bool PngPending() const { return FPng && FPng->Pending(); }
  // The format of our store offered as mime, read when a program asks for
  // it; 0 for none.
  UINT LazyFormat(const QString& mime) const {
    for (const auto& [lazy, format] : FLazy)
      if (lazy == mime) return format;
    return 0;
  }
  DWORD Sequence() const { return FSequence; }
  // Its PNG once made, without waiting for it; null while it is being made.
  TPngBytes PngMade() const { return FPng && !FPng->Pending() ? FPng->Wait() : nullptr; }
#ifdef QV_HAVE_XCB
  // What another program asking for mime is answered with, for the sender:
  // the PNG made, the bytes the store holds, shared rather than copied, or
  // those it writes as they are sent (a big picture's DIB); a DIB with a BMP
  // file's header ahead. Nothing is made here: where the data is still to be
  // made (see DataPending) or could not be, there is none. Not ours for a
  // type Qt makes (text, the list of targets).
  struct TAnswer {
    bool Ours = false;
    std::shared_ptr<const TSelectionAnswer> Data;
  };
  TAnswer Answer(const QString& mime) const {
    TAnswer answer;
    if (FPng && mime == kPngMime) {
      answer.Ours = true;
      TPngBytes png = PngMade();
      if (!png) return answer;
      auto data = std::make_shared<TSelectionAnswer>();
      data->Body = png->data();
      data->BodySize = png->size();
      data->Keep = std::move(png);
      answer.Data = std::move(data);
      return answer;
    }
    const UINT format = LazyFormat(mime);
    if (!format) return answer;
    answer.Ours = true;
    auto data = std::make_shared<TSelectionAnswer>();
    TClipboardBytes bytes;
    TClipboardStream stream;
    if (IsClipboardDataHeld(format, FSequence) && ShareClipboardItem(format, FSequence, bytes)) {
      data->Body = bytes.Data;
      data->BodySize = bytes.Size;
      data->Keep = std::move(bytes.Keep);
    } else if (StreamClipboardItem(format, FSequence, false, stream)) {
      data->BodySize = stream.Size;
      data->Write = std::move(stream.Write);
    } else {
      return answer;
    }
    if (format == CF_DIB) {
      // Its header, from the DIB's own (the start of the bytes written where
      // they are not held).
      std::vector<uint8_t> start;
      if (data->Write) {
        start.resize(std::min(data->BodySize, kDibPrefixBytes));
        data->Write(0, start.size(), start.data());
      }
      data->Head = BmpHeadOfDib(data->Write ? start.data() : data->Body, data->Write ? start.size() : data->BodySize,
                                data->BodySize);
      if (data->Head.empty()) return answer;
    }
    answer.Data = std::move(data);
    return answer;
  }
#endif

  QStringList formats() const override {
    QStringList list;
    if (FPng && !FPng->Failed()) list << kPngMime;
    for (const auto& [mime, format] : FLazy) list << mime;
    return list + QMimeData::formats();
  }
  bool hasFormat(const QString& mime) const override { return formats().contains(mime); }

protected:
  QVariant retrieveData(const QString& mime, QMetaType type) const override {
    if (FPng && mime == kPngMime) {
      const TPngBytes png = FPng->Wait();
      if (!png) return QByteArray();
      // Qt takes its own copy. Where memory runs out for it, the PNG is left
      // out, and the other formats are what is offered.
      try {
        return ToQt(*png);
      } catch (const std::bad_alloc&) {
        FPng->Drop();
        return QByteArray();
      }
    }
    // A reader in this process (QClipboard::image) asks for the picture
    // itself; other programs are not offered it, as Qt would then encode it
    // into every format it knows, here, at each request.
    if (FPng && mime == QStringLiteral("application/x-qt-image")) {
      const TPngBytes png = FPng->Wait();
      return png ? QImage::fromData(png->data(), int(png->size()), "PNG") : QImage();
    }
    for (const auto& [lazy, format] : FLazy) {
      if (lazy != mime) continue;
      TClipboardBytes bytes;
      if (OnQtThread() && !IsClipboardDataHeld(format, FSequence)) ++gMadeOnWindow;
      if (!ShareClipboardItem(format, FSequence, bytes)) return QByteArray();
      return format == CF_DIB ? BmpFromDib(bytes.Data, bytes.Size) : ToQt(bytes.Data, bytes.Size);
    }
    return QMimeData::retrieveData(mime, type);
  }

private:
  DWORD FSequence;
  std::vector<std::pair<QString, UINT>> FLazy;
  std::shared_ptr<TPngJob> FPng;
};

// The worker threads that encode; each says when it is done, so that finished
// ones are joined at the next start and every one before the end.
class TEncoders {
public:
  ~TEncoders() { JoinAll(); }
  // finished is called on the worker once the job has its PNG or has failed.
  std::shared_ptr<TPngJob> Start(UINT source, DWORD sequence, std::function<void()> finished) {
    Reap();
    auto job = std::make_shared<TPngJob>();
    try {
      auto done = std::make_shared<std::atomic<bool>>(false);
      std::weak_ptr<TPngJob> offered = job;
      FWorkers.reserve(FWorkers.size() + 1);  // so that a started thread is always kept
      // The job is held by the offer alone: once another program copies, what
      // is made for it is dropped at once. Nothing the worker meets (memory
      // running out among it) leaves it: the job then fails.
      FWorkers.emplace_back(std::thread([offered, source, sequence, done, finished] {
                              TPngBytes png;
                              try {
                                if (!offered.expired())
                                  png = std::make_shared<const std::vector<uint8_t>>(EncodeHeld(source, sequence));
                              } catch (...) {
                                png = nullptr;
                              }
                              if (auto j = offered.lock()) j->Finish(std::move(png));
                              try {
                                finished();
                              } catch (...) {
                              }
                              *done = true;
                            }),
                            done);
    } catch (...) {
      job->Finish({});  // no worker to make it
    }
    return job;
  }
  // Has the store make a format's data on a worker (the pixels of a copy
  // still being written, a DIB made from them), so that it is found made
  // when asked for on the window's thread: where it is streamed, written as
  // it is sent where the store can (once it can), else made whole. The flag
  // says when the worker is done, then finished is called on it.
  std::shared_ptr<std::atomic<bool>> Prepare(UINT format, DWORD sequence, bool streamed,
                                             std::function<void()> finished) {
    Reap();
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
      FWorkers.reserve(FWorkers.size() + 1);
      FWorkers.emplace_back(std::thread([format, sequence, streamed, done, finished] {
                              try {
                                TClipboardStream stream;
                                TClipboardBytes bytes;
                                if (!streamed || !StreamClipboardItem(format, sequence, true, stream))
                                  ShareClipboardItem(format, sequence, bytes);
                              } catch (...) {
                              }
                              *done = true;
                              try {
                                finished();
                              } catch (...) {
                              }
                            }),
                            done);
    } catch (...) {
      *done = true;  // no worker: Qt makes it when asked
    }
    return done;
  }
  // Lets go of what on a worker: the last holder of a big PNG gives its
  // memory back there, not on the window's thread.
  void LetGo(std::shared_ptr<const void> what) {
    Reap();
    try {
      auto done = std::make_shared<std::atomic<bool>>(false);
      FWorkers.reserve(FWorkers.size() + 1);
      FWorkers.emplace_back(std::thread([what = std::move(what), done]() mutable {
                              what.reset();
                              *done = true;
                            }),
                            done);
    } catch (...) {
    }
  }
  void JoinAll() {
    for (auto& w : FWorkers) w.first.join();
    FWorkers.clear();
  }

private:
  void Reap() {
    for (auto it = FWorkers.begin(); it != FWorkers.end();) {
      if (!*it->second) {
        ++it;
        continue;
      }
      it->first.join();
      it = FWorkers.erase(it);
    }
  }
  std::vector<std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>> FWorkers;
};

// The most bytes taken from another program's copy (a 24-megapixel photo's
// raw bitmap with alpha is about 100 MB): a program that sends without end
// is refused, not given all the memory.
constexpr size_t kLargestPaste = size_t(1) << 30;

// A block of the bytes for the store; null for none, or no memory for them.
HANDLE Block(const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return nullptr;
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
  if (!block) return nullptr;
  std::memcpy(GlobalLock(block), bytes.data(), bytes.size());
  GlobalUnlock(block);
  return block;
}

// A packed DIB of the picture: 24-bit rows, bottom-up, as the program's
// readers of other programs' DIBs have always got them (their alpha, if any,
// comes with the PNG). Made straight into its bytes: a 24-megapixel picture
// is one allocation, not a buffer grown by small writes.
std::vector<uint8_t> DibOf(const QImage& image) {
  if (image.isNull()) return {};
  const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
  const uint32_t w = uint32_t(rgb.width()), h = uint32_t(rgb.height());
  const size_t row = (size_t(w) * 3 + 3) & ~size_t(3);
  std::vector<uint8_t> dib(40 + row * h, 0);
  uint8_t* header = dib.data();
  WriteLE32(header, 40);
  WriteLE32(header + 4, w);
  WriteLE32(header + 8, h);
  WriteLE16(header + 12, 1);
  WriteLE16(header + 14, 24);
  WriteLE32(header + 20, uint32_t(std::min<size_t>(row * h, 0xFFFFFFFFu)));
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* from = rgb.constScanLine(int(y));
    uint8_t* to = dib.data() + 40 + row * (h - 1 - y);
    for (uint32_t x = 0; x < w; ++x, from += 3, to += 3) {
      to[0] = from[2];
      to[1] = from[1];
      to[2] = from[0];
    }
  }
  return dib;
}

// The DIB of a BMP file: what follows its 14-byte file header, where the
// pixels follow the header and colours as a packed DIB has them; a file whose
// pixels lie elsewhere is read as a picture.
std::vector<uint8_t> DibOfBmp(std::vector<uint8_t> bmp) {
  if (bmp.size() <= 14 || bmp[0] != 'B' || bmp[1] != 'M') return {};
  TDibHeader header;
  if (ReadDibHeader(bmp.data() + 14, bmp.size() - 14, header) != drNone) return {};
  if (ReadLE32(&bmp[10]) != 14 + header.BitsOffset()) {
    if (bmp.size() > size_t(std::numeric_limits<int>::max())) return {};
    return DibOf(QImage::fromData(bmp.data(), int(bmp.size()), "BMP"));
  }
  bmp.erase(bmp.begin(), bmp.begin() + 14);
  return bmp;
}

// What another program offered on the desktop's clipboard when it took it,
// as the fetches of its formats need it on whatever thread reads them.
struct TDesktopOffer {
  QStringList Mimes;  // its formats, as Qt names them
#ifdef QV_HAVE_XCB
  xcb_window_t Owner = XCB_NONE;  // on X: the window it owns the clipboard with
  xcb_timestamp_t Since = 0;      // and since when, once Qt heard of it (the window's thread's)
#endif
  // A newer copy replaced it, or the mirror went: fetches of it stop.
  std::atomic<bool> Gone{false};
};

// The kinds of data our formats are made of.
enum TDesktopFormat : uint8_t { dfText, dfPng, dfDib, dfAsIs };

// The format Qt can read a picture from, best first: PNG, else another one
// offered (a program that offers JPEG or GIF only).
QString PictureMime(const QStringList& mimes) {
  if (mimes.contains(kPngMime)) return kPngMime;
  const QList<QByteArray> readable = QImageReader::supportedMimeTypes();
  for (const QString& mime : mimes)
    if (mime.startsWith(QStringLiteral("image/")) && readable.contains(mime.toLatin1())) return mime;
  return {};
}

// Text as CF_UNICODETEXT holds it: UTF-16 with its terminator.
TClipboardItem TextItem(const QMimeData* data) {
  std::u16string wide = data->text().toStdU16String();
  TClipboardItem item{CF_UNICODETEXT, {}};
  for (char16_t c : wide) {
    item.Data.push_back(static_cast<uint8_t>(c & 0xFF));
    item.Data.push_back(static_cast<uint8_t>(c >> 8));
  }
  item.Data.insert(item.Data.end(), {0, 0});
  return item;
}

// The bytes of one format as Qt gives them, on the window's thread: what the
// desktop's clipboard holds now, when it is still the offer's.
std::vector<uint8_t> BytesFromQt(const QMimeData* offered, TDesktopFormat kind, const QString& mime) {
  const QMimeData* data = AskDesktop();
  if (!data || data != offered) return {};
  switch (kind) {
    case dfText: return data->hasText() ? TextItem(data).Data : std::vector<uint8_t>();
    case dfDib: return DibOf(qvariant_cast<QImage>(data->imageData()));
    case dfPng:
      if (data->hasFormat(kPngMime)) return Bytes(data->data(kPngMime));
      return PngOf(qvariant_cast<QImage>(data->imageData()));
    case dfAsIs: return Bytes(data->data(mime));
  }
  return {};
}

// Runs work on the window's thread and gives its result: at once there, else
// through the window's loop, waited for until it ran or stopped says so (the
// loop may itself be waiting for the asking thread to end).
std::vector<uint8_t> RunOnQtThread(std::function<std::vector<uint8_t>()> work, const std::function<bool()>& stopped) {
  if (OnQtThread()) return work();
  struct TResult {
    std::mutex Lock;
    std::condition_variable Done;
    bool Ran = false;
    std::vector<uint8_t> Bytes;
  };
  auto result = std::make_shared<TResult>();
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return {};
  QMetaObject::invokeMethod(
      app,
      [result, work = std::move(work)] {
        std::vector<uint8_t> bytes;
        try {
          bytes = work();
        } catch (...) {
          bytes.clear();
        }
        std::lock_guard<std::mutex> lock(result->Lock);
        result->Bytes = std::move(bytes);
        result->Ran = true;
        result->Done.notify_all();
      },
      Qt::QueuedConnection);
  std::unique_lock<std::mutex> lock(result->Lock);
  while (!result->Done.wait_for(lock, std::chrono::milliseconds(50), [&] { return result->Ran; }))
    if (stopped()) return {};
  return std::move(result->Bytes);
}

#ifdef QV_HAVE_XCB
// The store's block, filled as the pieces come: grown in place (a big block
// is remapped, not copied), to the size announced at once.
class TBlockSink : public TFetchSink {
public:
  // Each piece also goes to the reader's request as it comes, where it takes
  // them.
  explicit TBlockSink(const TClipboardFetchRequest& request) : FPiece(request.Piece) {}
  ~TBlockSink() override {
    if (FBlock) GlobalFree(FBlock);
  }
  void Expect(size_t bytes) override { Room(bytes); }
  bool Append(const uint8_t* piece, size_t size) override {
    if (!size) return true;
    if (FSize + size > FRoom && !Room(std::max(FSize + size, FRoom + FRoom / 2))) return false;
    std::memcpy(static_cast<uint8_t*>(GlobalLock(FBlock)) + FSize, piece, size);
    GlobalUnlock(FBlock);
    FSize += size;
    if (FPiece) FPiece(piece, size);
    return true;
  }
  // The block of the bytes, cut to their size; null for none.
  HANDLE Take() {
    if (!FSize || (FSize != FRoom && !GlobalReAlloc(FBlock, FSize, 0))) return nullptr;
    return std::exchange(FBlock, nullptr);
  }

private:
  bool Room(size_t bytes) {
    if (bytes <= FRoom) return true;
    HGLOBAL grown = FBlock ? GlobalReAlloc(FBlock, bytes, 0) : GlobalAlloc(GMEM_MOVEABLE, bytes);
    if (!grown) return false;
    FBlock = grown;
    FRoom = bytes;
    return true;
  }
  std::function<void(const uint8_t*, size_t)> FPiece;
  HGLOBAL FBlock = nullptr;
  size_t FSize = 0, FRoom = 0;
};

TSelectionFetch SelectionFetchOf(const TDesktopOffer& offer, const QString& mime) {
  TSelectionFetch what;
  what.Owner = offer.Owner;
  what.Target = mime.toStdString();
  what.Largest = kLargestPaste;
  return what;
}

// The transfer as the reader's request is told of it: the size announced,
// the bytes come so far (0 as it begins), and, where the other program sent
// too slowly for the whole ever to come, what came in how long.
class TToldSink : public TFetchSink {
public:
  TToldSink(TFetchSink& sink, const TClipboardFetchRequest& request) : FSink(sink), FRequest(request) {
    if (FRequest.Came) FRequest.Came(0);
  }
  void Expect(size_t bytes) override {
    FSink.Expect(bytes);
    if (FRequest.Expect) FRequest.Expect(bytes);
  }
  bool Append(const uint8_t* piece, size_t size) override {
    if (!FSink.Append(piece, size)) return false;
    FCame += size;
    if (FRequest.Came) FRequest.Came(FCame);
    return true;
  }
  // Whether the fetch, begun with the sink, gave the bytes whole.
  bool Fetched(const TSelectionFetch& what, const std::function<bool()>& stopped) {
    const auto began = std::chrono::steady_clock::now();
    const TSelectionFetchResult result = FetchSelection(what, *this, stopped);
    if (result == sfTooSlow && FRequest.TooSlow)
      FRequest.TooSlow(FCame, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                      began).count());
    if ((result == sfQuiet || result == sfOwnerGone) && FRequest.SenderFailed)
      FRequest.SenderFailed(result == sfQuiet ? csfQuiet : csfGone, FCame);
    return result == sfDone;
  }

private:
  TFetchSink& FSink;
  const TClipboardFetchRequest& FRequest;
  size_t FCame = 0;
};

// The bytes of one format straight from the program that offers it.
std::vector<uint8_t> FetchOverX(const TDesktopOffer& offer, const QString& mime, const std::function<bool()>& stopped,
                                const TClipboardFetchRequest& request) {
  std::vector<uint8_t> bytes;
  TVectorSink sink(bytes);
  return TToldSink(sink, request).Fetched(SelectionFetchOf(offer, mime), stopped) ? bytes : std::vector<uint8_t>();
}

// One of our formats fetched over X: the offered bytes as they are, straight
// into the store's block, or, for a DIB, made of what is offered (a BMP's
// own, else a picture decoded here).
HANDLE BlockOverX(const TDesktopOffer& offer, TDesktopFormat kind, const QString& mime,
                  const std::function<bool()>& stopped, const TClipboardFetchRequest& request) {
  if (kind == dfAsIs || (kind == dfPng && offer.Mimes.contains(kPngMime))) {
    TBlockSink sink(request);
    return TToldSink(sink, request).Fetched(SelectionFetchOf(offer, mime), stopped) ? sink.Take() : nullptr;
  }
  if (kind == dfDib && offer.Mimes.contains(kBmpMime))
    return Block(DibOfBmp(FetchOverX(offer, kBmpMime, stopped, request)));
  const QString picture = PictureMime(offer.Mimes);
  if (picture.isEmpty()) return nullptr;
  const std::vector<uint8_t> bytes = FetchOverX(offer, picture, stopped, request);
  if (bytes.empty() || stopped() || bytes.size() > size_t(std::numeric_limits<int>::max())) return nullptr;
  const QImage image = QImage::fromData(bytes.data(), int(bytes.size()));
  return Block(kind == dfDib ? DibOf(image) : PngOf(image));
}
#endif

// How the store has one of our formats of the offer when it is first read:
// over X from any thread where the offering program is an X client (text
// aside, which Qt decodes in its many encodings), else from Qt on the
// window's thread.
TClipboardFetch FetchOf(std::shared_ptr<TDesktopOffer> offer, const QMimeData* offered, TDesktopFormat kind,
                        QString mime) {
  return [offer, offered, kind, mime](const TClipboardFetchRequest& request) -> HANDLE {
    const std::atomic<bool>* stop = request.Stop;
    const std::atomic<bool>* enough = request.Enough;
    const std::function<bool()> stopped = [offer, stop, enough] {
      return offer->Gone.load() || (stop && stop->load()) || (enough && enough->load());
    };
    if (stopped()) return nullptr;
#ifdef QV_HAVE_XCB
    if (offer->Owner != XCB_NONE && kind != dfText) return BlockOverX(*offer, kind, mime, stopped, request);
#endif
    const std::vector<uint8_t> bytes =
        RunOnQtThread([offered, kind, mime] { return BytesFromQt(offered, kind, mime); }, stopped);
    return stopped() ? nullptr : Block(bytes);
  };
}

#ifdef QV_HAVE_XCB
// On X, a program's request for data of our copy (its PNG, its BMP, the raw
// picture) is handed to the selection sender, which answers it on a thread
// of its own: Qt answers requests on the window's thread, and would hold the
// window while it made a big answer and wrote it piece by piece. One for data
// still being made (the PNG, the pixels of a big picture, the DIB made from
// them) is held here until it is; then each held request is sent back to the
// program's own clipboard window and handed over as it comes round.
//
// A request held while the program copied again is answered from what is
// offered then: Qt refuses a request whose time is older than its newest
// offer, so such a request reaches Qt with no time of its own (as xclip asks).
// One asked of the clipboard as it was before the program took it (its time
// older than that) is refused, as Qt would refuse it, and not held: no later
// copy of ours is what its program asked for.
//
// Qt answers the rest (the targets listed, text), and everything where the
// sender cannot be had (no connection of its own to the window's X server).
//
// The window of each requestor is watched while a request of its is held or
// on its way back: when it goes (its program ended), its requests are dropped,
// for no one will read their answers, and the X server gives its id to the
// next program that connects, which would take an answer sent to it for the
// answer to a request of its own.
class TPasteHold : public QAbstractNativeEventFilter {
public:
  // pending: whether the data now offered as a mime type is still being made
  // (false for one not offered), for the sender (streamed: data it may write
  // as it sends it is had) or for Qt (made whole); answer: what a request for
  // the mime type is answered with, the data made (see
  // TOfferedClipboard::Answer).
  using TAnswer = TOfferedClipboard::TAnswer;
  TPasteHold(std::function<bool(const QString& mime, bool streamed)> pending,
             std::function<TAnswer(const QString& mime)> answer)
      : FPending(std::move(pending)), FAnswer(std::move(answer)) {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    FConnection = x11 ? x11->connection() : nullptr;
    if (!FConnection) return;
    FClipboard = Atom("CLIPBOARD");
    FPng = Atom("image/png");
    // Qt has the X server tell it of each new owner of the clipboard, with the
    // time it took it: its notices say when our ownership began.
    xcb_query_extension_reply_t* fixes =
        xcb_query_extension_reply(FConnection, xcb_query_extension(FConnection, 6, "XFIXES"), nullptr);
    if (fixes && fixes->present) FOwnerNotice = fixes->first_event;
    std::free(fixes);
    if (FClipboard && FPng) QCoreApplication::instance()->installNativeEventFilter(this);
  }
  ~TPasteHold() override {
    if (FConnection) QCoreApplication::instance()->removeNativeEventFilter(this);
    // The program ends: whoever still waits is told there is nothing, also
    // one whose request was sent back and has not come round again (no loop
    // will read it now); not a window that went, whose id may be another's.
    // In a forked child the watch's connection is the parent's, which a round
    // trip would break into and closing would end: it is left alone.
    const bool forked = FWatch && FWatchForks != ForksSinceStart();
    if (!forked) HearWatched();
    for (const std::vector<THeld>* waiting : {&FHeld, &FSent})
      for (const THeld& held : *waiting) Refuse(held.Request);
    if (!FHeld.empty() || !FSent.empty()) xcb_flush(FConnection);
    if (FWatch && !forked) xcb_disconnect(FWatch);
    // The answers being sent are sent to their end first (see TSelectionSender).
    FSender.reset();
  }
  // The program put a newer offer on the desktop's clipboard; the watch is
  // tried again for it.
  void Offered() {
    ++FOffer;
    FWatchTried = false;
  }
  // The held requests go back to Qt; one for a PNG still being made (a newer
  // copy's) is held again.
  void Release() {
    if (FHeld.empty()) return;
    HearWatched();
    if (FHeld.empty()) return;
    for (const THeld& held : FHeld) Send(held.Request.owner, &held.Request, sizeof held.Request);
    FSent.insert(FSent.end(), FHeld.begin(), FHeld.end());
    FHeld.clear();
    xcb_flush(FConnection);
  }
  size_t Held() const { return FHeld.size(); }
  // Whether the last change of hands Qt heard of is the one by which owner
  // took the clipboard at since (0: when it did is not known yet, and is
  // taken from the notice).
  bool SameOwnership(xcb_window_t owner, xcb_timestamp_t& since) const {
    if (!FOwnerNotice || owner == XCB_NONE || FOwner != owner || (since && since != FOwnedSince)) return false;
    since = FOwnedSince;
    return true;
  }

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if (FOwnerNotice && (event->response_type & 0x7F) == FOwnerNotice) {
      TOwnerNotice notice;
      std::memcpy(&notice, message, sizeof notice);
      if (notice.Selection != FClipboard) return false;
      if (notice.Subtype == kNewOwner) {
        FOwnedSince = notice.SelectionTime;
        FOwner = notice.Owner;
      } else {
        FOwner = XCB_NONE;  // its owner's window or program went, and the copy with it
      }
      return false;
    }
    if ((event->response_type & 0x7F) != XCB_SELECTION_REQUEST) return false;
    auto* request = static_cast<xcb_selection_request_event_t*>(message);
    if (request->selection != FClipboard) return false;
    // A window whose requests wait here may have gone, and its id been given
    // to the program asking now: what the server told of it comes first.
    if (FWatched.count(request->requestor)) HearWatched();
    // One we sent back keeps the offer it was asked of; one for a window that
    // went meanwhile is answered to no one.
    uint64_t offer = FOffer;
    bool resent = false;
    if (event->response_type & 0x80) {
      auto dead = std::find_if(FDead.begin(), FDead.end(), [&](const auto& d) { return Same(d, *request); });
      if (dead != FDead.end()) {
        FDead.erase(dead);
        return true;
      }
      auto sent = std::find_if(FSent.begin(), FSent.end(), [&](const THeld& h) { return Same(h.Request, *request); });
      if (sent != FSent.end()) {
        offer = sent->Offer;
        resent = true;
        FSent.erase(sent);
      }
    }
    // Data the sender writes as it sends it is had for it once what it is
    // written from is there; the sender is taken to be there until it was
    // tried (at the first request handed over).
    const QString mime = MimeOf(request->target);
    if (FPending(mime, FSender || !FSenderTried)) return Hold(*request, resent, offer);
    if (resent) Unwatch(request->requestor);
    if (offer != FOffer) request->time = XCB_CURRENT_TIME;
    if (HandOver(*request)) return true;
    // No sender could be had for it after all (none could be opened, or its
    // connection broke): Qt answers, once the data is made whole.
    if (!FSender && FSenderTried && FPending(mime, false)) return Hold(*request, resent, offer);
    return false;
  }

private:
  struct THeld {
    xcb_selection_request_event_t Request;
    uint64_t Offer;  // the offer on the clipboard when it was asked
  };
  // The XFixes extension's notice of a change of a selection's owner, as its
  // protocol lays it out.
  struct TOwnerNotice {
    uint8_t Type, Subtype;
    uint16_t Sequence;
    uint32_t Window, Owner, Selection, Time, SelectionTime;
  };
  static_assert(sizeof(TOwnerNotice) == 24);
  static constexpr uint8_t kNewOwner = 0;  // the subtype of a selection that was taken
  // The request waits here until its data is made; one asked of the
  // clipboard before it was ours is refused, as Qt would.
  bool Hold(const xcb_selection_request_event_t& request, bool resent, uint64_t offer) {
    if (!resent && request.time != XCB_CURRENT_TIME && request.time < FOwnedSince) {
      Refuse(request);
      xcb_flush(FConnection);
    } else if (Watch(request.requestor, request.owner)) {
      FHeld.push_back({request, offer});
    }
    return true;
  }
  // A request for data of ours goes to the sender; false leaves the request
  // to Qt (a type Qt makes, one asked of the clipboard before it was ours,
  // which Qt refuses, or any where there is no sender). Data offered but not
  // had is refused.
  bool HandOver(const xcb_selection_request_event_t& request) {
    if (request.time != XCB_CURRENT_TIME && request.time < FOwnedSince) return false;
    const TAnswer answer = FAnswer(MimeOf(request.target));
    if (!answer.Ours) return false;
    if (!Sender(request.owner)) return false;
    if (!answer.Data) {
      Refuse(request);
      xcb_flush(FConnection);
      return true;
    }
    if (FSender->Send(request, answer.Data)) return true;
    // The sender's connection to the X server broke: Qt answers from now on.
    FSender.reset();
    return false;
  }
  // The sender, opened at the first request (on the X server of owner, the
  // window the program owns the clipboard with); null where none can be had.
  TSelectionSender* Sender(xcb_window_t owner) {
    if (!FSender && !FSenderTried) {
      FSenderTried = true;
      FSender = TSelectionSender::Open(owner, FClipboard);
    }
    return FSender.get();
  }
  // Watches the requestor's window from now on; false when it is gone
  // already. One that cannot be watched (no connection for it) is taken to be
  // there.
  bool Watch(xcb_window_t window, xcb_window_t owner) {
    if (FWatched.count(window) || !OpenWatch(owner)) return true;
    // Told first: what the server still says of an earlier window of this id.
    HearWatched();
    if (!FWatch) return true;
    const uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_generic_error_t* error =
        xcb_request_check(FWatch, xcb_change_window_attributes_checked(FWatch, window, XCB_CW_EVENT_MASK, &events));
    const bool gone = error && error->error_code == XCB_WINDOW;
    if (!error && !xcb_connection_has_error(FWatch)) FWatched.insert(window);
    std::free(error);
    return !gone;
  }
  // Stops watching the window once no request of its waits here.
  void Unwatch(xcb_window_t window) {
    auto of = [&](const THeld& h) { return h.Request.requestor == window; };
    if (!FWatched.count(window) || std::any_of(FHeld.begin(), FHeld.end(), of) ||
        std::any_of(FSent.begin(), FSent.end(), of))
      return;
    FWatched.erase(window);
    // It may have gone meanwhile: the error then comes to the watch's own
    // connection, read and let go of with its other news.
    const uint32_t none = XCB_EVENT_MASK_NO_EVENT;
    xcb_change_window_attributes(FWatch, window, XCB_CW_EVENT_MASK, &none);
    xcb_flush(FWatch);
  }
  // All the server told of the watched windows up to now (a round trip of the
  // watch's connection): the requests of each window that went are dropped.
  void HearWatched() {
    if (!FWatch) return;
    std::free(xcb_get_input_focus_reply(FWatch, xcb_get_input_focus(FWatch), nullptr));
    while (xcb_generic_event_t* news = xcb_poll_for_event(FWatch)) {
      if ((news->response_type & 0x7F) == XCB_DESTROY_NOTIFY)
        Gone(reinterpret_cast<const xcb_destroy_notify_event_t*>(news)->window);
      std::free(news);
    }
    if (xcb_connection_has_error(FWatch)) CloseWatch();
  }
  void Gone(xcb_window_t window) {
    if (!FWatched.erase(window)) return;
    auto of = [&](const THeld& h) { return h.Request.requestor == window; };
    FHeld.erase(std::remove_if(FHeld.begin(), FHeld.end(), of), FHeld.end());
    for (const THeld& sent : FSent)
      if (of(sent)) FDead.push_back(sent.Request);
    FSent.erase(std::remove_if(FSent.begin(), FSent.end(), of), FSent.end());
  }
  // The windows are watched on an X connection of the hold's own: on Qt's,
  // Qt sets the events it hears of a requestor's window when it answers in
  // pieces, and clears them after, ours along with them. Only on the
  // window's X server (where the clipboard's owner is the one asked).
  bool OpenWatch(xcb_window_t owner) {
    if (FWatch && xcb_connection_has_error(FWatch)) CloseWatch();
    if (FWatch) return true;
    // Tried once for each offer: where no connection can be had (DISPLAY names
    // another X server than the window's), one tried at each request would
    // cost each request a connection's setup, on the window's thread.
    if (FWatchTried) return false;
    FWatchTried = true;
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const xcb_atom_t clipboard = xcb_connection_has_error(connection) ? XCB_NONE : InternAtom(connection, "CLIPBOARD");
    xcb_get_selection_owner_reply_t* reply =
        clipboard ? xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, clipboard), nullptr)
                  : nullptr;
    const bool here = reply && reply->owner == owner;
    std::free(reply);
    if (!here) {
      xcb_disconnect(connection);
      return false;
    }
    FWatch = connection;
    FWatchForks = ForksSinceStart();
    return true;
  }
  // Its windows are then no longer watched: their requests are answered as
  // they come.
  void CloseWatch() {
    xcb_disconnect(FWatch);
    FWatch = nullptr;
    FWatched.clear();
  }
  // What a requestor is told when there is nothing for it.
  void Refuse(const xcb_selection_request_event_t& request) { NotifySelectionRequestor(FConnection, request, XCB_NONE); }
  static bool Same(const xcb_selection_request_event_t& a, const xcb_selection_request_event_t& b) {
    return a.time == b.time && a.owner == b.owner && a.requestor == b.requestor && a.selection == b.selection &&
           a.target == b.target && a.property == b.property;
  }
  xcb_atom_t Atom(const char* name) { return InternAtom(FConnection, name); }
  // The name of a target, as Qt names a mime type by its atom; asked of the X
  // server once for each.
  QString MimeOf(xcb_atom_t target) {
    const auto known = FNames.find(target);
    if (known != FNames.end()) return known->second;
    xcb_get_atom_name_reply_t* reply =
        xcb_get_atom_name_reply(FConnection, xcb_get_atom_name(FConnection, target), nullptr);
    QString name;
    if (reply)
      name = QString::fromLatin1(xcb_get_atom_name_name(reply), xcb_get_atom_name_name_length(reply));
    std::free(reply);
    return FNames[target] = name;
  }
  // An event of the protocol's 32 bytes to the client that made the window.
  void Send(xcb_window_t window, const void* event, size_t size) {
    char bytes[32] = {};
    std::memcpy(bytes, event, std::min(size, sizeof bytes));
    xcb_send_event(FConnection, 0, window, XCB_EVENT_MASK_NO_EVENT, bytes);
  }

  std::function<bool(const QString&, bool)> FPending;
  std::function<TAnswer(const QString&)> FAnswer;
  std::map<xcb_atom_t, QString> FNames;
  xcb_connection_t* FConnection = nullptr;
  xcb_atom_t FClipboard = XCB_NONE, FPng = XCB_NONE;
  uint8_t FOwnerNotice = 0;  // the event number of XFixes' notice, 0 without it
  xcb_timestamp_t FOwnedSince = XCB_CURRENT_TIME;  // when the clipboard last changed hands
  xcb_window_t FOwner = XCB_NONE;                  // and to whom
  uint64_t FOffer = 0;
  std::vector<THeld> FHeld;
  // Sent back to Qt and not yet come round again.
  std::vector<THeld> FSent;
  // Sent back for a window that went before they came round.
  std::vector<xcb_selection_request_event_t> FDead;
  xcb_connection_t* FWatch = nullptr;  // where the requestors' windows are watched, once one was
  std::set<xcb_window_t> FWatched;
  unsigned FWatchForks = 0;  // the forks that made the process the watch's connection was opened in
  bool FWatchTried = false;  // for the offer now on the clipboard
  std::unique_ptr<TSelectionSender> FSender;  // opened at the first request handed over
  bool FSenderTried = false;
};
#endif

// Our clipboard store and the desktop's clipboard kept as one. The desktop says
// when its clipboard changes hands; only then is it asked what it holds (each
// ask is a round trip to the desktop, and the program queries the store at
// every idle pass). When it holds what we put there, our store is current;
// otherwise what it holds now (another program's picture, text, or nothing)
// replaces our store: its formats at once, their data when the program first
// reads them. An opening asks the desktop each time, in case a change went
// unheard.
class TQtClipboardMirror : public TClipboardMirror {
public:
  void Attach() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    FWatch = QObject::connect(clipboard, &QClipboard::dataChanged, clipboard, [this] { DesktopChanged(); });
    FContext = std::make_unique<QObject>();
#ifdef QV_HAVE_XCB
    FHold = std::make_unique<TPasteHold>(
        [this](const QString& mime, bool streamed) { return DataPending(mime, streamed); },
        [this](const QString& mime) { return FOurs ? FOurs->Answer(mime) : TOfferedClipboard::TAnswer(); });
#endif
  }
  void Detach() {
    QObject::disconnect(FWatch);
    if (FOffer) FOffer->Gone = true;
    FEncoders.JoinAll();
#ifdef QV_HAVE_XCB
    FHold.reset();
#endif
    FContext.reset();  // with it the news of encodings not yet heard
  }
  // Requests of other programs waiting for a PNG being made.
  size_t HeldPastes() const {
#ifdef QV_HAVE_XCB
    return FHold ? FHold->Held() : 0;
#else
    return 0;
#endif
  }

  // The program is copying: the desktop's clipboard is ours from now on. A
  // program that pastes meanwhile is answered once the copy is made (its
  // request waits in the X queue until the window's loop reads it), not by
  // the program that copied before.
  void Emptied() override {
    if (!OnQtThread()) return;
    DWORD sequence = 0;
    ClipboardHeldFormats(sequence);
    Take(new TOfferedClipboard(sequence));
  }
  // Our clipboard changed: the desktop gets the same contents.
  void ContentsChanged() override {
    if (!OnQtThread()) return;
    DWORD sequence = 0;
    const std::vector<UINT> held = ClipboardHeldFormats(sequence);
    auto* data = new TOfferedClipboard(sequence);
    UINT pngSource = 0;
    for (UINT format : held) Offer(*data, format, sequence, pngSource);
    if (pngSource && !data->OffersPng()) data->OfferPng(FEncoders.Start(pngSource, sequence, DataMade()));
    Take(data);
  }

  void BeforeOpen() override { Refresh(); }
  void BeforeQuery() override {
    if (FStale) Refresh();
  }

private:
  // One format of our store offered to the desktop; the format a PNG is best
  // made from is remembered: one whose encoder keeps the alpha, else the DIB.
  static void Offer(TOfferedClipboard& data, UINT format, DWORD sequence, UINT& pngSource) {
    if (format == CF_UNICODETEXT || format == CF_TEXT) {
      std::vector<uint8_t> bytes;
      if (!data.hasText() && CopyClipboardItem(format, sequence, bytes)) data.setText(TextOf(format, bytes));
    } else if (format == CF_DIB) {
      data.Offer(kBmpMime, CF_DIB);
      if (!pngSource) pngSource = CF_DIB;
    } else if (format >= 0xC000) {
      const std::string name = FormatName(format);
      if (name.empty()) return;
      if (name == "PNG") return data.Offer(kPngMime, format);
      data.Offer(kPrivateMime + QString::fromStdString(name), format);
      if (HasClipboardPngEncoder(format) && (!pngSource || pngSource == CF_DIB)) pngSource = format;
    }
  }

  // Whether the data of what we offer that a program asks for as mime is
  // still being made: the PNG, or a format of our store not had yet (the
  // pixels of a copy still being written, the DIB made from them), which a
  // worker is then set to make, once for each offer. Where it is streamed
  // (the sender writes it as it sends it), one the store writes so is had
  // once what it is written from is there (the copy's pixels), and made no
  // further.
  bool DataPending(const QString& mime, bool streamed) {
    if (!FOurs) return false;
    if (mime == kPngMime && FOurs->PngPending()) return true;
    const UINT format = FOurs->LazyFormat(mime);
    if (!format || IsClipboardDataHeld(format, FOurs->Sequence())) return false;
    TClipboardStream stream;
    if (streamed && StreamClipboardItem(format, FOurs->Sequence(), false, stream)) return false;
    std::shared_ptr<std::atomic<bool>>& made = FMaking[{format, streamed}];
    if (!made) made = FEncoders.Prepare(format, FOurs->Sequence(), streamed, DataMade());
    return !*made;
  }

  // The desktop's clipboard becomes ours, holding data.
  void Take(TOfferedClipboard* data) {
    if (FOffer) FOffer->Gone = true;
    FOffer = nullptr;
    FMaking.clear();
    // The PNG made for the copy this replaces goes with it (Qt deletes it
    // here): it is let go of on a worker.
    TPngBytes last = FOurs ? FOurs->PngMade() : nullptr;
    // The change this causes is ours, not another program's.
    FSetting = true;
    QGuiApplication::clipboard()->setMimeData(data);
    FSetting = false;
    if (last) FEncoders.LetGo(std::move(last));
    FOurs = data;
    FTaken = false;
    FStale = false;
#ifdef QV_HAVE_XCB
    if (FHold) FHold->Offered();
#endif
    ReleaseHeldPastes();
  }

  // The desktop's clipboard changed: unless we made the change, another program
  // owns it now, and what we put there is gone (Qt frees it, and with it the
  // PNG made for it); our store takes what that program offers.
  void DesktopChanged() {
    if (FSetting) return;
#ifdef QV_HAVE_XCB
    // Qt tells of each new owner as it hears of it, which may be after the
    // formats of that very owner were promised (a paste of them may be under
    // way): that is no change.
    if (FOffer && FHold && FHold->SameOwnership(FOffer->Owner, FOffer->Since)) return;
#endif
    if (FOffer) FOffer->Gone = true;  // what is still being fetched of it is of no use now
    if (AskDesktop() != FOurs) FOurs = nullptr;
    ++FChanges;
    FStale = true;
    Refresh();
    ReleaseHeldPastes();
  }

  // What a worker calls when the data it made (a PNG, a format of our store)
  // is had: the news reaches the window's thread as an event of its loop
  // (dropped when the mirror has gone).
  std::function<void()> DataMade() {
    QObject* context = FContext.get();
    return [this, context] { QMetaObject::invokeMethod(context, [this] { ReleaseHeldPastes(); }, Qt::QueuedConnection); };
  }
  void ReleaseHeldPastes() {
#ifdef QV_HAVE_XCB
    if (FHold) FHold->Release();
#endif
  }

  void Refresh() {
    if (!OnQtThread()) return;
    const QMimeData* data = AskDesktop();
    if (FOurs && data == FOurs) {
      FStale = false;
      return;
    }
    if (FTaken && FTakenChanges == FChanges && FTakenData == data) {
      FStale = false;
      return;
    }
    auto offer = std::make_shared<TDesktopOffer>();
    if (!PromiseClipboardContents(Formats(data, offer))) return;  // open meanwhile: next time
#ifdef QV_HAVE_XCB
    if (FHold) FHold->SameOwnership(offer->Owner, offer->Since);
#endif
    if (FOffer) FOffer->Gone = true;
    FOffer = std::move(offer);
    FTaken = true;
    FTakenChanges = FChanges;
    FTakenData = data;
    FStale = false;
  }

  // Our formats of what the desktop holds, found without converting or
  // fetching anything: text, a picture's DIB and PNG, our own private
  // formats; each is fetched when the program first reads it, as offered (a
  // PNG as its bytes), made of the picture only where it is not.
  static std::vector<std::pair<UINT, TClipboardFetch>> Formats(const QMimeData* data,
                                                               const std::shared_ptr<TDesktopOffer>& offer) {
    std::vector<std::pair<UINT, TClipboardFetch>> formats;
#ifdef QV_HAVE_XCB
    // The owner is asked before and after its formats: an owner slow to list
    // them may have lost the clipboard meanwhile, and its formats are then
    // not the new owner's. Nothing is promised of them; Qt hears of the new
    // owner next, and its formats are asked then.
    const xcb_window_t owner = ClipboardOwnerOnX();
    if (!data || data->formats().isEmpty()) return formats;
    offer->Owner = ClipboardOwnerOnX();
    if (offer->Owner != owner) {
      offer->Owner = XCB_NONE;
      return formats;
    }
#else
    if (!data || data->formats().isEmpty()) return formats;
#endif
    offer->Mimes = data->formats();
    if (data->hasText()) formats.push_back({CF_UNICODETEXT, FetchOf(offer, data, dfText, {})});
    const bool fileOffered = std::any_of(std::begin(kFileMimes), std::end(kFileMimes),
                                         [&](const QString& mime) { return offer->Mimes.contains(mime); });
    if (data->hasImage() || !PictureMime(offer->Mimes).isEmpty() || fileOffered) {
      formats.push_back({CF_DIB, FetchOf(offer, data, dfDib, {})});
      formats.push_back({RegisterClipboardFormat("PNG"), FetchOf(offer, data, dfPng, kPngMime)});
      // Where no PNG is offered, the one listed is made of the picture (a
      // decoding and an encoding of all of it, where Qt reads it at all): a
      // BMP, JPEG, TIFF or GIF is also listed as it is offered, under its
      // type, for a reader that reads it itself.
      if (!offer->Mimes.contains(kPngMime))
        for (const QString& mime : kFileMimes)
          if (offer->Mimes.contains(mime))
            formats.push_back({RegisterClipboardFormat(mime.toStdString().c_str()), FetchOf(offer, data, dfAsIs, mime)});
    }
    for (const QString& mime : offer->Mimes)
      if (mime.startsWith(kPrivateMime))
        formats.push_back({RegisterClipboardFormat(mime.mid(kPrivateMime.size()).toStdString().c_str()),
                           FetchOf(offer, data, dfAsIs, mime)});
    return formats;
  }

#ifdef QV_HAVE_XCB
  // The X window that owns the clipboard now; none off X.
  static xcb_window_t ClipboardOwnerOnX() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c) return XCB_NONE;
    const xcb_atom_t clipboard = InternAtom(c, "CLIPBOARD");
    if (!clipboard) return XCB_NONE;
    xcb_get_selection_owner_reply_t* reply =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard), nullptr);
    const xcb_window_t owner = reply ? reply->owner : XCB_NONE;
    std::free(reply);
    return owner;
  }
#endif

  QMetaObject::Connection FWatch;
  std::shared_ptr<TDesktopOffer> FOffer;  // what another program offered last
  std::unique_ptr<QObject> FContext;  // of the news the workers send the window's thread
#ifdef QV_HAVE_XCB
  std::unique_ptr<TPasteHold> FHold;
#endif
  TEncoders FEncoders;
  // The workers making formats of our store for the offer on the desktop's
  // clipboard, by format and whether they make it whole or wait for what it
  // is written from: each says when it is done.
  std::map<std::pair<UINT, bool>, std::shared_ptr<std::atomic<bool>>> FMaking;
  const TOfferedClipboard* FOurs = nullptr;  // what we last put on the desktop's clipboard, while it is there
  bool FSetting = false;
  // The desktop changed hands since it was last asked (nothing is known at first).
  bool FStale = true;
  uint64_t FChanges = 0;  // changes of the desktop's clipboard made by others
  // What was last taken in: the desktop's contents as of that many changes.
  bool FTaken = false;
  uint64_t FTakenChanges = 0;
  const QMimeData* FTakenData = nullptr;
};

// The mirror of the running back end. Its encoders use the clipboard store and
// the encoder registry, so when the program ends by exit (as Qt ends it once
// the X server is gone) the mirror must go, and its encodings be waited for,
// before those do: made after them, it is destroyed before them.
std::unique_ptr<TQtClipboardMirror>& Mirror() {
  GetClipboardSequenceNumber();
  HasClipboardPngEncoder(0);
  static std::unique_ptr<TQtClipboardMirror> mirror;
  return mirror;
}

}  // namespace

void AttachDesktopClipboard() {
  std::unique_ptr<TQtClipboardMirror>& mirror = Mirror();
  mirror = std::make_unique<TQtClipboardMirror>();
  mirror->Attach();
  SetClipboardMirror(mirror.get());
}

void DetachDesktopClipboard() {
  std::unique_ptr<TQtClipboardMirror>& mirror = Mirror();
  if (!mirror) return;
  SetClipboardMirror(nullptr);
  mirror->Detach();
  mirror.reset();
}

namespace qtinput {

uint64_t DesktopClipboardAsks() { return gAsks; }

int64_t DesktopClipboardPngBytes() { return gPngBytes; }

uint64_t DesktopClipboardMadeOnWindow() { return gMadeOnWindow; }

size_t DesktopClipboardHeldPastes() {
  const std::unique_ptr<TQtClipboardMirror>& mirror = Mirror();
  return mirror ? mirror->HeldPastes() : 0;
}

std::vector<std::string> DesktopClipboardFormats() {
  std::vector<std::string> formats;
  if (const QMimeData* data = QGuiApplication::clipboard()->mimeData())
    for (const QString& f : data->formats()) formats.push_back(f.toStdString());
  return formats;
}

std::vector<uint8_t> DesktopClipboardData(const std::string& mime) {
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  return data ? Bytes(data->data(QString::fromStdString(mime))) : std::vector<uint8_t>{};
}

}  // namespace qtinput
