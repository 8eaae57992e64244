#!/usr/bin/env bash
# Benchmarks of the program against curl and against hand-written floors of the same work.
# Builds what it needs, serves generated files from its own nginx on 127.0.0.1 over HTTPS,
# measures every row in one run, prints the table and writes docs/benchmarks.md.
# Run on demand; CI does not run it.
#
#   bench/run.sh
#
# Environment: BENCH_BUILD_DIR (default build-bench), BENCH_PORT (18480; the next four ports
# are used too), BENCH_RUNS (5), BENCH_USER_RUNS (3: the rows of the program with its window),
# BENCH_STARTUP_RUNS (15), BENCH_JOBS (build jobs, 2), BENCH_DOC (docs/benchmarks.md; "-"
# writes none).
set -euo pipefail
export LC_ALL=C

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BENCH_BUILD_DIR:-$repo/build-bench}
port=${BENCH_PORT:-18480}
drop_port=$((port + 1))
# The local services the installed program is built against, and nginx behind the delaying
# proxy for the pack row's added round trip.
membership_port=$((port + 2))
content_port=$((port + 3))
backend_port=$((port + 4))
runs=${BENCH_RUNS:-5}
user_runs=${BENCH_USER_RUNS:-3}
startup_runs=${BENCH_STARTUP_RUNS:-15}
doc=${BENCH_DOC:-$repo/docs/benchmarks.md}
state=$repo/.run/bench
py=/usr/bin/python3
started=$EPOCHSECONDS

large_bytes=$((1024 * 1024 * 1024))
small_count=2000
small_size=16384
resume_count=20000
added_rtt_ms=20
cut_every=50000000
kill_step=5000000
playlist_count=200
playlist_entries=1000
shm_key=MyApplicationKey

die() { echo "bench: $*" >&2; exit 1; }
log() { printf '\033[1m==> %s\033[0m\n' "$*" >&2; }

# The download tools a user would pick instead, installed when missing (as root).
if ! command -v aria2c >/dev/null || ! command -v wget2 >/dev/null; then
    [[ $(id -u) == 0 ]] || die "aria2c and wget2 are missing (apt-get install aria2 wget2)"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq aria2 wget2 >/dev/null ||
        die "apt-get install aria2 wget2 failed"
fi
for tool in cmake ninja nginx curl aria2c wget2 openssl ffmpeg Xvfb xdotool ping yes cmp /usr/bin/time "$py"; do
    command -v "$tool" >/dev/null ||
        die "$tool is missing (apt-get install nginx curl aria2 wget2 openssl ffmpeg xvfb xdotool iputils-ping time)"
done
[[ $port =~ ^[0-9]+$ ]] || die "bad BENCH_PORT: $port"
((runs >= 1 && user_runs >= 1 && startup_runs >= 1)) ||
    die "BENCH_RUNS, BENCH_USER_RUNS and BENCH_STARTUP_RUNS must be at least 1"
for p in "$port" "$drop_port" "$membership_port" "$content_port" "$backend_port"; do
    if (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then
        die "port $p is in use; set BENCH_PORT"
    fi
done

# --- clean-up -------------------------------------------------------------------------

nginx_pid=""
xvfb_pid=""
proxy_pid=""
hog_pid=""
cleanup() {
    set +e
    [[ -n $hog_pid ]] && kill -TERM "$hog_pid" 2>/dev/null && wait "$hog_pid" 2>/dev/null
    [[ -n $proxy_pid ]] && kill -TERM "$proxy_pid" 2>/dev/null && wait "$proxy_pid" 2>/dev/null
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
    [[ -n ${services+set} ]] && "${services[@]}" stop >/dev/null 2>&1
    rm -rf "$state/www" "$state/work" "$state/startup" "$state/results" "$state/user"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- build ----------------------------------------------------------------------------

# The program is built against local services of its own (their CA is compiled in), so
# that the installed program with its window can run a first start here.
services=(env ZALVO_SERVICES_DIR="$state/services" ZALVO_MEMBERSHIP_PORT="$membership_port"
    ZALVO_CONTENT_PORT="$content_port" "$repo/scripts/services")
"${services[@]}" setup >/dev/null || die "scripts/services setup failed"
log "Building in $build"
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZALVO_BUILD_BENCH=ON \
    -DZALVO_BUILD_TESTS=OFF -DPROBE_HOST=127.0.0.1 \
    -DMEMBERSHIP_BASE_URL="https://127.0.0.1:$membership_port" \
    -DCONTENT_BASE_URL="https://127.0.0.1:$content_port" \
    -DTRUSTED_CA_FILE="$state/services/ca/ca.pem" >/dev/null
cmake --build "$build" --parallel "${BENCH_JOBS:-2}" --target zalvo zalvo_bench zalvo_bench_window zalvo_bench_mapwait \
    zalvo_bench_proxy >/dev/null
bench=$build/bench/zalvo_bench
proxy=$build/bench/zalvo_bench_proxy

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
# Written back now, not during the first rounds.
sync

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
    # What every request sent: the byte counts of the resume and drop rows.
    log_format bench '\$connection \$status \$body_bytes_sent "\$http_range" \$request_uri';
    access_log "$state/run/access.log" bench;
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
        listen 127.0.0.1:$port ssl http2;
        ssl_certificate "$state/ca/server.pem";
        ssl_certificate_key "$state/ca/server.key";
        root "$www";
    }
    # Behind the cutting proxy: a send buffer of fixed size, so that what the log counts as
    # sent but a cut throws away stays near what a real link holds in flight.
    server {
        listen 127.0.0.1:$drop_port ssl http2 sndbuf=128k;
        ssl_certificate "$state/ca/server.pem";
        ssl_certificate_key "$state/ca/server.key";
        root "$www";
    }
}
EOF
nginx -t -q -p "$state/run/" -c "$state/run/nginx.conf" -e "$state/run/error.log" ||
    die "nginx refused $state/run/nginx.conf"
: >"$state/run/access.log"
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

errors=$state/run/stderr.log
: >"$errors"

