#!/usr/bin/env python3
"""Fails when a console source hands a literal text to a person.

Every text a person reads comes from the text tables by key. A string literal
in the given folders counts as such a text when it reads like words:
  - two words of letters with white space between them ("Open log"),
  - letters ending a sentence or a caption (":", "...", "?", "!", "."),
  - a single capitalised word ("Refresh", "&Cancel"),
  - joined to other text by "+" or "<<", a word set off by a space or bracket
    (" - [Read-Only]", " entries", "Error "),
unless it is one of the forms a program needs and nobody reads as prose: a
key or object name (lower-case start, inner capitals, digits or "_"), an
all-capital abbreviation ("PNG"), a dashed or dotted name ("edit-find",
"pool.ntp.org"), a URL, a file pattern ("*.csv"), a format without words
("%1 (%2)"), markup or a style rule, a settings path, an #include or #error,
or a literal inside a call that looks a text up by key (Tr, ConsoleText,
ClientText) or names things: setObjectName, setProperty, setStyleSheet,
QKeySequence, QIcon::fromTheme, static_assert, the XML readers and writers.
A statement whose literals read the same in every language carries the
comment "// not translated: <why>" on its first line or the line before.

Usage: widget_texts.py [--exclude FOLDER_OR_PATTERN]... FOLDER_OR_FILE...
       widget_texts.py --self-test FILE
The self-test passes when the check reports exactly the lines of FILE that end
in "// flagged".
"""
import fnmatch
import pathlib
import re
import sys

LITERAL = re.compile(r'"((?:[^"\\\n]|\\.)*)"')
IDENTIFIER = re.compile(r'[A-Za-z_][\w:]*$')
# Calls whose literals name things for the program, not for people, and the
# look-ups of texts by key.
NAMING_CALLS = {'Tr', 'ConsoleText', 'ConsoleTextWith', 'ConsoleTextArgs', 'ClientText',
                'ClientTextWith', 'setObjectName', 'setProperty', 'property', 'setStyleSheet',
                'QKeySequence', 'fromTheme', 'setThemeName', 'findChild', 'findChildren',
                'static_assert', 'logic_error', 'SameText', 'XmlAttr', 'child', 'child_value',
                'attribute', 'append_child', 'append_attribute', 'FindXmlAttr', 'JoinXmlAttrNames',
                'Find'}
# Marks a statement whose literals read the same in every language, with the
# reason after the colon; it covers its line and the lines to the statement's
# end (a braced block counts whole).
UNTRANSLATED = re.compile(r'//\s*not translated:')
# The digits of a number up to a quote that separates them; a letter before
# the first digit makes it a prefixed character literal (u8'x').
NUMBER_SO_FAR = re.compile(r"(?<![A-Za-z_])\d[\w']*$")
TWO_WORDS = re.compile(r'[A-Za-z]{2,}(?:\s|\\n)+[A-Za-z]{2,}')
SENTENCE_END = re.compile(r'[A-Za-z]{2,}\)?(?::|\.\.\.|\?|!|\.)\s*$')
CAPITALISED_WORD = re.compile(r'^&?[A-Z][a-z]+$')
# A word set off by a space or bracket in a literal joined to other text
# (" - [Read-Only]", " entries", "Error "): a piece of a sentence, however short; not
# an option or filter that assigns ("--lines=", "(objectClass=").
JOINED_WORD = re.compile(r'^[^=]*(?:[\s\[(][A-Za-z]{2,}|^[A-Za-z]{2,}\s)[^=]*$')
# Calls that only turn a literal into a string; what joins the string counts.
WRAPPERS = {'QStringLiteral', 'QString', 'QLatin1String', 'QLatin1StringView', 'fromLatin1',
            'fromUtf8', 'string', 'string_view'}
