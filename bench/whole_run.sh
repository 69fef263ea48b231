#!/bin/sh
# Whole-process time per sweep of relaxation builds, on every CPU of the affinity mask and on one
# (taskset -c 0, or the CPU that ONE_CPU names), in one run. Each build runs N and N + M sweeps from
# the same old potential, REPEATS times each; every repetition runs every build, and the four kinds
# of run of each, in turn, so that a change in the machine's load falls on all of them. Per sweep =
# (median time of N + M sweeps - median time of N sweeps) / M, so reading and writing the slices
# drop out.
#
# usage: whole_run.sh BIN_DIR MASK OLD N M REPEATS BUILD...
#   e.g. whole_run.sh build/bin mask ramp 20 200 5 lpx_3d_z_rb64 lpx_3d_z_rb32 lpx_3d_z_lex64
# Prints one table row per build: ms per sweep on all CPUs and on one, and their ratio.
set -eu
if [ $# -lt 7 ]; then
  echo "usage : whole_run.sh BIN_DIR MASK OLD N M REPEATS BUILD..." >&2
  exit 1
fi
bin=$1 mask=$2 old=$3 n=$4 m=$5 repeats=$6
shift 6
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# The runs store their stack in a directory of its own: an output directory holds nothing else.
stack=$out/stack
mkdir "$stack"
cpus=$(taskset -pc $$ | sed 's/.*: //')
one=${ONE_CPU:-0}

# Seconds of one run, as tictoc reports them on its last line of standard error. A run that fails
# ends the script with its messages: its time would say nothing of a sweep.
seconds() {
  if ! "$bin/tictoc" "$@" >/dev/null 2>"$out/stderr"; then
    cat "$out/stderr" >&2
    exit 1
  fi
  tail -n 1 "$out/stderr"
}

median() {
  sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

echo "CPUs of the affinity mask: $cpus, one CPU: $one; $n and $((n + m)) sweeps, median of $repeats runs each"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '| %-16s | %12s | %12s | %6s |\n' build "all CPUs ms" "one CPU ms" ratio
printf '|%s|%s|%s|%s|\n' ------------------ -------------- -------------- --------
i=0
while [ $i -lt "$repeats" ]; do
  for build in "$@"; do
    seconds "$bin/$build" "$mask" "$old" "$n" "$stack" >>"$out/$build.all_short"
    seconds taskset -c "$one" "$bin/$build" "$mask" "$old" "$n" "$stack" >>"$out/$build.one_short"
    seconds "$bin/$build" "$mask" "$old" "$((n + m))" "$stack" >>"$out/$build.all_long"
    seconds taskset -c "$one" "$bin/$build" "$mask" "$old" "$((n + m))" "$stack" >>"$out/$build.one_long"
  done
  i=$((i + 1))
done
for build in "$@"; do
  all=$(awk -v s="$(median <"$out/$build.all_short")" -v l="$(median <"$out/$build.all_long")" -v m="$m" \
    'BEGIN { printf "%.3f", (l - s) / m * 1000 }')
  one_ms=$(awk -v s="$(median <"$out/$build.one_short")" -v l="$(median <"$out/$build.one_long")" -v m="$m" \
    'BEGIN { printf "%.3f", (l - s) / m * 1000 }')
  printf '| %-16s | %12s | %12s | %6s |\n' "$build" "$all" "$one_ms" \
    "$(awk -v a="$all" -v o="$one_ms" 'BEGIN { printf "%.2f", o / a }')"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
