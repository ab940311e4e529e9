"""lumo-mkconfig from an installed prefix on Debian-like trees made here."""

import os
import re
from pathlib import Path

import pytest

from conftest import run_tool

ROOT_UUID = "0b6f2a8e-3c1d-4e5f-9a7b-1c2d3e4f5a6b"
BOOT_UUID = "5d1c7e9a-2b3f-4a6c-8d0e-9f1a2b3c4d5e"
# In the order the menu must list them, newest first by version.
VERSIONS = ["6.1.0-10-amd64", "6.1.0-10-686", "6.1.0-9-686", "5.10.0-30-686"]
WITH_INITRD = {"6.1.0-10-amd64", "6.1.0-9-686"}


def make_tree(root, fstab, defaults=None):
    (root / "boot").mkdir(parents=True)
    (root / "etc").mkdir()
    # Listed in an order that is neither the version's nor the names'.
    for version in [VERSIONS[2], VERSIONS[0], VERSIONS[3], VERSIONS[1]]:
        (root / "boot" / f"vmlinuz-{version}").write_bytes(b"kernel " + version.encode())
        if version in WITH_INITRD:
            (root / "boot" / f"initrd.img-{version}").write_bytes(b"initrd")
    (root / "boot" / "config-6.1.0-10-amd64").write_text("not a kernel")
    (root / "etc" / "fstab").write_text(fstab)
    (root / "etc" / "os-release").write_text('PRETTY_NAME="Debian 12"\nNAME="Debian GNU/Linux"\n')
    if defaults is not None:
        (root / "etc" / "default").mkdir()
        (root / "etc" / "default" / "lumo").write_text(defaults)
    return root


def hook(root, name, text, mode=0o755):
    hooks = root / "etc" / "lumo.d"
    hooks.mkdir(exist_ok=True)
    path = hooks / name
    path.write_text(text)
    path.chmod(mode)


def mkconfig(installed, *argv):
    return run_tool([installed / "bin" / "lumo-mkconfig", *argv])


ENTRY = re.compile(r"^( *)menuentry '?([^'\n]*?)'? --class linux --id (\S+) \{\n(.*?)^\1\}$",
                   re.MULTILINE | re.DOTALL)


