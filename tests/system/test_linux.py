"""Real Linux kernels booted by LUMO from a menu entry on real 32-bit UEFI
firmware.

The shipped image finds lumo.cfg on the ESP and normal mode shows its menu;
the entries load the kernels with `linux` and `initrd` (their plug-ins load
on first use through command.lst) and the menu boots what they loaded.
Debian's x86_64 kernel must start in long mode from 32-bit firmware through
the 32-bit entry of the boot protocol; its 32-bit 686 kernel boots too.  The
initramfs is made here from the i386 static busybox; its /init prints what
the kernel was given and powers the machine off, so each test passes only
when QEMU ends by itself.  One boot per kernel: each takes tens of seconds
under TCG.
"""

import re

import pytest

from initramfs import fetch_payloads, make_initramfs
from lumo_qemu import BOOT_PATH, Machine, make_esp_disk, plugin_files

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

REPORT_LINE = re.compile(r"(LUMO-[A-Z0-9]+): (.*)$")
E820_LINE = re.compile(r"BIOS-e820: \[mem 0x([0-9a-f]+)-0x([0-9a-f]+)\] (.+)$")
MIB = 1 << 20


@pytest.fixture(scope="module")
def payloads():
    found, why = fetch_payloads()
    if not found:
        pytest.skip("*** SKIPPED: Debian kernels unavailable: scripts/fetch-kernels could "
                    f"not run ***\n{why}")
    return found


def initrd_command():
    members = " ".join(f"newc:{name}:/member{i}" for i, name in enumerate(MEMBERS))
    return f"initrd /initrd.cpio {members}"


def menu_config():
    initrd = initrd_command()
    return f"""menuentry "Debian x86_64" {{
  linux /vmlinuz-686 console=ttyS0 first
  linux /vmlinuz-amd64 console=ttyS0 quiet "x=a b"
  {initrd}
}}
menuentry "Debian 686 with a hole" {{
  cutmem 96M 97M
  linux /vmlinuz-686 console=ttyS0 quiet
  {initrd}
}}
menuentry "Nothing loaded" {{
  boot
}}
"""


ENTRIES = ["Debian x86_64", "Debian 686 with a hole", "Nothing loaded"]
DOWN = "\x1b[B"


@pytest.fixture(scope="module")
def disk(image, payloads, tmp_path_factory):
    """An ESP with the shipped LUMO image, its plug-ins and list files, a
    menu, both kernels, the initramfs and the files added as newc
    members."""
    work = tmp_path_factory.mktemp("linux")
    config = work / "lumo.cfg"
    config.write_text(menu_config())
    files = {BOOT_PATH: image,
             "/EFI/BOOT/lumo.cfg": config,
             "/vmlinuz-amd64": payloads["amd64"],
             "/vmlinuz-686": payloads["686"],
             "/initrd.cpio": make_initramfs(payloads["busybox"], INIT, work / "initrd.cpio")}
    files.update(plugin_files())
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
        m.wait_for(ENTRIES[-1], BOOT_TIMEOUT)
        m.wait_for("for a command-line", BOOT_TIMEOUT)
        yield m


def run_entry(machine, keys):
    """Choose an entry with keys and Enter; the kernel's /init report as
    (key, value) lines once QEMU has powered off by itself."""
    start = machine.mark()
    machine.type(keys + "\r")
    end = machine.wait_for("LUMO-DONE", KERNEL_TIMEOUT, since=start)
    assert machine.wait_exit(EXIT_TIMEOUT) == 0
    report = []
    # The first line follows the menu's last output on the same row when
    # the kernel is quiet.
    for line in machine.text(start, end).replace("\r", "").split("\n"):
        m = REPORT_LINE.search(line)
        if m:
            report.append((m.group(1), m.group(2)))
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
    # The first entry loads the 686 kernel, then replaces it with the
    # x86_64 one.
    report = run_entry(machine, "")
    check_common(report, "x86_64", 'BOOT_IMAGE=/vmlinuz-amd64 console=ttyS0 quiet "x=a b"')


def test_686_kernel_boots_and_sees_cut_memory(machine):
    # An entry that boots with nothing loaded fails with the loader's
    # message and the menu comes back after a key.
    start = machine.mark()
    machine.type(DOWN + DOWN + "\r")
    machine.wait_for("you need to load the kernel first", BOOT_TIMEOUT, since=start)
    machine.wait_for("Press any key to continue...", BOOT_TIMEOUT, since=start)
    start = machine.mark()
    machine.type(" ")
    machine.wait_for("for a command-line", BOOT_TIMEOUT, since=start)
    report = run_entry(machine, DOWN)
    table = check_common(report, "i686", "BOOT_IMAGE=/vmlinuz-686 console=ttyS0 quiet")
    # The range cut away is no RAM for the kernel.
    for start, end, kind in table:
        if start < 97 * MIB and end > 96 * MIB:
            assert kind != "usable", table
