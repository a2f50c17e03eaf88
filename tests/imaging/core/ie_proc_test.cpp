// The processing component: its undo and redo stacks by table, attachment to a
// view with layers, the clipboard (CF_DIB and the private raw format), flip,
// rotation, crop, canvas resize and resample; and the raw bitmap stream.
#include "imaging/core/ie_proc.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "imaging/core/ie_clipboard_copy.h"
#include "imaging/core/ie_dib_exchange.h"
#include "imaging/core/ie_helpers.h"
#include "imaging/core/ie_mask.h"
#include "imaging/core/ie_memory.h"
#include "imaging/core/ie_proc_filters.h"
#include "imaging/core/ie_raw_stream.h"
#include "imaging/core/ie_startup.h"
#include "platform/graphics/graphics_bitmap.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/filer.h"
#include "platform/rtl/row_bands.h"
#include "platform/rtl/streams.h"
#include "platform/win/clipboard.h"
#include "platform/win/global_memory.h"
#include "tests/support/copy_hold.h"
#include "tests/support/test_support.h"
#include "tests/support/address_space.h"
#include "tests/imaging/core/counted_picture_link.h"

namespace {

// The raw stream of a bitmap as bytes.
std::vector<uint8_t> RawBytes(TIEBitmap& b) {
  std::vector<uint8_t> bytes(size_t(RawSize(b)));
  SaveRawToStream(b, bytes.data(), nullptr);
  return bytes;
}

void Paint(TIEBitmap& b, uint32_t seed) {
  for (int y = 0; y < b.Height(); ++y)
    for (int64_t i = 0; i < b.RowLen(); ++i) {
      seed = seed * 1664525u + 1013904223u;
      b.ScanLine(y)[i] = uint8_t(seed >> 24);
    }
}

using qvtest::AddressSpaceBytes;

std::vector<uint8_t> Rows(TIEBitmap& b) {
  std::vector<uint8_t> out;
  for (int y = 0; y < b.Height(); ++y) out.insert(out.end(), b.ScanLine(y), b.ScanLine(y) + b.RowLen());
  if (b.HasAlphaChannel()) {
    auto a = Rows(*b.AlphaChannel());
    out.insert(out.end(), a.begin(), a.end());
  }
  return out;
}

// A bitmap's pixels as the raw stream passes them on: each row's bytes up to
// its last pixel, the bits after that pixel cleared (they and the row's
// padding are no pixel's, and the stream writes them as zero); the alpha
// channel's after.
std::vector<uint8_t> Pixels(TIEBitmap& b) {
  std::vector<uint8_t> out;
  const int64_t bits = int64_t(b.Width()) * IEBitsPerPixel(b.PixelFormat());
  for (int y = 0; y < b.Height(); ++y) {
    const uint8_t* row = b.ScanLine(y);
    out.insert(out.end(), row, row + bits / 8);
    if (bits % 8) out.push_back(uint8_t(row[bits / 8] & (0xFF00 >> (bits % 8))));
  }
  if (b.HasAlphaChannel()) {
    auto a = Pixels(*b.AlphaChannel());
    out.insert(out.end(), a.begin(), a.end());
  }
  return out;
}

// The colours a palette picture's indices stand for (none for other formats).
std::vector<TRGB> PaletteOf(TIEBitmap& b) {
  std::vector<TRGB> colours;
  for (int i = 0; b.PixelFormat() == ie8p && i < b.PaletteLength(); ++i) b.GetPaletteColor(i, colours.emplace_back());
  return colours;
}

std::unique_ptr<TIEBitmap> Image(int w, int h, uint32_t seed, TIEBitmapFormat f = ie24RGB, bool alpha = false) {
  auto b = std::make_unique<TIEBitmap>(w, h, f);
  Paint(*b, seed);
  if (alpha) {
    Paint(*b->AlphaChannel(), seed + 99);
    b->AlphaChannel()->SetFull(false);
  }
  return b;
}

// A single-image view with a selection and layers; each layer record is its
// length, GUID, a tag and, when asked, the bitmap in raw form.
class TFakeView : public TIEViewLink, public TIELayeredViewLink {
public:
  struct Layer {
    std::array<uint8_t, 16> guid{};
    int32_t tag = 0;
    std::unique_ptr<TIEBitmap> bitmap = std::make_unique<TIEBitmap>(4, 4, ie24RGB);
  };
  std::vector<Layer> layers;
  int current = 0;
  TIEMask mask;
  bool selected = false;
  int updates = 0, changes = 0;
  std::vector<std::pair<void*, TIEBitmapChangeEvent>> handlers;
  uint32_t background = 0x00FF00;
  int32_t badRecordLength = 0;  // when set, the second record claims this length

  TFakeView(int n) {
    for (int i = 0; i < n; ++i) AddLayer(uint8_t(i + 1), i * 10);
  }
  ~TFakeView() override {
    auto hs = handlers;
    for (auto& h : hs) h.second(nullptr, this, 1);
  }
  using TIEViewLink::AddLayer;
  void AddLayer(uint8_t id, int32_t tag) {
    Layer l;
    l.guid.fill(id);
    l.tag = tag;
    Paint(*l.bitmap, id);
    layers.push_back(std::move(l));
  }
  TComponent* component = nullptr;  // the view's component, when a test watches its end
  TComponent* ViewComponent() override { return component; }
  TIEViewKind ViewKind() const override { return ievkImageView; }
  TBitmap* GetBitmap() override { return nullptr; }
  TIEBitmap* GetIEBitmap() override { return layers[size_t(current)].bitmap.get(); }
  void* AddBitmapChangeHandler(TIEBitmapChangeEvent callback, TObject*) override {
    void* h = reinterpret_cast<void*>(handlers.size() + 1);
    handlers.emplace_back(h, std::move(callback));
    return h;
  }
  void RemoveBitmapChangeHandler(void* handle) override {
    std::erase_if(handlers, [&](auto& p) { return p.first == handle; });
  }
  void Update() override { ++updates; }
  void ImageChange() override { ++changes; }
  int32_t DpiX() const override { return 96; }
  int32_t DpiY() const override { return 72; }
  void SetDpiX(int32_t) override {}
  void SetDpiY(int32_t) override {}
  void LockUpdate() override {}
  void UnlockUpdateNoRefresh() override {}
  uint32_t Background() const override { return background; }
  void SetBackground(uint32_t c) override { background = c; }
  void SaveLayersToFile(const std::string&) override {}
  void SaveAllToFile(const std::string&) override {}

