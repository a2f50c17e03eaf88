/*
 * Checks the stream classes and the file helpers built on them. Read returns however many bytes it
 * got, 0 at the end. ReadBuffer, ReadBytes and CopyFrom raise EReadError when the whole count is
 * not there. Seeking past the end is allowed, and writing there grows the stream. Gaps and grown
 * room read as zeros. File streams keep to share modes and name the file in their errors.
 * SaveBytesToFile replaces a file's contents wholly or raises.
 */
#include <gtest/gtest.h>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/rounding.h"
#include "platform/rtl/streams.h"
#include "test_support.h"

#include <algorithm>
#include <filesystem>
#include <unistd.h>

// Of the six bytes, Seek(-2, soEnd) leaves two, so Read(8) returns 2 and then 0; from position 3
// only three remain, so ReadBuffer(4) raises instead.
TEST(MemoryStream, ShortReadReturnsCountButReadBufferRaises) {
  TMemoryStream s;
  const char data[] = "abcdef";
  s.WriteBuffer(data, 6);
  EXPECT_EQ(s.Size(), 6);
  EXPECT_EQ(s.Seek(-2, soEnd), 4);
  char buf[8] = {};
  EXPECT_EQ(s.Read(buf, 8), 2);
  EXPECT_EQ(std::string(buf, 2), "ef");
  EXPECT_EQ(s.Read(buf, 8), 0);
  s.SetPosition(3);
  EXPECT_THROW(s.ReadBuffer(buf, 4), EReadError);
}

// The stream is empty, so the seek to 10 lands past its end; writing one byte there makes size 11,
// and shrinking to 4 pulls the position of 11 back to 4.
TEST(MemoryStream, WritePastEndGrowsAndSeekBeyondSizeIsAllowed) {
  TMemoryStream s;
  s.Seek(10, soBeginning);
  uint8_t b = 7;
  s.WriteBuffer(&b, 1);
  EXPECT_EQ(s.Size(), 11);
  EXPECT_EQ(s.Memory()[10], 7);
  s.SetSize(4);
  EXPECT_EQ(s.Position(), 4);
}

// Room reserved is taken exactly, where writes grow by steps of 8 KB: bytes
// written into it stay in it, it never shrinks what is held, and a write past
// it grows as any other.
TEST(MemoryStream, ReserveTakesExactlyTheRoomAsked) {
  TMemoryStream s;
  s.Reserve(5);
  EXPECT_EQ(s.Capacity(), 5);
  s.WriteBuffer("abcde", 5);
  EXPECT_EQ(s.Capacity(), 5);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.Memory()), 5), "abcde");
  // Asking for less than the 5 already reserved keeps the room as it is.
  s.Reserve(2);
  EXPECT_EQ(s.Capacity(), 5);
  // The sixth byte does not fit the 5 reserved, so this write grows the stream; only a floor is
  // checked, and the first five bytes must survive the move.
  s.WriteValue<uint8_t>('f');
  EXPECT_GE(s.Capacity(), 6);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.Memory()), 6), "abcdef");
}

// A stream over memory it was handed reads that memory but raises EWriteError on any write.
TEST(CustomMemoryStream, ForeignMemoryIsReadOnly) {
  const uint8_t data[3] = {1, 2, 3};
  TCustomMemoryStream s(data, 3);
  EXPECT_EQ(s.ReadValue<uint8_t>(), 1);
  EXPECT_THROW(s.WriteValue<uint8_t>(9), EWriteError);
}

