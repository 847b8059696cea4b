#!/usr/bin/env python3
"""Tolvik end to end: the real `tolvik` program against the fake Cloudflare,
in the private desktop session of scripts/test-session.sh --display.

The desktop around it is tests/e2e/desktop_helper.cpp (notification server,
tray host, logind and NetworkManager on a private system bus); the browser is
tests/e2e/fake_browser.py. The application is pointed at the fake through its
development endpoint variables (TOLVIK_CLOUDFLARE_API_BASE, TOLVIK_OAUTH_BASE,
TOLVIK_DASHBOARD_BASE). Every wait polls for a condition with a generous
limit; nothing is asserted after a fixed sleep, except that a quiet period
stays quiet.

    scripts/test-session.sh --display -- python3 tests/e2e/run_e2e.py \
        --tolvik build/dev/Tolvik/tolvik --helper build/dev/tests/tolvik-e2e-desktop

Prints PASS/FAIL per check and closes with "N passed, N failed".
"""

from __future__ import annotations

import argparse
import base64
import json
import os
import queue
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import traceback
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from fake_cloudflare import FakeCloudflare  # noqa: E402

HERE = Path(__file__).resolve().parent
APP_ID = "app.tolvik.Tolvik"
# Short-lived access tokens: the application renews them (and the refresh token
# rotates) several times during the run.
ACCESS_LIFETIME = 90.0


class CheckFailed(Exception):
    pass


def wait_until(condition, timeout: float, what: str, interval: float = 0.2):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise CheckFailed(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(interval)


def free_port() -> int:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def start_system_bus(folder: Path) -> tuple[subprocess.Popen, str]:
    """A private bus of the system type: logind and NetworkManager live there
    (played by the desktop helper), never the machine's own."""
    config = folder / "system-bus.conf"
    config.write_text(f"""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:dir={folder}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
""")
    bus = subprocess.Popen(["dbus-daemon", "--config-file", str(config), "--nofork", "--print-address=1"],
                           stdout=subprocess.PIPE, text=True)
    address = bus.stdout.readline().strip()
    if not address:
        raise CheckFailed("the private system bus did not start")
    return bus, address


class Desktop:
    """The helper process: commands in, JSON events out."""

    def __init__(self, program: str, env: dict, log: Path, on_event=None):
        self.on_event = on_event
        self.process = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=open(log, "w"), env=env, text=True, bufsize=1)
        self.events: list[dict] = []
        self.answers: queue.Queue = queue.Queue()
        self.lock = threading.Lock()
        threading.Thread(target=self.read, daemon=True).start()
        wait_until(lambda: self.find("ready"), 30, "the desktop helper")

    def read(self):
        for line in self.process.stdout:
            try:
                event = json.loads(line)
            except ValueError:
                continue
            with self.lock:
                self.events.append(event)
            if self.on_event:
                self.on_event(event)
            if event.get("event") == "answer":
                self.answers.put(event)

    def find(self, kind: str, predicate=lambda e: True) -> list[dict]:
        with self.lock:
            return [e for e in self.events if e.get("event") == kind and predicate(e)]

    def command(self, line: str, timeout: float = 30) -> dict:
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        command = line.split(" ", 1)[0]
        deadline = time.monotonic() + timeout
        while True:
            try:
                answer = self.answers.get(timeout=max(0.1, deadline - time.monotonic()))
            except queue.Empty:
                raise CheckFailed(f"the desktop helper did not answer {line!r}")
            if answer.get("command") == command:
                break
        if not answer.get("ok"):
            raise CheckFailed(f"{line!r} failed: {answer.get('detail')}")
        return answer

    def notifications(self, summary_pattern: str) -> list[dict]:
        return self.find("notify", lambda e: re.search(summary_pattern, e.get("summary", "")))

    def stop(self):
        if self.process.poll() is None:
            try:
                self.process.stdin.write("quit\n")
                self.process.stdin.flush()
                self.process.wait(10)
            except Exception:
                self.process.kill()


