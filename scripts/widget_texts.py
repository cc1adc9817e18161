#!/usr/bin/env python3
"""Fails when a widget source hands a literal text to a person.

Every text a person reads comes from the console's text tables by key. A
string literal in the given folders counts as such a text when it reads like
words:
  - two words of letters with white space between them ("Open log"),
  - letters ending a sentence or a caption (":", "...", "?", "!", "."),
  - a single capitalised word ("Refresh", "&Cancel"),
unless it is one of the forms a program needs and nobody reads as prose: a
key or object name (lower-case start, inner capitals, digits or "_"), an
all-capital abbreviation ("PNG"), a dashed or dotted name ("edit-find",
"pool.ntp.org"), a URL, a file pattern ("*.csv"), a format without words
("%1 (%2)"), an #include, or a literal inside a call that looks a text up
by key (Tr, ConsoleText) or names things: setObjectName, setProperty,
setStyleSheet, QKeySequence, QIcon::fromTheme, static_assert.

Usage: widget_texts.py [--exclude FOLDER]... FOLDER_OR_FILE...
       widget_texts.py --self-test FILE
The self-test passes when the check reports exactly the lines of FILE that end
in "// flagged".
"""
import pathlib
import re
import sys

LITERAL = re.compile(r'"((?:[^"\\\n]|\\.)*)"')
IDENTIFIER = re.compile(r'[A-Za-z_][\w:]*$')
# Calls whose literals name things for the program, not for people, and the
# look-ups of texts by key.
NAMING_CALLS = {'Tr', 'ConsoleText', 'ConsoleTextWith', 'setObjectName', 'setProperty',
                'property', 'setStyleSheet', 'QKeySequence', 'fromTheme', 'setThemeName',
                'findChild', 'findChildren', 'static_assert'}
TWO_WORDS = re.compile(r'[A-Za-z]{2,}(?:\s|\\n)+[A-Za-z]{2,}')
SENTENCE_END = re.compile(r'[A-Za-z]{2,}\)?(?::|\.\.\.|\?|!|\.)\s*$')
CAPITALISED_WORD = re.compile(r'^&?[A-Z][a-z]+$')
ALLOWED = [
    re.compile(r'^[a-z]+://\S*$'),           # a URL
    re.compile(r'^[\w.\-]*\*[\w.*\- ;()]*$'),  # file patterns
    re.compile(r'^[a-z0-9]+(?:[.\-/][a-z0-9]+)+$'),  # dashed, dotted or slashed names
]


def strip_comments(text):
    """Blanks // and /* */ comments, keeping literals and line numbers."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if c == '"' or c == "'":
            j = i + 1
            while j < n and text[j] != c and text[j] != '\n':
                j += 2 if text[j] == '\\' else 1
            out.append(text[i:j + 1])
            i = j + 1
        elif text.startswith('//', i):
            j = text.find('\n', i)
            i = n if j < 0 else j
        elif text.startswith('/*', i):
            j = text.find('*/', i + 2)
            j = n if j < 0 else j + 2
            out.append('\n' * text.count('\n', i, j))
            i = j
        else:
            out.append(c)
            i += 1
    return ''.join(out)


def is_text(literal):
    if any(rule.match(literal) for rule in ALLOWED):
        return False
    return bool(TWO_WORDS.search(literal) or SENTENCE_END.search(literal)
                or CAPITALISED_WORD.match(literal))


def names_things(stack):
    """Whether a literal sits inside a call that names things."""
    return any(name in NAMING_CALLS for name in stack)


def scan(path):
    found = []
    text = strip_comments(path.read_text(encoding='utf-8'))
    stack, i, line = [], 0, 1
    while i < len(text):
        c = text[i]
        if c == '\n':
            line += 1
        elif c == '(':
            name = IDENTIFIER.search(text[max(0, i - 80):i].rstrip())
            stack.append(name.group(0).split('::')[-1] if name else '')
        elif c == ')' and stack:
            stack.pop()
        elif c == "'":
            i = text.index("'", i + (3 if text[i + 1] == '\\' else 2)) + 1
            continue
        elif c == '"' and text[i - 1] == 'R':
            delimiter = text[i + 1:text.index('(', i)]
            end = text.index(')' + delimiter + '"', i)
            line += text.count('\n', i, end)
            i = end + len(delimiter) + 2
            continue
        elif c == '"':
            match = LITERAL.match(text, i)
            start = text.rfind('\n', 0, i) + 1
            include = text.startswith('#include', start) or text[start:i].strip() == '#include'
            if not include and not names_things(stack) and is_text(match.group(1)):
                found.append(f'{path}:{line}: "{match.group(1)}"')
            i = match.end()
            continue
        i += 1
    return found


def self_test(path):
    lines = path.read_text(encoding='utf-8').split('\n')
    expected = {n for n, line in enumerate(lines, 1) if line.rstrip().endswith('// flagged')}
    reported = {int(hit.split(':')[1]) for hit in scan(path)}
    if reported != expected:
        print(f'missed lines {sorted(expected - reported)}, '
              f'wrongly reported lines {sorted(reported - expected)}')
        return 1
    return 0


def main(args):
    if args[:1] == ['--self-test']:
        return self_test(pathlib.Path(args[1]))
    excluded, roots = [], []
    while args:
        arg = args.pop(0)
        if arg == '--exclude':
            excluded.append(pathlib.Path(args.pop(0)).resolve())
        else:
            roots.append(pathlib.Path(arg))
    files = []
    for root in roots:
        files += [root] if root.is_file() else sorted(
            p for p in root.rglob('*') if p.suffix in ('.h', '.cpp'))
    found = []
    for path in files:
        if not any(path.resolve().is_relative_to(e) for e in excluded):
            found += scan(path)
    if found:
        print('These literals are texts for people; look them up in the text tables:')
        print('\n'.join(found))
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
