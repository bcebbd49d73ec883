# Shared by the benchmarks that measure our side against the best tool on the machine in one run.
# Sourced, not run.

# run_timed <label> <command...>: wall seconds and peak kilobytes into TIME_S and RSS_KB, after a
# sync so that neither side pays for the other's dirty pages. Output goes to $WORK/<label>.log.
run_timed() {
    local label=$1; shift
    local start end
    sync
    start=$(date +%s.%N)
    /usr/bin/time -v -o "$WORK/$label.time" "$@" >"$WORK/$label.log" 2>&1 ||
        { echo "$label failed:" >&2; tail -5 "$WORK/$label.log" >&2; exit 1; }
    end=$(date +%s.%N)
    TIME_S=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }')
    RSS_KB=$(grep "Maximum resident set size" "$WORK/$label.time" | awk '{print $NF}')
}

# The median of the numbers on standard input.
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# paired_rounds <rounds> <our side> <their side> <throughput|time>
# Runs both side functions (each sets TIME_S and RSS_KB) once per round, back to back, the one
# going first alternating, so a burst of other work on the machine spoils one pair rather than one
# side. Sets OURS_TIME and THEIRS_TIME (medians), OURS_RSS and THEIRS_RSS (peaks), RATIOS (one per
# round) and RATIO (their median): their time over ours for a throughput ratio, ours over theirs
# for a time ratio.
paired_rounds() {
    local rounds=$1 ours=$2 theirs=$3 kind=$4 round side o=0 t=0 ours_times="" theirs_times=""
    RATIOS="" OURS_RSS=0 THEIRS_RSS=0
    for round in $(seq 1 "$rounds"); do
        for side in $( [ $((round % 2)) -eq 1 ] && echo "ours theirs" || echo "theirs ours"); do
            if [ "$side" = ours ]; then
                "$ours"; o=$TIME_S
                if [ "$RSS_KB" -gt "$OURS_RSS" ]; then OURS_RSS=$RSS_KB; fi
            else
                "$theirs"; t=$TIME_S
                if [ "$RSS_KB" -gt "$THEIRS_RSS" ]; then THEIRS_RSS=$RSS_KB; fi
            fi
        done
        ours_times="$ours_times $o" theirs_times="$theirs_times $t"
        if [ "$kind" = throughput ]; then
            RATIOS="$RATIOS $(awk -v a="$t" -v b="$o" 'BEGIN { printf "%.4f", a / b }')"
        else
            RATIOS="$RATIOS $(awk -v a="$o" -v b="$t" 'BEGIN { printf "%.4f", a / b }')"
        fi
    done
    OURS_TIME=$(printf '%s\n' $ours_times | median)
    THEIRS_TIME=$(printf '%s\n' $theirs_times | median)
    RATIO=$(printf '%s\n' $RATIOS | median)
}
