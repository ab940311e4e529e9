"""Initial ramdisks for the Linux boots: newc cpio archives made in memory
from the i386 static busybox (it runs under the 32-bit and the 64-bit
kernel), without root rights for the console device node."""

import subprocess
from pathlib import Path

from lumo_qemu import REPO

APPLETS = ["sh", "mount", "cat", "dmesg", "grep", "find", "sort", "uname", "poweroff"]


def newc_entry(name, mode, data=b"", rdev=(0, 0)):
    """One member of a newc cpio archive."""
    name = name.encode() + b"\0"
    fields = [0, mode, 0, 0, 1, 0, len(data), 0, 0, rdev[0], rdev[1], len(name), 0]
    out = ("070701" + "".join(f"{v:08x}" for v in fields)).encode() + name
    out += b"\0" * (-len(out) % 4)
    return out + data + b"\0" * (-len(data) % 4)


def make_initramfs(busybox, init, path):
    """Write an initramfs of busybox, its applet links, a console node and
    the shell script init as /init to path."""
    archive = b"".join(newc_entry(d, 0o40755) for d in ["bin", "dev", "proc", "sys"])
    archive += newc_entry("dev/console", 0o20600, rdev=(5, 1))
    archive += newc_entry("bin/busybox", 0o100755, Path(busybox).read_bytes())
    archive += b"".join(newc_entry("bin/" + a, 0o120777, b"busybox") for a in APPLETS)
    archive += newc_entry("init", 0o100755, init.encode())
    archive += newc_entry("TRAILER!!!", 0)
    Path(path).write_bytes(archive)
    return Path(path)


def fetch_payloads():
    """scripts/fetch-kernels' payloads by name ("amd64", "686", "busybox"),
    or none and the script's complaint."""
    run = subprocess.run([REPO / "scripts" / "fetch-kernels"], capture_output=True,
                         text=True, timeout=600)
    found = dict(line.split(" ", 1) for line in run.stdout.splitlines() if " " in line)
    if run.returncode != 0 or not {"amd64", "686", "busybox"} <= found.keys():
        return None, run.stderr
    return found, ""
