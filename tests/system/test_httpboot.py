"""Booting Linux over HTTP on real firmware: from disk, the configuration
takes a lease with net_dhcp from dnsmasq in a network namespace, reads
through TFTP first, shows the error of a file the web server (Python's
http.server) does not have, and
its menu entry loads Debian's x86_64 kernel through two redirects and the
busybox initramfs, sized by its Content-Length, from the server by its host
name (resolved through dnsmasq's DNS) and boots them to /init.  One boot."""

import pytest

from initramfs import make_initramfs
from linux_boot import INIT, run_to_report, values
from lumo_qemu import BOOT_PATH, Machine, make_esp_disk, plugin_files, tap_netdev, virtio_net
import netlab

MAC = "52:54:00:12:34:56"
SERVER = netlab.SERVER_ADDRESS
# dnsmasq's name for SERVER (netlab.DNS_RECORDS).
HOST = "boot.example"
BOOT_TIMEOUT = 180

pytestmark = pytest.mark.skipif(netlab.why_unavailable() is not None,
                                reason=str(netlab.why_unavailable()))

# A TFTP device used first loads the tftp plug-in; http's is loaded as well
# when its device comes.
CONFIG = f"""insmod fwnic
net_dhcp
source (tftp,{SERVER})/no/such/file
echo "MISSING BEGIN"
source (http,{SERVER})/no/such/file
echo "MISSING END"
set timeout=0
menuentry "web kernel" {{
  linux (http,{HOST})/moved/2/vmlinuz-amd64 console=ttyS0 httpboot
  initrd (http,{HOST})/initrd.cpio
}}
"""


def test_disk_boot_loads_linux_over_http_after_a_missing_file(payloads, image, tmp_path):
    root = tmp_path / "www"
    root.mkdir()
    (root / "vmlinuz-amd64").write_bytes(open(payloads["amd64"], "rb").read())
    make_initramfs(payloads["busybox"], INIT, root / "initrd.cpio")
    config = tmp_path / "lumo.cfg"
    config.write_text(CONFIG)
    disk = make_esp_disk(tmp_path / "disk.img",
                         {BOOT_PATH: image, "/EFI/BOOT/lumo.cfg": config, **plugin_files()})
    extra = ["-drive", f"if=none,id=d0,format=raw,file={disk}",
             "-device", "ide-hd,drive=d0,bootindex=0"]
    with netlab.NetLab(http_root=root, tftp_root=root, dns=True) as lab:
        extra += virtio_net(tap_netdev(lab.tap), MAC, bootindex=1)
        with Machine(None, tmp_path, extra=extra, prefix=lab.netns_command()) as machine:
            machine.wait_for("MISSING END", BOOT_TIMEOUT)
            report = run_to_report(machine, "")
        text = machine.text().replace("\r", "")
    missing = text[text.index("MISSING BEGIN"):text.index("MISSING END")]
    assert "error: file `/no/such/file' not found." in missing, missing
    assert values(report, "LUMO-ARCH") == ["x86_64"]
    assert values(report, "LUMO-CMDLINE") == [
        f"BOOT_IMAGE=(http,{HOST})/moved/2/vmlinuz-amd64 console=ttyS0 httpboot"]
