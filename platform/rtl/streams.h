#pragma once
// The framework's stream family. Sizes and positions are 64-bit throughout.
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/rtl/object.h"

enum TSeekOrigin : uint8_t { soBeginning = 0, soCurrent = 1, soEnd = 2 };
// The framework's older origin words, same values.
constexpr uint16_t soFromBeginning = 0;
constexpr uint16_t soFromCurrent = 1;
constexpr uint16_t soFromEnd = 2;

// File open modes and share modes, with the framework's values.
constexpr uint16_t fmCreate = 0xFF00;
constexpr uint16_t fmOpenRead = 0x0000;
constexpr uint16_t fmOpenWrite = 0x0001;
constexpr uint16_t fmOpenReadWrite = 0x0002;
constexpr uint16_t fmShareCompat = 0x0000;
constexpr uint16_t fmShareExclusive = 0x0010;
constexpr uint16_t fmShareDenyWrite = 0x0020;
constexpr uint16_t fmShareDenyRead = 0x0030;
constexpr uint16_t fmShareDenyNone = 0x0040;

class TStream : public TObject {
public:
  // Reads or writes at most count bytes and returns how many were moved; a
  // short count is not an error here.
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  // Seeking from the end adds offset to the size: Seek(-4, soEnd) is four bytes
  // before the end. Returns the new position.
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;

  int64_t Position() { return Seek(0, soCurrent); }
  void SetPosition(int64_t pos) { Seek(pos, soBeginning); }
  virtual int64_t Size();
  virtual void SetSize(int64_t newSize);
  int64_t Remaining() { return Size() - Position(); }

  // count bytes, fewer only where the data ends: Read may give fewer than
  // asked before the end (a stream whose bytes are still coming gives what
  // came), which is no end; a read that gives none is.
  int64_t ReadFull(void* buffer, int64_t count);
  // All or nothing: EReadError "Stream read error" / EWriteError "Stream write
  // error" (a stream on a file names the file and the system's reason).
  void ReadBuffer(void* buffer, int64_t count);
  void WriteBuffer(const void* buffer, int64_t count);
  // Copies count bytes from source (its whole content from the start when count is 0).
  int64_t CopyFrom(TStream& source, int64_t count);

  // Typed little-endian helpers for on-disk structures.
  template <class T> T ReadValue() {
    T v{};
    ReadBuffer(&v, sizeof(T));
    return v;
  }
  template <class T> void WriteValue(const T& v) { WriteBuffer(&v, sizeof(T)); }
  std::vector<uint8_t> ReadBytes(int64_t count);

protected:
  // The message of the error a failed WriteBuffer raises.
  virtual std::string WriteErrorText() const { return "Stream write error"; }
};

// A stream over a block of memory. This class reads memory it does not own
// (SetPointer); TMemoryStream below owns and grows its block.
class TCustomMemoryStream : public TStream {
public:
  TCustomMemoryStream() = default;
  TCustomMemoryStream(const void* data, int64_t size) { SetPointer(data, size); }
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return FSize; }
  void SaveToStream(TStream& stream);
  void SaveToFile(const std::string& fileName);
  uint8_t* Memory() const { return FMemory; }

protected:
  void SetPointer(const void* data, int64_t size);
  uint8_t* FMemory = nullptr;
  int64_t FSize = 0;
  int64_t FPosition = 0;
};

class TMemoryStream : public TCustomMemoryStream {
public:
  TMemoryStream() = default;
  ~TMemoryStream() override;
  int64_t Write(const void* buffer, int64_t count) override;
  void SetSize(int64_t newSize) override;
  void Clear();
  void LoadFromStream(TStream& stream);
  void LoadFromFile(const std::string& fileName);
  int64_t Capacity() const { return FCapacity; }
  // Makes room for count bytes in one block of exactly that size (unless the
  // stream has more already), where growing by writes would round it up: a
  // stream whose final size is known takes no more memory than it holds.
  void Reserve(int64_t count);

private:
  void SetCapacity(int64_t newCapacity);
  // Makes room for needed bytes without touching the size or the bytes.
  void GrowCapacity(int64_t needed);
  int64_t FCapacity = 0;
};

// A stream over an open file descriptor that it does not own. fileName is the
// name the user knows the file by, which a failed write names ("" for none).
//
// A stream that opened its file to read it reads ahead (StartReadAhead): a
// reader that walks a file in small steps (a byte, a block header, a seek back
// over what it just read) costs no system call each. Once it reads ahead, the
// descriptor's own offset is the end of what was read ahead, not Position().
class THandleStream : public TStream {
public:
  explicit THandleStream(int handle, std::string fileName = {}) : FHandle(handle), FFileName(std::move(fileName)) {}
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override;
  void SetSize(int64_t newSize) override;
  int Handle() const { return FHandle; }
  const std::string& FileName() const { return FFileName; }

