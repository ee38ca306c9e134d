#!/usr/bin/env python3
"""A structural check of the PowerShell completion where PowerShell cannot run: strings
closed, brackets balanced outside strings, the completer registered, every hashtable
entry a quoted key and a value."""
import re
import sys

path = sys.argv[1]
text = open(path, encoding="utf-8-sig").read()
problems = []

stack = []
pairs = {")": "(", "}": "{", "]": "["}
i, line = 0, 1
while i < len(text):
    c = text[i]
    if c == "\n":
        line += 1
    if c == "#" and (i == 0 or text[i - 1] in " \n\t"):
        i = text.find("\n", i)
        if i < 0:
            break
        continue
    if c in "'\"":
        # A quote inside a string is written twice; a double-quoted one may also escape with `.
        j = i + 1
        while True:
            if j >= len(text):
                problems.append(f"line {line}: string not closed")
                break
            if text[j] == "`" and c == '"':
                j += 2
                continue
            if text[j] == c:
                if j + 1 < len(text) and text[j + 1] == c:
                    j += 2
                    continue
                break
            if text[j] == "\n":
                problems.append(f"line {line}: string runs over a line end")
                break
            j += 1
        i = j + 1
        continue
    if c in "({[":
        stack.append((c, line))
    elif c in ")}]":
        if not stack or stack[-1][0] != pairs[c]:
            problems.append(f"line {line}: unmatched {c}")
        else:
            stack.pop()
    i += 1
for opener, at in stack:
    problems.append(f"line {at}: {opener} never closed")

if "Register-ArgumentCompleter -Native -CommandName brindlecove" not in text:
    problems.append("the completer is not registered")
for entry in re.findall(r"^ {8}(\S.*)$", text, re.M):
    if entry.startswith("'") and not re.fullmatch(r"'(?:[^']|'')*' = (?:'(?:[^']|'')*'|@\(.*\))", entry):
        problems.append(f"malformed table entry: {entry}")

for p in problems:
    print(f"{path}: {p}", file=sys.stderr)
sys.exit(1 if problems else 0)
