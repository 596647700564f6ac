#!/usr/bin/env python3
"""A storage peer for benchmarks that costs next to nothing: it takes form uploads over TLS,
throws the bytes away and answers each with the etag of the one file the benchmark sends, so
that the client's own etag check passes. The sandbox hashes and stores what it receives on one
core and, on a 2-core machine, is slower than the clients it is meant to measure.

Usage: tls_sink.py PORT CERT KEY FILE OBJECT_KEY
Prints "ready" once it listens on 127.0.0.1:PORT; serves until killed.
"""
import base64
import hashlib
import socket
import ssl
import sys
import threading

BLOCK = 4 << 20  # the storage service's etag block


def etag(path):
    digests = []
    with open(path, "rb") as f:
        while block := f.read(BLOCK):
            digests.append(hashlib.sha1(block).digest())
    if len(digests) <= 1:
        raw = b"\x16" + (digests[0] if digests else hashlib.sha1(b"").digest())
    else:
        raw = b"\x96" + hashlib.sha1(b"".join(digests)).digest()
    return base64.urlsafe_b64encode(raw).decode()


def serve(context, connection, answer):
    buffer = bytearray(1 << 20)
    view = memoryview(buffer)
    try:
        with context.wrap_socket(connection, server_side=True) as tls:
            while True:
                head = b""
                while b"\r\n\r\n" not in head:
                    data = tls.recv(65536)
                    if not data:
                        return
                    head += data
                head, body = head.split(b"\r\n\r\n", 1)
                fields = {}
                for line in head.decode("latin-1").split("\r\n")[1:]:
                    name, _, value = line.partition(":")
                    fields[name.strip().lower()] = value.strip()
                if "chunked" in fields.get("transfer-encoding", ""):
                    tls.sendall(b"HTTP/1.1 411 Length Required\r\nContent-Length: 0\r\n\r\n")
                    return
                if fields.get("expect", "").lower() == "100-continue" and not body:
                    tls.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")
                left = int(fields.get("content-length", "0")) - len(body)
                while left > 0:
                    n = tls.recv_into(view, min(left, len(buffer)))
                    if n == 0:
                        return
                    left -= n
                tls.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                            b"Content-Length: %d\r\n\r\n%s" % (len(answer), answer))
    except (OSError, ssl.SSLError, ValueError) as e:
        print(f"tls_sink: {e}", file=sys.stderr)


def main():
    port, cert, key, path, object_key = sys.argv[1:6]
    answer = ('{"hash":"%s","key":"%s"}' % (etag(path), object_key)).encode()
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", int(port)))
    listener.listen(16)
    print("ready", flush=True)
    while True:
        connection, _ = listener.accept()
        threading.Thread(target=serve, args=(context, connection, answer), daemon=True).start()


if __name__ == "__main__":
    main()
