#!/bin/sh
# Checks the README's stopping rule (the shell function `converge`) against a much longer run.
# From the ramp, or from a coarse start, the potential is relaxed in continued runs of N^2/16
# sweeps (N: the mask's layers along the build's axis), each run timed, until the mean flux has
# held still in its seven printed digits for two runs running (or MAXRUNS runs). The last mean flux
# is the true value. Then the README's own `converge` is fed the recorded result lines, one per
# run it asks for, once per target: where it stops, its limit and bound are set beside the true
# value.
#
# usage: converge_check.sh BIN_DIR README MASK BUILD NAME MAXRUNS [COARSE_BUILD COARSE_SWEEPS] -- TARGET...
#   e.g. converge_check.sh build/bin README.md el0 lpx_3d_z_lex64 "electrode, 0" 60 -- 1e-3 1e-4
# With COARSE_BUILD and COARSE_SWEEPS, the mask is coarsened 2x (blk_3d), COARSE_SWEEPS sweeps of
# COARSE_BUILD relax its ramp, and zom_3d carries the result to the mask's grid first; that time
# counts in the table. With RUNS=FILE in the environment the recorded runs are kept in FILE (each
# result line, a tab, the seconds since the start), and when FILE exists they are taken from it and
# nothing is relaxed: the rule is checked again on the same runs. With TRUTH=VALUE the true value is
# VALUE (from a longer run elsewhere) instead. Prints the recorded runs, then one table row per
# target:
#   | volume, phase | axis | target | sweeps | seconds | limit | bound | true value | error |
set -eu
bin=$(cd "$1" && pwd) readme=$2 mask=$3 build=$4 name=$5 maxruns=$6
shift 6
coarse_build= coarse_sweeps=0
if [ "$1" != "--" ]; then coarse_build=$1 coarse_sweeps=$2; shift 2; fi
shift
PATH=$bin:$PATH
axis=$(echo "$build" | sed 's/^lpx_3d_\(.\)_.*/\1/')
first=$(ls -d "$mask"/* | head -n 1)
case $axis in
  z) n=$(ls "$mask" | wc -l) ;;
  x) n=$(identify -format %w "$first") ;;
  y) n=$(identify -format %h "$first") ;;
esac
sweeps=$((n * n / 16))
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/pot" "$work/fake"
now() { date +%s.%N; }

start=$(now)
if [ -n "${RUNS:-}" ] && [ -f "$RUNS" ]; then
  cp "$RUNS" "$work/runs"
  echo "# $name, axis $axis, N $n, runs of $sweeps sweeps; coarse start: ${coarse_build:-none} $coarse_sweeps; recorded in $RUNS"
  last=$(tail -n 1 "$work/runs" | cut -f1)
  runs=$(wc -l <"$work/runs")
  held=$(tail -n 3 "$work/runs" | cut -f1 | uniq | wc -l | awk '{ print $1 == 1 ? 2 : 0 }')
else
  if [ -n "$coarse_build" ]; then
    mkdir "$work/coarse" "$work/cpot"
    blk_3d "$mask" 2 "$work/coarse"
    "rmp_3d_$axis" "$work/coarse" 16 "$work/cpot"
    "$coarse_build" "$work/coarse" "$work/cpot" "$coarse_sweeps" "$work/cpot" >/dev/null
    zom_3d "$work/cpot" "$mask" "$work/pot"
  else
    "rmp_3d_$axis" "$mask" 16 "$work/pot"
  fi
  ready=$(now)
  echo "# $name, axis $axis, N $n, runs of $sweeps sweeps; coarse start: ${coarse_build:-none} $coarse_sweeps; start $(awk -v a="$start" -v b="$ready" 'BEGIN { printf "%.1f", b - a }') s"

  # The long run: every result line with the seconds since the start after it.
  runs=0 held=0 last=
  while [ $runs -lt "$maxruns" ] && [ $held -lt 2 ]; do
    line=$("$build" "$mask" "$work/pot" "$sweeps" "$work/pot")
    runs=$((runs + 1))
    printf '%s\t%s\n' "$line" "$(awk -v a="$start" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }')" >>"$work/runs"
    f=$(echo "$line" | cut -f1)
    case $(echo "$line" | cut -f2) in -nan | 2.000000e+00) break ;; esac
    if [ "$f" = "$last" ]; then held=$((held + 1)); else held=0; fi
    last=$f
  done
  [ -z "${RUNS:-}" ] || cp "$work/runs" "$RUNS"
fi
awk -F '\t' -v s="$sweeps" '{ printf "#   %6d sweeps  %s  %s  %s s\n", NR * s, $1, $2, $NF }' "$work/runs"
truth=${TRUTH:-$last}
if [ -n "${TRUTH:-}" ]; then
  echo "# the true value given: $TRUTH"
elif [ $held -lt 2 ]; then
  echo "# (the mean flux still moved after $runs runs: the last one stands as the true value)"
fi

# The README's converge, fed the recorded lines: a stand-in for the build prints the next one.
awk '/^converge\(\) \(/ { on = 1 } on { print } on && /^\)$/ { exit }' "$readme" >"$work/converge.sh"
cat >"$work/fake/$build" <<FAKE
#!/bin/sh
k=\$(cat "$work/next")
echo \$((k + 1)) >"$work/next"
sed -n "\${k}p" "$work/runs" | sed "s/\t[^\t]*\$//" | grep . || exit 1
FAKE
chmod +x "$work/fake/$build"
. "$work/converge.sh"
for target in "$@"; do
  echo 1 >"$work/next"
  if out=$(PATH=$work/fake:$PATH converge "$build" "$mask" "$work/pot" "$target" 2>&1); then
    k=$(($(echo "$out" | wc -l) - 1))
    seconds=$(sed -n "${k}p" "$work/runs" | awk -F '\t' '{ print $NF }')
    echo "$out" | tail -n 1 | awk -v name="$name" -v axis="$axis" -v t="$target" -v sw="$((k * sweeps))" \
      -v cs="$coarse_sweeps" -v s="$seconds" -v truth="$truth" '{
        L = $2; B = $4; err = (L - truth) / truth
        printf "| %s | %s | %s | %s%s | %.0f | %s | %s | %s | %+.1e%s |\n", name, axis, t, sw,
          (cs > 0 ? " (+ " cs " coarse)" : ""), s, L, B, truth, err,
          ((err < 0 ? -err : err) <= B && B < t ? "" : " NOT WITHIN") }'
  else
    echo "| $name | $axis | $target | not reached in $runs runs: $(echo "$out" | tail -n 1) |"
  fi
done
