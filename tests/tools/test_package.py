"""The Debian package made by cpack, installed with dpkg into a scratch
root, and its lumo-install run from the installed paths."""

import os
import subprocess

from conftest import BUILD, run_tool


def test_the_package_installs_and_its_lumo_install_works(tmp_path):
    done = run_tool(["cpack", "-G", "DEB", "--config", BUILD / "CPackConfig.cmake",
                     "-B", tmp_path / "out"])
    assert done.returncode == 0, done.stdout + done.stderr
    (deb,) = (tmp_path / "out").glob("lumo_*.deb")
    control = run_tool(["dpkg-deb", "--field", deb, "Package", "Depends"]).stdout
    assert "Package: lumo" in control and "mtools" in control

    # A dpkg database of its own; the dependencies are those of this machine.
    root = tmp_path / "root"
    for d in ["var/lib/dpkg/info", "var/lib/dpkg/updates"]:
        (root / d).mkdir(parents=True)
    (root / "var/lib/dpkg/status").touch()
    done = run_tool(["dpkg", f"--root={root}", "--force-depends", "--force-script-chrootless",
                     "--log=/dev/null", "-i", deb])
    assert done.returncode == 0, done.stdout + done.stderr
    listed = run_tool(["dpkg", f"--root={root}", "-L", "lumo"]).stdout.split("\n")
    for path in ["/usr/bin/lumo-install", "/usr/bin/lumo-mkconfig", "/usr/bin/lumo-mkimage",
                 "/usr/bin/lumo-editenv", "/usr/bin/lumo-script-check",
                 "/usr/share/man/man1/lumo-editenv.1", "/usr/share/man/man1/lumo-script-check.1",
                 "/usr/share/lumo/locale/de.mo",
                 "/usr/lib/lumo/i386-efi/bootcore.efi", "/usr/lib/lumo/i386-efi/normal.mod",
                 "/usr/lib/lumo/i386-efi/command.lst", "/usr/share/man/man1/lumo-install.1",
                 "/usr/share/man/man1/lumo-mkconfig.1"]:
        assert path in listed

    esp = tmp_path / "esp.img"
    subprocess.run(["mkfs.fat", "-C", esp, "16384"], check=True, capture_output=True)
    done = run_tool([root / "usr/bin/lumo-install", "--removable", "--image", esp])
    assert done.returncode == 0, done.stderr
    image = run_tool(["mtype", "-i", esp, "::/EFI/BOOT/i386-efi/command.lst"],
                     env=dict(os.environ, MTOOLS_SKIP_CHECK="1"))
    assert image.stdout == (root / "usr/lib/lumo/i386-efi/command.lst").read_text()
    catalog = run_tool(["mdir", "-b", "-i", esp, "::/EFI/BOOT/locale"],
                       env=dict(os.environ, MTOOLS_SKIP_CHECK="1"))
    assert "::/EFI/BOOT/locale/de.mo" in catalog.stdout.split()

    # The installed image maker works from there too.
    made = tmp_path / "made.efi"
    target = root / "usr/lib/lumo/i386-efi"
    done = run_tool([root / "usr/bin/lumo-mkimage", "--kernel", target / "kernel.elf",
                     "--directory", target, "--prefix", "/EFI/lumo", "--output", made,
                     "echo", "search", "fat", "mbrslice", "guidslice"])
    assert done.returncode == 0, done.stderr
    assert made.read_bytes() == (target / "lumoia32.efi").read_bytes()
