// IEV and ALL streams: round trips, the edge cases of their versions, and a
// table of damaged streams that must change nothing.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <zlib.h>

#include "platform/rtl/streams.h"
#include "support/test_support.h"
#include "vect_test_support.h"

namespace {

// Copies the stream's whole buffer, from its start to Size, whatever the current position is, so
// saved streams can be compared byte for byte.
std::vector<uint8_t> Bytes(TMemoryStream& s) {
  const auto* p = static_cast<const uint8_t*>(s.Memory());
  return std::vector<uint8_t>(p, p + s.Size());
}

// A failed save is reported through EXPECT_TRUE but still returns whatever was written, so a later
// byte comparison shows the difference too.
std::vector<uint8_t> SaveIEV(TImageLibVect& v) {
  TMemoryStream s;
  EXPECT_TRUE(v.SaveObjectsToStream(s, IEV_ALL_OBJECTS));
  return Bytes(s);
}

// WriteBuffer leaves the position at the end, so it is set back to 0 before loading. The load
// reads from the current position, as the probes below show when they start at 2 or 8.
bool LoadIEV(TImageLibVect& v, const std::vector<uint8_t>& bytes, bool append = false) {
  TMemoryStream s;
  s.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  s.SetPosition(0);
  return v.LoadObjectsFromStream(s, append);
}

// A whole IEV stream of one version around an object part written by hand.
std::vector<uint8_t> HandmadeIEV(char version, const std::vector<uint8_t>& objects, int32_t slots = 0) {
  // The bytes built here are "IEV" plus the version letter, four zero bytes, the 8-byte scale (1),
  // the 4-byte slot count, four zero bytes per slot, then the deflated objects. With no slots the
  // deflated data starts at byte 20, and the slot count sits at byte 16.
  std::vector<uint8_t> out = {'I', 'E', 'V', uint8_t(version), 0, 0, 0, 0};
  const double scale = 1;
  out.insert(out.end(), reinterpret_cast<const uint8_t*>(&scale), reinterpret_cast<const uint8_t*>(&scale) + 8);
  out.insert(out.end(), reinterpret_cast<const uint8_t*>(&slots), reinterpret_cast<const uint8_t*>(&slots) + 4);
  for (int32_t i = 0; i < slots; ++i) out.insert(out.end(), 4, 0);
  // compressBound gives the worst-case output size; compress2 then lowers size to the real length,
  // so only those bytes are appended.
  uLongf size = compressBound(uLong(objects.size()));
  std::vector<uint8_t> packed(size);
  compress2(packed.data(), &size, objects.data(), uLong(objects.size()), Z_DEFAULT_COMPRESSION);
  out.insert(out.end(), packed.begin(), packed.begin() + long(size));
  return out;
}

struct Rec {
  std::vector<uint8_t> b;
  Rec& I(int32_t v) {
    b.insert(b.end(), reinterpret_cast<uint8_t*>(&v), reinterpret_cast<uint8_t*>(&v) + 4);
    return *this;
  }
  Rec& U(uint8_t v) {
    b.push_back(v);
    return *this;
  }
  Rec& D(double v) {
    b.insert(b.end(), reinterpret_cast<uint8_t*>(&v), reinterpret_cast<uint8_t*>(&v) + 8);
    return *this;
  }
  // The 4-byte length comes first and no terminator follows, so S("") is just four zero bytes.
  Rec& S(const std::string& s) {
    I(int32_t(s.size()));
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  // The common part of a version "S" record.
  Rec& Common(uint8_t kind, int x1 = 1, int y1 = 2, int x2 = 30, int y2 = 40) {
    // The last I(0) on the third line is the user-data length: the "huge user data" case strips
    // these four bytes and writes its own count in their place.
    I(0).I(x1).I(y1).I(x2).I(y2).U(kind).U(0).U(0).I(0);
    U(0).D(3).I(2).I(2).I(100).U(0).U(0).U(0);
    S("").I(0).I(0x0000FF).U(psSolid).I(1).I(0xFFFFFF).U(bsClear).U(15).I(255).U(0).U(0).I(0);
    return *this;
  }
};

// Save, load into a fresh view, then save again must give identical bytes. A field written but not
// read back, or read but not written, breaks the equality. The measure scale travels with the
// objects.
TEST_F(VectTest, EveryKindSurvivesSaveLoadSave) {
  AddEveryKind();
  vect->SetMeasureScale(2.5);
  const std::vector<uint8_t> first = SaveIEV(*vect);
  TImageLibVect other(nullptr);
  ASSERT_TRUE(LoadIEV(other, first)) << other.LastLoadError();
  EXPECT_EQ(other.ObjectsCount(), vect->ObjectsCount());
  EXPECT_EQ(other.MeasureScale(), 2.5);
  EXPECT_EQ(SaveIEV(other), first);
  // Fields of a few kinds come back as they were.
  const TIEVObject* memo = other.GetObjectRec(other.GetObjFromIndex(9));
  ASSERT_NE(memo, nullptr);
  EXPECT_EQ(memo->Kind, ievkMemo);
  EXPECT_EQ(memo->Text, "two\nlines");
  EXPECT_EQ(memo->CharFormats.size(), 1u);
  // The format was filled with 7. Index 279 is the last of the 280 bytes the hand-built memo
  // records below give a format, so the whole block survived.
  EXPECT_EQ(memo->CharFormats[0][279], 7);
  const TIEVObject* bitmap = other.GetObjectRec(other.GetObjFromIndex(4));
  ASSERT_NE(other.GetBitmapAt(bitmap->BitmapIndex), nullptr);
  // Picture is deterministic, and this call uses AddEveryKind's size and seed. The loaded bitmap,
  // alpha included, must equal it.
  auto pic = Picture(8, 6, 1);
  EXPECT_TRUE(SameBitmaps(*other.GetBitmapAt(bitmap->BitmapIndex), *pic));
  const TIEVObject* poly = other.GetObjectRec(other.GetObjFromIndex(7));
  EXPECT_EQ(poly->PointCount(), 4);
  EXPECT_TRUE(poly->Closed);
}

TEST_F(VectTest, AnUnusedDefaultBitmapIsAnEmptySlotAndComesBack) {
  Add(*Obj(ievkBox, 0, 0, 9, 9));
  const std::vector<uint8_t> bytes = SaveIEV(*vect);
  int32_t slots, count;
  // Byte 16 holds the slot count, after the 8-byte header and the 8-byte scale. The four bytes at
  // 20 are the one slot's own, and they read 0. Loading still gives the default object a
  // 64-pixel-wide bitmap.
  std::memcpy(&slots, bytes.data() + 16, 4);
  std::memcpy(&count, bytes.data() + 20, 4);
  EXPECT_EQ(slots, 1);
  EXPECT_EQ(count, 0);
  TImageLibVect other(nullptr);
  ASSERT_TRUE(LoadIEV(other, bytes));
  TIEBitmap* def = other.GetBitmapAt(other.GetObjectRec(IEV_DEFAULT_OBJECT)->BitmapIndex);
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(def->Width(), 64);
}

// The two loaded bitmap objects must share one new slot with a reference count of 2. The view's
// existing object keeps its own 3x3 picture, so saved slot numbers are mapped onto the appended
// slots.
TEST_F(VectTest, AppendedObjectsReferToAppendedSlots) {
  auto pic = Picture(5, 5, 3);
  const int a = Add(*Obj(ievkBitmap, 0, 0, 9, 9));
  const int b = Add(*Obj(ievkBitmap, 10, 0, 19, 9));
  vect->SetObjBitmap(a, pic.get());
  vect->SetObjBitmap(b, pic.get());
  const std::vector<uint8_t> bytes = SaveIEV(*vect);
  TImageLibVect other(nullptr);
  auto mine = Picture(3, 3, 9);
  const int own = other.AddObjectRec(*Obj(ievkBitmap, 0, 0, 5, 5));
  other.SetObjBitmap(own, mine.get());
  ASSERT_TRUE(LoadIEV(other, bytes, true));
  EXPECT_EQ(other.ObjectsCount(), 3);
  const int slot = other.GetObjectRec(other.GetObjFromIndex(1))->BitmapIndex;
  EXPECT_EQ(other.GetObjectRec(other.GetObjFromIndex(2))->BitmapIndex, slot);
  EXPECT_EQ(other.BitmapRefCount(slot), 2);
  EXPECT_TRUE(SameBitmaps(*other.GetBitmapAt(slot), *pic));
  EXPECT_TRUE(SameBitmaps(*other.GetBitmapAt(other.GetObjectRec(own)->BitmapIndex), *mine));
}

// Any filter other than IEV_ALL_OBJECTS is refused before anything is written; with 0 the stream
// stays empty.
TEST_F(VectTest, OnlyAllObjectsAreSaved) {
  TMemoryStream s;
  EXPECT_FALSE(vect->SaveObjectsToStream(s, 0));
  EXPECT_EQ(s.Size(), 0);
}

// The IEV stream starts after the two-byte "xx" prefix. The probe succeeds from position 2, sees
// "xx" at position 0, and puts the position back either way.
TEST_F(VectTest, ProbesLookAndPutThePositionBack) {
  Add(*Obj(ievkBox, 0, 0, 9, 9));
  TMemoryStream s;
  s.WriteBuffer("xx", 2);
  vect->SaveObjectsToStream(s, IEV_ALL_OBJECTS);
  s.SetPosition(2);
  EXPECT_TRUE(TImageLibVect::IsIEVStream(s));
  EXPECT_EQ(s.Position(), 2);
  s.SetPosition(0);
  EXPECT_FALSE(TImageLibVect::IsIEVStream(s));
  // An ALL offset beyond the stream is no ALL stream.
  TMemoryStream all;
  // An ALL stream begins with a 4-byte position of its "IEVS" part. Here 1000 points past this
  // 8-byte stream, so the probe must fail and leave the position at 0.
  all.WriteValue<int32_t>(1000);
  all.WriteBuffer("IEVS", 4);
  all.SetPosition(0);
  EXPECT_FALSE(TImageLibVect::IsALLStream(all));
  EXPECT_EQ(all.Position(), 0);
}

TEST_F(VectTest, AnAllStreamRoundTripsAndKeepsItsOffsetAtItsOwnStart) {
  AddEveryKind();
  TMemoryStream s;
  s.WriteBuffer("prefix!!", 8);
  ASSERT_TRUE(vect->SaveAllToStream(s, -1));
  // What a caller writes after the ALL stream is read after it.
  s.WriteBuffer("tail", 4);
  const std::vector<uint8_t> bytes = Bytes(s);
  int32_t at0, at8;
  std::memcpy(&at0, bytes.data(), 4);
  std::memcpy(&at8, bytes.data() + 8, 4);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "prefix!!");
  // The offset is stored at the ALL stream's own start, byte 8 here, but counts from the start of
  // the whole stream. After 8 prefix bytes and the 4-byte offset itself it is at least 12.
  EXPECT_GE(at8, 12);
  EXPECT_EQ(std::memcmp(bytes.data() + at8, "IEVS", 4), 0);
  s.SetPosition(8);
  EXPECT_TRUE(TImageLibVect::IsALLStream(s));
  TImageLibVect other(nullptr);
  s.SetPosition(8);
  ASSERT_TRUE(other.LoadAllFromStream(s)) << other.LastLoadError();
  EXPECT_EQ(other.ObjectsCount(), vect->ObjectsCount());
  // Loading stops at the end of the ALL stream, so the four "tail" bytes are still there to read.
  EXPECT_EQ(s.Position(), s.Size() - 4);
  char tail[4] = {};
  EXPECT_EQ(s.Read(tail, 4), 4);
  EXPECT_EQ(std::string(tail, 4), "tail");
}

// An ALL stream whose objects body is damaged past its header fails and
// leaves both the layers and the objects as they were.
TEST_F(VectTest, AnAllStreamWithDamagedObjectsLeavesLayersAndObjects) {
  AddEveryKind();
  vect->AddLayer();
  vect->AddLayer();
  TMemoryStream s;
  ASSERT_TRUE(vect->SaveAllToStream(s, -1));
  std::vector<uint8_t> bytes = Bytes(s);
  int32_t objectsAt;
  std::memcpy(&objectsAt, bytes.data(), 4);
  // The records' deflated body follows the header, scale and slot count of
  // the objects part; it is cut to half of what is left.
  bytes.resize(size_t(objectsAt) + 20 + (bytes.size() - size_t(objectsAt) - 20) / 2);
  TImageLibVect other(nullptr);
  // One box and the single default layer: a failed load that touched either would change these
  // counts.
  other.AddObjectRec(*Obj(ievkBox, 1, 2, 30, 40));
  ASSERT_EQ(other.LayerCount(), 1);
  TMemoryStream damaged;
  damaged.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  damaged.SetPosition(0);
  EXPECT_FALSE(other.LoadAllFromStream(damaged));
  EXPECT_FALSE(other.LastLoadError().empty());
  EXPECT_EQ(other.LayerCount(), 1);
  ASSERT_EQ(other.ObjectsCount(), 1);
  EXPECT_EQ(other.GetObjectRec(other.GetObjFromIndex(0))->Kind, ievkBox);
}

TEST_F(VectTest, OlderVersionsReadWithTheirOwnFields) {
  // A version "E" bitmap record has no text; one of "F" has one (skipped).
  auto bitmapRecord = [](char v) {
    // Each "if (v >= ...)" adds a field only from that version letter on, comparing chars. So 'E'
    // skips every gated field from 'I' up, while 'F' adds only the skipped string.
    Rec r;
    r.I(1);
    if (v >= '<') r.I(0);
    r.I(0).I(0).I(9).I(9).U(ievkBitmap);
    if (v >= 'M') r.U(0);
    if (v >= 'R') r.U(0);
    if (v >= 'S') r.I(0);
    r.U(0).D(3).I(2).I(2);
    if (v >= 'O') r.I(100).U(0).U(0).U(0);
    r.S("").I(0).I(0).U(0).I(1).I(0).U(1).U(15).I(255).U(0);
    if (v >= 'I') r.I(0);
    r.I(7).U(1);  // a slot that is not there: the placeholder
    if (v >= 'F') r.S("ignored");
    r.U(1);
    return r.b;
  };
  for (char v : {'E', 'F'}) {
    SCOPED_TRACE(v);
    TImageLibVect other(nullptr);
    ASSERT_TRUE(LoadIEV(other, HandmadeIEV(v, bitmapRecord(v)))) << other.LastLoadError();
    ASSERT_EQ(other.ObjectsCount(), 1);
    const TIEVObject* r = other.GetObjectRec(other.GetObjFromIndex(0));
    // No slots were written, so slot 7 does not exist: the loader gives -1, and the option byte
    // after it still reads true.
    EXPECT_EQ(r->BitmapIndex, -1);
    EXPECT_TRUE(r->BitmapOption);
    EXPECT_TRUE(r->Text.empty());
  }
}

// ---- damaged streams ----

struct Hostile {
  const char* name;
  // Each case builds its own stream when the loop calls it. reason must appear as a substring of
  // LastLoadError.
  std::function<std::vector<uint8_t>()> bytes;
  const char* reason;  // a part of the reason the load gives
};

// Each case loads the good stream into a fresh view and snapshots its save, then loads the damaged
// stream. That load must fail, name the reason, and leave the save identical, so no partial
// objects or slots may remain.
TEST_F(VectTest, DamagedStreamsAreRefusedWithTheirReasonAndChangeNothing) {
  const std::vector<uint8_t> good = [&] {
    TImageLibVect v(nullptr);
    auto text = Obj(ievkText, 0, 0, 40, 20);
    text->Text = "abc";
    v.AddObjectRec(*text);
    auto pic = Picture(4, 4, 2);
    const int b = v.AddObjectRec(*Obj(ievkBitmap, 0, 0, 9, 9));
    v.SetObjBitmap(b, pic.get());
    return SaveIEV(v);
  }();
  // One memo record claims f character formats, but at most four get their 280 bytes. index is
  // used for both character-format indices, so 3 or -1 points outside the single format.
  auto memo = [](int32_t k, int32_t f, int32_t index) {
    Rec r;
    r.I(1).Common(ievkMemo).S("ab").U(0).U(1).I(index).I(index).I(f);
    for (int32_t i = 0; i < std::min(f, 4); ++i) r.b.insert(r.b.end(), 280, 0);
    (void)k;
    r.U(1).U(0).I(0).I(0).U(0).U(0).I(0).U(0).D(0).D(0).D(0).D(0).U(0).U(1);
    return r.b;
  };
  // Wraps one box in depth group records, each of kind ievkNone with a count of 1. At 40 levels
  // the load must be refused as nested too deep.
  auto group = [](int depth) {
    Rec r;
    r.I(1);
    for (int i = 0; i < depth; ++i) r.Common(ievkNone).I(1).U(1);
    r.Common(ievkBox).U(1);
    return r.b;
  };
  const Hostile cases[] = {
      {"not IEV", [] { return std::vector<uint8_t>{'I', 'E', 'X', 'S'}; }, "not an IEV"},
      {"version past S", [] { return std::vector<uint8_t>{'I', 'E', 'V', 'T', 0, 0, 0, 0}; }, "not an IEV"},
      {"huge slot count", [] {
         // A valid stream with no objects, whose slot count at byte 16 is overwritten with the
         // largest int32. That is far more slots than there are bytes after it.
         auto b = HandmadeIEV('S', Rec().I(0).b);
         const int32_t n = 0x7FFFFFFF;
         std::memcpy(b.data() + 16, &n, 4);
         return b; }, "slot count"},
      {"negative object count", [] { return HandmadeIEV('S', Rec().I(-1).b); }, "negative object count"},
      {"huge object count", [] { return HandmadeIEV('S', Rec().I(0x7FFFFFFF).b); }, "too large object count"},
      {"huge text", [] { return HandmadeIEV('S', Rec().I(1).Common(ievkText).U(0).U(0).I(0x7FFFFF00).b); },
       "too large a text"},
      {"huge user data", [] {
         Rec r;
         r.I(1).Common(ievkBox);
         // Removes Common's trailing user-data length and puts 2^30 in its place, a length the
         // record does not carry.
         r.b.resize(r.b.size() - 4);
         r.I(1 << 30);
         return HandmadeIEV('S', r.b); }, "user data"},
      {"huge curve", [] {
         // A text record whose curve point count claims 2^28 points with nothing after it.
         return HandmadeIEV('S', Rec().I(1).Common(ievkText).U(0).U(0).S("a").U(0).I(1 << 28).b); }, "curve point"},
      {"huge points", [] { return HandmadeIEV('S', Rec().I(1).Common(ievkPolyline).U(1).I(1 << 28).b); }, "point count"},
      {"huge formats", [&] { return HandmadeIEV('S', memo(2, 1 << 24, 0)); }, "character format count"},
      {"format index outside", [&] { return HandmadeIEV('S', memo(2, 1, 3)); }, "character format index"},
      {"negative format index", [&] { return HandmadeIEV('S', memo(2, 1, -1)); }, "character format index"},
      {"unknown kind", [] { return HandmadeIEV('S', Rec().I(1).Common(40).U(1).b); }, "unknown object kind"},
      {"unregistered class", [] {
         return HandmadeIEV('S', Rec().I(1).Common(ievkExtended).U(0).U(0).S("").U(0).I(0).U(1).U(1).S("TMine").b); },
       "unregistered class"},
      {"deep groups", [&] { return HandmadeIEV('S', group(40)); }, "nest too deep"},
      {"group count past the data", [] { return HandmadeIEV('S', Rec().I(1).Common(ievkNone).I(1000).U(1).b); },
       "group count"},
      {"zlib bomb", [] {
         // the first bytes of 64 MB of zeros: far more out than in, and no end
         std::vector<uint8_t> zeros(64 << 20, 0);
         auto b = HandmadeIEV('S', zeros);
         // Keeping at most 2000 bytes leaves the inflater a truncated stream that still expands
         // many times over. The reader must refuse it at the object data.
         b.resize(std::min<size_t>(b.size(), 2000));
         return b; }, "object data"},
      {"damaged zlib", [&] {
         // The header is at the front, so flipping bits 10 and 20 bytes from the end lands in the
         // deflated data.
         auto b = good;
         b[b.size() - 10] ^= 0x55;
         b[b.size() - 20] ^= 0x55;
         return b; }, "compressed object data"},
  };
  for (const Hostile& c : cases) {
    SCOPED_TRACE(c.name);
    TImageLibVect v(nullptr);
    ASSERT_TRUE(LoadIEV(v, good));
    const std::vector<uint8_t> before = SaveIEV(v);
    EXPECT_FALSE(LoadIEV(v, c.bytes()));
    EXPECT_NE(v.LastLoadError().find(c.reason), std::string::npos) << v.LastLoadError();
    EXPECT_EQ(SaveIEV(v), before);
  }
}

// Every prefix must be refused: each length from 0 to 63 covers the header, scale and slot fields.
// After that, every 37th length samples the body. All cuts load into the same view, so the final
// save proves no cut left objects behind.
TEST_F(VectTest, EveryCutOfAStreamIsRefusedAndChangesNothing) {
  AddEveryKind();
  const std::vector<uint8_t> good = SaveIEV(*vect);
  const std::vector<uint8_t> before = SaveIEV(*vect);
  for (size_t cut = 0; cut < good.size(); cut += (cut < 64 ? 1 : 37)) {
    std::vector<uint8_t> part(good.begin(), good.begin() + long(cut));
    EXPECT_FALSE(LoadIEV(*vect, part)) << cut;
  }
  EXPECT_EQ(SaveIEV(*vect), before);
}

}  // namespace

