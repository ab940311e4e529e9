"""The way a user installs LUMO, on real firmware: the build installed into
a prefix, lumo-mkconfig run on a Debian-like root file system holding
Debian's kernels, lumo-install --removable onto the fresh ESP of a disk
whose second partition is that root file system, and the generated menu's
first entry booting the newest kernel to /init.

The same ESP also gets the named install, /EFI/lumo/lumoia32.efi with the
starter lumo.cfg beside it.  An entry that a lumo.d script adds chainloads
that image; its starter menu shows (so it found its prefix), and its way
back to the boot manager returns to the first menu.  One boot."""

import os
import subprocess
from pathlib import Path

from disk_images import ESP_TYPE, LINUX_DATA_TYPE, fat_image, gpt_disk
from initramfs import make_initramfs
from linux_boot import EXIT_TIMEOUT, INIT, KERNEL_TIMEOUT, run_to_report, values
from lumo_qemu import BUILD, Machine

BOOT_TIMEOUT = 120
ROOT_UUID = "3f0c2d4e-7a1b-4c5d-8e9f-0a1b2c3d4e5f"
NAMED_ENTRY = "LUMO from /EFI/lumo"
STARTER_EXIT = "Back to the firmware's boot manager"
DOWN = "\x1b[B"

NAMED_HOOK = f"""#!/bin/sh
echo "menuentry '{NAMED_ENTRY}' {{"
echo "  search --no-floppy --file --set=root /EFI/lumo/lumoia32.efi"
echo "  chainloader /EFI/lumo/lumoia32.efi"
echo "}}"
"""


def run(argv, **kw):
    done = subprocess.run([str(a) for a in argv], capture_output=True, text=True,
                          timeout=120, **kw)
    assert done.returncode == 0, f"{argv[0]} failed:\n{done.stdout}{done.stderr}"
    return done


def debian_root(tree, payloads):
    """Both of Debian's kernels with an initramfs each in /boot, under their
    package's names, an fstab naming the root file system by UUID, the
    kernel command line for the serial console and a script in lumo.d."""
    boot = tree / "boot"
    boot.mkdir(parents=True)
    versions = []
    for arch in ["686", "amd64"]:
        kernel = Path(payloads[arch])
        version = kernel.name[len("vmlinuz-"):]
        (boot / kernel.name).write_bytes(kernel.read_bytes())
        make_initramfs(payloads["busybox"], INIT, boot / f"initrd.img-{version}")
        versions.append(version)
    (tree / "etc" / "default").mkdir(parents=True)
    (tree / "etc" / "fstab").write_text(f"UUID={ROOT_UUID} / ext2 errors=remount-ro 0 1\n")
    (tree / "etc" / "os-release").write_text('NAME="Debian GNU/Linux"\n')
    (tree / "etc" / "default" / "lumo").write_text('LUMO_TIMEOUT=-1\n'
                                                   'LUMO_CMDLINE="console=ttyS0"\n')
    (tree / "etc" / "lumo.d").mkdir()
    hook = tree / "etc" / "lumo.d" / "50_named"
    hook.write_text(NAMED_HOOK)
    hook.chmod(0o755)
    return versions


def test_mkconfig_and_install_boot_the_newest_kernel(payloads, tmp_path):
    prefix = tmp_path / "prefix"
    run(["cmake", "--install", BUILD, "--prefix", prefix])
    tree = tmp_path / "root"
    first, second = debian_root(tree, payloads)
    later = subprocess.run(["dpkg", "--compare-versions", first, "gt", second]).returncode == 0
    newer = first if later else second
    config = tmp_path / "lumo.cfg"
    run([prefix / "bin" / "lumo-mkconfig", "--root", tree, "-o", config])

    root_fs = tmp_path / "root.img"
    run(["/usr/sbin/mke2fs", "-F", "-q", "-t", "ext2", "-U", ROOT_UUID, "-d", tree,
         root_fs, "64M"])
    disk = gpt_disk(tmp_path / "disk.img",
                    [(32, ESP_TYPE, fat_image(tmp_path / "esp.img", 32, {})),
                     (64, LINUX_DATA_TYPE, root_fs)])
    for how in [["--removable"], []]:
        run([prefix / "bin" / "lumo-install", *how, "--image", disk, "--partition", "1"])
    run(["mcopy", "-o", "-i", f"{disk}@@{1 << 20}", config, "::/EFI/BOOT/lumo.cfg"],
        env=dict(os.environ, MTOOLS_SKIP_CHECK="1"))

    with Machine(disk, tmp_path,
                 lifetime=BOOT_TIMEOUT + KERNEL_TIMEOUT + EXIT_TIMEOUT) as m:
        m.wait_for_screen(f"Debian GNU/Linux, with Linux {newer}", BOOT_TIMEOUT)
        m.wait_for_screen("Older kernels", BOOT_TIMEOUT)
        m.wait_for_screen(NAMED_ENTRY, BOOT_TIMEOUT)
        # Past the newest kernel, its recovery entry and the submenu.
        mark = m.mark()
        m.type(DOWN * 3 + "\r")
        m.wait_for(STARTER_EXIT, BOOT_TIMEOUT, since=mark)
        m.wait_for_screen(STARTER_EXIT, BOOT_TIMEOUT)
        mark = m.mark()
        m.type(DOWN + "\r")
        m.wait_for(NAMED_ENTRY, BOOT_TIMEOUT, since=mark)
        m.wait_for_screen(NAMED_ENTRY, BOOT_TIMEOUT)
        # The menu starts anew on its default, the first entry.
        report = run_to_report(m, "\r")
    assert values(report, "LUMO-ARCH") == ["x86_64" if newer.endswith("amd64") else "i686"]
    assert values(report, "LUMO-CMDLINE") == [
        f"BOOT_IMAGE=/boot/vmlinuz-{newer} root=UUID={ROOT_UUID} ro console=ttyS0 quiet"]
