#pragma once
// Which format a stream or a named file holds: by content first and, for
// files, reconciled with the suffix.
#include <string>

#include "imaging/io/io_types.h"

class TStream;

// The format of the data at the stream's position, 0 when nothing matches. The
// position is restored on every path; nothing raises out of it.
TImageFileType DetectStreamFileType(TStream& stream);
// By content and suffix; 0 for an empty name, a missing file or, with verify,
// a suffix that disagrees with the content. A named pipe is not read (its
// bytes come once, and the load after would find none): its suffix names it.
// Never raises.
TImageFileType DetectFileTypeByName(const std::string& fileName, bool verify);
// "RIFF", four bytes, "AVI "; the position is restored.
bool IsAVIStream(TStream& stream);

