#!/usr/bin/env python3
"""Fails when the catalogues of one language say one thing two ways.

- Two catalogues translate the same text differently: the per-area catalogues
  are merged with the first file winning, so a second, different translation
  would silently replace the other area's wording.
- Texts that differ only in the case of their letters are translated
  differently: a metric is written "requests" in the usage alerts and
  "Requests" in the panel, the settings and the widget, and a reader must
  meet one word for it in all of them."""
import collections
import pathlib
import re
import sys

ENTRY = re.compile(r'(?:^msgctxt (".*")\n)?^msgid ((?:".*"\n)+)msgstr ((?:".*"\n)+)', re.M)


def main(folder: str) -> int:
    seen = collections.defaultdict(dict)
    for path in sorted(pathlib.Path(folder).glob("*.po")):
        for match in ENTRY.finditer(path.read_text(encoding="utf-8")):
            context, msgid, msgstr = match.groups()
            if msgid == '""\n':
                continue
            seen[(context, msgid)][path.name] = msgstr
    failed = False
    for (context, msgid), files in seen.items():
        if len(set(files.values())) > 1:
            failed = True
            print(f"different translations of {msgid.strip()}" + (f" ({context})" if context else ""))
            for name, msgstr in files.items():
                print(f"  {name}: {msgstr.strip()}")
    spellings = collections.defaultdict(dict)
    for (context, msgid), files in seen.items():
        for name, msgstr in files.items():
            spellings[(context, msgid.casefold())][f"{msgid.strip()} in {name}"] = msgstr
    for (context, _), found in spellings.items():
        if len(set(found.values())) > 1:
            failed = True
            print("one text, translated two ways where only its letter case differs:"
                  + (f" ({context})" if context else ""))
            for where, msgstr in found.items():
                print(f"  {where}: {msgstr.strip()}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
