#!/usr/bin/env bash
# Load comparison of the agent against nginx serving the same answers on
# loopback, both with an access log written per request.
#
#   bench/load.sh [rounds] [seconds]
#
# Per round and per server: wrk over plain HTTP/1.1 and over TLS (HTTP/1.1),
# h2load over TLS (HTTP/2), for GET /favicon.ico (204, empty) and an
# allowed-origin OPTIONS pre-flight. Prints the median requests per second,
# the median p99 latency and the agent/nginx ratio. Everything stays on
# 127.0.0.1 and ends with the script.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
rounds=${1:-3}
seconds=${2:-10}
origin="https://kavrolab.id"

bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target kavrolab-agent >/dev/null

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
agent_port=$(free_port)
nginx_port=$(free_port)
nginx_tls_port=$(free_port)

# A desktop session sets no SSL_CERT_FILE; with it, every status refresh
# parses that whole bundle to answer whether the CA is trusted.
env -u SSL_CERT_FILE -u SSL_CERT_DIR HOME="$work" \
  build/release/kavrolab-agent --no-tray --port "$agent_port" --data-dir "$work/agent" &
pids+=($!)
for _ in $(seq 100); do
  curl -s -o /dev/null "http://127.0.0.1:$agent_port/favicon.ico" && break
  sleep 0.1
done

# nginx answers /v1/status with the agent's own (cached) document.
curl -s "http://127.0.0.1:$agent_port/v1/status" > "$work/status.json"

# nginx serves the agent's own certificate so the TLS work is the same.
cert="$work/agent/certs/localhost.pem"
key="$work/agent/certs/localhost-key.pem"
if [[ ! -s "$cert" ]]; then
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
    -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
    -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
  cert="$work/cert.pem" key="$work/key.pem"
fi
mkdir -p "$work/nginx"
cat > "$work/nginx/nginx.conf" <<CONF
worker_processes 2;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 4096; }
http {
  access_log $work/nginx/access.log;
  client_body_temp_path $work/nginx;
  proxy_temp_path $work/nginx;
  fastcgi_temp_path $work/nginx;
  uwsgi_temp_path $work/nginx;
  scgi_temp_path $work/nginx;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$nginx_port;
    listen 127.0.0.1:$nginx_tls_port ssl http2;
    ssl_certificate $cert;
    ssl_certificate_key $key;
    ssl_protocols TLSv1.2 TLSv1.3;
    location = /v1/status {
      default_type application/json;
      add_header Cache-Control no-store;
      alias $work/status.json;
    }
    location / {
      if (\$request_method = OPTIONS) {
        add_header Access-Control-Allow-Origin \$http_origin always;
        add_header Vary Origin always;
        add_header Access-Control-Allow-Methods "GET, POST, OPTIONS" always;
        add_header Access-Control-Allow-Headers \$http_access_control_request_headers always;
        add_header Access-Control-Max-Age 600 always;
        add_header Vary "Access-Control-Request-Method" always;
        add_header Vary "Access-Control-Request-Headers" always;
        return 204;
      }
      return 204;
    }
  }
}
CONF
nginx -c "$work/nginx/nginx.conf" -g 'daemon off;' &
pids+=($!)
sleep 0.5

cat > "$work/options.lua" <<LUA
wrk.method = "OPTIONS"
wrk.headers["Origin"] = "$origin"
wrk.headers["Access-Control-Request-Method"] = "POST"
wrk.headers["Access-Control-Request-Headers"] = "content-type"
LUA