  TIEMask* SelectionMask() override { return &mask; }
  bool Selected() override { return selected; }
  std::vector<POINT> polygon;
  std::vector<POINT> SelectionPolygon() override { return polygon; }
  void SaveSelectionToStream(TStream& s) override { s.WriteValue<uint8_t>(selected); }
  void LoadSelectionFromStream(TStream& s) override { selected = s.ReadValue<uint8_t>() != 0; }
  int GetLayersCount() override { return int(layers.size()); }
  TIEBitmap* LayerBitmap(int i) override { return layers[size_t(i)].bitmap.get(); }
  std::array<uint8_t, 16> LayerGUID(int i) override { return layers[size_t(i)].guid; }
  int CurrentLayer() override { return current; }
  void SaveLayerToStream(int i, TStream& s, bool withBitmap) override {
    TMemoryStream body;
    body.WriteBuffer(layers[size_t(i)].guid.data(), 16);
    body.WriteValue(layers[size_t(i)].tag);
    body.WriteValue<uint8_t>(withBitmap);
    if (withBitmap) SaveRawToStream(*layers[size_t(i)].bitmap, body);
    const int32_t length = (badRecordLength && i == 1) ? badRecordLength : int32_t(4 + body.Size());
    s.WriteValue(length);
    s.WriteBuffer(body.Memory(), body.Size());
  }
  void LoadLayerFromStream(int i, TStream& s) override {
    s.ReadValue<int32_t>();
    s.ReadBytes(16);
    layers[size_t(i)].tag = s.ReadValue<int32_t>();
    if (s.ReadValue<uint8_t>()) LoadRawFromStream(*layers[size_t(i)].bitmap, s);
  }
  void SaveLayersToStream(TStream& s, int code) override {
    s.WriteValue<int32_t>(code);
    for (int i = 0; i < GetLayersCount(); ++i) SaveLayerToStream(i, s, true);
  }
  bool LoadLayersFromStream(TStream& s) override {
    s.ReadValue<int32_t>();
    for (int i = 0; i < GetLayersCount(); ++i) LoadLayerFromStream(i, s);
    return true;
  }
};

// ---- undo and redo ----

TEST(ProcUndo, LimitsOneZeroAndNegativeAndTinyImages) {
  struct Case {
    int32_t limit;
    int w, h;
    int entries;
  } cases[] = {{1, 6, 4, 1}, {3, 6, 4, 2}, {0, 6, 4, 0}, {-1, 6, 4, 0}, {5, 1, 5, 0}, {5, 5, 1, 0}};
  for (const Case& c : cases) {
    auto b = Image(c.w, c.h, 1);
    TComponent owner(nullptr);
    auto* proc = new TImageLibProc(&owner);
    proc->AttachBitmap(b.get());
    proc->SetUndoLimit(c.limit);
    int events = 0;
    proc->OnSaveUndo = [&](TObject*, TIEUndoSource k) { events += k == ieuImage; };
    const auto original = Rows(*b);
    proc->Flip(1);
    const auto afterFirst = Rows(*b);
    proc->Flip(0);
    EXPECT_EQ(proc->UndoCount(), c.entries) << "limit " << c.limit << " " << c.w << "x" << c.h;
    // Operations on an image under 2 x 2 save nothing; SaveUndo still tells.
    EXPECT_EQ(events, c.limit > 0 && c.w >= 2 && c.h >= 2 ? 2 : 0) << "limit " << c.limit;
    if (c.entries == 0) {
      proc->SaveUndo(ieuImage);
      EXPECT_EQ(events, c.limit > 0 ? 1 : 0) << "limit " << c.limit;
      EXPECT_EQ(proc->UndoCount(), 0);
      continue;
    }
    // The newest entry is the state before the second operation.
    EXPECT_EQ(proc->GetUndoCaption(0), "Flip");
    proc->Undo();
    EXPECT_EQ(Rows(*b), afterFirst);
    if (c.entries == 2) {
      proc->UndoAt(1);
      EXPECT_EQ(Rows(*b), original);
    }
  }
}

TEST(ProcUndo, UndoDoesNotPopCaptionsCountFromNewestKindsFromOldest) {
  auto b = Image(6, 4, 2);
  auto proc = TImageLibProc::CreateForBitmap(b.get());
  proc->SetUndoLimit(4);
  proc->SetAutoUndo(true);
  const auto original = Rows(*b);
  proc->Flip(0);
  proc->Rotate(90);
  ASSERT_EQ(proc->UndoCount(), 2);
  EXPECT_EQ(proc->GetUndoCaption(0), "Rotate 90.00");
  EXPECT_EQ(proc->GetUndoCaption(1), "Flip");
  EXPECT_EQ(proc->GetUndoCaption(2), "");
  EXPECT_EQ(proc->GetUndoKind(0), ieuImage);
  EXPECT_EQ(proc->GetUndoKind(2), 0);
  proc->UndoAt(1, true);
  proc->UndoAt(1);
  EXPECT_EQ(Rows(*b), original);
  EXPECT_EQ(proc->UndoCount(), 2);
  ASSERT_EQ(proc->RedoCount(), 1);
  proc->Redo();
  EXPECT_EQ(b->Width(), 4);  // the rotated state came back
  proc->DiscardUndoAt(0);
  EXPECT_EQ(proc->GetUndoCaption(0), "Flip");
  proc->DiscardLastUndo();
  proc->DiscardLastUndo();
  EXPECT_FALSE(proc->CanUndo());
}

TEST(ProcUndo, KindsOneToSixOnAViewWithLayers) {
  struct Case {
    TIEUndoSource kind;
    bool entry;
  } cases[] = {{ieuImage, true},  {ieuSelection, true},      {ieuObject, false},
               {ieuLayer, true},  {ieuLayerAndBitmap, true}, {ieuFullReserved, true}};
  for (const Case& c : cases) {
    TFakeView view(3);
    view.current = 1;
    TImageLibProc proc(nullptr);
    proc.SetAttachedImageLib(&view);
    proc.SetUndoLimit(2);
    proc.SaveUndo(c.kind);
    ASSERT_EQ(proc.UndoCount(), c.entry ? 1 : 0) << int(c.kind);
    if (!c.entry) continue;
    const auto bitmapBefore = Rows(*view.layers[1].bitmap);
    view.selected = true;
    for (auto& l : view.layers) l.tag += 1000;
    Paint(*view.layers[1].bitmap, 77);
    proc.Undo();
    const bool tagsBack = view.layers[0].tag == 0 && view.layers[2].tag == 20;
    const bool bitmapBack = Rows(*view.layers[1].bitmap) == bitmapBefore;
    EXPECT_EQ(!view.selected, c.kind == ieuSelection) << int(c.kind);
    EXPECT_EQ(tagsBack, c.kind >= ieuLayer) << int(c.kind);
    EXPECT_EQ(bitmapBack, c.kind == ieuImage || c.kind >= ieuLayerAndBitmap) << int(c.kind);
  }
}

// A vector view: layers as above plus a list of objects, kept by value.
class TFakeVectView : public TFakeView, public TIEVectViewLink {
public:
  std::vector<int32_t> objects{7, 8};
  int32_t savedWhich = 0, loadFlag = -99;
  explicit TFakeVectView(int n) : TFakeView(n) {}
  TIEViewKind ViewKind() const override { return ievkVectView; }
  bool SaveObjectsToStream(TStream& s, int which) override {
    savedWhich = which;
    s.WriteValue<int32_t>(int32_t(objects.size()));
    for (int32_t o : objects) s.WriteValue(o);
    return true;
  }
  bool LoadObjectsFromStream(TStream& s, bool append) override {
    loadFlag = append ? 1 : 0;
    objects.assign(size_t(s.ReadValue<int32_t>()), 0);
    for (int32_t& o : objects) o = s.ReadValue<int32_t>();
    return true;
  }
  bool SaveAllToStream(TStream& s, int which) override {
    savedWhich = which;
    SaveLayersToStream(s, which);
    SaveObjectsToStream(s, which);
    return true;
  }
  bool LoadAllFromStream(TStream& s) override {
    LoadLayersFromStream(s);
    LoadObjectsFromStream(s, true);
    return true;
  }
};

TEST(ProcUndo, ObjectsAndEverythingOfAVectorView) {
  struct Case {
    TIEUndoSource kind;
    int32_t which;       // what the view was asked to save
    bool layersBack;     // undo restores the layers too
  } cases[] = {{ieuObject, -3, false}, {ieuFullReserved, -1, true}};
  for (const Case& c : cases) {
    TFakeVectView view(2);
    TImageLibProc proc(nullptr);
    proc.SetAttachedImageLib(&view);
    proc.SetUndoLimit(3);
    proc.SaveUndoCaptioned("Move object", c.kind);
    ASSERT_EQ(proc.UndoCount(), 1) << int(c.kind);
    EXPECT_EQ(proc.GetUndoKind(0), int(c.kind));
    EXPECT_EQ(proc.GetUndoCaption(0), "Move object");
    EXPECT_EQ(view.savedWhich, c.which);
    view.objects = {1};
    view.layers[1].tag = 555;
    proc.Undo(true);
    EXPECT_EQ(view.objects, (std::vector<int32_t>{7, 8})) << int(c.kind);
    EXPECT_EQ(view.layers[1].tag == 10, c.layersBack) << int(c.kind);
    // The redo entry holds the state undone, of the same kind.
    ASSERT_EQ(proc.RedoCount(), 1);
    proc.Redo();
    EXPECT_EQ(view.objects, (std::vector<int32_t>{1})) << int(c.kind);
    EXPECT_EQ(view.layers[1].tag, 555) << int(c.kind);
  }
  // The object entry is restored with the flag 0 the objects' loader expects.
  TFakeVectView view(1);
  TImageLibProc proc(nullptr);
  proc.SetAttachedImageLib(&view);
  proc.SaveUndo(ieuObject);
  proc.Undo();
  EXPECT_EQ(view.loadFlag, 0);
  // A plain view with layers keeps no object entries.
  TFakeView plain(2);
  proc.SetAttachedImageLib(&plain);
  proc.ClearAllUndo();
  proc.SaveUndo(ieuObject);
  EXPECT_EQ(proc.UndoCount(), 0);
}

TEST(ProcUndo, LayerRecordsOfDeletedLayersAreSkippedAndBadLengthsStopTheWalk) {
  TFakeView view(3);
  TImageLibProc proc(nullptr);
  proc.SetAttachedImageLib(&view);
  proc.SaveUndo(ieuLayer);
  view.layers.erase(view.layers.begin() + 1);
  view.AddLayer(9, 90);  // added since: keeps its state
  for (auto& l : view.layers) l.tag = -1;
  proc.Undo();
  EXPECT_EQ(view.layers[0].tag, 0);
  EXPECT_EQ(view.layers[1].tag, 20);
  EXPECT_EQ(view.layers[2].tag, -1);

  for (int32_t bad : {8, 19, 1 << 30}) {
    TFakeView v(3);
    v.badRecordLength = bad;
    TImageLibProc p(nullptr);
    p.SetAttachedImageLib(&v);
    p.SaveUndo(ieuLayer);
    for (auto& l : v.layers) l.tag = -1;
    p.Undo();  // must end, not loop or read past the stream
    EXPECT_EQ(v.layers[0].tag, 0) << bad;
    EXPECT_EQ(v.layers[2].tag, -1) << bad;
  }
}

// ---- attachment ----

TEST(ProcAttach, FollowsTheViewsBitmapAndFallsBackWhenTheViewGoes) {
  auto view = std::make_unique<TFakeView>(2);
  TImageLibProc proc(nullptr);
  proc.SetAttachedImageLib(view.get());
  EXPECT_EQ(proc.GetIEBitmap(), view->layers[0].bitmap.get());
  EXPECT_EQ(proc.Background(), 0x00FF00u);
  EXPECT_EQ(proc.GetDpiY(), 72);
  view->current = 1;
  view->handlers[0].second(nullptr, view.get(), 0);
  EXPECT_EQ(proc.GetIEBitmap(), view->layers[1].bitmap.get());
  proc.Flip(0);
  EXPECT_EQ(view->updates, 1);
  EXPECT_EQ(view->changes, 1);
  view.reset();
  EXPECT_EQ(proc.AttachedImageLib(), nullptr);
  ASSERT_NE(proc.GetIEBitmap(), nullptr);
  EXPECT_TRUE(proc.GetIEBitmap()->IsEmpty());
}

// ---- operations ----

TEST(ProcRotate, QuarterTurnsAreExactWithAlphaAndAngleZeroDoesNothing) {
  auto b = Image(48, 32, 5, ie24RGB, true);
  auto old = TIEBitmap::CreateCopy(*b);
  TComponent owner(nullptr);
  auto* proc = new TImageLibProc(&owner);
  proc->AttachBitmap(b.get());
  int finished = 0;
  proc->OnFinishWork = [&](TObject*) { ++finished; };
  proc->Rotate(0);
  EXPECT_EQ(finished, 0);
  EXPECT_EQ(proc->UndoCount(), 0);
  proc->Rotate(-90);  // Rotate Right
  ASSERT_EQ(b->Width(), 32);
  ASSERT_EQ(b->Height(), 48);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 32; ++x) {
      ASSERT_EQ(b->GetPixelRGB(x, y), old->GetPixelRGB(y, 31 - x)) << x << "," << y;
      ASSERT_EQ(b->GetAlpha(x, y), old->GetAlpha(y, 31 - x)) << x << "," << y;
    }
  proc->Rotate(90);
  EXPECT_EQ(Rows(*b), Rows(*old));
  EXPECT_EQ(finished, 2);
}