// The seeds of fuzz/iev_stream: run with QV_WRITE_FUZZ_SEEDS set to fuzz/corpus
// to write them; otherwise checks that they are committed.
TEST(FuzzSeeds, VectorStreamSeedsWrittenWhenAskedAndPresent) {
  // The view saves a bitmap object, so format filters and image IO are registered first.
  RegisterFormatFilters();
  qvtest::EnsureImageIO();
  TImageLibVect v(nullptr);
  // One object each of line (with an end shape), text (with curve points), memo (with format
  // indices), ruler and bitmap, so the seeds carry those optional parts.
  auto line = std::make_unique<TIEVObject>();
  line->Kind = ievkLine;
  line->X2 = 40;
  line->Y2 = 20;
  line->EndShape = 2;
  v.AddObjectRec(*line);
  auto text = std::make_unique<TIEVObject>();
  text->Kind = ievkText;
  text->X2 = 40;
  text->Y2 = 12;
  text->Text = "fuzz";
  text->CurvePoints = {{0, 0}, {1, 1}};
  v.AddObjectRec(*text);
  auto memo = std::make_unique<TIEVObject>();
  memo->Kind = ievkMemo;
  memo->X2 = 30;
  memo->Y2 = 30;
  memo->Text = "ab";
  // Three indices for "ab": one per character plus one, as AddEveryKind gives a memo.
  memo->CharFormatIndex = {0, 0, 0};
  memo->CharFormats.resize(1);
  v.AddObjectRec(*memo);
  auto ruler = std::make_unique<TIEVObject>();
  ruler->Kind = ievkRuler;
  ruler->X2 = 30;
  ruler->RulerType = 0;
  v.AddObjectRec(*ruler);
  auto pic = std::make_unique<TIEBitmap>(3, 2, ie24RGB);
  pic->Fill(0x123456);
  auto bitmap = std::make_unique<TIEVObject>();
  bitmap->Kind = ievkBitmap;
  bitmap->X2 = 9;
  bitmap->Y2 = 9;
  v.SetObjBitmap(v.AddObjectRec(*bitmap), pic.get());
  TMemoryStream iev, all;
  ASSERT_TRUE(v.SaveObjectsToStream(iev, IEV_ALL_OBJECTS));
  ASSERT_TRUE(v.SaveAllToStream(all, -1));
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } seeds[] = {{"objects.iev", Bytes(iev)}, {"objects.all", Bytes(all)}};
  // When the variable is set and non-empty, each seed is written under its iev_stream folder and
  // no check runs. Otherwise the test checks only that the files exist, not their contents.
  const char* out = std::getenv("QV_WRITE_FUZZ_SEEDS");
  for (const auto& s : seeds) {
    if (out && *out) {
      const std::filesystem::path dir = std::filesystem::path(out) / "iev_stream";
      std::filesystem::create_directories(dir);
      qvtest::WriteFileBytes((dir / s.name).string(), s.bytes);
      continue;
    }
    const std::filesystem::path file = std::filesystem::path(QV_SOURCE_DIR) / "fuzz" / "corpus" / "iev_stream" / s.name;
    EXPECT_TRUE(std::filesystem::exists(file)) << file << " is missing: write the seeds again";
  }
}