# wrk prints "Requests/sec: N" and a latency distribution with "99% X".
wrk_run() { # url [script]
  local out
  out=$(wrk -t2 -c50 -d"${seconds}s" --latency ${2:+-s "$2"} "$1")
  local rps p99
  rps=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
  p99=$(awk '$1=="99%" {print $2}' <<<"$out")
  echo "$rps $(to_ms "$p99")"
}
to_ms() { # wrk/h2load latency text to milliseconds
  python3 -c 'import re,sys; v=sys.argv[1]; m=re.match(r"([\d.]+)(us|ms|s)",v); f={"us":0.001,"ms":1,"s":1000}; print(round(float(m.group(1))*f[m.group(2)],3) if m else "nan")' "$1"
}
h2_run() { # url [extra h2load args...]
  local url=$1; shift
  local out
  out=$(h2load -n 200000 -c 50 -m 10 -t 2 --log-file="$work/h2.log" "$@" "$url" 2>&1)
  local rps p99
  rps=$(awk '/^finished in/ {print $4}' <<<"$out")
  # The per-request log's third column is the request time in microseconds.
  p99=$(awk '{print $3}' "$work/h2.log" | sort -n |
        awk '{a[NR]=$1} END {printf "%.3f", a[int(NR*0.99)]/1000}')
  echo "$rps $p99"
}

declare -A results
measure() { # name server-kind command...
  local name=$1; shift
  local line
  line=$("$@")
  echo "$name: $line" >&2
  results[$name]+="$line;"
}

for round in $(seq "$rounds"); do
  for server in agent nginx; do
    if [[ $server == agent ]]; then plain=$agent_port tls=$agent_port; else plain=$nginx_port tls=$nginx_tls_port; fi
    measure "$server favicon http1" wrk_run "http://127.0.0.1:$plain/favicon.ico"
    measure "$server favicon https1" wrk_run "https://127.0.0.1:$tls/favicon.ico"
    measure "$server favicon h2" h2_run "https://127.0.0.1:$tls/favicon.ico"
    measure "$server status http1" wrk_run "http://127.0.0.1:$plain/v1/status"
    measure "$server status https1" wrk_run "https://127.0.0.1:$tls/v1/status"
    measure "$server status h2" h2_run "https://127.0.0.1:$tls/v1/status"
    measure "$server preflight http1" wrk_run "http://127.0.0.1:$plain/v1/builds/direct" "$work/options.lua"
    measure "$server preflight https1" wrk_run "https://127.0.0.1:$tls/v1/builds/direct" "$work/options.lua"
    measure "$server preflight h2" h2_run "https://127.0.0.1:$tls/v1/builds/direct" \
      -H ":method: OPTIONS" -H "origin: $origin" -H "access-control-request-method: POST"
  done
  echo "round $round done" >&2
done

median() { tr ';' '\n' | awk 'NF' | sort -n | awk '{a[NR]=$0} END {print a[int((NR+1)/2)]}'; }
printf '%-22s %12s %12s %10s %10s %8s\n' case agent_rps nginx_rps agent_p99 nginx_p99 ratio
for case in "favicon http1" "favicon https1" "favicon h2" "status http1" "status https1" "status h2" "preflight http1" "preflight https1" "preflight h2"; do
  a_rps=$(tr ';' '\n' <<<"${results[agent $case]}" | awk 'NF {print $1}' | median)
  n_rps=$(tr ';' '\n' <<<"${results[nginx $case]}" | awk 'NF {print $1}' | median)
  a_p99=$(tr ';' '\n' <<<"${results[agent $case]}" | awk 'NF {print $2}' | median)
  n_p99=$(tr ';' '\n' <<<"${results[nginx $case]}" | awk 'NF {print $2}' | median)
  ratio=$(python3 -c 'import sys
try: print(round(float(sys.argv[1]) / float(sys.argv[2]), 2))
except (ValueError, ZeroDivisionError): print("n/a")' "$a_rps" "$n_rps")
  printf '%-22s %12s %12s %10s %10s %8s\n' "$case" "$a_rps" "$n_rps" "${a_p99}ms" "${n_p99}ms" "$ratio"
done
rss() { awk '/VmRSS/ {print $2, $3}' /proc/"${pids[0]}"/status; }
echo "agent RSS right after the load: $(rss)"
# The agent gives a burst's memory back after an interval of light traffic
# (ten seconds, checked every ten).
sleep 21
echo "agent RSS after 21 s at rest: $(rss)"
