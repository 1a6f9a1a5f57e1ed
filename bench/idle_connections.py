#!/usr/bin/env python3
"""Memory cost of idle keep-alive connections to a running agent.

    bench/idle_connections.py <agent-pid> <port> [connections] [plain|tls|h2]

Reads the agent's resident memory, opens the connections (each answers one
request for /favicon.ico: HTTP/1.1, over TLS for "tls", HTTP/2 over TLS for
"h2"; then it stays open and idle), reads it again, and times a fresh request
while they are all open. Loopback only.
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


def tls_context(mode):
    # One context for all connections: making one reads the system's CA
    # store, which took longer than the handshake itself.
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    context.set_alpn_protocols(["h2"] if mode == "h2" else ["http/1.1"])
    return context


def connect(port, mode, context):
    sock = socket.create_connection(("127.0.0.1", port))
    if mode == "plain":
        return sock
    return context.wrap_socket(sock)


def h2_frame(kind, flags, stream, payload=b""):
    return (len(payload).to_bytes(3, "big") + bytes([kind, flags]) +
            stream.to_bytes(4, "big") + payload)


# GET /favicon.ico on stream 1, HPACK without Huffman coding: :method GET and
# :scheme https from the static table, :path and :authority as literals.
H2_REQUEST = h2_frame(1, 0x05, 1, b"\x82\x87\x04\x0c/favicon.ico\x01\x09127.0.0.1")
H2_SETTINGS_ACK = h2_frame(4, 0x01, 0)


def h2_one_request(sock):
    """Acknowledges the server's settings, sends one request and reads frames
    until the answer's HEADERS frame on stream 1 ends the stream."""
    sock.sendall(H2_PREFACE + H2_SETTINGS_ACK + H2_REQUEST)
    pending = b""
    while True:
        while len(pending) >= 9:
            length = int.from_bytes(pending[:3], "big")
            if len(pending) < 9 + length:
                break
            kind, flags, stream = pending[3], pending[4], int.from_bytes(pending[5:9], "big")
            pending = pending[9 + length:]
            if stream == 1 and kind in (0, 1) and flags & 0x01:
                return
        chunk = sock.recv(4096)
        if not chunk:
            raise RuntimeError("connection closed")
        pending += chunk


def open_idle(port, mode, context):
    sock = connect(port, mode, context)
    if mode == "h2":
        h2_one_request(sock)
    else:
        one_request(sock)
    return sock


def main():
    pid, port = int(sys.argv[1]), int(sys.argv[2])
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 1000
    mode = sys.argv[4] if len(sys.argv) > 4 else "plain"
    before = rss_kib(pid)
    context = tls_context(mode)
    conns = []
    for _ in range(count):
        conns.append(open_idle(port, mode, context))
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
