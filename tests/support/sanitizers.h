#pragma once
// Whether this test program was built with AddressSanitizer or
// ThreadSanitizer: they reserve address space of their own, so a test that
// bounds the process's address space cannot say anything under them.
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
