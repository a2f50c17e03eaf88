// The stream a paste reads another program's picture from while its bytes
// are still coming: a file of the transfer's bytes, every byte kept, every
// wait ended by the transfer's end, a cut or the paste's stop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <vector>

#include "imaging/core/ie_piece_stream.h"
#include "imaging/core/ie_streams.h"
#include "hang_limit.h"

namespace {

std::vector<uint8_t> Counted(size_t n) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = uint8_t(i * 7 + i / 251);
  return bytes;
}

// Whether the call ends within the hang limit (the call is left to end on
// its own otherwise: the stream is ended under it before it goes).
template <class F>
bool Ends(std::future<F>& call) {
  return call.wait_for(qvtest::kHangLimit) == std::future_status::ready;
}

// A read gives what a file of the transfer's bytes gives: all it asks for,
// waiting for them, fewer only where the transfer ended; a transfer that
// ended whole short of a read is the file's end, not a cut.
TEST(PieceStream, AReadWaitsForWhatItAsksAndEndsAtTheTransfersEnd) {
  const std::vector<uint8_t> sent = Counted(300);
  TIEPieceStream stream;
  stream.Append(sent.data(), 100);
  std::vector<uint8_t> got(400);
  auto first = std::async(std::launch::async, [&] { return stream.Read(got.data(), 150); });
  stream.Append(sent.data() + 100, 200);
  ASSERT_TRUE(Ends(first));
  EXPECT_EQ(first.get(), 150);
  auto rest = std::async(std::launch::async, [&] { return stream.Read(got.data() + 150, 250); });
  stream.End(true);
  ASSERT_TRUE(Ends(rest));
  EXPECT_EQ(rest.get(), 150);
  EXPECT_TRUE(std::equal(sent.begin(), sent.end(), got.begin()));
  EXPECT_EQ(stream.Read(got.data(), 10), 0) << "past the end";
  EXPECT_FALSE(stream.MetCut());
}

// Bytes after the picture's end told, read and sought across: the stream is
// the file up to that end, every byte of it kept, whatever came after it;
// a seek past the end reads nothing, a seek back reads the picture again.
// Cut, every read, seek and size returns at once. (A stream that counted the
// bytes after the end without keeping them gave reads that spun for ever on
// the first byte never kept.)
TEST(PieceStream, BytesAfterTheToldEndNeverMakeAGapToReadOrSeek) {
  const std::vector<uint8_t> sent = Counted(5000);
  TIEPieceStream stream;
  stream.Append(sent.data(), 1000);
  stream.SetEnd(1500);
  stream.Append(sent.data() + 1000, 4000);  // past the end, in one piece
  for (int i = 0; i < 64; ++i) stream.Append(&sent[size_t(i)], 1);
  std::vector<uint8_t> got(6000);
  EXPECT_EQ(stream.Size(), 1500);
  EXPECT_EQ(stream.Read(got.data(), 6000), 1500);
  EXPECT_TRUE(std::equal(sent.begin(), sent.begin() + 1500, got.begin()));
  EXPECT_EQ(stream.Seek(-10, soEnd), 1490);
  EXPECT_EQ(stream.Read(got.data(), 100), 10);
  EXPECT_EQ(stream.Seek(3000, soBeginning), 3000);
  EXPECT_EQ(stream.Read(got.data(), 100), 0);
  EXPECT_EQ(stream.Seek(-1200, soCurrent), 1800);
  EXPECT_EQ(stream.Read(got.data(), 100), 0);
  stream.Seek(999, soBeginning);
  EXPECT_EQ(stream.Read(got.data(), 2), 2);
  EXPECT_EQ(got[0], sent[999]);
  EXPECT_EQ(got[1], sent[1000]);
  // The end told again further on (the transfer's), all that came is there.
  stream.SetEnd(TIEPieceStream::kUnknownSize);
  stream.Seek(0, soBeginning);
  auto whole = std::async(std::launch::async, [&] { return stream.Read(got.data(), 6000); });
  stream.End(false);
  ASSERT_TRUE(Ends(whole));
  EXPECT_EQ(whole.get(), 5064);
  EXPECT_TRUE(std::equal(sent.begin(), sent.end(), got.begin()));
  EXPECT_TRUE(stream.MetCut()) << "the read wanted bytes a transfer that ended short never gave";
  stream.Cut();
  stream.Seek(0, soBeginning);
  EXPECT_EQ(stream.Read(got.data(), 10), 0);
  EXPECT_EQ(stream.ReadSome(got.data(), 10), 0);
  EXPECT_GE(stream.Seek(0, soEnd), 0);
  EXPECT_GE(stream.Size(), 0);
}