TEST(ProcCrop, ClipsToTheImageAndIgnoresEmptyOrOutsideRectangles) {
  struct Case {
    int x1, y1, x2, y2;
    int w, h;  // 0: unchanged
  } cases[] = {{1, 2, 4, 3, 4, 2},     {-5, -5, 2, 2, 3, 3},  {3, 3, 99, 99, 7, 5},  {0, 0, 9, 7, 0, 0},
               {5, 5, 2, 2, 0, 0},     {20, 20, 30, 30, 0, 0}, {-9, -9, -1, -1, 0, 0}};
  for (const Case& c : cases) {
    auto b = Image(10, 8, 3, ie8p, true);
    auto old = TIEBitmap::CreateCopy(*b);
    auto proc = TImageLibProc::CreateForBitmap(b.get());
    proc->SetAutoUndo(true);
    proc->Crop(c.x1, c.y1, c.x2, c.y2);
    if (c.w == 0) {
      EXPECT_EQ(Rows(*b), Rows(*old)) << c.x1 << "," << c.y1;
      EXPECT_EQ(proc->UndoCount(), 0);
      continue;
    }
    ASSERT_EQ(b->Width(), c.w);
    ASSERT_EQ(b->Height(), c.h);
    const int ox = std::max(c.x1, 0), oy = std::max(c.y1, 0);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        ASSERT_EQ(b->GetPixel8(x, y), old->GetPixel8(x + ox, y + oy));
        ASSERT_EQ(b->GetAlpha(x, y), old->GetAlpha(x + ox, y + oy));
      }
    TRGB p1, p2;
    b->GetPaletteColor(200, p1);
    old->GetPaletteColor(200, p2);
    EXPECT_EQ(p1, p2);
  }
}

TEST(ProcCrop, TransparentBorderAndAllTransparent) {
  auto b = Image(8, 6, 4, ie24RGB, true);
  b->AlphaChannel()->Fill(0);
  auto proc = TImageLibProc::CreateForBitmap(b.get());
  proc->CropTransparentBorder();
  EXPECT_EQ(b->Width(), 8);
  b->SetAlpha(2, 1, 9);
  b->SetAlpha(5, 3, 200);
  proc->CropTransparentBorder();
  EXPECT_EQ(b->Width(), 4);
  EXPECT_EQ(b->Height(), 3);
  EXPECT_EQ(b->GetAlpha(0, 0), 9);
  EXPECT_EQ(b->GetAlpha(3, 2), 200);
}

TEST(ProcResize, CanvasAndResampleSizes) {
  auto b = Image(4, 4, 6);
  auto old = TIEBitmap::CreateCopy(*b);
  auto proc = TImageLibProc::CreateForBitmap(b.get());
  proc->SetBackground(0x0000FF);
  proc->ImageResize(10, 10, 1, 1, 0);
  ASSERT_EQ(b->Width(), 10);
  EXPECT_EQ(b->GetPixelRGB(3, 3), old->GetPixelRGB(0, 0));
  EXPECT_EQ(b->GetAlpha(3, 3), 255);
  EXPECT_EQ(b->GetAlpha(0, 0), 0);
  EXPECT_EQ(b->GetPixelRGB(0, 0), MakeRGB(255, 0, 0));

  struct Case {
    int sw, sh, w, h;
    bool fit;
    int ew, eh;
  } cases[] = {{200, 50, -1, 100, false, 400, 100}, {400, 200, 100, 100, true, 100, 50},
               {40, 20, 100, 100, true, 100, 50},   {30, 20, 0, 0, false, 30, 20},
               {30, 20, -7, 5, false, 7, 5},        {30, 20, -1, -1, false, -1, -1}};
  for (const Case& c : cases) {
    int w = c.w, h = c.h;
    ComputeResampleSize(w, h, c.sw, c.sh, c.fit);
    EXPECT_EQ(w, c.ew) << c.sw << "x" << c.sh << " -> " << c.w << "x" << c.h;
    EXPECT_EQ(h, c.eh);
  }
  auto r = Image(20, 10, 7, ie24RGB, true);
  auto rp = TImageLibProc::CreateForBitmap(r.get());
  rp->Resample(-1, -1, rfTriangle);
  EXPECT_EQ(r->Width(), 20);
  rp->Resample(-1, 5, rfTriangle);
  EXPECT_EQ(r->Width(), 10);
  EXPECT_EQ(r->Height(), 5);
  EXPECT_TRUE(r->HasAlphaChannel());
}

TEST(ProcResize, ResampleToZeroByZeroKeepsTheSizeButSavesItsUndo) {
  // 0 x 0 is not the current size, so the entry is taken; the size rule then
  // keeps both sides and the resampler copies the picture onto itself.
  auto b = Image(6, 4, 3);
  auto old = TIEBitmap::CreateCopy(*b);
  TComponent owner(nullptr);
  auto* proc = new TImageLibProc(&owner);
  proc->AttachBitmap(b.get());
  proc->SetUndoLimit(5);
  proc->Resample(0, 0, rfTriangle);
  ASSERT_EQ(proc->UndoCount(), 1);
  EXPECT_EQ(proc->GetUndoCaption(0), "Resample 0, 0");
  ASSERT_EQ(b->Width(), 6);
  ASSERT_EQ(b->Height(), 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(b->GetPixelRGB(x, y), old->GetPixelRGB(x, y)) << x << "," << y;
  // The current size itself is no operation: no entry.
  proc->Resample(6, 4, rfTriangle);
  EXPECT_EQ(proc->UndoCount(), 1);
}

// ---- clipboard ----

class ProcClipboard : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    CloseClipboard();
  }
  static std::vector<uint8_t> Data(UINT format) {
    std::vector<uint8_t> out;
    if (!OpenClipboard(nullptr)) return out;
    if (HANDLE h = GetClipboardData(format)) {
      auto* p = static_cast<const uint8_t*>(GlobalLock(static_cast<HGLOBAL>(h)));
      out.assign(p, p + GlobalSize(static_cast<HGLOBAL>(h)));
      GlobalUnlock(static_cast<HGLOBAL>(h));
    }
    CloseClipboard();
    return out;
  }
  static void Put(UINT format, const std::vector<uint8_t>& bytes) {
    ASSERT_TRUE(OpenClipboard(nullptr));
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    std::memcpy(GlobalLock(h), bytes.data(), bytes.size());
    GlobalUnlock(h);
    SetClipboardData(format, h);
    CloseClipboard();
  }
};

TEST_F(ProcClipboard, OnePixelDibIs48BytesAndRawKeepsFormatAndAlpha) {
  auto one = Image(1, 1, 8);
  auto p1 = TImageLibProc::CreateForBitmap(one.get());
  ASSERT_TRUE(p1->CopyImageToClipboard(false));
  EXPECT_EQ(Data(CF_DIB).size(), 48u);
  EXPECT_TRUE(Data(ImageLibRawClipboardFormat()).empty());

  auto src = Image(5, 3, 9, ie8p, true);
  auto ps = TImageLibProc::CreateForBitmap(src.get());
  ASSERT_TRUE(ps->CopyImageToClipboard(true));
  auto dst = Image(2, 2, 1);
  auto pd = TImageLibProc::CreateForBitmap(dst.get());
  pd->SetAutoUndo(true);
  pd->PasteFromClipboard();  // raw comes before CF_DIB
  EXPECT_EQ(dst->PixelFormat(), ie8p);
  EXPECT_EQ(Pixels(*dst), Pixels(*src));
  EXPECT_EQ(pd->GetUndoCaption(0), "PasteFromClipboard");

  SetClipboardHeldByOtherWindow(true);
  EXPECT_FALSE(ps->CopyImageToClipboard(true));
  SetClipboardHeldByOtherWindow(false);
}

TEST_F(ProcClipboard, DibPasteAndFailedPastesLeaveTheImage) {
  auto src = Image(3, 2, 10);
  auto ps = TImageLibProc::CreateForBitmap(src.get());
  ASSERT_TRUE(ps->CopyImageToClipboard(false));
  auto dst = Image(4, 4, 11, ie24RGB, true);
  auto pd = TImageLibProc::CreateForBitmap(dst.get());
  pd->PasteFromClipboard();
  ASSERT_EQ(dst->Width(), 3);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(dst->GetPixelRGB(x, y), src->GetPixelRGB(x, y));
  EXPECT_FALSE(dst->HasAlphaChannel());

  // A raw block cut short and a DIB header claiming more rows than it holds.
  auto raw = RawBytes(*src);
  raw.resize(raw.size() - 5);
  auto dib = Data(CF_DIB);
  dib.resize(dib.size() - 8);
  for (auto [format, bytes] : {std::pair{ImageLibRawClipboardFormat(), raw}, std::pair{UINT(CF_DIB), dib}}) {
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    CloseClipboard();
    Put(format, bytes);
    auto keep = Image(4, 4, 12);
    auto pk = TImageLibProc::CreateForBitmap(keep.get());
    pk->SetAutoUndo(true);
    const auto before = Rows(*keep);
    pk->PasteFromClipboard();
    EXPECT_EQ(Rows(*keep), before) << format;
    EXPECT_EQ(pk->UndoCount(), 0) << format;
  }
}

TEST_F(ProcClipboard, SelectionCopiesItsBoxWithTheRestInBackground) {
  TFakeView view(1);
  auto& layer = *view.layers[0].bitmap;
  TImageLibProc proc(nullptr);
  proc.SetAttachedImageLib(&view);
  view.mask.Allocate(4, 4, 1);
  view.mask.SetPixel(1, 1, 1);
  view.mask.SetPixel(2, 2, 1);
  view.selected = true;
  ASSERT_TRUE(proc.CopySelectionToClipboard(true));
  TIEBitmap pasted;
  const auto raw = Data(ImageLibRawClipboardFormat());
  ASSERT_TRUE(LoadRawFromStream(pasted, raw.data(), raw.size(), nullptr));
  ASSERT_EQ(pasted.Width(), 2);
  EXPECT_EQ(pasted.GetPixelRGB(0, 0), layer.GetPixelRGB(1, 1));
  TIEBitmap fromDib;
  auto dib = Data(CF_DIB);
  ASSERT_GT(DIBToIEBitmap(dib.data(), dib.size(), fromDib), 0);
  ASSERT_EQ(fromDib.Width(), 2);
  EXPECT_EQ(fromDib.GetPixelRGB(1, 1), layer.GetPixelRGB(2, 2));
  EXPECT_EQ(fromDib.GetPixelRGB(1, 0), MakeRGB(0, 255, 0));  // the view's background
}

