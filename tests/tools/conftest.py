"""The host tools as a user has them: the build installed with
`cmake --install` into a scratch prefix, once per test session."""

import os
import subprocess
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("LUMO_BUILD", REPO / "build"))


def install_build(prefix):
    subprocess.run(["cmake", "--install", str(BUILD), "--prefix", str(prefix)],
                   check=True, stdout=subprocess.DEVNULL, timeout=120)
    return Path(prefix)


@pytest.fixture(scope="session")
def installed(tmp_path_factory):
    return install_build(tmp_path_factory.mktemp("prefix"))


def run_tool(argv, **kw):
    return subprocess.run([str(a) for a in argv], capture_output=True, text=True,
                          timeout=120, **kw)
