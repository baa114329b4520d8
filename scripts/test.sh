#!/usr/bin/env bash
# Builds everything and runs the whole test suite, window tests included, on a virtual display.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/build.sh
BUILD_DIR="${BUILD_DIR:-build}"


# The window tests need a display; xvfb-run provides one where there is none.
xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" \
    ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$(nproc)" --timeout 600