// Ctrl+C writes a picture's pixels once, into the raw block, and the
// clipboard holds them once: the DIB other programs read is made from that
// block at its first read, with the bytes a DIB made at once has (the
// rectangle of a selection without a mask alike). A picture a DIB converts
// has its DIB made at once.
TEST_F(ProcClipboard, ACopyHoldsThePixelsOnceAndMakesItsDibWhenRead) {
  struct TCase {
    TIEBitmapFormat format;
    int width;
    bool selected;
    size_t blocksAtCopy;
  } cases[] = {{ie24RGB, 13, false, 1}, {ie24RGB, 6, true, 1}, {ie8p, 7, false, 1},
               {ie8g, 5, false, 1},     {ie1g, 13, false, 1},  {ie16g, 6, false, 2}};
  for (const TCase& c : cases) {
    SetUp();
    TFakeView view(1);
    view.layers[0].bitmap = Image(c.width, 5, 21, c.format, c.format == ie24RGB);
    TIEBitmap& picture = *view.layers[0].bitmap;
    view.selected = c.selected;  // a selection whose mask is empty: its rectangle, the whole picture
    TImageLibProc proc(nullptr);
    proc.SetAttachedImageLib(&view);
    const std::vector<uint8_t> raw = RawBytes(picture);
    std::vector<uint8_t> dib = CopyBitmapToPackedDIB(picture, 0, 0, 0, 0, 96, 72);
    dib.resize(dib.size() + 4, 0);
    const size_t blocks = GlobalBlockCount();
    ASSERT_TRUE(proc.CopySelectionToClipboard(true)) << c.format;
    EXPECT_EQ(GlobalBlockCount(), blocks + c.blocksAtCopy) << c.format;
    EXPECT_EQ(Data(CF_DIB), dib) << c.format;
    EXPECT_EQ(GlobalBlockCount(), blocks + 2) << c.format;
    // (A rectangle's raw bitmap is a new one: its rows' padding is not the picture's.)
    if (!c.selected) {
      EXPECT_EQ(Data(ImageLibRawClipboardFormat()), raw) << c.format;
    }
  }
}

// A selection copied while memory for its own copy of the pixels cannot be
// had (the copy the raw format is written from): the copy still gives the
// selection's DIB, read as any other, and a Paste gives its pixels back, not
// a picture of none. A masked selection's DIB is made first, from a copy of
// its box; only the second such copy is refused there.
TEST_F(ProcClipboard, ACopyWhosePixelsCannotBeCopiedStillGivesTheSelection) {
  struct TCase {
    const char* name;
    bool masked;
  } cases[] = {{"rectangle", false}, {"masked", true}};
  for (const TCase& c : cases) {
    SetUp();
    TFakeView view(1);
    view.layers[0].bitmap = Image(13, 5, 21, ie24RGB, false);
    TIEBitmap& picture = *view.layers[0].bitmap;
    view.selected = true;
    if (c.masked) {
      view.mask.Allocate(13, 5, 1);
      for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 13; ++x) view.mask.SetPixel(x, y, 1);
    }
    TImageLibProc proc(nullptr);
    proc.SetAttachedImageLib(&view);
    std::vector<uint8_t> dib = CopyBitmapToPackedDIB(picture, 0, 0, 0, 0, 96, 72);
    dib.resize(dib.size() + 4, 0);

    const int64_t pixels = picture.RowLen() * picture.Height();
    const bool segments = AllowSegments, files = AllowFileFallback;
    AllowSegments = false;
    AllowFileFallback = false;
    int copies = 0, refused = 0;
    IEAllocationFaultHook = [&](int64_t size) {
      // (A bitmap's pixels are asked for with room to align their start.)
      const bool refuse = size == pixels + 128 && ++copies == (c.masked ? 2 : 1);
      refused += refuse;
      return refuse;
    };
    const bool copied = proc.CopySelectionToClipboard(true);
    IEAllocationFaultHook = nullptr;
    AllowSegments = segments;
    AllowFileFallback = files;
    ASSERT_EQ(refused, 1) << c.name;

    EXPECT_TRUE(copied) << c.name;
    EXPECT_EQ(Data(CF_DIB), dib) << c.name;
    auto pasted = Image(2, 2, 1);
    auto into = TImageLibProc::CreateForBitmap(pasted.get());
    into->PasteFromClipboard();
    EXPECT_EQ(pasted->Width(), 13) << c.name;
    EXPECT_EQ(pasted->Height(), 5) << c.name;
    for (int y = 0; y < 5; ++y)
      EXPECT_EQ(std::vector<uint8_t>(pasted->ScanLine(y), pasted->ScanLine(y) + 39),
                std::vector<uint8_t>(picture.ScanLine(y), picture.ScanLine(y) + 39))
          << c.name << " row " << y;
  }
}

// The copy of a big picture needs room for its pixels once, not for the
// zeroed buffer, packed copy and block the DIB went through before the raw
// block was written beside them: with the address space the process has and
// 1.5 times the pixels' bytes more, the copy is made.
TEST_F(ProcClipboard, ABigPictureCopiedNeedsRoomForItsPixelsOnce) {
  if (QV_TEST_ADDRESS_SANITIZED) GTEST_SKIP() << "the sanitizers reserve address space of their own";
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto picture = Image(4000, 3000, 5);
        auto proc = TImageLibProc::CreateForBitmap(picture.get());
        const rlim_t pixels = rlim_t(picture->RowLen()) * rlim_t(picture->Height());
        rlimit limit{};
        getrlimit(RLIMIT_AS, &limit);
        limit.rlim_cur = AddressSpaceBytes() + pixels * 3 / 2;
        setrlimit(RLIMIT_AS, &limit);
        bool copied = false;
        try {
          copied = proc->CopyImageToClipboard(true);
        } catch (const std::bad_alloc&) {
        }
        std::exit(copied ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
}

// Ctrl+C in two steps: the clipboard taken and the formats listed at once,
// without a block of the pixels; the pixels written where the copy is made,
// another thread, while a reader of the copy waits for them there. What it
// gives is what the copy made in one step gives, byte for byte: the whole
// picture with alpha, a format a DIB converts, a rectangle, a masked selection.
TEST_F(ProcClipboard, ACopyStartedListsItsFormatsAtOnceAndItsReadersWaitForItsPixels) {
  struct TCase {
    const char* name;
    TIEBitmapFormat format;
    bool selected, masked;
  } cases[] = {{"whole", ie24RGB, false, false},
               {"ie16g", ie16g, false, false},
               {"rectangle", ie24RGB, true, false},
               {"masked", ie24RGB, true, true}};
  const UINT raw = ImageLibRawClipboardFormat();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    TFakeView view(1);
    view.layers[0].bitmap = Image(37, 23, 5, c.format, c.format == ie24RGB);
    ASSERT_TRUE(view.layers[0].bitmap->SetLocation(c.format == ie24RGB ? ieTBitmap : ieMemory));
    view.selected = c.selected;
    if (c.masked) {
      view.mask.Allocate(37, 23, 1);
      for (int y = 3; y < 20; ++y)
        for (int x = 2 + y % 3; x < 30; ++x) view.mask.SetPixel(x, y, 1);
    }
    TImageLibProc proc(nullptr);
    proc.SetAttachedImageLib(&view);
    ASSERT_TRUE(proc.CopySelectionToClipboard(true));
    const std::vector<uint8_t> dib = Data(CF_DIB), rawBytes = Data(raw);
    ASSERT_FALSE(dib.empty());
    ASSERT_FALSE(rawBytes.empty());
    SetUp();

    qvtest::TCopyHold hold;
    const size_t blocks = GlobalBlockCount();
    std::unique_ptr<TIEClipboardCopy> copy = proc.StartSelectionCopy(true);
    ASSERT_TRUE(copy);
    EXPECT_FALSE(copy->Made());
    EXPECT_EQ(GlobalBlockCount(), blocks);
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_DIB));
    EXPECT_TRUE(IsClipboardFormatAvailable(raw));
    std::thread maker([&] { copy->Make(); });
    ASSERT_TRUE(hold.Holding());
    auto reader = std::async(std::launch::async, [] { return Data(CF_DIB); });
    EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    hold.LetGo();
    EXPECT_EQ(reader.get(), dib);
    maker.join();
    EXPECT_TRUE(copy->Made());
    EXPECT_TRUE(copy->Placed());
    EXPECT_EQ(Data(raw), rawBytes);
    EXPECT_EQ(hold.OnCaller(), 0);
  }
}

