/*
 * Keeps a bucket hash set of 32-bit values and growable byte and item buffers. THash1 picks a
 * bucket by a value's low bits, keeps a bucket's first value inline and moves its values into a
 * linked chain once a second distinct value arrives. TIEByteArray grows and shrinks its block in
 * steps of a fixed size, while TIEList keeps fixed-size items in one block that at least doubles
 * when full and is rebuilt to the exact count on delete or assign. Every size product and sum goes
 * through checks that throw EOutOfMemory. The typed lists fix their item size in Clear and carry
 * fixed side arrays of numbers that Assign copies along with the items.
 */
#include "imaging/core/ie_lists.h"

#include <algorithm>
#include <cstring>

#include "platform/rtl/exceptions.h"

namespace {

// a * b, or EOutOfMemory when the product would not fit a 64-bit size.
int64_t CheckedBytes(int64_t a, int64_t b) {
  // Negative factors count as overflow too, so a negative count or item size never reaches an
  // allocation.
  if (a < 0 || b < 0 || (b != 0 && a > INT64_MAX / b)) throw EOutOfMemory("Out of memory");
  return a * b;
}

int64_t CheckedSum(int64_t a, int64_t b) {
  if (a < 0 || b < 0 || a > INT64_MAX - b) throw EOutOfMemory("Out of memory");
  return a + b;
}

// A zero or negative size gives no block at all; callers guard their copies with byte counts above
// zero.
std::unique_ptr<uint8_t[]> NewBlock(int64_t bytes) {
  if (bytes <= 0) return nullptr;
  return std::unique_ptr<uint8_t[]>(new uint8_t[size_t(bytes)]);
}

}  // namespace

// ---- THash1 ----

THash1::THash1(int bits) : FBits(std::clamp(bits, 0, 30)), FMask((uint32_t(1) << FBits) - 1) {
  // Bits are clamped to 0..30, so 4 gives 16 buckets and mask 15; each bucket starts empty, with
  // an inline value slot for its first value and a chain pointer for more.
  const size_t n = size_t(1) << FBits;
  FValues.assign(n, 0);
  FChains.assign(n, nullptr);
  FStates.assign(n, kEmpty);
}

THash1::~THash1() {
  for (THash1Item* item : FChains)
    while (item) {
      THash1Item* next = item->Next;
      delete item;
      item = next;
    }
}

// The bucket is the value's low bits, so 0x123 with mask 15 lands in bucket 3. A duplicate returns
// false and counts nothing; newItem is set only when the value went into a chain node.
bool THash1::Insert(uint32_t value, int& bucket, THash1Item*& newItem) {
  bucket = int(value & FMask);
  newItem = nullptr;
  const size_t k = size_t(bucket);
  switch (FStates[k]) {
    case kEmpty:
      FValues[k] = value;
      FStates[k] = kOne;
      break;
    case kOne: {
      if (FValues[k] == value) return false;
      // A second distinct value moves the inline one into the chain's head, so a chained bucket is
      // searched through its nodes only; the unique_ptr frees the head if allocating the second
      // node throws.
      auto first = std::make_unique<THash1Item>(FValues[k]);
      first->Next = new THash1Item(value);
      newItem = first->Next;
      FChains[k] = first.release();
      FStates[k] = kChain;
      break;
    }
    default: {
      THash1Item* item = FChains[k];
      for (;; item = item->Next) {
        if (item->Value == value) return false;
        if (!item->Next) break;
      }
      item->Next = new THash1Item(value);
      newItem = item->Next;
      break;
    }
  }
  ++FCount;
  return true;
}

bool THash1::Add(uint32_t value) {
  int bucket = 0;
  THash1Item* item = nullptr;
  return Insert(value, bucket, item);
}

// ---- TIEByteArray ----

TIEByteArray::TIEByteArray(int64_t step) : FStep(std::max<int64_t>(step, 1)) { Reallocate(FStep, 0); }

// Swaps in a new block of capacity bytes carrying the first keep bytes over; keep must fit both
// blocks.
void TIEByteArray::Reallocate(int64_t capacity, int64_t keep) {
  std::unique_ptr<uint8_t[]> block = NewBlock(capacity);
  if (keep > 0) std::memcpy(block.get(), FData.get(), size_t(keep));
  FData = std::move(block);
  FCapacity = capacity;
}

// With step 16 and 16 bytes held, length 17 reallocates to 33 bytes; a later length of 10 is below
// 33 - 16 and shrinks the block to 26. Lengths in between keep the block, so small changes around
// one size do not reallocate.
void TIEByteArray::SetLength(int64_t n) {
  if (n < 0) n = 0;
  if (n > FCapacity) {
    Reallocate(CheckedSum(n, FStep), FLength);
  } else if (n < FCapacity - FStep) {
    // Far below the block: give the rest back.
    Reallocate(n + FStep, std::min(n, FLength));
  }
  FLength = n;
}

