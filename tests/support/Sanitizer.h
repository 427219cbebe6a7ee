#pragma once
// VMTEST_ADDRESS_SANITIZER is 1 in builds with AddressSanitizer, whichever compiler: g++ defines
// __SANITIZE_ADDRESS__, clang 14 answers only __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define VMTEST_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VMTEST_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef VMTEST_ADDRESS_SANITIZER
#define VMTEST_ADDRESS_SANITIZER 0
#endif
