#pragma once
// For tests that bound the process's address space: what it has taken now,
// and whether AddressSanitizer or ThreadSanitizer is built in (they reserve
// address space of their own, so such a test cannot say anything under them).
#include <sys/resource.h>

#include <fstream>
#include <string>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QV_TEST_ADDRESS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QV_TEST_ADDRESS_SANITIZED 1
#endif
#endif
#ifndef QV_TEST_ADDRESS_SANITIZED
#define QV_TEST_ADDRESS_SANITIZED 0
#endif

namespace qvtest {

// The address space this process has taken (VmSize).
inline rlim_t AddressSpaceBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmSize:", 0) == 0) return rlim_t(std::stoll(line.substr(7))) * 1024;
  return 0;
}

}  // namespace qvtest
