"""lumo-install from an installed prefix onto real partitions: a directory
standing for a mounted ESP, a FAT image made by mkfs.fat, and the FAT
partition of a GPT disk image made by sgdisk, the last two through mtools."""

import hashlib
import os
import re
import shutil
import subprocess
from pathlib import Path

import pytest

from conftest import install_build, run_tool

MTOOLS_ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1")
PART_START = 2048


class Esp:
    """A partition of one kind, with what the test needs to look inside."""

    def __init__(self, kind, workdir):
        self.kind = kind
        workdir = Path(workdir)
        if kind == "directory":
            self.path = workdir / "esp"
            self.path.mkdir()
            self.args = [self.path]
            return
        self.path = workdir / "esp.img"
        if kind == "fat image":
            subprocess.run(["mkfs.fat", "-C", self.path, "16384"], check=True,
                           capture_output=True)
            self.mtools_image, self.args = str(self.path), ["--image", self.path]
        else:
            with open(self.path, "wb") as f:
                f.truncate(18 << 20)
            subprocess.run(["sgdisk", "--clear", f"--new=1:{PART_START}:+16M",
                            "--typecode=1:ef00", self.path], check=True, capture_output=True)
            subprocess.run(["mkfs.fat", f"--offset={PART_START}", self.path, "16384"],
                           check=True, capture_output=True)
            self.mtools_image = f"{self.path}@@{PART_START * 512}"
            self.args = ["--image", self.path, "--partition", "1"]

    def put(self, path, data):
        """A file of the user's, made the way the user would."""
        if self.kind == "directory":
            dest = self.path / path
            dest.parent.mkdir(parents=True, exist_ok=True)
            dest.write_bytes(data)
            return
        parts = path.split("/")
        for i in range(1, len(parts)):
            subprocess.run(["mmd", "-D", "s", "-i", self.mtools_image, "::/" + "/".join(parts[:i])],
                           env=MTOOLS_ENV, capture_output=True)
        local = self.path.parent / "user-file"
        local.write_bytes(data)
        subprocess.run(["mcopy", "-o", "-i", self.mtools_image, local, "::/" + path],
                       env=MTOOLS_ENV, check=True)

    def files(self):
        """Every file on the partition: path -> bytes."""
        root = self.path
        if self.kind != "directory":
            root = self.path.parent / "unpacked"
            shutil.rmtree(root, ignore_errors=True)
            root.mkdir()
            subprocess.run(["mcopy", "-s", "-n", "-i", self.mtools_image, "::/*", f"{root}/"],
                           env=MTOOLS_ENV, capture_output=True)
        return {str(p.relative_to(root)): p.read_bytes()
                for p in sorted(root.rglob("*")) if p.is_file()}

    def state(self):
        """What a run that writes nothing must leave the same."""
        return self.files() if self.kind == "directory" else self.path.read_bytes()


def lumo_install(prefix, esp, *options):
    return run_tool([prefix / "bin" / "lumo-install", *options, *esp.args])


KINDS = ["directory", "fat image", "gpt partition"]


@pytest.mark.parametrize("kind", KINDS)
def test_removable_install_keeps_user_files_and_is_idempotent(installed, tmp_path, kind):
    esp = Esp(kind, tmp_path)
    user_config = b"menuentry mine { echo mine; }\n"
    esp.put("EFI/BOOT/lumo.cfg", user_config)
    esp.put("EFI/BOOT/notes.txt", b"the user's own\n")
    before = esp.state()

    dry = lumo_install(installed, esp, "--removable", "--dry-run")
    assert dry.returncode == 0, dry.stderr
    assert "would install /EFI/BOOT/BOOTIA32.EFI" in dry.stdout
    assert esp.state() == before

    first = lumo_install(installed, esp, "--removable")
    assert first.returncode == 0, first.stderr
    files = esp.files()
    target = installed / "lib" / "lumo" / "i386-efi"
    assert files["EFI/BOOT/BOOTIA32.EFI"] == (target / "bootcore.efi").read_bytes()
    shipped = [p for p in target.rglob("*") if p.suffix in (".mod", ".lst", ".txt")]
    assert len(shipped) > 20
    for p in shipped:
        assert files[f"EFI/BOOT/i386-efi/{p.relative_to(target)}"] == p.read_bytes(), p
    assert files["EFI/BOOT/lumo.cfg"] == user_config
    assert files["EFI/BOOT/notes.txt"] == b"the user's own\n"
    assert "starter" not in first.stdout
    manifest = files["EFI/BOOT/lumo-install.manifest"].decode()
    assert "EFI/BOOT/BOOTIA32.EFI" in manifest and "lumo.cfg" not in manifest

    after = esp.state()
    again = lumo_install(installed, esp, "--removable")
    assert again.returncode == 0, again.stderr
    assert "is up to date" in again.stdout
    assert esp.state() == after


