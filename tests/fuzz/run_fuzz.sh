#!/usr/bin/env bash
# Coverage-guided fuzzing of the image library with libFuzzer under ASan and UBSan.
#
#   tests/fuzz/run_fuzz.sh SECONDS [HARNESS ...]     HARNESS: rif (ReadImageFile), csi (slice list)
#
# Builds the harnesses with clang++, makes the seeds (our writer, libtiff's tiffcp, the inputs kept
# under tests/fuzz/corpus), runs every harness given (default: all) in parallel for SECONDS each,
# one core per harness, replays the corpus one input per process under LeakSanitizer, and prints the
# figures. Ends with status 1 when any run found a crash, a leak, a hang or a memory blow-up; the
# inputs, minimised, are then in $FUZZ_WORK/findings with the report of each. Once a finding is
# mended, its minimised input goes into tests/fuzz/corpus/HARNESS, where it replays as a test.
# Needs clang, libclang-rt-14-dev and libtiff-tools (Debian packages).
#
# The library ends the process with exit(1) on every input it rejects; the in-process harness
# (libfuzzer_main.cpp) turns that exit into a jump back to the fuzzer and gives back what the library
# left behind, so libFuzzer keeps its speed.
#
# Environment: FUZZ_WORK (default build-fuzz/libfuzzer under the source tree) holds the build, the
# seeds, the corpus and the findings; FUZZ_TIMEOUT (default 10) is the time in seconds after which one
# input counts as a hang; CXX_FUZZ (default clang++) is the compiler.
set -euo pipefail