// A copy started and never made (its thread never came, the program ended):
// its formats give their readers nothing, at once, rather than a wait without
// end; so does a copy still being made to a process forked meanwhile, where
// no thread makes it.
TEST_F(ProcClipboard, ACopyNeverMadeGivesItsReadersNothingAtOnce) {
  TFakeView view(1);
  view.layers[0].bitmap = Image(16, 9, 3, ie24RGB, true);
  ASSERT_TRUE(view.layers[0].bitmap->SetLocation(ieTBitmap));
  TImageLibProc proc(nullptr);
  proc.SetAttachedImageLib(&view);
  const UINT raw = ImageLibRawClipboardFormat();

  std::unique_ptr<TIEClipboardCopy> copy = proc.StartSelectionCopy(true);
  ASSERT_TRUE(copy);
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(
      {
        alarm(20);  // a wait without end ends it by the signal
        TClipboardBytes bytes;
        const bool had = ShareClipboardItem(raw, copy->Sequence(), bytes) || !Data(CF_DIB).empty();
        _exit(had ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
  copy.reset();
  EXPECT_TRUE(Data(CF_DIB).empty());
  EXPECT_TRUE(Data(raw).empty());
}

// The program's own copy pasted: one whose pixels are still being written
// (held here), however small, or whose data is more than a moment's read, is
// left to Read, which waits for the copy off the thread that chose it (a stop
// reaches that wait); a small one already made is read at once. What is read is the copied picture,
// its format and alpha along, put where the target keeps its pixels where
// that keeps them as they are (a framework bitmap holds no 16-bit grey).
TEST_F(ProcClipboard, TheProgramsOwnBigCopyIsReadOffTheThreadThatChoseIt) {
  struct TCase {
    const char* name;
    int width, height;
    TIEBitmapFormat format;
    bool alpha, made, pending;
    TIEStorageLocation read;
  } cases[] = {{"being made", 800, 600, ie24RGB, true, false, true, ieTBitmap},
               {"made", 800, 600, ie24RGB, false, true, true, ieTBitmap},
               {"16-bit grey, being made", 800, 700, ie16g, false, false, true, ieMemory},
               {"palette, made", 1100, 1000, ie8p, false, true, true, ieTBitmap},
               {"1-bit, being made", 3000, 2900, ie1g, false, false, true, ieTBitmap},
               {"48-bit with alpha, made", 500, 400, ieRGB48, true, true, true, ieMemory},
               {"small, being made", 60, 40, ie24RGB, true, false, true, ieTBitmap},
               {"small, made", 60, 40, ie24RGB, true, true, false, ieMemory}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    auto source = Image(c.width, c.height, 31, c.format, c.alpha);
    for (int i = 0; c.format == ie8p && i < 256; ++i)
      source->SetPaletteColor(i, TRGB{uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)});
    auto proc = TImageLibProc::CreateForBitmap(source.get());
    std::optional<qvtest::TCopyHold> hold;
    if (c.pending && !c.made) hold.emplace();
    std::unique_ptr<TIEClipboardCopy> copy = proc->StartSelectionCopy(true);
    ASSERT_TRUE(copy);
    ASSERT_FALSE(copy->Made());
    std::thread maker([&] { copy->Make(); });
    if (c.made) maker.join();
    // A chooser that waits for the copy itself (the fault shown here) is let
    // go after seconds rather than the hold's minute.
    std::promise<void> ended;
    std::atomic<bool> letGo{false};
    std::thread safety([&, done = ended.get_future()] {
      if (done.wait_for(std::chrono::seconds(5)) == std::future_status::ready || !hold) return;
      letGo = true;
      hold->LetGo();
    });
    struct TEnd {
      std::function<void()> Run;
      ~TEnd() { Run(); }
    } end{[&] {
      if (hold) hold->LetGo();
      ended.set_value();
      safety.join();
      if (maker.joinable()) maker.join();
    }};
    if (hold) {
      ASSERT_TRUE(hold->Holding());
    }

    TIEClipboardPicture picture;
    picture.SetLocation(ieTBitmap);
    ASSERT_TRUE(picture.Choose());
    EXPECT_EQ(picture.Pending(), c.pending);
    if (hold) {
      EXPECT_FALSE(letGo) << "Choose waited for the copy";
      std::atomic<bool> stop{true};
      TIEClipboardPicture stopped;
      ASSERT_TRUE(stopped.Choose());
      EXPECT_FALSE(stopped.Read(&stop));
      EXPECT_FALSE(letGo) << "the stop did not reach the wait for the copy";
    }
    auto reading = std::async(std::launch::async, [&] { return picture.Read(); });
    if (hold) {
      EXPECT_EQ(reading.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
      hold->LetGo();
    }
    EXPECT_TRUE(reading.get());
    if (hold) {
      EXPECT_EQ(hold->OnCaller(), 0);
    }
    TIEBitmap& read = picture.Picture();
    EXPECT_EQ(read.Location(), c.read);
    EXPECT_EQ(read.PixelFormat(), c.format);
    EXPECT_EQ(read.HasAlphaChannel(), c.alpha);
    EXPECT_TRUE(Pixels(read) == Pixels(*source));
    EXPECT_TRUE(PaletteOf(read) == PaletteOf(*source));
  }
}

// ---- the raw bitmap stream ----

// The same bytes into a caller's block and into a stream, presized or not;
// the display settings and the fourth brightness word come back with them.
TEST(RawStream, MemoryAndStreamGiveTheSameBytesAndCarryTheDisplaySettings) {
  auto b = Image(5, 3, 21);
  b->AlphaChannel()->Fill(77);
  b->AlphaChannel()->SetFull(false);
  b->SetBrightness(-3, 4, 5);
  b->SetBrightnessFourth(0x12345678);
  b->SetContrast(9);
  b->SetRange(1.5, 250.0);
  std::vector<uint8_t> block(size_t(RawSize(*b)), 0xEE);
  SaveRawToStream(*b, block.data(), nullptr);
  for (bool presize : {false, true}) {
    TMemoryStream s;
    SaveRawToStream(*b, nullptr, &s, presize);
    ASSERT_EQ(s.Position(), int64_t(block.size())) << presize;
    EXPECT_EQ(std::vector<uint8_t>(s.Memory(), s.Memory() + s.Position()), block) << presize;
  }
  int32_t fourth = 0;
  std::memcpy(&fourth, block.data() + 12 + 4 + 4 + 4 + 4 + 1 + 1 + 4 + 8 + 8 + 12, 4);
  EXPECT_EQ(fourth, 0x12345678);
  TIEBitmap back;
  TMemoryStream s;
  s.WriteBuffer(block.data(), int64_t(block.size()));
  s.SetPosition(0);
  ASSERT_TRUE(LoadRawFromStream(back, nullptr, 0, &s));
  EXPECT_EQ(back.BrightnessRed(), -3);
  EXPECT_EQ(back.BrightnessBlue(), 5);
  EXPECT_EQ(back.BrightnessFourth(), 0x12345678);
  EXPECT_EQ(back.Contrast(), 9);
  EXPECT_EQ(back.RangeMax(), 250.0);
  EXPECT_EQ(back.GetAlpha(4, 2), 77);
  EXPECT_EQ(Pixels(back), Pixels(*b));
  // Neither given: nothing is read.
  EXPECT_FALSE(LoadRawFromStream(back, nullptr, 0, nullptr));
}

// A raw read given a stop looks at it row by row (a paste given up while a
// copy of a hundred megapixels is read): set after a few rows, nothing more is
// read and no picture comes, the bitmap as it was. Never set, the read is
// whole.
TEST(RawStream, AReadGivenAStopEndsAtTheRowItIsSetAt) {
  auto b = Image(40, 300, 23);
  TMemoryStream written;
  SaveRawToStream(*b, written);
  // The stream sets the stop once the rows have begun: the header takes a
  // few reads, each row one.
  class TStopping : public TCustomMemoryStream {
  public:
    TStopping(TMemoryStream& bytes, std::atomic<bool>* stop)
        : TCustomMemoryStream(bytes.Memory(), bytes.Size()), FStop(stop) {}
    int64_t Read(void* buffer, int64_t count) override {
      if (++Reads == 40 && FStop) *FStop = true;
      return TCustomMemoryStream::Read(buffer, count);
    }
    int Reads = 0;

  private:
    std::atomic<bool>* FStop;
  };
  for (const bool stopped : {true, false}) {
    SCOPED_TRACE(stopped ? "stopped" : "never stopped");
    std::atomic<bool> stop{false};
    TStopping stream(written, stopped ? &stop : nullptr);
    TIEBitmap back(3, 2, ie24RGB);
    EXPECT_EQ(LoadRawFromStream(back, nullptr, 0, &stream, &stop), !stopped);
    if (stopped) {
      EXPECT_EQ(stream.Reads, 40);
      EXPECT_EQ(back.Width(), 3);
    } else {
      EXPECT_GT(stream.Reads, 300);
      EXPECT_EQ(Pixels(back), Pixels(*b));
    }
  }
}

// A big picture's rows go into a caller's block in bands over the parked
// threads (Ctrl+C on a big photo would otherwise hold the window while one
// thread touches every new page), with the bytes a stream gets, wherever the
// rows are kept; rows kept in a temporary file are written from this thread.
TEST(RawStream, ABigPicturesRowsGoIntoABlockInBandsWithTheStreamsBytes) {
  struct TFourProcessors {
    int was = RowBandProcessorOverride;
    TFourProcessors() { RowBandProcessorOverride = 4; }
    ~TFourProcessors() { RowBandProcessorOverride = was; }
  } fourProcessors;
  struct Case {
    TIEBitmapFormat format;
    int width;
    bool alpha;
    TIEStorageLocation where;
  };
  for (const Case& c : {Case{ie24RGB, 1001, false, ieMemory}, Case{ie24RGB, 999, true, ieTBitmap},
                        Case{ie1g, 8001, false, ieMemory}, Case{ie8p, 1003, true, ieMemory},
                        Case{ie24RGB, 1001, true, ieFile}}) {
    SCOPED_TRACE(testing::Message() << "format " << int(c.format) << " width " << c.width << " where " << int(c.where));
    auto b = Image(c.width, 700, 31, c.format, c.alpha);
    if (c.where == ieFile) b->SetMemoryLimit(0);
    ASSERT_TRUE(b->SetLocation(c.where));
    ASSERT_EQ(b->Location(), c.where);
    TMemoryStream s;
    SaveRawToStream(*b, nullptr, &s);
    std::vector<uint8_t> block(size_t(RawSize(*b)), 0xEE);
    const uint64_t before = RowBandCrewCounts().dispatches;
    SaveRawToStream(*b, block.data(), nullptr);
    const uint64_t runs = RowBandCrewCounts().dispatches - before;
    // The alpha channel is a bitmap of its own, kept in memory.
    EXPECT_EQ(runs, (c.where == ieFile ? 0u : 1u) + (c.alpha ? 1u : 0u));
    ASSERT_EQ(s.Position(), int64_t(block.size()));
    EXPECT_TRUE(std::equal(block.begin(), block.end(), s.Memory()));
  }
}

// A picture one pixel wide and millions of rows tall has more bytes of row
// addresses than of rows: with room for the rows and little more, its rows
// still go into the block, with the stream's bytes, and nothing is thrown.
TEST(RawStream, ATallNarrowPictureGoesIntoABlockWithLittleMemoryToSpare) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve address space of their own";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  GTEST_SKIP() << "the sanitizers reserve address space of their own";
#endif
#endif
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto b = Image(1, 8 << 20, 17, ie1g);
        TMemoryStream s;
        SaveRawToStream(*b, nullptr, &s);
        std::vector<uint8_t> block(size_t(RawSize(*b)), 0xEE);
        rlimit limit{};
        getrlimit(RLIMIT_AS, &limit);
        limit.rlim_cur = AddressSpaceBytes() + (rlim_t(16) << 20);
        setrlimit(RLIMIT_AS, &limit);
        int code = 0;
        try {
          SaveRawToStream(*b, block.data(), nullptr);
          if (s.Position() != int64_t(block.size()) || !std::equal(block.begin(), block.end(), s.Memory())) code = 1;
        } catch (const std::bad_alloc&) {
          code = 2;
        }
        std::exit(code);
      },
      ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
}

TEST(RawStream, SizesRoundTripAndRefusals) {
  auto b = Image(2, 2, 13);
  EXPECT_EQ(RawSize(*b), 92);
  EXPECT_EQ(RawBytes(*b).size(), 92u);
  b->AlphaChannel();
  EXPECT_EQ(RawBytes(*b).size(), 101u);

  auto p = Image(3, 3, 14, ie8p, true);
  TRGB c = MakeRGB(1, 2, 3);
  p->SetPaletteColor(7, c);
  auto bytes = RawBytes(*p);
  TIEBitmap back;
  ASSERT_TRUE(LoadRawFromStream(back, bytes.data(), bytes.size(), nullptr));
  TRGB got;
  back.GetPaletteColor(7, got);
  EXPECT_EQ(got, c);
  EXPECT_EQ(Pixels(back), Pixels(*p));

  // Version 7 reads as 0; a stream without alpha removes the receiver's alpha.
  auto plain = RawBytes(*Image(2, 2, 15));
  plain[12] = 7;
  ASSERT_TRUE(LoadRawFromStream(back, plain.data(), plain.size(), nullptr));
  EXPECT_FALSE(back.HasAlphaChannel());

  struct Bad {
    size_t offset;
    uint8_t value;
  } bads[] = {// magic, negative version, palette count, height, format, row alignment
              {11, 'X'}, {15, 0x80}, {19, 0x7F}, {795, 0x7F}, {796, 11}, {839, 3}};
  for (const Bad& bad : bads) {
    auto copy = bytes;
    copy[bad.offset] = bad.value;
    auto keep = Image(2, 2, 16);
    const auto before = Rows(*keep);
    EXPECT_FALSE(LoadRawFromStream(*keep, copy.data(), copy.size(), nullptr)) << bad.offset;
    EXPECT_EQ(Rows(*keep), before);
  }
  // Rows written at another alignment are read at the writer's row length.
  TIEBitmap narrow;
  narrow.SetLocation(ieMemory);
  narrow.SetRowAlignment(8);
  ASSERT_TRUE(narrow.Allocate(9, 3, ie1g));
  Paint(narrow, 17);
  ASSERT_EQ(narrow.RowLen(), 2);
  auto narrowBytes = RawBytes(narrow);
  TIEBitmap wide;
  ASSERT_TRUE(LoadRawFromStream(wide, narrowBytes.data(), narrowBytes.size(), nullptr));
  EXPECT_EQ(Pixels(wide), Pixels(narrow));

  for (size_t cut : {size_t(5), size_t(80), bytes.size() - 10}) {
    auto keep = Image(2, 2, 16);
    EXPECT_FALSE(LoadRawFromStream(*keep, bytes.data(), cut, nullptr)) << cut;
    EXPECT_EQ(keep->Width(), 2);
  }
}

// What a row's memory holds past its last pixel (the bits after it in its
// last byte, the padding to the row's alignment; memory a new bitmap was
// given holds whatever was there before) goes out as zeros, into a block as
// into a stream: the clipboard gives other programs only the picture.
TEST(RawStream, RowsGoOutWithNothingPastTheirLastPixel) {
  struct TCase {
    TIEBitmapFormat format;
    int width;
    int alignment;
    bool alpha;
  } cases[] = {{ie1g, 9, 32, false}, {ie1g, 13, 8, false}, {ie8g, 13, 32, true},
               {ie24RGB, 13, 32, true}, {ie16g, 3, 32, false}, {ie8p, 5, 64, true}};
  for (const TCase& c : cases) {
    TIEBitmap b;
    b.SetLocation(ieMemory);
    b.SetRowAlignment(c.alignment);
    ASSERT_TRUE(b.Allocate(c.width, 3, c.format));
    for (int y = 0; y < 3; ++y) std::memset(b.ScanLine(y), 0xA5, size_t(b.RowLen()));
    if (c.alpha) {
      TIEBitmap& a = *b.AlphaChannel();
      for (int y = 0; y < 3; ++y) std::memset(a.ScanLine(y), 0xA5, size_t(a.RowLen()));
      a.SetFull(false);
    }
    const std::vector<uint8_t> block = RawBytes(b);
    TMemoryStream s;
    SaveRawToStream(b, nullptr, &s);
    EXPECT_EQ(std::vector<uint8_t>(s.Memory(), s.Memory() + s.Position()), block) << c.format;
    TRawLayout layout;
    ASSERT_TRUE(ReadRawLayout(block.data(), block.size(), layout)) << c.format;
    ASSERT_EQ(layout.Alpha != nullptr, c.alpha) << c.format;
    auto expectRows = [&](const uint8_t* rows, int64_t rowLen, int64_t bits, const char* what) {
      for (int y = 0; y < 3; ++y) {
        std::vector<uint8_t> want(size_t(rowLen), 0);
        std::fill_n(want.begin(), bits / 8, uint8_t(0xA5));
        if (bits % 8) want[size_t(bits / 8)] = uint8_t(0xA5 & (0xFF00 >> (bits % 8)));
        EXPECT_EQ(std::vector<uint8_t>(rows + y * rowLen, rows + (y + 1) * rowLen), want)
            << what << " row " << y << " of format " << c.format << ", " << c.width << " wide";
      }
    };
    expectRows(layout.Rows, layout.RowLen, int64_t(c.width) * IEBitsPerPixel(c.format), "pixel");
    if (c.alpha) expectRows(layout.Alpha, layout.AlphaRowLen, c.width * 8, "alpha");
  }
}

}  // namespace

