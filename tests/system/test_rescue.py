"""The rescue shell of bootcore on real firmware.

OVMF under TCG takes seconds to boot, so all checks here share one boot.  Each
check starts at a prompt, reads only what its own typing produced and leaves
the shell at a fresh prompt, so they do not depend on each other's order and
still hold when split over several boots (pytest-xdist).
"""

import pytest

from lumo_qemu import BACKSPACE, boot

PROMPT = "lumo rescue> "
BANNER = "Welcome to LUMO!"
BOOT_TIMEOUT = 120


@pytest.fixture(scope="module")
def rescue(image, tmp_path_factory):
    with boot(image, tmp_path_factory.mktemp("rescue")) as machine:
        machine.wait_for(PROMPT, BOOT_TIMEOUT)
        machine.boot_screen = machine.screen_lines()
        machine.boot_cursor = (machine.cursor_line(), machine.screen.cursor.x)
        banner_row = machine.boot_screen.index(BANNER)
        machine.boot_colours = (machine.colours(banner_row),
                                machine.colours(machine.screen.cursor.y))
        yield machine


def test_banner_comes_first_highlighted(rescue):
    banner = rescue.text().index(BANNER)
    assert rescue.text().index(PROMPT) > banner
    banner_colours, prompt_colours = rescue.boot_colours
    assert len(banner_colours) == 1 and len(prompt_colours) == 1
    assert banner_colours != prompt_colours


def test_prompt_waits_for_input(rescue):
    line, column = rescue.boot_cursor
    assert line.rstrip() == PROMPT.rstrip()
    assert column == len(PROMPT)


def test_quoted_value_keeps_its_space(rescue):
    assert rescue.command('set a="x y"', PROMPT)[1:] == []
    assert "a=x y" in rescue.command("set", PROMPT)[1:]


def test_unknown_command_is_named(rescue):
    out = rescue.command("frobnicate", PROMPT)
    assert out[1] == "Unknown command `frobnicate'."


def test_backspace_removes_last_character(rescue):
    out = rescue.command("seu" + BACKSPACE + "t a=1", PROMPT)
    assert out[0] == "seu\b \bt a=1"
    assert "a=1" in rescue.command("set", PROMPT)[1:]


def test_line_stops_at_255_characters(rescue):
    word = "".join(chr(ord("a") + i % 26) for i in range(300))
    out = rescue.command(word, PROMPT)
    assert out[0] == word[:255]
    assert out[1] == f"Unknown command `{word[:255]}'."
