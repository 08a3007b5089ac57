# Sourced by the side-by-side scripts. Runs hyperfine in short rounds that alternate the
# commands, so that a burst of load on a shared machine falls on both sides alike, and prints
# each command's median and spread over all runs and the median of the per-round ratios.
#
#   interleaved ROUNDS RUNS_PER_ROUND RESULT_JSON  NAME1 PREPARE1 COMMAND1  NAME2 PREPARE2 COMMAND2 ...
# PREPARE is run before every timed run of its command ("" for none). The first command is
# the one the others are compared with. BENCH_PIN (e.g. "taskset -c 3") is put before
# hyperfine, whose commands inherit the processor it is held to.

# The processor to hold the benchmarks to: BENCH_CPU, or the least busy one over a second.
pick_cpu() {
    if [ -n "${BENCH_CPU:-}" ]; then echo "$BENCH_CPU"; return; fi
    local a b
    a=$(grep '^cpu[0-9]' /proc/stat)
    sleep 1
    b=$(grep '^cpu[0-9]' /proc/stat)
    paste <(echo "$a") <(echo "$b") | awk '{
        n = NF / 2; t = 0
        for (i = 2; i <= n; i++) t += $(i + n) - $i
        busy = t - ($(5 + n) - $5) - ($(6 + n) - $6)
        sub("cpu", "", $1)
        if (t > 0 && (best == "" || busy / t < low)) { low = busy / t; best = $1 }
    } END { print best }'
}

require_hyperfine() {
    command -v hyperfine >/dev/null || {
        echo "hyperfine is missing (bash tools/install-deps.sh --bench as root, or apt-get install hyperfine); nothing measured" >&2
        exit 0
    }
}

interleaved() {
    local rounds=$1 runs=$2 out=$3
    shift 3
    local args=() round
    while [ $# -ge 3 ]; do
        args+=(-n "$1")
        [ -n "$2" ] && args+=(--prepare "$2") || args+=(--prepare true)
        args+=("$3")
        shift 3
    done
    local parts=()
    for round in $(seq 1 "$rounds"); do
        # shellcheck disable=SC2086
        ${BENCH_PIN:-} hyperfine -N --style none --warmup 1 --runs "$runs" --export-json "$out.$round" "${args[@]}" >/dev/null
        parts+=("$out.$round")
    done
    python3 - "$out" "${parts[@]}" <<'PY'
import json, statistics, sys
out, parts = sys.argv[1], sys.argv[2:]
times, ratios, names = {}, {}, []
for p in parts:
    results = json.load(open(p))["results"]
    if not names:
        names = [r["command"] for r in results]
    base = statistics.median(results[0]["times"])
    for r in results:
        times.setdefault(r["command"], []).extend(r["times"])
        ratios.setdefault(r["command"], []).append(statistics.median(r["times"]) / base)
summary = {}
for n in names:
    t = sorted(times[n])
    q = statistics.quantiles(t, n=4) if len(t) > 1 else [t[0]] * 3
    r = sorted(ratios[n])
    summary[n] = {"median_s": statistics.median(t), "q1_s": q[0], "q3_s": q[2], "min_s": t[0],
                  "runs": len(t), "ratio_to_first": statistics.median(r), "ratio_min": r[0], "ratio_max": r[-1]}
    print(f"{n:28s} median {statistics.median(t)*1000:8.2f} ms  (quartiles {q[0]*1000:.2f} .. {q[2]*1000:.2f}, "
          f"min {t[0]*1000:.2f}, {len(t)} runs)")
first = names[0]
for n in names[1:]:
    s = summary[n]
    print(f"{first} is {s['ratio_to_first']:.2f}x as fast as {n} (per-round median; rounds from "
          f"{s['ratio_min']:.2f}x to {s['ratio_max']:.2f}x)")
json.dump(summary, open(out, "w"), indent=1)
PY
    rm -f "${parts[@]}"
}
