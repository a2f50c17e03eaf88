#pragma once
// Numbers of file formats read from and written to a stream at its position,
// through byte_order.h; a stream that ends early raises its read error, as
// ReadBuffer does.
#include <cstdint>

#include "platform/rtl/byte_order.h"
#include "platform/rtl/streams.h"

inline uint16_t ReadBE16(TStream& stream) {
  uint8_t b[2];
  stream.ReadBuffer(b, 2);
  return ReadBE16(b);
}
inline uint32_t ReadBE32(TStream& stream) {
  uint8_t b[4];
  stream.ReadBuffer(b, 4);
  return ReadBE32(b);
}
inline void WriteBE16(TStream& stream, uint16_t value) {
  uint8_t b[2];
  WriteBE16(b, value);
  stream.WriteBuffer(b, 2);
}
inline void WriteBE32(TStream& stream, uint32_t value) {
  uint8_t b[4];
  WriteBE32(b, value);
  stream.WriteBuffer(b, 4);
}
