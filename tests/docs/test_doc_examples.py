"""Runs every example of the README and docs/: each `$ ` line of a ```console block (a line
ending in a backslash goes on), and each ```python block whole. A command must end with status
0, or with the one its comment names ("# exit 1"); the lines shown under it must each be among
the lines it prints (spaces and tabs alike; a line with "..." is left out). The examples run in
a scratch folder that holds a copy of docs/samples, with the tool under test first on PATH."""

import os
import pathlib
import re
import shutil
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
CLI = pathlib.Path(os.environ.get("NETREL_CLI", ROOT / "build" / "netrel-cli")).resolve()
DOCUMENTS = [ROOT / "README.md"] + sorted((ROOT / "docs").glob("*.md"))


class Example:
    def __init__(self, document, line, kind, text, shown=(), status=0):
        self.document, self.line, self.kind, self.text = document, line, kind, text
        self.shown, self.status = list(shown), status

    def __repr__(self):
        return f"{self.document.relative_to(ROOT)}:{self.line}"


def examples():
    found = []
    for document in DOCUMENTS:
        lines = document.read_text(encoding="utf-8").split("\n")
        k = 0
        while k < len(lines):
            fence = re.fullmatch(r"```(console|python)\s*", lines[k])
            if not fence:
                k += 1
                continue
            start, k = k + 1, k + 1
            block = []
            while k < len(lines) and lines[k].strip() != "```":
                block.append((k + 1, lines[k]))
                k += 1
            if fence.group(1) == "python":
                found.append(Example(document, start, "python",
                                     "\n".join(text for _, text in block)))
                continue
            current = None
            j = 0
            while j < len(block):
                number, text = block[j]
                if text.startswith("$ "):
                    command = text[2:]
                    while command.endswith("\\") and j + 1 < len(block):
                        j += 1
                        command = command[:-1] + " " + block[j][1].strip()
                    exit_comment = re.search(r"#.*\bexit (\d+)", command)
                    current = Example(document, number, "console", command,
                                      status=int(exit_comment.group(1)) if exit_comment else 0)
                    found.append(current)
                elif current is not None and text.strip():
                    current.shown.append(text)
                j += 1
    return found


def words(line):
    return " ".join(line.split())


@pytest.fixture
def scratch(tmp_path):
    shutil.copytree(ROOT / "docs" / "samples", tmp_path / "docs" / "samples")
    tools = tmp_path / "bin"
    tools.mkdir()
    (tools / "netrel-cli").symlink_to(CLI)
    env = dict(os.environ)
    env["PATH"] = f"{tools}:{env.get('PATH', '')}"
    # mpirun as root on a small machine, as a container runs it.
    env.update(OMPI_ALLOW_RUN_AS_ROOT="1", OMPI_ALLOW_RUN_AS_ROOT_CONFIRM="1",
               OMPI_MCA_rmaps_base_oversubscribe="1")
    return tmp_path, env


def test_the_documents_have_examples():
    found = examples()
    assert len({e.document for e in found}) >= 5, found
    assert CLI.exists(), f"no tool at {CLI}: set NETREL_CLI"


@pytest.mark.parametrize("example", examples(), ids=repr)
def test_example_runs(example, scratch):
    folder, env = scratch
    if example.kind == "python":
        run = subprocess.run([sys.executable, "-c", example.text], cwd=folder, env=env,
                             capture_output=True, text=True, timeout=600)
        assert run.returncode == 0, run.stderr
        return
    if "mpirun" in example.text:
        # Open MPI's own allocations are not ours to account for.
        env = dict(env, ASAN_OPTIONS=env.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
    run = subprocess.run(["bash", "-o", "pipefail", "-c", example.text], cwd=folder, env=env,
                         capture_output=True, text=True, timeout=600)
    assert run.returncode == example.status, run.stdout + run.stderr
    printed = {words(line) for line in (run.stdout + "\n" + run.stderr).split("\n")}
    for line in example.shown:
        if "..." not in line:
            assert words(line) in printed, f"{line!r} not printed:\n{run.stdout}{run.stderr}"
