"""The loader's video modes on real firmware: QEMU's standard VGA, which
OVMF drives with its own Graphics Output Protocol driver.

The screen is read through QEMU's monitor (`screendump`) and checked by its
pixels.  Debian's 686 kernel is booted with `gfxpayload`: the loader sets
the mode it names and hands the framebuffer to the kernel, whose /init
reports the framebuffer device and the EFI framebuffer's line from the
kernel log, then draws colour bars straight into /dev/fb0 at the pitch
and pixel layout the kernel was told.  The screen dump must show them
there: a wrong base, pitch or channel order shows as wrong pixels.  Two
boots, one with a list whose first mode does not exist, one with `keep`.
"""

import re
import socket
import time

import pytest

from initramfs import make_initramfs
from linux_boot import EXIT_TIMEOUT, KERNEL_TIMEOUT, REPORT_LINE
from lumo_qemu import BOOT_PATH, Machine, make_esp_disk, plugin_files

BOOT_TIMEOUT = 120

# Bars of 32 rows from row 64, pixels 64-127: red, green, blue, as
# blue-green-red-reserved bytes, the layout the kernel is told (its
# Truecolor line).  Rows are written in blocks of 64 bytes, which
# divide the stride of every mode of this adapter.
INIT = """#!/bin/sh
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs dev /dev
fb=/sys/class/graphics/fb0
echo "LUMO-FBSIZE: $(cat $fb/virtual_size 2>&1)"
echo "LUMO-FBBPP: $(cat $fb/bits_per_pixel 2>&1)"
echo "LUMO-FBSTRIDE: $(cat $fb/stride 2>&1)"
dmesg | grep 'efifb: mode is' | while read -r line; do echo "LUMO-EFIFB: $line"; done
dmesg | grep 'efifb: Truecolor' | while read -r line; do echo "LUMO-EFICOLOUR: $line"; done
bar() {
  printf "$1" > /pixel
  i=0
  : > /line
  while [ $i -lt 64 ]; do cat /pixel >> /line; i=$((i + 1)); done
  stride=$(cat $fb/stride)
  row=$2
  while [ $row -lt $(($2 + 32)) ]; do
    dd if=/line of=/dev/fb0 bs=64 count=4 seek=$((row * stride / 64 + 4)) conv=notrunc 2>/dev/null
    row=$((row + 1))
  done
}
bar '\\000\\000\\377\\000' 64
bar '\\000\\377\\000\\000' 96
bar '\\377\\000\\000\\000' 128
echo LUMO-DRAWN
read -r go
echo LUMO-DONE
poweroff -f
"""

EFIFB = re.compile(r"efifb: mode is (\d+)x(\d+)x(\d+)")


def config(gfxpayload):
    return f"""set timeout=3
menuentry "Debian with {gfxpayload}" {{
  set gfxpayload={gfxpayload}
  linux /vmlinuz console=ttyS0 quiet
  initrd /initrd.cpio
}}
"""


class Monitor:
    """QEMU's human monitor on a Unix socket."""

    def __init__(self, path):
        self.path = path
        self.sock = None

    def connect(self, timeout=30):
        until = time.monotonic() + timeout
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                self.sock.connect(str(self.path))
                break
            except OSError:
                self.sock.close()
                if time.monotonic() > until:
                    raise
                time.sleep(0.2)
        self.sock.settimeout(timeout)
        self._until_prompt()

    def _until_prompt(self):
        data = b""
        while not data.endswith(b"(qemu) "):
            chunk = self.sock.recv(4096)
            if not chunk:
                raise AssertionError(f"monitor closed: {data!r}")
            data += chunk
        return data

    def screendump(self, path):
        """The screen as (width, height, rgb bytes)."""
        self.sock.sendall(f"screendump {path}\n".encode())
        self._until_prompt()
        data = path.read_bytes()
        m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", data)
        assert m, data[:32]
        width, height = int(m.group(1)), int(m.group(2))
        return width, height, data[m.end():]

    def close(self):
        if self.sock:
            self.sock.close()


