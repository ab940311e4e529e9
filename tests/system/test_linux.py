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

from initramfs import make_initramfs
from linux_boot import EXIT_TIMEOUT, INIT, KERNEL_TIMEOUT, run_to_report, values
from lumo_qemu import BOOT_PATH, Machine, make_esp_disk, plugin_files

BOOT_TIMEOUT = 120

MEMBERS = {"extra/hello.txt": "hello from newc", "extra/sub/two.txt": "second member"}

E820_LINE = re.compile(r"BIOS-e820: \[mem 0x([0-9a-f]+)-0x([0-9a-f]+)\] (.+)$")
MIB = 1 << 20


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


@pytest.fixture
def machine(disk, tmp_path):
    with Machine(disk, tmp_path, lifetime=BOOT_TIMEOUT + KERNEL_TIMEOUT + EXIT_TIMEOUT) as m:
        m.wait_for(ENTRIES[-1], BOOT_TIMEOUT)
        m.wait_for("for a command-line", BOOT_TIMEOUT)
        yield m


def run_entry(machine, keys):
    """Choose an entry with keys and Enter; the kernel's report."""
    return run_to_report(machine, keys + "\r")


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