# The whole script is one function, read in full before it runs: editing the file during a long run
# cannot change what the run does.
main() {

usage() {
  echo "usage : run_fuzz.sh SECONDS [rif|csi ...]" >&2
  exit 2
}

[[ $# -ge 1 && $1 =~ ^[0-9]+$ && $1 -gt 0 ]] || usage
seconds=$1
shift
harnesses=("$@")
[[ ${#harnesses[@]} -gt 0 ]] || harnesses=(rif csi)
for h in "${harnesses[@]}"; do
  [[ $h == rif || $h == csi ]] || usage
done

root=$(cd "$(dirname "$0")/../.." && pwd)
work=${FUZZ_WORK:-$root/build-fuzz/libfuzzer}
hang_seconds=${FUZZ_TIMEOUT:-10}
cxx=${CXX_FUZZ:-clang++}

for tool in "$cxx" tiffcp; do
  if ! command -v "$tool" >/dev/null; then
    echo "run_fuzz.sh: $tool not found (apt-get install clang libclang-rt-14-dev libtiff-tools)" >&2
    exit 2
  fi
done

mkdir -p "$work"
work=$(cd "$work" && pwd)
bin=$work/bin
seeds=$work/seeds
corpus=$work/corpus
findings=$work/findings
logs=$work/logs
rm -rf "$seeds" "$findings" "$logs"
mkdir -p "$bin" "$seeds/rif" "$seeds/csi" "$findings" "$logs"

# ---------------------------------------------------------------------------------------------------
# Build: per harness an in-process fuzzer and a one-input-per-process replayer, both sanitized.
echo "== building in $bin"
lib=$root/imagelib
sources_rif=("$root/tests/fuzz/rif_fuzz.cpp" "$lib/error.cpp" "$lib/rif.cpp")
sources_csi=("$root/tests/fuzz/csi_fuzz.cpp" "$lib/error.cpp" "$lib/rif.cpp" "$lib/csi.cpp" "$lib/sif.cpp"
             "$lib/store.cpp")
flags=(-std=c++17 -O1 -g -fno-omit-frame-pointer -ffp-contract=off -Wall -Wextra
       -fno-sanitize-recover=all -I"$root")
wraps=-Wl,--wrap=exit,--wrap=malloc,--wrap=fopen,--wrap=fclose,--wrap=opendir,--wrap=closedir
for h in "${harnesses[@]}"; do
  declare -n sources="sources_$h"
  "$cxx" "${flags[@]}" -fsanitize=fuzzer,address,undefined "$wraps" -o "$bin/${h}_fuzz" \
    "$root/tests/fuzz/libfuzzer_main.cpp" "${sources[@]}"
  "$cxx" "${flags[@]}" -fsanitize=address,undefined -o "$bin/${h}_replay" \
    "$root/tests/fuzz/replay_main.cpp" "${sources[@]}"
  unset -n sources
done
"$cxx" -std=c++17 -O1 -I"$root" -o "$bin/make_seeds" "$root/tests/fuzz/make_seeds.cpp" \
  "$root/tests/support/tiff_builder.cpp" "$lib/error.cpp" "$lib/sif.cpp" "$lib/store.cpp"

# ---------------------------------------------------------------------------------------------------
# Seeds for ReadImageFile: our writer's files and the fixture builder's, then libtiff's rewrites of the
# writer's files in every encoding and layout that the reader accepts, and the inputs kept in the tree.
echo "== making seeds in $seeds"
"$bin/make_seeds" "$seeds/rif"
for f in "$seeds"/rif/w*.tif; do
  base=${f%.tif}
  for c in none packbits lzw lzw:2; do
    for order in B L; do
      for rps in 1 3; do
        name="$base-${c/:/p}-$order-r$rps.tif"
        # libtiff refuses some combinations (a predictor below 8 bits); those seeds are simply absent.
        tiffcp -c "$c" -"$order" -r "$rps" "$f" "$name" 2>/dev/null || rm -f "$name"
      done
    done
  done
  tiffcp -c none -f lsb2msb "$f" "$base-lsb2msb.tif" 2>/dev/null || rm -f "$base-lsb2msb.tif"
  tiffcp -c packbits -f lsb2msb -B "$f" "$base-packbits-lsb2msb.tif" 2>/dev/null ||
    rm -f "$base-packbits-lsb2msb.tif"
done
# The big images only as written by us: their rewrites add nothing but bytes.
find "$seeds/rif" \( -name 'w64x64*-*' -o -name 'w2100x3*-*' \) -delete
for kept in "$root"/tests/fuzz/corpus/rif/*; do
  if [[ -f $kept ]]; then cp "$kept" "$seeds/rif/"; fi
done

# Seeds for the slice list: stacks made of those files, in the harness's input form.
stack() {  # stack OUTPUT SPEC NAME FILE [NAME FILE ...]
  local output=$1 spec=$2
  shift 2
  printf '%s\n' "$spec" >"$output"
  while [[ $# -ge 2 ]]; do
    printf '\n@slice@%s\n' "$1" >>"$output"
    if [[ -f $2 ]]; then cat "$2" >>"$output"; fi
    shift 2
  done
}
r=$seeds/rif
stack "$seeds/csi/same_size" - z0.tif "$r/w13x9_b8.tif" z1.tif "$r/w13x9_b8-lzw-L-r3.tif" \
  z2.tif "$r/w13x9_b8-packbits-B-r1.tif"
stack "$seeds/csi/mixed_sizes" - a.tif "$r/w7x5_b4.tif" b.tif "$r/w3x4_b12-none-B-r1.tif" \
  c.tif "$r/w5x3_b16.tif"
stack "$seeds/csi/numeric" --n img-001.tif "$r/w10x3_b1.tif" x2.5.tif "$r/w10x3_b1-lzw-B-r1.tif" \
  a-b7.tif "$r/w10x3_b1-none-L-r3.tif" b10 "$r/w1x1_b1.tif" b9 "$r/w1x1_b1.tif"
stack "$seeds/csi/reverse" --rn b10 "$r/w1x1_b1.tif" b9 "$r/w1x1_b1-lzw-L-r1.tif"
stack "$seeds/csi/inline" "-b.tif a.tif" a.tif "$r/w6x2_b8_desc.tif" b.tif "$r/w5x3_b16-lzw-B-r1.tif"
printf 'b.tif\n\n  a.tif trailing words\n' >"$work/list.txt"
stack "$seeds/csi/name_file" s/list list "$work/list.txt" a.tif "$r/w9x4_b7.tif" \
  b.tif "$r/w9x4_b7-lzw-B-r3.tif"
stack "$seeds/csi/stray_entries" - a.tif "$r/w1x1_b1.tif" notes.txt "$work/list.txt" sub/ ""
for kept in "$root"/tests/fuzz/corpus/csi/*; do
  if [[ -f $kept ]]; then cp "$kept" "$seeds/csi/"; fi
done
for h in "${harnesses[@]}"; do
  count=$(find "$seeds/$h" -type f | wc -l)
  echo "   $h: $count seeds"
  [[ $count -gt 0 ]] || { echo "run_fuzz.sh: no seeds for $h" >&2; exit 2; }
done

# ---------------------------------------------------------------------------------------------------
# Fuzz. A block that cannot be served comes back null, so the reader reports it with its own message;
# leaks are the harnesses' and the replay's business (LeakSanitizer in-process would see the blocks
# that the library leaves to process exit by design). A smaller quarantine of freed blocks keeps the
# resident size flat over millions of inputs; the default one let it climb past 1 GB in minutes.
export ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=0:handle_abort=1:quarantine_size_mb=32
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
scratch=$(mktemp -d "${TMPDIR:-/tmp}/run_fuzz-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
# Inputs become files for the library to open: keep them in memory where the machine allows.
if [[ -d /dev/shm && -w /dev/shm ]]; then fuzz_tmp=$(mktemp -d /dev/shm/run_fuzz-XXXXXX); else fuzz_tmp=$scratch; fi
trap 'rm -rf "$scratch" "$fuzz_tmp"' EXIT

declare -A pids
for h in "${harnesses[@]}"; do
  mkdir -p "$corpus/$h"
  echo "== fuzzing $h for $seconds s (log: $logs/$h.log)"
  (cd "$scratch" && TMPDIR=$fuzz_tmp exec "$bin/${h}_fuzz" -max_total_time="$seconds" \
    -timeout="$hang_seconds" -rss_limit_mb=4096 -max_len=8192 -detect_leaks=0 -close_fd_mask=2 \
    -print_final_stats=1 -dict="$root/tests/fuzz/tiff.dict" -artifact_prefix="$findings/$h-" \
    "$corpus/$h" "$seeds/$h") >"$logs/$h.log" 2>&1 &
  pids[$h]=$!
done

status=0
for h in "${harnesses[@]}"; do
  if ! wait "${pids[$h]}"; then
    echo "run_fuzz.sh: the $h fuzzer stopped on a finding; the end of its log:" >&2
    grep -v '^#' "$logs/$h.log" | tail -n 40 >&2
    status=1
  fi
done

# ---------------------------------------------------------------------------------------------------
# Replay the corpus one input per process: no state carried over, real exits, LeakSanitizer on every
# input that succeeds. A replay must end with 0 or 1, nothing else. Blocks above the fuzzer's own
# limit (its -rss_limit_mb) come back null here too: a file that claims an image of tens of GB is
# refused at once, where the sanitizer's allocator would spend seconds mapping the block.
replay_one() {  # replay_one HARNESS INPUT
  local code=0 name
  name=$findings/$1-replay-$(basename "$2")
  timeout "$hang_seconds" "$bin/$1_replay" "$2" >"$name.txt" 2>&1 || code=$?
  if [[ $code -eq 0 || $code -eq 1 ]]; then
    rm -f "$name.txt"
  else
    cp "$2" "$name"
    echo "ended with status $code" >>"$name.txt"
  fi
}
export -f replay_one
export bin findings hang_seconds
for h in "${harnesses[@]}"; do
  find "$corpus/$h" -type f -print0 |
    ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1:max_allocation_size_mb=4096 \
      TMPDIR=$fuzz_tmp \
      xargs -0 -P 2 -I{} bash -c 'replay_one "$@"' _ "$h" {}
  echo "== $h: replayed $(find "$corpus/$h" -type f | wc -l) corpus inputs one per process"
done

# ---------------------------------------------------------------------------------------------------
# Figures and findings.
stat_of() { sed -n "s/^stat::$2: *//p" "$1" | tail -n 1; }
count() { compgen -G "$1" | grep -vc '\.txt$' || true; }
for h in "${harnesses[@]}"; do
  log=$logs/$h.log
  crashes=$(( $(count "$findings/$h-crash-*") + $(count "$findings/$h-leak-*") \
    + $(count "$findings/$h-oom-*") + $(count "$findings/$h-replay-*") ))
  hangs=$(count "$findings/$h-timeout-*")
  echo "== $h: executions $(stat_of "$log" number_of_executed_units)," \
    "corpus $(find "$corpus/$h" -type f | wc -l) inputs, crashes $crashes, hangs $hangs," \
    "$(stat_of "$log" average_exec_per_sec) execs/s, peak RSS $(stat_of "$log" peak_rss_mb) MB," \
    "$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -n 1)"
done
for f in "$findings"/*; do
  [[ -f $f && $f != *.txt && $f != *.min ]] || continue
  status=1
  h=$(basename "$f" | cut -d- -f1)
  if [[ $(basename "$f") != *-replay-* ]]; then
    (cd "$scratch" && TMPDIR=$fuzz_tmp "$bin/${h}_fuzz" -minimize_crash=1 -max_total_time=60 \
      -timeout="$hang_seconds" -exact_artifact_path="$f.min" "$f" >/dev/null 2>&1) || true
    TMPDIR=$fuzz_tmp timeout "$hang_seconds" "$bin/${h}_replay" "$f" >"$f.txt" 2>&1 || true
  fi
  echo "   finding: $f (report: $f.txt; minimised: $f.min where made)"
  grep -E 'ERROR|harness:|SUMMARY|status|#[0-9] ' "$f.txt" | head -n 12 | sed 's/^/     /' || true
done
exit $status
}

main "$@"
