// Relaxation sweep throughput: the literal transcription against the production sweeps, on one
// thread and on every CPU the process may use, on the same synthetic random masks in one run.
// Prints relaxed-cell updates per second of each, the ratio of the one-thread production sweeps to
// the literal ones and of all threads to one, and checks that all three end on the same field bit
// for bit.
//
// usage: kernel_bench [filter]   (runs only the cases whose name contains filter)
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "solver/sweep_2d.h"
#include "solver/sweep_3d.h"
#include "solver/usable_cpus.h"
#include "reference/sweeps_literal.h"
#include "reference/sweeps_setup.h"

namespace {

struct Case {
  std::vector<int> dims;
  double porosity;
  bool red_black;
  int bits;
  std::uint32_t sweeps;
};

std::string Name(const Case &c) {
  std::string n = c.dims.size() == 3 ? "3d " : "2d ";
  for (std::size_t i = 0; i < c.dims.size(); ++i) n += (i ? "x" : "") + std::to_string(c.dims[i]);
  char p[16];
  std::snprintf(p, sizeof p, " p%.1f", c.porosity);
  return n + p + (c.red_black ? " rb" : " lex") + std::to_string(c.bits);
}

template <class Fn>
double Seconds(Fn &&fn) {
  const auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

template <bool RB, class Field>
bool Run(const Case &c, const std::string &name) {
  const auto p = sweeps_setup::MakeProblem<Field>(c.dims, c.porosity, 2 % c.dims.size(), 12345);
  const auto &d = p.dims;
  std::vector<Field> lit = p.field, prod = p.field, team = p.field;
  const int cpus = UsableCpus();
  const double t_lit = Seconds([&] {
    if (d.size() == 2)
      literal::Sweeps2D<RB>(p.code.data(), lit.data(), d[0], d[1], c.sweeps);
    else
      literal::Sweeps3D<RB>(p.code.data(), lit.data(), d[0], d[1], d[2], c.sweeps);
  });
  auto production = [&](std::vector<Field> &field, int threads) {
    return Seconds([&] {
      if (d.size() == 2)
        RelaxSweeps2D<RB, Field>(p.code.data(), field.data(), d[0], d[1], c.sweeps, threads);
      else
        RelaxSweeps3D<RB, Field>(p.code.data(), field.data(), d[0], d[1], d[2], c.sweeps, threads);
    });
  };
  const double t_prod = production(prod, 1);
  const double t_team = production(team, cpus);
  const bool same = std::memcmp(lit.data(), prod.data(), lit.size() * sizeof(Field)) == 0 &&
                    std::memcmp(lit.data(), team.data(), lit.size() * sizeof(Field)) == 0;
  const double updates = static_cast<double>(p.relaxed) * c.sweeps;
  std::printf("| %-25s | %6u | %11.1f | %10.1f | %5.2f | %7d | %10.1f | %5.2f | %-9s |\n",
              name.c_str(), c.sweeps, updates / t_lit / 1e6, updates / t_prod / 1e6, t_lit / t_prod,
              cpus, updates / t_team / 1e6, t_prod / t_team, same ? "identical" : "DIFFERENT");
  std::fflush(stdout);
  return same;
}

}  // namespace

int main(int argc, char **argv) {
  const std::string filter = argc > 1 ? argv[1] : "";
  std::vector<Case> cases;
  for (int n : {128, 256})
    for (double porosity : {0.3, 0.5})
      for (bool rb : {true, false})
        for (int bits : {64, 32})
          cases.push_back({{n, n, n}, porosity, rb, bits, n == 128 ? 24u : 6u});
  // The size of the whole-run benchmark (bench/whole_run.sh).
  for (bool rb : {true, false})
    for (int bits : {64, 32}) cases.push_back({{192, 192, 192}, 0.5, rb, bits, 12u});
  for (double porosity : {0.3, 0.5})
    for (bool rb : {true, false})
      for (int bits : {64, 32}) cases.push_back({{2048, 2048}, porosity, rb, bits, 12u});
  // A dense volume, where lexicographic rows form long dependency chains.
  for (bool rb : {true, false}) cases.push_back({{128, 128, 128}, 0.9, rb, 64, 24u});

  std::printf("| %-25s | %6s | %11s | %10s | %5s | %7s | %10s | %5s | %-9s |\n", "case", "sweeps",
              "literal M/s", "prod M/s", "ratio", "threads", "team M/s", "gain", "fields");
  std::printf("|%s|%s|%s|%s|%s|%s|%s|%s|%s|\n", std::string(27, '-').c_str(),
              std::string(8, '-').c_str(), std::string(13, '-').c_str(),
              std::string(12, '-').c_str(), std::string(7, '-').c_str(),
              std::string(9, '-').c_str(), std::string(12, '-').c_str(),
              std::string(7, '-').c_str(), std::string(11, '-').c_str());
  int different = 0;
  for (const Case &c : cases) {
    const std::string name = Name(c);
    if (name.find(filter) == std::string::npos) continue;
    bool same;
    if (c.red_black)
      same = c.bits == 64 ? Run<true, double>(c, name) : Run<true, float>(c, name);
    else
      same = c.bits == 64 ? Run<false, double>(c, name) : Run<false, float>(c, name);
    different += !same;
  }
  if (different) std::fprintf(stderr, "%d cases ended on different fields\n", different);
  return different ? 1 : 0;
}
