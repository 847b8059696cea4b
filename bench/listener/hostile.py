#!/usr/bin/env python3
"""Hostile local clients for the listener benchmark, on 127.0.0.1 only.

  hostile.py slow PORT COUNT SECONDS
      COUNT slow senders for SECONDS: each connects, sends a request line and
      then one header line every 100 ms, never finishing its head, and
      connects again as soon as it is closed. Prints how often they were
      closed.
  hostile.py burst PORT COUNT BODY TOKEN
      COUNT complete requests (BODY, with TOKEN when not empty), all connected
      and sent before any answer is read; prints how many got a whole answer
      of status 200 within 30 s.
"""
import selectors
import socket
import sys
import time


def receive(s):
    """What a ready socket holds: its bytes, b"" at its end or on an error,
    None when nothing has come after all."""
    try:
        return s.recv(65536)
    except (BlockingIOError, InterruptedError):
        return None
    except OSError:
        return b""


def connect(port):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setblocking(False)
    try:
        s.connect(("127.0.0.1", port))
    except BlockingIOError:
        pass
    return s


def slow(port, count, seconds):
    selector = selectors.DefaultSelector()
    closed = 0
    due = {}

    def start():
        s = connect(port)
        selector.register(s, selectors.EVENT_READ)
        due[s] = (time.monotonic(), 0)

    for _ in range(count):
        start()
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        now = time.monotonic()
        for s, (at, sent) in list(due.items()):
            if at > now:
                continue
            line = b"POST /mcp HTTP/1.1\r\n" if sent == 0 else b"X-Slow: %d\r\n" % sent
            try:
                s.send(line)
                due[s] = (now + 0.1, sent + 1)
            except (BlockingIOError, InterruptedError):
                due[s] = (now + 0.01, sent)
            except OSError:
                due[s] = (now + 0.01, sent)  # found closed below
        for key, _ in selector.select(timeout=0.01):
            s = key.fileobj
            data = receive(s)
            if data is None:
                continue
            if not data:
                selector.unregister(s)
                del due[s]
                s.close()
                closed += 1
                start()
    print(f"slow senders closed by the server: {closed}")


def burst(port, count, body, token):
    head = (
        "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Type: application/json\r\n"
        "Accept: application/json, text/event-stream\r\nConnection: close\r\n" % port
    )
    if token:
        head += "Authorization: Bearer %s\r\n" % token
    request = (head + "Content-Length: %d\r\n\r\n" % len(body.encode())).encode() + body.encode()
    sockets = []
    for _ in range(count):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.settimeout(5)
        try:
            s.connect(("127.0.0.1", port))
            s.sendall(request)
        except OSError:
            s.close()
            continue
        s.setblocking(False)
        sockets.append(s)
    selector = selectors.DefaultSelector()
    received = {}
    for s in sockets:
        selector.register(s, selectors.EVENT_READ)
        received[s] = b""
    answered = 0
    end = time.monotonic() + 30
    while received and time.monotonic() < end:
        for key, _ in selector.select(timeout=0.1):
            s = key.fileobj
            data = receive(s)
            if data is None:
                continue
            if data:
                received[s] += data
                continue
            if received[s].startswith(b"HTTP/1.1 200 "):
                head_end = received[s].find(b"\r\n\r\n")
                length = 0
                for line in received[s][:head_end].split(b"\r\n"):
                    if line.lower().startswith(b"content-length:"):
                        length = int(line.split(b":", 1)[1])
                if head_end >= 0 and len(received[s]) - head_end - 4 == length:
                    answered += 1
            selector.unregister(s)
            del received[s]
            s.close()
    print(f"burst answered: {answered} of {count}")


if __name__ == "__main__":
    mode, port, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    if mode == "slow":
        slow(port, count, float(sys.argv[4]))
    else:
        burst(port, count, sys.argv[4], sys.argv[5] if len(sys.argv) > 5 else "")
