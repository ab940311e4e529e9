"""An ext4 file system on a second disk, on real 32-bit UEFI firmware.

One boot: the shipped image and plug-ins on the ESP, no lumo.cfg, so normal
mode offers its command line.  The second disk holds one GPT partition with
an ext4 volume made by mke2fs -d: `ls` autoloads the ext2 plug-in through
fs.lst, a script on it runs with `source`, and Debian's 686 kernel and the
test initramfs stored on it boot; /init reports and powers the machine off,
so QEMU ends by itself.
"""

import subprocess

from disk_images import LINUX_DATA_TYPE, gpt_disk
from linux_boot import EXIT_TIMEOUT, KERNEL_TIMEOUT, kernel_tree, run_to_report
from lumo_qemu import BOOT_PATH, Machine, make_esp_disk, plugin_files

PROMPT = "lumo> "
BOOT_TIMEOUT = 120
PART_MIB = 64
SCRIPT = """echo "script on ext4, line one"
set from_ext4=yes
echo "script on ext4: from_ext4=$from_ext4"
"""


def ext4_volume(work, payloads):
    tree = kernel_tree(work / "tree", payloads, "run.cfg", SCRIPT)
    image = work / "ext4.img"
    image.unlink(missing_ok=True)
    subprocess.run(["/usr/sbin/mke2fs", "-F", "-q", "-t", "ext4", "-L", "LUMO-EXT4",
                    "-d", str(tree), str(image), f"{PART_MIB}M"], check=True, timeout=60)
    return gpt_disk(work / "data-disk.img", [(PART_MIB, LINUX_DATA_TYPE, image)])


def test_ext4_listing_script_and_linux_boot(image, payloads, tmp_path):
    data = ext4_volume(tmp_path, payloads)
    files = {BOOT_PATH: image}
    files.update(plugin_files())
    esp = make_esp_disk(tmp_path / "esp.img", files)
    extra = ["-drive", f"format=raw,file={data}"]
    with Machine(esp, tmp_path, extra=extra,
                 lifetime=BOOT_TIMEOUT + KERNEL_TIMEOUT + EXIT_TIMEOUT) as m:
        m.wait_for(PROMPT, BOOT_TIMEOUT)
        assert m.command("ls (hd1,gpt1)", PROMPT)[1:] == ["(hd1,gpt1): Filesystem is ext2."]
        listed = m.command("ls (hd1,gpt1)/", PROMPT)[1].split()
        assert sorted(listed) == ["../", "./", "boot/", "lost+found/", "scripts/", "vmlinuz"]
        listed = m.command("ls (hd1,gpt1)/boot", PROMPT)[1].split()
        assert sorted(listed) == ["../", "./", "initrd.cpio", "vmlinuz"]
        out = m.command("source (hd1,gpt1)/scripts/run.cfg", PROMPT)[1:]
        assert out == ["script on ext4, line one", "script on ext4: from_ext4=yes"]
        # The kernel through the symbolic link at the top.
        assert m.command("linux (hd1,gpt1)/vmlinuz console=ttyS0 quiet", PROMPT)[1:] == []
        assert m.command("initrd (hd1,gpt1)/boot/initrd.cpio", PROMPT)[1:] == []
        report = dict(run_to_report(m, "boot\r"))
    assert report["LUMO-ARCH"] == "i686"
    assert report["LUMO-CMDLINE"] == "BOOT_IMAGE=(hd1,gpt1)/vmlinuz console=ttyS0 quiet"
