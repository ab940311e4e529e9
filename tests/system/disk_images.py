"""Disk images for system tests: FAT file systems, GPT disks of 512- or
4096-byte sectors, MBR disks with logical partitions, and CD images.

File systems, MBR tables and CD images come from the real tools (mkfs.fat
and mtools, sfdisk, xorriso).  GPT tables are written here because no tool
at hand writes one for 4096-byte sectors into a plain file; they carry the
checksums the UEFI specification asks for, so the firmware accepts them.
"""

import os
import struct
import subprocess
import uuid
import zlib
from pathlib import Path

MIB = 1 << 20

ESP_TYPE = uuid.UUID("c12a7328-f81f-11d2-ba4b-00a0c93ec93b")
LINUX_DATA_TYPE = uuid.UUID("0fc63daf-8483-4772-8e79-3d69d8477de4")

GPT_ENTRIES = 128
GPT_ENTRY_SIZE = 128
GPT_HEADER_SIZE = 92


def _run(argv, **kw):
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.PIPE, timeout=60, **kw)


def fat_image(path, mib, files, sector_size=512, label="LUMO-ESP", serial=None):
    """A FAT file system of mib MiB in the file path, holding files.

    files maps absolute paths inside it to local files; parent
    directories are made.  serial is the volume serial as 8 hex digits.
    """
    path = Path(path)
    path.unlink(missing_ok=True)
    _run(["mkfs.fat", "-C", "-S", str(sector_size), "-n", label]
         + (["-i", serial] if serial else []) + [str(path), str(mib * 1024)])
    mtools_copy(str(path), files)
    return path


def mtools_copy(image, files):
    """Copy files into the FAT file system image, as mtools names it: a
    path, with @@OFFSET for one inside a disk.  files maps absolute paths
    inside it to local files; parent directories are made."""
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    made = set()
    for dest, src in files.items():
        parts = [p for p in dest.split("/") if p]
        for i in range(1, len(parts)):
            d = "/".join(parts[:i])
            if d not in made:
                _run(["mmd", "-i", image, "::/" + d], env=env)
                made.add(d)
        _run(["mcopy", "-i", image, str(src), "::/" + "/".join(parts)], env=env)


def _splice(disk, offset, image):
    with open(disk, "r+b") as out, open(image, "rb") as src:
        out.seek(offset)
        while chunk := src.read(MIB):
            out.write(chunk)


def _gpt_entries(partitions):
    table = bytearray(GPT_ENTRIES * GPT_ENTRY_SIZE)
    for i, (first, last, type_guid, name) in enumerate(partitions):
        entry = struct.pack("<16s16sQQQ72s", type_guid.bytes_le, uuid.uuid4().bytes_le,
                            first, last, 0, name.encode("utf-16-le"))
        table[i * GPT_ENTRY_SIZE:i * GPT_ENTRY_SIZE + len(entry)] = entry
    return bytes(table)


def _gpt_header(my_lba, other_lba, first_usable, last_usable, disk_guid,
                entries_lba, entries_crc):
    def pack(crc):
        return struct.pack("<8sIIIIQQQQ16sQIII", b"EFI PART", 0x10000, GPT_HEADER_SIZE,
                           crc, 0, my_lba, other_lba, first_usable, last_usable,
                           disk_guid.bytes_le, entries_lba, GPT_ENTRIES,
                           GPT_ENTRY_SIZE, entries_crc)
    return pack(zlib.crc32(pack(0)))


def gpt_disk(path, partitions, sector_size=512):
    """A GPT disk in the file path.

    partitions: (MiB, type UUID, image file or None) in order; each starts
    on a whole MiB, the first at 1 MiB, and holds its image's bytes.  One
    MiB behind the last leaves room for the backup table.
    """
    path = Path(path)
    path.unlink(missing_ok=True)
    total = (2 + sum(mib for mib, _, _ in partitions)) * MIB // sector_size
    with open(path, "wb") as f:
        f.truncate(total * sector_size)
    entry_sectors = GPT_ENTRIES * GPT_ENTRY_SIZE // sector_size
    first_usable = 2 + entry_sectors
    last_usable = total - 2 - entry_sectors
    spans, start = [], MIB // sector_size
    for i, (mib, type_guid, image) in enumerate(partitions):
        blocks = mib * MIB // sector_size
        spans.append((start, start + blocks - 1, type_guid, f"part{i + 1}"))
        if image is not None:
            _splice(path, start * sector_size, image)
        start += blocks
    entries = _gpt_entries(spans)
    crc = zlib.crc32(entries)
    disk_guid = uuid.uuid4()
    backup_entries = total - 1 - entry_sectors
    primary = _gpt_header(1, total - 1, first_usable, last_usable, disk_guid, 2, crc)
    backup = _gpt_header(total - 1, 1, first_usable, last_usable, disk_guid,
                         backup_entries, crc)
    mbr = bytearray(512)
    mbr[446:462] = struct.pack("<BBBBBBBBII", 0, 0, 2, 0, 0xee, 0xff, 0xff, 0xff, 1,
                               min(total - 1, 0xffffffff))
    mbr[510:512] = b"\x55\xaa"
    with open(path, "r+b") as f:
        f.write(mbr)
        f.seek(sector_size)
        f.write(primary)
        f.seek(2 * sector_size)
        f.write(entries)
        f.seek(backup_entries * sector_size)
        f.write(entries)
        f.seek((total - 1) * sector_size)
        f.write(backup)
    return path


def mbr_disk(path, mib, script, images=()):
    """An MBR disk of mib MiB in the file path, partitioned by sfdisk's
    script; images: (start sector, image file) to copy in."""
    path = Path(path)
    path.unlink(missing_ok=True)
    with open(path, "wb") as f:
        f.truncate(mib * MIB)
    _run(["sfdisk", "--no-reread", "--no-tell-kernel", str(path)],
         input=script.encode())
    for start, image in images:
        _splice(path, start * 512, image)
    return path


def cd_image(path, files):
    """An ISO 9660 image in the file path with files (name -> text)."""
    path = Path(path)
    tree = path.with_suffix(".tree")
    tree.mkdir(exist_ok=True)
    for name, text in files.items():
        (tree / name).write_text(text)
    path.unlink(missing_ok=True)
    _run(["xorriso", "-as", "mkisofs", "-quiet", "-V", "LUMO-CD", "-o", str(path),
          str(tree)])
    return path
