#!/usr/bin/env python3
"""Times keepassxc-cli opening and listing a KDBX database that holds the same
entries as bench_passfile's database: 10,000 entries in 200 folders, each with
user name, password, URL, notes and three custom fields, and 1,000 attachments
of 8 KiB. The KDBX is made once from a generated KeePass XML with
`keepassxc-cli import`; an empty database imported the same way has the same
key-derivation settings, and its open time is taken as the key-derivation
cost. Usage: keepassxc_peer.py WORKDIR [RUNS]"""

import base64
import os
import statistics
import subprocess
import sys
import time
from xml.sax.saxutils import escape

PASSWORD = "correct horse battery staple"
FOLDERS, PER_FOLDER, ATTACHMENT_EVERY, ATTACHMENT_SIZE = 200, 50, 10, 8 * 1024


def keepass_xml(with_entries):
    seed = 12345

    def next_number():
        nonlocal seed
        seed = (seed * 1103515245 + 12345) & 0xFFFFFFFF
        return seed >> 8

    def uuid():
        return base64.b64encode(os.urandom(16)).decode()

    def string(key, value, protect=False):
        flag = ' ProtectInMemory="True"' if protect else ""
        return f"<String><Key>{escape(key)}</Key><Value{flag}>{escape(value)}</Value></String>"

    binaries, groups = [], []
    for f in range(FOLDERS if with_entries else 0):
        entries = []
        for i in range(PER_FOLDER):
            n = f * PER_FOLDER + i
            parts = [
                f"<Entry><UUID>{uuid()}</UUID>",
                string("Title", f"Entry {n}"),
                string("UserName", f"user{n}@example.com"),
                string("Password", f"P@ss-{next_number()}-{next_number()}", True),
                string("URL", f"https://site{n % 997}.example.com/login"),
                string("Notes", f"Account {n} kept for the benchmark."),
            ]
            for name in ("Account number", "Security question", "PIN"):
                parts.append(string(name, str(next_number()), True))
            if n % ATTACHMENT_EVERY == 0:
                content = ""
                while len(content) < ATTACHMENT_SIZE:
                    content += f"line {next_number()} of attachment {n}\n"
                data = base64.b64encode(content.encode()).decode()
                binaries.append(f'<Binary ID="{len(binaries)}" Compressed="False">{data}</Binary>')
                parts.append(f'<Binary><Key>file{n}.txt</Key><Value Ref="{len(binaries) - 1}"/></Binary>')
            parts.append("</Entry>")
            entries.append("".join(parts))
        groups.append(f"<Group><UUID>{uuid()}</UUID><Name>Folder {f}</Name>{''.join(entries)}</Group>")
    return (
        '<?xml version="1.0" encoding="utf-8" standalone="yes"?><KeePassFile><Meta>'
        f"<Generator>bench</Generator><DatabaseName>bench</DatabaseName><Binaries>{''.join(binaries)}"
        f"</Binaries></Meta><Root><Group><UUID>{uuid()}</UUID><Name>Root</Name>{''.join(groups)}"
        "</Group></Root></KeePassFile>"
    )


def make_kdbx(workdir, name, with_entries):
    kdbx = os.path.join(workdir, name + ".kdbx")
    if os.path.exists(kdbx):
        return kdbx
    xml = os.path.join(workdir, name + ".xml")
    with open(xml, "w", encoding="utf-8") as out:
        out.write(keepass_xml(with_entries))
    subprocess.run(["keepassxc-cli", "import", "-q", "-p", xml, kdbx],
                   input=f"{PASSWORD}\n{PASSWORD}\n", text=True, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.remove(xml)
    return kdbx


def open_and_list(kdbx):
    start = time.perf_counter()
    subprocess.run(["keepassxc-cli", "ls", "-q", "-R", "-f", kdbx], input=PASSWORD + "\n",
                   text=True, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def main():
    workdir = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    os.makedirs(workdir, exist_ok=True)
    full = make_kdbx(workdir, "entries", True)
    empty = make_kdbx(workdir, "empty", False)
    whole = statistics.median(open_and_list(full) for _ in range(runs))
    kdf = statistics.median(open_and_list(empty) for _ in range(runs))
    print(f"keepassxc-cli open+ls, 10,000 entries: {whole * 1000:.0f} ms (median of {runs})")
    print(f"keepassxc-cli open+ls, empty database (key derivation): {kdf * 1000:.0f} ms")
    print(f"keepassxc-cli less key derivation: {(whole - kdf) * 1000:.0f} ms")


if __name__ == "__main__":
    main()