void TIEByteArray::AppendByte(uint8_t b) {
  SetLength(CheckedSum(FLength, 1));
  FData[size_t(FLength - 1)] = b;
}

// A short read, or a negative result from the stream, trims the length back to what arrived; the
// return is the number of bytes actually appended.
int64_t TIEByteArray::AppendFromStream(TStream& stream, int64_t n) {
  if (n <= 0) return 0;
  const int64_t old = FLength;
  SetLength(CheckedSum(old, n));
  const int64_t got = std::max<int64_t>(stream.ReadFull(FData.get() + old, n), 0);
  if (got < n) SetLength(old + got);
  return got;
}

// ---- TIEList ----

TIEList::TIEList() { TIEList::ClearItems(); }

void TIEList::Grow(int64_t capacity, int64_t keep) {
  std::unique_ptr<uint8_t[]> block = NewBlock(CheckedBytes(capacity, FItemSize));
  if (keep > 0 && FData) std::memcpy(block.get(), FData.get(), size_t(keep * FItemSize));
  FData = std::move(block);
  FCapacity = capacity;
}

void TIEList::SetCount(int64_t n) {
  if (n < 0) n = 0;
  // Capacity at least doubles, so a list holding 4 items grows to 8 on the next append, and an
  // empty one grows to exactly n. The block never shrinks here.
  if (n > FCapacity) Grow(std::max(CheckedBytes(FCapacity, 2), n), std::min(FCount, n));
  FCount = n;
  FChanged |= 1;
}

int64_t TIEList::AddItem(const void* item) {
  const int64_t index = FCount;
  SetCount(CheckedSum(FCount, 1));
  if (FItemSize > 0) std::memcpy(ItemPtr(index), item, size_t(FItemSize));
  FChanged |= 1;
  return index;
}

void TIEList::Delete(int64_t index) {
  if (index < 0 || index >= FCount) return;
  // The block is rebuilt at exactly count - 1 items, so capacity equals count afterwards; an index
  // out of range changes nothing.
  std::unique_ptr<uint8_t[]> block = NewBlock((FCount - 1) * FItemSize);
  const size_t before = size_t(index * FItemSize), after = size_t((FCount - index - 1) * FItemSize);
  if (before) std::memcpy(block.get(), FData.get(), before);
  if (after) std::memcpy(block.get() + before, FData.get() + before + FItemSize, after);
  FData = std::move(block);
  FCount = FCapacity = FCount - 1;
  FChanged |= 1;
}

// Unlike SetCount, which only sets bit 0, clearing resets every change bit.
void TIEList::ClearItems() {
  FData.reset();
  FCapacity = FCount = 0;
  FChanged = 0;
}

void TIEList::Clear() { ClearItems(); }

void TIEList::Assign(const TIEList* source) {
  if (!source || source == this) return;
  // The copy takes the source's count as its capacity, along with its item size and change bits;
  // null or self is ignored.
  const int64_t bytes = CheckedBytes(source->FCount, source->FItemSize);
  std::unique_ptr<uint8_t[]> block = NewBlock(bytes);
  if (bytes > 0) std::memcpy(block.get(), source->FData.get(), size_t(bytes));
  FData = std::move(block);
  FCount = FCapacity = source->FCount;
  FItemSize = source->FItemSize;
  FChanged = source->FChanged;
}

void TIEDoubleList::Clear() {
  ClearItems();
  FItemSize = 8;
  // Clearing also restores this list kind's 8-byte item size and zeros its side arrays.
  std::fill(std::begin(Reals), std::end(Reals), 0.0);
  std::fill(std::begin(Integers), std::end(Integers), 0);
}

void TIEDoubleList::Assign(const TIEList* source) {
  if (!source) return;
  // Only another TIEDoubleList may be assigned; any other list raises EInvalidCast before anything
  // changes.
  const auto* typed = dynamic_cast<const TIEDoubleList*>(source);
  if (!typed) throw EInvalidCast("Invalid class typecast");
  TIEList::Assign(source);
  std::copy(std::begin(typed->Reals), std::end(typed->Reals), Reals);
  std::copy(std::begin(typed->Integers), std::end(typed->Integers), Integers);
}

void TIEIntegerList::Clear() {
  ClearItems();
  // Clearing restores the 4-byte item size and zeros the side array.
  FItemSize = 4;
  std::fill(std::begin(Integers), std::end(Integers), 0);
}

void TIEIntegerList::Assign(const TIEList* source) {
  if (!source) return;
  const auto* typed = dynamic_cast<const TIEIntegerList*>(source);
  if (!typed) throw EInvalidCast("Invalid class typecast");
  TIEList::Assign(source);
  std::copy(std::begin(typed->Integers), std::end(typed->Integers), Integers);
}

// A negative record size is taken as 0, and then AddItem copies nothing.
TIERecordList::TIERecordList(int64_t recordSize) { FItemSize = std::max<int64_t>(recordSize, 0); }
