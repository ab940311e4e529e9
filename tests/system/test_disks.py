"""Firmware disks on real firmware: which devices the loader sees, what it
calls them, and where start-up puts root and prefix.

Four boots, each checked at the rescue prompt:
  main    the shipped image on partition 1 of a GPT disk, with an MBR disk
          holding logical partitions and a CD attached;
  mbr     the shipped image on partition 1 of an MBR disk;
  big     the shipped image on a GPT disk of 4096-byte sectors (virtio);
  prefix  an image whose prefix names only a partition, "(,gpt2)/boot".
"""

import subprocess

import pytest

from disk_images import (ESP_TYPE, LINUX_DATA_TYPE, cd_image, fat_image, gpt_disk,
                         mbr_disk)
from lumo_qemu import BOOT_PATH, BUILD, Machine

PROMPT = "lumo rescue> "
BOOT_TIMEOUT = 120
ESP_MIB = 32


def variables(machine):
    """The variables `set` lists, as a dict."""
    lines = machine.command("set", PROMPT)[1:]
    return dict(line.split("=", 1) for line in lines if "=" in line)


def at_prompt(machine):
    machine.wait_for(PROMPT, BOOT_TIMEOUT)
    return machine


def esp(workdir, image, sector_size=512):
    return fat_image(workdir / "esp.img", ESP_MIB, {BOOT_PATH: image},
                     sector_size=sector_size)


def second_mbr_disk(workdir):
    # Primary 1, extended 2 with logical 5 and 6; slots 3 and 4 empty.
    return mbr_disk(workdir / "mbr.img", 16,
                    "label: dos\n2048,4096,83\n8192,16384,5\n0,0\n0,0\n"
                    "10240,4096,83\n16384,4096,83\n")


@pytest.fixture(scope="module")
def main(image, tmp_path_factory):
    workdir = tmp_path_factory.mktemp("disks-main")
    boot = gpt_disk(workdir / "boot.img",
                    [(ESP_MIB, ESP_TYPE, esp(workdir, image)), (8, LINUX_DATA_TYPE, None)])
    cd = cd_image(workdir / "cd.iso", {"README.TXT": "not bootable\n"})
    extra = ["-drive", f"format=raw,file={second_mbr_disk(workdir)}",
             "-drive", f"format=raw,media=cdrom,readonly=on,file={cd}"]
    with Machine(boot, workdir, extra=extra) as machine:
        yield at_prompt(machine)


def test_ls_lists_disks_then_their_partitions_last_first(main):
    out = main.command("ls", PROMPT)[1:]
    assert [line.split() for line in out] == [[
        "(hd0)", "(hd0,gpt2)", "(hd0,gpt1)",
        "(hd1)", "(hd1,msdos6)", "(hd1,msdos5)", "(hd1,msdos1)",
        "(cd0)"]]


def test_boot_partition_gives_cmdpath_root_and_prefix(main):
    v = variables(main)
    assert v["cmdpath"] == "(hd0,gpt1)/EFI/BOOT"
    assert v["root"] == "hd0,gpt1"
    assert v["prefix"] == "(hd0,gpt1)/EFI/BOOT"


def test_mbr_boot_partition_is_named_msdos(image, tmp_path):
    boot = mbr_disk(tmp_path / "boot.img", ESP_MIB + 2,
                    f"label: dos\n2048,{ESP_MIB * 2048},ef\n",
                    images=[(2048, esp(tmp_path, image))])
    with Machine(boot, tmp_path) as machine:
        v = variables(at_prompt(machine))
    assert v["cmdpath"] == "(hd0,msdos1)/EFI/BOOT"
    assert v["root"] == "hd0,msdos1"
    assert v["prefix"] == "(hd0,msdos1)/EFI/BOOT"


def test_4096_byte_sectors_name_the_same_partition(image, tmp_path):
    boot = gpt_disk(tmp_path / "boot.img",
                    [(ESP_MIB, ESP_TYPE, esp(tmp_path, image, sector_size=4096))],
                    sector_size=4096)
    extra = ["-drive", f"if=none,id=big,format=raw,file={boot}",
             "-device", "virtio-blk-pci,drive=big,"
                        "logical_block_size=4096,physical_block_size=4096"]
    with Machine(None, tmp_path, extra=extra) as machine:
        v = variables(at_prompt(machine))
    assert v["cmdpath"] == "(hd0,gpt1)/EFI/BOOT"
    assert v["root"] == "hd0,gpt1"


def test_partition_only_prefix_selects_a_partition_of_the_boot_disk(image, tmp_path):
    build = BUILD
    custom = tmp_path / "prefix.efi"
    subprocess.run([build / "tools" / "lumo-mkimage", "--kernel", build / "kernel.elf",
                    "--output", custom, "--directory", build / "i386-efi",
                    "--prefix", "(,gpt2)/boot", "--no-config", "guidslice", "mbrslice"],
                   check=True, timeout=60)
    boot = gpt_disk(tmp_path / "boot.img",
                    [(ESP_MIB, ESP_TYPE, esp(tmp_path, custom)), (8, LINUX_DATA_TYPE, None)])
    with Machine(boot, tmp_path) as machine:
        v = variables(at_prompt(machine))
    assert v["cmdpath"] == "(hd0,gpt1)/EFI/BOOT"
    assert v["root"] == "hd0,gpt2"
    assert v["prefix"] == "(hd0,gpt2)/boot"
