#!/usr/bin/env bash
# Benchmarks of the program against curl and against hand-written floors of the same work.
# Builds what it needs, serves generated files from its own nginx on 127.0.0.1 over HTTPS,
# measures every row in one run, prints the table and writes docs/benchmarks.md.
# Run on demand; CI does not run it.
#
#   bench/run.sh
#
# Environment: BENCH_BUILD_DIR (default build-bench), BENCH_PORT (18480), BENCH_RUNS (5),
# BENCH_STARTUP_RUNS (15), BENCH_DOC (docs/benchmarks.md; "-" writes none).
set -euo pipefail
export LC_ALL=C

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BENCH_BUILD_DIR:-$repo/build-bench}
port=${BENCH_PORT:-18480}
runs=${BENCH_RUNS:-5}
startup_runs=${BENCH_STARTUP_RUNS:-15}
doc=${BENCH_DOC:-$repo/docs/benchmarks.md}
state=$repo/.run/bench
py=/usr/bin/python3

large_bytes=$((1024 * 1024 * 1024))
small_count=2000
small_size=16384
resume_count=20000
playlist_count=200
playlist_entries=1000
shm_key=MyApplicationKey

die() { echo "bench: $*" >&2; exit 1; }
log() { printf '\033[1m==> %s\033[0m\n' "$*" >&2; }

for tool in cmake ninja nginx curl openssl Xvfb ping /usr/bin/time "$py"; do
    command -v "$tool" >/dev/null || die "$tool is missing (apt-get install nginx curl openssl xvfb iputils-ping time)"
done
[[ $port =~ ^[0-9]+$ ]] || die "bad BENCH_PORT: $port"
((runs >= 1 && startup_runs >= 1)) || die "BENCH_RUNS and BENCH_STARTUP_RUNS must be at least 1"
if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
    die "port $port is in use; set BENCH_PORT"
fi

# --- clean-up -------------------------------------------------------------------------