  // The bytes read ahead at a time; a read of as many or more goes straight
  // into the caller's memory.
  static constexpr int64_t kReadAheadBytes = 64 * 1024;
  // The most a pipe given by name may hold (see StartReadAhead).
  static constexpr int64_t kLargestPipe = int64_t(1) << 30;
  // How long a named pipe read with no writer yet waits for one to come.
  static constexpr int kPipeWriterWaitMs = 2000;

protected:
  // Reads ahead from here on; called by a stream that has just opened its file
  // to read it (the descriptor at the file's start). A regular file is read
  // ahead a buffer at a time, its size asked of the system once per buffer,
  // and again wherever the stream stands at or past the size told last (so a
  // file that grows shows its new size once the reader reaches its old end).
  // A pipe opened to be read only (a named pipe, or /dev/fd/N of a shell's
  // process substitution) can give its bytes once and neither seek nor tell
  // its size, which the readers need: it is read whole, once, on first use
  // (at most FLargestPipe bytes; past them EReadError names the file; a named
  // pipe no program writes into yet waits up to kPipeWriterWaitMs for one),
  // and read and sought in memory after. Other files (devices) are read as before.
  void StartReadAhead();
  // The most this stream takes of a pipe (kLargestPipe; a test's stream sets
  // a smaller one).
  int64_t FLargestPipe = kLargestPipe;
  // "Cannot write file "name". No space left on device": the file and why the
  // system refused the last write.
  std::string WriteErrorText() const override;
  int FHandle = -1;

private:
  enum TReadAhead : uint8_t { raNone, raBuffer, raWhole };
  // Reads until count bytes came or the file ends, one system call a step.
  int64_t ReadDescriptor(void* buffer, int64_t count);
  // One read of the next buffer; false at the end of the file (or an error),
  // the buffer then as it was.
  bool FillAhead();
  // The whole pipe into the buffer, on first use.
  void TakeWholePipe();
  // Puts the descriptor's offset at Position() and drops what was read ahead
  // (before a write or a change of size).
  void DropReadAhead();
  std::string FFileName;
  int FWriteErrno = 0;
  TReadAhead FReadAhead = raNone;
  bool FWholeTaken = false;
  // What was read ahead: FAheadFill bytes of the file from FAheadStart; the
  // stream stands FAheadAt bytes into them. With nothing read ahead,
  // FAheadStart is the descriptor's offset and Position().
  // Sized without being written first: a pipe read whole reads into room it
  // grows ahead of the data, whose pages stay untouched until bytes come.
  template <class T>
  struct TUnfilledAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
      using other = TUnfilledAllocator<U>;
    };
    TUnfilledAllocator() = default;
    template <class U>
    TUnfilledAllocator(const TUnfilledAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept {
      ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... A>
    void construct(U* p, A&&... a) {
      ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }
  };
  using TAheadBytes = std::vector<uint8_t, TUnfilledAllocator<uint8_t>>;
  TAheadBytes FAhead;
  int64_t FAheadStart = 0;
  int64_t FAheadFill = 0;
  int64_t FAheadAt = 0;
  // The file's size as the system last told it; -1: to be asked again.
  int64_t FKnownSize = -1;
};

// The message of a write to the file that the system refused with err (0: no reason known).
std::string CannotWriteFileText(const std::string& fileName, int err);

// Opens a file by name (Windows-style names are mapped, see platform/rtl/paths.h).
// mode is fmCreate or an open mode, or-ed with a share mode. Raises EFCreateError
// or EFOpenError with the file name when it cannot. A file opened to be read
// (fmOpenRead, fmOpenReadWrite) is read ahead (see THandleStream), and a pipe
// opened to be read is opened without waiting for a program to write into it
// (with none within THandleStream::kPipeWriterWaitMs of the first read, it
// reads as empty).
class TFileStream : public THandleStream {
public:
  TFileStream(const std::string& fileName, uint16_t mode);
  ~TFileStream() override;
};

// Writes a whole file by writing a temporary file beside it and renaming that over
// the old one, so a failed write never loses what was there and leaves no part
// of the new one. Raises EFCreateError when the file cannot be made and
// EWriteError, naming the file and the reason, when the data cannot be written.
void SaveBytesToFile(const std::string& fileName, const void* data, int64_t size);

// A stream over a string's bytes.
class TStringStream : public TStream {
public:
  explicit TStringStream(std::string data = {}) : FData(std::move(data)) {}
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void SetSize(int64_t newSize) override;
  std::string ReadString(int64_t count);
  void WriteString(const std::string& s) { WriteBuffer(s.data(), static_cast<int64_t>(s.size())); }
  const std::string& DataString() const { return FData; }

private:
  std::string FData;
  int64_t FPosition = 0;
};
