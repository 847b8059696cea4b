#!/usr/bin/env python3
"""Writes the linker's section order from a callgrind profile of Tolvik, or
checks that an order still names the program's functions.

    link-order.py PROFILE BINARY > Tolvik/link-order.txt
    link-order.py --check Tolvik/link-order.txt BINARY

PROFILE is a callgrind output written with --dump-instr=yes of BINARY, built
with -ffunction-sections. Every function of BINARY that ran is listed by the
input section gcc put it in, so the linker lays them out side by side: the
pages of our code that an idle Tolvik keeps resident are then those few
hundred kilobytes instead of pages all over the binary.

The linker passes over a section the order names and no object has, without a
word, so an order left behind by renamed or removed functions quietly lays out
less and less. With --check (run by every build that links with the order)
such an order fails the build and says how to write it again.
"""
import bisect
import os
import re
import subprocess
import sys


def executed_addresses(profile, binary_name):
    """Instruction addresses of `binary_name` that the profile saw run."""
    objects, in_binary, last, addresses = {}, False, 0, set()
    with open(profile, encoding="utf-8", errors="replace") as lines:
        for line in lines:
            first = line[:1]
            # A position line: an address, absolute or relative to the last one.
            if first in "0123456789+-*" and not line.startswith("--"):
                token = line.split(None, 1)[0]
                if token.startswith("0x"):
                    last = int(token, 16)
                elif first == "+":
                    last += int(token[1:])
                elif first == "-":
                    last -= int(token[1:])
                if in_binary:
                    addresses.add(last)
                continue
            match = re.match(r"^(c?ob)=\((\d+)\)(?: (.*))?$", line.rstrip("\n"))
            if match:
                kind, number, name = match.groups()
                if name:
                    objects[number] = name
                if kind == "ob":
                    in_binary = os.path.basename(objects[number]) == binary_name
    return addresses


def functions(binary):
    """(start, size, name) of every function in the binary, by address."""
    listing = subprocess.run(["nm", "-S", "--defined-only", binary],
                             capture_output=True, text=True, check=True).stdout
    result = []
    for line in listing.splitlines():
        fields = line.split()
        if len(fields) == 4 and fields[2] in "tTwW":
            result.append((int(fields[0], 16), int(fields[1], 16), fields[3]))
    return sorted(result)


def section_of(symbol):
    """The input section gcc's -ffunction-sections gives a function."""
    if symbol.endswith(".cold"):
        return ".text.unlikely." + symbol[: -len(".cold")]
    if symbol.startswith("_GLOBAL__sub_I_") or symbol == "main":
        return ".text.startup." + symbol
    return ".text." + symbol


def check(order, binary):
    """Fails when a line of `order` names a function `binary` does not have."""
    have = {section_of(name) for _, _, name in functions(binary)}
    with open(order, encoding="utf-8") as lines:
        wanted = [line.strip() for line in lines if line.strip()]
    missing = [section for section in wanted if section not in have]
    if missing:
        shown = "\n  ".join(missing[:10]) + ("\n  …" if len(missing) > 10 else "")
        sys.exit(f"{order} no longer matches {os.path.basename(binary)}: {len(missing)} of its "
                 f"{len(wanted)} lines name functions the program no longer has, so they are no longer laid "
                 f"out together:\n  {shown}\nWrite it again with scripts/make-link-order.sh.")


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--check":
        check(sys.argv[2], sys.argv[3])
        return
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    profile, binary = sys.argv[1:]
    addresses = executed_addresses(profile, os.path.basename(binary))
    table = functions(binary)
    starts = [start for start, _, _ in table]
    ran = {}
    for address in addresses:
        i = bisect.bisect_right(starts, address) - 1
        if i >= 0 and address < table[i][0] + table[i][1]:
            start, size, name = table[i]
            ran[name] = start
    if not ran:
        sys.exit(f"no function of {binary} in {profile}: was it profiled with --dump-instr=yes?")
    # In address order, so that code that ran together before stays together.
    for name in sorted(ran, key=ran.get):
        print(section_of(name))
    size = sum(s for start, s, name in table if name in ran)
    print(f"{len(ran)} functions, {size // 1024} kB", file=sys.stderr)


if __name__ == "__main__":
    main()
