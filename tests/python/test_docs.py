"""The blocks of docs/python.md, run as a reader pastes them: the install
blocks in a scratch copy of the checkout with a scratch home, and the Python
blocks one after another in one interpreter, as one session."""

import importlib.util
import json
import os
import re
import shutil
import subprocess
import sys

import pytest

ROOT = os.path.realpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
LIBRARY = os.environ.get("ORRERY_LIBRARY") or os.path.join(ROOT, "build", "release", "liborrery.so.1")
PAGE = os.path.join(ROOT, "docs", "python.md")


def blocks(language, section=None):
    """The fenced blocks of one language in the page (in one `## ` section if
    given), in their order."""
    with open(PAGE, encoding="utf-8") as page:
        text = page.read()
    if section is not None:
        start = text.index("\n## %s\n" % section)
        end = text.find("\n## ", start + 1)
        text = text[start:end if end >= 0 else len(text)]
    return re.findall(r"^```%s\n(.*?)^```$" % re.escape(language), text, flags=re.S | re.M)


def files_under(root):
    """Every file and link below root, less the bytecode caches an import
    writes, the dist/ folder a wheel build is asked to write and the build
    folder the blocks start from."""
    found = set()
    for folder, subfolders, names in os.walk(root):
        subfolders[:] = [name for name in subfolders if name != "__pycache__"
                         and not (folder == str(root) and name in ("dist", "build"))]
        found.update(os.path.relpath(os.path.join(folder, name), root) for name in names)
    return found


needs_venv = pytest.mark.skipif(importlib.util.find_spec("build") is None or importlib.util.find_spec("venv") is None
                                or importlib.util.find_spec("ensurepip") is None,
                                reason="needs python3-build and python3-venv")


@needs_venv
def test_install_blocks_work_as_written_and_leave_the_tree_clean(tmp_path):
    install = blocks("sh", "Installing")
    assert len(install) == 3, "docs/python.md's Installing section changed: %d sh blocks" % len(install)
    # The checkout as a fresh clone has it, with the build the blocks start
    # from: the tracked python/ and scripts/, the library's build folder.
    checkout = tmp_path / "checkout"
    for folder in ("python", "scripts"):
        shutil.copytree(os.path.join(ROOT, folder), checkout / folder,
                        ignore=shutil.ignore_patterns("__pycache__", "*.egg-info", "build", "liborrery*"))
    shutil.copy(os.path.join(ROOT, "LICENSE"), checkout / "LICENSE")
    (checkout / "build").mkdir()
    (checkout / "build" / "release").symlink_to(os.path.dirname(os.path.realpath(LIBRARY)))
    before = files_under(checkout)
    (tmp_path / "home").mkdir()

    expected = subprocess.run([sys.executable, "-c", "import orrery; print(orrery.build_time())"],
                              capture_output=True, text=True, check=True).stdout.strip()
    # No hint from the test's own environment: the blocks say where things are.
    environment = {key: value for key, value in os.environ.items() if key not in ("ORRERY_LIBRARY", "PYTHONPATH")}
    environment["HOME"] = str(tmp_path / "home")
    for block in install:
        run = subprocess.run(["bash", "-euo", "pipefail", "-c", block], cwd=str(checkout), env=environment,
                             capture_output=True, text=True, timeout=600)
        assert run.returncode == 0, "this block of docs/python.md fails:\n%s\n%s%s" % (block, run.stdout, run.stderr)
        assert run.stdout.strip().splitlines()[-1] == expected, (block, run.stdout)
    assert files_under(checkout) == before, "the install left files in the tree: %s" % sorted(
        files_under(checkout) ^ before)


# Runs the page's Python blocks in order in one namespace, as a reader's
# session; a `>>>` line is a statement whose output (or exception) follows it.
SESSION = r'''
import contextlib, io, json, re, sys, traceback
blocks = json.load(sys.stdin)
namespace = {"__name__": "__main__"}
results = []
for block in blocks:
    try:
        if block.lstrip().startswith(">>>"):
            statements = re.findall(r"^>>> (.*)\n((?:(?!>>>).*\n?)*)", block, flags=re.M)
            for statement, expected in statements:
                output = io.StringIO()
                try:
                    with contextlib.redirect_stdout(output):
                        exec(compile(statement, "<docs>", "single"), namespace)
                    shown = output.getvalue()
                except Exception as error:
                    shown = "orrery.%s: %s\n" % (type(error).__name__, error)
                if shown.strip() != expected.strip():
                    raise AssertionError("%s printed %r, the page shows %r" % (statement, shown, expected))
        else:
            exec(compile(block, "<docs>", "exec"), namespace)
        results.append(None)
    except BaseException:
        results.append(traceback.format_exc())
print("RESULTS " + json.dumps(results))
'''


@pytest.fixture(scope="module")
def session(tmp_path_factory):
    python = blocks("python")
    scratch = tmp_path_factory.mktemp("session")
    os.symlink(os.path.join(ROOT, "data"), scratch / "data")
    run = subprocess.run([sys.executable, "-c", SESSION], input=json.dumps(python), cwd=str(scratch),
                         env=dict(os.environ, MPLBACKEND="Agg"), capture_output=True, text=True, timeout=600)
    lines = [line for line in run.stdout.splitlines() if line.startswith("RESULTS ")]
    assert lines, "the session did not finish:\n%s%s" % (run.stdout, run.stderr)
    return python, json.loads(lines[-1][len("RESULTS "):])


def test_the_page_has_python_blocks():
    assert len(blocks("python")) >= 5


@pytest.mark.parametrize("k", range(len(blocks("python"))))
def test_python_block_runs_as_written(session, k):
    python, results = session
    assert results[k] is None, "block %d of docs/python.md:\n%s\nfails:\n%s" % (k + 1, python[k], results[k])