namespace {

std::vector<uint8_t> RgbBytes(TIEBitmap& b) {
  std::vector<uint8_t> out;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) {
      const TRGB p = b.GetPixelRGB(x, y);
      out.insert(out.end(), {p.r, p.g, p.b});
    }
  return out;
}

TEST(ProcRotateOracle, QuarterTurnsEqualImageMagick) {
  if (!qvtest::HaveProgram("convert")) GTEST_SKIP() << "ImageMagick is not available";
  qvtest::TempDir dir;
  auto src = Image(7, 5, 21);
  qvtest::WriteFileBytes(dir.File("in.rgb"), RgbBytes(*src));
  // ImageMagick turns clockwise for positive angles, we counter-clockwise.
  for (int magick : {90, 180, 270}) {
    const std::string out = dir.File("out" + std::to_string(magick) + ".rgb");
    ASSERT_EQ(qvtest::RunCommand("convert -size 7x5 -depth 8 rgb:" + dir.File("in.rgb") + " -rotate " +
                                 std::to_string(magick) + " -depth 8 rgb:" + out + " 2>/dev/null"),
              0);
    auto b = TIEBitmap::CreateCopy(*src);
    auto proc = TImageLibProc::CreateForBitmap(b.get());
    proc->Rotate(-magick);
    EXPECT_EQ(RgbBytes(*b), qvtest::ReadFileBytes(out)) << magick;
  }
}

TEST_F(ProcClipboard, OracleCopiedDibReadsInPillowAndIdentify) {
  if (!qvtest::HaveProgram("identify") ||
      !qvtest::HavePython("PIL"))
    GTEST_SKIP() << "identify or Pillow is not available";
  qvtest::TempDir dir;
  struct Case {
    TIEBitmapFormat format;
    const char* depth;
    const char* mode;
  } cases[] = {{ie24RGB, "8", "RGB"}, {ie8g, "8", "L"}, {ie1g, "1", "1"}};
  for (const Case& c : cases) {
    TFakeView view(1);
    view.layers[0].bitmap = Image(9, 4, 22, c.format);
    TImageLibProc proc(nullptr);
    proc.SetAttachedImageLib(&view);
    ASSERT_TRUE(proc.CopyImageToClipboard(false));
    const auto dib = Data(CF_DIB);
    ASSERT_GT(dib.size(), 40u);
    uint32_t headerEnd = 14 + 40 + (c.format == ie24RGB ? 0 : c.format == ie1g ? 8 : 1024);
    std::vector<uint8_t> file = {'B', 'M'};
    for (uint32_t v : {uint32_t(14 + dib.size()), 0u, headerEnd})
      for (int i = 0; i < 4; ++i) file.push_back(uint8_t(v >> (8 * i)));
    file.insert(file.end(), dib.begin(), dib.end());
    const std::string path = dir.File("copy.bmp");
    qvtest::WriteFileBytes(path, file);
    std::string out;
    ASSERT_EQ(qvtest::RunCommand("identify -format '%w %h %z' " + path + " 2>/dev/null", &out), 0);
    EXPECT_EQ(out, std::string("9 4 ") + c.depth) << int(c.format);
    std::string pil;
    ASSERT_EQ(qvtest::RunCommand("/usr/bin/python3 -c \"from PIL import Image; i = Image.open('" + path +
                                     "'); i.load(); print(i.size[0], i.size[1], i.mode, "
                                     "round(i.info['dpi'][0]), round(i.info['dpi'][1]))\"",
                                 &pil),
              0);
    EXPECT_EQ(pil, std::string("9 4 ") + c.mode + " 96 72\n") << int(c.format);
  }
}

}  // namespace

namespace {

int WhiteBits(TIEBitmap& b) {
  int n = 0;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) n += (b.ScanLine(y)[x / 8] & kIEBitMask[x % 8]) != 0;
  return n;
}

TEST(ProcColors, DitherLevelsByTable) {
  struct Case {
    TRGB colour;
    int white;  // of a 16 x 8 image: two 8 x 8 tiles
  } cases[] = {{MakeRGB(255, 255, 255), 128}, {MakeRGB(0, 0, 0), 0},         {MakeRGB(128, 128, 128), 64},
               {MakeRGB(251, 251, 251), 128}, {MakeRGB(250, 255, 255), 126}};
  for (const Case& c : cases) {
    TIEBitmap b(16, 8, ie24RGB);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 16; ++x) b.SetPixelRGB(x, y, c.colour);
    auto proc = TImageLibProc::CreateForBitmap(&b);
    proc->ConvertTo(2);
    ASSERT_EQ(b.PixelFormat(), ie1g);
    EXPECT_EQ(WhiteBits(b), c.white) << int(c.colour.r) << "," << int(c.colour.g);
  }
}

