#pragma once
// The one way a reader or writer of the imaging library stops on a rule, and
// the one edge that turns whatever leaves it into a refusal with a reason.
//
// Inside a filter, a rule that fires calls FilterStop(reason) from however deep
// it is, or a check returns its reason (null when the data passes, as the DIB
// header and icon directory checks return theirs) for its caller to stop on.
// The filter's public routine runs its body through FilterEdge, so nothing
// passes to the input/output component but the progress record's refusal.
#include <exception>
#include <new>
#include <stdexcept>
#include <string>

#include "imaging/io/io_types.h"
#include "platform/rtl/exceptions.h"

// The reasons many filters share, as they reach TProgressRecord::Refuse.
inline constexpr const char* kRefusedRowsCut = "the rows are cut short";
inline constexpr const char* kRefusedNoMemory = "no memory for the picture";
inline constexpr const char* kRefusedStreamFailed = "the stream failed";
// A write the stream did not take whole (a full disk, a closed pipe).
inline constexpr const char* kRefusedWriteFailed = "the stream took fewer bytes than were written";
// A writer given a bitmap without pixels.
inline constexpr const char* kRefusedEmptyPicture = "an empty picture";
// A writer given a picture its format cannot hold (too large, a layout it lacks).
inline constexpr const char* kRefusedPictureTooLarge = "the picture is larger than the format holds";
// The format's reader or writer is installed from a higher layer, and none is.
inline constexpr const char* kRefusedNoCodec = "no reader or writer of the format is installed";
// A codec library (libjpeg, libpng) stopped for a cause it does not name more closely.
inline constexpr const char* kRefusedByCodec = "the codec found the data corrupt";
// Something inside the filter raised what no rule of it expects.
inline constexpr const char* kRefusedUnexpected = "an unexpected error inside the filter";

// Thrown by FilterStop; only FilterEdge catches it. Not an Exception: no
// handler that shows messages can take it for an error of its own.
struct EIEFilterStop {
  const char* Reason;
};

[[noreturn]] inline void FilterStop(const char* reason) { throw EIEFilterStop{reason}; }

// Stops on a check's reason; a null reason (the data passed) lets it go on.
inline void FilterStopOn(const char* reason) {
  if (reason != nullptr) FilterStop(reason);
}

// A refusal's text that must outlive the operation: kept once, for the life
// of the program (the texts are few: the messages of the layers below).
const char* KeptRefusalText(const std::string& text);

// The reason of what left a filter's body, as the edge gives it.
inline const char* FilterEdgeReason(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const EIEFilterStop& stop) {
    return stop.Reason != nullptr ? stop.Reason : kRefusedUnexpected;
  } catch (const std::bad_alloc&) {
    return kRefusedNoMemory;
  } catch (const std::length_error&) {
    return kRefusedNoMemory;
  } catch (const EOutOfMemory&) {
    return kRefusedNoMemory;
  } catch (const EStreamError&) {
    return kRefusedStreamFailed;
  } catch (const Exception& e) {
    // An error of the layers below keeps the rule it names, else its own text
    // (a picture class's message is a fixed text of the system's).
    return KeptRefusalText(RefusalOf(e));
  } catch (...) {
    return kRefusedUnexpected;
  }
}

// Runs a filter's body; nothing leaves it. A stop refuses with its reason, a
// lack of memory with kRefusedNoMemory, a stream's error with
// kRefusedStreamFailed, another error of the system with the rule it names or
// its message, anything else with kRefusedUnexpected.
template <class Body>
void FilterEdge(TProgressRecord& progress, Body&& body) noexcept {
  try {
    body();
  } catch (...) {
    progress.Refuse(FilterEdgeReason(std::current_exception()));
  }
}

// The same edge for a step whose caller goes on by its result (a video
// frame, a codec object's open): true when the body ran through, else false
// with progress refused.
template <class Body>
bool FilterEdgePassed(TProgressRecord& progress, Body&& body) noexcept {
  try {
    body();
    return true;
  } catch (...) {
    progress.Refuse(FilterEdgeReason(std::current_exception()));
    return false;
  }
}