ALLOWED = [
    re.compile(r'^[a-z]+://\S*$'),           # a URL
    re.compile(r'^[\w.\-]*\*[\w.*\- ;()]*$'),  # file patterns
    re.compile(r'^[a-z0-9]+(?:[.\-/][a-z0-9]+)+$'),  # dashed, dotted or slashed names
    re.compile(r'^\s*</?[!?A-Za-z]|.*</[a-z]+>'),  # markup: HTML and XML
    re.compile(r'^[\w.:#>, \-]*\{[^}]*:[^}]*;'),  # a style rule
    re.compile(r'^[\w ]+(?:\\\\[\w .]+)+$'),  # a settings path ("Software\\Maker\\...")
]


def is_digit_separator(text, i):
    """Whether the quote at i separates the digits of a number (100'000)."""
    return bool(NUMBER_SO_FAR.search(text[max(0, i - 64):i]))


def strip_comments(text):
    """Blanks // and /* */ comments, keeping literals and line numbers."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if c == "'" and is_digit_separator(text, i):
            out.append(c)
            i += 1
        elif c == '"' or c == "'":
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


def is_joined(text, start, end):
    """Whether the literal from start to end is joined to other text by + or <<."""
    before, after = text[max(0, start - 200):start].rstrip(), text[end:end + 200].lstrip()
    if before.endswith('('):
        call = IDENTIFIER.search(before[max(0, len(before) - 81):-1].rstrip())
        if call and call.group(0).split('::')[-1] in WRAPPERS and after.startswith(')'):
            before = before[:-1].rstrip()[:-len(call.group(0))].rstrip()
            after = after[1:].lstrip()
    return before.endswith(('+', '+=', '<<')) or after.startswith(('+', '<<'))


def names_things(stack):
    """Whether a literal sits inside a call that names things."""
    return any(name in NAMING_CALLS for name in stack)


def statement_end(blanked, start):
    """Where the statement from start ends: its ";" outside braces, so that a
    struct, a table or a builder with lambdas counts whole."""
    depth = 0
    for at in range(start, len(blanked)):
        c = blanked[at]
        if c == '{':
            depth += 1
        elif c == '}':
            depth -= 1
        elif c == ';' and depth <= 0:
            return at
    return len(blanked)


def untranslated_lines(source, text):
    """The lines of the statements marked as reading the same in every language."""
    lines = set()
    blanked = LITERAL.sub(lambda m: ' ' * len(m.group(0)), text)
    for number, line in enumerate(source.split('\n'), 1):
        if UNTRANSLATED.search(line):
            start = sum(len(l) + 1 for l in text.split('\n')[:number - 1])
            end = statement_end(blanked, start)
            last = number + text.count('\n', start, end)
            lines.update(range(number, last + 1))
    return lines


def scan(path):
    found = []
    source = path.read_text(encoding='utf-8')
    text = strip_comments(source)
    untranslated = untranslated_lines(source, text)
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
        elif c == "'" and is_digit_separator(text, i):
            pass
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
            directive = text[start:i].strip()
            include = directive.startswith('#') and directive.split()[0] in ('#include', '#error')
            literal = match.group(1)
            if not include and line not in untranslated and not names_things(stack) and (
                    is_text(literal) or (is_joined(text, i, match.end()) and
                                         JOINED_WORD.search(literal) and
                                         not any(rule.match(literal) for rule in ALLOWED))):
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
            # A pattern keeps excluding a table that is split into more files.
            given = pathlib.Path(args.pop(0))
            excluded.append(str(given.parent.resolve() / given.name))
        else:
            roots.append(pathlib.Path(arg))
    files = []
    for root in roots:
        files += [root] if root.is_file() else sorted(
            p for p in root.rglob('*') if p.suffix in ('.h', '.cpp'))
    found = []
    for path in files:
        resolved = path.resolve()
        if not any(resolved.is_relative_to(e) or fnmatch.fnmatch(str(resolved), e)
                   for e in excluded):
            found += scan(path)
    if found:
        print('These literals are texts for people; look them up in the text tables:')
        print('\n'.join(found))
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
