"""Chainloading on real firmware: from the command line of the shipped
image, `chainloader` hands a second LUMO image to the firmware and `boot`
starts it.

One boot.  The ESP holds the shipped image with its plug-ins and an empty
lumo.cfg, and a second image made with an early script of its own that
echoes a marker with the cmdpath it derives from the device handle the
chainloader gave it (it carries the GPT map, so a partition has its name).
A file that is not a PE image is refused first.
"""

import subprocess

from lumo_qemu import BOOT_PATH, BUILD, Machine, make_esp_disk, plugin_files

PROMPT = "lumo> "
BOOT_TIMEOUT = 120
CHAINED = "/EFI/chained/chained.efi"
MARKER = "chained image running"


def chained_image(workdir):
    script = workdir / "early.cfg"
    script.write_text(f'echo "{MARKER} from $cmdpath"\n')
    out = workdir / "chained.efi"
    subprocess.run([BUILD / "tools" / "lumo-mkimage", "--kernel", BUILD / "kernel.elf",
                    "--output", out, "--directory", BUILD / "i386-efi",
                    "--config", script, "echo", "guidslice"],
                   check=True, timeout=60)
    return out


def test_chainloader_starts_another_image_and_refuses_a_non_image(image, tmp_path):
    config = tmp_path / "lumo.cfg"
    config.write_text("# no menu: the command line comes up\n")
    files = {BOOT_PATH: image, "/EFI/BOOT/lumo.cfg": config,
             CHAINED: chained_image(tmp_path), **plugin_files()}
    disk = make_esp_disk(tmp_path / "disk.img", files)
    with Machine(disk, tmp_path) as machine:
        machine.wait_for(PROMPT, BOOT_TIMEOUT)

        out = machine.command("chainloader /EFI/BOOT/lumo.cfg", PROMPT)[1:]
        assert out[-1] == "error: cannot load image."

        out = machine.command(f"chainloader {CHAINED} one two", PROMPT)[1:]
        # The device-path printer breaks its text into lines.
        printed = "".join(out)
        assert "file path: /ACPI(" in printed, out
        assert printed.endswith("/File(\\EFI\\chained)/File(chained.efi)/EndEntire"), out
        assert not any(line.startswith("error:") for line in out), out

        start = machine.mark()
        machine.type_line("boot")
        machine.wait_for(f"{MARKER} from (hd0,gpt1)/EFI/chained", BOOT_TIMEOUT, since=start)
