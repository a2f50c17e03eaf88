/*
 * Runs one captured load or save of a TImageLibIO on a worker that frees itself. A Create function
 * fills the member pointer of its shape and the arguments, then Start adds the worker to the
 * owner's FRunningThreads under FThreadLock and lets it run. Execute records its thread id and
 * dispatches on FKind in RunCall. It turns any exception into Aborting, a refusal reason and a log
 * line, then removes itself and wakes the waiters on FAllDoneEvent once the list is empty. The
 * IEIODynamic functions map a dynamic operation index to the member to defer.
 */
#include "imaging/io/ie_io_thread.h"

#include <algorithm>
#include <exception>

#include "imaging/core/ie_io_log.h"
#include "imaging/io/filter_edge.h"
#include "imaging/io/image_lib_io.h"

TIEIOThread::TIEIOThread(TImageLibIO* owner, TKind kind) : TThread(true), FOwner(owner), FKind(kind) {}

void TIEIOThread::Start() {
  {
    std::lock_guard<std::mutex> guard(FOwner->FThreadLock);
    // Registered before the thread may run, so the removal at the end of Execute always finds the
    // entry. Registering afterwards could leave an already freed worker in the list.
    FOwner->FRunningThreads.push_back(this);
  }
  try {
    TThread::Start();
  } catch (...) {
    // No thread to run the call: it must not stay registered, or every wait hangs.
    {
      std::lock_guard<std::mutex> guard(FOwner->FThreadLock);
      auto& list = FOwner->FRunningThreads;
      list.erase(std::remove(list.begin(), list.end(), this), list.end());
      if (list.empty()) FOwner->FAllDoneEvent.notify_all();
    }
    // The worker frees itself here because no Execute will. The rethrow then reaches the Create
    // caller, which never gets a pointer.
    delete this;
    throw;
  }
}

void TIEIOThread::RunCall() {
  TImageLibIO& o = *FOwner;
  // kNameFunc and kStreamFunc discard the int result. kText passes FArgText through the name
  // procedure, and kNameTypeDyn passes FArgType2 where kNameType passes FArgType.
  switch (FKind) {
    case kName: (o.*FNameProc)(FFileName); break;
    case kNameType: (o.*FNameTypeProc)(FFileName, FArgType); break;
    case kStream: (o.*FStreamProc)(*FArgStream); break;
    case kNameFunc: (void)(o.*FNameFunc)(FFileName); break;
    case kStreamFunc: (void)(o.*FStreamFunc)(*FArgStream); break;
    case kNameTypeDyn: (o.*FNameTypeProc)(FFileName, FArgType2); break;
    case kStreamType: (o.*FStreamTypeProc)(*FArgStream, FArgType2); break;
    case kIndex: (o.*FIndexProc)(FArgIndex); break;
    case kMetafile: (o.*FMetafileProc)(FFileName, FArgWidth, FArgFlag, FArgHeight); break;
    case kText: (o.*FNameProc)(FArgText); break;
  }
}

void TIEIOThread::Execute() {
  // Recorded before the call, so the operation sees itself in an I/O thread.
  FThreadId = std::this_thread::get_id();
  try {
    RunCall();
  } catch (const std::exception& e) {
    // The caller has long returned: the failure ends as Aborting with its
    // reason, and its text in the log.
    FOwner->SetAborting(true);
    FOwner->Refuse(FilterEdgeReason(std::current_exception()));
    WriteIOLog(std::string("TIEIOThread: ") + e.what());
  } catch (...) {
    // Same handling as above, so a non-standard exception also leaves the component aborted with a
    // reason; only the log text differs.
    FOwner->SetAborting(true);
    FOwner->Refuse(FilterEdgeReason(std::current_exception()));
    WriteIOLog("TIEIOThread: unknown exception");
  }
  SetFreeOnTerminate(true);
  // Nothing of FOwner is touched after this lock is released, because a destructor waiting for the
  // list to empty may then free the owner.
  std::lock_guard<std::mutex> guard(FOwner->FThreadLock);
  auto& list = FOwner->FRunningThreads;
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
  // Every waiter wakes: the destructor and WaitThreads may wait at once.
  if (list.empty()) FOwner->FAllDoneEvent.notify_all();
}

// ---- the shapes ----

TIEIOThread* TIEIOThread::CreateName(TImageLibIO* owner, const std::string& name, TNameProc proc, bool writes) {
  // Every field is filled before Start, since the worker may read them as soon as it runs. The
  // pointer returned refers to a worker that frees itself when its call ends.
  auto* t = new TIEIOThread(owner, kName);
  t->FWrites = writes;
  t->FFileName = name;
  t->FNameProc = proc;
  t->Start();
  return t;
}

