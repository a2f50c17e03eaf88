#pragma once
// Types every reader and writer of the imaging library shares with the
// input/output component: the format codes and the progress record.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "imaging/core/ie_progress.h"

class TObject;
class TStream;

// The format codes of the registry, the parameter set and every load and save.
using TImageFileType = int32_t;
constexpr TImageFileType ioUnknown = 0;
constexpr TImageFileType ioTIFF = 1;
constexpr TImageFileType ioGIF = 2;
constexpr TImageFileType ioJPEG = 3;
constexpr TImageFileType ioPCX = 4;
constexpr TImageFileType ioBMP = 5;
constexpr TImageFileType ioICO = 6;
constexpr TImageFileType ioCUR = 7;
constexpr TImageFileType ioPNG = 8;
constexpr TImageFileType ioWMF = 9;
constexpr TImageFileType ioEMF = 10;
constexpr TImageFileType ioTGA = 11;
constexpr TImageFileType ioPXM = 12;
constexpr TImageFileType ioJP2 = 13;
constexpr TImageFileType ioJ2K = 14;
constexpr TImageFileType ioAVI = 15;
constexpr TImageFileType ioWBMP = 16;
constexpr TImageFileType ioPS = 17;
constexpr TImageFileType ioPDF = 18;
constexpr TImageFileType ioDCX = 19;
constexpr TImageFileType ioRAW = 20;
constexpr TImageFileType ioBMPRAW = 21;
constexpr TImageFileType ioWMV = 22;
constexpr TImageFileType ioMPEG = 23;
constexpr TImageFileType ioPSD = 24;
constexpr TImageFileType ioIEV = 25;
constexpr TImageFileType ioLYR = 26;
constexpr TImageFileType ioALL = 27;
constexpr TImageFileType ioDICOM = 28;
constexpr TImageFileType ioHDP = 29;


// What a codec library said when it stopped on the data: the library, its own
// message code (libjpeg numbers its messages; libpng names them only by their
// text, and gives 0) and its text. Kept beside the reason it maps to, so a log
// tells two damages of one kind apart.
struct TIECodecMessage {
  const char* Library = nullptr;  // null: no codec spoke
  int32_t Code = 0;
  std::string Text;
};

// Why an operation of the input/output component failed: the rule the reader
// or writer gave (a static text a test can assert on; the component gives its
// own where no filter ran), and what a codec library said when one stopped.
struct TIERefusal {
  const char* Reason = nullptr;  // null: not refused
  TIECodecMessage Codec;
  // A save that could write the target over only in part: the whole new file,
  // kept beside it; else empty.
  std::string Kept;
  // The format whose reader or writer gave the reason (a GIF reader's "the
  // data cannot fill the rows" is a damaged GIF's); ioUnknown where the
  // component gave its own.
  TImageFileType FileType = ioUnknown;

  bool Refused() const { return Reason != nullptr; }
  // The reason with the codec's own words, for a log or a hint:
  // "a marker's length does not fit its data (libjpeg 12: Bogus marker length)".
  std::string Text() const {
    if (Reason == nullptr) return {};
    std::string text = Reason;
    if (Codec.Library != nullptr) {
      text += " (";
      text += Codec.Library;
      if (Codec.Code != 0) text += " " + std::to_string(Codec.Code);
      if (!Codec.Text.empty()) text += ": " + Codec.Text;
      text += ")";
    }
    if (!Kept.empty()) text += " as \"" + Kept + "\"";
    return text;
  }
};

// Handed by the component to every reader and writer. A filter reports bad or
// short data by setting *AbortFlag and returning, and stops when another thread
// sets it. A reader that refuses its data says why through Refuse: the user
// only learns that the load failed, a test or a log reads the rule that fired.
struct TProgressRecord {
  TIEProgressEvent ProgressEvent;  // empty: nothing is reported
  TObject* Sender = nullptr;
  int32_t Counter = 0;
  int32_t Total = 0;
  double Step = 0;
  double Step2 = 0;
  std::atomic<bool>* AbortFlag = nullptr;
  // A stop asked from outside the read (a paste given up): looked at wherever
  // the read looks at its abort flag, which it then sets, as often as the
  // reader's loops look (a row, a codec's band of rows), not only as often as
  // they report their progress.
  const std::atomic<bool>* Stop = nullptr;
  const char* Refusal = nullptr;  // the first reason given to Refuse; null if none
  TIECodecMessage Codec;          // what the codec said, when the first refusal came from one

  void Report(int per) const {
    if (ProgressEvent) ProgressEvent(Sender, per);
  }
  bool Aborted() const {
    if (AbortFlag == nullptr) return false;
    if (Stop != nullptr && Stop->load()) AbortFlag->store(true);
    return AbortFlag->load();
  }
  void Abort() const {
    if (AbortFlag != nullptr) AbortFlag->store(true);
  }
  // Aborts, keeping why; a later, more general refusal of the same load does
  // not hide the rule that fired first.
  void Refuse(const char* why) {
    if (Refusal == nullptr) Refusal = why;
    Abort();
  }
  // The same for a codec library's stop: the reason its message maps to, and
  // the message itself.
  void RefuseByCodec(const char* why, TIECodecMessage message) {
    if (Refusal == nullptr) {
      Refusal = why;
      Codec = std::move(message);
    }
    Abort();
  }
  // Refuses as an inner read on a record of its own refused (its reason and
  // the codec's message), or with fallback when it gave no reason.
  void RefuseAsInner(const TProgressRecord& inner, const char* fallback) {
    if (inner.Refusal != nullptr) RefuseByCodec(inner.Refusal, inner.Codec);
    else Refuse(fallback);
  }
};
