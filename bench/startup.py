#!/usr/bin/env python3
"""Time from starting the agent executable (certificates already made) to
its first 200 answer from GET /v1/status, median of many runs.

    bench/startup.py <agent-executable> [runs]

Each run starts the agent headless on a free loopback port with the same
data folder, polls the port until the answer arrives, then stops the agent
with SIGTERM and waits for it. Runs alternate between polling without pause
and polling every 0.2 ms, and both are reported. Loopback only.
"""
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

# On two cores a poller without pause takes one of them from the agent,
# whose start runs on two threads; a browser waits without spinning.
GENTLE_PAUSE = 0.0002
REQUEST = b"GET /v1/status HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"


def free_port():
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def status_code(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1) as sock:
            sock.sendall(REQUEST)
            reply = sock.recv(64)
            return int(reply.split()[1]) if reply.startswith(b"HTTP/1.1 ") else 0
    except OSError:
        return 0


def one_run(agent, data, env, pause):
    port = free_port()
    started = time.perf_counter()
    process = subprocess.Popen(
        [agent, "--no-tray", "--port", str(port), "--data-dir", data],
        env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        while status_code(port) != 200:
            if process.poll() is not None:
                raise RuntimeError(f"the agent ended with {process.returncode}")
            if time.perf_counter() - started > 10:
                raise RuntimeError("no answer within 10 s")
            time.sleep(pause)
        return (time.perf_counter() - started) * 1000
    finally:
        process.send_signal(signal.SIGTERM)
        process.wait(timeout=10)


def report(label, times):
    times = sorted(times)
    print(f"start to first 200 from /v1/status, {label}: median {statistics.median(times):.1f} ms, "
          f"min {times[0]:.1f} ms, p90 {times[int(len(times) * 0.9)]:.1f} ms ({len(times)} runs)")


def main():
    agent = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 50
    work = tempfile.mkdtemp()
    try:
        env = dict(os.environ, HOME=work)
        data = os.path.join(work, "data")
        one_run(agent, data, env, 0)  # makes the certificates and settings
        busy, gentle = [], []
        for _ in range(runs):  # interleaved, so both see the same machine
            busy.append(one_run(agent, data, env, 0))
            gentle.append(one_run(agent, data, env, GENTLE_PAUSE))
        report("polling without pause", busy)
        report(f"polling every {GENTLE_PAUSE * 1000:.1f} ms", gentle)
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
