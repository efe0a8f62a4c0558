#!/usr/bin/env python3
"""Writes netrel-cli's manual page (gzipped roff) from the tool's own help: the summary and
every command's help and example, as the command table gives them, so that the page cannot
drift from the tool.

usage: man-page.py NETREL_CLI OUTPUT.1.gz
"""

import datetime
import gzip
import re
import subprocess
import sys


def help_of(tool, *command):
    return subprocess.run([tool, *command, "--help"], capture_output=True, text=True,
                          check=True).stdout


def roff(text):
    """Text safe in a no-fill block: backslashes doubled, no line starting with a control."""
    lines = []
    for line in text.rstrip().splitlines():
        line = line.replace("\\", "\\e")
        if line.startswith((".", "'")):
            line = "\\&" + line
        lines.append(line)
    return "\n".join(lines)


def main():
    tool, output = sys.argv[1], sys.argv[2]
    version = subprocess.run([tool, "--version"], capture_output=True, text=True,
                             check=True).stdout.split()[-1]
    top = help_of(tool)
    summary = top.splitlines()[0].strip()
    # The commands as the help lists them: "  name  description".
    section = top[top.index("Subcommands:"):] if "Subcommands:" in top else top
    commands = re.findall(r"^  ([a-z][a-z-]*)\s{2,}(.*)$", section, flags=re.MULTILINE)
    date = datetime.date.today().isoformat()
    page = [f'.TH NETREL-CLI 1 "{date}" "netrel {version}" "User Commands"',
            ".SH NAME",
            "netrel-cli \\- network reliability: decide, calculate, estimate and analyse",
            ".SH SYNOPSIS",
            ".B netrel-cli",
            ".I command",
            "[options] [network file ...]",
            ".SH DESCRIPTION",
            roff(summary.replace("netrel-cli: ", "", 1)),
            ".SH COMMANDS"]
    for name, description in commands:
        page += [f".SS {name}", roff(description), ".PP", ".nf",
                 roff(help_of(tool, name)), ".fi"]
    page += [".SH SEE ALSO",
             "The README and docs/ of the netrel sources, and the Python module netrel (help(netrel))."]
    with gzip.open(output, "wt", encoding="utf-8") as out:
        out.write("\n".join(page) + "\n")


if __name__ == "__main__":
    main()
