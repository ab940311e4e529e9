"""Files on real firmware: finding lumo.cfg, listing the ESP, loading
plug-ins from the prefix directory and searching other disks.

Two boots:
  both    lumo.cfg on the boot disk's ESP and on a second disk: the boot
          device wins; plug-ins lie in /EFI/BOOT/i386-efi of the ESP, without
          the list files, so that nothing loads unless asked for;
  second  lumo.cfg only on the second disk: it is found there.
Normal mode runs the configuration, which defines no menu, and offers its
command line.
"""

import pytest

from disk_images import ESP_TYPE, LINUX_DATA_TYPE, fat_image, gpt_disk
from lumo_qemu import BOOT_PATH, BUILD, Machine

PROMPT = "lumo> "
RESCUE_PROMPT = "lumo rescue> "
BOOT_TIMEOUT = 120
CONFIG = "/EFI/BOOT/lumo.cfg"
BOOT_CFG = """# on the boot disk
function greet { echo "configuration of the $1 disk, $# word"; }
if [ -n "$prefix" ]; then greet boot; fi
"""
SECOND_CFG = 'echo "configuration of the second disk"\n'


def variables(machine, prompt=PROMPT):
    lines = machine.command("set", prompt)[1:]
    return dict(line.split("=", 1) for line in lines if "=" in line)


def boot_disk(workdir, image, with_config):
    files = {BOOT_PATH: image}
    if with_config:
        files[CONFIG] = write(workdir / "boot.cfg", BOOT_CFG)
    for mod in sorted((BUILD / "i386-efi").glob("*.mod")):
        files[f"/EFI/BOOT/i386-efi/{mod.name}"] = mod
    esp = fat_image(workdir / "esp.img", 32, files)
    return gpt_disk(workdir / "boot.img", [(32, ESP_TYPE, esp)])


def second_disk(workdir):
    data = fat_image(workdir / "data.img", 8,
                     {CONFIG: write(workdir / "data.cfg", SECOND_CFG)},
                     label="DATA2", serial="1234ABCD")
    return gpt_disk(workdir / "data-disk.img",
                    [(4, LINUX_DATA_TYPE, None), (8, LINUX_DATA_TYPE, data)])


def write(path, text):
    path.write_text(text)
    return path


def machine_with(workdir, image, with_config):
    extra = ["-drive", f"format=raw,file={second_disk(workdir)}"]
    return Machine(boot_disk(workdir, image, with_config), workdir, extra=extra)


@pytest.fixture(scope="module")
def both(image, tmp_path_factory):
    workdir = tmp_path_factory.mktemp("files-both")
    with machine_with(workdir, image, True) as machine:
        machine.wait_for(PROMPT, BOOT_TIMEOUT)
        yield machine


def test_configuration_on_the_boot_device_wins(both):
    v = variables(both)
    assert v["root"] == "hd0,gpt1"
    assert v["prefix"] == "(hd0,gpt1)/EFI/BOOT"
    # Secure Boot is off with the shipped variable store: no lockdown.
    assert "lockdown" not in v and "shim_lock" not in v


def test_ls_lists_the_esp(both):
    assert both.command("ls (hd0,gpt1)", PROMPT)[1:] == ["(hd0,gpt1): Filesystem is fat."]
    listed = both.command("ls (hd0,gpt1)/EFI/BOOT/", PROMPT)[1].split()
    # Short names without a long name are shown in lower case.
    assert sorted(listed) == ["../", "./", "bootia32.efi", "i386-efi/", "lumo.cfg"]


def test_normal_mode_ran_the_configuration_from_the_prefix(both):
    # normal is not carried in the image: start-up loaded it, and what it
    # needs (boot among them), from /EFI/BOOT/i386-efi, and ran lumo.cfg.
    assert "configuration of the boot disk, 1 word" in both.text()
    assert "configuration of the second disk" not in both.text()
    assert both.command("boot", PROMPT)[1:] == ["error: you need to load the kernel first."]


def test_insmod_loads_a_plugin_from_the_prefix(both):
    # test is neither carried in the image nor needed by normal.
    assert both.command("test a = b", PROMPT)[1:] == ["error: can't find command `test'."]
    assert both.command("insmod test", PROMPT)[1:] == []
    # A failed test is no error to print; the status tells.
    assert both.command("test a = b; echo $?", PROMPT)[1:] == ["1"]


def test_insmod_loads_a_plugin_file_by_its_path(both):
    assert both.command("cutmem", PROMPT)[1:] == ["error: can't find command `cutmem'."]
    assert both.command("insmod /EFI/BOOT/i386-efi/ramlayout.mod", PROMPT)[1:] == []
    out = both.command("cutmem", PROMPT)[1:]
    assert out == ["error: two arguments expected."]


def test_search_finds_the_second_disk_by_label_and_uuid(both):
    assert both.command("search.fs_label DATA2 v", PROMPT)[1:] == []
    assert both.command("echo $v", PROMPT)[1:] == ["hd1,gpt2"]
    assert both.command("search.fs_uuid 1234-abcd u", PROMPT)[1:] == []
    assert both.command("echo $u", PROMPT)[1:] == ["hd1,gpt2"]
    assert both.command("search.file " + CONFIG, PROMPT)[1:] == [" hd0,gpt1 hd1,gpt2"]


def test_configuration_found_on_another_disk(image, tmp_path):
    # The prefix is then on the second disk, which holds no plug-ins: normal
    # mode cannot load and the rescue shell takes over.
    with machine_with(tmp_path, image, False) as machine:
        machine.wait_for(RESCUE_PROMPT, BOOT_TIMEOUT)
        v = variables(machine, RESCUE_PROMPT)
    assert v["root"] == "hd1,gpt2"
    assert v["prefix"] == "(hd1,gpt2)/EFI/BOOT"