@pytest.mark.parametrize("kind", ["directory", "gpt partition"])
def test_named_install_writes_its_image_and_a_starter_config(tmp_path, kind):
    installed = install_build(tmp_path / "prefix")
    # Fonts and catalogs, whether the build made them or not.
    share = installed / "share" / "lumo"
    for name, data in [("fonts/licenses/test-font.txt", b"licence"),
                       ("fonts/test-font.pf2", b"PF2 font"), ("locale/xx.mo", b"catalog")]:
        (share / name).parent.mkdir(parents=True, exist_ok=True)
        (share / name).write_bytes(data)
    esp = Esp(kind, tmp_path)
    done = lumo_install(installed, esp)
    assert done.returncode == 0, done.stderr
    files = esp.files()
    for path in share.rglob("*"):
        if path.is_file():
            assert files[f"EFI/lumo/{path.relative_to(share)}"] == path.read_bytes()
    target = installed / "lib" / "lumo" / "i386-efi"
    # The image whose prefix is /EFI/lumo, with lumo.cfg and i386-efi there.
    assert files["EFI/lumo/lumoia32.efi"] == (target / "lumoia32.efi").read_bytes()
    assert b"/EFI/lumo\0" in files["EFI/lumo/lumoia32.efi"]
    assert "EFI/lumo/i386-efi/normal.mod" in files
    assert not any(p.startswith("EFI/BOOT") for p in files)
    assert files["EFI/lumo/lumo.cfg"].startswith(b"# Written by lumo-install")
    starter = tmp_path / "starter.cfg"
    starter.write_bytes(files["EFI/lumo/lumo.cfg"])
    checked = run_tool([installed / "bin" / "lumo-script-check", starter])
    assert checked.returncode == 0 and not checked.stdout + checked.stderr, checked.stdout
    assert "no firmware boot entry added" in done.stdout

    # The starter is the user's from now on.
    esp.put("EFI/lumo/lumo.cfg", b"set timeout=1\n")
    assert lumo_install(installed, esp).returncode == 0
    assert esp.files()["EFI/lumo/lumo.cfg"] == b"set timeout=1\n"


@pytest.mark.parametrize("kind", ["directory", "fat image"])
def test_a_file_in_the_way_stops_it_before_any_write(installed, tmp_path, kind):
    esp = Esp(kind, tmp_path)
    esp.put("EFI/BOOT/BOOTIA32.EFI", b"another loader")
    before = esp.state()
    done = lumo_install(installed, esp, "--removable")
    assert done.returncode == 1
    assert "/EFI/BOOT/BOOTIA32.EFI" in done.stderr
    assert "not installed by lumo-install" in done.stderr
    assert esp.state() == before


def test_upgrade_removes_only_files_it_installed_unchanged(tmp_path):
    # Two releases: the second no longer ships two plug-ins.
    old = install_build(tmp_path / "old")
    new = install_build(tmp_path / "new")
    for name in ["echo.mod", "time.mod"]:
        (new / "lib" / "lumo" / "i386-efi" / name).unlink()
    esp = Esp("directory", tmp_path)
    assert lumo_install(old, esp, "--removable").returncode == 0
    esp.put("EFI/BOOT/i386-efi/time.mod", b"changed by the user")
    esp.put("EFI/BOOT/i386-efi/mine.mod", b"the user's plug-in")
    new_bin = (new / "lib" / "lumo" / "i386-efi" / "normal.mod")
    new_bin.write_bytes(new_bin.read_bytes() + b"\0")

    done = lumo_install(new, esp, "--removable")
    assert done.returncode == 0, done.stderr
    files = esp.files()
    assert "EFI/BOOT/i386-efi/echo.mod" not in files
    assert files["EFI/BOOT/i386-efi/time.mod"] == b"changed by the user"
    assert "keeping /EFI/BOOT/i386-efi/time.mod" in done.stdout
    assert files["EFI/BOOT/i386-efi/mine.mod"] == b"the user's plug-in"
    assert files["EFI/BOOT/i386-efi/normal.mod"] == new_bin.read_bytes()
    assert "echo.mod" not in files["EFI/BOOT/lumo-install.manifest"].decode()


