"""Real Linux kernels booted by LUMO on real 32-bit UEFI firmware.

Debian's x86_64 kernel (which must start in long mode from 32-bit firmware
through the 32-bit entry of the boot protocol) and its 32-bit 686 kernel
are loaded from the ESP at the rescue prompt with `linux`, `initrd` and
`boot`.  The initramfs is made here from the i386 static busybox; its /init
prints what the kernel was given and powers the machine off, so each test
passes only when QEMU ends by itself.  One boot per kernel: each takes tens
of seconds under TCG.
"""

import re
import subprocess

import pytest

from initramfs import fetch_payloads, make_initramfs
from lumo_qemu import BOOT_PATH, Machine, make_esp_disk

PROMPT = "lumo rescue> "
BOOT_TIMEOUT = 120
KERNEL_TIMEOUT = 180
EXIT_TIMEOUT = 60

MEMBERS = {"extra/hello.txt": "hello from newc", "extra/sub/two.txt": "second member"}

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

E820_LINE = re.compile(r"BIOS-e820: \[mem 0x([0-9a-f]+)-0x([0-9a-f]+)\] (.+)$")
MIB = 1 << 20


@pytest.fixture(scope="module")
def payloads():
    found, why = fetch_payloads()
    if not found:
        pytest.skip("*** SKIPPED: Debian kernels unavailable: scripts/fetch-kernels could "
                    f"not run ***\n{why}")
    return found


@pytest.fixture(scope="module")
def disk(image, payloads, tmp_path_factory):
    """An ESP with a LUMO image carrying the Linux loader, both kernels,
    the initramfs and the files added as newc members."""
    work = tmp_path_factory.mktemp("linux")
    build = image.parent
    loader = work / "bootcore-linux.efi"
    subprocess.run([build / "tools" / "lumo-mkimage", "--kernel", build / "kernel.elf",
                    "--output", loader, "--directory", build / "i386-efi", "--no-config",
                    "linux", "fat", "guidslice"], check=True, timeout=60)
    files = {BOOT_PATH: loader,
             "/vmlinuz-amd64": payloads["amd64"],
             "/vmlinuz-686": payloads["686"],
             "/initrd.cpio": make_initramfs(payloads["busybox"], INIT, work / "initrd.cpio")}
    for i, text in enumerate(MEMBERS.values()):
        member = work / f"member{i}"
        member.write_text(text)
        files[f"/member{i}"] = member
    return make_esp_disk(work / "disk.img", files)


class LinuxMachine(Machine):
    def wait_exit(self, timeout):
        """QEMU's exit status once it ends by itself within timeout."""
        return self._proc.wait(timeout)


@pytest.fixture
def machine(disk, tmp_path):
    with LinuxMachine(disk, tmp_path, lifetime=BOOT_TIMEOUT + KERNEL_TIMEOUT + EXIT_TIMEOUT) as m:
        m.wait_for(PROMPT, BOOT_TIMEOUT)
        yield m


def initrd_command():
    members = " ".join(f"newc:{name}:/member{i}" for i, name in enumerate(MEMBERS))
    return f"initrd /initrd.cpio {members}"


def boot_kernel(machine):
    """Type `boot`; the kernel's /init report as (key, value) lines once
    QEMU has powered off by itself."""
    start = machine.mark()
    machine.type_line("boot")
    end = machine.wait_for("LUMO-DONE", KERNEL_TIMEOUT, since=start)
    assert machine.wait_exit(EXIT_TIMEOUT) == 0
    report = []
    for line in machine.text(start, end).replace("\r", "").split("\n"):
        if line.startswith("LUMO-") and ": " in line:
            key, value = line.split(": ", 1)
            report.append((key, value))
    return report


def values(report, key):
    return [v for k, v in report if k == key]


def e820(report):
    """The kernel's e820 lines as (start, end exclusive, type)."""
    table = []
    for line in values(report, "LUMO-E820"):
        m = E820_LINE.search(line)
        assert m, line
        table.append((int(m.group(1), 16), int(m.group(2), 16) + 1, m.group(3)))
    return table


def check_common(report, arch, cmdline):
    assert values(report, "LUMO-ARCH") == [arch]
    assert values(report, "LUMO-CMDLINE") == [cmdline]
    # The kernel found the firmware and knows it to be 32-bit.
    assert values(report, "LUMO-FWSIZE") == ["32"]
    assert values(report, "LUMO-NEWC") == [f"/{name} {text}" for name, text in MEMBERS.items()]
    table = e820(report)
    assert 0 < len(table) <= 128
    assert table[0][0] == 0
    for (_, end, _), (start, _, _) in zip(table, table[1:]):
        assert end <= start, table
    usable = sum(end - start for start, end, kind in table if kind == "usable")
    assert usable > 200 * MIB, table
    return table


def test_x86_64_kernel_starts_from_32_bit_firmware(machine):
    out = machine.command("boot", PROMPT)
    assert out[1:] == ["error: you need to load the kernel first."]
    # A second `linux` replaces the first.
    assert machine.command("linux /vmlinuz-686 console=ttyS0 first", PROMPT,
                           timeout=BOOT_TIMEOUT)[1:] == []
    assert machine.command('linux /vmlinuz-amd64 console=ttyS0 quiet "x=a b"', PROMPT,
                           timeout=BOOT_TIMEOUT)[1:] == []
    assert machine.command(initrd_command(), PROMPT, timeout=BOOT_TIMEOUT)[1:] == []
    report = boot_kernel(machine)
    check_common(report, "x86_64", 'BOOT_IMAGE=/vmlinuz-amd64 console=ttyS0 quiet "x=a b"')


def test_686_kernel_boots_and_sees_cut_memory(machine):
    assert machine.command("cutmem 96M 97M", PROMPT)[1:] == []
    assert machine.command("linux /vmlinuz-686 console=ttyS0 quiet", PROMPT,
                           timeout=BOOT_TIMEOUT)[1:] == []
    assert machine.command(initrd_command(), PROMPT, timeout=BOOT_TIMEOUT)[1:] == []
    report = boot_kernel(machine)
    table = check_common(report, "i686", "BOOT_IMAGE=/vmlinuz-686 console=ttyS0 quiet")
    # The range cut away is no RAM for the kernel.
    for start, end, kind in table:
        if start < 97 * MIB and end > 96 * MIB:
            assert kind != "usable", table
