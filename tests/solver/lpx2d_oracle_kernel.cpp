// The reference kernel under its own name, so that it runs beside the production kernel in one
// test process and both read from the same test frame.
#define LPX_2D OracleLPX_2D
#include "tests/solver/oracle_lpx_2d_01.cpp"
