#!/usr/bin/env python3
"""Makes the manual page quentar(1) from its source and from what the tool itself says in
--help, so that the synopsis, the options, what each kind of query writes and the exit statuses
are always the tool's own.

    manual_page.py TOOL SOURCE OUTPUT BUILD_DIR

SOURCE is roff with one mark line, `.\\" quentar --help`, where the sections made from --help
go, in the order --help gives them:
- SYNOPSIS, from the usage lines ("usage: quentar ARGUMENTS   what it does", one a line);
- DESCRIPTION, from the other plain paragraphs;
- OPTIONS, from the option lines ("  --name ARG   what it does", continued further in; a list
  under an option, such as the backends, is indented less than its text);
- a section for each heading (a line that ends with a colon) with its items ("  Item: text",
  continued further in), and one for each paragraph that opens with a name and a colon
  ("Exit status: ...").
The tool names files of its own prefix, which is BUILD_DIR here: those become
@CMAKE_INSTALL_PREFIX@, which the install step fills in (cmake/install_configured.cmake)."""
import os
import re
import subprocess
import sys

MARK = '.\\" quentar --help'


def escaped(text):
    """Text as roff prints it: backslashes and hyphens as themselves, no line taken as a
    request."""
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "\\&" + text if text.startswith((".", "'")) else text


def words(tag):
    """An option or a synopsis line: options in bold, arguments (NAME, FILE...) in italics."""
    out = []
    for word in tag.split(" "):
        core = word.strip("[].,")
        if word.startswith("-") or word == "quentar":
            out.append("\\fB" + escaped(word) + "\\fR")
        elif core.isupper() and core.isalpha():
            out.append(escaped(word).replace(core, "\\fI" + core + "\\fR"))
        else:
            out.append(escaped(word))
    return " ".join(out)


def indent(line):
    return len(line) - len(line.lstrip(" "))


def split_gap(line):
    """'  --board FILE      text' into ('--board FILE', 'text', the text's column)."""
    match = re.match(r"^(\s*)(\S.*?)(\s{2,})(\S.*)$", line)
    if not match:
        return line.strip(), "", None
    return match.group(2), match.group(4), match.end(3)


def head_and_rest(line):
    """'Storage modes (A_ to B_): one read' into ('Storage modes (A_ to B_)', 'one read'); the
    colon counts outside parentheses only."""
    depth = 0
    for i, c in enumerate(line):
        depth += c == "("
        depth -= c == ")"
        if c == ":" and depth == 0 and (i + 1 == len(line) or line[i + 1] == " "):
            return line[:i], line[i + 1:].strip()
    return None, line


def synopsis(lines):
    out = [".SH SYNOPSIS"]
    for line in lines:
        command, what, _ = split_gap(re.sub(r"^\s*[Uu]sage:\s*", "", line).strip())
        out += [".TP", words(command), escaped(what)]
    return out


def options(lines):
    out = [".SH OPTIONS"]
    column = None
    sublist = False
    for line in lines:
        if indent(line) == 2 and line.lstrip().startswith("-"):
            tag, text, column = split_gap(line)
            if sublist:
                out.append(".RE")
                sublist = False
            out += [".TP", words(tag), escaped(text)]
        elif column is not None and indent(line) >= column:
            out.append(escaped(line.strip()))
        else:
            name, text, _ = split_gap(line)
            if not sublist:
                out.append(".RS")
                sublist = True
            out += [".TP", "\\fB" + escaped(name) + "\\fR", escaped(text)]
    if sublist:
        out.append(".RE")
    return out


def section(title):
    return ".SH " + escaped(title.upper())


def heading(lines):
    title, _ = head_and_rest(lines[0])
    note = re.search(r"\((.*)\)$", title)
    out = [section(title[: note.start()].strip() if note else title)]
    if note:
        out += [".PP", escaped(note.group(1)[0].upper() + note.group(1)[1:] + ".")]
    items = []
    for line in lines[1:]:
        if indent(line) <= 2 or not items:
            items.append([line.strip()])
        else:
            items[-1].append(line.strip())
    for item in items:
        tag, text = head_and_rest(item[0])
        out += [".TP", escaped(tag)] if tag is not None else [".PP"]
        out += [escaped(t) for t in [text] + item[1:] if t]
    return out


def page_sections(help_text):
    blocks, block = [], []
    for line in help_text.splitlines():
        if line.strip():
            block.append(line.rstrip())
        elif block:
            blocks.append(block)
            block = []
    if block:
        blocks.append(block)
    out, described = [], False
    for lines in blocks:
        first = lines[0]
        named = re.match(r"^([A-Z][a-z]+(?: [a-z]+){0,2}): (.*)$", first)
        if re.match(r"^\s*[Uu]sage:", first):
            out += synopsis(lines)
        elif indent(first) == 2 and first.lstrip().startswith("-"):
            out += options(lines)
        elif indent(first) == 0 and first.endswith(":"):
            out += heading(lines)
        elif named:
            out += [section(named.group(1)), escaped(named.group(2))]
            out += [escaped(line.strip()) for line in lines[1:]]
        else:
            if not described:
                out.append(".SH DESCRIPTION")
                described = True
            out += [".PP"] + [escaped(line.strip()) for line in lines]
    return out


def main():
    tool, source, output, build = sys.argv[1:]
    help_text = subprocess.run([tool, "--help"], check=True, capture_output=True,
                               text=True, timeout=60).stdout
    help_text = help_text.replace(build.rstrip("/") + "/", "@CMAKE_INSTALL_PREFIX@/")
    with open(source) as f:
        page = f.read().splitlines()
    if page.count(MARK) != 1:
        sys.exit("%s: needs the mark line '%s' once" % (source, MARK))
    at = page.index(MARK)
    page[at:at + 1] = page_sections(help_text)
    os.makedirs(os.path.dirname(output), exist_ok=True)
    with open(output, "w") as f:
        f.write("\n".join(page) + "\n")


if __name__ == "__main__":
    main()
