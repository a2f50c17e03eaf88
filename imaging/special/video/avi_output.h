#pragma once
// An ".avi" file the video graph writes: the frames it renders, as they are,
// uncompressed 24-bit rows (FFmpeg's AVI multiplexer, so the index and the
// headers are the ones every player reads).
#include <cstdint>
#include <memory>
#include <string>

class TIEBitmap;

class TIEAviOutput {
public:
  TIEAviOutput();
  ~TIEAviOutput();
  TIEAviOutput(const TIEAviOutput&) = delete;
  TIEAviOutput& operator=(const TIEAviOutput&) = delete;

  // Creates the file for frames of width x height shown rate / scale a second
  // (scale 0: frameTime 100-ns units each). Null when it is ready, else why not.
  const char* Open(const std::string& fileName, int width, int height, uint32_t rate, uint32_t scale,
                   int64_t frameTime);
  // Appends one ie24RGB frame of the opened size; null, else why not.
  const char* Write(TIEBitmap& frame);
  // Writes the index and closes the file; later frames are not taken.
  void Close();
  bool IsOpen() const;
  int64_t FramesWritten() const;

private:
  struct TState;
  std::unique_ptr<TState> F;
};
