#!/bin/sh
# The whole-run benchmark command (bench/README.md), run small: it must time every build it is
# given and stop with the program's message, not print a figure, when a run fails.
# usage: whole_run_check.sh SOURCE_DIR BUILD_DIR WORK_DIR
set -eu
src=$1 build=$2 work=$3
rm -rf "$work"
mkdir -p "$work/mask" "$work/ramp"
cd "$work"
"$build/examples/make_mask" mask 12 0.6 3 >/dev/null
"$build/bin/rmp_3d_z" mask 16 ramp
sh "$src/bench/whole_run.sh" "$build/bin" mask ramp 1 2 1 lpx_3d_z_rb64 lpx_3d_z_lex32 >table
for b in lpx_3d_z_rb64 lpx_3d_z_lex32; do
  grep -q "^| $b  *| *-*[0-9.]* | *-*[0-9.]* | *-*[0-9.]* |$" table || {
    echo "whole_run.sh printed no row for $b:" >&2
    cat table >&2
    exit 1
  }
done
if sh "$src/bench/whole_run.sh" "$build/bin" mask missing 1 2 1 lpx_3d_z_rb64 >table 2>errors; then
  echo "whole_run.sh went on past a failing run" >&2
  exit 1
fi
grep -q '^missing : directory not open\.$' errors || { cat errors >&2; exit 1; }
if grep -q lpx_3d_z_rb64 table; then
  echo "whole_run.sh printed a figure for a failing run" >&2
  exit 1
fi
echo "whole_run.sh checked"
