#!/bin/sh
# A whole 3D run on a made-up porous volume: mask, starting ramp, relaxation (timed), field amplitude.
# usage: demo.sh BUILD_DIR
set -e
build=${1:-build}
bin=$build/bin
work=$build/demo
rm -rf "$work"
mkdir -p "$work/mask" "$work/ramp" "$work/relaxed"

echo "== sample volume"
"$build/examples/make_mask" "$work/mask" 64 0.5 7

echo "== starting ramp along z, 16 bits per sample"
"$bin/rmp_3d_z" "$work/mask" 16 "$work/ramp"

echo "== relaxation: 2000 red-black sweeps; mean flux, imbalance, changed samples, mean and deviation of the change; then its time in seconds"
"$bin/tictoc" "$bin/lpx_3d_z_rb64" "$work/mask" "$work/ramp" 2000 "$work/relaxed"

echo "== field amplitude: maximum and mean square"
"$bin/grm_3d_z" "$work/mask" "$work/relaxed"
