#!/usr/bin/env python3
"""Stands in for the desktop's browser (installed as `xdg-open` on the
end-to-end session's PATH). Every URL it is asked to open is appended to
$E2E_BROWSER_LOG as a JSON line. An authorization URL of the local fake
Cloudflare is followed like a user who approves: its redirect names the
redirect page, which forwards to the application's URL scheme, and that URL
is handed to a second `tolvik` process, as the desktop does with a scheme
handler."""

import json
import os
import subprocess
import sys
import urllib.error
import urllib.parse
import urllib.request


class NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args, **kwargs):
        return None


def record(entry):
    with open(os.environ["E2E_BROWSER_LOG"], "a", encoding="utf-8") as log:
        log.write(json.dumps(entry) + "\n")


def main():
    url = sys.argv[1] if len(sys.argv) > 1 else ""
    entry = {"url": url}
    parsed = urllib.parse.urlsplit(url)
    if parsed.scheme == "http" and parsed.hostname == "127.0.0.1" and parsed.path == "/oauth2/auth":
        opener = urllib.request.build_opener(NoRedirect)
        try:
            opener.open(url, timeout=30)
            entry["error"] = "no redirect"
        except urllib.error.HTTPError as answer:
            location = answer.headers.get("Location", "")
            entry["status"] = answer.code
            entry["location"] = location
            if answer.code == 302 and location:
                # The redirect page's only job: hand code and state to the app.
                query = urllib.parse.urlsplit(location).query
                callback = os.environ.get("E2E_URL_SCHEME", "tolvik") + "://oauth/callback?" + query
                handoff = subprocess.run([os.environ["E2E_TOLVIK"], callback], capture_output=True, text=True,
                                         timeout=120)
                entry["callback"] = callback
                entry["handoff_status"] = handoff.returncode
                entry["handoff_stderr"] = handoff.stderr[-2000:]
    record(entry)


if __name__ == "__main__":
    main()
