"""Booting over the network on real firmware: a virtio-net card driven by the
firmware's own driver (no option ROM), with dnsmasq in a network namespace
and with QEMU's own user networking as DHCP and TFTP servers.

Three boots:
1. PXE from dnsmasq: the firmware starts lumo.efi from the TFTP server; the
   loader's root and prefix are the server, normal mode and its plug-ins
   come over TFTP, the configuration named after the card's address is read
   instead of lumo.cfg, and its entry boots Debian's x86_64 kernel with the
   busybox initramfs, both over TFTP, to /init.
2. From disk, then `insmod fwnic` and `net_dhcp` at the command line: the lease, DHCP options
   dnsmasq was told to send, a TFTP device that lists nothing, a script, a
   kernel and an initrd over TFTP, and a second EFI image chainloaded from
   the server on the card's own firmware handle.
3. PXE again with QEMU's user networking: the configuration named after the
   leased IPv4 address is found, and it turns on the fast path (larger
   blocks, a window) for the kernel and initrd, which a server without
   window support answers without it.
"""

import subprocess

import pytest

from initramfs import make_initramfs
from linux_boot import INIT, run_to_report, values
from lumo_qemu import (BOOT_PATH, BUILD, Machine, make_esp_disk, plugin_files, tap_netdev,
                       virtio_net)
import netlab

MAC = "52:54:00:12:34:56"
MAC_NAME = "01-52-54-00-12-34-56"
# 10.0.2.15, QEMU user networking's first lease, in hexadecimal.
USER_NET_IP_NAME = "0A00020F"
SERVER = netlab.SERVER_ADDRESS
PROMPT = "lumo> "
BOOT_TIMEOUT = 180
ROOT_PATH = "/srv/lumo-root"
OTHER_MARKER = "other image running"

pytestmark = pytest.mark.skipif(netlab.why_unavailable() is not None,
                                reason=str(netlab.why_unavailable()))


def tap_card(lab):
    """The card, after the disk in the boot order, on the laboratory's tap."""
    return virtio_net(tap_netdev(lab.tap), MAC, bootindex=1)


def mkimage(out, early, *plugins, prefix=None):
    """An image whose early script, kept beside the tree, is early."""
    script = out.parent.parent / f"{out.stem}-early.cfg"
    script.write_text(early)
    argv = [BUILD / "tools" / "lumo-mkimage", "--kernel", BUILD / "kernel.elf",
            "--output", out, "--directory", BUILD / "i386-efi", "--config", script]
    if prefix:
        argv += ["--prefix", prefix]
    subprocess.run([*argv, *plugins], check=True, timeout=60, stdout=subprocess.DEVNULL)
    return out


def tftp_tree(root, payloads, machine_config_name, machine_config):
    """The server's files: the network image, the plug-ins and two
    configurations under /lumo, the kernel and initrd at the top."""
    root.mkdir()
    mkimage(root / "lumo.efi",
            'echo "EARLY root=$root prefix=$prefix cmdpath=$cmdpath"\n',
            "fwnic", "tftp", prefix="/lumo")
    modules = root / "lumo" / "i386-efi"
    modules.mkdir(parents=True)
    for dest, src in plugin_files().items():
        (modules / dest.rsplit("/", 1)[1]).write_bytes(src.read_bytes())
    (root / "lumo" / "lumo.cfg").write_text('echo "PLAIN CONFIGURATION"\n')
    (root / "lumo" / f"lumo.cfg-{machine_config_name}").write_text(machine_config)
    (root / "vmlinuz-amd64").write_bytes(open(payloads["amd64"], "rb").read())
    make_initramfs(payloads["busybox"], INIT, root / "initrd.cpio")
    (root / "net.cfg").write_text('echo "SOURCED $net_fwnic0_dhcp_ip"\n')
    return root


def linux_entry(cmdline, before=""):
    return f"""{before}set timeout=0
menuentry "network kernel" {{
  linux /vmlinuz-amd64 console=ttyS0 {cmdline}
  initrd /initrd.cpio
}}
"""


