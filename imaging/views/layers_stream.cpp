// The layers stream of the image view: "VIVADIZERUVEZ", version 6. A header,
// one record per layer with the absolute position of its bitmap, then the
// bitmaps (raw, zlib-compressed raw, or in a picture format). Reading takes
// every count, length and position only as far as the bytes that are really
// there: it reads every record first, then each bitmap out of the bytes that
// are its own (up to the next bitmap), so no byte is decoded twice. It builds
// the layers aside and swaps them in only when all were read.
#include <algorithm>
#include <cstring>
#include <filesystem>

#include "imaging/core/ie_memory.h"
#include "imaging/core/ie_raw_stream.h"
#include "imaging/core/ie_streams.h"
#include "imaging/io/filter_edge.h"
#include "imaging/io/format_descriptor.h"
#include "imaging/io/ie_filters.h"
#include "imaging/io/image_lib_io.h"
#include "imaging/io/io_params.h"
#include "imaging/io/io_types.h"
#include "imaging/io/zlib_streams.h"
#include "imaging/views/image_view.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"

namespace {

constexpr char kMagic[13] = {'V', 'I', 'V', 'A', 'D', 'I', 'Z', 'E', 'R', 'U', 'V', 'E', 'Z'};
constexpr int32_t kVersion = 6;
constexpr int64_t kHeaderSize = 25;
// The fewest bytes a record of any version takes (version 1 and 2 records).
constexpr int64_t kMinRecord = 1 + 1 + 4 + 4 + 4 + 1 + 1 + 1 + 8 + 1 + 1 + 4 + 4 + 8;

// Reads that fail on a short stream instead of running past its end.
class TBoundedReader {
public:
  explicit TBoundedReader(TStream& s) : FStream(s) {}
  void Bytes(void* buffer, int64_t n) {
    if (n < 0 || n > FStream.Remaining() || FStream.ReadFull(buffer, n) != n) throw EReadError("Stream read error");
  }
  template <class T> T Value() {
    T v{};
    Bytes(&v, sizeof(T));
    return v;
  }
  bool Bool() { return Value<uint8_t>() != 0; }
  // A length that must fit in what is left of the stream.
  int32_t Length() {
    const int32_t n = Value<int32_t>();
    if (n < 0 || n > FStream.Remaining()) throw EReadError("Stream read error");
    return n;
  }

private:
  TStream& FStream;
};

void WriteBool(TStream& s, bool v) { s.WriteValue<uint8_t>(v ? 1 : 0); }

void SetSaveParams(TIOParamsVals& p, TIEBitmap& b) {
  if (b.PixelFormat() == ie1g) {
    p.BitsPerSample = 1;
    p.SamplesPerPixel = 1;
  } else {
    p.BitsPerSample = 8;
    if (b.PixelFormat() == ie8g) {
      p.SamplesPerPixel = 1;
      p.JpegColorSpace = jcsGrey;
    } else {
      p.SamplesPerPixel = 3;
      p.JpegColorSpace = jcsYCbCr;
    }
  }
}

// Room for what a layer's raw bitmap is likely to take: half its rows and its
// alpha channel, when the machine has that much memory free. A presize that
// fails costs nothing: the stream grows as it is written.
void Presize(TMemoryStream& data, TIEBitmap& bitmap) {
  int64_t bytes = int64_t(bitmap.Height()) * bitmap.RowLen() / 2;
  if (bitmap.HasAlphaChannel()) bytes += int64_t(bitmap.Height()) * bitmap.AlphaChannel()->RowLen();
  try {
    if (bytes > 0 && bytes < GetPhysicalMemory(true)) data.SetSize(bytes);
  } catch (const std::exception&) {
  }
  data.SetPosition(0);
}

// One layer's bitmap at the stream's position.
void WriteLayerBitmap(TStream& stream, TIEBitmap& bitmap, int code, TIOParamsVals* params) {
  if (code == -1 || code == -2) {
    TMemoryStream data;
    Presize(data, bitmap);
    if (code == -1) {
      TZCompressionStream z(&data);
      SaveRawToStream(bitmap, z);
      z.Finish();
    } else {
      SaveRawToStream(bitmap, data);
    }
    // What was written, not what was set aside.
    const int64_t size = data.Position();
    if (size > INT32_MAX) throw EWriteError("Stream write error");
    stream.WriteValue<int32_t>(static_cast<int32_t>(size));
    stream.WriteBuffer(data.Memory(), size);
    return;
  }
  std::unique_ptr<TImageLibIO> io = TImageLibIO::CreateForBitmap(&bitmap);
  if (params) io->Params().Assign(params);
  SetSaveParams(io->Params(), bitmap);
  io->SaveStream(stream, code);
  if (io->Aborting()) throw EWriteError("Stream write error");
}

// Why a layers stream was refused; the first rule that fired is kept.
constexpr const char* kRefusedShort = "a layer record or bitmap runs past the stream";
constexpr const char* kRefusedCode = "the layers' compression names no picture format";
constexpr const char* kRefusedNesting = "layers streams nest too deep";
constexpr const char* kRefusedShared = "two layers claim the same bytes";
constexpr const char* kRefusedBitmap = "a layer's bitmap cannot be read";

// Layers streams read while reading a layer's bitmap. Only picture formats of
// the component's own filters are taken for bitmaps, so a stream cannot name
// itself; the count bounds whatever other path leads back here.
thread_local int gLayersNesting = 0;
constexpr int kMaxLayersNesting = 4;

struct TNestingGuard {
  TNestingGuard() { ++gLayersNesting; }
  ~TNestingGuard() { --gLayersNesting; }
  TNestingGuard(const TNestingGuard&) = delete;
  TNestingGuard& operator=(const TNestingGuard&) = delete;
};

// Raw bitmaps (-1 zlib, -2 plain) or a format one of the component's filters
// reads: layered and metafile codes would bring the view's own readers back.
bool BitmapCodeReadable(int32_t code) {
  if (code == -1 || code == -2) return true;
  const TIEFormatDescriptor* format = FindFormatDescriptor(code);
  return format != nullptr && format->Frame == ieffFilter && format->Read &&
         (format->Access == ieaRead || format->Access == ieaReadWrite);
}

// One layer's bitmap out of the bytes that are its own: from its position up
// to the next layer's bitmap (or the stream's end). No byte serves two layers,
// so what all layers decode to is bounded by the stream's size.
void ReadLayerBitmap(TMemoryStream& data, TIEBitmap& bitmap, int code, bool mask, TIOParamsVals* params) {
  TBoundedReader in(data);
  if (code == -1 || code == -2) {
    const int32_t n = in.Length();
    const uint8_t* bytes = static_cast<const uint8_t*>(data.Memory()) + data.Position();
    bool ok;
    if (code == -1) {
      std::vector<uint8_t> raw;
      ZDecompressBuffer(bytes, n, raw);
      ok = LoadRawFromStream(bitmap, raw.data(), raw.size(), nullptr);
    } else {
      ok = LoadRawFromStream(bitmap, bytes, size_t(n), nullptr);
    }
    if (!ok) FilterStop(kRefusedBitmap);
    return;
  }
  std::unique_ptr<TImageLibIO> io = TImageLibIO::CreateForBitmap(&bitmap);
  if (params) io->Params().Assign(params);
  io->Params().NativePixelFormat = mask;
  io->LoadStreamAsType(data, code);
  if (io->Aborting() || bitmap.IsEmpty()) FilterStop(kRefusedBitmap);
}

// One layer's record, without its bitmap's place.
std::unique_ptr<TIELayer> ReadLayerRecord(TBoundedReader& in, int32_t version, TImageLibView* owner) {
  auto layer = std::make_unique<TIELayer>(owner, true, new TIEBitmap());
  TIELayer& l = *layer;
  l.Visible = in.Bool();
  l.VisibleBox = in.Bool();
  l.Transparency = in.Value<int32_t>();
  l.PosX = in.Value<int32_t>();
  l.PosY = in.Value<int32_t>();
  l.Cropped = in.Bool();
  l.Locked = in.Bool();
  l.Magnify.Enabled = in.Bool();
  l.Magnify.Rate = in.Value<double>();
  l.Magnify.Shape = in.Value<uint8_t>();
  if (version > 2) l.Magnify.Source = in.Value<uint8_t>();
  l.Operation = in.Value<uint8_t>();
  l.Width = in.Value<int32_t>();
  l.Height = in.Value<int32_t>();
  if (version > 2) {
    l.ResampleFilter = static_cast<TResampleFilter>(std::min<uint8_t>(in.Value<uint8_t>(), kResampleFilterCount - 1));
    l.UseResampleFilter = in.Bool();
    const int32_t nameLength = in.Length();
    l.Name.resize(size_t(nameLength));
    in.Bytes(l.Name.data(), nameLength);
    const int32_t userLength = in.Length();
    std::vector<uint8_t> user(static_cast<size_t>(userLength));
    in.Bytes(user.data(), userLength);
    l.SetUserDataCopy(user.data(), userLength);
    l.IsMask = in.Bool();
  }
  if (version > 3) l.Selectable = in.Bool();
  if (version > 5) l.DrawOuter = in.Bool();
  if (l.Width < 0 || l.Height < 0) FilterStop(kRefusedShort);
  return layer;
}

// The bitmaps follow the records, each at a place of its own.
void ReadLayerBitmaps(TStream& stream, TBoundedReader& in, const std::vector<int64_t>& positions,
                      std::vector<std::unique_ptr<TIELayer>>& fresh, int32_t code, TIOParamsVals* params) {
  const int64_t recordsEnd = stream.Position();
  const int64_t streamEnd = stream.Size();
  std::vector<int64_t> starts = positions;
  std::sort(starts.begin(), starts.end());
  if (starts.front() < recordsEnd || starts.back() >= streamEnd) FilterStop(kRefusedShort);
  if (std::adjacent_find(starts.begin(), starts.end()) != starts.end()) FilterStop(kRefusedShared);
  for (size_t i = 0; i < fresh.size(); ++i) {
    const auto next = std::upper_bound(starts.begin(), starts.end(), positions[i]);
    const int64_t end = next == starts.end() ? streamEnd : *next;
    TMemoryStream data;
    data.SetSize(end - positions[i]);
    stream.SetPosition(positions[i]);
    in.Bytes(data.Memory(), data.Size());
    data.SetPosition(0);
    ReadLayerBitmap(data, *fresh[i]->Bitmap(), code, fresh[i]->IsMask, params);
  }
}

}  // namespace

