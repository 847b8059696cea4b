#!/usr/bin/env python3
"""Hostile local clients for the listener benchmark, on 127.0.0.1 only.

  hostile.py slow PORT COUNT SECONDS
      COUNT slow senders for SECONDS: each connects, sends a request line and
      then one header line every 100 ms, never finishing its head, and
      connects again as soon as it is closed. Prints how often they were
      closed.
  hostile.py heads PORT SECONDS SHAPE
      For SECONDS, one request at a time without a token, each a head of
      1,000,000 bytes: SHAPE "repeated" is one name over and over ("a:"
      lines, the most repeats a head can hold), "plain" ordinary distinct
      header lines. Such a head is far past the server's bounds, which
      refuse it before the rest is read, so this measures refusals:
      prints how many were answered, with which statuses (a client still
      sending when the connection closes sees it fail), and the median time
      from the first byte sent to the answer or the failure.
  hostile.py shapes PORT SECONDS SHAPE CLIENTS
      For SECONDS, CLIENTS clients at once, each sending one request after
      another without a token that counts, each a head just within the
      listener's bounds (65,536 bytes, 1,000 header lines) in SHAPE, one of
      the shapes of tests/app/listener/HeadShapes.h ("plain" for ordinary
      distinct lines; `hostile.py shapes` alone lists them). Prints how many
      were answered, with which statuses.
  hostile.py burst PORT COUNT BODY TOKEN
      COUNT complete requests (BODY, with TOKEN when not empty), all connected
      and sent before any answer is read; prints how many got a whole answer
      of status 200 within 30 s.
"""
import selectors
import socket
import sys
import threading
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


HEAD_SIZE = 1_000_000


def head_of(shape):
    """A POST of /mcp without a token or body whose head, blank line
    included, is HEAD_SIZE bytes."""
    head = b"POST /mcp HTTP/1.1\r\n"
    if shape == "repeated":
        line = lambda i: b"a:\r\n"
    else:
        line = lambda i: b"X-Header-%d: application/json; charset=utf-8; q=0.9, */*\r\n" % i
    padding = len(b"pad:\r\n\r\n")
    lines = []
    size = len(head)
    i = 0
    while True:
        next_line = line(i)
        if size + len(next_line) + padding > HEAD_SIZE:
            break
        lines.append(next_line)
        size += len(next_line)
        i += 1
    head += b"".join(lines)
    return head + b"pad:" + b"p" * (HEAD_SIZE - len(head) - padding) + b"\r\n\r\n"


def exchange(port, request, timeout):
    """Sends `request` on a connection of its own; the answer's status line,
    or what went wrong."""
    answer = b""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
            s.sendall(request)
            while True:
                data = s.recv(65536)
                if not data:
                    break
                answer += data
    except OSError as error:
        answer = b"failed: " + type(error).__name__.encode()
    return answer.split(b"\r\n", 1)[0].decode(errors="replace") or "closed without an answer"


def heads(port, seconds, shape):
    request = head_of(shape)
    times = []
    statuses = {}
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        started = time.monotonic()
        status = exchange(port, request, 60)
        statuses[status] = statuses.get(status, 0) + 1
        times.append(time.monotonic() - started)
    times.sort()
    median = times[len(times) // 2] if times else float("nan")
    shown = ", ".join(f"{count} {status}" for status, count in sorted(statuses.items()))
    # No time per byte: the listener stops reading at its bound.
    print(f"{shape} 1 MB heads, refused past the bounds: {len(times)} sent ({shown}); "
          f"median {median * 1000:.1f} ms each to the refusal")


BOUNDED_HEAD = 65_536
BOUNDED_LINES = 1_000


def shortest_name(i):
    alphabet = b"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
    name = b""
    i += 1
    while i > 0:
        name = alphabet[(i - 1) % len(alphabet):][:1] + name
        i = (i - 1) // len(alphabet)
    return name


WIDE_SPACES = "\u3000".encode() * 9
SHAPES = {
    "one name repeated": lambda i: b"a:\r\n",
    "empty name repeated": lambda i: b":\r\n",
    "many names each repeated": lambda i: b"n%d:v\r\n" % (i % 100),
    "long values repeated": lambda i: b"long:" + b"v" * 4000 + b"\r\n",
    "many empty values": lambda i: shortest_name(i) + b":\r\n",
    "token in two spellings": lambda i: (b"Authorization: Bearer x\r\n" if i == 0 else
                                         b"authorization: Bearer y\r\n" if i == 1 else
                                         shortest_name(i) + b":\r\n"),
    "values padded with wide spaces": lambda i: shortest_name(i) + b":" + WIDE_SPACES + b"v" + WIDE_SPACES + b"\r\n",
    "a name of no UTF-8 repeated": lambda i: b"\xff\xc0\xafn\xed\xa0\x80\xe3\x80:v\r\n",
    "plain": lambda i: b"X-Header-%d: application/json; charset=utf-8; q=0.9, */*\r\n" % i,
}


def bounded_head(shape):
    """As headOfSize in tests/app/listener/HeadShapes.h: the shape's lines
    while they fit, then one "pad:" line making BOUNDED_HEAD bytes."""
    head = b"POST /mcp HTTP/1.1\r\n"
    padding = len(b"pad:\r\n\r\n")
    lines = []
    size = len(head)
    for i in range(BOUNDED_LINES - 1):
        next_line = SHAPES[shape](i)
        if size + len(next_line) + padding > BOUNDED_HEAD:
            break
        lines.append(next_line)
        size += len(next_line)
    head += b"".join(lines)
    return head + b"pad:" + b"p" * (BOUNDED_HEAD - len(head) - padding) + b"\r\n\r\n"


def shapes(port, seconds, shape, clients):
    request = bounded_head(shape)
    statuses = {}
    lock = threading.Lock()
    end = time.monotonic() + seconds

    def client():
        while time.monotonic() < end:
            status = exchange(port, request, 30)
            with lock:
                statuses[status] = statuses.get(status, 0) + 1

    threads = [threading.Thread(target=client) for _ in range(clients)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    shown = ", ".join(f"{count} {status}" for status, count in sorted(statuses.items()))
    print(f"{clients} clients of {shape} heads: {sum(statuses.values())} sent ({shown})")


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
    if sys.argv[1:] == ["shapes"]:
        print("\n".join(SHAPES))
        sys.exit(0)
    mode, port, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    if mode == "slow":
        slow(port, count, float(sys.argv[4]))
    elif mode == "heads":
        heads(port, count, sys.argv[4])
    elif mode == "shapes":
        shapes(port, count, sys.argv[4], int(sys.argv[5]))
    else:
        burst(port, count, sys.argv[4], sys.argv[5] if len(sys.argv) > 5 else "")
