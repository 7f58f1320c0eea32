#!/usr/bin/env python3
"""Room order check: inside an area a room includes only rooms listed before it in rooms.txt,
never another room's *Internal.h, and every room of an area is listed.

usage: rooms.py ROOMS_FILE KNOWN_FILE SOURCE_DIR                 check, print problems, exit 1 on any
       rooms.py ROOMS_FILE KNOWN_FILE SOURCE_DIR --write         rewrite KNOWN_FILE from the tree
       rooms.py ROOMS_FILE KNOWN_FILE SOURCE_DIR --write-readme  rewrite the README's room list

The README's "### Rooms" section lists the same order (written from ROOMS_FILE); the check fails
when the two differ.

Includes "Area/room/x.h" and includes relative to the area ("room/x.h") or to the including file's
folder are resolved the way the compiler finds them (the file's folder, then the area, then the
source root); an include that names no file of the tree is taken by its spelling.
"""
import os
import re
import sys

SOURCE_EXT = ('.c', '.cpp', '.h', '.hpp', '.inc')
INCLUDE = re.compile(r'\s*#\s*include\s*"([^"]+)"')


def read_rooms(path, descriptions=None):
    """Area -> list of rooms, bottom first; an area named alone has no rooms."""
    orders = {}
    for n, line in enumerate(open(path), 1):
        line = line.split('#', 1)[0].strip()
        if not line:
            continue
        fields = line.split(None, 2)
        area = fields[0]
        orders.setdefault(area, [])
        if len(fields) == 1:
            continue
        if len(fields) < 3:
            sys.exit(f'{path}:{n}: a room line needs a description: {line}')
        if fields[1] in orders[area]:
            sys.exit(f'{path}:{n}: room {area}/{fields[1]} listed twice')
        orders[area].append(fields[1])
        if descriptions is not None:
            descriptions[(area, fields[1])] = fields[2]
    return orders


README_HEAD = '### Rooms'


def readme_section(orders, descriptions):
    """The README's room list: one line per area, then one per room."""
    lines = [README_HEAD, '',
             "Each area's sub-folders are rooms, listed bottom first: a room includes only rooms listed before it",
             "(and lower areas), never another room's `*Internal.h`. The order lives in",
             '`scripts/layering/rooms.txt`; `scripts/check_layering.sh` (run by `ctest`) checks it, tolerating only',
             'the upward includes still listed in `scripts/layering/known_upward.txt`.']
    bare = [a for a, rooms in orders.items() if not rooms]
    if bare:
        lines[-1] += ' ' + ' and '.join(f'`{a}/`' for a in bare) + (' have' if len(bare) > 1 else ' has') + ' no rooms.'
    lines.append('')
    for area, rooms in orders.items():
        if rooms:
            lines.append(f'- `{area}/`: ' + ', '.join(rooms))
            lines += [f'  - `{r}`: {descriptions[(area, r)]}' for r in rooms]
    return lines


def split_readme(text):
    """(before, section, after) around the room list; None when the README has none."""
    lines = text.split('\n')
    if README_HEAD not in lines:
        return None
    i = lines.index(README_HEAD)
    j = next((k for k in range(i + 1, len(lines)) if lines[k].startswith('#')), len(lines))
    while j > i and lines[j - 1] == '':
        j -= 1
    return lines[:i], lines[i:j], lines[j:]


def locate(src, orders, rel_file, spelled):
    """(area, room) of an include; room '' for a file at the top of an area, None if outside."""
    area = rel_file.split('/')[0]
    candidates = [os.path.normpath(os.path.join(os.path.dirname(rel_file), spelled)),
                  os.path.normpath(os.path.join(area, spelled)),
                  os.path.normpath(spelled)]
    target = next((c for c in candidates if os.path.isfile(os.path.join(src, c))), None)
    if target is None:
        # Not in the tree (a generated header, a system one): go by the spelling.
        parts = spelled.split('/')
        if parts[0] in orders and len(parts) > 1:
            target = spelled
        elif parts[0] in orders[area] and len(parts) > 1:
            target = area + '/' + spelled
        else:
            return None
    parts = target.split('/')
    if parts[0] not in orders or parts[0] == '..':
        return None
    return parts[0], (parts[1] if len(parts) > 2 else '')


