/*
 * Backs paged bitmaps with a store that is either an unnamed temporary file or a memory stream,
 * and lends out windows of it as heap copies. AllocateFile opens the store. Map copies a range
 * into a fresh block, reading it first when access bit 0 is set. Unmap writes the block back when
 * bit 1 is set and frees it. Windows stay in FWindows until unmapped, and CopyTo and Close unmap
 * everything first so no pending block is lost or outlives the store. Write-back failures are only
 * recorded in FWriteFailed, which a successful allocation clears.
 */
#include "imaging/core/ie_file_buffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "imaging/core/ie_memory.h"
#include "imaging/core/ie_streams.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/sysutils.h"

// ---- TIETemporaryFileStream ----

TIETemporaryFileStream::TIETemporaryFileStream(const std::string& fileName) : THandleStream(-1) {
  // FHandle is set here rather than through the base constructor so that a failed create can be
  // turned into the exception below.
  FHandle = FileCreateUnnamed(fileName);
  if (FHandle == -1) throw EInOutError("Unable to create " + fileName);
}

TIETemporaryFileStream::~TIETemporaryFileStream() { FileClose(FHandle); }

bool TIETemporaryFileStream::Reserve(int64_t size) { return FileReserve(FHandle, size); }

// ---- TIEFileBuffer ----

TIEFileBuffer::~TIEFileBuffer() { Close(); }

bool TIEFileBuffer::AllocateFile(const std::string& prefix, bool asFile, int64_t size) {
  // Any earlier store is dropped first, its windows written back and freed, so a false return
  // always leaves the buffer unallocated.
  Close();
  if (size < 0 || IEAllocationRefused(size)) return false;
  bool nameTaken = false;  // our empty file exists under FFileName
  try {
    if (asFile) {
      std::string name;
      // Once MakeTempFileName succeeds an empty file sits under the name. Until the stream below
      // has opened and unlinked it, a throw must delete it by name in the handler.
      if (!MakeTempFileName(prefix, IETempFolder(), name)) return false;
      FFileName = name;
      nameTaken = true;
      auto stream = std::make_unique<TIETemporaryFileStream>(name);
      nameTaken = false;  // opened and unlinked
      // On a failed reservation the stream goes out of scope and its handle closes, which removes
      // the file, so nothing is left to delete by name.
      if (!stream->Reserve(size)) {
        FFileName.clear();
        return false;
      }
      stream->SetSize(size);
      FStream = std::move(stream);
    } else {
      auto stream = std::make_unique<TMemoryStream>();
      stream->SetSize(size);
      FStream = std::move(stream);
    }
    FWriteFailed = false;
    return true;
  } catch (const std::exception&) {
    FStream.reset();
    if (nameTaken) DeleteFile(FFileName);
    FFileName.clear();
    return false;
  }
}

void TIEFileBuffer::SetSize(int64_t size) {
  if (FStream) FStream->SetSize(size);
}

uint8_t* TIEFileBuffer::Map(uint8_t access, int64_t size, int64_t position) {
  if (size < 0 || IEAllocationRefused(size)) return nullptr;
  // A zero size still gets a one-byte block, so every window has a non-null address of its own
  // that FindWindow and Unmap can match.
  auto* block = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(std::max<int64_t>(size, 1))));
  if (!block) return nullptr;
  int64_t got = 0;
  if ((access & 1) && FStream) {
    FStream->Seek(position, soBeginning);
    // A short or failed read counts as got bytes, never below 0; the rest of the block is zeroed
    // below.
    got = std::max<int64_t>(FStream->ReadFull(block, size), 0);
  }
  // Bytes not read from the store are zeroed, never left as stale heap content
  // that a write-back would copy into the file.
  if (got < size) std::memset(block + got, 0, static_cast<size_t>(size - got));
  FWindows.push_back(TWindow{position, size, block, access});
  return block;
}

int TIEFileBuffer::FindWindow(void* address) const {
  for (size_t i = 0; i < FWindows.size(); ++i)
    if (FWindows[i].address == address) return static_cast<int>(i);
  return -1;
}

const uint8_t* TIEFileBuffer::WindowAt(int64_t position, int64_t size) const {
  // The latest window of the bytes is the one written back last.
  for (size_t i = FWindows.size(); i-- > 0;)
    if (FWindows[i].position == position && FWindows[i].size == size) return FWindows[i].address;
  return nullptr;
}

void TIEFileBuffer::Unmap(void* address) {
  const int i = FindWindow(address);
  if (i < 0) return;
  // The window is copied and taken off the list before the write, so a throwing write still leaves
  // the list without it and its block freed.
  const TWindow w = FWindows[static_cast<size_t>(i)];
  FWindows.erase(FWindows.begin() + i);
  if ((w.access & 2) && FStream) {
    try {
      FStream->Seek(w.position, soBeginning);
      // A short write or a throw only sets FWriteFailed; the block is freed either way, and the
      // caller learns of the loss through WriteFailed.
      if (FStream->Write(w.address, w.size) != w.size) FWriteFailed = true;
    } catch (const std::exception&) {
      FWriteFailed = true;
    }
  }
  std::free(w.address);
}

void TIEFileBuffer::UnmapAll() {
  while (!FWindows.empty()) Unmap(FWindows.back().address);
}

void TIEFileBuffer::CopyTo(TIEFileBuffer& destination, int64_t size, int64_t position) {
  if (!FStream || !destination.FStream) return;
  // Pending windows on both sides are written back first, so the copy sees every change made
  // through Map and no block is left pointing at stale bytes.
  UnmapAll();
  destination.UnmapAll();
  FStream->Seek(position, soBeginning);
  destination.FStream->Seek(position, soBeginning);
  // The chunk holds at most 1 MB: 2.5 MB is copied as 1 MB, 1 MB and 0.5 MB. A size of 0 or below
  // gives an empty chunk and no pass of the loop.
  std::vector<uint8_t> chunk(static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(size, 0), 1048576)));
  while (size > 0) {
    const int64_t n = std::min<int64_t>(size, static_cast<int64_t>(chunk.size()));
    FStream->ReadBuffer(chunk.data(), n);
    destination.FStream->WriteBuffer(chunk.data(), n);
    size -= n;
  }
}

void TIEFileBuffer::Close() {
  if (!FStream) return;
  // Windows are written back and their blocks freed before the store goes, so no mapped address
  // outlives it.
  UnmapAll();
  // The name was removed when the file was opened, and may belong to another
  // file by now: closing the handle is what deletes ours.
  FStream.reset();
  FFileName.clear();
}
