/*
 * Writes and reads the framework's typed property stream. TWriter puts out each value as a type
 * byte and a little-endian payload, and picks the smallest integer and string form that holds it.
 * TReader checks each type byte before it reads the payload and checks every 32-bit length against
 * the bytes still in the stream. It peeks at the next byte by reading it and seeking back one.
 * Properties pass through DefineProperties: the writer stores a name and value for each defined
 * property that has data. The reader sets FPropName, the first matching DefineProperty call takes
 * it, and a name nobody takes raises EReadError.
 */
#include "platform/rtl/filer.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "platform/rtl/byte_order.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/sysutils.h"

TFiler::TFiler(TStream* stream, int) : FStream(stream) {
  if (!stream) throw EStreamError("No stream to read from or write to");
}

// ---- TWriter ----

void TWriter::Write(const void* buffer, int64_t count) { FStream->WriteBuffer(buffer, count); }

void TWriter::WriteValue(TValueType value) { FStream->WriteValue<uint8_t>(value); }

// Smallest form that holds the value: 100 takes vaInt8 and one byte, 200 takes vaInt16 and two,
// and 40000 takes vaInt32 and four.
void TWriter::WriteInteger(int32_t value) {
  if (value >= -128 && value <= 127) {
    WriteValue(vaInt8);
    FStream->WriteValue<int8_t>(static_cast<int8_t>(value));
  } else if (value >= -32768 && value <= 32767) {
    WriteValue(vaInt16);
    FStream->WriteValue<int16_t>(static_cast<int16_t>(value));
  } else {
    WriteValue(vaInt32);
    FStream->WriteValue<int32_t>(value);
  }
}

// A value within 32 bits goes through the 32-bit overload, so 5 written as int64 still costs two
// bytes (vaInt8, then 5). Only larger values spend vaInt64 and eight bytes.
void TWriter::WriteInteger(int64_t value) {
  if (value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max()) {
    WriteInteger(static_cast<int32_t>(value));
    return;
  }
  WriteValue(vaInt64);
  FStream->WriteValue<int64_t>(value);
}

void TWriter::WriteBoolean(bool value) { WriteValue(value ? vaTrue : vaFalse); }

// Moves the double's 11-bit exponent (bias 1023) into a 15-bit one (bias 16383) and makes the
// leading 1 explicit in bit 63. For example, 1.0 has exponent 1023 and fraction 0, which gives top
// 0x3FFF and mantissa 1<<63, so the bytes are 00 00 00 00 00 00 00 80 FF 3F.
void TWriter::WriteFloat(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, 8);
  const uint16_t sign = uint16_t(bits >> 48) & 0x8000;
  int exponent = int(bits >> 52) & 0x7FF;
  uint64_t fraction = bits & ((uint64_t(1) << 52) - 1);
  uint64_t mantissa = 0;
  uint16_t top = sign;
  if (exponent == 0x7FF) {  // infinities and NaNs
    top |= 0x7FFF;
    mantissa = uint64_t(1) << 63 | fraction << 11;
  } else if (exponent != 0 || fraction != 0) {
    if (exponent == 0) {  // subnormal: normalise, the extended range holds it
      // Each shift moves the fraction up one place and lowers the exponent. The smallest
      // subnormal, fraction 1, takes 52 shifts and ends with exponent -51 and top 15309, which
      // ReadFloat turns back into 2^-1074.
      exponent = 1;
      while (!(fraction & (uint64_t(1) << 52))) fraction <<= 1, --exponent;
      fraction &= (uint64_t(1) << 52) - 1;
    }
    top |= uint16_t(exponent - 1023 + 16383);
    mantissa = uint64_t(1) << 63 | fraction << 11;
  }
  // The mantissa goes low byte first, then the sign-and-exponent word. A zero keeps mantissa 0 and
  // a top that holds only the sign, which ReadFloat turns back into 0 or -0.
  uint8_t bytes[10];
  for (int i = 0; i < 8; ++i) bytes[i] = uint8_t(mantissa >> (8 * i));
  bytes[8] = uint8_t(top);
  bytes[9] = uint8_t(top >> 8);
  WriteValue(vaExtended);
  Write(bytes, 10);
}

