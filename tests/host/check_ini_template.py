#!/usr/bin/env python3
"""check_ini_template.py SOURCE_DIR TEMPLATE

TEMPLATE is the zebhost.ini that the demo host writes on first run, made from
hostlib's settings table (the build writes it). Every setting the documents
describe appears in it, commented out; where a document states a default, or
an INI block sets a key whose default is not empty, the template shows that
value, so uncommenting a line changes nothing. Every setting of the template
has its entry in the settings table of docs/architecture.md. Documented
settings are the keys of ```ini blocks in docs/*.md and the `[Group] Key=`
entries of that table. An INI block counts when the text just before it
names zebhost.ini.
"""
import pathlib
import re
import sys

src = pathlib.Path(sys.argv[1])
failures = []

# group/key (lower case) -> value shown in the template
template = {}
group = ""
template_path = pathlib.Path(sys.argv[2])
for n, line in enumerate(template_path.read_text(encoding="utf-8").splitlines(), 1):
    s = line.strip()
    if m := re.fullmatch(r"\[(\w+)\]", s):
        group = m.group(1)
    elif m := re.fullmatch(r"(;?)([A-Za-z]\w*)=(.*)", s):
        if not m.group(1):
            failures.append(f"{template_path.name}:{n}: {m.group(2)} is set, not commented out")
        template[f"{group}/{m.group(2)}".lower()] = m.group(3)

documented = {}  # group/key -> (where, stated default or None)
in_table = set()  # group/key of the settings table of architecture.md
shown = []  # (group/key, where, value) set in INI blocks
stated = []  # (key, where, default) stated in the prose of the other documents


def note(group, key, where, default=None):
    k = f"{group}/{key}".lower()
    if k not in documented or documented[k][1] is None:
        documented[k] = (where, default)


for doc in sorted((src / "docs").glob("*.md")):
    text = doc.read_text(encoding="utf-8")
    for block in re.finditer(r"```ini\n(.*?)```", text, re.S):
        # Other INI files (the ODBC driver list) are shown too: only blocks
        # introduced as zebhost.ini count, and only keys under a group.
        if "zebhost.ini" not in text[max(0, block.start() - 400):block.start()]:
            continue
        group = None
        for line in block.group(1).splitlines():
            s = line.strip()
            if m := re.fullmatch(r"\[(\w+)\]", s):
                group = m.group(1)
            elif group is not None and (m := re.match(r"([A-Za-z]\w*)\s*=(.*)", s)):
                note(group, m.group(1), doc.name)
                shown.append((f"{group}/{m.group(1)}".lower(), doc.name, m.group(2).strip()))
    # Elsewhere in the prose: `Key` (default ...), for a key of one section only.
    if doc.name != "architecture.md":
        for m in re.finditer(r"`([A-Za-z]\w*)=?`\s*\(default\s+(?:`([^`]*)`|([^\s;,)]+))", text):
            stated.append((m.group(1).lower(), doc.name, m.group(2) if m.group(2) is not None else m.group(3)))
        continue
    for row in text.splitlines():
        if not row.startswith("|") or "zebhost.ini" not in row:
            continue
        group = ""
        pattern = r"\[(\w+)\]|[`\s]([A-Za-z]\w*)=`(?:\s*\(default\s+(?:`([^`]*)`|([^\s;,)]+)))?"
        for m in re.finditer(pattern, row):
            if m.group(1):
                group = m.group(1)
            elif group:
                default = m.group(3) if m.group(3) is not None else m.group(4)
                note(group, m.group(2), doc.name, default)
                in_table.add(f"{group}/{m.group(2)}".lower())

if not documented:
    failures.append("no settings found in docs/: has the settings table changed form?")
for key, (where, default) in sorted(documented.items()):
    if key not in template:
        failures.append(f"{key} (in docs/{where}) is not in the settings table (hostlib/hostsettings.h)")
    elif default is not None and template[key] != default.strip():
        failures.append(f"{key}: docs/{where} gives the default {default!r}, the settings table {template[key]!r}")
for key, where, value in shown:
    if template.get(key) and value != template[key]:
        failures.append(f"{key}: docs/{where} shows {value!r}, the default is {template[key]!r}")
for name, where, default in stated:
    keys = [k for k in template if k.split("/")[-1] == name]
    if len(keys) == 1 and template[keys[0]] != default.strip():
        failures.append(f"{keys[0]}: docs/{where} gives the default {default!r}, the settings table {template[keys[0]]!r}")
for key in sorted(set(template) - in_table):
    failures.append(f"{key} is missing from the settings table of docs/architecture.md")

for f in failures:
    print("FAIL:", f)
print(f"{len(documented)} documented settings checked against the {len(template)} of the template")
sys.exit(1 if failures else 0)