TIEIOThread* TIEIOThread::CreateNameType(TImageLibIO* owner, const std::string& name, TImageFileType type,
                                         TNameTypeProc proc, bool writes) {
  auto* t = new TIEIOThread(owner, kNameType);
  t->FWrites = writes;
  t->FFileName = name;
  t->FArgType = type;
  t->FNameTypeProc = proc;
  t->Start();
  return t;
}

TIEIOThread* TIEIOThread::CreateStream(TImageLibIO* owner, TStream& stream, TStreamProc proc, bool writes) {
  auto* t = new TIEIOThread(owner, kStream);
  t->FWrites = writes;
  t->FArgStream = &stream;
  t->FStreamProc = proc;
  t->Start();
  return t;
}

TIEIOThread* TIEIOThread::CreateNameFunc(TImageLibIO* owner, const std::string& name, TNameFunc func) {
  auto* t = new TIEIOThread(owner, kNameFunc);
  t->FFileName = name;
  t->FNameFunc = func;
  t->Start();
  return t;
}

TIEIOThread* TIEIOThread::CreateStreamFunc(TImageLibIO* owner, TStream& stream, TStreamFunc func) {
  auto* t = new TIEIOThread(owner, kStreamFunc);
  t->FArgStream = &stream;
  t->FStreamFunc = func;
  t->Start();
  return t;
}

TIEIOThread* TIEIOThread::CreateNameTypeDyn(TImageLibIO* owner, const std::string& name, TImageFileType type,
                                            TNameTypeProc proc) {
  auto* t = new TIEIOThread(owner, kNameTypeDyn);
  t->FFileName = name;
  t->FArgType2 = type;
  t->FNameTypeProc = proc;
  t->Start();
  return t;
}

TIEIOThread* TIEIOThread::CreateStreamType(TImageLibIO* owner, TStream& stream, TImageFileType type,
                                           TStreamTypeProc proc, bool writes) {
  auto* t = new TIEIOThread(owner, kStreamType);
  t->FWrites = writes;
  t->FArgStream = &stream;
  t->FArgType2 = type;
  t->FStreamTypeProc = proc;
  t->Start();
  return t;
}

TIEIOThread* TIEIOThread::CreateIndex(TImageLibIO* owner, int index, TIndexProc proc) {
  auto* t = new TIEIOThread(owner, kIndex);
  t->FArgIndex = index;
  t->FIndexProc = proc;
  t->Start();
  return t;
}

TIEIOThread* TIEIOThread::CreateMetafile(TImageLibIO* owner, const std::string& name, int width, bool withAlpha,
                                         int height, TMetafileProc proc) {
  auto* t = new TIEIOThread(owner, kMetafile);
  t->FFileName = name;
  t->FArgWidth = width;
  t->FArgFlag = withAlpha;
  t->FArgHeight = height;
  t->FMetafileProc = proc;
  t->Start();
  return t;
}

TIEIOThread* TIEIOThread::CreateText(TImageLibIO* owner, const std::string& text, TNameProc proc) {
  auto* t = new TIEIOThread(owner, kText);
  t->FArgText = text;
  t->FNameProc = proc;
  t->Start();
  return t;
}

// ---- the dynamic operations ----

TIEIOThread::TNameTypeProc IEIODynamicNameType(int32_t index) {
  using P = TIEIOThread::TNameTypeProc;
  switch (index) {
    // The cast takes the LoadFile or SaveFile member of the (name, type) shape.
    case ieioLoadFile: return static_cast<P>(&TImageLibIO::LoadFile);
    case ieioSaveFile: return static_cast<P>(&TImageLibIO::SaveFile);
    case ieioLoadFileAsType: return &TImageLibIO::LoadFileAsType;
    default: return nullptr;
  }
}

TIEIOThread::TStreamProc IEIODynamicStream(int32_t index) {
  // Only LoadStream is deferred in the stream-only shape; any other index gives nil.
  return index == ieioLoadStream ? &TImageLibIO::LoadStream : nullptr;
}

TIEIOThread::TStreamTypeProc IEIODynamicStreamType(int32_t index) {
  switch (index) {
    case ieioLoadStreamAsType: return &TImageLibIO::LoadStreamAsType;
    // SaveStream is taken in the (stream, type) shape, beside LoadStreamAsType.
    case ieioSaveStream: return &TImageLibIO::SaveStream;
    default: return nullptr;
  }
}
