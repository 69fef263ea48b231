// The reference program of a 3D build: the real frame (solver/lpx_3d.cpp) with the reference kernel
// in place of the production one, so the same command line, files and result line.
#include "solver/lpx_3d.h"
#include "tests/solver/oracle_kernels.h"

void LPX_3D(int Nx, int Ny, int Nz, std::uint32_t count, double *low, double *high) {
  OracleLPX_3D(Nx, Ny, Nz, count, low, high);
}