bool TImageLibView::IsLayersStream(TStream& stream) {
  const int64_t start = stream.Position();
  uint8_t header[kHeaderSize];
  const bool whole = stream.ReadFull(header, kHeaderSize) == kHeaderSize;
  stream.SetPosition(start);
  if (!whole || std::memcmp(header, kMagic, 13) != 0) return false;
  int32_t count = 0;
  std::memcpy(&count, header + 21, 4);
  return count >= 1;
}

void TImageLibView::SaveLayersToStream(TStream& stream, int code) {
  if (code == 1) code = 8;
  SyncLayers();
  const int count = GetLayersCount();
  stream.WriteBuffer(kMagic, 13);
  stream.WriteValue<int32_t>(kVersion);
  stream.WriteValue<int32_t>(code);
  stream.WriteValue<int32_t>(count);
  std::vector<int64_t> entries;
  for (auto& l : FLayers) {
    WriteBool(stream, l->Visible);
    WriteBool(stream, l->VisibleBox);
    stream.WriteValue<int32_t>(l->Transparency);
    stream.WriteValue<int32_t>(l->PosX);
    stream.WriteValue<int32_t>(l->PosY);
    WriteBool(stream, l->Cropped);
    WriteBool(stream, l->Locked);
    WriteBool(stream, l->Magnify.Enabled);
    stream.WriteValue<double>(l->Magnify.Rate);
    stream.WriteValue<uint8_t>(l->Magnify.Shape);
    stream.WriteValue<uint8_t>(l->Magnify.Source);
    stream.WriteValue<uint8_t>(l->Operation);
    stream.WriteValue<int32_t>(l->Width);
    stream.WriteValue<int32_t>(l->Height);
    stream.WriteValue<uint8_t>(l->ResampleFilter);
    WriteBool(stream, l->UseResampleFilter);
    stream.WriteValue<int32_t>(static_cast<int32_t>(l->Name.size()));
    if (!l->Name.empty()) stream.WriteBuffer(l->Name.data(), static_cast<int64_t>(l->Name.size()));
    const int32_t userLength = l->UserData ? std::max(l->UserDataLen, 0) : 0;
    stream.WriteValue<int32_t>(userLength);
    if (userLength > 0) stream.WriteBuffer(l->UserData, userLength);
    WriteBool(stream, l->IsMask);
    WriteBool(stream, l->Selectable);
    WriteBool(stream, l->DrawOuter);
    entries.push_back(stream.Position());
    // Filled in below, once the bitmap's place is known.
    stream.WriteValue<int64_t>(0);
  }
  TIOParamsVals* params = FIO ? &FIO->Params() : nullptr;
  // Each layer is made current in turn, whatever its selectability; the
  // current layer and the flag come back afterwards, also after an error.
  const int keepCurrent = FCurrentLayer;
  const bool keepHonour = FHonourSelectable;
  FHonourSelectable = false;
  auto restore = [&] {
    SetCurrentLayer(keepCurrent);
    FHonourSelectable = keepHonour;
  };
  try {
    for (int i = 0; i < count; ++i) {
      SetCurrentLayer(i);
      // The position as one little-endian 64-bit value: below 2 GB the same
      // bytes as a 32-bit position followed by a zero word.
      const int64_t at = stream.Position();
      stream.SetPosition(entries[size_t(i)]);
      stream.WriteValue<int64_t>(at);
      stream.SetPosition(at);
      WriteLayerBitmap(stream, *FIEBitmap, code, params);
      stream.Seek(0, soEnd);
    }
  } catch (...) {
    restore();
    throw;
  }
  restore();
}

