#pragma once
// The icon maker's log: one line per event the user may need explained later
// (a source picture that could not be loaded, and why). Lines go to the
// standard error stream, which the desktop session keeps, and to the library's
// input and output log when a file is named for it.
#include <functional>
#include <string>

void WriteProgramLog(const std::string& line);

// Where lines go besides standard error; a test or a caller that keeps them
// sets one. Returns the one set before, so it can be put back.
using TProgramLogSink = std::function<void(const std::string& line)>;
TProgramLogSink SetProgramLogSink(TProgramLogSink sink);
