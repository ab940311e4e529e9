"""IPv6 on real firmware: from disk, `insmod fwnic` and `net_ipv6_autoconf`
take an address from dnsmasq's router advertisements in the namespace
(its 2001:db8:: prefix and the card's interface identifier), Linux's ping
to it is answered, a script is read from dnsmasq's TFTP server over IPv6,
and Debian's x86_64 kernel and the busybox initramfs come from the same
server on the fast path (blocks of one frame) and boot to /init, with a
member added to the initramfs from the web server by its IPv6 literal,
whose bytes /init reports.  One boot."""

import pytest

from initramfs import make_initramfs
from linux_boot import INIT, run_to_report, values
from lumo_qemu import BOOT_PATH, ENTER, Machine, make_esp_disk, plugin_files
import netlab

BOOT_TIMEOUT = 120
STEP_TIMEOUT = 60
LOAD_TIMEOUT = 180
PROMPT = "lumo> "
MAC = "52:54:00:12:34:56"
# The modified EUI-64 of MAC, in the loader's text form and Linux's.
SLAAC_TEXT = "2001:db8:0:0:5054:ff:fe12:3456"
LINK_LOCAL_TEXT = "fe80:0:0:0:5054:ff:fe12:3456"
SLAAC_ADDRESS = "2001:db8::5054:ff:fe12:3456"
SERVER = netlab.SERVER_ADDRESS6
TEXT = "over IPv6 from the server"
# Several TCP segments of text on one line, which /init prints whole.
WEB_TEXT = " ".join(f"w{i}" for i in range(800))

pytestmark = pytest.mark.skipif(netlab.why_unavailable() is not None,
                                reason=str(netlab.why_unavailable()))


@pytest.fixture
def disk(image, tmp_path):
    cfg = tmp_path / "lumo.cfg"
    cfg.write_text("set timeout=0\n")
    return make_esp_disk(tmp_path / "disk.img",
                         {BOOT_PATH: image, "/EFI/BOOT/lumo.cfg": cfg, **plugin_files()})


def test_autoconfigured_address_answers_ping_and_boots_linux_over_ipv6(
        disk, payloads, tmp_path):
    root = tmp_path / "srv"
    root.mkdir()
    (root / "hello6.cfg").write_text(f'echo "{TEXT}"\n')
    (root / "w").write_text(WEB_TEXT)
    (root / "vmlinuz-amd64").write_bytes(open(payloads["amd64"], "rb").read())
    make_initramfs(payloads["busybox"], INIT, root / "initrd")
    with netlab.NetLab(dhcp=False, tftp_root=root, http_root=root, ipv6=True) as lab:
        nic = ["-netdev", f"tap,id=n0,ifname={lab.tap},script=no,downscript=no",
               "-device", f"virtio-net-pci,netdev=n0,mac={MAC},romfile="]
        with Machine(disk, tmp_path, extra=nic, prefix=lab.netns_command()) as m:
            m.wait_for(PROMPT, BOOT_TIMEOUT)

            def run(line, timeout=STEP_TIMEOUT):
                return m.command(line, PROMPT, timeout)[1:]

            assert run("insmod fwnic") == []
            assert run("net_ipv6_autoconf") == []
            assert sorted(run("net_ls_addr")) == [
                f"fwnic0:link {MAC} {LINK_LOCAL_TEXT}",
                f"fwnic0:slaac:0 {MAC} {SLAAC_TEXT}",
            ]
            # The command line polls the card while it waits for keys.
            ping = lab.run("ping", "-6", "-c", "3", "-i", "0.5", "-W", "3", SLAAC_ADDRESS,
                           check=False, timeout=60)
            assert ping.returncode == 0, ping.stdout + ping.stderr
            assert run(f"source (tftp,{SERVER})/hello6.cfg") == [TEXT]
            assert run("set tftp_fast=1") == []
            assert run(f"linux (tftp,{SERVER})/vmlinuz-amd64 console=ttyS0 quiet tftp6",
                       LOAD_TIMEOUT) == []
            # Short enough for one row of the screen.
            assert run(f"initrd (tftp,{SERVER})/initrd newc:extra/w:(http,[{SERVER}])/w",
                       LOAD_TIMEOUT) == []
            report = run_to_report(m, "boot" + ENTER)
    assert values(report, "LUMO-ARCH") == ["x86_64"]
    assert values(report, "LUMO-CMDLINE") == [
        f"BOOT_IMAGE=(tftp,{SERVER})/vmlinuz-amd64 console=ttyS0 quiet tftp6"]
    assert values(report, "LUMO-NEWC") == [f"/extra/w {WEB_TEXT}"]
