"""Wildcard expansion in a configuration, on real 32-bit UEFI firmware.

One boot: lumo.cfg on the ESP loops over (hd1,gpt1)/boot/vmlinuz-* on a
second disk holding an ext4 volume made by mke2fs -d, and defines one menu
entry per kernel found.  Normal mode loads patmatch before the
configuration runs, and listing the volume autoloads the ext2 plug-in
through fs.lst.
"""

import subprocess

from disk_images import ESP_TYPE, LINUX_DATA_TYPE, fat_image, gpt_disk
from lumo_qemu import BOOT_PATH, Machine, plugin_files

BOOT_TIMEOUT = 120
PART_MIB = 16
KERNELS = ["vmlinuz-6.1.0-13-686", "vmlinuz-6.1.0-9-686", "vmlinuz-6.1.0-9-686-pae"]
OTHERS = ["initrd.img-6.1.0-13-686", "config-6.1.0-13-686"]
CONFIG = """for kernel in (hd1,gpt1)/boot/vmlinuz-*; do
  menuentry "Kernel $kernel" { echo "$1"; }
done
menuentry "Last entry" { true; }
"""


def data_disk(work):
    boot = work / "tree" / "boot"
    boot.mkdir(parents=True)
    for name in KERNELS + OTHERS:
        (boot / name).write_text(name + "\n")
    image = work / "ext4.img"
    subprocess.run(["/usr/sbin/mke2fs", "-F", "-q", "-t", "ext4", "-d", str(work / "tree"),
                    str(image), f"{PART_MIB}M"], check=True, timeout=60)
    return gpt_disk(work / "data-disk.img", [(PART_MIB, LINUX_DATA_TYPE, image)])


def test_for_loop_over_kernels_on_ext4_makes_one_entry_each(image, tmp_path):
    cfg = tmp_path / "lumo.cfg"
    cfg.write_text(CONFIG)
    files = {BOOT_PATH: image, "/EFI/BOOT/lumo.cfg": cfg}
    files.update(plugin_files())
    esp = fat_image(tmp_path / "esp.img", 32, files)
    boot = gpt_disk(tmp_path / "boot.img", [(32, ESP_TYPE, esp)])
    extra = ["-drive", f"format=raw,file={data_disk(tmp_path)}"]
    with Machine(boot, tmp_path, extra=extra) as m:
        m.wait_for("Last entry", BOOT_TIMEOUT)
        m.wait_for("command-line.", BOOT_TIMEOUT)
        # Menu rows: the box's left border, the marker, the title.
        titles = [line[3:].rstrip(" │^v") for line in m.screen_lines()
                  if line.startswith(" │") and line[2:].strip("│ ^v")]
    kernels = sorted(t for t in titles if t.startswith("Kernel "))
    assert kernels == [f"Kernel (hd1,gpt1)/boot/{k}" for k in sorted(KERNELS)]
    assert titles[-1] == "Last entry"
    assert len(titles) == len(KERNELS) + 1
