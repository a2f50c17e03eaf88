/*
 * Tests the binary property format. TWriter puts a one-byte value-type tag before each value,
 * picks the smallest form that holds it, and stores it little-endian. TReader decodes, skips or
 * rejects those values, throwing EReadError on bad input. TSample drives WriteProperties and
 * ReadProperties through DefineProperty and DefineBinaryProperty, and the empty case shows that no
 * property is written when its stored flag is false. Each test writes into a TMemoryStream and
 * rewinds it with SetPosition(0) before a TReader reads it. The tests check both the exact bytes
 * and the round trip.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/filer.h"
#include "platform/rtl/streams.h"

namespace {

// Copies the whole content from the stream's start, whatever its position, so tests can compare it
// with the expected bytes.
std::vector<uint8_t> Bytes(TMemoryStream& s) { return {s.Memory(), s.Memory() + s.Size()}; }

// An object with the kinds of defined properties the typed lists and icons use:
// a counted list of integers, a counted block of raw bytes and a binary property.
class TSample : public TPersistent {
public:
  std::vector<int32_t> FLongs;
  std::vector<uint8_t> FBytes;
  std::string FBlob;

  void DefineProperties(TFiler* filer) override {
    filer->DefineProperty(
        "Longs",
        [this](TReader* r) {
          // The count comes first and sizes the vector, so each following integer lands in place.
          FLongs.resize(static_cast<size_t>(r->ReadInteger()));
          for (auto& v : FLongs) v = r->ReadInteger();
        },
        [this](TWriter* w) {
          w->WriteInteger(static_cast<int32_t>(FLongs.size()));
          for (int32_t v : FLongs) w->WriteInteger(v);
        },
        !FLongs.empty());
    filer->DefineProperty(
        "Bytes",
        [this](TReader* r) {
          int32_t n = r->ReadInteger();
          // The count is checked against the bytes left before resizing, so a corrupt count such
          // as 0x7FFFFFFF raises EReadError instead of allocating; the "byte count beyond data"
          // case relies on this.
          if (n < 0 || n > r->Stream()->Remaining()) throw EReadError("Stream read error");
          FBytes.resize(static_cast<size_t>(n));
          r->Read(FBytes.data(), n);
        },
        [this](TWriter* w) {
          // The count goes through WriteInteger with a tag, but the bytes follow raw with none: 3
          // items give vaInt8, 3, 9, 8, 7.
          w->WriteInteger(static_cast<int32_t>(FBytes.size()));
          w->Write(FBytes.data(), static_cast<int64_t>(FBytes.size()));
        },
        !FBytes.empty());
    // The callbacks see a stream of the property's bytes alone; in the output these bytes appear
    // as vaBinary, a four-byte length, then the data.
    filer->DefineBinaryProperty(
        "Blob", [this](TStream& s) { FBlob = std::string(static_cast<size_t>(s.Size()), '\0'), s.ReadBuffer(FBlob.data(), s.Size()); },
        [this](TStream& s) { s.WriteBuffer(FBlob.data(), static_cast<int64_t>(FBlob.size())); }, !FBlob.empty());
  }
};

}  // namespace

TEST(Writer, IntegersTakeTheSmallestValueType) {
  // For example, -129 is 0xFF7F as a 16-bit value, stored low byte first as 0x7F, 0xFF; 2^32 fits
  // no 32-bit type and takes eight bytes.
  struct Case {
    int64_t value;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {0, {vaInt8, 0x00}},
      {127, {vaInt8, 0x7F}},
      {-128, {vaInt8, 0x80}},
      {128, {vaInt16, 0x80, 0x00}},
      {-129, {vaInt16, 0x7F, 0xFF}},
      {32767, {vaInt16, 0xFF, 0x7F}},
      {32768, {vaInt32, 0x00, 0x80, 0x00, 0x00}},
      {-32769, {vaInt32, 0xFF, 0x7F, 0xFF, 0xFF}},
      {-2147483648LL, {vaInt32, 0x00, 0x00, 0x00, 0x80}},
      {4294967296LL, {vaInt64, 0, 0, 0, 0, 1, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    TMemoryStream s;
    TWriter w(&s);
    w.WriteInteger(c.value);
    EXPECT_EQ(Bytes(s), c.bytes) << c.value;
    s.SetPosition(0);
    TReader r(&s);
    EXPECT_EQ(r.ReadInt64(), c.value);
    // The reader consumed exactly the encoded bytes, no more.
    EXPECT_EQ(s.Position(), s.Size());
  }
  TMemoryStream s;
  TWriter w(&s);
  w.WriteString("ab");
  w.WriteString(std::string(256, 'x'));
  w.WriteBoolean(true);
  auto b = Bytes(s);
  EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 4), (std::vector<uint8_t>{vaString, 2, 'a', 'b'}));
  // A 256-byte string exceeds a one-byte length, so it takes vaLString with a four-byte length:
  // 0x100 gives 0, 1, 0, 0.
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 4, b.begin() + 9), (std::vector<uint8_t>{vaLString, 0, 1, 0, 0}));
  EXPECT_EQ(b.back(), vaTrue);
  s.SetPosition(0);
  TReader r(&s);
  EXPECT_EQ(r.ReadString(), "ab");
  EXPECT_EQ(r.ReadString(), std::string(256, 'x'));
  // The next line's read still succeeds, so a tag mismatch leaves the position at the tag.
  EXPECT_THROW(r.ReadInteger(), EReadError);  // a boolean is next, not an integer
  EXPECT_TRUE(r.ReadBoolean());
}

// vaExtended is the x87 format: 1.0 is mantissa 0x8000000000000000 with
// exponent 0x3FFF; every double, subnormals and infinities too, comes back.
TEST(Writer, FloatsAreExtendedAndComeBackExactly) {
  TMemoryStream one;
  TWriter(&one).WriteFloat(1.0);
  // The eight mantissa bytes come first, low to high, with 0x80 on top; then the exponent 0x3FFF
  // is stored low byte first as FF, 3F.
  EXPECT_EQ(Bytes(one), (std::vector<uint8_t>{vaExtended, 0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F}));
  TMemoryStream minus;
  TWriter(&minus).WriteFloat(-2.5);  // 1.25 x 2^1
  // The mantissa is binary 1.01, which gives top byte 0xA0; the exponent is 0x4000, and the sign
  // bit makes it 0xC000, stored as 00, C0.
  EXPECT_EQ(Bytes(minus), (std::vector<uint8_t>{vaExtended, 0, 0, 0, 0, 0, 0, 0, 0xA0, 0x00, 0xC0}));
  for (double v : {0.0, -0.0, 1.7, 1e-310, -4.9e-324, 1.7976931348623157e308, 0.1, 300.0,
                   std::numeric_limits<double>::infinity()}) {
    TMemoryStream s;
    TWriter(&s).WriteFloat(v);
    s.SetPosition(0);
    const double back = TReader(&s).ReadFloat();
    EXPECT_EQ(back, v);
    // EXPECT_EQ cannot tell -0.0 from 0.0, so this check shows the sign survives.
    EXPECT_EQ(std::signbit(back), std::signbit(v)) << v;
  }
  TMemoryStream whole;
  TWriter(&whole).WriteInteger(int32_t{7});
  whole.SetPosition(0);
  // ReadFloat takes an integer tag and converts it; a string tag throws.
  EXPECT_EQ(TReader(&whole).ReadFloat(), 7.0);
  TMemoryStream text;
  TWriter(&text).WriteString("x");
  text.SetPosition(0);
  EXPECT_THROW(TReader(&text).ReadFloat(), EReadError);
}

TEST(Writer, DefinedPropertiesRoundTrip) {
  TSample out;
  out.FLongs = {1, -300, 70000};
  out.FBytes = {9, 8, 7};
  out.FBlob = "blob";
  TMemoryStream s;
  {
    TWriter w(&s);
    w.WriteProperties(&out);
  }
  // Names carry a length byte and no tag. -300 is 0xFED4, stored as D4 FE. 70000 is 0x11170,
  // stored as 70 11 01 00. vaNull closes the property list.
  std::vector<uint8_t> want = {5, 'L', 'o', 'n', 'g', 's', vaInt8, 3, vaInt8, 1, vaInt16, 0xD4, 0xFE,
                               vaInt32, 0x70, 0x11, 0x01, 0x00,
                               5, 'B', 'y', 't', 'e', 's', vaInt8, 3, 9, 8, 7,
                               4, 'B', 'l', 'o', 'b', vaBinary, 4, 0, 0, 0, 'b', 'l', 'o', 'b', vaNull};
  EXPECT_EQ(Bytes(s), want);

  s.SetPosition(0);
  TSample in;
  TReader r(&s);
  r.ReadProperties(&in);
  EXPECT_EQ(in.FLongs, out.FLongs);
  EXPECT_EQ(in.FBytes, out.FBytes);
  EXPECT_EQ(in.FBlob, "blob");
  EXPECT_EQ(s.Position(), s.Size());

  // Between properties the next byte is a name's length, whatever it is: a
  // name of 21 bytes and up (past the value types' numbers) reads as well.
  for (size_t length : {20, 21, 27, 255}) {
    const std::string name(length, 'N');
    TMemoryStream longName;
    TWriter w(&longName);
    w.WriteStr(name);
    w.WriteInteger(int32_t{5});
    w.WriteListEnd();
    longName.SetPosition(0);
    TReader reader(&longName);
    // EndOfList peeks at the next byte and leaves it for ReadStr.
    EXPECT_FALSE(reader.EndOfList()) << length;
    EXPECT_EQ(reader.ReadStr(), name);
    reader.SkipValue();
    EXPECT_TRUE(reader.EndOfList());
  }

  // An empty object stores nothing but the end marker.
  TMemoryStream e;
  TSample empty;
  TWriter(&e).WriteProperties(&empty);
  EXPECT_EQ(Bytes(e), std::vector<uint8_t>{vaNull});
}

TEST(Reader, BadInputRaisesReadErrors) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"unknown property", {3, 'F', 'o', 'o', vaInt8, 1, vaNull}},
      {"truncated name", {5, 'L', 'o'}},
      {"missing end", {5, 'L', 'o', 'n', 'g', 's', vaInt8, 0}},
      {"truncated integer", {5, 'L', 'o', 'n', 'g', 's', vaInt32, 1, 0}},
      {"string where integer", {5, 'L', 'o', 'n', 'g', 's', vaString, 0, vaNull}},
      {"byte count beyond data", {5, 'B', 'y', 't', 'e', 's', vaInt32, 0xFF, 0xFF, 0xFF, 0x7F, 1, 2}},
      {"binary length beyond data", {4, 'B', 'l', 'o', 'b', vaBinary, 0xFF, 0xFF, 0xFF, 0x7F, 1}},
      {"negative binary length", {4, 'B', 'l', 'o', 'b', vaBinary, 0xFF, 0xFF, 0xFF, 0xFF, vaNull}},
      {"unknown value type", {5, 'L', 'o', 'n', 'g', 's', 0xEE, vaNull}},
      {"nothing", {}},
  };
  for (const auto& c : cases) {
    TCustomMemoryStream s(c.bytes.data(), static_cast<int64_t>(c.bytes.size()));
    TReader r(&s);
    TSample in;
    // Every case, empty input included, must end in EReadError and not in another exception;
    // 0xFFFFFFFF as a length is -1.
    EXPECT_THROW(r.ReadProperties(&in), EReadError) << c.what;
  }
  // A huge string length is refused before anything is allocated.
  std::vector<uint8_t> huge = {vaLString, 0xFF, 0xFF, 0xFF, 0x7F, 'a'};
  TCustomMemoryStream s(huge.data(), 6);
  EXPECT_THROW(TReader(&s).ReadString(), EReadError);
}

TEST(Reader, SkipsValuesOfEveryKind) {
  TMemoryStream s;
  TWriter w(&s);
  w.WriteListBegin();
  w.WriteInteger(5);
  w.WriteString(std::string(300, 'y'));
  w.WriteBoolean(false);
  w.WriteInteger(int64_t{1} << 40);
  w.WriteListEnd();
  w.WriteInteger(77);
  s.SetPosition(0);
  TReader r(&s);
  // Skipping a list skips every nested value through its end marker, vaLString and vaInt64 items
  // too, and lands on the 77 after it.
  r.SkipValue();
  EXPECT_EQ(r.ReadInteger(), 77);
}

TEST(Reader, SignatureAndLists) {
  TMemoryStream s;
  TWriter w(&s);
  w.WriteSignature();
  w.WriteListBegin();
  w.WriteListEnd();
  s.SetPosition(0);
  TReader r(&s);
  r.ReadSignature();
  r.ReadListBegin();
  EXPECT_TRUE(r.EndOfList());
  r.ReadListEnd();
  TMemoryStream bad;
  // Four bytes that differ from WriteSignature's output must be refused.
  bad.WriteBuffer("TPF1", 4);
  bad.SetPosition(0);
  EXPECT_THROW(TReader(&bad).ReadSignature(), EReadError);
}
