"""An ISO 9660 disc in a CD-ROM drive, on real 32-bit UEFI firmware.

One boot: the shipped image and plug-ins on the ESP, no lumo.cfg, so normal
mode offers its command line.  The disc, made by xorriso with Rock Ridge and
Joliet, sits in an IDE CD-ROM drive, which the firmware disk driver names
cd0: `ls` autoloads the iso9660 plug-in through fs.lst and names it, the
search commands find the disc by its label and by the UUID made from its
date, `ls` lists its directories, a script on the disc runs with `source`, and Debian's 686 kernel and the
test initramfs stored on it boot; /init reports and powers the machine off,
so QEMU ends by itself.
"""

import subprocess

from linux_boot import EXIT_TIMEOUT, KERNEL_TIMEOUT, kernel_tree, run_to_report
from lumo_qemu import BOOT_PATH, Machine, make_esp_disk, plugin_files

PROMPT = "lumo> "
BOOT_TIMEOUT = 120
LABEL = "LUMO DISC"
DATE = "2021101112345600"
UUID = "2021-10-11-12-34-56-00"
SCRIPT = """echo "script on the disc, line one"
set from_disc=yes
echo "script on the disc: from_disc=$from_disc"
"""


def disc(work, payloads):
    tree = kernel_tree(work / "tree", payloads, "Run Me.cfg", SCRIPT)
    image = work / "disc.iso"
    image.unlink(missing_ok=True)
    subprocess.run(["xorriso", "-report_about", "FAILURE", "-outdev", str(image),
                    "-volid", LABEL, "-volume_date", "uuid", DATE, "-joliet", "on",
                    "-map", str(tree), "/"],
                   check=True, timeout=120, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    return image


def test_disc_listing_script_and_linux_boot(image, payloads, tmp_path):
    iso = disc(tmp_path, payloads)
    files = {BOOT_PATH: image}
    files.update(plugin_files())
    esp = make_esp_disk(tmp_path / "esp.img", files)
    extra = ["-drive", f"if=none,id=cd,format=raw,media=cdrom,readonly=on,file={iso}",
             "-device", "ide-cd,drive=cd,bus=ide.1"]
    with Machine(esp, tmp_path, extra=extra,
                 lifetime=BOOT_TIMEOUT + KERNEL_TIMEOUT + EXIT_TIMEOUT) as m:
        m.wait_for(PROMPT, BOOT_TIMEOUT)
        assert m.command("ls", PROMPT)[1].split() == ["(hd0)", "(hd0,gpt1)", "(cd0)"]
        assert m.command("ls (cd0)", PROMPT)[1:] == ["(cd0): Filesystem is iso9660."]
        assert m.command(f'search.fs_label "{LABEL}" v; echo $v', PROMPT)[1:] == ["cd0"]
        assert m.command(f"search.fs_uuid {UUID} u; echo $u", PROMPT)[1:] == ["cd0"]
        listed = m.command("ls (cd0)/", PROMPT)[1].split()
        assert sorted(listed) == ["../", "./", "boot/", "scripts/", "vmlinuz"]
        listed = m.command("ls (cd0)/boot", PROMPT)[1].split()
        assert sorted(listed) == ["../", "./", "initrd.cpio", "vmlinuz"]
        out = m.command("source '(cd0)/scripts/Run Me.cfg'", PROMPT)[1:]
        assert out == ["script on the disc, line one", "script on the disc: from_disc=yes"]
        # The kernel through the Rock Ridge link at the top.
        assert m.command("linux (cd0)/vmlinuz console=ttyS0 quiet", PROMPT)[1:] == []
        assert m.command("initrd (cd0)/boot/initrd.cpio", PROMPT)[1:] == []
        report = dict(run_to_report(m, "boot\r"))
    assert report["LUMO-ARCH"] == "i686"
    assert report["LUMO-CMDLINE"] == "BOOT_IMAGE=(cd0)/vmlinuz console=ttyS0 quiet"
