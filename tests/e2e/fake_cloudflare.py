"""A stand-in for the parts of Cloudflare that Tolvik talks to: the REST API
(client v4), the GraphQL analytics endpoint and the OAuth endpoints, served
over plain HTTP on 127.0.0.1 (port 0 by default).

What it answers is a function of a scenario clock that its owner controls
(`advance`, `trigger_build`, `set_requests`), so a test decides when a Build
starts, when its log grows and when usage crosses a threshold, while the
application polls in real time. Faults (429 with Retry-After, 5xx, malformed
bodies) are queued per path and served once each. Every request is logged.

Python's standard library only. Run alone it plays a lively demo scenario
(`make demo`):
    python3 tests/e2e/fake_cloudflare.py [--port N] [--handoff build/dev/Tolvik/tolvik]
"""

from __future__ import annotations

import base64
import hashlib
import http.server
import json
import re
import secrets
import subprocess
import threading
import time
import urllib.parse
from dataclasses import dataclass, field
from datetime import datetime, timezone
from pathlib import Path

FIXTURES = Path(__file__).resolve().parent.parent / "fixtures"

CLIENT_IDS = {"00000000000000000000000000000000", "00000000000000000000000000000001"}
SCOPES = ("offline_access account-settings.read user-details.read workers-scripts.metadata_read "
          "workers-ci.read workers-observability.read d1.read stream.read")


def iso(seconds: float) -> str:
    moment = datetime.fromtimestamp(seconds, tz=timezone.utc)
    return moment.strftime("%Y-%m-%dT%H:%M:%S.") + f"{moment.microsecond // 1000:03d}Z"


def envelope(result, result_info=None) -> dict:
    answer = {"success": True, "errors": [], "messages": [], "result": result}
    if result_info is not None:
        answer["result_info"] = result_info
    return answer


def failure(code: int, message: str) -> dict:
    return {"success": False, "errors": [{"code": code, "message": message}], "messages": [], "result": None}


@dataclass
class Build:
    """One Build on a timeline: queued at `start`, running from `start +
    queued`, finished at `start + queued + running` with `outcome`."""
    id: str
    worker: str
    start: float
    outcome: str
    queued: float = 3.0
    running: float = 20.0
    branch: str = "main"
    commit_message: str = "Update worker"
    log: list[tuple[float, str]] = field(default_factory=list)

    def status_at(self, now: float) -> tuple[str, str | None]:
        if now < self.start + self.queued:
            return "queued", None
        if now < self.start + self.queued + self.running:
            return "running", None
        return "stopped", self.outcome

    def record(self, now: float, tag: str) -> dict:
        status, outcome = self.status_at(now)
        record = {
            "build_uuid": self.id,
            "status": status,
            "build_outcome": outcome,
            "created_on": iso(self.start),
            "initializing_on": iso(self.start + 1) if now >= self.start + 1 else None,
            "running_on": iso(self.start + self.queued) if status != "queued" else None,
            "stopped_on": iso(self.start + self.queued + self.running) if status == "stopped" else None,
            "trigger": {"external_script_id": tag, "trigger_name": "Deploy default branch",
                        "build_command": "npm run build", "deploy_command": "npx wrangler deploy"},
            "build_trigger_metadata": {"build_trigger_source": "push_event", "branch": self.branch,
                                       "commit_hash": hashlib.sha1(self.id.encode()).hexdigest(),
                                       "commit_message": self.commit_message, "author": "dev@example.com"},
        }
        return record

    def log_lines(self, now: float) -> list[list]:
        return [[(self.start + offset) * 1000, text] for offset, text in self.log if self.start + offset <= now]


@dataclass
class Worker:
    name: str
    tag: str
    modified: float
    builds: list[Build] = field(default_factory=list)
    deployments: list[dict] = field(default_factory=list)


