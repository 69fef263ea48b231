#!/bin/sh
# What the relaxation programs' numbers mean: the bias of the 32-bit builds, how the imbalance and
# the change of the mean flux between continued runs behave as a run converges, and the sweep
# counts that bring the mean flux within 1e-3 and 1e-4 of its converged value.
#
# usage: accuracy.sh [-B BUILD_DIR] [SECTION ...]
#   bias            fully conducting 4 x 4 x L boxes, L = 64 ... 512 (exact flux 1): rb64, rb32, lex32
#   converge N      a made N^3 porous volume, relaxed from the ramp in continued runs (rb64, and
#                   rb32 up to N = 128)
#   recipe N        the same volume coarsened 2x, relaxed there, resampled and finished on N^3
#   mask DIR        as converge, on a mask of your own (its slice count sets the run length)
#   quick           bias, converge 32, converge 64                      (the default; minutes)
#   full            quick, then converge 128, converge 256, recipe 256  (about an hour, one core)
# Work files go to BUILD_DIR/accuracy (BUILD_DIR defaults to build); the programs must be built.
set -eu

build=build
if [ "${1:-}" = "-B" ]; then
  build=$2
  shift 2
fi
bin=$build/bin
make_mask=$build/examples/make_mask
work=$build/accuracy
for program in "$bin/lpx_3d_z_rb64" "$bin/rmp_3d_z" "$bin/blk_3d" "$bin/zom_3d" "$make_mask"; do
  [ -x "$program" ] || { echo "accuracy.sh: $program not built (run make first)" >&2; exit 1; }
done
mkdir -p "$work"

# The mean flux, the first field of a relaxation program's result line.
mean_flux() { cut -f1; }

# --- bias: a fully conducting box whose exact flux is 1 --------------------------------------------
# The 16-bit ramp has no zero sample up to L = 32767, so it serves as the fully conducting mask as
# well as the starting potential. Each build runs once from the ramp, long enough to settle (rb32
# twice, to show that it has).
bias() {
  echo "== 32-bit bias: fully conducting 4 x 4 x L boxes along z, exact mean flux 1, from the ramp"
  printf '%5s %8s  %-13s %-13s %-13s %-10s %-13s %-10s\n' \
    L sweeps rb64 "rb32(half)" rb32 "rb32-1" lex32 "lex32-1"
  for L in 64 128 256 512; do
    box=$work/box$L
    rm -rf "$box"
    mkdir -p "$box/mask" "$box/out"
    "$bin/rmp_3d_z" 4 4 "$L" 16 "$box/mask"
    n=$((2 * L * L))
    f64=$("$bin/lpx_3d_z_rb64" "$box/mask" "$box/mask" "$n" "$box/out" | mean_flux)
    h32=$("$bin/lpx_3d_z_rb32" "$box/mask" "$box/mask" $((n / 2)) "$box/out" | mean_flux)
    f32=$("$bin/lpx_3d_z_rb32" "$box/mask" "$box/mask" "$n" "$box/out" | mean_flux)
    l32=$("$bin/lpx_3d_z_lex32" "$box/mask" "$box/mask" "$n" "$box/out" | mean_flux)
    awk -v L="$L" -v n="$n" -v a="$f64" -v h="$h32" -v b="$f32" -v c="$l32" 'BEGIN {
      printf "%5d %8d  %-13s %-13s %-13s %-10.2e %-13s %-10.2e\n", L, n, a, h, b, b - 1, c, c - 1 }'
  done
  echo "(rb32(half): rb32 after half the sweeps; equal to rb32 when it has settled)"
}

# --- continued runs ----------------------------------------------------------------------------------
# chain LABEL MASK POTENTIAL BUILD SWEEPS RUNS: RUNS continued runs of SWEEPS sweeps each, the new
# potential replacing the old; prints "sweeps mean imbalance" per run.
chain() {
  label=$1 mask=$2 potential=$3 build_name=$4 sweeps=$5 runs=$6
  i=1
  while [ "$i" -le "$runs" ]; do
    line=$("$bin/lpx_3d_z_$build_name" "$mask" "$potential" "$sweeps" "$potential")
    echo "$label $((i * sweeps)) $(echo "$line" | cut -f1,2)"
    i=$((i + 1))
  done
}