// All read: layer 0 keeps its bitmap object (it may wrap the legacy bitmap)
// and takes the content; the others are the new layers themselves.
void TImageLibView::AdoptLayers(std::vector<std::unique_ptr<TIELayer>>& fresh) {
  SyncLayers();
  LayerFreed(Layer0());  // takes a read layer's place and content: a new layer for a drag of the old one
  FCurrentLayer = 0;
  FIEBitmap = Layer0()->Bitmap();
  FLayers.resize(1);
  TIELayer* first = Layer0();
  first->CopyFrom(*fresh[0]);
  first->SetUserDataCopy(static_cast<const uint8_t*>(fresh[0]->UserData), fresh[0]->UserDataLen);
  for (int32_t& v : first->ScreenRect) v = 0;
  first->DropCache();
  for (size_t i = 1; i < fresh.size(); ++i) {
    for (int32_t& v : fresh[i]->ScreenRect) v = 0;
    FLayers.push_back(std::move(fresh[i]));
  }
  if (FIO) {
    FIO->Params().Width = FIEBitmap->Width();
    FIO->Params().Height = FIEBitmap->Height();
    FIO->Params().StoredWidth = FIEBitmap->Width();
    FIO->Params().StoredHeight = FIEBitmap->Height();
  }
}

bool TImageLibView::LoadLayersFromStream(TStream& stream) {
  const int64_t start = stream.Position();
  FLayersRefusal = nullptr;
  std::vector<std::unique_ptr<TIELayer>> fresh;
  try {
    TBoundedReader in(stream);
    char magic[13];
    in.Bytes(magic, 13);
    const int32_t version = in.Value<int32_t>();
    const int32_t code = in.Value<int32_t>();
    const int32_t count = in.Value<int32_t>();
    if (std::memcmp(magic, kMagic, 13) != 0 || version <= 0) {
      stream.SetPosition(start);
      return false;
    }
    if (!BitmapCodeReadable(code)) FilterStop(kRefusedCode);
    if (gLayersNesting >= kMaxLayersNesting) FilterStop(kRefusedNesting);
    TNestingGuard nesting;
    if (count < 1 || count > stream.Remaining() / kMinRecord) FilterStop(kRefusedShort);
    std::vector<int64_t> positions;
    for (int i = 0; i < count; ++i) {
      fresh.push_back(ReadLayerRecord(in, version, this));
      positions.push_back(in.Value<int64_t>());
    }
    const int64_t recordsEnd = stream.Position();
    ReadLayerBitmaps(stream, in, positions, fresh, code, FIO ? &FIO->Params() : nullptr);
    stream.SetPosition(recordsEnd);
  } catch (const EIEFilterStop& stop) {
    FLayersRefusal = stop.Reason;
    stream.SetPosition(start);
    return false;
  } catch (const std::exception&) {
    FLayersRefusal = kRefusedShort;
    stream.SetPosition(start);
    return false;
  }
  AdoptLayers(fresh);
  NotifyBitmapChange();
  Update();
  return true;
}

