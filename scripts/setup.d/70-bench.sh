# Benchmarks (scripts/bench.sh): Google Benchmark for the per-call runs;
# python3 runs and times the whole-file runs, and GNU time reports each
# program's own peak memory.
packages+=(libbenchmark-dev python3 time)
