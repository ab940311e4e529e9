"""The boot menu and the command line on real firmware.

The shipped image finds lumo.cfg on the ESP, start-up loads normal mode
from /EFI/BOOT/i386-efi, and the configuration (variables, a function, an
`if`, a submenu and hot keys) defines the menu read here from the screen
model of the serial console.  One boot for the countdown, one for the keys
and the command line, one for a configuration with a syntax error.
"""

import pytest

from disk_images import ESP_TYPE, fat_image, gpt_disk
from lumo_qemu import BOOT_PATH, BootTimeout, Machine, plugin_files

BOOT_TIMEOUT = 120
STEP_TIMEOUT = 60
CONFIG = """set timeout=2
function announce { echo "entry $1 ran on $platform"; }
if [ "$lumo_platform" = efi ]; then platform=firmware; else platform=other; fi
# A submenu runs in a context of its own, which sees exported variables.
export platform
set default=second
menuentry "First entry" --hotkey=f { announce first; }
menuentry "Second entry" --id second { announce second; }
submenu "More entries" {
  menuentry "Inner entry" { announce inner; }
}
menuentry "Hot entry" --hotkey=h { announce hot; }
"""
MENU_TITLES = ["First entry", "Second entry", "More entries", "Hot entry"]
DOWN = "\x1b[B"
UP = "\x1b[A"
ESC = "\x1b"
PROMPT = "lumo> "


# The quote opened on line 4 is never closed: the rest of the file is read
# in vain and the error names both lines.
BROKEN_CONFIG = """set timeout=1
menuentry "Kept entry" { echo kept; }
# a comment
echo "never closed
menuentry Swallowed { echo swallowed; }
"""


def boot_disk(workdir, image, config=CONFIG):
    cfg = workdir / "lumo.cfg"
    cfg.write_text(config)
    files = {BOOT_PATH: image, "/EFI/BOOT/lumo.cfg": cfg}
    files.update(plugin_files())
    esp = fat_image(workdir / "esp.img", 32, files)
    return gpt_disk(workdir / "boot.img", [(32, ESP_TYPE, esp)])


@pytest.fixture
def machine(image, tmp_path):
    with Machine(boot_disk(tmp_path, image), tmp_path) as m:
        m.wait_for("LUMO version", BOOT_TIMEOUT)
        yield m


def wait_menu(m, since=0):
    """Wait until the whole menu is drawn; the screen rows."""
    m.wait_for(MENU_TITLES[-1], STEP_TIMEOUT, since=since)
    m.wait_for("command-line.", STEP_TIMEOUT, since=since)
    return m.screen_lines()


def wait_menu_titles(m, titles, since=0):
    """Wait until a menu of these titles is drawn; the screen rows."""
    m.wait_for(titles[-1], STEP_TIMEOUT, since=since)
    m.wait_for("command-line.", STEP_TIMEOUT, since=since)
    return m.screen_lines()


def entry_rows(lines):
    """The menu rows as (row, marker, title), from the box's left border."""
    rows = []
    for y, line in enumerate(lines):
        if line.startswith(" │") and line[2:].strip("│ ^v"):
            rows.append((y, line[2], line[3:].rstrip(" │^v")))
    return rows


