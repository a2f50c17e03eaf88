#!/usr/bin/env python3
"""Fails, naming file, line and length, where a function in the imaging
folders below runs over MAX_LINES lines.

A function's length counts from the first line of its head (return type,
name and parameters) to the line of its closing brace. Comments, strings and
preprocessor lines are blanked first, so braces inside them do not count.
A brace opens a function body when the text before it at namespace or class
scope holds a parameter list; braces of a constructor's member initialisers
are folded into the constructor.

Usage: check_function_lengths.py ROOT [--list]
  --list prints every function over the limit, the waived folders included,
  and always succeeds.
"""
import os
import re
import sys

MAX_LINES = 80
FOLDERS = ["imaging/formats", "imaging/extras", "imaging/views", "imaging/special"]

# WAIVED FOR NOW: folders checked but not yet held to the limit (--list shows
# their long functions). Each entry is temporary and leaves once its long
# functions are split.
WAIVED = []

SCOPE = re.compile(r"^(?:template\s*<.*>\s*)?(?:namespace|class|struct|union|enum|extern)\b", re.S)


def blank(text):
    """Returns the text with comments, strings, character literals and
    preprocessor lines replaced by spaces; line breaks are kept."""
    out = []
    i, n = 0, len(text)
    line_start = True
    while i < n:
        c = text[i]
        if line_start and c in " \t":
            out.append(c)
            i += 1
            continue
        if line_start and c == "#":
            # Preprocessor line, with its continuations.
            while i < n and text[i] != "\n":
                if text[i] == "\\" and i + 1 < n and text[i + 1] == "\n":
                    out.append(" \n")
                    i += 2
                    continue
                out.append(" ")
                i += 1
            continue
        line_start = False
        if c == "\n":
            line_start = True
            out.append(c)
            i += 1
        elif text.startswith("//", i):
            while i < n and text[i] != "\n":
                out.append(" ")
                i += 1
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append(re.sub(r"[^\n]", " ", text[i:end]))
            i = end
        elif c == 'R' and i + 1 < n and text[i + 1] == '"' and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            open_paren = text.find("(", i + 2)
            delim = text[i + 2:open_paren]
            end = text.find(")" + delim + '"', open_paren)
            end = n if end < 0 else end + len(delim) + 2
            out.append(re.sub(r"[^\n]", " ", text[i:end]))
            i = end
        elif c in "\"'":
            # A digit separator (1'000) is not a character literal.
            if c == "'" and i > 0 and text[i - 1].isalnum() and i + 1 < n and text[i + 1].isalnum():
                out.append(" ")
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(" " * (j - i))
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def functions(text):
    """Yields (first line, last line) of each function body in the text."""
    code = blank(text)
    line = 1
    # Each open brace: (kind, line where its head began). Kinds: "scope"
    # (namespace or class), "function", "other".
    stack = []
    head, head_line = "", None
    paren = 0
    i, n = 0, len(code)
    while i < n:
        c = code[i]
        if c == "\n":
            line += 1
            head += c
            i += 1
            continue
        in_body = any(kind != "scope" for kind, _ in stack)
        if in_body:
            if c == "{":
                stack.append(("other", line))
            elif c == "}":
                kind, start = stack.pop()
                if kind == "function":
                    rest = code[i + 1:].lstrip()
                    if rest[:1] in (",", "{"):
                        # A member initialiser's braces: the head goes on.
                        head += "{}"
                    else:
                        yield start, line
                        head, head_line = "", None
            i += 1
            continue
        if c == "(":
            paren += 1
        elif c == ")":
            paren = max(paren - 1, 0)
        if c == "{" and paren == 0:
            text_head = head.strip()
            if SCOPE.match(text_head):
                stack.append(("scope", line))
            elif "(" in text_head and head_line is not None:
                stack.append(("function", head_line))
            else:
                stack.append(("other", line))
            if stack[-1][0] != "function":
                head, head_line = "", None
            i += 1
            continue
        if c == "}" and paren == 0:
            if stack:
                stack.pop()
            head, head_line = "", None
            i += 1
            continue
        if c == ";" and paren == 0:
            head, head_line = "", None
            i += 1
            continue
        if c == ":" and paren == 0 and re.search(r"\b(public|private|protected)\s*$", head):
            head, head_line = "", None
            i += 1
            continue
        if not c.isspace() and head_line is None:
            head_line = line
        head += c
        i += 1


def name_of(lines, start, end):
    """The function's name: the identifier before the first parameter list."""
    text = " ".join(lines[start - 1:end])
    m = re.search(r"([~\w:]+(?:operator\s*\S+?)?)\s*\(", text)
    return m.group(1) if m else "?"


def main(args):
    root = args[0] if args else "."
    listing = "--list" in args
    found = []
    for folder in FOLDERS:
        waived = folder in WAIVED
        for base, _, files in os.walk(os.path.join(root, folder)):
            for file_name in sorted(files):
                if not file_name.endswith((".cpp", ".h", ".inc")):
                    continue
                path = os.path.join(base, file_name)
                rel = os.path.relpath(path, root)
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = f.read()
                lines = text.split("\n")
                for start, end in functions(text):
                    length = end - start + 1
                    if length > MAX_LINES:
                        found.append((waived, f"{rel}:{start}: {name_of(lines, start, end)} is {length} lines "
                                              f"(at most {MAX_LINES})"))
    failed = False
    for waived, message in sorted(found):
        if listing:
            print(("waived " if waived else "") + message)
        elif not waived:
            print(message)
            failed = True
    return 1 if failed and not listing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
