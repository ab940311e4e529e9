"""Plug-ins carried in the image, loaded at start-up on real firmware.

The shipped image carries echo and the option parser it needs.  One boot
serves all checks; each starts and ends at the rescue prompt.
"""

import pytest

from lumo_qemu import boot

PROMPT = "lumo rescue> "
BOOT_TIMEOUT = 120


@pytest.fixture(scope="module")
def rescue(image, tmp_path_factory):
    with boot(image, tmp_path_factory.mktemp("plugins")) as machine:
        machine.wait_for(PROMPT, BOOT_TIMEOUT)
        yield machine


def test_echo_interprets_escapes(rescue):
    # The console has tab stops every 8 columns: "a", then 7 spaces, then "b".
    assert rescue.command("echo -e 'a\\tb'", PROMPT)[1:] == ["a       b"]


def test_echo_joins_words_and_keeps_unknown_dashes(rescue):
    # No newline: the next prompt follows the text directly.
    assert rescue.command("echo -n one -x", PROMPT)[1:] == ["one -x"]


def test_echo_help_shows_usage_and_options(rescue):
    out = rescue.command("echo --help", PROMPT)[1:]
    assert out[0] == "Usage: echo [-e|-n] STRING"
    assert out[1] == "Display a line of text."
    assert any(line.startswith("-n") and "trailing newline" in line for line in out)
    assert any(line.startswith("-h, --help") for line in out)


def test_insmod_of_a_missing_plugin_fails(rescue):
    out = rescue.command("insmod nosuchmod", PROMPT)[1:]
    assert out == ["error: file `/EFI/BOOT/i386-efi/nosuchmod.mod' not found."]