def pixel(dump, x, y):
    width, _, rgb = dump
    at = (y * width + x) * 3
    return tuple(rgb[at:at + 3])


@pytest.fixture(scope="module")
def payload_files(payloads, tmp_path_factory):
    work = tmp_path_factory.mktemp("graphics")
    files = {BOOT_PATH: "image",
             "/vmlinuz": payloads["686"],
             "/initrd.cpio": make_initramfs(payloads["busybox"], INIT, work / "initrd.cpio")}
    files.update(plugin_files())
    return files


def boot_with(image, files, tmp_path, gfxpayload):
    """Boots the entry with gfxpayload; the screen at the menu, the kernel's
    report and the screen with the kernel's bars."""
    cfg = tmp_path / "lumo.cfg"
    cfg.write_text(config(gfxpayload))
    files = dict(files, **{BOOT_PATH: image, "/EFI/BOOT/lumo.cfg": cfg})
    disk = make_esp_disk(tmp_path / "disk.img", files)
    sock = tmp_path / "monitor.sock"
    extra = ["-vga", "std", "-monitor", f"unix:{sock},server=on,wait=off"]
    monitor = Monitor(sock)
    with Machine(disk, tmp_path, lifetime=BOOT_TIMEOUT + KERNEL_TIMEOUT + EXIT_TIMEOUT,
                 extra=extra) as m:
        try:
            monitor.connect()
            m.wait_for("Debian with", BOOT_TIMEOUT)
            menu = monitor.screendump(tmp_path / "menu.ppm")
            start = m.mark()
            end = m.wait_for("LUMO-DRAWN", KERNEL_TIMEOUT, since=start)
            drawn = monitor.screendump(tmp_path / "drawn.ppm")
            m.type("\r")
            m.wait_for("LUMO-DONE", EXIT_TIMEOUT, since=end)
            assert m.wait_exit(EXIT_TIMEOUT) == 0
            report = {}
            for line in m.text(start, end).replace("\r", "").split("\n"):
                found = REPORT_LINE.search(line)
                if found:
                    report.setdefault(found.group(1), found.group(2))
            return menu, report, drawn, m.text(start, end)
        finally:
            monitor.close()


def check_kernel_framebuffer(report, drawn, width, height):
    assert report.get("LUMO-FBSIZE") == f"{width},{height}", report
    assert report.get("LUMO-FBBPP") == "32", report
    found = EFIFB.search(report.get("LUMO-EFIFB", ""))
    assert found and found.groups() == (str(width), str(height), "32"), report
    assert "size=8:8:8:8, shift=24:16:8:0" in report.get("LUMO-EFICOLOUR", ""), report
    assert drawn[:2] == (width, height)
    # Bars 64 pixels wide from x 64: red, green, blue, each 32 rows high.
    for y, colour in ((64, (0xff, 0, 0)), (96 + 31, (0, 0xff, 0)), (128 + 16, (0, 0, 0xff))):
        for x in (64, 100, 127):
            assert pixel(drawn, x, y) == colour, (x, y, pixel(drawn, x, y))
    assert pixel(drawn, 128, 64) != (0xff, 0, 0)
    assert pixel(drawn, 64, 63) != (0xff, 0, 0)


def test_a_mode_from_a_list_reaches_the_kernel(image, payload_files, tmp_path):
    # 1234x567 does not exist: the next item of the list is taken.
    menu, report, drawn, text = boot_with(image, payload_files, tmp_path, "1234x567,640x480")
    assert menu[:2] != (640, 480), "the firmware started in the mode asked for"
    assert "Booting in blind mode" not in text
    check_kernel_framebuffer(report, drawn, 640, 480)


def test_keep_boots_on_the_mode_the_screen_is_in(image, payload_files, tmp_path):
    menu, report, drawn, text = boot_with(image, payload_files, tmp_path, "keep")
    check_kernel_framebuffer(report, drawn, menu[0], menu[1])
