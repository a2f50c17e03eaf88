#pragma once
// Saving what a form shows: a bitmap written as a PNG file (RGB, 8 bits per
// channel; the unused fourth byte of screen pixels is dropped).
#include <string>

class TBitmap;

// Raises EFCreateError when the file cannot be made and EWriteError when it
// cannot be written, each naming the file and the system's reason; a file
// being replaced stays as it was when the write fails, or where it could only
// be written over in part, the message names the whole new file kept beside it.
void SavePicturePng(TBitmap* bitmap, const std::string& fileName);
