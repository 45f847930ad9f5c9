# What scripts/fuzz-smoke and scripts/fuzz-campaign share: the fuzz build, the sanitizers' settings, the
# targets, their seeds and the options each target runs with. Sourced, not run.

fuzz_build=build/fuzz

# Builds the libFuzzer targets with clang, AddressSanitizer and UndefinedBehaviorSanitizer, and sets
# `fuzz_targets` to their names.
fuzz_build_targets() {
  echo "=== fuzz build" >&2
  cmake -S . -B "$fuzz_build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQVK_BUILD_FUZZERS=ON -DQVK_SANITIZE=address,undefined -DQVK_BUILD_TESTS=OFF -DQVK_BUILD_TOOLS=OFF >/dev/null
  cmake --build "$fuzz_build" -j "${QVK_FUZZ_BUILD_JOBS:-$(nproc)}"
  fuzz_targets=()
  local binary name
  for binary in "$fuzz_build"/fuzz/qvk_fuzz_*; do
    name=${binary##*/qvk_fuzz_}
    case $name in seeds_*) ;; *) fuzz_targets+=("$name") ;; esac
  done
}

# Writes every target's seeds into $1/<target>/.
fuzz_write_seeds() {
  local binary
  for binary in "$fuzz_build"/fuzz/qvk_fuzz_seeds_*; do "$binary" "$1"; done
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

# The options of target $1. Any single allocation past 256 MiB is a finding, reported with the stack that
# made it. The resident-set limit only guards the machine: under the sanitizers the peak resident set can
# lie far above the live heap (2.4 GiB against 24 MiB has been seen, and reruns found no allocation past
# 300 MiB). An input's share of the time shrinks as its runs grow longer (a blur of 4001 taps takes a hundred
# times a short one), which made the blur target several times faster. The readers and the command line
# take files of up to 64 KiB (libFuzzer's default would stop near the largest seed). A target's words for
# the mutations, if it has any, are in fuzz/<target>.dict.
fuzz_options() {
  local options=(-timeout=30 -malloc_limit_mb=256 -rss_limit_mb="${QVK_FUZZ_RSS_MB:-4096}" -print_final_stats=1
    -entropic_scale_per_exec_time=1)
  case $1 in *Reader | CommandLine) options+=(-max_len=65536) ;; esac
  if [ -f "fuzz/$1.dict" ]; then options+=(-dict="fuzz/$1.dict"); fi
  echo "${options[@]}"
}
