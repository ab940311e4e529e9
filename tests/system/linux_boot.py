"""What the tests that boot Debian's kernels share: the initramfs's /init,
which reports what the kernel was given and powers the machine off, and
reading that report once QEMU has ended by itself."""

import re
from pathlib import Path

from initramfs import make_initramfs

KERNEL_TIMEOUT = 180
EXIT_TIMEOUT = 60

INIT = """#!/bin/sh
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
echo "LUMO-ARCH: $(uname -m)"
echo "LUMO-CMDLINE: $(cat /proc/cmdline)"
echo "LUMO-FWSIZE: $(cat /sys/firmware/efi/fw_platform_size 2>&1)"
dmesg | grep 'BIOS-e820:' | while read -r line; do echo "LUMO-E820: $line"; done
for f in $(find /extra -type f | sort); do echo "LUMO-NEWC: $f $(cat "$f")"; done
echo LUMO-DONE
poweroff -f
"""

REPORT_LINE = re.compile(r"(LUMO-[A-Z0-9]+): (.*)$")


def run_to_report(machine, keys):
    """Type keys that start a kernel; its /init report as (key, value) lines
    once QEMU has powered off by itself."""
    start = machine.mark()
    machine.type(keys)
    end = machine.wait_for("LUMO-DONE", KERNEL_TIMEOUT, since=start)
    assert machine.wait_exit(EXIT_TIMEOUT) == 0
    report = []
    # The first line follows the loader's last output on the same row when
    # the kernel is quiet.
    for line in machine.text(start, end).replace("\r", "").split("\n"):
        m = REPORT_LINE.search(line)
        if m:
            report.append((m.group(1), m.group(2)))
    return report


def values(report, key):
    return [v for k, v in report if k == key]


def kernel_tree(tree, payloads, script_name, script):
    """A tree for a file-system image: Debian's 686 kernel and the test
    initramfs in /boot, a link /vmlinuz to the kernel and a script in
    /scripts."""
    (tree / "boot").mkdir(parents=True)
    (tree / "boot" / "vmlinuz").write_bytes(Path(payloads["686"]).read_bytes())
    make_initramfs(payloads["busybox"], INIT, tree / "boot" / "initrd.cpio")
    (tree / "scripts").mkdir()
    (tree / "scripts" / script_name).write_text(script)
    (tree / "vmlinuz").symlink_to("boot/vmlinuz")
    return tree
