// Whether the address sanitizer is built in: g++ and clang++ announce it differently.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define SLICELAP_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SLICELAP_UNDER_SANITIZER 1
#endif
#endif
#ifndef SLICELAP_UNDER_SANITIZER
#define SLICELAP_UNDER_SANITIZER 0
#endif

constexpr bool kUnderSanitizer = SLICELAP_UNDER_SANITIZER != 0;
