#!/usr/bin/env bash
# Sanitizer and fuzzing runs (clang):
#   1. AddressSanitizer + UndefinedBehaviorSanitizer: the whole test suite, then each
#      libFuzzer target for a bounded time from its corpus in tests/fuzz/corpus.
#   2. ThreadSanitizer: the threading tests (automation while the window is open, the
#      announcement feed's fetch and hand-over).
# Usage: scripts/sanitizers.sh [asan|tsan|all]   (default all)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
WHICH="${1:-all}"
FUZZ_SECONDS="${FUZZ_SECONDS:-60}"
FUZZ_RUNS="${FUZZ_RUNS:-60000}"
JOBS="$(nproc)"
SUPPRESSIONS="$PWD/tests/sanitizers"
XVFB=(xvfb-run -a -s "-screen 0 1280x1024x24 -noreset")

configure() # dir, sanitizers, extra...
{
    local dir="$1" sanitize="$2"
    shift 2
    CC=clang CXX=clang++ cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DTAVLO_SANITIZE="$sanitize" -DTAVLO_BUILD_BENCHMARKS=OFF "$@"
}

if [[ "$WHICH" == all || "$WHICH" == asan ]]; then
    start=$SECONDS
    configure build-asan address,undefined -DTAVLO_BUILD_FUZZERS=ON
    cmake --build build-asan -j"$JOBS"
    echo "asan: built in $((SECONDS - start)) s"

    export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:suppressions=$SUPPRESSIONS/asan.supp"
    export LSAN_OPTIONS="suppressions=$SUPPRESSIONS/lsan.supp:print_suppressions=0"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$SUPPRESSIONS/ubsan.supp"
    start=$SECONDS
    TAVLO_SOAK_SECONDS=60 "${XVFB[@]}" ctest --test-dir build-asan --output-on-failure -j"$JOBS" --timeout 1800
    echo "asan: tests ran in $((SECONDS - start)) s"

    start=$SECONDS
    for fuzzer in build-asan/tests/fuzz/tavlo_fuzz_*; do
        name="$(basename "$fuzzer")"
        corpus="tests/fuzz/corpus/${name#tavlo_fuzz_}"
        work="$(mktemp -d)"
        # New inputs go to a scratch folder; the committed corpus is only read.
        # A fixed seed and number of runs make the run repeatable; the time limit bounds it.
        "$fuzzer" -seed=1 -runs="$FUZZ_RUNS" -max_total_time="$FUZZ_SECONDS" -timeout=10 -rss_limit_mb=4096 \
            -print_final_stats=1 "$work" "$corpus"
        rm -rf "$work"
    done
    echo "asan: fuzzing ran in $((SECONDS - start)) s"
    unset ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS
fi

if [[ "$WHICH" == all || "$WHICH" == tsan ]]; then
    start=$SECONDS
    configure build-tsan thread
    cmake --build build-tsan -j"$JOBS" --target tavlo_feed_tests tavlo_editor_thread_tests tavlo_editor_feed_tests
    echo "tsan: built in $((SECONDS - start)) s"

    start=$SECONDS
    TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$SUPPRESSIONS/tsan.supp" \
        "${XVFB[@]}" ctest --test-dir build-tsan --output-on-failure -j1 --timeout 900 -L threading
    echo "tsan: tests ran in $((SECONDS - start)) s"
fi
