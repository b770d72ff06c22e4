#!/usr/bin/env bash
# Sets up the machine, builds and runs every test (unit, ui, e2e), under C.UTF-8 and again
# under pt_BR.UTF-8, the operators' own locale (decimal comma).
# --sanitize builds and runs them once (C.UTF-8) with AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh "$@"
dir=build
[ "${1:-}" = "--sanitize" ] && dir=build-sanitize
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions="$PWD/scripts/lsan.supp"
if [ "$dir" = build-sanitize ]; then
  ctest --test-dir "$dir" --output-on-failure -j2
else
  for locale in C.UTF-8 pt_BR.UTF-8; do
    echo "Testes em $locale"
    KV480_TEST_LOCALE=$locale ctest --test-dir "$dir" --output-on-failure -j2
  done
fi
