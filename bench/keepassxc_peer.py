#!/usr/bin/env python3
"""Times a cold whole-process open of a password database on both sides:
bench_passfile_load (ours) and `keepassxc-cli ls -R` (the peer), each a fresh
process that reads the file, derives the key, decrypts, parses and lists
every folder and entry. Both databases hold the same content at each size: 50
entries per folder, each with title, user name, password, URL, notes, a tag
and three protected custom fields, and an attachment of 8 KiB on every tenth
entry (the same texts and numbers as bench/bench_database.h makes).

The two sides derive their keys differently, so each side's open of an empty
database with the same key settings is subtracted: what remains is the cost of
the content. The peer's databases all get the empty database's key settings
by merging the imported content into copies of it (an import would measure
the machine afresh and choose other settings).

Reported per size: median wall and CPU time (user + system of the process)
over RUNS rounds, the content time, the cost per entry, and our content time
over the peer's. Each round runs the four processes (both sides, full and
empty) one after the other, so that a change in the machine's load falls on
all of them alike. The page cache is warm on both sides.

Usage: keepassxc_peer.py OUR_PROGRAM WORKDIR [RUNS] [SIZES...]"""

import base64
import os
import shutil
import statistics
import subprocess
import sys
import time
from xml.sax.saxutils import escape

PASSWORD = "correct horse battery staple"
PER_FOLDER, ATTACHMENT_EVERY, ATTACHMENT_SIZE = 50, 10, 8 * 1024


def keepass_xml(entries):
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
    folders = (entries + PER_FOLDER - 1) // PER_FOLDER
    for f in range(folders):
        parts = [f"<Group><UUID>{uuid()}</UUID><Name>Folder {f}</Name>"]
        for n in range(f * PER_FOLDER, min(entries, (f + 1) * PER_FOLDER)):
            parts += [
                f"<Entry><UUID>{uuid()}</UUID><Tags>bench</Tags>",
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
        parts.append("</Group>")
        groups.append("".join(parts))
    return (
        '<?xml version="1.0" encoding="utf-8" standalone="yes"?><KeePassFile><Meta>'
        f"<Generator>bench</Generator><DatabaseName>bench</DatabaseName><Binaries>{''.join(binaries)}"
        f"</Binaries></Meta><Root><Group><UUID>{uuid()}</UUID><Name>Root</Name>{''.join(groups)}"
        "</Group></Root></KeePassFile>"
    )


def cli(args, stdin):
    subprocess.run(["keepassxc-cli", *args], input=stdin, text=True, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def import_xml(workdir, name, entries):
    kdbx = os.path.join(workdir, name + ".kdbx")
    xml = os.path.join(workdir, name + ".xml")
    with open(xml, "w", encoding="utf-8") as out:
        out.write(keepass_xml(entries))
    cli(["import", "-q", "-p", "-t", "100", xml, kdbx], f"{PASSWORD}\n{PASSWORD}\n")
    os.remove(xml)
    return kdbx


def peer_database(workdir, entries):
    empty = os.path.join(workdir, "peer-0.kdbx")
    if not os.path.exists(empty):
        import_xml(workdir, "peer-0", 0)
    kdbx = os.path.join(workdir, f"peer-{entries}.kdbx")
    if entries and not os.path.exists(kdbx):
        content = import_xml(workdir, f"peer-content-{entries}", entries)
        shutil.copyfile(empty, kdbx + ".tmp")
        cli(["merge", "-q", "-s", kdbx + ".tmp", content], f"{PASSWORD}\n")
        os.remove(content)
        os.rename(kdbx + ".tmp", kdbx)
    return kdbx


def our_database(program, workdir, entries):
    path = os.path.join(workdir, f"ours-{entries}.db")
    if not os.path.exists(path):
        subprocess.run([program, "make", path, str(entries)], check=True)
    return path


def timed(command):
    """Wall and CPU seconds of one whole process that reads the password from stdin."""
    start = time.perf_counter()
    proc = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, text=True)
    proc.stdin.write(PASSWORD + "\n")
    proc.stdin.close()
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        raise RuntimeError(f"{command} failed with {proc.returncode}")
    return wall, usage.ru_utime + usage.ru_stime


def median_times(commands, runs):
    """Median wall and CPU seconds of each command, run in interleaved rounds."""
    samples = {key: [] for key in commands}
    for _ in range(runs):
        for key, command in commands.items():
            samples[key].append(timed(command))
    return {key: (statistics.median(s[0] for s in runs_of),
                  statistics.median(s[1] for s in runs_of))
            for key, runs_of in samples.items()}


def main():
    program, workdir = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    sizes = [int(s) for s in sys.argv[4:]] or [1000, 10000, 100000]
    os.makedirs(workdir, exist_ok=True)
    ours = {n: our_database(program, workdir, n) for n in [0, *sizes]}
    peer = {n: peer_database(workdir, n) for n in [0, *sizes]}
    command = {
        "ours": lambda n: [program, ours[n]],
        "peer": lambda n: ["keepassxc-cli", "ls", "-q", "-R", "-f", peer[n]],
    }
    print(f"median of {runs} rounds; content = full database less empty database")
    print("entries | side | wall ms | CPU ms | empty: wall ms | CPU ms | content: wall ms | "
          "CPU ms | CPU us/entry | ratio ours/peer (wall, CPU)")
    for n in sizes:
        times = median_times({(side, size): command[side](size)
                              for side in ("ours", "peer") for size in (n, 0)}, runs)
        result = {}
        for side in ("ours", "peer"):
            wall, cpu = times[(side, n)]
            empty_wall, empty_cpu = times[(side, 0)]
            result[side] = (wall, cpu, empty_wall, empty_cpu, wall - empty_wall, cpu - empty_cpu)
        for side in ("ours", "peer"):
            wall, cpu, empty_wall, empty_cpu, cwall, ccpu = result[side]
            ratio = ""
            if side == "ours":
                ratio = f"{cwall / result['peer'][4]:.2f}, {ccpu / result['peer'][5]:.2f}"
            print(f"{n} | {side} | {wall * 1000:.0f} | {cpu * 1000:.0f} | {empty_wall * 1000:.0f} | "
                  f"{empty_cpu * 1000:.0f} | {cwall * 1000:.0f} | {ccpu * 1000:.0f} | "
                  f"{ccpu / n * 1e6:.1f} | {ratio}")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
