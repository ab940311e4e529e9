"""The network stack on real firmware: the firmware's own virtio-net driver
gives the loader a card, an address set at the command line makes the
loader a host on the namespace's network, and Linux's ping there is
answered, in whole frames and in fragments."""

import pytest

from lumo_qemu import Machine, tap_netdev, virtio_net
from netlab import NetLab, why_unavailable

BOOT_TIMEOUT = 120
STEP_TIMEOUT = 60
PROMPT = "lumo> "
ADDRESS = "192.0.2.10"
MAC = "52:54:00:12:34:56"


def test_an_address_on_the_firmwares_card_answers_ping(prompt_disk, tmp_path):
    reason = why_unavailable()
    if reason:
        pytest.skip(reason)
    with NetLab(dhcp=False) as lab:
        with Machine(prompt_disk, tmp_path, extra=virtio_net(tap_netdev(lab.tap), MAC),
                     prefix=lab.netns_command()) as m:
            m.wait_for(PROMPT, BOOT_TIMEOUT)
            assert m.command("insmod fwnic", PROMPT, STEP_TIMEOUT)[1:] == []
            cards = m.command("net_ls_cards", PROMPT, STEP_TIMEOUT)[1:]
            assert cards == [f"fwnic0 {MAC}"]
            m.command(f"net_add_addr lab fwnic0 {ADDRESS}", PROMPT, STEP_TIMEOUT)
            assert m.command("net_ls_addr", PROMPT, STEP_TIMEOUT)[1:] == \
                [f"lab {MAC} {ADDRESS}"]
            assert m.command("net_ls_routes", PROMPT, STEP_TIMEOUT)[1:] == \
                ["lab:local 192.0.2.0/24 lab"]
            # The command line polls the card while it waits for keys.
            for size in ("56", "1472", "3000"):
                ping = lab.run("ping", "-c", "3", "-i", "0.5", "-W", "3", "-s", size, ADDRESS,
                               check=False, timeout=60)
                assert ping.returncode == 0, f"ping -s {size}:\n{ping.stdout}{ping.stderr}"
