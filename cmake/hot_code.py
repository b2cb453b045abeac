#!/usr/bin/env python3
"""Writes cmake/hot_code.ld: the functions the engine runs in ordinary
work, which the linker places first in .text, together (cmake/HotCode.cmake),
so a process maps a few 64 KiB windows of code instead of one around each
scattered function.

The functions are those runs of the benches execute (valgrind's callgrind,
every instruction address), in groups; of bench/engine_vs_sqlite:
  0  run by every child of the bench (start-up, making the plan);
  1  run by every engine child (open, append, edit, commit, flush);
  2  run by an engine child of the large transactions (spills, big flushes);
  3  run by any engine child (lookups, scans, filters, deletes);
  4  run by any other process of the run;
and 5, the rest of what bench/sql_vs_sqlite runs (the SQL layer).
Within a group they keep the link order (a file's functions stay together).
Names the linker does not find are skipped, so a list gone stale only places
less code; run this again after large changes to the engine:

  python3 cmake/hot_code.py [BUILD_DIR]     (default: build; needs valgrind)

and build: a new list links every program again.
"""
import bisect
import collections
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUTPUT = os.path.join(ROOT, 'cmake', 'hot_code.ld')
TRAINING = {'KORVEX_BENCH_ROWS': '2000', 'KORVEX_BENCH_REPEAT': '1',
            'KORVEX_BENCH_LARGE': '10000,40000'}


def executed_addresses(path):
    """Instruction addresses executed per object, from a callgrind file made
    with --dump-instr=yes (positions 'instr line', compressed names)."""
    objects = {}
    current = None
    function_object = None
    last = 0
    result = collections.defaultdict(set)
    with open(path) as lines:
        for line in lines:
            if line.startswith(('ob=', 'cob=')):
                match = re.match(r'c?ob=\((\d+)\)\s*(.*)', line.rstrip('\n'))
                if match.group(2):
                    objects[match.group(1)] = match.group(2)
                if line.startswith('ob='):
                    current = function_object = objects[match.group(1)]
                continue
            if line.startswith('fn='):
                current = function_object
                continue
            if not line or line[0] not in '0123456789+-*':
                continue
            token = line.split()[0]
            if token.startswith('0x'):
                last = int(token, 16)
            elif token[0] in '+-':
                last += int(token)
            elif token != '*':
                continue
            result[current].add(last)
    return result


def functions(binary):
    """(start, size, names) of the binary's functions, by address."""
    listing = subprocess.run(['nm', '--defined-only', '-S', binary],
                             capture_output=True, text=True, check=True).stdout
    by_address = {}
    for line in listing.splitlines():
        fields = line.split()
        if len(fields) == 4 and fields[2] in 'tTwW':
            start, size = int(fields[0], 16), int(fields[1], 16)
            entry = by_address.setdefault(start, [start, size, []])
            entry[1] = max(entry[1], size)
            entry[2].append(fields[3])
    return sorted(by_address.values())


def section_names(names):
    """The sections -ffunction-sections may give a function (a clone's part
    lives in its parent's section, a thunk in its function's); none for
    split-off cold parts."""
    if any('.cold' in name for name in names):
        return []
    result = []
    for name in names:
        # A thunk (_ZThn<offset>_..., _ZTv<offsets>_...) lives in its function's section.
        function = re.sub(r'^_ZT(?:h|v)(?:n?\d+_)+', '_Z', name)
        # A complete-object constructor or destructor (C1, D1) is an alias
        # of the base-object one (C2, D2), whose section holds both.
        base = re.sub(r'([CD])1(?=E)', r'\g<1>2', function)
        for candidate in (name, function, base, re.sub(r'\.part\.\d+$', '', name)):
            # main and the static constructors are in .text.startup.
            for section in ('.text.' + candidate, '.text.startup.' + candidate):
                if section not in result:
                    result.append(section)
    return result


