// The 3D relaxation program: the frame streams cells to and from the kernel, one slice at a time.
#pragma once

#include <cstdint>

// Hands over the next cell in z, y, x order: its mask sample, and its old potential where the
// mask sample is not 0 (0.0 elsewhere).
void Get_3D(int *m, double *v);

// Takes back the next cell in the same order: flag non-zero for a relaxed cell, v its potential.
void Put_3D(int flag, double v);

// Loads the Nx x Ny x Nz volume through Get_3D, runs `count` sweeps, hands every cell back
// through Put_3D and stores the low- and high-electrode fluxes.
void LPX_3D(int Nx, int Ny, int Nz, std::uint32_t count, double *low, double *high);
