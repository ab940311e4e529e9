"""The way a user installs LUMO, on real firmware: the build installed into
a prefix, lumo-mkconfig run on a Debian-like root file system holding
Debian's kernels, lumo-install --removable onto the fresh ESP of a disk
whose second partition is that root file system, and the generated menu's
first entry booting the newest kernel to /init.  One boot."""

import os
import subprocess
from pathlib import Path

from disk_images import ESP_TYPE, LINUX_DATA_TYPE, fat_image, gpt_disk
from initramfs import make_initramfs
from linux_boot import EXIT_TIMEOUT, INIT, KERNEL_TIMEOUT, run_to_report, values
from lumo_qemu import BUILD, Machine

BOOT_TIMEOUT = 120
ROOT_UUID = "3f0c2d4e-7a1b-4c5d-8e9f-0a1b2c3d4e5f"


def run(argv, **kw):
    done = subprocess.run([str(a) for a in argv], capture_output=True, text=True,
                          timeout=120, **kw)
    assert done.returncode == 0, f"{argv[0]} failed:\n{done.stdout}{done.stderr}"
    return done


def debian_root(tree, payloads):
    """Both of Debian's kernels with an initramfs each in /boot, under their
    package's names, an fstab naming the root file system by UUID, and the
    kernel command line for the serial console."""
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
    return versions


def test_mkconfig_and_install_boot_the_newest_kernel(payloads, tmp_path):
    prefix = tmp_path / "prefix"
    run(["cmake", "--install", BUILD, "--prefix", prefix])
    tree = tmp_path / "root"
    versions = debian_root(tree, payloads)
    first, second = versions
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
    run([prefix / "bin" / "lumo-install", "--removable", "--image", disk, "--partition", "1"])
    run(["mcopy", "-o", "-i", f"{disk}@@{1 << 20}", config, "::/EFI/BOOT/lumo.cfg"],
        env=dict(os.environ, MTOOLS_SKIP_CHECK="1"))

    with Machine(disk, tmp_path,
                 lifetime=BOOT_TIMEOUT + KERNEL_TIMEOUT + EXIT_TIMEOUT) as m:
        m.wait_for_screen(f"Debian GNU/Linux, with Linux {newer}", BOOT_TIMEOUT)
        m.wait_for_screen("Older kernels", BOOT_TIMEOUT)
        report = run_to_report(m, "\r")
    assert values(report, "LUMO-ARCH") == ["x86_64" if newer.endswith("amd64") else "i686"]
    assert values(report, "LUMO-CMDLINE") == [
        f"BOOT_IMAGE=/boot/vmlinuz-{newer} root=UUID={ROOT_UUID} ro console=ttyS0 quiet"]
