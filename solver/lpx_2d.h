// The 2D relaxation program: the frame (lpx_2d.cpp) streams cells to and from the kernel
// (lpx_2d_01.cpp) through a cursor that counts calls.
#pragma once

#include <cstdint>

// Hands over the next cell in y, x order: its mask sample, and its old potential where the
// mask sample is not 0 (0.0 elsewhere).
void Get_2D(int *m, double *v);

// Takes back the next cell in the same order: flag non-zero for a relaxed cell, v its potential.
void Put_2D(int flag, double v);

// Loads the Nx x Ny image through Get_2D, runs `count` sweeps, hands every cell back through
// Put_2D and stores the low- and high-electrode fluxes.
void LPX_2D(int Nx, int Ny, std::uint32_t count, double *low, double *high);
