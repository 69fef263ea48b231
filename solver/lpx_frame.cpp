/*
 * Converts between integer samples and potentials for the relaxation frames and gathers the run's
 * change statistics. Cells go out through HandOverCell and come back through TakeBackCell, which
 * feeds the file-wide N, S1 and S2. PrintResultLine reads those totals, so it must follow the last
 * cell taken back; nothing here resets them.
 */
#include "solver/lpx_frame.h"

#include <cmath>
#include <cstdio>

#include "imagelib/numeric.h"

// Relaxed cells whose sample changed; 64 bits, since a volume may hold more than 2^32 cells.
static std::uint64_t N;
static double S1;  // sum of the changes, in sample units
static double S2;  // sum of their squares

double ScaledPotential(unsigned sample, unsigned C) {
  return static_cast<double>(static_cast<long double>(sample) / static_cast<long double>(C));
}

unsigned EncodePotential(double v, unsigned C) {
  // Negated so that a NaN also gives 0 instead of reaching the integer conversion.
  if (!(v >= 0)) return 0;
  if (v > 1) return C;
  // With C = 255, v = 0.5 gives 127.5 + 0.5 = 128.
  return static_cast<unsigned>(static_cast<long double>(v) * static_cast<long double>(C) + 0.5L);
}

void RecordChange(std::int32_t d) {
  long double change = d;
  ++N;
  S1 = static_cast<double>(static_cast<long double>(S1) + change);
  S2 = static_cast<double>(static_cast<long double>(S2) + change * change);
}

void HandOverCell(std::uint16_t mask, std::uint16_t old, unsigned C, int *m, double *v) {
  *m = mask;
  *v = mask != 0 ? ScaledPotential(old, C) : 0.0;
}

void TakeBackCell(int flag, double v, unsigned C, std::uint16_t *sample) {
  if (flag == 0) {
    *sample = 0;  // not relaxed: stored as 0 and never counted
    return;
  }
  const std::int32_t s = static_cast<std::int32_t>(EncodePotential(v, C));
  // Needs the old sample still in place; signed, so 10 falling to 7 records -3.
  const std::int32_t change = s - *sample;
  if (change != 0) {
    *sample = static_cast<std::uint16_t>(s);
    RecordChange(change);
  }
}

void PrintResultLine(double low, double high) {
  long double mean = (static_cast<long double>(low) + static_cast<long double>(high)) * 0.5f;
  long double imbalance =
      std::fabs(static_cast<long double>(low) - static_cast<long double>(high)) / mean;
  std::printf("%le\t%le\t%lu", static_cast<double>(mean), static_cast<double>(imbalance),
              static_cast<unsigned long>(N));
  // With no changes the line ends after three columns, and nothing is divided by zero.
  if (N != 0) {
    // The variance takes the mean as printed, rounded to double.
    const double mean_change =
        static_cast<double>(static_cast<long double>(S1) / static_cast<long double>(N));
    std::printf("\t%le\t", mean_change);
    // Changes of 1 and 3 give 10 / 2 - 2 * 2 = 1.
    const double variance = static_cast<double>(
        static_cast<long double>(S2) / static_cast<long double>(N) -
        static_cast<long double>(mean_change) * static_cast<long double>(mean_change));
    // Rounding can push a variance near 0 below it, where sqrt would return NaN.
    if (variance < 0)
      std::printf("0");
    else
      std::printf("%le", std::sqrt(variance));
  }
  std::printf("\n");
}