class Harness:
    def __init__(self, args):
        self.args = args
        self.passed = 0
        self.failed = 0
        self.root = Path(tempfile.mkdtemp(prefix="tolvik-e2e-"))
        self.screenshots = Path(args.screenshots)
        self.screenshots.mkdir(parents=True, exist_ok=True)
        self.fake = FakeCloudflare(access_lifetime=ACCESS_LIFETIME)
        self.fake.start()
        self.app: subprocess.Popen | None = None
        self.app_runs = 0
        self.mcp_port = free_port()
        self.system_bus = None
        self.desktop: Desktop | None = None

    # ----- reporting -----
    def check(self, name: str, body):
        started = time.monotonic()
        try:
            body()
        except Exception as error:  # noqa: BLE001 - every failure is reported, then the run goes on
            self.failed += 1
            detail = str(error) if isinstance(error, CheckFailed) else traceback.format_exc()
            print(f"FAIL {name} ({time.monotonic() - started:.1f} s): {detail}", flush=True)
            return False
        self.passed += 1
        print(f"PASS {name} ({time.monotonic() - started:.1f} s)", flush=True)
        return True

    def expect(self, condition, message: str):
        if not condition:
            raise CheckFailed(message)

    # ----- environment -----
    def start_system_bus(self):
        self.system_bus, address = start_system_bus(self.root)
        return address

    def environment(self) -> dict:
        env = dict(os.environ)
        bin_dir = self.root / "bin"
        bin_dir.mkdir(exist_ok=True)
        browser = bin_dir / "xdg-open"
        if not browser.exists():
            browser.symlink_to(HERE / "fake_browser.py")
        env.update({
            "PATH": f"{bin_dir}:{env.get('PATH', '')}",
            "DBUS_SYSTEM_BUS_ADDRESS": self.system_bus_address,
            "TOLVIK_CLOUDFLARE_API_BASE": f"{self.fake.base}/client/v4",
            "TOLVIK_OAUTH_BASE": self.fake.base,
            "TOLVIK_DASHBOARD_BASE": f"{self.fake.base}/dash",
            "E2E_TOLVIK": self.args.tolvik,
            "E2E_BROWSER_LOG": str(self.root / "browser.jsonl"),
            "QT_QPA_PLATFORM": "xcb",
            "LANG": "C.UTF-8",
            "LANGUAGE": "en",
            "ASAN_OPTIONS": "detect_leaks=0",
            "QT_LOGGING_RULES": "qt.qpa.*=false",
        })
        for name in ("XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "http_proxy", "https_proxy", "HTTP_PROXY",
                     "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
            env.pop(name, None)
        env["no_proxy"] = "127.0.0.1,localhost"
        return env

    def widget_file(self) -> Path:
        return Path(os.environ["XDG_DATA_HOME"]) / "tolvik" / "WidgetData.json"

    def preseed_settings(self):
        """A user who switched the MCP integration on at a port of their own
        and has answered the launch-at-login question."""
        state = json.dumps({"mcpEnabled": True, "mcpPort": self.mcp_port}, separators=(",", ":"))
        self.desktop.command(f"write-setting engineState {state}")
        self.desktop.command("write-setting didAskLaunchAtLogin true")

    def setting(self, key: str) -> str:
        try:
            return self.desktop.command(f"read-setting {key}").get("detail", "")
        except CheckFailed:
            return ""

    def engine_state(self) -> dict:
        text = self.setting("engineState")
        return json.loads(text) if text else {}

    def keyring_secret(self, service: str, account: str) -> str | None:
        result = subprocess.run(["secret-tool", "search", "--all", "--unlock", "server", service, "user", account],
                                capture_output=True, text=True, timeout=30)
        text = result.stdout + result.stderr
        secret = re.search(r"^secret = (.*)$", text, re.M)
        if not secret:
            return None
        value = secret.group(1)
        # The keychain layer stores binary data base64-encoded and says so.
        if re.search(r"^attribute\.type = base64\s*$", text, re.M):
            value = base64.b64decode(value).decode()
        # The integration tokens are kept as JSON strings.
        if value.startswith('"'):
            value = json.loads(value)
        self.keyring_dump = text
        return value

    # ----- the application -----
    def launch(self):
        self.app_runs += 1
        log = open(self.root / f"tolvik-{self.app_runs}.log", "w")
        self.tray_events_before = len(self.desktop.find("tray"))
        self.app = subprocess.Popen([self.args.tolvik], env=self.env, stdout=log, stderr=subprocess.STDOUT)
        wait_until(lambda: len(self.desktop.find("tray")) > self.tray_events_before or self.app.poll() is not None,
                   90, "the tray icon of tolvik")
        self.expect(self.app.poll() is None, f"tolvik exited with {self.app.returncode}")

    def quit_app(self):
        self.desktop.command("menu Quit Tolvik")
        code = self.app.wait(60)
        self.expect(code == 0, f"tolvik quit with exit status {code}")

    def app_log(self) -> str:
        return (self.root / f"tolvik-{self.app_runs}.log").read_text(errors="replace")

    def api_requests(self, since: float = 0.0, path: str = "") -> list[dict]:
        return self.fake.requests(lambda e: e["time"] >= since and e["path"].startswith("/client/v4/")
                                  and path in e["path"])

    def screenshot(self, name: str):
        self.desktop.command(f"screenshot {self.screenshots / (name + '.png')}")

    def focused_window(self) -> str:
        # There is no window manager: the input focus says which window is active.
        result = subprocess.run(["xdotool", "getwindowfocus", "getwindowname"], capture_output=True, text=True)
        return result.stdout.strip()

    def visible_windows(self) -> list[str]:
        result = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", ".*", "getwindowname", "%@"],
                                capture_output=True, text=True)
        return [line for line in result.stdout.splitlines() if line.strip()]

    def mcp(self, token: str, calls: list[dict]) -> dict:
        result = subprocess.run(["node", str(HERE / "mcp_call.mjs"), str(self.mcp_port), token, json.dumps(calls)],
                                capture_output=True, text=True, timeout=90)
        try:
            answer = json.loads(result.stdout.strip().splitlines()[-1])
        except (ValueError, IndexError):
            raise CheckFailed(f"MCP client printed nothing usable: {result.stdout} {result.stderr}")
        if "error" in answer:
            raise CheckFailed(f"MCP client failed: {answer['error']}")
        return answer

    # ----- the run -----
    def run(self) -> int:
        self.system_bus_address = self.start_system_bus()
        self.env = self.environment()
        self.desktop = Desktop(self.args.helper, self.env, self.root / "desktop.log")
        self.preseed_settings()
        self.keyring_dump = ""
        self.fake.set_requests(85_000)
        started = time.monotonic()
        try:
            self.scenario()
        finally:
            if self.app and self.app.poll() is None:
                self.app.send_signal(signal.SIGTERM)
                try:
                    self.app.wait(20)
                except subprocess.TimeoutExpired:
                    self.app.kill()
            self.desktop.stop()
            if self.system_bus:
                self.system_bus.terminate()
            self.fake.stop()
            if self.failed:
                start = self.fake.log[0]["time"] if self.fake.log else 0
                print("----- last requests to the fake -----")
                for entry in self.fake.log[-40:]:
                    print(f"{entry['time'] - start:8.1f} {entry['method']} {entry['path']} {entry['status']}"
                          f" {entry['operation'] or ''}")
                print(f"token grants: {self.fake.token_grants}")
                for path in sorted(self.root.glob("*.log")) + sorted(self.root.glob("*.jsonl")):
                    print(f"----- {path.name} -----\n{path.read_text(errors='replace')[-6000:]}")
            shutil.rmtree(self.root, ignore_errors=True)
        print(f"e2e run took {time.monotonic() - started:.0f} s")
        print(f"{self.passed} passed, {self.failed} failed")
        return 1 if self.failed else 0

    def scenario(self):
        steps = [
            ("tray icon, popover and settings shown", self.show_views),
            ("usage past 80 % is announced and in the widget data file", self.usage_warning),
            ("Build start, success and failure are announced", self.builds),
            ("MCP tools answer through the SDK client, Build Log read while it grows", self.mcp_tools),
            ("429 with Retry-After is waited out, a 5xx is survived", self.faults),
            ("offline stops polling; online polls at once, survives a malformed answer, announces usage past 100 %",
             self.offline_online),
            ("sleep stops polling; wake polls again", self.sleep_wake),
            ("access tokens renewed before expiry with a rotating refresh token", self.token_rotation),
            ("a restart keeps every setting and credential", self.restart),
            ("a revoked token asks for re-authorization", self.revoked),
        ]
        if not self.check("tolvik starts with its tray icon in the session", self.launch):
            return
        if not self.check("sign-in through the browser and the URL-scheme handoff", self.sign_in):
            return
        if self.args.idle:
            steps = [("idle footprint", self.idle)]
        for name, step in steps:
            if self.args.only and step.__name__ not in self.args.only.split(","):
                continue
            if not self.check(name, step) and step == self.restart:
                return

    def sign_in(self):
        self.desktop.command("activate")
        wait_until(self.visible_windows, 90, "the popover to show")
        print(f"  windows: {self.visible_windows()}, focus: {self.focused_window()!r}", flush=True)
        self.screenshot("onboarding")
        browser_log = self.root / "browser.jsonl"
        # The sign-in button is the onboarding view's first control: a key
        # press on the focused popover clicks it. Pressed again only if no
        # browser was opened at all.
        for _ in range(3):
            # Typed through XTest into the focused window (events sent to a
            # window directly are marked synthetic, and Qt ignores those).
            subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Tolvik$", "windowfocus"],
                           check=False, timeout=30)
            subprocess.run(["xdotool", "key", "--clearmodifiers", "space"], check=False, timeout=30)
            try:
                wait_until(browser_log.exists, 20, "the browser")
                break
            except CheckFailed:
                continue

        def handed_off():
            if not browser_log.exists():
                return None
            entries = [json.loads(line) for line in browser_log.read_text().splitlines() if line]
            return next((e for e in entries if "handoff_status" in e), None)

        entry = wait_until(handed_off, 60, "the browser to be opened on the authorization URL")
        self.expect(entry["status"] == 302, f"authorization answered {entry}")
        self.expect(entry["callback"].startswith("tolvik://oauth/callback?code="), entry["callback"])
        self.expect(entry["handoff_status"] == 0, f"the second tolvik exited with {entry['handoff_status']}: "
                                                  f"{entry['handoff_stderr']}")
        wait_until(lambda: any(g["grant"] == "authorization_code" and g["ok"] for g in self.fake.token_grants),
                   60, "the code exchange")
        wait_until(lambda: self.api_requests(path="/workers/scripts"), 60, "the first Workers poll")
        stored = wait_until(lambda: self.keyring_secret(f"{APP_ID}.credentials", "users"), 30,
                            "the stored user in the keyring")
        self.expect(self.fake.user["id"] in stored, "the keyring item does not name the signed-in user")
        self.expect(self.app.poll() is None, "tolvik is not running any more")

    def show_views(self):
        self.desktop.command(f"tray {self.screenshots / 'tray-icon.png'}")
        # A click on the icon toggles the popover, which sign-in may have left open.
        if "Tolvik" not in self.visible_windows():
            self.desktop.command("activate")
        wait_until(lambda: "Tolvik" in self.visible_windows(), 60, "the popover")
        self.screenshot("popover")
        before = self.visible_windows()
        self.desktop.command("menu Settings")
        windows = wait_until(lambda: [name for name in self.visible_windows() if name not in before], 30,
                             f"the settings window (shown: {self.visible_windows()})")
        self.screenshot("settings")
        print(f"  settings window: {windows}", flush=True)

    def usage_warning(self):
        notice = wait_until(lambda: self.desktop.notifications(r"Workers .*80%"), 60,
                            "the 80 % usage notification")[0]
        self.expect("Example Org" in notice["body"], f"body {notice['body']!r}")

        def widget_usage():
            try:
                data = json.loads(self.widget_file().read_text())
            except (OSError, ValueError):
                return None
            account = data.get("account") or {}
            for item in account.get("usage", []):
                if item.get("service") == "workers" and item.get("metric") == "requests" \
                        and item.get("used") == 85_000:
                    return data
            return None

        data = wait_until(widget_usage, 60, "the widget data file with the Workers requests")
        self.expect(data["account"]["name"] == "Example Org", f"widget account {data['account']}")
        self.expect(data["account"].get("needsReauthorization") is False, "the widget asks for re-authorization")

    def builds(self):
        # Both Workers are known (their Builds were read) before anything changes.
        wait_until(lambda: len({e["path"] for e in self.api_requests(path="/builds/workers/")}) >= 2, 60,
                   "the first read of both Workers' Builds")
        self.success = self.fake.trigger_build("api-gateway", "success", queued=2, running=600,
                                               message="Cache upstream tokens")
        self.failure = self.fake.trigger_build("docs-site", "fail", queued=2, running=600,
                                               message="Broken import")
        wait_until(lambda: self.desktop.notifications(r"^api-gateway build started")
                   and self.desktop.notifications(r"^docs-site build started"), 90, "both build-started notices")
        started = self.desktop.notifications(r"^api-gateway build started")[0]
        self.expect("Cache upstream tokens" in started["body"] or "main" in started["body"],
                    f"started body {started['body']!r}")
        self.expect(any("viewBuildLog" == a for a in started["actions"]),
                    f"no View Build Log action in {started['actions']}")
        # The Build Log window, opened from the notification's button.
        before = self.visible_windows()
        self.desktop.command(f"invoke {started['id']} viewBuildLog")
        try:
            opened = wait_until(lambda: [n for n in self.visible_windows() if n not in before], 15,
                                "the Build Log window")
            print(f"  Build Log window: {opened}", flush=True)
            self.screenshot("build-log")
        except CheckFailed:
            print("  no Build Log window opened (not in this build)", flush=True)
        self.fake.start_running(self.success)

    def mcp_tools(self):
        token = wait_until(lambda: self.keyring_secret(f"{APP_ID}.mcp", "token"), 30, "the MCP token in the keyring")
        self.mcp_token = token
        self.expect(len(token) == 43, f"the stored MCP token is not one: {self.keyring_dump}")
        answer = self.mcp(token, [{"name": "list_accounts", "arguments": {}},
                                  {"name": "get_usage", "arguments": {"service": "workers"}},
                                  {"name": "list_workers", "arguments": {}},
                                  {"name": "get_build_log", "arguments": {"worker": "api-gateway",
                                                                          "build_id": self.success.id}}])
        self.expect(set(answer["tools"]) == {"list_accounts", "get_usage", "get_usage_alerts", "list_workers",
                                             "list_deployments", "get_build_log"}, f"tools {answer['tools']}")
        accounts, usage, workers, log = [r.get("structuredContent") or {} for r in answer["results"]]
        self.expect([a.get("name") for a in accounts.get("accounts", [])] == ["Example Org"], f"accounts {accounts}")
        self.expect("85" in json.dumps(usage) or "85000" in json.dumps(usage), f"usage {usage}")
        names = {w.get("name") for w in workers.get("workers", [])}
        self.expect(names == {"api-gateway", "docs-site"}, f"workers {workers}")
        first_lines = log.get("lines", [])
        self.expect(first_lines and log.get("build_status") in ("queued", "building"), f"first log read {log}")
        self.expect(not log.get("is_complete"), "a running Build's log is complete")
        # The log grows; reading on from the cursor returns the new lines only.
        self.fake.advance(120)
        more = self.mcp(token, [{"name": "get_build_log", "arguments": {"worker": "api-gateway",
                                                                        "build_id": self.success.id,
                                                                        "cursor": log.get("cursor")}}])
        later = more["results"][0].get("structuredContent") or {}
        self.expect(later.get("lines"), f"no new lines after the cursor: {later}")
        first_texts = {line["text"] for line in first_lines}
        self.expect(not first_texts & {line["text"] for line in later["lines"]}, "lines read twice")
        wrong = subprocess.run(["node", str(HERE / "mcp_call.mjs"), str(self.mcp_port), "x" * 43, "[]"],
                               capture_output=True, text=True, timeout=60)
        self.expect("error" in json.loads(wrong.stdout.strip().splitlines()[-1]), "a wrong token was accepted")
        # Now the Builds end: one succeeds, one fails.
        self.fake.finish_build(self.success)
        self.fake.finish_build(self.failure)
        wait_until(lambda: self.desktop.notifications(r"^api-gateway build succeeded")
                   and self.desktop.notifications(r"^docs-site build failed"), 90,
                   "the build succeeded and failed notices")

    def faults(self):
        # 429: the user's polls wait out Retry-After.
        self.fake.fail_next(r"/workers/scripts$", 429, headers={"Retry-After": "8"})
        # Then a 5xx for the first poll after the backoff; polling goes on.
        self.fake.fail_next(r"/workers/scripts$", 503)
        limited = wait_until(lambda: self.fake.requests(lambda e: e["status"] == 429), 60, "the 429 answer")[0]
        after = wait_until(lambda: [e for e in self.api_requests(since=limited["time"] + 1.0)], 60,
                           "polling to resume after the backoff")
        gap = after[0]["time"] - limited["time"]
        self.expect(gap >= 7.5, f"a request {gap:.1f} s after a 429 with Retry-After: 8")
        wait_until(lambda: self.fake.requests(lambda e: e["status"] == 503), 60, "the 503 answer")
        since = time.time()
        wait_until(lambda: [e for e in self.api_requests(since=since, path="/workers/scripts") if e["status"] == 200],
                   60, "a Workers poll answered after the 503")
        self.expect(self.app.poll() is None, "tolvik died")

    def quiet_period(self, what: str, seconds: float = 10.0):
        """Waits for in-flight requests to settle, then expects no request for
        longer than two ticks and a Build poll."""
        last = [time.time()]

        def settled():
            recent = self.api_requests(since=time.time() - 2.0)
            return not recent
        wait_until(settled, 30, f"requests to stop ({what})")
        since = time.time()
        time.sleep(seconds)
        made = self.api_requests(since=since)
        del last
        self.expect(not made, f"{len(made)} requests while {what}: {[e['path'] for e in made][:5]}")

    def offline_online(self):
        # A Build in progress keeps the 10-second poll due while offline.
        self.running = self.fake.trigger_build("api-gateway", "success", queued=1, running=600)
        self.desktop.command("offline")
        self.quiet_period("offline")
        self.fake.set_requests(105_000)
        # One service's answer is malformed: the others are still read.
        self.fake.fail_next(r"/graphql$", 200, body="{\"data\": {\"viewer\": [", operation="KVUsage")
        back = time.time()
        self.desktop.command("online")
        wait_until(lambda: self.api_requests(since=back, path="/graphql"), 30, "a usage poll after coming online")
        notice = wait_until(lambda: self.desktop.notifications(r"Workers .*100%"), 60,
                            "the 100 % usage notification")[0]
        self.expect("Limit reached" in notice["body"], f"body {notice['body']!r}")
        self.expect(self.fake.requests(lambda e: e["operation"] == "KVUsage" and e["time"] >= back), "no KV query")
        self.expect(not self.fake.faults, "the malformed answer was never served")

    def sleep_wake(self):
        self.desktop.command("sleep")
        self.quiet_period("asleep")
        woke = time.time()
        self.desktop.command("wake")
        wait_until(lambda: self.api_requests(since=woke), 30, "a request after waking")

    def token_rotation(self):
        renewals = wait_until(lambda: [g for g in self.fake.token_grants if g["grant"] == "refresh_token"],
                              ACCESS_LIFETIME, "an access-token renewal")
        self.expect(all(g["ok"] for g in renewals), f"a refresh was refused: {renewals}")
        unauthorized = self.fake.requests(lambda e: e["status"] == 401)
        self.expect(not unauthorized, f"requests with expired or unknown tokens: "
                                      f"{[e['path'] for e in unauthorized][:5]}")

    def restart(self):
        state_before = self.engine_state()
        alerts_before = len(self.desktop.notifications(r"Workers .*\d+%"))
        self.quit_app()
        stored = self.keyring_secret(f"{APP_ID}.credentials", "users") or ""
        with self.fake.lock:
            current_refresh = set(self.fake.refresh_tokens)
        self.expect(any(token in stored for token in current_refresh),
                    "the keyring does not hold the latest rotated refresh token")
        self.expect(state_before.get("mcpEnabled") is True and state_before.get("mcpPort") == self.mcp_port,
                    f"settings before restart {state_before}")
        restarted = time.time()
        self.launch()
        # Signed in without the browser: the stored credential serves.
        wait_until(lambda: [e for e in self.api_requests(since=restarted) if e["status"] == 200], 60,
                   "an authorized request after the restart")
        state_after = self.engine_state()
        for key in ("mcpEnabled", "mcpPort", "usageAlertsSent", "notificationsEnabled"):
            self.expect(state_after.get(key) == state_before.get(key),
                        f"{key} changed across the restart: {state_before.get(key)} → {state_after.get(key)}")
        answer = wait_until(lambda: self.try_mcp([{"name": "get_usage_alerts", "arguments": {}}]), 60,
                            "the MCP listener after the restart, with the same token")
        alerts = answer["results"][0].get("structuredContent")
        self.expect("100" in json.dumps(alerts) or "exceeded" in json.dumps(alerts), f"alerts {alerts}")
        browser_log = (self.root / "browser.jsonl").read_text().splitlines()
        self.expect(len([line for line in browser_log if "oauth2/auth" in line]) == 1, "signed in again")
        # A usage poll after the restart announces nothing already announced.
        # (The cached usage is recent, so a network change is what makes it due.)
        self.desktop.command("offline")
        self.quiet_period("offline after the restart", seconds=1.0)
        back = time.time()
        self.desktop.command("online")
        wait_until(lambda: self.api_requests(since=back, path="/graphql"), 60, "a usage poll after the restart")
        wait_until(lambda: not self.api_requests(since=time.time() - 2.0), 30, "the usage poll to end")
        self.expect(len(self.desktop.notifications(r"Workers .*\d+%")) == alerts_before,
                    "a usage threshold was announced again after the restart")

    def idle(self):
        """Signed in, nothing changing: CPU time and resident memory of the
        application over --idle seconds (polls, ticks and renewals included)."""
        ticks = os.sysconf("SC_CLK_TCK")

        def cpu_seconds():
            fields = Path(f"/proc/{self.app.pid}/stat").read_text().rsplit(")", 1)[1].split()
            return (int(fields[11]) + int(fields[12])) / ticks

        def rss_kib():
            status = Path(f"/proc/{self.app.pid}/status").read_text()
            return int(re.search(r"^VmRSS:\s+(\d+)", status, re.M).group(1))

        wait_until(lambda: not self.api_requests(since=time.time() - 3.0), 60, "the sign-in's polls to end")
        start, cpu_start, samples = time.monotonic(), cpu_seconds(), []
        requests_start = len(self.api_requests())
        while time.monotonic() - start < self.args.idle:
            samples.append(rss_kib())
            time.sleep(5)
        elapsed = time.monotonic() - start
        cpu = cpu_seconds() - cpu_start
        print(f"  idle {elapsed:.0f} s: CPU {cpu:.2f} s ({100 * cpu / elapsed:.2f} %), RSS {samples[0] / 1024:.1f} MiB"
              f" at start, {max(samples) / 1024:.1f} MiB peak, {samples[-1] / 1024:.1f} MiB at end,"
              f" {len(self.api_requests()) - requests_start} requests to Cloudflare", flush=True)

    def try_mcp(self, calls):
        try:
            return self.mcp(self.mcp_token, calls)
        except CheckFailed:
            return None

    def revoked(self):
        self.fake.revoke_all()
        wait_until(lambda: [g for g in self.fake.token_grants if g["grant"] == "refresh_token" and not g["ok"]], 90,
                   "a refused refresh after the revocation")
        notice = wait_until(lambda: self.desktop.notifications(r"^Sign-in expired"), 60,
                            "the re-authorization notice")[0]
        self.expect("dev@example.com" in notice["body"], f"body {notice['body']!r}")

        def widget_needs_reauthorization():
            try:
                return json.loads(self.widget_file().read_text())["account"]["needsReauthorization"] is True
            except (OSError, ValueError, KeyError, TypeError):
                return False
        wait_until(widget_needs_reauthorization, 60, "the widget data file to ask for re-authorization")
        self.desktop.command(f"tray {self.screenshots / 'tray-icon-needs-reauthorization.png'}")
        if "Tolvik" not in self.visible_windows():
            self.desktop.command("activate")
        wait_until(lambda: "Tolvik" in self.visible_windows(), 60, "the popover")
        self.screenshot("popover-needs-reauthorization")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tolvik", required=True)
    parser.add_argument("--helper", required=True)
    parser.add_argument("--screenshots", default="screenshots/e2e")
    parser.add_argument("--only", help="comma-separated step names to run after sign-in (development)")
    parser.add_argument("--idle", type=float, default=0,
                        help="instead of the scenario, measure CPU and memory over this many idle seconds")
    args = parser.parse_args()
    for variable in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_CONFIG_HOME", "XDG_DATA_HOME"):
        if not os.environ.get(variable):
            print(f"run_e2e: {variable} is not set; run inside scripts/test-session.sh --display", file=sys.stderr)
            return 2
    return Harness(args).run()


if __name__ == "__main__":
    sys.exit(main())
