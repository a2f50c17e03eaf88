#pragma once
// The sound of a video file played through ALSA's "default" device: the
// audio renderer of the video graph. The first audio stream is decoded with
// FFmpeg and handed to ALSA as interleaved signed 16-bit samples at the
// stream's own rate and channel count, on a thread of its own.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class TIEAudioRenderer {
public:
  TIEAudioRenderer();
  ~TIEAudioRenderer();
  TIEAudioRenderer(const TIEAudioRenderer&) = delete;
  TIEAudioRenderer& operator=(const TIEAudioRenderer&) = delete;

  // Opens the file's first audio stream and the ALSA device. Null when the
  // sound is ready to play (held until Run), else why not.
  const char* Open(const std::string& fileName, const std::string& device);
  // Plays on from where the sound is; Pause holds it there.
  void Run();
  void Pause();
  // The sound goes on from time (100-ns units).
  void Seek(int64_t time);
  // Every sample has gone to the device (and been drained from it).
  bool Ended() const;
  // The sound's clock: the time (100-ns units) of the sample being heard,
  // as the device last said, moving on with the steady clock while the sound
  // runs but never past what the device was given.
  int64_t Position() const;
  // Called on the renderer's thread once the sound has ended, and after
  // samples went to the device.
  std::function<void()> OnEnded;
  std::function<void()> OnAdvance;
  void Close();
  bool IsOpen() const;

private:
  struct TState;
  void Loop();
  std::unique_ptr<TState> F;
  std::thread FThread;
  mutable std::mutex FLock;
  std::condition_variable FWake;
  bool FQuit = false, FRunning = false, FEnded = false;
  int64_t FSeek = -1;
  // The clock as the device last said (100-ns units), when that was, and the
  // time of the end of what the device holds.
  int64_t FHeard = 0, FGiven = 0;
  std::chrono::steady_clock::time_point FHeardAt;
};