@pytest.mark.parametrize("argv, message", [
    (["--image", "{tmp}/zeros.img"], "holds no FAT file system"),
    (["--image", "{tmp}/zeros.img", "--partition", "1"], "no partition table"),
    (["--image", "{tmp}/missing.img"], "is not a file"),
])
def test_unusable_targets_are_refused(installed, tmp_path, argv, message):
    (tmp_path / "zeros.img").write_bytes(bytes(1 << 20))
    done = run_tool([installed / "bin" / "lumo-install",
                     *[a.format(tmp=tmp_path) for a in argv]])
    assert done.returncode == 1
    assert message in done.stderr
    assert (tmp_path / "zeros.img").read_bytes() == bytes(1 << 20)


def test_a_run_cut_short_leaves_files_a_later_run_may_replace(tmp_path):
    # An upgrade that fills the partition stops after replacing boot.mod;
    # once space is freed, the old release goes back on without a conflict.
    old = install_build(tmp_path / "old")
    new = install_build(tmp_path / "new")
    target = new / "lib" / "lumo" / "i386-efi"
    (target / "boot.mod").write_bytes((target / "boot.mod").read_bytes() + b"\0")
    (target / "normal.mod").write_bytes((target / "normal.mod").read_bytes() + bytes(4 << 20))
    esp = Esp("fat image", tmp_path)
    assert lumo_install(old, esp, "--removable").returncode == 0
    listing = run_tool(["mdir", "-i", esp.mtools_image, "::/"], env=MTOOLS_ENV).stdout
    free = int(re.search(r"([\d ]+) bytes free", listing)[1].replace(" ", ""))
    esp.put("filler", bytes(free - (256 << 10)))

    cut = lumo_install(new, esp, "--removable")
    assert cut.returncode == 1 and "mcopy" in cut.stderr
    assert esp.files()["EFI/BOOT/i386-efi/boot.mod"] == (target / "boot.mod").read_bytes()

    run_tool(["mdel", "-i", esp.mtools_image, "::/filler"], env=MTOOLS_ENV)
    back = lumo_install(old, esp, "--removable")
    assert back.returncode == 0, back.stderr
    files = esp.files()
    shipped = old / "lib" / "lumo" / "i386-efi"
    for name in ["boot.mod", "normal.mod"]:
        assert files[f"EFI/BOOT/i386-efi/{name}"] == (shipped / name).read_bytes()


def test_a_crafted_manifest_or_link_reaches_no_file_outside(installed, tmp_path):
    outside = tmp_path / "outside.txt"
    outside.write_bytes(b"precious")
    digest = hashlib.sha256(b"precious").hexdigest()
    esp = Esp("directory", tmp_path)
    esp.put("EFI/BOOT/lumo-install.manifest",
            "".join(f"{digest} {name}\n" for name in
                    ["EFI/BOOT/../../../outside.txt", f"{outside}", "EFI/BOOT//x",
                     "EFI/BOOT/i386-efi/../../../../outside.txt"]).encode())
    done = lumo_install(installed, esp, "--removable")
    assert outside.read_bytes() == b"precious"
    assert done.returncode == 0, done.stderr

    # A link standing where a plug-in goes.
    (esp.path / "EFI/BOOT/i386-efi/normal.mod").unlink()
    (esp.path / "EFI/BOOT/i386-efi/normal.mod").symlink_to(outside)
    done = lumo_install(installed, esp, "--removable")
    assert done.returncode == 1 and "leads outside" in done.stderr
    assert outside.read_bytes() == b"precious"
