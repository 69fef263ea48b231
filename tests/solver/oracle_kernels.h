// The reference kernels (oracle_lpx_2d_01.cpp, oracle_lpx_3d_01.cpp), compiled once per build like
// the kernels they check, under names of their own so that a kernel test links them beside the
// production kernel. Each takes cells from and hands them back to the same Get/Put as LPX_2D and
// LPX_3D.
#pragma once

#include <cstdint>

void OracleLPX_2D(int Nx, int Ny, std::uint32_t count, double *low, double *high);
void OracleLPX_3D(int Nx, int Ny, int Nz, std::uint32_t count, double *low, double *high);
