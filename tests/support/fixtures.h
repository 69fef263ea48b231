// Inputs that several test groups make their cases from: filled and random images, the usage lines
// of the programs, and the lists of builds that CMake compiles.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/support/sanitizer.h"
#include "tests/support/testutil.h"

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
