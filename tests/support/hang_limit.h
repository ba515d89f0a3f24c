// The --timeout of a test in which a call or hook hangs on purpose: long
// enough that nothing meant to finish reaches it (a fresh worker's start-up,
// the calls that return) on a busy machine or under a sanitizer's runtime,
// which slows a start-up tenfold; short enough to wait out a few times.
#pragma once

#include <string>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VESK_TEST_SANITIZED_RUNTIME 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VESK_TEST_SANITIZED_RUNTIME 1
#endif
#endif

#ifdef VESK_TEST_SANITIZED_RUNTIME
inline constexpr int kHangLimitSeconds = 6;
#else
inline constexpr int kHangLimitSeconds = 2;
#endif

// As --timeout takes it, and as udfrun's messages name it ("(2000 ms)").
inline const std::string kHangLimit = std::to_string(kHangLimitSeconds);
inline const std::string kHangLimitText = "(" + std::to_string(kHangLimitSeconds * 1000) + " ms)";
