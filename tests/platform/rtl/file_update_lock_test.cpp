// Settings files written by two programs, or two objects, at once: every
// value written is kept, and a lock that cannot be had stops no read or write.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "hang_limit.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/file_update_lock.h"
#include "platform/rtl/inifiles.h"
#include "platform/rtl/strings.h"
#include "processes_at_once.h"
#include "test_support.h"

namespace {

constexpr int kKeysEach = 300;

std::string Key(int writer, int i) { return "w" + std::to_string(writer) + "k" + std::to_string(i); }

bool WriteKeys(const std::string& file, int writer) {
  TIniFile ini(file);
  for (int i = 0; i < kKeysEach; ++i) ini.WriteInteger("Cfg", Key(writer, i), i);
  return true;
}

// The keys of both writers that the file holds in the end.
int KeysKept(const std::string& file) {
  TIniFile ini(file);
  int kept = 0;
  for (int writer = 0; writer < 2; ++writer)
    for (int i = 0; i < kKeysEach; ++i) kept += ini.ReadInteger("Cfg", Key(writer, i), -1) == i;
  return kept;
}

// The lock's wait set for a test and put back after it.
class ScopedLockWait {
public:
  explicit ScopedLockWait(int ms) : FSaved(FileUpdateLockWaitMs) { FileUpdateLockWaitMs = ms; }
  ~ScopedLockWait() { FileUpdateLockWaitMs = FSaved; }

private:
  int FSaved;
};

// A child process that runs until told to end, as work run in a process of
// its own runs beside the program; atEnd gives its exit status.
class TChildAtWork {
public:
  explicit TChildAtWork(const std::function<int()>& atEnd) {
    if (pipe(FReady) != 0 || pipe(FEnd) != 0) return;
    FPid = fork();
    if (FPid == 0) {
      char c = 'r';
      if (write(FReady[1], &c, 1) != 1 || read(FEnd[0], &c, 1) != 1) _exit(2);
      _exit(atEnd());
    }
    char c = 0;
    FStarted = FPid > 0 && read(FReady[0], &c, 1) == 1;
  }
  ~TChildAtWork() {
    if (FStarted) End();
    for (int* p : {FReady, FEnd})
      for (int i = 0; i < 2; ++i)
        if (p[i] >= 0) close(p[i]);
  }
  bool Started() const { return FStarted; }
  // Its exit status (see WaitChildWithinHangLimit).
  int End() {
    FStarted = false;
    const char c = 'e';
    if (write(FEnd[1], &c, 1) != 1) return -2;
    return qvtest::WaitChildWithinHangLimit(FPid);
  }

private:
  int FReady[2] = {-1, -1}, FEnd[2] = {-1, -1};
  pid_t FPid = -1;
  bool FStarted = false;
};

}  // namespace

// A child process forked while the lock is held (work run in a process of its
// own), by another thread than the holder's or by the holder's own, and still
// running: the lock is free as soon as the holder lets go, not once the child
// ends. The lock object that a child forked by the holder's thread takes over
// goes in the child without closing a file the child opened since.
TEST(SettingsWriters, AChildForkedWhileTheLockIsHeldDoesNotHoldIt) {
  ScopedLockWait once(0);
  {
    SCOPED_TRACE("forked by another thread");
    qvtest::TempDir dir;
    const std::string file = dir.File("config.ini");
    std::promise<bool> taken;
    std::promise<void> letGo;
    std::thread holder([&] {
      TFileUpdateLock lock(file);
      taken.set_value(lock.Held());
      letGo.get_future().wait();
    });
    const bool held = taken.get_future().get();
    TChildAtWork child([] { return 0; });
    letGo.set_value();
    holder.join();
    ASSERT_TRUE(held);
    ASSERT_TRUE(child.Started());
    EXPECT_TRUE(TFileUpdateLock(file).Held());
    EXPECT_EQ(child.End(), 0);
  }
  {
    SCOPED_TRACE("forked by the holder's thread");
    qvtest::TempDir dir;
    const std::string file = dir.File("config.ini");
    auto lock = std::make_unique<TFileUpdateLock>(file);
    ASSERT_TRUE(lock->Held());
    TChildAtWork child([&] {
      const int opened = open("/dev/null", O_RDONLY);
      lock.reset();
      return opened >= 0 && fcntl(opened, F_GETFD) != -1 ? 0 : 1;
    });
    lock.reset();
    ASSERT_TRUE(child.Started());
    EXPECT_TRUE(TFileUpdateLock(file).Held());
    EXPECT_EQ(child.End(), 0);
  }
}