# Reads "label sweeps mean imbalance" lines of one chain and prints its table: per run the mean
# flux, the imbalance, the relative change of the mean flux since the previous run and the
# relative error against the converged flux. The converged flux is the chain's last three values
# extrapolated (Aitken: the tail of a run that converges geometrically; the last value where the
# tail does not shrink steadily), or the reference file's value when one is given. Then the sweep counts from which on the error stays within 1e-3 and 1e-4.
report() {
  awk -v reffile="${1:-}" '
    { s[NR] = $2; m[NR] = $3; r[NR] = $4; n = NR }
    END {
      limit = m[n]; source = "last run"
      if (n >= 3) {
        d1 = m[n - 1] - m[n - 2]; d2 = m[n] - m[n - 1]
        if (d1 != d2 && d2 * d1 > 0) { limit = m[n] - d2 * d2 / (d2 - d1); source = "extrapolated" }
      }
      if (reffile != "" && (getline line < reffile) > 0) { limit = line + 0; source = "the 64-bit limit" }
      printf "%8s  %-13s %-10s %-10s %-10s\n", "sweeps", "mean flux", "imbalance", "change", "error"
      for (i = 1; i <= n; i++) {
        change = i > 1 ? sprintf("%.1e", (m[i] - m[i - 1]) / m[i]) : "-"
        error = (m[i] - limit) / limit
        printf "%8d  %-13s %-10.1e %-10s %-10.1e\n", s[i], m[i], r[i], change, error
        if (error >= 1e-3 || error <= -1e-3) e3 = 0; else if (!e3) e3 = s[i]
        if (error >= 1e-4 || error <= -1e-4) e4 = 0; else if (!e4) e4 = s[i]
      }
      printf "reference mean flux %.7e (%s); within 1e-3 from %s sweeps on, within 1e-4 from %s on\n",
             limit, source, e3 ? e3 : "more than " s[n],
             e4 ? e4 : "more than " s[n]
      printf "%.10e\n", limit > "/dev/stderr"
    }'
}

# The made volume of size N (porosity 0.5, fixed seed, as in the demo), once.
volume() {
  dir=$work/vol$1
  if [ ! -f "$dir/made" ]; then
    rm -rf "$dir"
    mkdir -p "$dir/mask"
    "$make_mask" "$dir/mask" "$1" 0.5 7 > /dev/null
    touch "$dir/made"
  fi
}

# Continued runs of N^2/16 sweeps, N the number of layers along z, up to 5/8 N^2 in all: about
# where a made volume of that size has settled to 1e-5. The builds are $ACCURACY_BUILDS, by
# default rb64 and, up to N = 128, rb32 (whose errors are taken against rb64's limit).
chains() {
  mask=$1 dir=$2 N=$3
  sweeps=$((N * N / 16))
  builds=${ACCURACY_BUILDS:-rb64 rb32}
  for b in $builds; do
    [ "$b" = rb32 ] && [ "$N" -gt 128 ] && [ -z "${ACCURACY_BUILDS:-}" ] && continue
    rm -rf "$dir/pot"
    mkdir -p "$dir/pot"
    "$bin/rmp_3d_z" "$mask" 16 "$dir/pot"
    echo "-- $b"
    ref=""
    [ "$b" != rb64 ] && [ -f "$dir/limit_rb64" ] && ref=$dir/limit_rb64
    chain "$b" "$mask" "$dir/pot" "$b" "$sweeps" 10 | report "$ref" 2> "$dir/limit_$b"
  done
}

converge() {
  volume "$1"
  echo "== convergence: made ${1}^3 volume (porosity 0.5), along z, runs of $(($1 * $1 / 16)) sweeps from the ramp"
  chains "$work/vol$1/mask" "$work/vol$1" "$1"
}

# A mask of your own (a directory of slices), relaxed along z as above.
own_mask() {
  N=$(ls "$1" | wc -l)
  dir=$work/mask-$(basename "$1")
  mkdir -p "$dir"
  echo "== convergence: $1 ($N slices), along z, runs of $((N * N / 16)) sweeps from the ramp"
  chains "$1" "$dir" "$N"
}

# The recipe that moves between grids: a coarse grid (blocks of 2) relaxed first, its potential
# resampled onto the fine grid and finished there.
recipe() {
  N=$1
  volume "$N"
  dir=$work/vol$N
  C=$((N / 2))
  csweeps=$((C * C / 16))
  fsweeps=$((N * N / 32))
  echo "== coarse then fine: made ${N}^3 volume, blocks of 2, ${C}^3 in runs of $csweeps sweeps, then ${N}^3 in runs of $fsweeps"
  rm -rf "$dir/coarse" "$dir/cpot" "$dir/fpot"
  mkdir -p "$dir/coarse" "$dir/cpot" "$dir/fpot"
  "$bin/blk_3d" "$dir/mask" 2 "$dir/coarse"
  "$bin/rmp_3d_z" "$dir/coarse" 16 "$dir/cpot"
  echo "-- coarse ${C}^3 (a more conducting volume: blocks conduct where any cell does)"
  chain coarse "$dir/coarse" "$dir/cpot" rb64 "$csweeps" 6 | report 2> /dev/null
  ref=""
  [ -f "$dir/limit_rb64" ] && ref=$dir/limit_rb64
  "$bin/zom_3d" "$dir/cpot" "$dir/mask" "$dir/fpot"
  echo "-- fine ${N}^3 from the coarse result"
  chain fine "$dir/mask" "$dir/fpot" rb64 "$fsweeps" 10 | report "$ref" 2> /dev/null
}

[ $# -eq 0 ] && set -- quick
while [ $# -gt 0 ]; do
  case $1 in
    bias) bias ;;
    converge) converge "$2"; shift ;;
    recipe) recipe "$2"; shift ;;
    mask) own_mask "$2"; shift ;;
    quick) set -- "$@" bias converge 32 converge 64 ;;
    full) set -- "$@" bias converge 32 converge 64 converge 128 converge 256 recipe 256 ;;
    *) echo "accuracy.sh: unknown section $1" >&2; exit 1 ;;
  esac
  shift
done