class FakeCloudflare:
    def __init__(self, access_lifetime: float = 3600.0, handoff: str | None = None):
        self.lock = threading.RLock()
        # For the demo: the program that receives the OAuth callback URL, so
        # the user's browser needs no redirect page on the internet.
        self.handoff = handoff
        self.offset = 0.0
        self.access_lifetime = access_lifetime
        self.user = {"id": "7c5dae5552338874e5053f2534d2767a", "email": "dev@example.com"}
        self.account = {"id": "3f2a9c0d8e7b6a5f4e3d2c1b0a9f8e7d", "name": "Example Org"}
        now = self.now()
        self.workers = {
            "api-gateway": Worker("api-gateway", "5d1c0f7e2a4b4e8c9f3a6b7c8d9e0f12", now - 86400),
            "docs-site": Worker("docs-site", "8b2e4d6f0a1c4e3b9d5f7a8c0e2b4d6f", now - 7200),
        }
        for worker in self.workers.values():
            worker.builds.append(Build(secrets.token_hex(4) + "-0000-4000-8000-" + secrets.token_hex(6),
                                       worker.name, now - 3600, "success", commit_message="Initial deploy"))
            worker.deployments.append(self.deployment(now - 3500, "Initial deploy"))
        self.requests_today = 0
        self.codes: dict[str, dict] = {}
        self.access_tokens: dict[str, float] = {}   # token -> expiry (real time)
        self.refresh_tokens: set[str] = set()
        self.revoked: set[str] = set()
        self.faults: list[tuple[re.Pattern, dict]] = []
        self.log: list[dict] = []
        self.token_grants: list[dict] = []
        self.server: http.server.ThreadingHTTPServer | None = None

    # ----- scenario clock -----
    def now(self) -> float:
        return time.time() + self.offset

    def advance(self, seconds: float) -> None:
        with self.lock:
            self.offset += seconds

    @staticmethod
    def deployment(when: float, message: str) -> dict:
        return {"id": secrets.token_hex(4) + "-0000-4000-8000-" + secrets.token_hex(6), "source": "wrangler",
                "strategy": "percentage", "author_email": "dev@example.com", "created_on": iso(when),
                "annotations": {"workers/message": message, "workers/triggered_by": "deployment"},
                "versions": [{"version_id": secrets.token_hex(4) + "-0000-4000-8000-" + secrets.token_hex(6),
                              "percentage": 100}]}

    def trigger_build(self, worker: str, outcome: str, queued: float = 3.0, running: float = 20.0,
                      message: str = "Update worker", log_lines: int = 12) -> Build:
        with self.lock:
            start = self.now()
            build = Build(secrets.token_hex(4) + "-0000-4000-8000-" + secrets.token_hex(6), worker, start,
                          outcome, queued, running, commit_message=message)
            # A log that grows while the Build runs: one line at each step.
            build.log.append((0.5, "Initializing build environment..."))
            for index in range(1, log_lines + 1):
                build.log.append((queued + running * index / (log_lines + 1), f"Step {index}/{log_lines}: building"))
            last = "\u001b[32m✔\u001b[0m Success! Uploaded worker" if outcome == "success" else \
                "\u001b[31m✘ [ERROR]\u001b[0m Build failed: Could not resolve \"./missing\""
            build.log.append((queued + running, last))
            self.workers[worker].builds.insert(0, build)
            return build

    def finish_build(self, build: Build) -> None:
        """Moves the clock to just after `build` stopped."""
        with self.lock:
            end = build.start + build.queued + build.running + 0.5
            if end > self.now():
                self.advance(end - self.now())
            if build.outcome == "success":
                worker = self.workers[build.worker]
                worker.modified = self.now()
                worker.deployments.insert(0, self.deployment(self.now(), build.commit_message))

    def start_running(self, build: Build) -> None:
        with self.lock:
            target = build.start + build.queued + 0.5
            if target > self.now():
                self.advance(target - self.now())

    def set_requests(self, count: int) -> None:
        with self.lock:
            self.requests_today = count

    def fail_next(self, path_pattern: str, status: int, body: str | None = None,
                  headers: dict | None = None, count: int = 1, operation: str | None = None) -> None:
        """The next `count` requests whose path matches (and, for GraphQL,
        whose query is `operation`) get this answer."""
        with self.lock:
            for _ in range(count):
                self.faults.append((re.compile(path_pattern), {"status": status, "body": body,
                                                               "headers": headers or {}, "operation": operation}))

    def revoke_all(self) -> None:
        """Cloudflare-side revocation: every token of the user stops working."""
        with self.lock:
            self.revoked.update(self.access_tokens)
            self.revoked.update(self.refresh_tokens)
            self.access_tokens.clear()
            self.refresh_tokens.clear()

    def requests(self, predicate=lambda entry: True) -> list[dict]:
        with self.lock:
            return [entry for entry in self.log if predicate(entry)]

    # ----- serving -----
    def start(self, port: int = 0) -> int:
        fake = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                fake.handle(self, "GET")

            def do_POST(self):
                fake.handle(self, "POST")

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
        self.server.daemon_threads = True
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        return self.server.server_address[1]

    def stop(self) -> None:
        if self.server:
            self.server.shutdown()
            self.server.server_close()

    @property
    def base(self) -> str:
        return f"http://127.0.0.1:{self.server.server_address[1]}"

    def handle(self, handler: http.server.BaseHTTPRequestHandler, method: str) -> None:
        length = int(handler.headers.get("Content-Length") or 0)
        body = handler.rfile.read(length) if length else b""
        parsed = urllib.parse.urlsplit(handler.path)
        path = urllib.parse.unquote(parsed.path)
        query = dict(urllib.parse.parse_qsl(parsed.query, keep_blank_values=True))
        token = (handler.headers.get("Authorization") or "").removeprefix("Bearer ")
        with self.lock:
            status, headers, payload = self.route(method, path, query, body, token, handler.headers)
            self.log.append({"time": time.time(), "method": method, "path": path, "query": query,
                             "status": status, "token": token,
                             "operation": self.operation_of(body) if path.endswith("/graphql") else None})
        data = payload if isinstance(payload, bytes) else json.dumps(payload).encode()
        handler.send_response(status)
        content_type = headers.pop("Content-Type", "application/json")
        handler.send_header("Content-Type", content_type)
        for name, value in headers.items():
            handler.send_header(name, value)
        handler.send_header("Content-Length", str(len(data)))
        handler.end_headers()
        handler.wfile.write(data)

    @staticmethod
    def operation_of(body: bytes) -> str | None:
        try:
            match = re.match(r"\s*query\s+(\w+)", json.loads(body).get("query", ""))
        except (ValueError, AttributeError):
            return None
        return match.group(1) if match else None

    def route(self, method, path, query, body, token, headers):
        if path == "/oauth2/auth" and method == "GET":
            return self.authorize(query)
        if path == "/oauth2/token" and method == "POST":
            return self.token(dict(urllib.parse.parse_qsl(body.decode(), keep_blank_values=True)))
        if path == "/oauth2/revoke" and method == "POST":
            form = dict(urllib.parse.parse_qsl(body.decode()))
            self.access_tokens.pop(form.get("token", ""), None)
            self.refresh_tokens.discard(form.get("token", ""))
            return 200, {}, b""
        if not path.startswith("/client/v4/"):
            return 404, {}, failure(7003, "No route for that URI")

        for index, (pattern, fault) in enumerate(self.faults):
            if pattern.search(path) and fault["operation"] in (None, self.operation_of(body)):
                del self.faults[index]
                payload = fault["body"].encode() if fault["body"] is not None else \
                    failure(10000 + fault["status"], "Injected failure")
                return fault["status"], dict(fault["headers"]), payload

        expiry = self.access_tokens.get(token)
        if expiry is None or expiry <= time.time():
            return 401, {}, failure(10000, "Authentication error")
        return self.api(method, path.removeprefix("/client/v4/"), query, body)

    # ----- OAuth -----
    def authorize(self, query):
        redirect = query.get("redirect_uri", "")
        if (query.get("response_type") != "code" or query.get("client_id") not in CLIENT_IDS or not redirect
                or query.get("code_challenge_method") != "S256" or not query.get("code_challenge")
                or query.get("scope") != SCOPES):
            return 400, {}, {"error": "invalid_request", "query": query}
        code = secrets.token_urlsafe(24)
        self.codes[code] = {"challenge": query["code_challenge"], "redirect_uri": redirect,
                            "client_id": query["client_id"]}
        parameters = urllib.parse.urlencode({"code": code, "state": query.get("state", "")})
        if self.handoff:
            subprocess.Popen([self.handoff, "tolvik://oauth/callback?" + parameters])
            page = "<html><body><h1>Signed in to the fake Cloudflare</h1><p>Back to Tolvik.</p></body></html>"
            return 200, {"Content-Type": "text/html; charset=utf-8"}, page.encode()
        return 302, {"Location": redirect + "?" + parameters}, b""

    def issue(self) -> dict:
        access = secrets.token_urlsafe(32)
        refresh = secrets.token_urlsafe(32)
        self.access_tokens[access] = time.time() + self.access_lifetime
        self.refresh_tokens.add(refresh)
        return {"access_token": access, "refresh_token": refresh, "expires_in": self.access_lifetime,
                "token_type": "bearer", "scope": SCOPES}

    def token(self, form):
        grant = form.get("grant_type")
        if form.get("client_id") not in CLIENT_IDS:
            return 401, {}, {"error": "invalid_client"}
        if grant == "authorization_code":
            pending = self.codes.pop(form.get("code", ""), None)
            verifier = form.get("code_verifier", "")
            challenge = base64.urlsafe_b64encode(hashlib.sha256(verifier.encode()).digest()).rstrip(b"=").decode()
            if not pending or pending["challenge"] != challenge or pending["redirect_uri"] != form.get("redirect_uri"):
                self.token_grants.append({"grant": grant, "ok": False})
                return 400, {}, {"error": "invalid_grant", "error_description": "The code is not valid"}
            self.token_grants.append({"grant": grant, "ok": True})
            return 200, {}, self.issue()
        if grant == "refresh_token":
            refresh = form.get("refresh_token", "")
            if refresh not in self.refresh_tokens:
                self.token_grants.append({"grant": grant, "ok": False, "revoked": refresh in self.revoked})
                return 400, {}, {"error": "invalid_grant", "error_description": "The refresh token is not valid"}
            # Rotation: a refresh token serves once.
            self.refresh_tokens.discard(refresh)
            self.token_grants.append({"grant": grant, "ok": True})
            return 200, {}, self.issue()
        return 400, {}, {"error": "unsupported_grant_type"}

    # ----- REST and GraphQL -----
    def api(self, method, path, query, body):
        parts = path.strip("/").split("/")
        now = self.now()
        if parts == ["user"]:
            return 200, {}, envelope(self.user)
        if parts == ["accounts"]:
            page = int(query.get("page", "1"))
            result = [self.account] if page == 1 else []
            return 200, {}, envelope(result, {"page": page, "per_page": int(query.get("per_page", "50")),
                                              "count": len(result), "total_count": 1, "total_pages": 1})
        if parts == ["graphql"] and method == "POST":
            return 200, {}, self.graphql(body)
        if len(parts) < 3 or parts[0] != "accounts" or parts[1] != self.account["id"]:
            return 404, {}, failure(7003, "Could not route to " + path)
        rest = parts[2:]
        if rest == ["workers", "scripts"]:
            return 200, {}, envelope([{"id": w.name, "tag": w.tag, "handlers": ["fetch"],
                                       "modified_on": iso(w.modified), "created_on": iso(w.modified - 86400 * 30),
                                       "usage_model": "standard", "has_modules": True}
                                      for w in self.workers.values()])
        if rest[:2] == ["workers", "scripts"] and len(rest) == 4 and rest[3] == "deployments":
            worker = self.workers.get(rest[2])
            if not worker:
                return 404, {}, failure(10007, "Worker not found")
            return 200, {}, envelope({"deployments": worker.deployments[:10]})
        if rest == ["builds", "builds", "latest"]:
            tags = query.get("external_script_ids", "").split(",")
            latest = {}
            for worker in self.workers.values():
                visible = [b for b in worker.builds if b.start <= now]
                if worker.tag in tags and visible:
                    latest[worker.tag] = visible[0].record(now, worker.tag)
            return 200, {}, envelope({"builds": latest})
        if rest[:2] == ["builds", "workers"] and len(rest) == 4 and rest[3] == "builds":
            worker = next((w for w in self.workers.values() if w.tag == rest[2]), None)
            if not worker:
                return 404, {}, failure(12000, "No builds")
            records = [b.record(now, worker.tag) for b in worker.builds if b.start <= now][:10]
            return 200, {}, envelope(records, {"page": 1, "per_page": 10, "count": len(records),
                                               "total_count": len(records)})
        if rest[:2] == ["builds", "builds"] and len(rest) == 4 and rest[3] == "logs":
            build = next((b for w in self.workers.values() for b in w.builds if b.id == rest[2]), None)
            if not build:
                return 404, {}, failure(12001, "Build not found")
            lines = build.log_lines(now)
            start = int(query.get("cursor", "0") or 0)
            page = lines[start:start + 5]
            return 200, {}, envelope({"cursor": str(start + len(page)), "truncated": start + len(page) < len(lines),
                                      "lines": page})
        if rest == ["stream", "storage-usage"]:
            return 200, {}, json.loads((FIXTURES / "usage" / "stream-storage-usage.json").read_text())
        if rest == ["workers", "observability", "telemetry", "query"] and method == "POST":
            return 200, {}, json.loads((FIXTURES / "usage" / "telemetry-event-count.json").read_text())
        return 404, {}, failure(7003, "Could not route to " + path)

    GRAPHQL_FIXTURES = {
        "DurableObjectsUsage": "graphql-durable-objects-usage.json",
        "BrowserRunUsage": "graphql-browser-run-usage.json",
        "StreamUsage": "graphql-stream-usage.json",
        "R2Usage": "graphql-r2-usage.json",
        "KVUsage": "graphql-kv-usage.json",
        "D1Usage": "graphql-d1-usage.json",
    }

    def graphql(self, body):
        operation = self.operation_of(body)
        if operation == "WorkersUsage":
            return {"data": {"viewer": {"accounts": [{"workersInvocationsAdaptive": [
                {"sum": {"requests": self.requests_today, "cpuTimeUs": 2_000_000}}]}]}}, "errors": None}
        name = self.GRAPHQL_FIXTURES.get(operation or "")
        if not name:
            return {"data": None, "errors": [{"message": f"unknown query {operation}"}]}
        return json.loads((FIXTURES / "usage" / name).read_text())


def demo(port: int, handoff: str | None) -> None:
    """A lively account: a Build every minute (every third one fails), a log that
    grows while it runs, Workers requests that pass 80 % and then 100 % of the
    Free plan's daily 100,000."""
    fake = FakeCloudflare(handoff=handoff)
    fake.start(port)
    print(f"Fake Cloudflare on {fake.base}", flush=True)
    count = 0
    try:
        while True:
            for worker in ("api-gateway", "docs-site"):
                count += 1
                fake.trigger_build(worker, "fail" if count % 3 == 0 else "success", queued=5, running=25,
                                   message=f"Change number {count}")
                with fake.lock:
                    fake.requests_today = min(120_000, fake.requests_today + 9_000)
                time.sleep(30)
                with fake.lock:
                    build = fake.workers[worker].builds[0]
                    if build.outcome == "success":
                        fake.workers[worker].modified = fake.now()
                        fake.workers[worker].deployments.insert(0, fake.deployment(fake.now(), build.commit_message))
    except KeyboardInterrupt:
        fake.stop()


if __name__ == "__main__":
    import argparse

    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--handoff", help="program that opens the OAuth callback URL (the tolvik binary)")
    arguments = parser.parse_args()
    demo(arguments.port, arguments.handoff)
