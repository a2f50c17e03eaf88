#pragma once
// The sound of a video file played through ALSA's "default" device: the
// audio renderer of the video graph. The first audio stream is decoded with
// FFmpeg and handed to ALSA as interleaved signed 16-bit samples at the
// stream's own rate and channel count, on a thread of its own.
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
  // Called on the renderer's thread once the sound has ended.
  std::function<void()> OnEnded;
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
};