def test_pxe_boot_from_dnsmasq_reads_the_machine_configuration_and_boots_linux(
        payloads, tmp_path):
    root = tftp_tree(tmp_path / "tftp", payloads, MAC_NAME, linux_entry("netboot-pxe"))
    with netlab.NetLab(tftp_root=root, dnsmasq_options=["dhcp-boot=lumo.efi"]) as lab, \
            Machine(None, tmp_path, extra=tap_card(lab),
                    prefix=lab.netns_command()) as machine:
        machine.wait_for(f"EARLY root=tftp,{SERVER} prefix=(tftp,{SERVER})/lumo "
                         f"cmdpath=(tftp,{SERVER})/", BOOT_TIMEOUT)
        report = run_to_report(machine, "")
        log = lab.log()
    assert values(report, "LUMO-ARCH") == ["x86_64"]
    assert values(report, "LUMO-CMDLINE") == [
        "BOOT_IMAGE=/vmlinuz-amd64 console=ttyS0 netboot-pxe"]
    assert "PLAIN CONFIGURATION" not in machine.text()
    # The per-machine file was read, the plain one never asked for.
    assert f"lumo/lumo.cfg-{MAC_NAME} to" in log, log
    assert "lumo/lumo.cfg to" not in log, log
    assert "lumo/i386-efi/normal.mod to" in log, log


def test_disk_boot_then_dhcp_reads_files_and_chainloads_from_the_server(
        payloads, image, tmp_path):
    root = tftp_tree(tmp_path / "tftp", payloads, MAC_NAME, "")
    mkimage(root / "other.efi", f'echo "{OTHER_MARKER}"\n', "echo")
    config = tmp_path / "lumo.cfg"
    config.write_text("# no menu: the command line comes up\n")
    disk = make_esp_disk(tmp_path / "disk.img",
                         {BOOT_PATH: image, "/EFI/BOOT/lumo.cfg": config, **plugin_files()})
    drive = ["-drive", f"if=none,id=d0,format=raw,file={disk}",
             "-device", "ide-hd,drive=d0,bootindex=0"]
    options = [f"dhcp-option=option:root-path,{ROOT_PATH}"]
    with netlab.NetLab(tftp_root=root, dnsmasq_options=options) as lab, \
            Machine(None, tmp_path, extra=[*drive, *tap_card(lab)],
                    prefix=lab.netns_command()) as machine:
        machine.wait_for(PROMPT, BOOT_TIMEOUT)

        def run(line, timeout=60):
            return machine.command_ok(line, PROMPT, timeout)

        run("insmod fwnic")
        run("net_dhcp")
        lease = [o.split() for o in run("net_ls_addr") if o.startswith("fwnic0:dhcp ")]
        assert len(lease) == 1 and lease[0][1] == MAC, lease
        assert lease[0][2].startswith("192.0.2."), lease
        assert run("net_get_dhcp_option - fwnic0:dhcp 17 string") == [ROOT_PATH]
        assert run("net_get_dhcp_option - fwnic0:dhcp 51 number") == ["3600"]
        assert run("net_get_dhcp_option - fwnic0:dhcp 1 hex") == ["ffffff00"]
        # TFTP has no listing: the device is there and lists nothing.
        assert [o for o in run(f"ls (tftp,{SERVER})/") if o.strip()] == []
        assert run(f"source (tftp,{SERVER})/net.cfg") == [f"SOURCED {lease[0][2]}"]
        run(f"linux (tftp,{SERVER})/vmlinuz-amd64 console=ttyS0", 120)
        run(f"initrd (tftp,{SERVER})/initrd.cpio", 120)
        out = run(f"chainloader (tftp,{SERVER})/other.efi")
        printed = "".join(out)
        # The image's device is the card the server is reached through.
        assert f"/MacAddr({MAC},1)/File()/File(other.efi)/EndEntire" in printed, out
        start = machine.mark()
        machine.type_line("boot")
        machine.wait_for(OTHER_MARKER, BOOT_TIMEOUT, since=start)
        log = lab.log()
    assert f"DHCPACK(lumobr0) {lease[0][2]} {MAC}" in log, log


def test_pxe_boot_with_user_networking_finds_the_address_configuration_fast(
        payloads, tmp_path):
    root = tftp_tree(tmp_path / "tftp", payloads, USER_NET_IP_NAME,
                     linux_entry("netboot-user", before="set tftp_fast=1\n"))
    netdev = f"user,restrict=on,tftp={root},bootfile=lumo.efi"
    with Machine(None, tmp_path, extra=virtio_net(netdev, MAC, bootindex=1)) as machine:
        machine.wait_for("EARLY root=tftp,10.0.2.2 prefix=(tftp,10.0.2.2)/lumo", BOOT_TIMEOUT)
        report = run_to_report(machine, "")
    assert values(report, "LUMO-ARCH") == ["x86_64"]
    assert values(report, "LUMO-CMDLINE") == [
        "BOOT_IMAGE=/vmlinuz-amd64 console=ttyS0 netboot-user"]
    assert "PLAIN CONFIGURATION" not in machine.text()