// Two copies of the program, and two objects on one file in two threads of
// one program, each writing keys of its own at the same time.
TEST(SettingsWriters, WritingAtOnceKeepEveryKey) {
  // Only a stuck writer may make another go on without the lock.
  ScopedLockWait patient(static_cast<int>(std::chrono::milliseconds(qvtest::kHangLimit).count()));
  {
    SCOPED_TRACE("two processes");
    qvtest::TempDir dir;
    const std::string file = dir.File("config.ini");
    ASSERT_TRUE(qvtest::RunInProcessesAtOnce(2, [&](int writer) { return WriteKeys(file, writer); }));
    EXPECT_EQ(KeysKept(file), 2 * kKeysEach);
  }
  {
    SCOPED_TRACE("two threads, an object each");
    qvtest::TempDir dir;
    const std::string file = dir.File("config.ini");
    std::thread other([&] { WriteKeys(file, 1); });
    WriteKeys(file, 0);
    other.join();
    EXPECT_EQ(KeysKept(file), 2 * kKeysEach);
  }
}

// A lock that cannot be taken: a folder that is not there (the write fails as
// it always did, at once), and one whose lock another holds and never lets go
// (the write goes on after the wait, and reads never wait).
TEST(SettingsWriters, ALockThatCannotBeHadStopsNoReadAndNoWrite) {
  ScopedLockWait brief(200);
  qvtest::TempDir dir;
  {
    TIniFile missing(dir.File("gone/config.ini"));
    EXPECT_THROW(missing.WriteString("Cfg", "a", "1"), EIniFileException);
    EXPECT_EQ(missing.ReadString("Cfg", "a", "none"), "none");
  }
  const std::string file = dir.File("config.ini");
  TIniFile ini(file);
  ini.WriteString("Cfg", "before", "1");
  const int held = open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(ini.ReadString("Cfg", "before", ""), "1");
  ini.WriteString("Cfg", "after", "2");
  EXPECT_EQ(ini.ReadString("Cfg", "after", ""), "2");
  EXPECT_FALSE(TFileUpdateLock(file).Held());
  close(held);
  EXPECT_TRUE(TFileUpdateLock(file).Held());
}

// A holder that never lets go (a copy of the program stopped midway through a
// write): its lock is waited out once, and the other keys of the save go on at
// once rather than each waiting it out again, which would keep a close that a
// signal asked for going long after the session gave up on it. Once the
// holder lets go, the lock is had again.
TEST(SettingsWriters, AHolderThatNeverLetsGoIsWaitedOutOnce) {
  ScopedLockWait brief(200);
  qvtest::TempDir dir;
  const std::string file = dir.File("config.ini");
  const int held = open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  TIniFile ini(file);
  ini.WriteString("Cfg", "first", "1");
  // From here on, a wait would outlast the test.
  FileUpdateLockWaitMs = static_cast<int>(std::chrono::milliseconds(10 * qvtest::kHangLimit).count());
  auto rest = std::async(std::launch::async, [&] {
    for (int i = 0; i < 10; ++i) ini.WriteInteger("Cfg", Key(0, i), i);
  });
  const bool wentOn = rest.wait_for(qvtest::kHangLimit) == std::future_status::ready;
  close(held);  // lets writers still waiting go on
  rest.get();
  EXPECT_TRUE(wentOn);
  EXPECT_EQ(ini.ReadString("Cfg", "first", ""), "1");
  for (int i = 0; i < 10; ++i) EXPECT_EQ(ini.ReadInteger("Cfg", Key(0, i), -1), i);
  EXPECT_TRUE(TFileUpdateLock(file).Held());
}