// Up to 255 bytes costs one length byte (vaString); from 256 bytes on it is vaLString with a
// 32-bit length. A string too long for int32 raises before anything is written.
void TWriter::WriteString(const std::string& value) {
  if (value.size() <= 255) {
    WriteValue(vaString);
    FStream->WriteValue<uint8_t>(static_cast<uint8_t>(value.size()));
  } else {
    if (value.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
      throw EWriteError("Stream write error");
    WriteValue(vaLString);
    FStream->WriteValue<int32_t>(static_cast<int32_t>(value.size()));
  }
  Write(value.data(), static_cast<int64_t>(value.size()));
}

void TWriter::WriteStr(const std::string& value) {
  // A short string cannot say more than 255; a longer name is a programming error.
  if (value.size() > 255) throw EWriteError("Property name too long: " + value.substr(0, 32) + "...");
  FStream->WriteValue<uint8_t>(static_cast<uint8_t>(value.size()));
  Write(value.data(), static_cast<int64_t>(value.size()));
}

void TWriter::WriteSignature() { Write("TPF0", 4); }

void TWriter::DefineProperty(const std::string& name, const TReaderProc&, const TWriterProc& writeData,
                             bool hasData) {
  // With no data or no writer, nothing is written, not even the name, so a reader never meets this
  // property.
  if (!hasData || !writeData) return;
  WriteStr(name);
  writeData(this);
}

void TWriter::DefineBinaryProperty(const std::string& name, const TStreamProc&, const TStreamProc& writeData,
                                   bool hasData) {
  if (!hasData || !writeData) return;
  // The bytes are gathered in memory first, so their length is known before the header. A block
  // over the 32-bit limit raises before the name goes out.
  TMemoryStream data;
  writeData(data);
  if (data.Size() > std::numeric_limits<int32_t>::max()) throw EWriteError("Stream write error");
  WriteStr(name);
  WriteValue(vaBinary);
  FStream->WriteValue<int32_t>(static_cast<int32_t>(data.Size()));
  Write(data.Memory(), data.Size());
}

void TWriter::WriteProperties(TPersistent* instance) {
  if (instance) instance->DefineProperties(this);
  WriteListEnd();
}

// ---- TReader ----

void TReader::PropValueError() { throw EReadError("Invalid property value"); }

void TReader::Read(void* buffer, int64_t count) { FStream->ReadBuffer(buffer, count); }

// A byte above vaUTF8String (20) is no type this reader knows, so it raises at once.
TValueType TReader::ReadValue() {
  uint8_t v = FStream->ReadValue<uint8_t>();
  if (v > vaUTF8String) PropValueError();
  return static_cast<TValueType>(v);
}

// Reads and checks the type byte, then steps back one, so the next read sees the same byte.
TValueType TReader::NextValue() {
  TValueType v = ReadValue();
  FStream->Seek(-1, soCurrent);
  return v;
}

bool TReader::EndOfList() {
  const uint8_t next = FStream->ReadValue<uint8_t>();
  FStream->Seek(-1, soCurrent);
  return next == vaNull;
}

void TReader::CheckValue(TValueType value) {
  if (ReadValue() != value) {
    FStream->Seek(-1, soCurrent);
    PropValueError();
  }
}

int64_t TReader::ReadInt64() {
  switch (ReadValue()) {
    case vaInt8: return FStream->ReadValue<int8_t>();
    case vaInt16: return FStream->ReadValue<int16_t>();
    case vaInt32: return FStream->ReadValue<int32_t>();
    case vaInt64: return FStream->ReadValue<int64_t>();
    default: FStream->Seek(-1, soCurrent); PropValueError();
  }
}

// A vaInt64 is refused before anything is consumed, so such a value is never cut down to 32 bits.
// The other integer forms all fit in 32 bits.
int32_t TReader::ReadInteger() {
  if (NextValue() == vaInt64) PropValueError();
  return static_cast<int32_t>(ReadInt64());
}

bool TReader::ReadBoolean() {
  TValueType v = ReadValue();
  if (v != vaTrue && v != vaFalse) {
    FStream->Seek(-1, soCurrent);
    PropValueError();
  }
  return v == vaTrue;
}

int64_t TReader::ReadLength32() {
  int32_t n = FStream->ReadValue<int32_t>();
  // Never trust a length beyond what the stream still holds.
  if (n < 0 || n > FStream->Remaining()) throw EReadError("Stream read error");
  return n;
}

// Integers are accepted and widened. Otherwise the ten bytes are WriteFloat's mantissa and
// sign-exponent word, and the value is mantissa × 2^(exponent − 16383 − 63). For example, exponent
// 0x3FFF with mantissa 1<<63 gives 1.0.
double TReader::ReadFloat() {
  const TValueType type = NextValue();
  if (type == vaInt8 || type == vaInt16 || type == vaInt32 || type == vaInt64) return double(ReadInt64());
  CheckValue(vaExtended);
  uint8_t bytes[10];
  Read(bytes, 10);
  const uint64_t mantissa = ReadLE64(bytes);
  const int top = ReadLE16(bytes + 8);
  const bool negative = top & 0x8000;
  const int exponent = top & 0x7FFF;
  double value;
  if (exponent == 0x7FFF)
    value = (mantissa << 1) != 0 ? std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::infinity();
  else
    value = std::ldexp(double(mantissa), exponent - 16383 - 63);
  return negative ? -value : value;
}

// All three string types carry raw bytes. The lengths of the two long forms are checked against
// the bytes left before the buffer is allocated.
std::string TReader::ReadString() {
  int64_t n;
  switch (ReadValue()) {
    case vaString: n = FStream->ReadValue<uint8_t>(); break;
    case vaLString:
    case vaUTF8String: n = ReadLength32(); break;
    default: FStream->Seek(-1, soCurrent); PropValueError();
  }
  std::string s(static_cast<size_t>(n), '\0');
  Read(s.data(), n);
  return s;
}

std::string TReader::ReadStr() {
  uint8_t n = FStream->ReadValue<uint8_t>();
  std::string s(n, '\0');
  Read(s.data(), n);
  return s;
}

void TReader::ReadSignature() {
  char sig[4];
  if (FStream->ReadFull(sig, 4) != 4 || std::string(sig, 4) != "TPF0") throw EReadError("Invalid stream format");
}

// Each length is checked against the bytes left before the seek, so a corrupt length raises
// instead of moving past the end.
void TReader::SkipValue() {
  auto skip = [&](int64_t n) {
    if (n < 0 || n > FStream->Remaining()) throw EReadError("Stream read error");
    FStream->Seek(n, soCurrent);
  };
  switch (ReadValue()) {
    case vaNull: case vaFalse: case vaTrue: case vaNil: break;
    case vaInt8: skip(1); break;
    case vaInt16: skip(2); break;
    case vaInt32: case vaSingle: skip(4); break;
    case vaInt64: case vaCurrency: case vaDate: skip(8); break;
    case vaExtended: skip(10); break;
    case vaString: case vaIdent: skip(FStream->ReadValue<uint8_t>()); break;
    case vaLString: case vaUTF8String: case vaBinary: skip(ReadLength32()); break;
    case vaWString: {
      int64_t n = ReadLength32();
      // ReadLength32 already keeps n within Remaining, but n*2 bytes are needed, and this check
      // keeps n*2 within the stream too.
      if (n > FStream->Remaining() / 2) throw EReadError("Stream read error");
      skip(n * 2);
      break;
    }
    case vaList:
      while (!EndOfList()) SkipValue();
      ReadListEnd();
      break;
    case vaSet:
      // Member names up to an empty one.
      while (true) {
        uint8_t n = FStream->ReadValue<uint8_t>();
        if (n == 0) break;
        skip(n);
      }
      break;
    // Items run up to a vaNull. Each item may start with an integer index, then holds a list of
    // name-and-value pairs ended by its own vaNull.
    case vaCollection:
      while (!EndOfList()) {
        TValueType v = NextValue();
        if (v == vaInt8 || v == vaInt16 || v == vaInt32) ReadInteger();
        CheckValue(vaList);
        while (!EndOfList()) {
          ReadStr();
          SkipValue();
        }
        ReadListEnd();
      }
      ReadListEnd();
      break;
  }
}

// Takes the property only when its name matches the one being read, ignoring case. readData gets
// this reader positioned at the value.
void TReader::DefineProperty(const std::string& name, const TReaderProc& readData, const TWriterProc&, bool) {
  if (FPropName.empty() || !readData || !SameText(name, FPropName)) return;
  // Taken: later definitions of the same name must not read it again.
  FPropName.clear();
  readData(this);
}

void TReader::DefineBinaryProperty(const std::string& name, const TStreamProc& readData, const TStreamProc&,
                                   bool) {
  if (FPropName.empty() || !readData || !SameText(name, FPropName)) return;
  FPropName.clear();
  // ReadLength32 checks the length before SetSize allocates, and the block is handed over rewound
  // to its start.
  CheckValue(vaBinary);
  int64_t n = ReadLength32();
  TMemoryStream data;
  data.SetSize(n);
  Read(data.Memory(), n);
  data.SetPosition(0);
  readData(data);
}

void TReader::ReadProperties(TPersistent* instance) {
  while (!EndOfList()) {
    // A name never starts with 0: that byte is the end marker.
    FPropName = ReadStr();
    std::string name = FPropName;
    if (instance) instance->DefineProperties(this);
    // A name still in FPropName means no DefineProperty took it; with a null instance this holds
    // for every property. It is cleared before the raise, so PropName does not name a property
    // nobody is reading.
    if (!FPropName.empty()) {
      FPropName.clear();
      throw EReadError("Property " + name + " does not exist");
    }
  }
  ReadListEnd();
}
