// Whether the tests are built with the address sanitizer: its allocator
// takes the allocations a fault or a limit would fail, and its own checks
// need descriptors of their own. And with the thread sanitizer, whose
// runtime may drop an asynchronous signal.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define LUMBRA_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define LUMBRA_TEST_TSAN 1
#endif
#endif

#if defined(__SANITIZE_ADDRESS__)
#define LUMBRA_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LUMBRA_TEST_ASAN 1
#endif
#endif

namespace lumbra::test {

#ifdef LUMBRA_TEST_ASAN
inline constexpr bool address_sanitizer = true;
#else
inline constexpr bool address_sanitizer = false;
#endif

#ifdef LUMBRA_TEST_TSAN
inline constexpr bool thread_sanitizer = true;
#else
inline constexpr bool thread_sanitizer = false;
#endif

}  // namespace lumbra::test
