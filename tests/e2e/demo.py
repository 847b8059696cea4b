#!/usr/bin/env python3
"""`make demo`: Tolvik against the fake Cloudflare's lively scenario, shown on
this desktop's display, so the whole program can be seen without a Cloudflare
account. It runs in a private session (scripts/test-session.sh --host-display):
its settings, keyring and widget file are temporary and never touch a real
Tolvik's. The tray host and the notification server are the end-to-end
desktop helper's; notifications are printed here, and typed commands drive
the desktop:
    activate        open or close the popover (a click on the tray icon)
    menu Settings   a tray menu item by its label (also: menu Quit Tolvik)
    sleep | wake | offline | online
Sign in from the popover: the fake approves at once and hands the callback
to Tolvik. Ctrl-D or "quit" ends the demo."""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import threading
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from fake_cloudflare import demo  # noqa: E402
from run_e2e import Desktop, free_port, start_system_bus  # noqa: E402


def show(event):
    if event.get("event") == "notify":
        print(f"\n[notification] {event['summary']} — {event['body']}", flush=True)
    elif event.get("event") == "answer" and not event.get("ok"):
        print(f"[desktop] {event['command']}: {event.get('detail')}", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tolvik", required=True)
    parser.add_argument("--helper", required=True)
    args = parser.parse_args()

    root = Path(tempfile.mkdtemp(prefix="tolvik-demo-"))
    port = free_port()
    threading.Thread(target=demo, args=(port, args.tolvik), daemon=True).start()
    bus = desktop = app = None
    try:
        bus, address = start_system_bus(root)
        env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=address,
                   TOLVIK_CLOUDFLARE_API_BASE=f"http://127.0.0.1:{port}/client/v4",
                   TOLVIK_OAUTH_BASE=f"http://127.0.0.1:{port}", TOLVIK_DASHBOARD_BASE=f"http://127.0.0.1:{port}/dash")
        desktop = Desktop(args.helper, env, root / "desktop.log", on_event=show)
        app = subprocess.Popen([args.tolvik], env=env)
        print(__doc__, flush=True)
        for line in sys.stdin:
            line = line.strip()
            if line == "quit" or app.poll() is not None:
                break
            if line:
                desktop.process.stdin.write(line + "\n")
                desktop.process.stdin.flush()
    except KeyboardInterrupt:
        pass
    finally:
        if app and app.poll() is None:
            app.terminate()
            app.wait(20)
        if desktop:
            desktop.stop()
        if bus:
            bus.terminate()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
