// The 2D relaxation program: the frame (lpx_2d.cpp) streams cells to and from the kernel
// (lpx_2d_01.cpp) through a cursor that counts calls.
#pragma once

#include <cstdint>

// Advances the cursor (row-major, column fastest) and hands over the cell there: its mask sample,
// and its old potential (0.0 outside the mask).
void Get_2D(int *mask, double *potential);

// Advances the cursor and takes the cell back: a relaxed cell (flag not 0) stores the encoded
// potential, any other cell stores 0.
void Put_2D(int flag, double potential);

// Loads all Nx x Ny cells through Get_2D, runs `count` over-relaxation sweeps, hands every cell back
// through Put_2D and returns the low- and high-electrode fluxes.
void LPX_2D(int Nx, int Ny, std::uint32_t count, double *low, double *high);
