#!/usr/bin/env python3
"""The catalogue check (scripts/check-translations.py) on made-up catalogues:
what it refuses and what it lets pass."""
import pathlib
import subprocess
import sys
import tempfile

CHECK = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "check-translations.py"


def entry(msgid: str, msgstr: str) -> str:
    return f'msgid "{msgid}"\nmsgstr "{msgstr}"\n\n'


# (name, {file: [(msgid, msgstr)]}, refused)
CASES = [
    ("one text translated alike in two areas",
     {"core.po": [("Dashboard", "仪表板")], "panel.po": [("Dashboard", "仪表板")]}, False),
    ("one text translated two ways in two areas",
     {"core.po": [("Dashboard", "仪表板")], "panel.po": [("Dashboard", "控制台")]}, True),
    ("a metric in an alert and in the panel, one word",
     {"core.po": [("requests", "请求数")], "display.po": [("Requests", "请求数")]}, False),
    ("a metric in an alert and in the panel, two words",
     {"core.po": [("duration", "时长")], "display.po": [("Duration", "持续时间")]}, True),
    ("a metric spelled two ways in one catalogue",
     {"display.po": [("Crawl jobs", "爬取任务"), ("crawl jobs", "抓取任务")]}, True),
    ("different texts",
     {"core.po": [("reads", "读取")], "display.po": [("Rows read", "读取行数")]}, False),
]


def main() -> int:
    failures = []
    for name, files, refused in CASES:
        with tempfile.TemporaryDirectory() as folder:
            for file, entries in files.items():
                header = entry("", "") .replace('msgstr ""', 'msgstr ""\n"Language: zh_CN\\n"')
                body = "".join(entry(msgid, msgstr) for msgid, msgstr in entries)
                (pathlib.Path(folder) / file).write_text(header + body, encoding="utf-8")
            result = subprocess.run([sys.executable, str(CHECK), folder], capture_output=True, text=True)
            if (result.returncode != 0) != refused:
                failures.append(f"{name}: exit {result.returncode}, {result.stdout.strip()}")
    for failure in failures:
        print(f"FAIL {failure}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