def profile(binary, settings):
    """Runs a bench under callgrind: per process (by pid, the parent first)
    the addresses it executed in the bench binary, and whether it ran SQLite."""
    with tempfile.TemporaryDirectory() as folder:
        environment = dict(os.environ, KORVEX_BENCH_DIR=folder, **settings)
        environment.pop('KORVEX_BENCH_ONLY', None)
        run = subprocess.run(['valgrind', '--tool=callgrind', '--dump-instr=yes',
                              '--callgrind-out-file=' + os.path.join(folder, 'cg.%p'), binary],
                             env=environment, capture_output=True, text=True)
        if run.returncode != 0 or ' same' not in run.stdout:
            sys.exit('%s failed under callgrind:\n%s%s' % (binary, run.stdout, run.stderr))
        processes = []
        names = [n for n in os.listdir(folder) if n.startswith('cg.')]
        for name in sorted(names, key=lambda n: int(n[3:])):
            addresses = executed_addresses(os.path.join(folder, name))
            ours = set().union(*(v for k, v in addresses.items() if k and k.endswith('/' + os.path.basename(binary))))
            sqlite = any(k and 'libsqlite3' in k and len(v) > 1000 for k, v in addresses.items())
            processes.append((ours, sqlite))
    return processes


class Binary:
    """A bench binary's functions, to find those a set of addresses ran."""

    def __init__(self, path):
        self.table = functions(path)
        self.starts = [entry[0] for entry in self.table]

    def executed(self, addresses):
        found = set()
        for address in addresses:
            i = bisect.bisect_right(self.starts, address) - 1
            if i >= 0 and address < self.table[i][0] + max(self.table[i][1], 1):
                found.add(i)
        return found


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, 'build'))
    engine_bench = os.path.join(build, 'bench', 'engine_vs_sqlite')
    sql_bench = os.path.join(build, 'bench', 'sql_vs_sqlite')
    binary = Binary(engine_bench)
    runs = profile(engine_bench, TRAINING)
    # The first process is the parent; each child is an engine or a SQLite side.
    children = [(binary.executed(a), sqlite) for a, sqlite in runs[1:]]
    engine = [f for f, sqlite in children if not sqlite]
    if len(engine) < 3 or len(engine) == len(children):
        sys.exit('expected engine and SQLite children, found %d of %d engine' % (len(engine), len(children)))
    everyone = [f for f, _ in children]
    groups = [(binary, set.intersection(*everyone)), (binary, set.intersection(*engine)),
              (binary, set.union(*engine[1:])), (binary, set.union(*engine)),
              (binary, set.union(binary.executed(runs[0][0]), *everyone))]
    # 5: what the SQL bench runs besides (the SQL layer), one process.
    if os.path.exists(sql_bench):
        sql = Binary(sql_bench)
        processes = profile(sql_bench, {'KORVEX_BENCH_ROWS': '2000', 'KORVEX_BENCH_REPEAT': '1'})
        groups.append((sql, set.union(*(sql.executed(a) for a, _ in processes))))
    written = set()
    lines = []
    sizes = collections.Counter()
    for number, (source, group) in enumerate(groups):
        if number == 1:
            # Code of archives built without function sections that the
            # engine calls: libgcc's processor probe (the journal's check for
            # wide blocks) and libc's small wrappers (pthread_atfork).
            lines.extend(['*libgcc.a:cpuinfo.o(.text.startup .text)', '*libc_nonshared.a:*(.text .text.*)'])
        for i in sorted(group):
            sections = [s for s in section_names(source.table[i][2]) if s not in written]
            if not sections:
                continue
            written.update(sections)
            sizes[number] += source.table[i][1]
            lines.extend('*(%s)' % s for s in sections)
    with open(OUTPUT, 'w') as out:
        out.write('/* Made by cmake/hot_code.py from runs of bench/engine_vs_sqlite and\n'
                  '   bench/sql_vs_sqlite: the functions they executed, common start-up\n'
                  '   first, then the engine\'s, then the SQL layer\'s. Included at the\n'
                  '   start of .text by the link script (cmake/HotCode.cmake). */\n')
        out.write('\n'.join(lines) + '\n')
    print('wrote %s: %s bytes of code in groups %s' %
          (OUTPUT, sum(sizes.values()), dict(sorted(sizes.items()))))


if __name__ == '__main__':
    main()
