// The reference program of a 2D build: the real frame (solver/lpx_2d.cpp) with the reference kernel
// in place of the production one, so the same command line, files and result line.
#include "solver/lpx_2d.h"
#include "tests/solver/oracle_kernels.h"

void LPX_2D(int Nx, int Ny, std::uint32_t count, double *low, double *high) {
  OracleLPX_2D(Nx, Ny, count, low, high);
}
