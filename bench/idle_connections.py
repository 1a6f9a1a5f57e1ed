#!/usr/bin/env python3
"""Memory cost of idle keep-alive connections to a running agent.

    bench/idle_connections.py <agent-pid> <port> [connections]

Reads the agent's resident memory, opens the connections (each answers one
plain HTTP/1.1 request and then stays open and idle), reads it again, and
times a fresh request while they are all open. Loopback only.
"""
import socket
import sys
import time


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


REQUEST = b"GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"


def one_request(sock):
    sock.sendall(REQUEST)
    reply = b""
    while b"\r\n\r\n" not in reply:
        chunk = sock.recv(4096)
        if not chunk:
            raise RuntimeError("connection closed")
        reply += chunk
    return reply


def main():
    pid, port = int(sys.argv[1]), int(sys.argv[2])
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 1000
    before = rss_kib(pid)
    conns = []
    for _ in range(count):
        sock = socket.create_connection(("127.0.0.1", port))
        one_request(sock)
        conns.append(sock)
    time.sleep(1)
    after = rss_kib(pid)
    fresh = socket.create_connection(("127.0.0.1", port))
    started = time.perf_counter()
    one_request(fresh)
    elapsed_ms = (time.perf_counter() - started) * 1000
    print(f"idle RSS before: {before / 1024:.1f} MiB")
    print(f"with {count} idle keep-alive connections: {after / 1024:.1f} MiB "
          f"(+{(after - before) / 1024:.1f} MiB)")
    print(f"a new request meanwhile: {elapsed_ms:.2f} ms")
    for sock in conns + [fresh]:
        sock.close()


if __name__ == "__main__":
    main()
