#!/usr/bin/env bash
# An unattended sync of FILES (10,000) files of 4 KB by `kr-runner /lo-runner`, as the runner of
# a user's session runs it, against `krcli sync` of the same job, in interleaved rounds
# (bench/lib/rounds.sh). The job runs two-way on the runner's start ("/on-start=sync",
# "/auto-unattended"); every round starts from an empty right side and no job state, so each
# run copies every file. Timed for the runner: from its start to the run's end in its log
# ("Job FINISHED: "), and the run alone, from its "Job STARTED: " line to that end (both seen by
# polling the log every 10 ms). The goal: the runner's sync within 1.1x of krcli's.
#
#   bench/runner_sync_bench.sh   (FILES=n, ROUNDS=n (3), BUILD=build/release, TMPDIR=...)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build/release}
files=${FILES:-10000}
rounds=${ROUNDS:-3}
OUT=${OUT:-$build/bench-runner-sync.txt}
krcli="$build/krcli/krcli"
runner="$build/kr-runner/kr-runner"

if [ -z "${KR_BENCH_BUILT:-}" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKR_BUILD_BENCH=ON >/dev/null
  cmake --build "$build" --target krcli kr-runner >/dev/null
fi
for t in /usr/bin/time python3; do
  command -v "$t" >/dev/null || { echo "runner_sync_bench: $t is missing (tools/install-deps)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/kr-runner-sync-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
export KR_PLATFORM_ROOT=$work/root KR_SERVER_PROFILE=$work/server HOME=$work/home \
  XDG_CONFIG_HOME=$work/home/.config
unset NOLOADTIC NOSAVETIC DISPLAY
mkdir -p "$work/root" "$work/home" "$work/profile" "$work/R"
: >"$OUT"
# shellcheck source=bench/lib/rounds.sh
. "$root/bench/lib/rounds.sh"
P="/profile=$work/profile"

python3 "$root/bench/tools/make-tree.py" "$work/L" "$files" 4096
"$krcli" "$P" job-new Sync "/f1=$work/L" "/f2=$work/R" /on-start=sync /auto-unattended >"$work/job.txt" 2>&1 ||
  { cat "$work/job.txt"; exit 1; }

fresh() { # an empty right side, no job state and no runner logs
  rm -rf "$work/R" "$work/profile/_mirrors_" "$work/profile"/Runner*.log
  mkdir "$work/R"
}

# The runner until its run ended; the run's own seconds go to $work/run-alone.
cat >"$work/runner-once.sh" <<EOF
#!/usr/bin/env bash
set -u
now() { date +%s.%N; }
logged() { grep -qs -- "\$1" "$work/profile"/Runner*.log; }
. "$root/tools/tests/lib/jobs.sh"
"$runner" "$P" /lo-runner /mini-progress=no >"$work/runner.out" 2>&1 &
pid=\$!
start=""
for _ in \$(seq 1 60000); do
  if [ -z "\$start" ] && logged "Job STARTED: Sync"; then start=\$(now); fi
  if logged "Job FINISHED: Sync"; then break; fi
  job_running \$pid || { echo "kr-runner ended early"; cat "$work/runner.out"; exit 1; }
  sleep 0.01
done
end=\$(now)
signal_job \$pid
wait \$pid
if logged "Job FINISHED: Sync: ERROR"; then
  echo "the run failed"; grep -h "Job FINISHED" "$work/profile"/Runner*.log; exit 1
fi
awk -v a="\${start:-\$end}" -v b="\$end" 'BEGIN { printf "%.3f\n", b - a }' >"$work/run-alone"
EOF
chmod +x "$work/runner-once.sh"

rounds_note "runner sync benchmark: $files files of 4 KB, kr-runner /lo-runner against krcli sync, $rounds interleaved rounds, $(date -u '+%F %T') UTC"
rounds_note "disk: $(df -T "$work" | awk 'NR == 2 { print $2 }') under $work; $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
for ((r = 1; r <= rounds; r++)); do
  fresh
  rounds_time "krcli sync" "$krcli" "$P" sync Sync
  [ "$(find "$work/R" -name '*.dat' | wc -l)" = "$files" ] || { echo "krcli did not copy every file"; exit 1; }
  fresh
  rounds_time "kr-runner /lo-runner, start to run's end" "$work/runner-once.sh"
  [ "$(find "$work/R" -name '*.dat' | wc -l)" = "$files" ] || { echo "kr-runner did not copy every file"; exit 1; }
  alone=$(cat "$work/run-alone")
  RT["kr-runner run alone"]="${RT["kr-runner run alone"]:-} $alone"
  printf '  %-44s %9.3f s\n' "kr-runner run alone" "$alone" | tee -a "$OUT"
done

rounds_note ""
rounds_note "targets (ratios taken round by round):"
rounds_goal_header
rounds_goal "kr-runner's run / krcli sync" "kr-runner run alone" "krcli sync" le 1.1
rounds_goal "kr-runner start to run's end / krcli sync" "kr-runner /lo-runner, start to run's end" "krcli sync" le 1.1
