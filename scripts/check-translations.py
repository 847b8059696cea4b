#!/usr/bin/env python3
"""Fails when two catalogues of one language translate the same text differently.

The per-area catalogues are merged with the first file winning, so a second,
different translation would silently replace the other area's wording."""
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
    clashes = [(key, files) for key, files in seen.items() if len(set(files.values())) > 1]
    for (context, msgid), files in clashes:
        print(f"different translations of {msgid.strip()}" + (f" ({context})" if context else ""))
        for name, msgstr in files.items():
            print(f"  {name}: {msgstr.strip()}")
    return 1 if clashes else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
