// Inputs that several test groups make their cases from: filled and random images, the usage lines
// of the programs, the lists of builds that CMake compiles, and whether the address sanitizer is in.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/support/testutil.h"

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

// Built with the address sanitizer (g++ and clang++ announce it differently).
constexpr bool kUnderSanitizer = SLICELAP_UNDER_SANITIZER != 0;

// Every sample `value`.
Image Filled(int width, int height, int bps, std::uint16_t value);

// Each sample conducting with probability `porosity`, a conducting sample any value from 1 to full
// scale (any non-zero value marks a conducting cell).
Image RandomMask(int width, int height, int bps, double porosity, std::mt19937 &rng);

// Every sample drawn from 0 to full scale.
Image RandomPotential(int width, int height, int bps, std::mt19937 &rng);

// The usage line of a program, named by program ("lpx_3d") or by build ("lpx_3d_z_rb64"), without
// its newline.
std::string UsageLine(const std::string &program);

// The entries of a comma-separated list, such as the build lists that CMake passes to a test.
std::vector<std::string> ListItems(const std::string &commaSeparated);