nginx_pid=""
xvfb_pid=""
cleanup() {
    set +e
    if [[ -n $nginx_pid ]]; then
        kill -TERM "$nginx_pid" 2>/dev/null
        for _ in $(seq 50); do kill -0 "$nginx_pid" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$nginx_pid" 2>/dev/null
        wait "$nginx_pid" 2>/dev/null
    fi
    if [[ -n $xvfb_pid ]]; then
        kill -TERM "$xvfb_pid" 2>/dev/null
        wait "$xvfb_pid" 2>/dev/null
    fi
    # The program is ended by a signal, which leaves its single-instance segment behind.
    [[ -x $build/bench/zalvo_bench && -d $state/startup/tmp ]] &&
        TMPDIR=$state/startup/tmp "$build/bench/zalvo_bench" clear-shm "$shm_key" >/dev/null
    rm -rf "$state/www" "$state/work" "$state/startup" "$state/results"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- build ----------------------------------------------------------------------------

log "Building in $build"
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZALVO_BUILD_BENCH=ON \
    -DZALVO_BUILD_TESTS=OFF -DPROBE_HOST=127.0.0.1 >/dev/null
cmake --build "$build" --target zalvo zalvo_bench zalvo_bench_window zalvo_bench_mapwait >/dev/null
bench=$build/bench/zalvo_bench

# --- data -----------------------------------------------------------------------------

rm -rf "$state/www" "$state/work" "$state/startup" "$state/results"
mkdir -p "$state/ca" "$state/www" "$state/work" "$state/results" "$state/run"
www=$state/www
work=$state/work
results=$state/results
ca=$state/ca/ca.pem

# A CA of its own, made once and kept, and a certificate for 127.0.0.1 signed by it.
if [[ ! -s $ca || ! -s $state/ca/server.pem ]]; then
    log "Making a local CA"
    (
        cd "$state/ca"
        umask 077
        openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 -subj "/CN=Zalvo bench CA" \
            -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
            -keyout ca.key -out ca.pem 2>/dev/null
        openssl req -new -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" \
            -keyout server.key -out server.csr 2>/dev/null
        printf '%s\n' "basicConstraints=critical,CA:FALSE" "keyUsage=critical,digitalSignature,keyEncipherment" \
            "extendedKeyUsage=serverAuth" "subjectAltName=IP:127.0.0.1,DNS:localhost" >server.ext
        openssl x509 -req -sha256 -days 825 -in server.csr -CA ca.pem -CAkey ca.key \
            -set_serial "0x$(openssl rand -hex 16)" -extfile server.ext -out server.pem 2>/dev/null
        chmod 644 ca.pem server.pem
        rm -f server.csr server.ext
    ) || die "openssl failed"
fi

log "Generating data in $state"
mkdir -p "$www/large"
head -c "$large_bytes" /dev/urandom >"$www/large/big.bin"
head -c $((1024 * 1024)) /dev/urandom >"$www/large/one.bin"
mkdir -p "$work/curl-small"
"$py" "$repo/bench/gen.py" small "$www/small" "$small_count" "$small_size" \
    "$work/curl-small.cfg" "https://127.0.0.1:$port/small" "$work/curl-small"
"$py" "$repo/bench/gen.py" resume "$www/resume" "$work/resume" "$resume_count"
"$py" "$repo/bench/gen.py" playlists "$work/playlists-source" "$work/pl/media/videos" \
    "$playlist_count" "$playlist_entries"

# --- content server -------------------------------------------------------------------

user_line=""
[[ $(id -u) == 0 ]] && user_line="user root;"
mkdir -p "$state/run/temp"
cat >"$state/run/nginx.conf" <<EOF
$user_line
daemon off;
worker_processes 1;
pid "$state/run/nginx.pid";
error_log "$state/run/error.log" warn;
events { worker_connections 64; }
http {
    default_type application/octet-stream;
    types { text/plain txt; }
    access_log off;
    client_body_temp_path "$state/run/temp/body";
    proxy_temp_path "$state/run/temp/proxy";
    fastcgi_temp_path "$state/run/temp/fastcgi";
    uwsgi_temp_path "$state/run/temp/uwsgi";
    scgi_temp_path "$state/run/temp/scgi";
    sendfile on;
    tcp_nopush on;
    gzip off;
    keepalive_timeout 60;
    keepalive_requests 100000;
    server {
        listen 127.0.0.1:$port ssl;
        ssl_certificate "$state/ca/server.pem";
        ssl_certificate_key "$state/ca/server.key";
        root "$www";
    }
}
EOF
nginx -t -q -p "$state/run/" -c "$state/run/nginx.conf" -e "$state/run/error.log" ||
    die "nginx refused $state/run/nginx.conf"
nginx -p "$state/run/" -c "$state/run/nginx.conf" -e "$state/run/error.log" </dev/null &
nginx_pid=$!
base=https://127.0.0.1:$port
for _ in $(seq 100); do
    curl -sf --max-time 5 --cacert "$ca" -o /dev/null "$base/large/one.bin" && break
    kill -0 "$nginx_pid" 2>/dev/null || die "nginx ended: $(tail -n 3 "$state/run/error.log")"
    sleep 0.1
done
curl -sf --max-time 5 --cacert "$ca" -o /dev/null "$base/large/one.bin" || die "nginx does not answer on $base"

# --- helpers --------------------------------------------------------------------------

# measure OUT COMMAND...: COMMAND's output in OUT, followed by its process's wall time
# (wall=, ms), processor time (cpu=, user + system seconds) and peak RSS (rss_kb=).
measure() {
    local out=$1 t0 t1
    shift
    t0=$EPOCHREALTIME
    /usr/bin/time -f $'cpu=%U %S\nrss_kb=%M' -o "$out.time" "$@" >"$out" || die "failed: $*"
    t1=$EPOCHREALTIME
    awk -v a="$t0" -v b="$t1" 'BEGIN { printf "wall=%.3f\n", (b - a) * 1000 }' >>"$out"
    awk '/^cpu=/ { split(substr($0, 5), t, " "); printf "cpu=%.2f\n", t[1] + t[2]; next } { print }' \
        "$out.time" >>"$out"
}
# value FILE KEY
value() { sed -n "s/^$2=//p" "$1" | tail -n 1; }
# median VALUES...
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { printf "%.3f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# calc EXPRESSION: awk arithmetic, printed with the given format
calc() { awk "BEGIN { printf \"$1\", $2 }"; }
yes_no() { awk "BEGIN { print ($1) ? \"yes\" : \"**no**\" }"; }
expect() { [[ $1 == "$2" ]] || die "$3: expected $2, got $1"; }

# --- 1. large files -------------------------------------------------------------------

load_before=$(cut -d' ' -f1-3 /proc/loadavg)

log "Large files: 1 GiB, program against curl ($runs runs each)"
dl=$work/large-out
mkdir -p "$dl"
prog_large=() curl_large=() prog_rss_large=() curl_rss_large=() prog_cpu_large=() curl_cpu_large=()
for ((i = 1; i <= runs; i++)); do
    rm -f "$dl"/*
    measure "$results/curl-large-$i" curl -sS --fail --max-time 300 --cacert "$ca" -o "$dl/big.bin" "$base/large/big.bin"
    expect "$(stat -c %s "$dl/big.bin")" "$large_bytes" "curl's download"
    rm -f "$dl"/*
    measure "$results/prog-large-$i" "$bench" download --ca "$ca" "$dl/" "$base/large/big.bin"
    expect "$(value "$results/prog-large-$i" bytes)" "$large_bytes" "the program's download"
    if ((i == 1)); then
        cmp -s "$dl/big.bin" "$www/large/big.bin" || die "the program's download differs from the file served"
    fi
    curl_large+=("$(value "$results/curl-large-$i" wall)")
    curl_cpu_large+=("$(value "$results/curl-large-$i" cpu)")
    curl_rss_large+=("$(value "$results/curl-large-$i" rss_kb)")
    prog_large+=("$(value "$results/prog-large-$i" wall)")
    prog_cpu_large+=("$(value "$results/prog-large-$i" cpu)")
    prog_rss_large+=("$(value "$results/prog-large-$i" rss_kb)")
done
rm -f "$dl"/*
prog_rss_one=() curl_rss_one=()
for ((i = 1; i <= runs; i++)); do
    rm -f "$dl"/*
    measure "$results/prog-one-$i" "$bench" download --ca "$ca" "$dl/" "$base/large/one.bin"
    prog_rss_one+=("$(value "$results/prog-one-$i" rss_kb)")
    rm -f "$dl"/*
    measure "$results/curl-one-$i" curl -sS --fail --max-time 300 --cacert "$ca" -o "$dl/one.bin" "$base/large/one.bin"
    curl_rss_one+=("$(value "$results/curl-one-$i" rss_kb)")
done
rm -rf "$dl"
m_prog_large=$(median "${prog_large[@]}")
m_curl_large=$(median "${curl_large[@]}")
m_prog_rss_large=$(median "${prog_rss_large[@]}")
m_prog_rss_one=$(median "${prog_rss_one[@]}")
m_curl_rss_large=$(median "${curl_rss_large[@]}")
m_curl_rss_one=$(median "${curl_rss_one[@]}")

# --- 2. many small files --------------------------------------------------------------

log "Many small files: $small_count x $small_size bytes, folder run against curl ($runs runs each)"
prog_small=() curl_small=() prog_cpu_small=() curl_cpu_small=()
for ((i = 1; i <= runs; i++)); do
    rm -rf "$work/curl-small" && mkdir -p "$work/curl-small"
    measure "$results/curl-small-$i" curl -sS --fail --max-time 300 --cacert "$ca" -K "$work/curl-small.cfg"
    expect "$(find "$work/curl-small" -name 'clip_*' | wc -l)" "$small_count" "curl's files"
    rm -rf "$work/small" && mkdir -p "$work/small"
    measure "$results/prog-small-$i" "$bench" folder-run --ca "$ca" "$work/small" "$base/small"
    expect "$(value "$results/prog-small-$i" files)" "$small_count" "the folder run's files"
    curl_small+=("$(value "$results/curl-small-$i" wall)")
    curl_cpu_small+=("$(value "$results/curl-small-$i" cpu)")
    prog_small+=("$(value "$results/prog-small-$i" wall)")
    prog_cpu_small+=("$(value "$results/prog-small-$i" cpu)")
done
diff -rq "$work/curl-small" "$work/small/media/videos" -x '*list.txt' >/dev/null ||
    die "the folder run's files differ from curl's"
rm -rf "$work/curl-small" "$work/small"
m_prog_small=$(median "${prog_small[@]}")
m_curl_small=$(median "${curl_small[@]}")

# --- 3. resume ------------------------------------------------------------------------

resume_runs=$((runs + 2))
log "Resume: $resume_count present files ($resume_runs runs each)"
prog_resume=() floor_resume=() stack_resume=()
for ((i = 1; i <= resume_runs; i++)); do
    "$bench" folder-run --ca "$ca" "$work/resume" "$base/resume" >"$results/prog-resume-$i"
    expect "$(value "$results/prog-resume-$i" files)" "$resume_count" "the present files"
    expect "$(value "$results/prog-resume-$i" reports)" "$((resume_count - 1))" "the resume's progress reports"
    "$bench" resume-floor --ca "$ca" "$base/resume/zalvo-full/actualizacion/videos/list.txt" \
        "$work/resume/media/videos/" >"$results/floor-resume-$i"
    expect "$(value "$results/floor-resume-$i" present)" "$resume_count" "the floor's present files"
    prog_resume+=("$(value "$results/prog-resume-$i" folder_ms)")
    stack_resume+=("$(value "$results/prog-resume-$i" stack_bytes)")
    floor_resume+=("$(value "$results/floor-resume-$i" ms)")
done
m_prog_resume=$(median "${prog_resume[@]}")
m_floor_resume=$(median "${floor_resume[@]}")
max_stack_resume=$(printf '%s\n' "${stack_resume[@]}" | sort -g | tail -n 1)

# --- 4. playlist preparation ----------------------------------------------------------

log "Playlist preparation: $playlist_count playlists of $playlist_entries entries ($runs runs each)"
pl=$work/pl
reset_playlists() {
    rm -rf "$pl/temp" "$pl/smplayer"
    mkdir -p "$pl/temp" "$pl/smplayer/Playlists"
    cp -r "$work/playlists-source" "$pl/temp/pl_videos"
}
prog_pl=() floor_pl=()
for ((i = 1; i <= runs; i++)); do
    reset_playlists
    "$bench" playlists "$pl" >"$results/prog-pl-$i"
    rm -rf "$work/pl-prog-out" && cp -r "$pl/smplayer/Playlists" "$work/pl-prog-out"
    reset_playlists
    "$bench" playlist-floor "$pl" >"$results/floor-pl-$i"
    diff -rq "$work/pl-prog-out" "$pl/smplayer/Playlists" >/dev/null ||
        die "the prepared playlists differ from the floor's"
    prog_pl+=("$(value "$results/prog-pl-$i" ms)")
    floor_pl+=("$(value "$results/floor-pl-$i" ms)")
done
kept=$(cat "$work/pl-prog-out"/*.m3u | grep -c '/media/videos/' || true)
expect "$kept" "$((playlist_count * playlist_entries / 2))" "the entries kept"
m_prog_pl=$(median "${prog_pl[@]}")
m_floor_pl=$(median "${floor_pl[@]}")
pl_total=$((playlist_count * playlist_entries))

# --- 5. start-up ----------------------------------------------------------------------

log "Start-up: program against a minimal window ($startup_runs runs each, after one warm-up)"
st=$state/startup
mkdir -p "$st/tmp" "$st/cache" "$st/runtime"
: >"$state/run/program.log"
: >"$state/run/window.log"
chmod 700 "$st/runtime"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -dpi 96 -nolisten tcp 3>"$st/display" 2>"$st/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
    [[ -s $st/display ]] && break
    kill -0 "$xvfb_pid" 2>/dev/null || die "Xvfb ended: $(tail -n 3 "$st/xvfb.log")"
    sleep 0.1
done
[[ -s $st/display ]] || die "Xvfb did not start"
display=:$(head -n 1 "$st/display")

# The program runs in its own folder; only the executable is there.
startup_env=(env DISPLAY="$display" QT_QPA_PLATFORM=xcb TMPDIR="$st/tmp" XDG_CACHE_HOME="$st/cache"
    XDG_RUNTIME_DIR="$st/runtime" HOME="$st")
start_program() {
    rm -rf "$st/app" && mkdir -p "$st/app" && cp "$build/zalvo" "$st/app/zalvo"
    "${startup_env[@]}" "$build/bench/zalvo_bench_mapwait" --timeout 30 -- "$st/app/zalvo" 2>>"$state/run/program.log"
}
start_window() {
    "${startup_env[@]}" "$build/bench/zalvo_bench_mapwait" --timeout 30 -- "$build/bench/zalvo_bench_window" 2>>"$state/run/window.log"
}
# A start can fail for reasons of the machine, not of the program: for one, the single-instance
# key (ftok of a file in TMPDIR) may collide with a running copy elsewhere. Two tries each.
retry() { "$@" || { echo "bench: retrying $1" >&2; "$@"; }; }
retry start_program >/dev/null || die "the program mapped no window (see $state/run/program.log)"
retry start_window >/dev/null || die "the minimal window was not mapped (see $state/run/window.log)"
prog_start=() window_start=() prog_start_cpu=() window_start_cpu=()
for ((i = 1; i <= startup_runs; i++)); do
    retry start_program >"$results/prog-start-$i" || die "the program mapped no window (see $state/run/program.log)"
    retry start_window >"$results/window-start-$i" || die "the minimal window was not mapped (see $state/run/window.log)"
    prog_start+=("$(value "$results/prog-start-$i" ms)")
    prog_start_cpu+=("$(value "$results/prog-start-$i" cpu_ms)")
    window_start+=("$(value "$results/window-start-$i" ms)")
    window_start_cpu+=("$(value "$results/window-start-$i" cpu_ms)")
done
m_prog_start=$(median "${prog_start[@]}")
m_window_start=$(median "${window_start[@]}")
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

# --- table ----------------------------------------------------------------------------

mib=1048576
thr_prog=$(calc "%.0f" "$large_bytes / $mib / ($m_prog_large / 1000)")
thr_curl=$(calc "%.0f" "$large_bytes / $mib / ($m_curl_large / 1000)")
ratio_large=$(calc "%.2f" "$m_curl_large / $m_prog_large")
rss_delta=$(calc "%+.1f" "($m_prog_rss_large - $m_prog_rss_one) * 1024 / 1000000")
ratio_small=$(calc "%.2f" "$m_prog_small / $m_curl_small")
ratio_pl=$(calc "%.2f" "$m_prog_pl / $m_floor_pl")
ratio_start=$(calc "%.2f" "$m_prog_start / $m_window_start")
mb() { calc "%.1f" "$1 * 1024 / 1000000"; }
s() { calc "%.2f" "$1 / 1000"; }
eps() { calc "%.0f" "$pl_total / ($1 / 1000)"; }

table=$(cat <<EOF
| Benchmark | Program | Baseline | Result | Goal | Met |
| --- | --- | --- | --- | --- | --- |
| Large files, throughput (1 GiB) | $thr_prog MiB/s ($(s "$m_prog_large") s) | curl: $thr_curl MiB/s ($(s "$m_curl_large") s) | ${ratio_large}× curl's | ≥ 0.95× curl's | $(yes_no "$ratio_large >= 0.95") |
| Large files, peak RSS | 1 GiB: $(mb "$m_prog_rss_large") MB, 1 MiB: $(mb "$m_prog_rss_one") MB | curl: $(mb "$m_curl_rss_large") MB, $(mb "$m_curl_rss_one") MB | $rss_delta MB | within 10 MB | $(yes_no "$rss_delta <= 10 && $rss_delta >= -10") |
| Many small files ($small_count × 16 KiB, folder run) | $(s "$m_prog_small") s | curl, one connection: $(s "$m_curl_small") s | ${ratio_small}× curl's time | ≤ 1.3× | $(yes_no "$ratio_small <= 1.3") |
| Resume, $resume_count present files | $(s "$m_prog_resume") s, stack ≤ $(calc "%.1f" "$max_stack_resume / 1024") KiB | list + access(2) loop: $(s "$m_floor_resume") s | $(s "$m_prog_resume") s | < 0.5 s | $(yes_no "$m_prog_resume < 500") |
| Playlist preparation ($playlist_count × $playlist_entries entries) | $(eps "$m_prog_pl") entries/s ($(s "$m_prog_pl") s) | minimal loop: $(eps "$m_floor_pl") entries/s ($(s "$m_floor_pl") s) | ${ratio_pl}× the loop's time | ≤ 2× | $(yes_no "$ratio_pl <= 2") |
| Start-up to the login page | $(calc "%.0f" "$m_prog_start") ms | minimal Material window: $(calc "%.0f" "$m_window_start") ms | ${ratio_start}× | ≤ 1.3× | $(yes_no "$ratio_start <= 1.3") |
EOF
)

joined() { local IFS=' '; echo "$*"; }
raw=$(cat <<EOF
| Measurement (ms unless noted) | Runs |
| --- | --- |
| program, 1 GiB download, wall | $(joined "${prog_large[@]}") |
| curl, 1 GiB download, wall | $(joined "${curl_large[@]}") |
| program, 1 GiB download, processor time (s) | $(joined "${prog_cpu_large[@]}") |
| curl, 1 GiB download, processor time (s) | $(joined "${curl_cpu_large[@]}") |
| program, peak RSS 1 GiB / 1 MiB (KiB) | $(joined "${prog_rss_large[@]}") / $(joined "${prog_rss_one[@]}") |
| curl, peak RSS 1 GiB / 1 MiB (KiB) | $(joined "${curl_rss_large[@]}") / $(joined "${curl_rss_one[@]}") |
| program, folder run of $small_count files, wall | $(joined "${prog_small[@]}") |
| curl, $small_count files, wall | $(joined "${curl_small[@]}") |
| program, folder run of $small_count files, processor time (s) | $(joined "${prog_cpu_small[@]}") |
| curl, $small_count files, processor time (s) | $(joined "${curl_cpu_small[@]}") |
| program, resumed folder (list.txt fetch to folder end) | $(joined "${prog_resume[@]}") |
| program, resume stack depth (bytes) | $(joined "${stack_resume[@]}") |
| floor, list.txt GET + access(2) per name | $(joined "${floor_resume[@]}") |
| program, playlist preparation | $(joined "${prog_pl[@]}") |
| floor, playlist loop | $(joined "${floor_pl[@]}") |
| program, exec to window mapped | $(joined "${prog_start[@]}") |
| minimal window, exec to window mapped | $(joined "${window_start[@]}") |
| program, on-CPU time of its threads until mapped | $(joined "${prog_start_cpu[@]}") |
| minimal window, on-CPU time of its threads until mapped | $(joined "${window_start_cpu[@]}") |
EOF
)

echo
echo "$table"
echo

[[ $doc == - ]] && exit 0

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
ram=$(awk '/^MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)
qt=$(pkg-config --modversion Qt5Core 2>/dev/null || echo unknown)
nginx_version=$(nginx -v 2>&1 | sed 's/^nginx version: //')
curl_version=$(curl --version | head -n 1 | cut -d' ' -f1-2,5)
program="version $(sed -n 's/^project(zalvo VERSION \([0-9.]*\).*/\1/p' "$repo/CMakeLists.txt")"
if commit=$(git -C "$repo" rev-parse --short HEAD 2>/dev/null); then
    program="$program, commit $commit"
    [[ -z $(git -C "$repo" status --porcelain --untracked-files=no 2>/dev/null) ]] ||
        program="$program with local changes"
fi
{
    cat <<EOF
# Benchmarks

Generated by \`bench/run.sh\` on $(date -u +%Y-%m-%d). Every row below comes from the same
run of the script; each figure is the median of its runs (raw figures at the end).

## Machine

| | |
| --- | --- |
| Program | $program, Release build |
| CPU | $cpu, $(nproc) cores |
| RAM | $ram |
| Kernel | $(uname -sr) |
| Qt | $qt |
| Server | $nginx_version, TLS on 127.0.0.1, \`sendfile\` on, files in the page cache |
| Client baseline | $curl_version |
| Load average (1, 5, 15 min) | $load_before before the runs, $load_after after them |

## Results

$table

## What is measured

1. **Large files.** \`zalvo_bench download\` runs the program's \`Downloader\` on one URL in its
   own process (temporary \`TEMP.TMP\`, rename at the end); curl fetches the same URL with
   \`curl -o\`. Both trust the bench CA alone (\`--cacert\`; for the program the default
   TLS configuration's CA list), so neither loads the system roots. The time is the
   process's wall time, exec to exit, median of $runs runs each; throughput is 1 GiB over
   that time. Peak RSS is the process's maximum resident set size
   (\`/usr/bin/time -f %M\`) for the 1 GiB and for a 1 MiB file.
2. **Many small files.** \`zalvo_bench folder-run\` builds a \`MainController\` and calls
   \`startDownloadAt()\` on a pack whose \`videos/\` lists $small_count files of 16 KiB and whose
   \`pl_videos/\` list is empty: connectivity probe, \`list.txt\` fetch, existence test,
   \`TEMP.TMP\` and rename for every file, until \`signalFinishedDownload\`. Process wall time
   against one \`curl -K\` process fetching the same URLs (both lists included) over one
   connection.
3. **Resume.** The same folder run on a \`videos/\` folder of $resume_count files that are all
   present: from \`signalDownloadVideos\` (before its probe and \`list.txt\` fetch) to the next
   folder's start. The stack depth is the deepest frame reached by a file's completion,
   measured from the event loop's frame: it stays the same for 1 file or $resume_count. The
   floor is one \`list.txt\` GET and one \`access(2)\` per name.
4. **Playlist preparation.** \`ToolsThread\` operation 1 (\`setOperation(1)\`, \`start()\` to
   \`signalFinishCopy\`) on $playlist_count playlists of $playlist_entries media entries each,
   each entry preceded by its \`#EXTINF\` line (CR LF), half of the media files present; the
   rewritten playlists are copied to \`./smplayer/Playlists/\`. The floor is a plain C++ loop
   (stdio, \`getline\`, \`access(2)\`, \`read\`/\`write\` copy) doing the same work on the same
   files; the script checks that both produce identical playlists. Entries per second count
   media entries ($pl_total per run).
5. **Start-up.** Under \`Xvfb -screen 0 1920x1080x24 -dpi 96\` (no window manager), the time
   from exec to the X server's MapNotify for the process's window (\`zalvo_bench_mapwait\`
   waits for the event instead of polling like \`xdotool search --sync\`). The program
   (\`PROBE_HOST=127.0.0.1\`) runs alone in an empty folder: no maintenance tool, no saved
   user, so it opens the login page. The baseline \`zalvo_bench_window\` is a Material
   \`ApplicationWindow\` of the same size with one label, started the same way. Both
   share a warm QML and font cache. One warm-up run each, then $startup_runs alternating
   runs. The raw figures also give the time the process's threads spent on a CPU until the
   window was mapped, which depends less on the load of the machine than the wall time.

## Reproduce

\`\`\`sh
# the build dependencies of scripts/common.sh, and:
apt-get install -y nginx curl openssl xvfb libxcb1-dev iputils-ping time
bench/run.sh    # builds build-bench (Release, -DZALVO_BUILD_BENCH=ON -DPROBE_HOST=127.0.0.1)
\`\`\`

The script makes its own CA and nginx instance on 127.0.0.1:$port (\`BENCH_PORT\`), generates
its data in \`.run/bench/\` (up to 2.2 GB while it runs), deletes it at the end and takes
one to two minutes. The machine is best left otherwise idle: with few cores the program's
network thread, its main thread and nginx compete for the CPUs, and a busy machine moves
the wall times by tens of percent from one run to the next.
\`BENCH_RUNS\` (default 5) and \`BENCH_STARTUP_RUNS\` (default 15) set the number of runs.

## Raw figures

$raw
EOF
    # Profiles and the figures before and after each fix, kept by hand.
    if [[ -s $repo/bench/findings.md ]]; then
        echo
        cat "$repo/bench/findings.md"
    fi
} >"$doc"
log "Wrote $doc"