TEST(ProcColors, QuantizeLimitsAndPaletteSizes) {
  auto b = Image(20, 20, 30);
  auto proc = TImageLibProc::CreateForBitmap(b.get());
  proc->SetAutoUndo(true);
  std::vector<int> percents;
  proc->OnProgress = [&](TObject*, int p) { percents.push_back(p); };
  const auto before = Rows(*b);
  proc->ConvertTo(2000);
  EXPECT_EQ(Rows(*b), before);
  EXPECT_EQ(proc->GetUndoCaption(0), "ConvertTo 2000");
  ASSERT_EQ(percents, std::vector<int>{100});

  TRGB palette[16];
  proc->ConvertToPalette(16, palette);
  std::set<uint32_t> colours;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) {
      const TRGB p = b->GetPixelRGB(x, y);
      colours.insert(uint32_t(p.r) << 16 | p.g << 8 | p.b);
      ASSERT_NE(std::find(std::begin(palette), std::end(palette), p), std::end(palette));
    }
  EXPECT_LE(colours.size(), 16u);

  // One entry asked for, one written.
  TRGB one[2] = {MakeRGB(1, 2, 3), MakeRGB(4, 5, 6)};
  proc->ConvertToPalette(1, one);
  EXPECT_EQ(one[0], MakeRGB(0, 0, 0));
  EXPECT_EQ(one[1], MakeRGB(4, 5, 6));

  // A 1-bit image with conversion switched off stays as it is.
  auto bits = Image(9, 3, 31, ie1g);
  auto p2 = TImageLibProc::CreateForBitmap(bits.get());
  p2->SetAutoConvertFormat(false);
  p2->ConvertTo(8);
  EXPECT_EQ(bits->PixelFormat(), ie1g);
  p2->SetAutoConvertFormat(true);
  p2->ConvertTo(8);
  EXPECT_EQ(bits->PixelFormat(), ie24RGB);
}

}  // namespace

namespace {

TEST(ProcCorners, RoundedCornersAreSymmetricAndFillTransparentPixels) {
  TIEBitmap b(12, 10, ie24RGB);
  b.Fill(0x102030);
  RoundImageCorners(b, 0, 3);
  EXPECT_FALSE(b.HasAlphaChannel() && !b.AlphaChannel()->Full());
  RoundImageCorners(b, 3, 3);
  TIEBitmap& a = *b.AlphaChannel();
  EXPECT_FALSE(a.Full());
  for (auto [x, y] : {std::pair{0, 0}, {11, 0}, {0, 9}, {11, 9}}) EXPECT_EQ(a.GetPixel8(x, y), 0) << x << "," << y;
  EXPECT_EQ(a.GetPixel8(6, 5), 255);
  EXPECT_EQ(a.GetPixel8(6, 0), 255);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 12; ++x) ASSERT_EQ(a.GetPixel8(x, y), a.GetPixel8(11 - x, y)) << x << "," << y;
  FillTransparentPixels(b, MakeRGB(9, 8, 7));
  EXPECT_EQ(b.GetPixelRGB(0, 0), MakeRGB(9, 8, 7));
  EXPECT_EQ(b.GetPixelRGB(6, 5), b.GetPixelRGB(6, 0));
  EXPECT_NE(b.GetPixelRGB(6, 5), MakeRGB(9, 8, 7));
}

}  // namespace