// Every wait (a read, a walk's read, the size, a seek to the end) ends on
// the paste's stop, on a cut and on the transfer's end, with bytes still to
// come: none waits for a sender that sends nothing more.
TEST(PieceStream, EveryWaitEndsOnTheStopTheCutAndTheEnd) {
  const std::vector<uint8_t> sent = Counted(100);
  enum TEnder { kStop, kCut, kEndShort };
  for (const TEnder ender : {kStop, kCut, kEndShort})
    for (int wait = 0; wait < 4; ++wait) {
      SCOPED_TRACE("ended by " + std::to_string(ender) + ", wait " + std::to_string(wait));
      std::atomic<bool> stop{false};
      TIEPieceStream stream(&stop);
      stream.Append(sent.data(), sent.size());
      if (wait >= 2) stream.SetEnd(1000);
      std::vector<uint8_t> got(1000);
      auto waiting = std::async(std::launch::async, [&]() -> int64_t {
        switch (wait) {
          case 0: return stream.Read(got.data(), 1000);
          case 1: return stream.Seek(100, soBeginning), stream.ReadSome(got.data(), 10);
          case 2: return stream.Size();
          default: return stream.Seek(0, soEnd);
        }
      });
      // Whatever the waiter does meanwhile, more pieces that do not reach
      // what it waits for do not end its wait.
      for (int i = 0; i < 5 && wait != 1; ++i) stream.Append(sent.data(), 10);
      if (ender == kStop) stop = true;
      if (ender == kCut) stream.Cut();
      if (ender == kEndShort) stream.End(false);
      ASSERT_TRUE(Ends(waiting));
      const int64_t got0 = waiting.get();
      EXPECT_LE(got0, 1000);
      EXPECT_TRUE(stream.MetCut());
    }
}

// Whether a reader met the cut depends only on the bytes it asked for and
// those that came: a read within them, a size whose end came whole, are no
// cut however the transfer ended after.
TEST(PieceStream, OnlyAReadPastWhatCameMeetsTheCut) {
  const std::vector<uint8_t> sent = Counted(500);
  std::vector<uint8_t> got(600);
  {
    TIEPieceStream stream;
    stream.Append(sent.data(), 500);
    stream.SetEnd(400);
    stream.End(false);
    EXPECT_EQ(stream.Size(), 400);
    EXPECT_EQ(stream.Read(got.data(), 600), 400);
    EXPECT_FALSE(stream.MetCut());
  }
  {
    TIEPieceStream stream;
    stream.Append(sent.data(), 500);
    stream.End(false);
    EXPECT_EQ(stream.Read(got.data(), 500), 500);
    EXPECT_FALSE(stream.MetCut());
    EXPECT_EQ(stream.Read(got.data(), 1), 0);
    EXPECT_TRUE(stream.MetCut());
  }
  {
    TIEPieceStream stream;
    stream.Append(sent.data(), 500);
    stream.SetEnd(600);
    stream.End(false);
    EXPECT_EQ(stream.Size(), 500);
    EXPECT_TRUE(stream.MetCut());
  }
}

// A view of a stream whose size is unknown: a header read through it is
// judged by no count of bytes; its reads give what the stream has without
// waiting past it, a byte at a time costing no read of the stream each, and
// the first read that finds the data's end makes that its size.
TEST(PieceStream, AnUnsizedViewReadsWhatCameAndFindsTheEnd) {
  const std::vector<uint8_t> sent = Counted(3000);
  TIEPieceStream stream;
  stream.Append(sent.data(), 1000);
  TIEUnsizedView view(stream);
  EXPECT_GT(view.Size(), int64_t(1) << 47);
  std::vector<uint8_t> got(5000);
  // Asked for more than came, it gives what came, without waiting.
  auto some = std::async(std::launch::async, [&] { return view.Read(got.data(), 5000); });
  ASSERT_TRUE(Ends(some));
  EXPECT_EQ(some.get(), 1000);
  stream.Append(sent.data() + 1000, 2000);
  for (int i = 1000; i < 3000; ++i) {
    uint8_t b = 0;
    ASSERT_EQ(view.Read(&b, 1), 1);
    ASSERT_EQ(b, sent[size_t(i)]);
  }
  stream.End(true);
  EXPECT_EQ(view.Read(got.data(), 10), 0);
  EXPECT_EQ(view.Size(), 3000);
  EXPECT_FALSE(stream.MetCut());
  // Held bytes read alike.
  TIEMemStream held(sent.data(), int64_t(sent.size()));
  TIEUnsizedView heldView(held);
  EXPECT_GT(heldView.Size(), int64_t(1) << 47);
  heldView.Seek(2990, soBeginning);
  EXPECT_EQ(heldView.Read(got.data(), 100), 10);
  EXPECT_EQ(heldView.Read(got.data(), 100), 0);
  EXPECT_EQ(heldView.Size(), 3000);
}

}  // namespace
