#!/usr/bin/env bash
# Runs every benchmark at a full store of 1,000,000 samples, several times each, and prints
# the table: each operation's median beside a baseline measured in the same run, their ratio
# and the target. The full mode writes the table, with the date and the machine, into
# bench/README.md and fails when a target is missed.
#
#   bash scripts/bench.sh            full mode (about five minutes on two cores)
#   bash scripts/bench.sh --short    CI mode: a store of 20,000 samples, one run each, no
#                                    targets judged; fails only when a benchmark fails
set -euo pipefail
cd "$(dirname "$0")/.."

. scripts/options.sh
one_flag mode --short full short "uso: bash scripts/bench.sh [--short]" "$@"

if [ "$mode" = short ]; then
  samples=20000 repetitions=1 min_time=0.05 memory_runs=1
else
  samples=1000000 repetitions=5 min_time=0.5 memory_runs=3
fi
export KV480_BENCH_SAMPLES=$samples
export QT_QPA_PLATFORM=offscreen
export LC_ALL=C.UTF-8

bash scripts/setup.sh
bash scripts/build.sh >/dev/null
bin=build/bench
out=build/bench-results
rm -rf "$out"
mkdir -p "$out"

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
start=$(date +%s)

# Repetitions are shuffled across the benchmarks of one program, so that an operation and
# its baseline meet the same spells of load on a shared machine.
for name in Frame Chart SampleTable Console Files Records Batch; do
  echo "bench_${name}Bench..." >&2
  "$bin/bench_${name}Bench" --benchmark_repetitions="$repetitions" \
    --benchmark_enable_random_interleaving=true --benchmark_min_time="$min_time" \
    --benchmark_out="$out/$name.json" --benchmark_out_format=json >"$out/$name.log" 2>&1 || {
    tail -20 "$out/$name.log" >&2
    exit 1
  }
done

# The journal's promise on a disk whose syncs take 100 ms more: every fdatasync slowed by a
# real delay on the way out of the system call.
echo "bench_FrameBench Journal/WorstDelay/SlowSync..." >&2
KV480_BENCH_SLOW_SYNC=1 strace -f -qq -o /dev/null -e trace=fdatasync \
  -e inject=fdatasync:delay_exit=100000 "$bin/bench_FrameBench" \
  --benchmark_filter='^Journal/WorstDelay/SlowSync/' --benchmark_repetitions="$repetitions" \
  --benchmark_out="$out/FrameSlowSync.json" --benchmark_out_format=json \
  >"$out/FrameSlowSync.log" 2>&1 || {
  tail -20 "$out/FrameSlowSync.log" >&2
  exit 1
}

# Memory: one process for every measurement, so that no peak hides another.
mapfile -t memory < <("$bin/bench_MemoryBench" --benchmark_list_tests=true 2>/dev/null)
for name in "${memory[@]}"; do
  echo "bench_MemoryBench $name..." >&2
  for run in $(seq "$memory_runs"); do
    file="$out/Memory-${name//\//-}-$run"
    "$bin/bench_MemoryBench" --benchmark_filter="^${name}\$" \
      --benchmark_out="$file.json" --benchmark_out_format=json >"$file.log" 2>&1 || {
      tail -20 "$file.log" >&2
      exit 1
    }
  done
done

load_after=$(cut -d' ' -f1-3 /proc/loadavg)
check=()
[ "$mode" = full ] && check=(--check)
status=0
python3 scripts/bench_table.py "$out" --samples "$samples" "${check[@]}" >"$out/table.md" || status=$?
cat "$out/table.md"
echo "Benchmarks em $(( $(date +%s) - start )) s (modo $mode)." >&2

if [ "$mode" = full ]; then
  cpu=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')
  python3 - "$out/table.md" <<EOF
import re, sys
table = open(sys.argv[1], encoding="utf-8").read().rstrip("\n")
info = """Run of $(date '+%Y-%m-%d %H:%M %Z'), $repetitions runs each, medians of wall-clock time.

- machine: \`$(uname -a)\`
- CPU: $cpu, $(nproc) cores
- load average (1, 5, 15 min): $load_before before, $load_after after
"""
path = "bench/README.md"
text = open(path, encoding="utf-8").read()
begin, end = "<!-- table: begin -->", "<!-- table: end -->"
body = begin + "\n" + info + "\n" + table + "\n" + end
text = re.sub(re.escape(begin) + ".*?" + re.escape(end), lambda m: body, text, flags=re.S)
open(path, "w", encoding="utf-8").write(text)
EOF
  echo "Tabela gravada em bench/README.md." >&2
fi
exit "$status"