def entries(text):
    """(depth, title, body lines) of each entry in order."""
    return [(len(m[1]) // 2, m[2], [line.strip() for line in m[4].splitlines()])
            for m in ENTRY.finditer(text)]


def test_entries_for_each_kernel_newest_first_with_older_ones_in_a_submenu(
        installed, tmp_path):
    root = make_tree(tmp_path / "root",
                     f"# <file system> <mount point> <type> <options>\n"
                     f"UUID={ROOT_UUID} / ext4 errors=remount-ro 0 1\n"
                     f"UUID={BOOT_UUID} /boot ext2 defaults 0 2\n",
                     "LUMO_TIMEOUT=3\nLUMO_CMDLINE=\"console=ttyS0 'x=a b'\"\n")
    hook(root, "40_custom", "#!/bin/sh\necho \"menuentry 'From a hook' { echo $LUMO_ROOT; }\"\n")
    hook(root, "50_open", "#!/bin/sh\necho \"menuentry 'Writable by all' { }\"\n", 0o777)
    hook(root, "60_backup~", "#!/bin/sh\necho \"menuentry 'Backup' { }\"\n")
    hook(root, "70_not_executable", "echo \"menuentry 'Not executable' { }\"\n", 0o644)
    out = tmp_path / "lumo.cfg"
    done = mkconfig(installed, "--root", root, "-o", out)
    assert done.returncode == 0, done.stderr
    text = out.read_text()
    assert "set timeout=3\n" in text

    expected = []
    for i, version in enumerate(VERSIONS):
        for recovery in (False, True):
            expected.append((1 if i else 0, f"Debian GNU/Linux, with Linux {version}"
                             + (" (recovery mode)" if recovery else "")))
    found = entries(text)
    assert [(depth, title) for depth, title, _ in found] == expected
    assert text.count("submenu 'Older kernels'") == 1

    for (_, title, body), version in zip(found, [v for v in VERSIONS for _ in (0, 1)]):
        assert body[0] == f"search --no-floppy --fs-uuid --set=root {BOOT_UUID}"
        extra = "single" if "recovery" in title else "quiet"
        assert f"linux /vmlinuz-{version} root=UUID={ROOT_UUID} ro console=ttyS0 " \
               f"'x=a b' {extra}" in body
        initrds = [line for line in body if line.startswith("initrd")]
        assert initrds == ([f"initrd /initrd.img-{version}"] if version in WITH_INITRD else [])

    # The trusted hook ran with the root given; the others did not.
    assert text.endswith(f"menuentry 'From a hook' {{ echo {root}; }}\n")
    assert "Writable by all" not in text and "not running" in done.stderr
    assert "Backup" not in text and "Not executable" not in text


def test_boot_on_the_root_file_system_and_names_without_uuid(installed, tmp_path):
    root = make_tree(tmp_path / "a", f"UUID={ROOT_UUID} / ext4 defaults 0 1\n")
    done = mkconfig(installed, "--root", root)
    assert done.returncode == 0, done.stderr
    _, _, body = entries(done.stdout)[0]
    assert body[0] == f"search --no-floppy --fs-uuid --set=root {ROOT_UUID}"
    assert f"linux /boot/vmlinuz-6.1.0-10-amd64 root=UUID={ROOT_UUID} ro quiet" in body
    assert "initrd /boot/initrd.img-6.1.0-10-amd64" in body

    # Without a UUID the kernel's own file is searched for.
    root = make_tree(tmp_path / "b", "/dev/sda2 / ext4 defaults 0 1\n")
    done = mkconfig(installed, "--root", root)
    _, _, body = entries(done.stdout)[0]
    assert body[0] == "search --no-floppy --file --set=root /boot/vmlinuz-6.1.0-10-amd64"
    assert "linux /boot/vmlinuz-6.1.0-10-amd64 root=/dev/sda2 ro quiet" in body


@pytest.mark.parametrize("fstab, defaults, hook_text, message", [
    ("proc /proc proc defaults 0 0\n", None, None, "names no file system for /"),
    (f"UUID={ROOT_UUID} / ext4 defaults 0 1\n", "LUMO_TIMEOUT=$(reboot)\n", None,
     "LUMO_TIMEOUT=$(reboot) is not a number"),
    (f"UUID={ROOT_UUID} / ext4 defaults 0 1\n", "LUMO_CMDLINE=a b\n", None,
     "etc/default/lumo:1: not NAME=VALUE"),
    (f"UUID={ROOT_UUID} / ext4 defaults 0 1\n", None, "#!/bin/sh\necho partial\nexit 3\n",
     "failed with status 3"),
])
def test_errors_leave_the_output_file_as_it_was(installed, tmp_path, fstab, defaults,
                                                hook_text, message):
    root = make_tree(tmp_path / "root", fstab, defaults)
    if hook_text:
        hook(root, "10_fails", hook_text)
    out = tmp_path / "lumo.cfg"
    out.write_text("the previous configuration\n")
    done = mkconfig(installed, "--root", root, "-o", out)
    assert done.returncode == 1
    assert message in done.stderr
    assert out.read_text() == "the previous configuration\n"
    # No temporary file is left behind.
    assert sorted(os.listdir(tmp_path)) == ["lumo.cfg", "root"]


def test_titles_and_arguments_are_taken_literally(installed, tmp_path):
    root = make_tree(tmp_path / "root", f"UUID={ROOT_UUID} / ext4 defaults 0 1\n",
                     "LUMO_CMDLINE=\"a=\\$x;b \\\"it's\\\"\"\n")
    (root / "etc" / "os-release").write_text("NAME=\"It's $HOME\"\n")
    done = mkconfig(installed, "--root", root)
    assert done.returncode == 0, done.stderr
    assert "menuentry 'It'\\''s $HOME, with Linux 6.1.0-10-amd64' " in done.stdout
    assert "ro 'a=$x;b' 'it'\\''s' quiet" in done.stdout


def test_the_output_passes_the_script_checker(installed, tmp_path):
    root = make_tree(tmp_path / "root",
                     f"UUID={ROOT_UUID} / ext4 defaults 0 1\n"
                     f"UUID={BOOT_UUID} /boot ext2 defaults 0 2\n",
                     "LUMO_CMDLINE=\"console=ttyS0 'x=a b' a=\\$x;b\"\n")
    (root / "etc" / "os-release").write_text("NAME=\"It's {x}\"\n")
    out = tmp_path / "lumo.cfg"
    assert mkconfig(installed, "--root", root, "-o", out).returncode == 0
    done = run_tool([installed / "bin" / "lumo-script-check", out])
    assert done.returncode == 0 and not done.stdout and not done.stderr, \
        done.stdout + done.stderr