# measure OUT COMMAND...: COMMAND's output in OUT, followed by its process's wall time
# (wall=, ms), processor time (cpu=, user + system seconds) and peak RSS (rss_kb=).
measure() {
    local out=$1 t0 t1
    shift
    t0=$EPOCHREALTIME
    /usr/bin/time -f $'cpu=%U %S\nrss_kb=%M' -o "$out.time" "$@" >"$out" 2>>"$errors" ||
        die "failed: $* (see $errors)"
    t1=$EPOCHREALTIME
    awk -v a="$t0" -v b="$t1" 'BEGIN { printf "wall=%.3f\n", (b - a) * 1000 }' >>"$out"
    awk '/^cpu=/ { split(substr($0, 5), t, " "); printf "cpu=%.2f\n", t[1] + t[2]; next } { print }' \
        "$out.time" >>"$out"
}
# value FILE KEY
value() { sed -n "s/^$2=//p" "$1" | tail -n 1; }
# series PREFIX KEY: KEY of the results PREFIX-1 … PREFIX-$runs
series() {
    local i
    for ((i = 1; i <= runs; i++)); do value "$results/$1-$i" "$2"; done | paste -sd ' '
}
# ratios FORMAT EXPRESSION PREFIX_A PREFIX_B KEY: per run, EXPRESSION of a (PREFIX_A's KEY)
# and b (PREFIX_B's KEY)
ratios() {
    local i
    for ((i = 1; i <= runs; i++)); do
        awk -v a="$(value "$results/$3-$i" "$5")" -v b="$(value "$results/$4-$i" "$5")" \
            "BEGIN { printf \"$1\n\", $2 }"
    done | paste -sd ' '
}
# median VALUES...
median() { printf '%s\n' $* | sort -g | awk '{ v[NR] = $1 } END { printf "%.3f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# calc FORMAT EXPRESSION: awk arithmetic, printed with the given format
calc() { awk "BEGIN { printf \"$1\", $2 }"; }
yes_no() { awk "BEGIN { print ($1) ? \"yes\" : \"**no**\" }"; }
expect() { [[ $1 == "$2" ]] || die "$3: expected $2, got $1"; }

access_log=$state/run/access.log
# log_mark: the access log's length now; log_bytes MARK TAG: body bytes sent for the requests
# logged since MARK whose address ends in "?TAG"; log_requests MARK TAG: their number.
log_mark() { stat -c %s "$access_log"; }
log_lines() {
    tail -c +$(($1 + 1)) "$access_log" |
        awk -v tag="?$2" 'length($NF) >= length(tag) && substr($NF, length($NF) - length(tag) + 1) == tag'
}
log_bytes() { log_lines "$1" "$2" | awk '{ s += $3 } END { printf "%d", s }'; }
log_requests() { log_lines "$1" "$2" | wc -l; }
# log_wait MARK TAG COUNT: waits (up to 10 s) until COUNT requests with TAG are logged since
# MARK: nginx logs a request when it ends, which for a client that vanished is a little later.
log_wait() {
    local _
    for _ in $(seq 200); do
        (($(log_requests "$1" "$2") >= $3)) && return 0
        sleep 0.05
    done
    die "nginx did not log the requests of $2"
}

# start_proxy ARGUMENTS...: a zalvo_bench_proxy in front of nginx; sets proxy_port.
start_proxy() {
    rm -f "$state/run/proxy.port"
    "$proxy" --listen 0 --ready-file "$state/run/proxy.port" --lifetime 3600 "$@" \
        >"$state/run/proxy.out" 2>>"$errors" &
    proxy_pid=$!
    local _
    for _ in $(seq 100); do
        [[ -s $state/run/proxy.port ]] && break
        kill -0 "$proxy_pid" 2>/dev/null || die "the proxy ended (see $errors)"
        sleep 0.05
    done
    proxy_port=$(cat "$state/run/proxy.port")
}
# stop_proxy OUT: ends it and keeps its counters in OUT.
stop_proxy() {
    kill -TERM "$proxy_pid" && wait "$proxy_pid" || true
    proxy_pid=""
    cp "$state/run/proxy.out" "$1"
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)

# --- 1. large files -------------------------------------------------------------------

dl=$work/large-out
mkdir -p "$dl"
# large_round PREFIX I: one 1 GiB download by curl and one by the program, in turns first.
large_round() {
    local prefix=$1 i=$2 who
    for who in $( ((i % 2)) && echo curl prog || echo prog curl); do
        rm -f "$dl"/*
        if [[ $who == curl ]]; then
            measure "$results/$prefix-curl-$i" curl -sS --fail --max-time 300 --cacert "$ca" \
                -o "$dl/big.bin" "$base/large/big.bin"
            expect "$(stat -c %s "$dl/big.bin")" "$large_bytes" "curl's download"
        else
            measure "$results/$prefix-prog-$i" "$bench" download --ca "$ca" "$dl/" "$base/large/big.bin"
            expect "$(value "$results/$prefix-prog-$i" bytes)" "$large_bytes" "the program's download"
            if ((i == 1)); then
                cmp -s "$dl/big.bin" "$www/large/big.bin" || die "the program's download differs from the file served"
            fi
        fi
    done
    rm -f "$dl"/*
}

log "Large files: 1 GiB, program against curl ($runs rounds)"
for ((i = 1; i <= runs; i++)); do
    large_round large "$i"
done
# The same with one processor's worth of other work on the machine.
log "Large files on a busy machine: the same with yes(1) running ($runs rounds)"
yes >/dev/null &
hog_pid=$!
for ((i = 1; i <= runs; i++)); do
    large_round busy "$i"
done
kill -TERM "$hog_pid"
wait "$hog_pid" 2>/dev/null || true
hog_pid=""
for ((i = 1; i <= runs; i++)); do
    rm -f "$dl"/*
    measure "$results/one-prog-$i" "$bench" download --ca "$ca" "$dl/" "$base/large/one.bin"
    rm -f "$dl"/*
    measure "$results/one-curl-$i" curl -sS --fail --max-time 300 --cacert "$ca" -o "$dl/one.bin" "$base/large/one.bin"
done
rm -rf "$dl"
# Throughput ratios, program over curl, per round.
ratio_large_runs=$(ratios "%.3f" "a / b" large-curl large-prog wall)
ratio_busy_runs=$(ratios "%.3f" "a / b" busy-curl busy-prog wall)
m_ratio_large=$(median "$ratio_large_runs")
m_ratio_busy=$(median "$ratio_busy_runs")
m_prog_large=$(median "$(series large-prog wall)")
m_curl_large=$(median "$(series large-curl wall)")
m_prog_busy=$(median "$(series busy-prog wall)")
m_curl_busy=$(median "$(series busy-curl wall)")
m_prog_rss_large=$(median "$(series large-prog rss_kb)")
m_prog_rss_one=$(median "$(series one-prog rss_kb)")
m_curl_rss_large=$(median "$(series large-curl rss_kb)")
m_curl_rss_one=$(median "$(series one-curl rss_kb)")

# --- 2. many small files --------------------------------------------------------------

# small_round PREFIX I BASE CONFIG: curl -K CONFIG and a folder run of BASE, in turns first.
small_round() {
    local prefix=$1 i=$2 url=$3 config=$4 who
    for who in $( ((i % 2)) && echo curl prog || echo prog curl); do
        if [[ $who == curl ]]; then
            rm -rf "$work/curl-small" && mkdir -p "$work/curl-small"
            measure "$results/$prefix-curl-$i" curl -sS --fail --max-time 600 --cacert "$ca" -K "$config"
            expect "$(find "$work/curl-small" -name 'clip_*' | wc -l)" "$small_count" "curl's files"
        else
            rm -rf "$work/small" && mkdir -p "$work/small"
            measure "$results/$prefix-prog-$i" "$bench" folder-run --ca "$ca" "$work/small" "$url"
            expect "$(value "$results/$prefix-prog-$i" files)" "$small_count" "the folder run's files"
        fi
    done
    diff -rq "$work/curl-small" "$work/small/media/videos" -x '*list.txt' -x '.*' >/dev/null ||
        die "the folder run's files differ from curl's"
}

log "Many small files: $small_count x $small_size bytes, folder run against curl ($runs rounds)"
for ((i = 1; i <= runs; i++)); do
    small_round small "$i" "$base/small" "$work/curl-small.cfg"
done

log "Many small files, $added_rtt_ms ms added to every round trip by a proxy ($runs rounds)"
start_proxy --target "$port" --rtt-ms "$added_rtt_ms"
sed "s|https://127.0.0.1:$port/|https://127.0.0.1:$proxy_port/|" "$work/curl-small.cfg" >"$work/curl-small-rtt.cfg"
for ((i = 1; i <= runs; i++)); do
    small_round rtt "$i" "https://127.0.0.1:$proxy_port/small" "$work/curl-small-rtt.cfg"
done
stop_proxy "$results/rtt-proxy"
rm -rf "$work/curl-small" "$work/small"
ratio_small_runs=$(ratios "%.3f" "a / b" small-prog small-curl wall)
ratio_rtt_runs=$(ratios "%.3f" "a / b" rtt-prog rtt-curl wall)
m_ratio_small=$(median "$ratio_small_runs")
m_ratio_rtt=$(median "$ratio_rtt_runs")
m_prog_small=$(median "$(series small-prog wall)")
m_curl_small=$(median "$(series small-curl wall)")
m_prog_rtt=$(median "$(series rtt-prog wall)")
m_curl_rtt=$(median "$(series rtt-curl wall)")

# --- 3. resume after a kill -----------------------------------------------------------

log "Resume: 1 GiB, the program killed at half, then run again ($runs rounds)"
kd=$work/killed
for ((i = 1; i <= runs; i++)); do
    rm -rf "$kd" && mkdir -p "$kd"
    url="$base/large/big.bin?kill=$i"
    mark=$(log_mark)
    status=0
    # About half: each run a little later, so that the kills meet the writing at different
    # points. In a subshell that waits for it, so that the shell's report of the kill goes to
    # the log.
    ("$bench" queue-download --ca "$ca" --kill-at $((large_bytes / 2 + (i - 1) * kill_step)) "$kd/" "$url" \
        >"$results/kill-first-$i"; exit $?) 2>>"$errors" || status=$?
    expect "$status" 137 "the first run's end (SIGKILL)"
    partial=$(find "$kd" -path '*/.partial/*' -type f -printf '%s\n' | sort -g | tail -n 1)
    record=$(find "$kd" -path '*/.partial/*' -type f -name '*.resume' -exec sed -n 's/^length=//p' {} + | tail -n 1)
    log_wait "$mark" "kill=$i" 1
    mark=$(log_mark)
    measure "$results/kill-second-$i" "$bench" queue-download --ca "$ca" "$kd/" "$url"
    expect "$(value "$results/kill-second-$i" files)" 1 "the resumed file"
    expect "$(value "$results/kill-second-$i" bytes)" "$large_bytes" "the resumed file's size"
    if ((i == 1)); then
        cmp -s "$kd/big.bin" "$www/large/big.bin" || die "the resumed file differs from the file served"
    fi
    log_wait "$mark" "kill=$i" 1
    sent=$(log_bytes "$mark" "kill=$i")
    {
        echo "partial=$partial"
        echo "record=${record:-0}"
        echo "missing=$((large_bytes - partial))"
        echo "sent=$sent"
        echo "requests=$(log_requests "$mark" "kill=$i")"
        calc "extra=%.3f\n" "($sent - ($large_bytes - $partial)) * 100 / ($large_bytes - $partial)"
    } >"$results/kill-$i"
done
rm -rf "$kd"
m_kill_extra=$(median "$(series kill extra)")
max_kill_extra=$(series kill extra | tr ' ' '\n' | sort -g | tail -n 1)
m_kill_partial=$(median "$(series kill partial)")
m_kill_sent=$(median "$(series kill sent)")
m_kill_missing=$(median "$(series kill missing)")
m_kill_wall=$(median "$(series kill-second wall)")

# --- 4. a drop every 50 MB ------------------------------------------------------------

log "Drops: 1 GiB through a proxy that cuts every connection after $cut_every bytes ($runs rounds)"
dd=$work/drops
# What the proxy itself costs: curl through it, nothing cut.
mkdir -p "$dd"
start_proxy --target "$drop_port"
for ((i = 1; i <= runs; i++)); do
    rm -f "$dd"/*
    measure "$results/proxied-curl-$i" curl -sS --fail --max-time 300 --cacert "$ca" \
        -o "$dd/big.bin" "https://127.0.0.1:$proxy_port/large/big.bin"
done
stop_proxy "$results/proxied-proxy"
m_proxied_curl=$(median "$(series proxied-curl wall)")
for ((i = 1; i <= runs; i++)); do
    rm -rf "$dd" && mkdir -p "$dd"
    start_proxy --target "$drop_port" --cut-after "$cut_every"
    url="https://127.0.0.1:$proxy_port/large/big.bin?drop=$i"
    mark=$(log_mark)
    measure "$results/drop-prog-$i" "$bench" queue-download --ca "$ca" "$dd/" "$url"
    stop_proxy "$results/drop-proxy-$i"
    complete=$(value "$results/drop-prog-$i" files)
    if [[ $complete == 1 ]]; then
        expect "$(value "$results/drop-prog-$i" bytes)" "$large_bytes" "the file fetched through drops"
        if ((i == 1)); then
            cmp -s "$dd/big.bin" "$www/large/big.bin" || die "the file fetched through drops differs from the file served"
        fi
    fi
    log_wait "$mark" "drop=$i" 1
    sleep 0.2
    {
        echo "complete=${complete:-0}"
        echo "sent=$(log_bytes "$mark" "drop=$i")"
        echo "requests=$(log_requests "$mark" "drop=$i")"
        echo "cuts=$(value "$results/drop-proxy-$i" cuts)"
    } >"$results/drop-$i"

    # curl has no resuming retry of its own: a shell loop runs curl -C - until it succeeds.
    rm -rf "$dd" && mkdir -p "$dd"
    start_proxy --target "$drop_port" --cut-after "$cut_every"
    url="https://127.0.0.1:$proxy_port/large/big.bin?curldrop=$i"
    mark=$(log_mark)
    t0=$EPOCHREALTIME
    tries=1
    until curl -sS --fail --max-time 300 --cacert "$ca" -C - -o "$dd/big.bin" "$url" 2>>"$errors"; do
        ((tries++ < 100)) || die "curl did not get through the drops"
    done
    t1=$EPOCHREALTIME
    stop_proxy "$results/drop-curl-proxy-$i"
    expect "$(stat -c %s "$dd/big.bin")" "$large_bytes" "curl's file fetched through drops"
    log_wait "$mark" "curldrop=$i" "$tries"
    {
        calc "wall=%.3f\n" "($t1 - $t0) * 1000"
        echo "tries=$tries"
        echo "sent=$(log_bytes "$mark" "curldrop=$i")"
    } >"$results/drop-curl-$i"
done
rm -rf "$dd"
drop_complete=$(series drop complete | tr ' ' '\n' | grep -c '^1$' || true)
drop_extra_runs=$(for ((i = 1; i <= runs; i++)); do calc "%.3f\n" "($(value "$results/drop-$i" sent) - $large_bytes) * 100 / $large_bytes"; done | paste -sd ' ')
drop_curl_extra_runs=$(for ((i = 1; i <= runs; i++)); do calc "%.3f\n" "($(value "$results/drop-curl-$i" sent) - $large_bytes) * 100 / $large_bytes"; done | paste -sd ' ')
m_drop_extra=$(median "$drop_extra_runs")
m_drop_curl_extra=$(median "$drop_curl_extra_runs")
m_drop_wall=$(median "$(series drop-prog wall)")
m_drop_curl_wall=$(median "$(series drop-curl wall)")
m_drop_requests=$(median "$(series drop requests)")
m_drop_sent=$(median "$(series drop sent)")

# --- 5. present files -----------------------------------------------------------------

resume_runs=$((runs + 2))
log "Present files: $resume_count files already there ($resume_runs runs each)"
prog_resume=() floor_resume=() stack_resume=()
for ((i = 1; i <= resume_runs; i++)); do
    "$bench" folder-run --ca "$ca" "$work/resume" "$base/resume" >"$results/prog-resume-$i" 2>>"$errors"
    expect "$(value "$results/prog-resume-$i" files)" "$resume_count" "the present files"
    # Progress reaches the window at most ten times a second, the folder's end always: that
    # last report is where nested completions would run deepest.
    (($(value "$results/prog-resume-$i" reports) >= 1)) || die "the present files: no progress report"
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

# --- 6. playlist preparation ----------------------------------------------------------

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
pack_desc="12 × 40 MiB + 300 × 32 KiB, both packs"

# --- 6b. the installation's files checked at start ---------------------------------------

log "Installation check: $resume_count recorded files ($runs runs)"
held=() floor_held=()
for ((i = 1; i <= runs; i++)); do
    "$bench" held-check "$work/held" "$resume_count" >"$results/held-$i" ||
        die "the recorded files were not all found"
    held+=("$(value "$results/held-$i" ms)")
    floor_held+=("$(value "$results/held-$i" floor_ms)")
done
m_held=$(median "${held[@]}")
m_floor_held=$(median "${floor_held[@]}")

# --- 7. start-up ----------------------------------------------------------------------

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
kill -TERM "$xvfb_pid" 2>/dev/null
wait "$xvfb_pid" 2>/dev/null || true
xvfb_pid=""

# --- 8. what a user runs: the installed program with its window ---------------------------

log "The installed program with its window: 1 GiB against curl -o, a first start on a pack against curl, aria2c and wget2 ($user_runs rounds each)"
"$py" "$repo/bench/userrun.py" --build "$build" --state "$state/user" --results "$results" \
    --ca-dir "$state/services/ca" --membership-port "$membership_port" \
    --content-port "$content_port" --backend-port "$backend_port" --proxy "$proxy" \
    --large-file "$www/large/big.bin" --runs "$user_runs" --rtt-ms "$added_rtt_ms" 2>>"$errors" ||
    die "the rows of the program with its window failed (see $errors)"
rm -rf "$state/user"
# user_series PREFIX KEY: like series, over the user rows' rounds
user_series() {
    local i
    for ((i = 1; i <= user_runs; i++)); do value "$results/$1-$i" "$2"; done | paste -sd ' '
}
# spread VALUES...: "min to max"
spread() { printf '%s\n' $* | sort -g | awk 'NR == 1 { a = $1 } { b = $1 } END { printf "%.2f to %.2f", a, b }'; }
# best_durable ROW I: the fastest peer of round I, to exit plus sync
best_durable() {
    local who
    for who in curl aria2 wget2; do value "$results/$1-$who-$2" durable; done | sort -g | head -n 1
}
# pack_ratios ROW: per round, the program's time over the best durable peer's
pack_ratios() {
    local i
    for ((i = 1; i <= user_runs; i++)); do
        calc "%.3f\n" "$(value "$results/$1-prog-$i" wall) / $(best_durable "$1" "$i")"
    done | paste -sd ' '
}
window_ratio_runs=$(for ((i = 1; i <= user_runs; i++)); do
    calc "%.3f\n" "$(value "$results/window-curl-$i" wall) / $(value "$results/window-prog-$i" wall)"
done | paste -sd ' ')
cpu_ratio_runs=$(for ((i = 1; i <= user_runs; i++)); do
    calc "%.3f\n" "$(value "$results/window-prog-$i" cpu) / $(value "$results/window-curl-$i" cpu)"
done | paste -sd ' ')
pack_ratio_runs=$(pack_ratios pack)
delayed_ratio_runs=$(pack_ratios delayed)
render_runs=$(user_series window-prog render_cpu)
m_window_ratio=$(median "$window_ratio_runs")
m_cpu_ratio=$(median "$cpu_ratio_runs")
m_pack_ratio=$(median "$pack_ratio_runs")
m_delayed_ratio=$(median "$delayed_ratio_runs")
m_render=$(median "$render_runs")
# peer_cell ROW WHO: "exit / exit + sync" medians in seconds
peer_cell() {
    calc "%.2f" "$(median "$(user_series "$1-$2" wall)") / 1000"
    printf ' / '
    calc "%.2f s" "$(median "$(user_series "$1-$2" durable)") / 1000"
}
user_cell() { calc "%.2f s" "$(median "$(user_series "$1-prog" wall)") / 1000"; }
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

# --- table ----------------------------------------------------------------------------

mib=1048576
mb() { calc "%.1f" "$1 * 1024 / 1000000"; }
s() { calc "%.2f" "$1 / 1000"; }
x() { calc "%.2f" "$1"; }
thr() { calc "%.0f" "$large_bytes / $mib / ($1 / 1000)"; }
decimal_mb() { calc "%.1f" "$1 / 1000000"; }
eps() { calc "%.0f" "$pl_total / ($1 / 1000)"; }
rss_delta=$(calc "%+.1f" "($m_prog_rss_large - $m_prog_rss_one) * 1024 / 1000000")
ratio_pl=$(calc "%.2f" "$m_prog_pl / $m_floor_pl")
ratio_start=$(calc "%.2f" "$m_prog_start / $m_window_start")
drop_met=$(yes_no "$drop_complete == $runs && $m_drop_extra <= 5")
if ((drop_complete == runs)); then
    drop_cell="complete in every run, $(calc "%+.2f" "$m_drop_extra") % sent, $(s "$m_drop_wall") s"
    drop_result="$(calc "%+.2f" "$m_drop_extra") %"
else
    drop_cell="complete in $drop_complete of $runs runs; $(calc "%.0f" "$m_drop_requests") requests, $(decimal_mb "$m_drop_sent") MB sent, $(s "$m_drop_wall") s"
    drop_result="gave up in $((runs - drop_complete)) of $runs runs"
fi

table=$(cat <<EOF
| Benchmark | Program | Baseline | Result | Goal | Met |
| --- | --- | --- | --- | --- | --- |
| First start on a pack, loopback ($pack_desc) | $(user_cell pack) | to exit / exit + sync: curl $(peer_cell pack curl), aria2c $(peer_cell pack aria2), wget2 $(peer_cell pack wget2) | $(x "$m_pack_ratio")× the best durable peer's time ($(spread $pack_ratio_runs)) | ≤ 0.9× | $(yes_no "$m_pack_ratio <= 0.9") |
| First start on a pack, $added_rtt_ms ms added to every round trip | $(user_cell delayed) | curl $(peer_cell delayed curl), aria2c $(peer_cell delayed aria2), wget2 $(peer_cell delayed wget2) | $(x "$m_delayed_ratio")× ($(spread $delayed_ratio_runs)) | ≤ 0.9× | $(yes_no "$m_delayed_ratio <= 0.9") |
| 1 GiB, the installed program with its window | $(thr "$(median "$(user_series window-prog wall)")") MiB/s | curl -o: $(thr "$(median "$(user_series window-curl wall)")") MiB/s | $(x "$m_window_ratio")× curl's throughput ($(spread $window_ratio_runs)) | ≥ 1.1× | $(yes_no "$m_window_ratio >= 1.1") |
| Rendering threads during that download (llvmpipe, scene graph) | $(calc "%.2f" "$m_render") core-seconds ($(spread $render_runs)) | | $(calc "%.2f" "$m_render") core-s | ≤ 0.2 | $(yes_no "$m_render <= 0.2") |
| Processor time per GiB, program with its window / curl | $(calc "%.2f" "$(median "$(user_series window-prog cpu)")") s | curl: $(calc "%.2f" "$(median "$(user_series window-curl cpu)")") s | $(x "$m_cpu_ratio")× ($(spread $cpu_ratio_runs)) | ≤ 1.0× | $(yes_no "$m_cpu_ratio <= 1.0") |
| Large file, engine alone (1 GiB, headless) | $(thr "$m_prog_large") MiB/s ($(s "$m_prog_large") s) | curl: $(thr "$m_curl_large") MiB/s ($(s "$m_curl_large") s) | $(x "$m_ratio_large")× curl's ($(spread $ratio_large_runs)) | | |
| Large file, engine alone on a busy machine | $(thr "$m_prog_busy") MiB/s ($(s "$m_prog_busy") s) | curl: $(thr "$m_curl_busy") MiB/s ($(s "$m_curl_busy") s) | $(x "$m_ratio_busy")× curl's ($(spread $ratio_busy_runs)) | | |
| Large file, peak RSS | 1 GiB: $(mb "$m_prog_rss_large") MB ($(spread "$(series large-prog rss_kb)") KiB), 1 MiB: $(mb "$m_prog_rss_one") MB | curl: $(mb "$m_curl_rss_large") MB, $(mb "$m_curl_rss_one") MB | $rss_delta MB | within 10 MB | $(yes_no "$rss_delta <= 10 && $rss_delta >= -10") |
| Many small files ($small_count × 16 KiB, folder run) | $(s "$m_prog_small") s | curl, one connection: $(s "$m_curl_small") s | $(x "$m_ratio_small")× curl's time | ≤ 0.8× | $(yes_no "$m_ratio_small <= 0.8") |
| Many small files, $added_rtt_ms ms added to every round trip | $(s "$m_prog_rtt") s | curl, one connection: $(s "$m_curl_rtt") s | $(x "$m_ratio_rtt")× curl's time | ≤ 0.35× | $(yes_no "$m_ratio_rtt <= 0.35") |
| Resume after a kill at about half (1 GiB) | second run: $(decimal_mb "$m_kill_sent") MB sent for $(decimal_mb "$m_kill_missing") MB missing; worst run $(calc "%+.2f" "$max_kill_extra") % | | $(calc "%+.2f" "$m_kill_extra") % | ≤ +1 % | $(yes_no "$m_kill_extra <= 1") |
| A drop every $(decimal_mb "$cut_every") MB (1 GiB) | $drop_cell | curl -C - in a loop: $(calc "%+.2f" "$m_drop_curl_extra") % sent, $(s "$m_drop_curl_wall") s | $drop_result | completes, ≤ +5 % | $drop_met |
| Installation check at start ($resume_count recorded files) | $(calc "%.0f" "$m_held") ms | stat(2) loop: $(calc "%.0f" "$m_floor_held") ms | $(calc "%.0f" "$m_held") ms | < 100 ms | $(yes_no "$m_held < 100") |
| Present files ($resume_count, folder run) | $(s "$m_prog_resume") s, stack ≤ $(calc "%.1f" "$max_stack_resume / 1024") KiB | list + access(2) loop: $(s "$m_floor_resume") s | $(s "$m_prog_resume") s | < 0.5 s | $(yes_no "$m_prog_resume < 500") |
| Playlist preparation ($playlist_count × $playlist_entries entries) | $(eps "$m_prog_pl") entries/s ($(s "$m_prog_pl") s) | minimal loop: $(eps "$m_floor_pl") entries/s ($(s "$m_floor_pl") s) | ${ratio_pl}× the loop's time | ≤ 2× | $(yes_no "$ratio_pl <= 2") |
| Start-up to the login page | $(calc "%.0f" "$m_prog_start") ms ($(spread "${prog_start[@]}")) | minimal Material window: $(calc "%.0f" "$m_window_start") ms ($(spread "${window_start[@]}")) | ${ratio_start}× | ≤ 1.3× | $(yes_no "$ratio_start <= 1.3") |
EOF
)

joined() { local IFS=' '; echo "$*"; }
raw=$(cat <<EOF
| Measurement (ms unless noted), one figure per run | Runs |
| --- | --- |
| window: program, 1 GiB, request to file in place | $(user_series window-prog wall) |
| window: curl -o, 1 GiB, wall | $(user_series window-curl wall) |
| window: program's threads during the download (core-seconds, largest first), round 1 | $(value "$results/window-prog-1" threads) |
| window: rendering threads (core-seconds) | $render_runs |
| window: program / curl processor time (s) | $(user_series window-prog cpu) / $(user_series window-curl cpu) |
| pack, loopback: program, first content request to content record | $(user_series pack-prog wall) |
| pack, loopback: curl / aria2c / wget2 to exit | $(user_series pack-curl wall) / $(user_series pack-aria2 wall) / $(user_series pack-wget2 wall) |
| pack, loopback: curl / aria2c / wget2 to exit + sync | $(user_series pack-curl durable) / $(user_series pack-aria2 durable) / $(user_series pack-wget2 durable) |
| pack, +$added_rtt_ms ms: program | $(user_series delayed-prog wall) |
| pack, +$added_rtt_ms ms: curl / aria2c / wget2 to exit | $(user_series delayed-curl wall) / $(user_series delayed-aria2 wall) / $(user_series delayed-wget2 wall) |
| pack, +$added_rtt_ms ms: curl / aria2c / wget2 to exit + sync | $(user_series delayed-curl durable) / $(user_series delayed-aria2 durable) / $(user_series delayed-wget2 durable) |
| program, 1 GiB download, wall | $(series large-prog wall) |
| curl, 1 GiB download, wall | $(series large-curl wall) |
| throughput, program over curl, per round | $ratio_large_runs |
| program, 1 GiB download, processor time (s) | $(series large-prog cpu) |
| curl, 1 GiB download, processor time (s) | $(series large-curl cpu) |
| busy machine: program, 1 GiB download, wall | $(series busy-prog wall) |
| busy machine: curl, 1 GiB download, wall | $(series busy-curl wall) |
| busy machine: throughput, program over curl, per round | $ratio_busy_runs |
| busy machine: program / curl processor time (s) | $(series busy-prog cpu) / $(series busy-curl cpu) |
| program, peak RSS 1 GiB / 1 MiB (KiB) | $(series large-prog rss_kb) / $(series one-prog rss_kb) |
| curl, peak RSS 1 GiB / 1 MiB (KiB) | $(series large-curl rss_kb) / $(series one-curl rss_kb) |
| program, folder run of $small_count files, wall | $(series small-prog wall) |
| curl, $small_count files, wall | $(series small-curl wall) |
| folder run over curl, per round | $ratio_small_runs |
| program / curl, $small_count files, processor time (s) | $(series small-prog cpu) / $(series small-curl cpu) |
| +$added_rtt_ms ms: program, folder run, wall | $(series rtt-prog wall) |
| +$added_rtt_ms ms: curl, wall | $(series rtt-curl wall) |
| +$added_rtt_ms ms: folder run over curl, per round | $ratio_rtt_runs |
| resume: partial file at the kill (bytes) | $(series kill partial) |
| resume: length its record confirmed at the kill (bytes) | $(series kill record) |
| resume: second run, bytes sent (nginx) | $(series kill sent) |
| resume: second run, requests | $(series kill requests) |
| resume: second run, bytes sent beyond the missing part (%) | $(series kill extra) |
| resume: second run, wall | $(series kill-second wall) |
| drops: program complete (1) or not (0) | $(series drop complete) |
| drops: program, bytes sent (nginx) | $(series drop sent) |
| drops: program, bytes sent beyond the file (%) | $drop_extra_runs |
| drops: program, requests / connections cut | $(series drop requests) / $(series drop cuts) |
| drops: program, wall | $(series drop-prog wall) |
| drops: curl loop, bytes sent beyond the file (%) | $drop_curl_extra_runs |
| drops: curl loop, tries | $(series drop-curl tries) |
| drops: curl loop, wall | $(series drop-curl wall) |
| curl through the proxy, nothing cut, 1 GiB, wall | $(series proxied-curl wall) |
| program, installation check ($resume_count recorded files) | $(joined "${held[@]}") |
| stat(2) loop, the same files | $(joined "${floor_held[@]}") |
| program, present files (list.txt fetch to folder end) | $(joined "${prog_resume[@]}") |
| program, present files, stack depth (bytes) | $(joined "${stack_resume[@]}") |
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
| Server | $nginx_version, one worker, HTTP/2 over TLS on 127.0.0.1, files in the page cache |
| Client baseline | $curl_version |
| Program's transfers | libcurl $(pkg-config --modversion libcurl 2>/dev/null || echo unknown), the library curl runs on |
| Load average (1, 5, 15 min) | $load_before before the runs, $load_after after them |

## Results

$table

## What is measured

Every row with a baseline runs program and baseline in turns, one of each per round (odd
rounds the baseline first, even rounds the program), so that both meet the same moments
of the machine; where a row gives a ratio it is the median of the per-round ratios.
Program and curl trust the bench CA alone (\`--cacert\`; for the program the default TLS
configuration's CA list, which its transfer queue hands to libcurl), so neither loads the
system roots. nginx offers HTTP/2, as the local content server does, and both use it: one
connection, on which the program runs its files as concurrent streams.

1. **Large file.** \`zalvo_bench download\` runs the program's \`Downloader\` (one file through
   its \`TransferQueue\`: libcurl on the queue's worker thread, the body written to
   \`.partial/\` and renamed into place once complete and flushed) on one URL in its own
   process; curl fetches the same URL with \`curl -o\`. The time is the process's wall time,
   exec to exit; throughput is 1 GiB over that time. The busy-machine row repeats the
   rounds while \`yes >/dev/null\` keeps one processor's worth of work running (the
   scheduler places it; nginx, curl and the program share what is left). Peak RSS is the
   process's maximum resident set size (\`/usr/bin/time -f %M\`) for the 1 GiB and for a
   1 MiB file, from the quiet rounds.
2. **Many small files.** \`zalvo_bench folder-run\` builds a \`MainController\` and calls
   \`startDownloadAt()\` on a pack whose \`videos/\` lists $small_count files of 16 KiB and whose
   \`pl_videos/\` list is empty: connectivity probe, \`list.txt\` fetch, the files of the folder
   handed to the transfer queue, until \`signalFinishedDownload\`. Process wall time against
   one \`curl -K\` process fetching the same URLs (both lists included) one after the other
   over one connection. The second row runs both through \`zalvo_bench_proxy\` adding
   $added_rtt_ms ms to every round trip.
3. **Resume after a kill.** \`zalvo_bench queue-download\` hands the 1 GiB file to a
   \`TransferQueue\`, as a folder run does, with a thread that watches the queue's partial
   file and sends the process SIGKILL once it holds half the file plus (run − 1) ×
   $(decimal_mb "$kill_step") MB, so that the kills meet the writing at different points (polled every
   millisecond: the kill lands within a few MB). Then the same command runs again
   on the same folder and URL and must complete the file. The second run's bytes are what
   nginx's access log gives as \`\$body_bytes_sent\` for its requests; the missing part is
   the file's size less the partial file's size at the kill. The result is how much more
   than the missing part the second run fetched. The raw figures also give the length the
   partial's record confirmed at the kill: after a power cut the program would resume from
   there; after a kill, the machine not started again since the record, it resumes from
   the partial file's own length.
4. **A drop every $(decimal_mb "$cut_every") MB.** \`zalvo_bench queue-download\` fetches the 1 GiB file
   through \`zalvo_bench_proxy --cut-after $cut_every\`, which resets every connection once
   it has passed $cut_every bytes (TLS records included) to the client. The bench
   configuration (\`AppConfig\`, built by \`zalvo_bench\`) keeps the program's settings but
   shortens the retry pauses to 100, 400 and 1,500 ms. Met when every run ends with the
   file complete, in the same start, and the bytes nginx logged as sent for all the run's
   requests exceed the file's size by at most 5 %. Behind this proxy nginx listens on a
   second port with a fixed 128 KiB send buffer (\`listen … sndbuf=128k\`) and the proxy
   reads the server with a 128 KiB receive buffer: nginx counts as sent what it has handed
   to its socket, and on loopback both buffers would otherwise grow to megabytes that every
   cut throws away (about 4 MB a cut, 7 to 9 % of the file for any client). curl, which has
   no resuming retry of its own, is run in a shell loop, \`until curl -C - …\`, through the
   same proxy as the baseline.
5. **Present files.** The folder run of row 2 on a \`videos/\` folder of $resume_count files that
   are all present: from \`signalDownloadVideos\` (before its probe and \`list.txt\` fetch) to
   the next folder's start. The stack depth is the deepest frame reached by a file's
   completion as the window learns of it (at most ten times a second, and always the
   folder's last, where nested completions would run deepest), measured from the event
   loop's frame: it stays the same for 1 file or $resume_count. The floor is one \`list.txt\` GET and one \`access(2)\` per name.
6. **Playlist preparation.** \`ToolsThread\` operation 1 (\`setOperation(1)\`, \`start()\` to
   \`signalFinishCopy\`) on $playlist_count playlists of $playlist_entries media entries each,
   each entry preceded by its \`#EXTINF\` line (CR LF), half of the media files present; an
   entry's title is kept or dropped with it, and the rewritten playlists are copied to
   \`./smplayer/Playlists/\`. The floor is a plain C++ loop
   (stdio, \`getline\`, \`access(2)\`, \`read\`/\`write\` copy) doing the same work on the same
   files; the script checks that both produce identical playlists. Entries per second count
   media entries ($pl_total per run).
7. **Start-up.** Under \`Xvfb -screen 0 1920x1080x24 -dpi 96\` (no window manager), the time
   from exec to the X server's MapNotify for the process's window (\`zalvo_bench_mapwait\`
   waits for the event instead of polling like \`xdotool search --sync\`). The program
   (\`PROBE_HOST=127.0.0.1\`) runs alone in an empty folder: no maintenance tool, no saved
   user, so it opens the login page. The baseline \`zalvo_bench_window\` is a Material
   \`ApplicationWindow\` of the same size with one label, started the same way. Both
   share a warm QML and font cache. One warm-up run each, then $startup_runs alternating
   runs. The raw figures also give the time the process's threads spent on a CPU until the
   window was mapped, which depends less on the load of the machine than the wall time.

8. **What a user runs.** \`bench/userrun.py\` installs the program (\`cmake --install\`, built
   against local services of its own on ports $membership_port and $content_port: the
   membership stand-in and nginx, HTTP/2 over TLS) and starts it with its window under
   Xvfb, a saved user in place, as a first start; every round starts from a fresh
   installation and alternates who goes first.
   - *First start on a pack*: $pack_desc (half of each in the initial pack, half in the
     update pack, a playlist in each), from the start of the first content request
     (nginx's \`\$msec - \$request_time\`) to the modification time of the local content
     record, which the program writes once every file and its folder entry are on disk.
     The peers fetch the same addresses (the version, the four lists, every file):
     \`curl --parallel --parallel-max 4 --http2\`, \`aria2c -j4\` (HTTP/1.1, four
     connections) and \`wget2 --max-threads=4 --http2\`, each timed to its exit and to its
     exit plus \`sync -f\` of its folder (the durable time, which the program's is). The ratio
     is the program's time over the best durable peer's of the same round. The second row
     runs everything through \`zalvo_bench_proxy --rtt-ms $added_rtt_ms\`.
   - *1 GiB with the window*: one 1 GiB video in the initial pack, from the start of its
     request to the file in place in \`media/videos/\` (polled every 2 ms), against \`curl
     -o\` of the same address (exec to exit). Throughput is compared as curl's time over the
     program's. The processor time of every thread of the program (\`/proc/PID/task/*/stat\`)
     is taken when the partial file appears and when the file is in place; the rendering
     threads are Mesa's \`llvmpipe-*\` and Qt's \`QSGRenderThread\`. curl's processor time is
     its process's (user + system, from \`wait4\`).

### The proxy

\`zalvo_bench_proxy\` (\`bench/proxy.cpp\`, plain POSIX sockets) listens on 127.0.0.1 and
forwards every connection to nginx, one thread per connection polling both sockets, with
\`TCP_NODELAY\` on both sides. With \`--rtt-ms N\` every chunk it reads waits N/2 ms before it
is passed on, in each direction, so a request and its answer take N ms more, and so does
every round trip of the TLS handshake; curl and the program go through the same proxy in
the same rounds. It acknowledges at once on both sides and buffers up to 32 MiB a
direction, so the delay costs round trips, not bandwidth (no slow start or window limit is
modelled). With \`--cut-after B\` it reads at most B bytes of a connection from the server,
passes them on, waits until the client has acknowledged them and then resets both sides.
It ends on SIGTERM (the script's clean-up), when the script ends, or after an hour. Without
a delay it passed $(thr "$m_proxied_curl") MiB/s of curl's 1 GiB TLS download in this run (curl direct, first
row: $(thr "$m_curl_large") MiB/s).

### Byte counts

nginx logs every request with \`\$body_bytes_sent\` (and the \`Range\` asked for). Each run of
the resume and drop rows adds its own query string to the file's URL (\`?kill=3\`,
\`?drop=3\`; nginx serves the same file and the program stores it under the same name), so
its requests are told apart in the log; the script waits until nginx has logged the
request a killed client left.

## Reproduce

\`\`\`sh
# the build dependencies of scripts/common.sh, and:
apt-get install -y nginx curl aria2 wget2 openssl ffmpeg xvfb xdotool libxcb1-dev iputils-ping time
bench/run.sh    # builds build-bench (Release, -DZALVO_BUILD_BENCH=ON -DPROBE_HOST=127.0.0.1)
\`\`\`

The script makes its own CA and nginx instance on 127.0.0.1:$port and $drop_port
(\`BENCH_PORT\` and the next port), generates its data in \`.run/bench/\` (up to 2.2 GB
while it runs) and deletes it at the end. It took $(( (EPOCHSECONDS - started + 30) / 60 )) minutes this time, $(calc "%.1f" "($(series rtt-curl wall | tr ' ' '+')) / 60000") of
them in curl's sequential requests with the added round trip. The machine is best left
otherwise idle: with few cores the program's transfer thread, its main thread and nginx
compete for the CPUs, and a busy machine moves the wall times by tens of percent from one
run to the next. \`BENCH_RUNS\` (default 5) and \`BENCH_STARTUP_RUNS\` (default 15) set
the number of runs.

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