TEST(FileStream, CreateWriteReopenAndErrorsNameTheFile) {
  qvtest::TempDir dir;
  std::string name = dir.File("a.bin");
  {
    // The inner block closes this stream before the file is opened again for reading.
    TFileStream f(name, fmCreate);
    f.WriteValue<uint32_t>(0x11223344);
  }
  TFileStream f(name, fmOpenRead | fmShareDenyNone);
  EXPECT_EQ(f.Size(), 4);
  EXPECT_EQ(f.ReadValue<uint32_t>(), 0x11223344u);
  try {
    TFileStream missing(dir.File("missing.bin"), fmOpenRead);
    FAIL() << "opened a missing file";
  } catch (const EFOpenError& e) {
    // The message must carry the file's name, not only a failure.
    EXPECT_NE(e.Message().find("missing.bin"), std::string::npos);
  }
  // Creating a file in a folder that does not exist raises EFCreateError, not EFOpenError.
  EXPECT_THROW(TFileStream(dir.File("no/such/dir/x"), fmCreate), EFCreateError);
}

TEST(Rounding, HalvesGoToEven) {
  struct Case { double in; int64_t out; } cases[] = {
      {0.5, 0}, {1.5, 2}, {2.5, 2}, {3.5, 4}, {-0.5, 0}, {-1.5, -2}, {-2.5, -2}, {2.4999, 2}, {2.5001, 3}};
  // 2.4999 and 2.5001 show that only exact halves go to the even neighbour.
  for (auto c : cases) EXPECT_EQ(Round(c.in), c.out) << c.in;
}

TEST(MemoryStream, GapsAndGrowthReadAsZeros) {
  TMemoryStream s;
  // Dirty the block first so that leftovers would show.
  std::vector<uint8_t> junk(64, 0xEE);
  s.WriteBuffer(junk.data(), 64);
  // SetSize(0) keeps nothing readable, but the 0xEE bytes may still sit in memory, and a gap or
  // growth that reused them would fail the compare below.
  s.SetSize(0);
  s.Seek(8, soBeginning);
  s.WriteValue<uint8_t>(1);
  s.SetSize(16);
  std::vector<uint8_t> want(16, 0);
  want[8] = 1;
  EXPECT_EQ(std::vector<uint8_t>(s.Memory(), s.Memory() + 16), want);
  // A negative size raises EStreamError, not EReadError.
  EXPECT_THROW(s.SetSize(-1), EStreamError);
}

// A stream may give fewer bytes than asked before its end (one whose bytes
// are still coming gives what came): ReadBuffer and ReadFull read on to the
// count, and only the end is short.
TEST(Streams, AStreamGivingFewerBytesThanAskedIsReadToTheCount) {
  struct TDribble : TMemoryStream {
    // Each Read gives at most 2 bytes, so ReadBuffer(5) takes three calls: 2, 2 and 1.
    int64_t Read(void* buffer, int64_t count) override { return TMemoryStream::Read(buffer, std::min<int64_t>(count, 2)); }
  } s;
  s.WriteBuffer("abcdefg", 7);
  s.SetPosition(0);
  char buf[8] = {};
  s.ReadBuffer(buf, 5);
  EXPECT_EQ(std::string(buf, 5), "abcde");
  // From position 5 only two bytes remain, so a count of 3 raises even though each call returned
  // bytes.
  EXPECT_THROW(s.ReadBuffer(buf, 3), EReadError);
  s.SetPosition(1);
  // ReadFull gathers 2 + 2 + 2 bytes and stops at the end with its count, 6, where ReadBuffer
  // would raise.
  EXPECT_EQ(s.ReadFull(buf, 8), 6);
  EXPECT_EQ(std::string(buf, 6), "bcdefg");
  EXPECT_EQ(s.ReadFull(buf, 8), 0);
}

