#!/bin/sh
# Runs one set of pipelines with the programs of two build directories (say, one compiled by g++
# and one by clang++) and requires every stored file and every printed line to be identical.
# usage: same_bits.sh BUILD_A BUILD_B
set -eu
a=$1
b=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/slicelap-same-bits-XXXXXX")
trap 'rm -rf "$work"' EXIT

# One input for both: a porous volume, and its middle slice as a 2D mask.
mkdir "$work/mask"
"$a/examples/make_mask" "$work/mask" 24 0.55 11 >/dev/null
mask2d=$work/mask/$(ls "$work/mask" | sed -n 12p)

run() {  # run BUILD OUT: every program, outputs under OUT, printed lines in OUT/lines
  bin=$1/bin
  out=$2
  mkdir -p "$out"
  for axis in x y z; do
    mkdir "$out/ramp_$axis" "$out/coarse_$axis"
    "$bin/rmp_3d_$axis" "$work/mask" 16 "$out/ramp_$axis"
    for build in rb32 rb64 lex32 lex64; do
      mkdir "$out/lpx_${axis}_$build" "$out/grm_${axis}_$build"
      "$bin/lpx_3d_${axis}_$build" "$work/mask" "$out/ramp_$axis" 40 "$out/lpx_${axis}_$build" >>"$out/lines"
      "$bin/grm_3d_$axis" "$work/mask" "$out/lpx_${axis}_$build" >>"$out/lines"
      "$bin/grm_3d_$axis" "$work/mask" "$out/lpx_${axis}_$build" 16 "$out/grm_${axis}_$build" >>"$out/lines"
    done
    "$bin/zom_3d" "$out/lpx_${axis}_rb64" 17 31 9 "$out/coarse_$axis"
  done
  for axis in x y; do
    "$bin/rmp_2d_$axis" "$mask2d" 12 "$out/ramp2d_$axis.tif"
    for build in rb32 rb64 lex32 lex64; do
      "$bin/lpx_2d_${axis}_$build" "$mask2d" "$out/ramp2d_$axis.tif" 60 "$out/lpx2d_${axis}_$build.tif" >>"$out/lines"
      "$bin/grm_2d_$axis" "$mask2d" "$out/lpx2d_${axis}_$build.tif" >>"$out/lines"
      "$bin/grm_2d_$axis" "$mask2d" "$out/lpx2d_${axis}_$build.tif" 0.75 8 "$out/grm2d_${axis}_$build.tif" >>"$out/lines"
    done
    "$bin/zom_2d" "$out/lpx2d_${axis}_rb32.tif" 50 13 "$out/zom2d_$axis.tif"
  done
  # A tall image, whose lexicographic sweeps run as interleaved chains (20 bands and more).
  "$bin/zom_2d" "$mask2d" 50 420 "$out/tall_mask.tif"
  "$bin/rmp_2d_y" "$out/tall_mask.tif" 12 "$out/tall_ramp.tif"
  for build in lex32 lex64; do
    "$bin/lpx_2d_y_$build" "$out/tall_mask.tif" "$out/tall_ramp.tif" 30 "$out/tall_$build.tif" >>"$out/lines"
  done
  mkdir "$out/blk"
  "$bin/blk_3d" "$work/mask" 3 2 5 "$out/blk"
  "$bin/blk_2d" "$mask2d" 2 3 "$out/blk2d.tif"
}

run "$a" "$work/a"
run "$b" "$work/b"
if ! diff -r "$work/a" "$work/b" >&2; then
  echo "same_bits: $a and $b differ" >&2
  exit 1
fi
echo "same_bits: $(find "$work/a" -type f | wc -l) files and $(wc -l <"$work/a/lines") lines identical"
