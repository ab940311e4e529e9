"""Host names on real firmware: from disk, `net_dhcp` leases an address from
dnsmasq, whose acknowledgement names itself as DNS server; `net_nslookup`
follows dnsmasq's CNAME chain to the address, and a TFTP device named by a
host name lists and reads a script from the server."""

import pytest

from lumo_qemu import BOOT_PATH, Machine, make_esp_disk, plugin_files, tap_netdev, virtio_net
import netlab

MAC = "52:54:00:12:34:56"
SERVER = netlab.SERVER_ADDRESS
PROMPT = "lumo> "
BOOT_TIMEOUT = 180

pytestmark = pytest.mark.skipif(netlab.why_unavailable() is not None,
                                reason=str(netlab.why_unavailable()))


def test_names_resolve_through_the_dhcp_servers_dns(image, tmp_path):
    root = tmp_path / "tftp"
    root.mkdir()
    (root / "named.cfg").write_text('echo "READ BY NAME"\n')
    config = tmp_path / "lumo.cfg"
    config.write_text("# no menu: the command line comes up\n")
    disk = make_esp_disk(tmp_path / "disk.img",
                         {BOOT_PATH: image, "/EFI/BOOT/lumo.cfg": config, **plugin_files()})
    nic = ["-drive", f"if=none,id=d0,format=raw,file={disk}",
           "-device", "ide-hd,drive=d0,bootindex=0"]
    with netlab.NetLab(tftp_root=root, dns=True) as lab:
        nic += virtio_net(tap_netdev(lab.tap), MAC, bootindex=1)
        with Machine(None, tmp_path, extra=nic, prefix=lab.netns_command()) as machine:
            machine.wait_for(PROMPT, BOOT_TIMEOUT)

            def run(line, timeout=60):
                return machine.command_ok(line, PROMPT, timeout)

            run("insmod fwnic")
            run("net_dhcp")
            assert run("net_ls_dns") == [f"{SERVER} (prefer ipv4)"]
            assert run("net_nslookup alias.example") == [SERVER]
            assert run("net_nslookup six.example") == ["2001:db8:0:0:0:0:0:1"]
            assert [o for o in run("ls (tftp,boot.example)/") if o.strip()] == []
            assert run("source (tftp,alias.example)/named.cfg") == ["READ BY NAME"]
            out = machine.command("net_nslookup missing.example", PROMPT, 60)[1:]
            assert out == ["error: no DNS record found."], out
        log = lab.log()
    assert "query[A] alias.example" in log, log
