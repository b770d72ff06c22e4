#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and UndefinedBehaviorSanitizer
# into build-fuzz/ and runs each for SECONDS (default 60), as many at a time as there are
# cores: scripts/fuzz.sh [TARGET|all] [SECONDS].
# Targets are the fuzz/*.cpp names (Receiver, SampleLog, Settings, Workbook). Each run starts
# from the committed seeds in fuzz/corpus/TARGET and keeps what it learns in
# fuzz/corpus-run/TARGET; an input that breaks a target is kept in fuzz/findings/ and fails
# the script.
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:-all}
seconds=${2:-60}

mapfile -t all < <(ls fuzz/*.cpp | xargs -n1 basename | sed 's/\.cpp$//')
if [ "$target" = "all" ]; then
  targets=("${all[@]}")
elif [ -f "fuzz/$target.cpp" ]; then
  targets=("$target")
else
  echo "Alvo desconhecido: $target (alvos: ${all[*]})" >&2
  exit 2
fi

bash scripts/setup.sh
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKV480_FUZZ=ON -DKV480_SANITIZE=ON -DKV480_BENCH=OFF \
  -DCMAKE_CXX_FLAGS=-Wno-unknown-warning-option >/dev/null
cmake --build build-fuzz --target "${targets[@]/#/fuzz_}" -- -j"$(nproc)"

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions="$PWD/scripts/lsan.supp"
mkdir -p fuzz/findings

# One target: its log in build-fuzz/fuzz-TARGET.log, its verdict on the last line.
run() {
  local t=$1 log="build-fuzz/fuzz-$1.log"
  mkdir -p "fuzz/corpus-run/$t"
  if "build-fuzz/fuzz/fuzz_$t" -max_total_time="$seconds" -print_final_stats=1 \
       -artifact_prefix="fuzz/findings/$t-" "fuzz/corpus-run/$t" "fuzz/corpus/$t" \
       >"$log" 2>&1; then
    echo "ok" >>"$log"
  else
    echo "failed" >>"$log"
  fi
}

# As many targets at a time as there are cores.
echo "== ${targets[*]}: ${seconds} s cada, $(nproc) por vez"
pids=()
for t in "${targets[@]}"; do
  run "$t" &
  pids+=($!)
  if [ ${#pids[@]} -ge "$(nproc)" ]; then
    wait "${pids[0]}"
    pids=("${pids[@]:1}")
  fi
done
wait

status=0
for t in "${targets[@]}"; do
  log="build-fuzz/fuzz-$t.log"
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  if [ "$(tail -n 1 "$log")" = "ok" ]; then
    echo "$t: ${runs:-?} execuções, nenhum problema encontrado"
  else
    status=1
    grep -v '^#' "$log" | tail -n 40
    echo "$t: problema encontrado depois de ${runs:-?} execuções; a entrada está em fuzz/findings/ (log: $log)"
  fi
done
exit $status
