#!/usr/bin/env bash
# fuzz/run.sh BUILD_DIR SEED_DIR: runs fuzz_parse, then fuzz_calls, each for
# $FUZZ_SECONDS seconds (default $FUZZ_SECONDS_DEFAULT, else 1800) on its corpus: new
# inputs go to BUILD_DIR/corpus/NAME, the seeds in SEED_DIR/NAME are read too. An
# input slower than 10 s counts as a finding. FUZZ_SEED fixes libFuzzer's seed.
# Prints per target the outcome, the findings kept and every -2 met, counted by the
# library's message; exits non-zero when a target stopped on a finding.
set -u
bin=$1
seeds=$2
seconds=${FUZZ_SECONDS:-${FUZZ_SECONDS_DEFAULT:-1800}}
seed_arg=()
[ -n "${FUZZ_SEED:-}" ] && seed_arg=(-seed="$FUZZ_SEED")
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

status=0
for name in parse calls; do
    corpus=$bin/corpus/$name
    findings=$bin/findings/$name
    log=$bin/$name.log
    mkdir -p "$corpus" "$findings"
    echo "== fuzz_$name for ${seconds} s (log $log)"
    # STL files may be large; a call sequence fits in 4 KB and should use all of it.
    lengths=(-max_len=70000)
    [ "$name" = calls ] && lengths=(-max_len=4096 -len_control=0)
    "$bin/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 "${lengths[@]}" \
        -print_final_stats=1 -artifact_prefix="$findings/" "${seed_arg[@]}" \
        "$corpus" "$seeds/$name" >"$log" 2>&1
    rc=$?
    grep -E '^stat::number_of_executed_units|^#[0-9]+ +DONE' "$log" | tail -n 2
    if [ $rc -ne 0 ]; then
        status=1
        echo "stopped on a finding (exit $rc):"
        grep -E 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error|fuzz: broken check|ALARM' "$log" | head -n 5
    fi
    ls "$findings" | sed 's/^/  kept: /'
    # Each "fuzz: -2 from NAME" line follows the library's message of that fault.
    echo "-2 met (count, export, message):"
    awk '/^fuzz: -2 from / { print $4 " | " previous } { previous = $0 }' "$log" | sort | uniq -c | sort -rn
done
exit $status
