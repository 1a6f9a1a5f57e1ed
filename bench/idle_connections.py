#!/usr/bin/env python3
"""Memory cost of idle keep-alive connections to a running agent.

    bench/idle_connections.py <agent-pid> <port> [connections] [plain|tls|h2]

Reads the agent's resident memory, opens the connections (each answers one
HTTP/1.1 request, over TLS for "tls", or completes the HTTP/2 preface and
settings exchange for "h2", and then stays open and idle), reads it again,
and times a fresh request while they are all open. Loopback only.
"""
import socket
import ssl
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


H2_PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + b"\x00\x00\x00\x04\x00\x00\x00\x00\x00"


def connect(port, mode):
    sock = socket.create_connection(("127.0.0.1", port))
    if mode == "plain":
        return sock
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    context.set_alpn_protocols(["h2"] if mode == "h2" else ["http/1.1"])
    return context.wrap_socket(sock)


def open_idle(port, mode):
    sock = connect(port, mode)
    if mode == "h2":
        sock.sendall(H2_PREFACE)
        if not sock.recv(4096):  # the server's SETTINGS
            raise RuntimeError("connection closed")
    else:
        one_request(sock)
    return sock


def main():
    pid, port = int(sys.argv[1]), int(sys.argv[2])
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 1000
    mode = sys.argv[4] if len(sys.argv) > 4 else "plain"
    before = rss_kib(pid)
    conns = []
    for _ in range(count):
        conns.append(open_idle(port, mode))
    time.sleep(1)
    after = rss_kib(pid)
    fresh = socket.create_connection(("127.0.0.1", port))
    started = time.perf_counter()
    one_request(fresh)
    elapsed_ms = (time.perf_counter() - started) * 1000
    print(f"idle RSS before: {before / 1024:.1f} MiB")
    print(f"with {count} idle {mode} keep-alive connections: {after / 1024:.1f} MiB "
          f"(+{(after - before) / 1024:.1f} MiB)")
    print(f"a new request meanwhile: {elapsed_ms:.2f} ms")
    for sock in conns + [fresh]:
        sock.close()


if __name__ == "__main__":
    main()