TEST(Streams, EdgesOfEveryKind) {
  TStringStream str("hello");
  char buf[8] = {};
  EXPECT_EQ(str.Seek(2, soEnd), 7);  // seeking past the end is allowed
  EXPECT_EQ(str.Read(buf, 4), 0);
  // Writing at 7 in a 5-byte string fills positions 5 and 6 with zero bytes.
  str.WriteString("!");
  EXPECT_EQ(str.DataString(), std::string("hello\0\0!", 8));
  EXPECT_THROW(str.SetSize(-1), EStreamError);
  str.SetSize(2);
  EXPECT_EQ(str.Position(), 2);
  // Seeking before the start stops at 0.
  EXPECT_EQ(str.Seek(-10, soCurrent), 0);
  // ReadString gives only the two bytes left, without raising.
  EXPECT_EQ(str.ReadString(10), "he");

  TMemoryStream src;
  src.WriteBuffer("abcdef", 6);
  TMemoryStream dst;
  // src's position is 6 after the write, yet a count of 0 copies all 6 bytes from position 0.
  EXPECT_EQ(dst.CopyFrom(src, 0), 6);  // 0 copies everything from the start
  src.SetPosition(4);
  EXPECT_THROW(dst.CopyFrom(src, 3), EReadError);
  src.SetPosition(4);
  EXPECT_THROW(src.ReadBytes(3), EReadError);
  // The failed ReadBytes(3) left the position at 4, so these two bytes are "ef".
  EXPECT_EQ(src.ReadBytes(2), (std::vector<uint8_t>{'e', 'f'}));
  src.Seek(10, soBeginning);
  EXPECT_TRUE(src.ReadBytes(0).empty());
  EXPECT_THROW(src.ReadBytes(int64_t{1} << 40), EReadError);  // no allocation for what is not there
  EXPECT_THROW(src.ReadBuffer(buf, -1), EReadError);
}

TEST(HandleStream, ShortReadsFromAPipeReturnCounts) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    THandleStream out(fds[1]);
    // The write end is closed below, so the reader sees the end of the pipe after the three bytes.
    out.WriteBuffer("xyz", 3);
  }
  ::close(fds[1]);
  THandleStream in(fds[0]);
  char buf[8];
  EXPECT_EQ(in.Read(buf, 8), 3);
  EXPECT_EQ(in.Read(buf, 8), 0);
  EXPECT_THROW(in.ReadBuffer(buf, 1), EReadError);
  ::close(fds[0]);
}

TEST(FileStream, ShareModesKeepWritersApart) {
  qvtest::TempDir dir;
  std::string name = dir.File("shared.bin");
  TFileStream first(name, fmCreate);
  first.WriteValue<uint32_t>(7);
  // The fmCreate stream still open does not stop this exclusive open.
  TFileStream exclusive(name, fmOpenReadWrite | fmShareExclusive);
  // A reader asking to deny writes is refused while the exclusive stream holds the file.
  EXPECT_THROW(TFileStream(name, fmOpenRead | fmShareDenyWrite), EFOpenError);
  TFileStream anyone(name, fmOpenRead | fmShareDenyNone);  // asks for no lock
  EXPECT_EQ(anyone.ReadValue<uint32_t>(), 7u);
}

TEST(SaveBytesToFile, ReplacesWholeOrNotAtAll) {
  qvtest::TempDir dir;
  std::string name = dir.File("keep.bin");
  SaveBytesToFile(name, "old", 3);
  SaveBytesToFile(name, "newer", 5);
  EXPECT_EQ(qvtest::ReadFileBytes(name), (std::vector<uint8_t>{'n', 'e', 'w', 'e', 'r'}));
  // The target is a folder: the rename fails, and nothing is left behind.
  std::string folder = dir.File("folder");
  std::filesystem::create_directory(folder);
  std::filesystem::create_directory(folder + "/inner");
  EXPECT_THROW(SaveBytesToFile(folder, "x", 1), EFCreateError);
  EXPECT_TRUE(std::filesystem::is_directory(folder + "/inner"));
  // Only keep.bin may be a regular file here; a leftover from the failed save would make the count
  // 2.
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.Path())) entries += e.is_regular_file();
  EXPECT_EQ(entries, 1);

  TMemoryStream m;
  m.WriteBuffer("mem", 3);
  // The three bytes replace the five of "newer" with no tail left over.
  m.SaveToFile(name);
  EXPECT_EQ(qvtest::ReadFileBytes(name), (std::vector<uint8_t>{'m', 'e', 'm'}));
}
