// The production sweeps on teams of 1, 2, 3 and 8 threads against the literal transcription:
// every bit of the padded field, both orders and precisions, volumes with fewer planes than
// threads and with enough for the whole team, sweep counts that end in a full and in a short
// round, a team crowded onto one CPU, and a team some of whose threads cannot be started; the
// lexicographic chains on teams, where they take over; the helpers' signal masks.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include <pthread.h>

#include "reference/sweeps_literal.h"
#include "reference/sweeps_setup.h"
#include "solver/sweep_2d.h"
#include "solver/sweep_3d.h"
#include "solver/usable_cpus.h"
#include "tests/solver/sweep_variants.h"
#include "tests/solver/thread_start_seam.h"
#include "tests/support/testutil.h"

namespace {

using sweeps_setup::FirstDifference;
using sweeps_setup::MakeProblem;
using sweeps_setup::Problem;
using sweeps_setup::Variants;

template <class V>
class SweepsThreadsTest : public ::testing::Test {};

TYPED_TEST_SUITE(SweepsThreadsTest, Variants);

const int kThreads[] = {1, 2, 3, 8};

// Planes of the wavefront: slices in 3D, groups of rows in 2D.
int Planes(const std::vector<int> &dims) {
  return dims.size() == 3 ? dims[2] : sweep::PlanesOfRows(dims[1], sweep::kPlaneRows);
}

template <bool RB, class Field>
void Literal(const Problem<Field> &p, std::vector<Field> &field, std::uint32_t count) {
  const auto &d = p.dims;
  if (d.size() == 2)
    literal::Sweeps2D<RB>(p.code.data(), field.data(), d[0], d[1], count);
  else
    literal::Sweeps3D<RB>(p.code.data(), field.data(), d[0], d[1], d[2], count);
}

template <bool RB, class Field>
void Production(const Problem<Field> &p, std::vector<Field> &field, std::uint32_t count,
                std::uint32_t depth, int threads) {
  const auto &d = p.dims;
  if (d.size() == 2)
    sweep::RelaxFusedSweeps2D<RB>(p.code.data(), field.data(), d[0], d[1], count, depth, threads);
  else
    sweep::RelaxFusedSweeps3D<RB>(p.code.data(), field.data(), d[0], d[1], d[2], count, depth,
                                  threads);
}

struct Case {
  std::vector<int> dims;
  int axis;
  double porosity;
};

// One plane; fewer planes than threads; planes for part of a team; planes for all eight with
// little slack and with some; 2D images from one plane to many; lexicographic chains over three
// planes a slice (the last short) and over planes of one row.
const Case kCases[] = {
    {{6, 5, 1}, 2, 0.7},    {{3, 4, 5}, 0, 0.6},   {{9, 7, 11}, 1, 0.5},    {{9, 7, 16}, 2, 0.9},
    {{20, 13, 41}, 2, 0.5}, {{65, 3, 33}, 0, 1.0}, {{9, 3}, 0, 0.8},        {{33, 30}, 1, 0.5},
    {{70, 130}, 0, 0.6},    {{130, 67}, 1, 0.95},  {{120, 20, 48}, 2, 0.7}, {{1100, 40}, 0, 0.7},
};
// Sweep counts that end in a short round, in one round and after several.
const std::uint32_t kCounts[] = {1, 2, 5, 13, 31};

TYPED_TEST(SweepsThreadsTest, EveryTeamMatchesLiteralBitForBit) {
  using Field = typename TypeParam::Field;
  constexpr bool kRB = TypeParam::kRedBlack;
  std::uint64_t seed = 500;
  for (const Case &c : kCases) {
    const auto p = MakeProblem<Field>(c.dims, c.porosity, c.axis, seed++);
    for (std::uint32_t count : kCounts) {
      std::vector<Field> want = p.field;
      Literal<kRB>(p, want, count);
      for (std::uint32_t depth : {1u, 4u})
        for (int threads : kThreads) {
          std::vector<Field> got = p.field;
          Production<kRB>(p, got, count, depth, threads);
          const long at = FirstDifference(want, got);
          std::string dims;
          for (int n : c.dims) dims += (dims.empty() ? "" : "x") + std::to_string(n);
          ASSERT_EQ(at, -1) << dims << " porosity " << c.porosity << ", " << count
                            << " sweeps, depth " << depth << ", " << threads << " threads: element "
                            << at << " is " << got[at] << ", literal " << want[at];
        }
    }
  }
}

// The table above would pass on one thread alone: make sure its larger cases really run on a
// team, all eight threads where the planes allow.
TEST(SweepsTeam, LargeCasesRunOnSeveralThreads) {
  for (const Case &c : kCases) {
    const int planes = Planes(c.dims);
    for (int threads : kThreads) {
      const sweep::Team team = sweep::PlanTeam(true, planes, threads, 4);
      EXPECT_LE(team.threads, threads);
      if (planes >= 2 * threads) { EXPECT_EQ(team.threads, threads) << planes << " planes"; }
    }
  }
}

// Lexicographic sweeps as chains on a team: a team of n threads takes them only from 8n strides of
// the wavefront (planes / lag) on, so the cases above, sized for rows, run them on one thread
// alone. These are just large enough: the fewest slices that chain on eight threads with two
// planes a slice (the last short) and with one, and one slice fewer; an image of planes of four
// rows (the last of two), and one whose team of eight runs the rows instead, at their own depth.
struct TeamChainCase {
  std::vector<int> dims;
  int axis;
  double porosity;
  std::vector<int> chained;  // the teams that take chains, of 2, 3 and 8 threads
};

const TeamChainCase kTeamChainCases[] = {
    {{130, 11, 96}, 2, 0.7, {2, 3, 8}}, {{130, 11, 95}, 0, 0.9, {2, 3}},
    {{16, 4, 128}, 1, 1.0, {2, 3, 8}},  {{300, 518}, 0, 0.7, {2, 3, 8}},
    {{64, 1200}, 1, 0.9, {2, 3}},
};
// Counts of one round of two stages (two threads busy), of one round of five, and of two and three
// rounds the last of which is one stage shorter (rounds of 2 x 8, 3 x 5 and 8 x 2 stages at most).
const std::uint32_t kTeamChainCounts[] = {2, 5, 19, 35};

template <class V>
class TeamChainsTest : public ::testing::Test {};

TYPED_TEST_SUITE(TeamChainsTest, sweeps_setup::LexicographicVariants);

TYPED_TEST(TeamChainsTest, MatchLiteralBitForBit) {
  using Field = typename TypeParam::Field;
  std::uint64_t seed = 900;
  for (const TeamChainCase &c : kTeamChainCases) {
    const auto &d = c.dims;
    const int nz = d.size() == 3 ? d[2] : 1;
    for (int threads : {2, 3, 8}) {
      const sweep::ChainPlan plan =
          sweep::PlanChains(d[0], d[1], nz, 2, sweep::kChainedSweeps, threads);
      const bool chained = std::count(c.chained.begin(), c.chained.end(), threads) != 0;
      ASSERT_EQ(d.size() == 2
                    ? sweep::Chained2D(false, d[0], d[1], 2, sweep::kChainedSweeps, threads)
                    : sweep::Chained3D(false, d[0], d[1], nz, 2, sweep::kChainedSweeps, threads),
                chained)
          << threads << " threads, " << plan.planes / plan.lag << " strides";
      ASSERT_EQ(plan.team.threads, threads);
    }
    const auto p = MakeProblem<Field>(d, c.porosity, c.axis, seed++);
    std::vector<Field> want = p.field;
    std::uint32_t done = 0;
    for (std::uint32_t count : kTeamChainCounts) {
      Literal<false>(p, want, count - done);
      done = count;
      for (int threads : {2, 3, 8}) {
        std::vector<Field> got = p.field;
        if (d.size() == 2)
          RelaxSweeps2D<false, Field>(p.code.data(), got.data(), d[0], d[1], count, threads);
        else
          RelaxSweeps3D<false, Field>(p.code.data(), got.data(), d[0], d[1], d[2], count, threads);
        const long at = FirstDifference(want, got);
        ASSERT_EQ(at, -1) << d[0] << "x" << d[1] << "x" << nz << ", " << count << " sweeps, "
                          << threads << " threads: element " << at << " is " << got[at]
                          << ", literal " << want[at];
      }
    }
  }
}

// Where chains take over on a team of n threads, as the README says: from 8n (S + 1) / S slices of
// S groups of rows, 10n slices of 64^2 and 8.5n of 128^2, and from 16n groups of an image; a slice
// or a group fewer runs the rows.
TEST(SweepsTeam, ChainsTakeOverFromEightStridesAThread) {
  for (int n : {2, 3, 8}) {
    SCOPED_TRACE(::testing::Message() << n << " threads");
    auto chained_3d = [&](int side, int nz) {
      return sweep::Chained3D(false, side, side, nz, 2, sweep::kChainedSweeps, n);
    };
    EXPECT_TRUE(chained_3d(64, 10 * n));
    EXPECT_FALSE(chained_3d(64, 10 * n - 1));
    const int fewest_128 = (17 * n + 1) / 2;  // 8.5n, rounded up
    EXPECT_TRUE(chained_3d(128, fewest_128));
    EXPECT_FALSE(chained_3d(128, fewest_128 - 1));
    // Rows of 1024 cells: a group is one row.
    EXPECT_TRUE(sweep::Chained2D(false, 1024, 16 * n, 2, sweep::kChainedSweeps, n));
    EXPECT_FALSE(sweep::Chained2D(false, 1024, 16 * n - 1, 2, sweep::kChainedSweeps, n));
  }
}

// Signals go to the thread that runs the sweeps: the store holds them back there only. Every other
// thread of the team runs with them blocked, but for the faults it may raise itself; the caller's
// mask is left as it was.
TEST(SweepsTeam, HelpersRunWithSignalsBlocked) {
  constexpr int kTeam = 8;
  auto mask = [] {
    sigset_t now;
    pthread_sigmask(SIG_BLOCK, nullptr, &now);
    return now;
  };
  const sigset_t before = mask();
  ASSERT_FALSE(sigismember(&before, SIGTERM));
  std::vector<int> sent(kTeam, -1), faults(kTeam, -1);
  sweep::RunStages(64, 1, 1, 16, sweep::Team{kTeam, 2},
                   [&](int k, std::int64_t, std::int64_t, int, int) {
                     const sigset_t now = mask();
                     sent[k] = sigismember(&now, SIGTERM) && sigismember(&now, SIGINT) &&
                               sigismember(&now, SIGHUP) && sigismember(&now, SIGUSR1) &&
                               sigismember(&now, SIGRTMIN);
                     faults[k] = sigismember(&now, SIGSEGV) || sigismember(&now, SIGBUS) ||
                                 sigismember(&now, SIGFPE) || sigismember(&now, SIGILL);
                   });
  EXPECT_EQ(sent[0], 0) << "the caller";
  for (int k = 1; k < kTeam; ++k) {
    EXPECT_EQ(sent[k], 1) << "thread " << k;
    EXPECT_EQ(faults[k], 0) << "thread " << k;
  }
  const sigset_t after = mask();
  for (int s = 1; s < NSIG; ++s) EXPECT_EQ(sigismember(&after, s), sigismember(&before, s)) << s;
}

// Eight threads on one CPU: most waits outlast the spin and sleep, and every wake must come.
TYPED_TEST(SweepsThreadsTest, CrowdedTeamFinishesWithTheSameField) {
  using Field = typename TypeParam::Field;
  constexpr bool kRB = TypeParam::kRedBlack;
  KeepCpuAffinity keep;
  ASSERT_TRUE(keep.Narrow(1));
  const auto p = MakeProblem<Field>({40, 30, 48}, 0.6, 2, 91);
  std::vector<Field> want = p.field, got = p.field;
  Literal<kRB>(p, want, 9);
  Production<kRB>(p, got, 9, 2, 8);
  EXPECT_EQ(FirstDifference(want, got), -1);
}

// A thread that cannot be started (the process at its thread limit) leaves a smaller team, not a
// stage that nobody runs: with none, one or three of the seven helpers of a team of eight started,
// the field is the one-thread field bit for bit.
TYPED_TEST(SweepsThreadsTest, TeamOfTheThreadsThatStartedEndsAsOneThread) {
  using Field = typename TypeParam::Field;
  constexpr bool kRB = TypeParam::kRedBlack;
  const Case cases[] = {{{20, 13, 41}, 2, 0.5}, {{70, 130}, 0, 0.6}};
  std::uint64_t seed = 700;
  for (const Case &c : cases) {
    ASSERT_EQ(sweep::PlanTeam(kRB, Planes(c.dims), 8, 2).threads, 8);
    const auto p = MakeProblem<Field>(c.dims, c.porosity, c.axis, seed++);
    std::vector<Field> want = p.field;
    Production<kRB>(p, want, 13, 2, 1);
    for (int started : {0, 1, 3}) {
      SCOPED_TRACE(::testing::Message() << c.dims.size() << "D, " << started << " helpers started");
      std::vector<Field> got = p.field;
      FailThreadStartsAfter fail(started);
      Production<kRB>(p, got, 13, 2, 8);
      EXPECT_GT(fail.refused(), 0);  // the team did meet a thread that would not start
      EXPECT_EQ(FirstDifference(want, got), -1);
    }
  }
}

// The count follows the affinity mask, as taskset sets it.
TEST(UsableCpus, FollowsTheAffinityMask) {
  KeepCpuAffinity keep;
  ASSERT_TRUE(keep.ok());
  EXPECT_EQ(UsableCpus(), CPU_COUNT(&keep.saved()));
  for (int count = 1; count <= 3; ++count) {
    if (!keep.Narrow(count)) break;
    EXPECT_EQ(UsableCpus(), count);
  }
}

}  // namespace