def test_menu_is_laid_out_and_the_default_boots_after_the_countdown(machine):
    wait_menu(machine)
    # The countdown is printed once the whole page is drawn.
    machine.wait_for("will be executed automatically in", STEP_TIMEOUT)
    lines = machine.screen_lines()
    # The banner is centred on row 1; the box spans columns 1 to 78 with
    # the first entry on row 4.  The firmware's serial terminal draws the
    # box in light lines and the arrows as ^ and v.
    banner = lines[1]
    assert banner.strip().startswith("LUMO version ")
    assert abs(banner.index("L") - (80 - len(banner.strip())) // 2) <= 1
    assert lines[3] == " ┌" + "─" * 76 + "┐"
    rows = entry_rows(lines)
    assert [t for _, _, t in rows] == MENU_TITLES
    assert rows[0][0] == 4
    # The default named by id is highlighted, with the marker.
    assert [m for _, m, _ in rows] == [" ", "*", " ", " "]
    assert machine.colours(rows[1][0]) != machine.colours(rows[0][0])
    bottom = next(y for y, line in enumerate(lines) if line.startswith(" └"))
    for y in range(4, bottom):
        assert lines[y] == " │" + lines[y][2:78] + "│", (y, lines[y])
    assert lines[bottom].startswith(" └" + "─" * 76 + "┘")
    assert lines[bottom + 2] == "      Use the ^ and v keys to select which entry is highlighted."
    # Nothing pressed: the default runs by itself; it loads no system, so
    # the menu says so and comes back.
    machine.wait_for("Booting `Second entry'", STEP_TIMEOUT)
    machine.wait_for("entry second ran on firmware", STEP_TIMEOUT)
    machine.wait_for("Failed to boot both default and fallback entries.", STEP_TIMEOUT)
    start = machine.mark()
    machine.type(" ")
    lines = wait_menu(machine, since=start)
    assert "will be executed automatically" not in machine.text(start)


def test_keys_run_entries_and_the_command_line_completes(machine):
    wait_menu(machine)
    # A key stops the countdown; Up moves to the first entry, Enter runs it.
    start = machine.mark()
    machine.type(UP)
    machine.wait_for("*First entry", STEP_TIMEOUT, since=start)
    machine.type("\r")
    machine.wait_for("entry first ran on firmware", STEP_TIMEOUT, since=start)
    wait_menu(machine, since=start)
    # A hot key runs its entry at once.
    start = machine.mark()
    machine.type("h")
    machine.wait_for("entry hot ran on firmware", STEP_TIMEOUT, since=start)
    wait_menu(machine, since=start)
    # The menu comes back with the default highlighted.  The submenu: Down,
    # Enter, then its entry.
    start = machine.mark()
    machine.type(DOWN)
    machine.wait_for("*More entries", STEP_TIMEOUT, since=start)
    machine.type("\r")
    machine.wait_for("Inner entry", STEP_TIMEOUT, since=start)
    machine.wait_for("ESC to return previous", STEP_TIMEOUT, since=start)
    machine.type("\r")
    machine.wait_for("entry inner ran on firmware", STEP_TIMEOUT, since=start)
    start = machine.mark()
    machine.type(ESC)
    wait_menu(machine, since=start)

    # `c` opens the command line.
    start = machine.mark()
    machine.type("c")
    machine.wait_for(PROMPT, STEP_TIMEOUT, since=start)
    # Tab completes a command name...  The editor places the cursor after
    # every character, so the line is read from the screen.
    machine.type("ech\t")
    machine.wait_for_screen(PROMPT + "echo", STEP_TIMEOUT, cursor_row=True)
    start = machine.mark()
    machine.type("from the command line\r")
    machine.wait_for("from the command line\n\r", STEP_TIMEOUT, since=start)
    machine.wait_for(PROMPT, STEP_TIMEOUT, since=start)
    # ... a directory and a file name on the ESP.
    start = machine.mark()
    machine.type("ls /EFI/BOOT/i3\t")
    machine.wait_for_screen(PROMPT + "ls /EFI/BOOT/i386-efi/", STEP_TIMEOUT, cursor_row=True)
    machine.type("\r")
    machine.wait_for(PROMPT, STEP_TIMEOUT, since=start)
    assert "normal.mod" in machine.text(start)
    start = machine.mark()
    machine.type("echo /EFI/BOOT/lu\t")
    machine.wait_for_screen(PROMPT + "echo /EFI/BOOT/lumo.cfg", STEP_TIMEOUT, cursor_row=True)
    machine.type("\r")
    machine.wait_for("/EFI/BOOT/lumo.cfg\n\r", STEP_TIMEOUT, since=start)
    machine.wait_for(PROMPT, STEP_TIMEOUT, since=start)
    # Up recalls the previous line.
    machine.type(UP)
    machine.wait_for_screen(PROMPT + "echo /EFI/BOOT/lumo.cfg", STEP_TIMEOUT, cursor_row=True)
    assert machine.cursor_line().rstrip() == PROMPT + "echo /EFI/BOOT/lumo.cfg"
    # Escape abandons the line and returns to the menu.
    start = machine.mark()
    machine.type(ESC)
    wait_menu(machine, since=start)


def test_the_entry_editor_boots_edited_text_and_leaves_the_entry_as_it_was(machine):
    wait_menu(machine)
    # `e` opens the highlighted default entry with its commands.
    start = machine.mark()
    machine.type("e")
    machine.wait_for("Screen editing: TAB lists completions", STEP_TIMEOUT, since=start)
    machine.wait_for_screen("announce second;", STEP_TIMEOUT)
    # Down to the entry's own line, Ctrl-e to its end, then more words;
    # each key is typed once the one before has shown.
    machine.type(DOWN)
    machine.wait_for_screen("announce second;", STEP_TIMEOUT, cursor_row=True)
    # Ctrl-e only moves the cursor: its effect is a cursor move on the line.
    start = machine.mark()
    machine.type("\x05")
    machine.wait_for("\x1b[", STEP_TIMEOUT, since=start)
    machine.type(" echo")
    machine.wait_for_screen("announce second;  echo", STEP_TIMEOUT, cursor_row=True)
    machine.type(" edited words")
    machine.wait_for_screen("echo edited words", STEP_TIMEOUT, cursor_row=True)
    # Ctrl-x runs the edited text; the editor comes back afterwards.
    start = machine.mark()
    machine.type("\x18")
    machine.wait_for("Booting a command list", STEP_TIMEOUT, since=start)
    machine.wait_for("entry second ran on firmware", STEP_TIMEOUT, since=start)
    machine.wait_for("edited words", STEP_TIMEOUT, since=start)
    machine.wait_for("Screen editing: TAB lists completions", STEP_TIMEOUT, since=start)
    # Escape discards the edits; opened again, the entry is unchanged.
    start = machine.mark()
    machine.type(ESC)
    wait_menu(machine, since=start)
    start = machine.mark()
    machine.type("e")
    machine.wait_for("Screen editing: TAB lists completions", STEP_TIMEOUT, since=start)
    machine.wait_for_screen("announce second;", STEP_TIMEOUT)
    assert "edited words" not in "\n".join(machine.screen_lines())
    start = machine.mark()
    machine.type(ESC)
    wait_menu(machine, since=start)
    # Enter runs the stored entry, which echoes its original text only.
    start = machine.mark()
    machine.type("\r")
    machine.wait_for("entry second ran on firmware", STEP_TIMEOUT, since=start)
    wait_menu(machine, since=start)
    assert "edited words" not in machine.text(start)


def test_a_syntax_error_is_shown_with_its_lines_until_a_key(image, tmp_path):
    with Machine(boot_disk(tmp_path, image, BROKEN_CONFIG), tmp_path) as m:
        shown = m.wait_for("Press any key to continue...", BOOT_TIMEOUT)
        # The message is wrapped at the console's width.
        screen = " ".join(" ".join(m.screen_lines()).split())
        assert ("error: lumo.cfg:5: unexpected end of file: unterminated string "
                "started at line 4.") in screen, screen
        # The error stays: no menu, no countdown until a key comes.
        with pytest.raises(BootTimeout):
            m.wait_for("Kept entry", 3, since=shown)
        start = m.mark()
        m.type(" ")
        lines = wait_menu_titles(m, ["Kept entry"], since=start)
        assert [t for _, _, t in entry_rows(lines)] == ["Kept entry"]
        m.wait_for("will be executed automatically in", STEP_TIMEOUT, since=start)
