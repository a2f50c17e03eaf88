#include "platform/ui/qt/qt_clipboard.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QMimeData>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/graphics/dib_header.h"
#include "platform/rtl/byte_order.h"
#include "platform/ui/qt/qt_backend.h"
#include "platform/win/clipboard.h"

namespace {

const QString kPrivateMime = QStringLiteral("application/x-quorvane-");
const QString kPngMime = QStringLiteral("image/png");
const QString kBmpMime = QStringLiteral("image/bmp");

std::atomic<uint64_t> gAsks{0};
std::atomic<int64_t> gPngBytes{0};

// What the desktop's clipboard holds now; each ask is a round trip to the
// desktop, so they are counted.
const QMimeData* AskDesktop() {
  ++gAsks;
  return QGuiApplication::clipboard()->mimeData();
}

bool OnQtThread() {
  return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

// A BMP file of a packed DIB: the file header says where the pixels start,
// which the DIB's own header (read by the one DIB header reader) tells.
QByteArray BmpFromDib(const std::vector<uint8_t>& dib) {
  TDibHeader header;
  if (ReadDibHeader(dib.data(), dib.size(), header) != drNone) return {};
  uint64_t offset = 14 + header.BitsOffset();
  uint64_t size = 14 + dib.size();
  if (offset > size || size > 0x7FFFFFFF) return {};
  QByteArray file(14, '\0');
  auto put = [&](int at, uint32_t v) {
    for (int i = 0; i < 4; ++i) file[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  file[0] = 'B';
  file[1] = 'M';
  put(2, static_cast<uint32_t>(size));
  put(10, static_cast<uint32_t>(offset));
  file.append(reinterpret_cast<const char*>(dib.data()), static_cast<qsizetype>(dib.size()));
  return file;
}

std::vector<uint8_t> Bytes(const QByteArray& a, int skip = 0) {
  if (a.size() <= skip) return {};
  return std::vector<uint8_t>(a.begin() + skip, a.end());
}

QByteArray ToQt(const std::vector<uint8_t>& bytes) {
  return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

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

// A DIB's PNG for a copy that has no better source, fast rather than small.
QByteArray PngFromDib(const std::vector<uint8_t>& dib) {
  QImage image = QImage::fromData(BmpFromDib(dib), "BMP");
  if (image.isNull()) return {};
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "png");
  writer.setCompression(1);
  return writer.write(image) ? png : QByteArray();
}

// The PNG of what the program copied: made once, on a worker thread, and given
// to every program that asks; a request that comes before it is made waits for
// that one encoding.
class TPngJob {
public:
  ~TPngJob() { gPngBytes -= FPng.size(); }
  void Finish(QByteArray png) {
    std::lock_guard<std::mutex> lock(FLock);
    FPng = std::move(png);
    gPngBytes += FPng.size();
    FDone = true;
    FFinished.notify_all();
  }
  QByteArray Wait() {
    std::unique_lock<std::mutex> lock(FLock);
    FFinished.wait(lock, [&] { return FDone; });
    return FPng;
  }

private:
  std::mutex FLock;
  std::condition_variable FFinished;
  bool FDone = false;
  QByteArray FPng;
};

// The bytes of the source format, copied from the store while it still holds
// that copy, and encoded; the copy goes as soon as the PNG is made.
QByteArray EncodeHeld(UINT source, DWORD sequence) {
  std::vector<uint8_t> bytes;
  if (!CopyClipboardItem(source, sequence, bytes)) return {};
  if (source == CF_DIB && !HasClipboardPngEncoder(source)) return PngFromDib(bytes);
  return ToQt(EncodeClipboardPng(source, bytes.data(), bytes.size()));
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

  QStringList formats() const override {
    QStringList list;
    if (FPng) list << kPngMime;
    for (const auto& [mime, format] : FLazy) list << mime;
    return list + QMimeData::formats();
  }
  bool hasFormat(const QString& mime) const override { return formats().contains(mime); }

protected:
  QVariant retrieveData(const QString& mime, QMetaType type) const override {
    if (FPng && mime == kPngMime) return FPng->Wait();
    // A reader in this process (QClipboard::image) asks for the picture
    // itself; other programs are not offered it, as Qt would then encode it
    // into every format it knows, here, at each request.
    if (FPng && mime == QStringLiteral("application/x-qt-image")) return QImage::fromData(FPng->Wait(), "PNG");
    for (const auto& [lazy, format] : FLazy) {
      if (lazy != mime) continue;
      std::vector<uint8_t> bytes;
      if (!CopyClipboardItem(format, FSequence, bytes)) return QByteArray();
      return format == CF_DIB ? BmpFromDib(bytes) : ToQt(bytes);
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
  std::shared_ptr<TPngJob> Start(UINT source, DWORD sequence) {
    Reap();
    auto job = std::make_shared<TPngJob>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::weak_ptr<TPngJob> offered = job;
    // The job is held by the offer alone: once another program copies, what
    // is made for it is dropped at once.
    FWorkers.push_back({std::thread([offered, source, sequence, done] {
                          QByteArray png;
                          if (!offered.expired()) png = EncodeHeld(source, sequence);
                          if (auto j = offered.lock()) j->Finish(std::move(png));
                          *done = true;
                        }),
                        done});
    return job;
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
  }
  void Detach() {
    QObject::disconnect(FWatch);
    FEncoders.JoinAll();
  }

  // Our clipboard changed: the desktop gets the same contents.
  void ContentsChanged() override {
    if (!OnQtThread()) return;
    DWORD sequence = 0;
    const std::vector<UINT> held = ClipboardHeldFormats(sequence);
    auto* data = new TOfferedClipboard(sequence);
    UINT pngSource = 0;
    for (UINT format : held) Offer(*data, format, sequence, pngSource);
    if (pngSource && !data->OffersPng()) data->OfferPng(FEncoders.Start(pngSource, sequence));
    // The change this causes is ours, not another program's.
    FSetting = true;
    QGuiApplication::clipboard()->setMimeData(data);
    FSetting = false;
    FOurs = data;
    FTaken = false;
    FStale = false;
  }

  void BeforeOpen() override { Refresh(); }
  void BeforeQuery() override {
    if (FStale) Refresh();
  }
  // The contents of the formats promised: converted only when the program
  // reads them, never for a query or a Copy that empties the clipboard.
  std::vector<TClipboardItem> Render() override {
    if (!OnQtThread()) return {};
    const QMimeData* data = AskDesktop();
    if (FOurs && data == FOurs) return {};
    return Items(data);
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

  // The desktop's clipboard changed: unless we made the change, another program
  // owns it now, and what we put there is gone (Qt frees it, and with it the
  // PNG made for it); our store takes what that program offers.
  void DesktopChanged() {
    if (FSetting) return;
    if (AskDesktop() != FOurs) FOurs = nullptr;
    ++FChanges;
    FStale = true;
    Refresh();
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
    if (!PromiseClipboardContents(Formats(data))) return;  // open meanwhile: next time
    FTaken = true;
    FTakenChanges = FChanges;
    FTakenData = data;
    FStale = false;
  }

  // The formats Items gives, found without converting anything.
  static std::vector<UINT> Formats(const QMimeData* data) {
    std::vector<UINT> formats;
    if (!data || data->formats().isEmpty()) return formats;
    if (data->hasText()) formats.push_back(CF_UNICODETEXT);
    if (data->hasImage() || data->hasFormat(kPngMime)) {
      formats.push_back(CF_DIB);
      formats.push_back(RegisterClipboardFormat("PNG"));
    }
    for (const QString& mime : data->formats())
      if (mime.startsWith(kPrivateMime))
        formats.push_back(RegisterClipboardFormat(mime.mid(kPrivateMime.size()).toStdString().c_str()));
    return formats;
  }

  static TClipboardItem TextItem(const QMimeData* data) {
    std::u16string wide = data->text().toStdU16String();
    TClipboardItem item{CF_UNICODETEXT, {}};
    for (char16_t c : wide) {
      item.Data.push_back(static_cast<uint8_t>(c & 0xFF));
      item.Data.push_back(static_cast<uint8_t>(c >> 8));
    }
    item.Data.insert(item.Data.end(), {0, 0});
    return item;
  }

  // The desktop's contents in our formats: text, a DIB and PNG of a picture,
  // our own private formats; none for an empty clipboard.
  static std::vector<TClipboardItem> Items(const QMimeData* data) {
    std::vector<TClipboardItem> items;
    if (!data || data->formats().isEmpty()) return items;
    if (data->hasText()) items.push_back(TextItem(data));
    QImage image = qvariant_cast<QImage>(data->imageData());
    if (!image.isNull()) {
      QByteArray bmp;
      QBuffer buffer(&bmp);
      buffer.open(QIODevice::WriteOnly);
      if (image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32).save(&buffer, "BMP"))
        items.push_back({CF_DIB, Bytes(bmp, 14)});
    }
    QByteArray png = data->data(kPngMime);
    if (png.isEmpty() && !image.isNull()) {
      QBuffer buffer(&png);
      buffer.open(QIODevice::WriteOnly);
      image.save(&buffer, "PNG");
    }
    if (!png.isEmpty()) items.push_back({RegisterClipboardFormat("PNG"), Bytes(png)});
    for (const QString& mime : data->formats())
      if (mime.startsWith(kPrivateMime))
        items.push_back({RegisterClipboardFormat(mime.mid(kPrivateMime.size()).toStdString().c_str()), Bytes(data->data(mime))});
    return items;
  }

  QMetaObject::Connection FWatch;
  TEncoders FEncoders;
  const QMimeData* FOurs = nullptr;  // what we last put on the desktop's clipboard, while it is there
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