void TImageLibView::SaveLayersToFile(const std::string& fileName, int compression) {
  // Written beside the old file and renamed over it: a save that fails half
  // way leaves the old file as it was.
  TMemoryStream data;
  SaveLayersToStream(data, compression);
  SaveBytesToFile(fileName, data.Memory(), data.Size());
}

bool TImageLibView::LoadLayersFromFile(const std::string& fileName) {
  TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  return LoadLayersFromStream(file);
}

bool TImageLibView::LoadLayeredFile(const std::string& fileName, int code) {
  return code == ioLYR && LoadLayersFromFile(fileName);
}

bool TImageLibView::LoadLayeredStream(TStream& stream, int code) {
  return code == ioLYR && LoadLayersFromStream(stream);
}

namespace {

// The picture of a layers file when no image view is attached to the
// input/output component: a view of its own reads the layers and flattens them.
class TTempLayersView : public TIETempLayeredView {
public:
  TTempLayersView() : FView(std::make_unique<TImageLibView>(nullptr)) { FView->SetLegacyBitmap(false); }
  bool LoadLayeredFile(const std::string& name) override {
    return FView->LoadLayersFromFile(name) && Flatten();
  }
  bool LoadLayeredStream(TStream& stream) override { return FView->LoadLayersFromStream(stream) && Flatten(); }
  const char* Refusal() const override { return FView->LayersRefusal(); }
  TIEBitmap& LayeredPicture() override { return FPicture; }

private:
  bool Flatten() { return FView->LayersDrawToChecked(FPicture); }
  std::unique_ptr<TImageLibView> FView;
  TIEBitmap FPicture;
};

}  // namespace

void RegisterLayersStream() {
  IEFilters().IsLayersStream = [](TStream& s) { return TImageLibView::IsLayersStream(s); };
  SetTempLayeredViewFactory(ioLYR, [](TImageFileType) { return std::make_unique<TTempLayersView>(); });
}
