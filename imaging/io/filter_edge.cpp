/*
 * Stores each distinct refusal text once, so returned pointers stay valid for the program.
 */
#include "imaging/io/filter_edge.h"

#include <mutex>
#include <set>

const char* KeptRefusalText(const std::string& text) {
  static std::mutex lock;
  static std::set<std::string> kept;
  std::lock_guard<std::mutex> guard(lock);
  // A duplicate insert returns the stored copy's pointer.
  return kept.insert(text).first->c_str();
}
