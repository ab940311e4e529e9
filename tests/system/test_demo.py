"""The demonstration machine on an ordinary terminal: scripts/demo-machine
run on an 80x24 pseudo-terminal draws its menu there with the loader's own
serial terminal, the box in Unicode line characters, sized to the terminal,
with nothing of the firmware's console in between; Ctrl-A X quits."""

import os
import time

import pexpect
import pyte

from lumo_qemu import BUILD, REPO

COLUMNS, ROWS = 80, 24
MENU_TIMEOUT = 180
FIRST_ENTRY = "Debian GNU/Linux (x86_64 kernel on 32-bit firmware)"


class Terminal:
    """A pseudo-terminal of COLUMNS x ROWS running the demo, and its screen."""

    def __init__(self):
        self.screen = pyte.Screen(COLUMNS, ROWS)
        self.stream = pyte.ByteStream(self.screen)
        self.child = pexpect.spawn(str(REPO / "scripts" / "demo-machine"),
                                   dimensions=(ROWS, COLUMNS),
                                   env={**os.environ, "LUMO_BUILD": str(BUILD)})

    def pump(self, seconds):
        until = time.monotonic() + seconds
        while time.monotonic() < until:
            try:
                self.stream.feed(self.child.read_nonblocking(65536, timeout=0.5))
            except pexpect.TIMEOUT:
                pass

    def wait_for(self, text, timeout):
        until = time.monotonic() + timeout
        while not any(text in line for line in self.screen.display):
            assert time.monotonic() < until, "\n".join(self.screen.display)
            self.pump(1)


def test_demo_menu_is_drawn_with_line_characters_on_an_80x24_terminal(payloads):
    term = Terminal()
    try:
        term.wait_for(FIRST_ENTRY, MENU_TIMEOUT)
        # A key stops the countdown, so that the screen stays still.
        term.child.send("\x1b[B")
        term.pump(3)
        lines = term.screen.display
        top = next(i for i, line in enumerate(lines) if "┏" in line)
        bottom = next(i for i, line in enumerate(lines) if "┗" in line)
        # The box spans the terminal's width, one column in from each side,
        # and its frame is whole.
        assert lines[top] == " ┏" + "━" * 76 + "┓ ", lines
        assert lines[bottom] == " ┗" + "━" * 76 + "┛ ", lines
        for line in lines[top + 1:bottom]:
            assert line[1] == "┃" and line[78] == "┃", lines
        assert lines[top + 1][3:].startswith(FIRST_ENTRY)
        assert lines[top + 3][3:].startswith("Tools")
        # The help text under the box fits the screen, and no firmware
        # message is on it.
        assert bottom < ROWS - 3
        help_lines = [line.rstrip() for line in lines[bottom + 1:] if line.strip()]
        assert help_lines[0] == "      Use the ↑ and ↓ keys to select which entry is highlighted."
        assert help_lines[1].startswith("      Press enter to boot the selected OS"), lines
        assert not any("BdsDxe" in line for line in lines), lines
        assert "BdsDxe" in (BUILD / "demo-firmware.log").read_text(errors="replace")

        term.child.send("\x01x")
        term.child.expect(pexpect.EOF, timeout=30)
    finally:
        term.child.close(force=True)
