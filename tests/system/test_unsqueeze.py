"""gzip-compressed files read decompressed on real 32-bit UEFI firmware.

lumo.cfg on the ESP is stored gzip-compressed: normal mode loads the
unsqueeze plug-in (with the crypto registry and the CRC digests it needs)
before it reads the file, so its menu comes up.  The menu's entry loads
Debian's x86_64 kernel stored as vmlinuz.gz; it boots only if the Linux
loader was given the decompressed image.  One boot: it proves both.
"""

import gzip

import pytest

from initramfs import make_initramfs
from linux_boot import EXIT_TIMEOUT, INIT, KERNEL_TIMEOUT, run_to_report, values
from lumo_qemu import BOOT_PATH, Machine, make_esp_disk, plugin_files

BOOT_TIMEOUT = 120
TITLE = "Debian x86_64 from vmlinuz.gz"

CONFIG = f"""menuentry "{TITLE}" {{
  linux /vmlinuz.gz console=ttyS0 quiet
  initrd /initrd.cpio
}}
"""


@pytest.fixture
def disk(image, payloads, tmp_path):
    config = tmp_path / "lumo.cfg"
    config.write_bytes(gzip.compress(CONFIG.encode(), 9))
    kernel = tmp_path / "vmlinuz.gz"
    with open(payloads["amd64"], "rb") as f:
        kernel.write_bytes(gzip.compress(f.read(), 6))
    files = {BOOT_PATH: image,
             "/EFI/BOOT/lumo.cfg": config,
             "/vmlinuz.gz": kernel,
             "/initrd.cpio": make_initramfs(payloads["busybox"], INIT, tmp_path / "initrd.cpio")}
    files.update(plugin_files())
    return make_esp_disk(tmp_path / "disk.img", files)


def test_compressed_configuration_and_kernel(disk, tmp_path):
    with Machine(disk, tmp_path, lifetime=BOOT_TIMEOUT + KERNEL_TIMEOUT + EXIT_TIMEOUT) as m:
        m.wait_for(TITLE, BOOT_TIMEOUT)
        m.wait_for("for a command-line", BOOT_TIMEOUT)
        report = run_to_report(m, "\r")
    assert values(report, "LUMO-ARCH") == ["x86_64"]
    assert values(report, "LUMO-CMDLINE") == ["BOOT_IMAGE=/vmlinuz.gz console=ttyS0 quiet"]