def scan(src, orders):
    """Yields (problem kind, file, line, include, text) for every include the order forbids."""
    for area, rooms in orders.items():
        rank = {r: i for i, r in enumerate(rooms)}
        top = os.path.join(src, area)
        if not os.path.isdir(top):
            yield ('missing', area, 0, '', f'{area}: area listed in the room order but not in the tree')
            continue
        for name in sorted(os.listdir(top)):
            if os.path.isdir(os.path.join(top, name)) and name not in rank:
                yield ('missing', f'{area}/{name}', 0, '',
                       f'{area}/{name}: room missing from the room order')
        for root, dirs, files in os.walk(top):
            dirs.sort()
            for f in sorted(files):
                if not f.endswith(SOURCE_EXT):
                    continue
                rel = os.path.relpath(os.path.join(root, f), src).replace(os.sep, '/')
                parts = rel.split('/')
                room = parts[1] if len(parts) > 2 else ''
                with open(os.path.join(src, rel), errors='replace') as fh:
                    for n, line in enumerate(fh, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        spelled = m.group(1)
                        where = locate(src, orders, rel, spelled)
                        if where is None:
                            continue
                        to_area, to_room = where
                        if (to_area, to_room) == (area, room):
                            continue
                        if os.path.basename(spelled).endswith('Internal.h'):
                            yield ('internal', rel, n, spelled,
                                   f'{rel}:{n}: includes the internal header of {to_area}/{to_room or "(top)"}: "{spelled}"')
                        if to_area != area or room == '':
                            continue
                        if to_room == '':
                            yield ('upward', rel, n, spelled,
                                   f'{rel}:{n}: room {room} includes the top of {area}: "{spelled}"')
                        elif to_room not in rank:
                            continue  # reported once as a missing room
                        elif room in rank and rank[to_room] > rank[room]:
                            yield ('upward', rel, n, spelled,
                                   f'{rel}:{n}: {area}/{room} includes the higher room {to_room}: "{spelled}"')


def read_known(path):
    known = set()
    if os.path.exists(path):
        for line in open(path):
            line = line.split('#', 1)[0].strip()
            if line:
                f, _, inc = line.partition(': ')
                known.add((f.strip(), inc.strip()))
    return known


def main():
    rooms_file, known_file, src = sys.argv[1:4]
    write = sys.argv[4:] == ['--write']
    descriptions = {}
    orders = read_rooms(rooms_file, descriptions)
    readme = os.path.join(src, 'README.md')
    parts = split_readme(open(readme).read()) if os.path.exists(readme) else None
    if sys.argv[4:] == ['--write-readme']:
        if parts is None:
            sys.exit(f'{readme}: no "{README_HEAD}" section')
        before, _, after = parts
        with open(readme, 'w') as out:
            out.write('\n'.join(before + readme_section(orders, descriptions) + after))
        print(f'{readme}: room list written')
        return 0
    problems = list(scan(src, orders))
    upward = sorted({(p[1], p[3]) for p in problems if p[0] == 'upward'})
    if write:
        with open(known_file, 'w') as out:
            out.write('# Upward includes still tolerated, one "file: include" per line. The list only\n'
                      '# shrinks: the check fails on an entry that no longer occurs. Rewrite it with\n'
                      '# scripts/check_layering.sh --write-known SOURCE_DIR.\n')
            for f, inc in upward:
                out.write(f'{f}: {inc}\n')
        print(f'{known_file}: {len(upward)} known upward includes')
        return 0
    known = read_known(known_file)
    bad = [p[4] for p in problems if p[0] != 'upward' or (p[1], p[3]) not in known]
    gone = sorted(known - set(upward))
    for text in bad:
        print(text)
    for f, inc in gone:
        print(f'{os.path.basename(known_file)}: "{f}: {inc}" no longer occurs; remove it from the list')
    stale = parts is not None and parts[1] != readme_section(orders, descriptions)
    if stale:
        print(f'README.md: the room list differs from {os.path.basename(rooms_file)}; rewrite it with '
              'scripts/check_layering.sh --write-readme SOURCE_DIR')
    if bad or gone or stale:
        return 1
    print(f'room order ok ({len(upward)} known upward includes left)')
    return 0


if __name__ == '__main__':
    sys.exit(main())
