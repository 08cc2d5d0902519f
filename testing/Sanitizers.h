#pragma once
// Which sanitizer this test program was built with, for the few tests whose checks or pace
// differ under one (clang's __has_feature, gcc's __SANITIZE_*__). Each is 0 or 1.

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PELLION_UNDER_ASAN 1
#endif
#if __has_feature(thread_sanitizer)
#define PELLION_UNDER_TSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(PELLION_UNDER_ASAN)
#define PELLION_UNDER_ASAN 1
#endif
#if defined(__SANITIZE_THREAD__) && !defined(PELLION_UNDER_TSAN)
#define PELLION_UNDER_TSAN 1
#endif
#ifndef PELLION_UNDER_ASAN
#define PELLION_UNDER_ASAN 0
#endif
#ifndef PELLION_UNDER_TSAN
#define PELLION_UNDER_TSAN 0
#endif
#define PELLION_UNDER_SANITIZER (PELLION_UNDER_ASAN || PELLION_UNDER_TSAN)