namespace {

TEST(ProcFill, SelectionBoxOnlySelectedPixelsAndUndo) {
  struct Case {
    std::string name;
    bool selected;
    bool withMask;
  } cases[] = {{"no selection: whole image", false, false},
               {"selection without pixels: whole image", true, false},
               {"masked selection", true, true}};
  for (const Case& c : cases) {
    TFakeView view(1);
    auto& layer = *view.layers[0].bitmap;
    layer.AlphaChannel()->Fill(200);
    TComponent owner(nullptr);
    auto* proc = new TImageLibProc(&owner);
    proc->SetAttachedImageLib(&view);
    view.mask.Allocate(4, 4, 1);
    if (c.withMask) {
      view.mask.SetPixel(1, 1, 1);
      view.mask.SetPixel(2, 2, 1);
    }
    view.selected = c.selected;
    const TRGB before = layer.GetPixelRGB(2, 1);
    int finished = 0;
    proc->OnFinishWork = [&](TObject*) { ++finished; };
    proc->Fill(0x102030);
    const TRGB fill = MakeRGB(0x10, 0x20, 0x30);
    EXPECT_EQ(layer.GetPixelRGB(1, 1), fill) << c.name;
    EXPECT_EQ(layer.GetPixelRGB(2, 2), fill) << c.name;
    // Inside the box but not selected: kept.
    EXPECT_EQ(layer.GetPixelRGB(2, 1), c.withMask ? before : fill) << c.name;
    EXPECT_EQ(layer.GetPixelRGB(3, 3) == fill, !c.withMask) << c.name;
    EXPECT_EQ(layer.GetAlpha(1, 1), 200) << c.name;
    EXPECT_EQ(finished, 1) << c.name;
    EXPECT_GE(view.updates, 1) << c.name;
    EXPECT_EQ(proc->GetUndoCaption(0), "Fill (16, 32, 48)") << c.name;
    proc->Undo();
    EXPECT_EQ(layer.GetPixelRGB(2, 1), before) << c.name;
    EXPECT_NE(layer.GetPixelRGB(1, 1), fill) << c.name;
  }
}

TEST(ProcGrey, ConvertToGrayConvertsFormatOrLeavesItWhenAsked) {
  // A 1-bit image becomes 24-bit first; with conversion off it stays as it
  // is, though its undo entry was taken.
  for (bool convert : {true, false}) {
    TIEBitmap b(5, 3, ie1g);
    b.Fill(0);
    SetBit(b.ScanLine(1), 2, true);
    TComponent owner(nullptr);
    auto* proc = new TImageLibProc(&owner);
    proc->AttachBitmap(&b);
    proc->SetAutoConvertFormat(convert);
    proc->ConvertToGray();
    EXPECT_EQ(b.PixelFormat(), convert ? ie24RGB : ie1g);
    EXPECT_EQ(b.GetPixelAsRGB(2, 1), MakeRGB(255, 255, 255));
    EXPECT_EQ(proc->UndoCount(), 1);
    EXPECT_EQ(proc->GetUndoCaption(0), "ConvertToGray");
  }
  TFakeView view(1);
  auto& layer = *view.layers[0].bitmap;
  layer.SetPixelRGB(1, 2, MakeRGB(200, 100, 50));
  layer.SetPixelRGB(0, 0, MakeRGB(200, 100, 50));
  TImageLibProc proc(nullptr);
  proc.SetAttachedImageLib(&view);
  view.mask.Allocate(4, 4, 8);
  view.mask.SetPixel(1, 2, 255);
  view.selected = true;
  proc.ConvertToGray();
  EXPECT_EQ(layer.GetPixelRGB(1, 2), MakeRGB(117, 117, 117));
  EXPECT_EQ(layer.GetPixelRGB(0, 0), MakeRGB(200, 100, 50));
}

TEST(ProcAttach, PictureLinkIsFreedOnReattachOrTheHoldersEndAndAViewReplacesIt) {
  qvtest::TPictureHolders h;
  int& ends = h.ends;
  TImageLibProc proc(nullptr);
  // A second holder replaces the first.
  h.SecondHolderReplacesTheFirst([&](std::unique_ptr<TIEPictureLink> link) { proc.SetAttachedPicture(std::move(link)); },
                                 [&] { return proc.AttachedPicture(); }, [&] { return proc.GetIEBitmap()->Width(); });
  if (HasFatalFailure()) return;
  // A view attached after it forgets the holder as well.
  TFakeView view(1);
  proc.SetAttachedImageLib(&view);
  EXPECT_EQ(ends, 2);
  EXPECT_EQ(proc.AttachedPicture(), nullptr);
  // The holder's end frees the link of a holder still attached.
  proc.SetAttachedPicture(h.Link(&h.holderB, &h.second));
  {
    TComponent holderC(nullptr);
    proc.SetAttachedPicture(h.Link(&holderC, &h.first));
    EXPECT_EQ(ends, 3);
  }
  EXPECT_EQ(ends, 4);
  EXPECT_EQ(proc.AttachedPicture(), nullptr);
  EXPECT_TRUE(proc.GetIEBitmap()->IsEmpty());
}

TEST(ProcAttach, AViewWhoseHandlerWasTakenStillEndsTheAttachment) {
  // AttachBitmap(nil) takes the change handler away but keeps the view: its
  // end must still reach the component, or every later call uses a freed view.
  auto* component = new TComponent(nullptr);
  auto view = std::make_unique<TFakeView>(1);
  view->component = component;
  view->background = 0x123456;
  TImageLibProc proc(nullptr);
  proc.SetAttachedImageLib(view.get());
  proc.AttachBitmap(nullptr);
  EXPECT_TRUE(view->handlers.empty());
  EXPECT_EQ(proc.AttachedImageLib(), view.get());
  EXPECT_EQ(proc.Background(), 0x123456u);
  delete component;
  view.reset();
  EXPECT_EQ(proc.AttachedImageLib(), nullptr);
  EXPECT_EQ(proc.Background(), 0u);
  ASSERT_NE(proc.GetIEBitmap(), nullptr);
  EXPECT_TRUE(proc.GetIEBitmap()->IsEmpty());
  proc.Update();
  proc.Fill(0xFF0000);
}

TEST(ProcAttach, AttachingTheOwnBitmapOrNilOverAPictureChangesNothing) {
  TImageLibProc proc(nullptr);
  TIEBitmap* own = proc.GetIEBitmap();
  own->Allocate(3, 2, ie24RGB);
  own->Fill(0x0000FF);
  proc.AttachBitmap(own);
  ASSERT_EQ(proc.GetIEBitmap(), own);
  EXPECT_EQ(own->GetPixelRGB(2, 1), MakeRGB(255, 0, 0));
  proc.Flip(1);  // still the component's to work in and to free
  // nil with a picture holder attached leaves holder and bitmap as they are.
  qvtest::TPictureHolders h;
  proc.SetAttachedPicture(h.Link(&h.holderB, &h.second));
  TIEBitmap* wrapped = proc.GetIEBitmap();
  proc.AttachBitmap(nullptr);
  EXPECT_NE(proc.AttachedPicture(), nullptr);
  EXPECT_EQ(proc.GetIEBitmap(), wrapped);
  EXPECT_EQ(proc.GetIEBitmap()->Width(), 6);
  EXPECT_EQ(h.ends, 0);
}

TEST(ImageLibProcPreviews, ANewComponentOffersResetAndKeepsTheDialogValues) {
  TImageLibProc proc(nullptr);
  EXPECT_TRUE(proc.PreviewsParams.Contains(prppShowResetButton));
  EXPECT_TRUE(proc.PreviewsParams.Contains(prppHardReset));
  EXPECT_EQ(proc.DialogParams().FFTLeft(), -1);
  proc.DialogParams().SetFFTLeft(3);
  EXPECT_EQ(proc.DialogParams().FFTLeft(), 3);
  EXPECT_EQ(proc.MsgLanguage(), msSystem);
  proc.SetMsgLanguage(msGerman);
  EXPECT_EQ(proc.MsgLanguage(), msGerman);
  EXPECT_FALSE(proc.PreviewFontEnabled());
  ASSERT_NE(proc.PreviewFont(), nullptr);
  TFont font;
  font.SetName("Serif");
  font.SetSize(17);
  proc.SetPreviewFont(&font);
  font.SetSize(9);  // a copy was taken
  EXPECT_EQ(proc.PreviewFont()->Name(), "Serif");
  EXPECT_EQ(proc.PreviewFont()->Size(), 17);
  proc.SetPreviewFontEnabled(true);
  EXPECT_TRUE(proc.PreviewFontEnabled());
}

// ---- the published settings in the framework's property stream ----

std::vector<uint8_t> PropertyStream(TImageLibProc& proc) {
  TMemoryStream s;
  TWriter(&s).WriteProperties(&proc);
  return {s.Memory(), s.Memory() + s.Size()};
}

// The property names a stream holds, in order.
std::vector<std::string> PropertyNames(const std::vector<uint8_t>& bytes) {
  TMemoryStream s;
  s.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  s.SetPosition(0);
  TReader r(&s);
  std::vector<std::string> names;
  while (!r.EndOfList()) {
    names.push_back(r.ReadStr());
    r.SkipValue();
  }
  return names;
}

void ReadPropertyStream(TImageLibProc& proc, const std::vector<uint8_t>& bytes) {
  TMemoryStream s;
  s.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  s.SetPosition(0);
  TReader(&s).ReadProperties(&proc);
}

// A view that is a component of its own, so a stream can name it.
class TNamedView : public TComponent, public TFakeView {
public:
  TNamedView(TComponent* owner, const std::string& name) : TComponent(owner), TFakeView(1) {
    SetName(name);
    component = this;
  }
};

TEST(ProcProperties, OnlyValuesOffTheirDefaultsAreStored) {
  TComponent form(nullptr);
  auto* proc = new TImageLibProc(&form);
  // Only the two dialog items the constructor sets differ from the stream's defaults.
  const std::vector<uint8_t> fresh = PropertyStream(*proc);
  EXPECT_EQ(PropertyNames(fresh), (std::vector<std::string>{"PreviewsParams"}));
  // The name, then the set: its member names, each after its length, up to an empty one.
  const auto shortString = [](const std::string& text) {
    std::vector<uint8_t> bytes{uint8_t(text.size())};
    bytes.insert(bytes.end(), text.begin(), text.end());
    return bytes;
  };
  std::vector<uint8_t> expected = shortString("PreviewsParams");
  expected.push_back(vaSet);
  for (const char* member : {"prppShowResetButton", "prppHardReset", ""}) {
    const std::vector<uint8_t> m = shortString(member);
    expected.insert(expected.end(), m.begin(), m.end());
  }
  expected.push_back(vaNull);
  EXPECT_EQ(fresh, expected);
  // Without an owner AutoUndo starts off, which the stream keeps.
  TImageLibProc alone(nullptr);
  EXPECT_EQ(PropertyNames(PropertyStream(alone)), (std::vector<std::string>{"AutoUndo", "PreviewsParams"}));
  // The version is never stored, and a stream that holds it changes nothing.
  TMemoryStream s;
  TWriter w(&s);
  w.WriteStr("ImageLibVersion");
  w.WriteString("9.9.9");
  w.WriteListEnd();
  s.SetPosition(0);
  TReader(&s).ReadProperties(proc);
  EXPECT_EQ(proc->ImageLibVersion(), "4.3.0");
  EXPECT_EQ(s.Position(), s.Size());
}

TEST(ProcProperties, SettingsAndReferencesComeBackUnderTheirNames) {
  // The links count their end into `ends` when the form frees its components,
  // so the picture and the count outlive the form.
  TBitmap picture;
  int ends = 0;
  TComponent form(nullptr);
  auto* view = new TNamedView(&form, "View1");
  auto* holder = new TComponent(&form);
  holder->SetName("Image1");
  auto* proc = new TImageLibProc(&form);
  proc->SetAutoUndo(false);
  proc->SetMsgLanguage(msChineseTraditional);
  proc->PreviewsParams = {prppHardReset};
  proc->PreviewFont()->SetName("DejaVu Serif");
  proc->PreviewFont()->SetHeight(-23);
  proc->PreviewFont()->SetColor(0x00123456);
  proc->PreviewFont()->SetCharset(204);
  proc->PreviewFont()->SetStyle({fsBold, fsStrikeOut});
  proc->SetPreviewFontEnabled(true);
  proc->SetUndoLimit(7);
  proc->SetAutoConvertFormat(false);
  proc->SetAttachedImageLib(view);
  proc->SetBackground(0x00A0B0C0);  // the view's
  const std::vector<uint8_t> withView = PropertyStream(*proc);
  EXPECT_EQ(PropertyNames(withView),
            (std::vector<std::string>{"AttachedImageLib", "AutoUndo", "Background", "MsgLanguage", "PreviewsParams",
                                      "PreviewFont.Charset", "PreviewFont.Color", "PreviewFont.Height",
                                      "PreviewFont.Name", "PreviewFont.Style", "PreviewFontEnabled", "UndoLimit",
                                      "AutoConvertFormat"}));

  auto* back = new TImageLibProc(&form);
  view->background = 0;
  ReadPropertyStream(*back, withView);
  EXPECT_EQ(back->AttachedImageLib(), view);
  EXPECT_EQ(back->GetIEBitmap(), view->GetIEBitmap());
  EXPECT_EQ(back->Background(), 0x00A0B0C0u);
  EXPECT_FALSE(back->AutoUndo());
  EXPECT_EQ(back->MsgLanguage(), msChineseTraditional);
  EXPECT_TRUE(back->PreviewsParams == TPRPreviewsParams{prppHardReset});
  EXPECT_EQ(back->PreviewFont()->Name(), "DejaVu Serif");
  EXPECT_EQ(back->PreviewFont()->Height(), -23);
  EXPECT_EQ(back->PreviewFont()->Color(), TColor(0x00123456));
  EXPECT_EQ(back->PreviewFont()->Charset(), 204);
  EXPECT_TRUE(back->PreviewFont()->Style() == (TFontStyles{fsBold, fsStrikeOut}));
  EXPECT_TRUE(back->PreviewFontEnabled());
  EXPECT_EQ(back->UndoLimit(), 7);
  EXPECT_FALSE(back->AutoConvertFormat());
  EXPECT_EQ(PropertyStream(*back), withView);

  // An image control by its name, found again through the views' link maker.
  picture.SetPixelFormat(pf24bit);
  picture.SetSize(5, 4);
  proc->SetAttachedPicture(std::make_unique<qvtest::TCountedPictureLink>(holder, &picture, ends));
  const std::vector<uint8_t> withImage = PropertyStream(*proc);
  const std::vector<std::string> names = PropertyNames(withImage);
  EXPECT_EQ(std::count(names.begin(), names.end(), "AttachedTImage"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "AttachedImageLib"), 0);
  auto* third = new TImageLibProc(&form);
  IEPictureLinkFor = [&](TComponent* c) -> std::unique_ptr<TIEPictureLink> {
    return std::make_unique<qvtest::TCountedPictureLink>(c, &picture, ends);
  };
  ReadPropertyStream(*third, withImage);
  IEPictureLinkFor = nullptr;
  ASSERT_NE(third->AttachedPicture(), nullptr);
  EXPECT_EQ(third->AttachedPicture()->LinkComponent(), holder);
  EXPECT_EQ(third->GetIEBitmap()->Width(), 5);
  // A name that is no component of the owner attaches nothing.
  auto* fourth = new TImageLibProc(&form);
  holder->SetName("Other");
  ReadPropertyStream(*fourth, withImage);
  EXPECT_EQ(fourth->AttachedPicture(), nullptr);
}

TEST(ProcProperties, BadValuesAreReadErrors) {
  const auto stream = [](const std::string& name, const std::function<void(TWriter&)>& value) {
    TMemoryStream s;
    TWriter w(&s);
    w.WriteStr(name);
    value(w);
    w.WriteListEnd();
    return std::vector<uint8_t>(s.Memory(), s.Memory() + s.Size());
  };
  const std::vector<uint8_t> cases[] = {
      stream("MsgLanguage", [](TWriter& w) { w.WriteValue(vaIdent), w.WriteStr("msKlingon"); }),
      stream("MsgLanguage", [](TWriter& w) { w.WriteInteger(int32_t{3}); }),
      stream("PreviewsParams", [](TWriter& w) { w.WriteValue(vaSet), w.WriteStr("prppNone"), w.WriteStr(""); }),
      stream("UndoLimit", [](TWriter& w) { w.WriteString("one"); }),
      stream("OnProgress", [](TWriter& w) { w.WriteValue(vaIdent), w.WriteStr("Handler"); }),
  };
  for (const auto& bytes : cases) {
    TImageLibProc proc(nullptr);
    EXPECT_THROW(ReadPropertyStream(proc, bytes), EReadError);
    EXPECT_EQ(proc.MsgLanguage(), msSystem);
  }
}

TEST(ProcSelection, SelectionInfoGivesTheBoxAndTheViewsPolygon) {
  TFakeView view(1);
  TImageLibProc proc(nullptr);
  proc.SetAttachedImageLib(&view);
  int x1, y1, x2, y2;
  TIEMask* mask = nullptr;
  std::vector<POINT> polygon{{9, 9}};
  EXPECT_FALSE(proc.GetSelectionInfo(x1, y1, x2, y2, mask, &polygon));
  EXPECT_TRUE(polygon.empty());
  EXPECT_EQ(x2, 4);
  view.mask.Allocate(4, 4, 8);
  view.mask.SetPixel(1, 2, 255);
  view.mask.SetPixel(2, 3, 255);
  view.selected = true;
  view.polygon = {{1, 2}, {3, 2}, {2, 4}};
  ASSERT_TRUE(proc.GetSelectionInfo(x1, y1, x2, y2, mask, &polygon));
  EXPECT_EQ(mask, &view.mask);
  EXPECT_EQ((std::array<int, 4>{x1, y1, x2, y2}), (std::array<int, 4>{1, 2, 3, 4}));
  ASSERT_EQ(polygon.size(), 3u);
  EXPECT_EQ(polygon[2].x, 2);
  EXPECT_EQ(polygon[2].y, 4);
}

}  // namespace
