"""Users and passwords on real firmware, in one boot.

lumo.cfg names root the superuser with a password hashed by lumo-mkpasswd
and gives bob a plain one; one entry is open to anyone, one to bob.  The
open entry runs without a prompt, bob's asks for a name and a password,
`e` and `c` ask for root's: a wrong password is refused and nothing typed
at the password prompt reaches the screen; the right one opens the
command line.
"""

import subprocess

from disk_images import ESP_TYPE, fat_image, gpt_disk
from lumo_qemu import BOOT_PATH, BUILD, Machine, plugin_files

BOOT_TIMEOUT = 120
STEP_TIMEOUT = 60
# Few rounds: the firmware runs under TCG; the count changes nothing else.
ITERATIONS = 2000
ROOT_PASSWORD = "Rt-pass 42"
BOB_PASSWORD = "bobs-word"
WRONG_PASSWORD = "Rt-pass 43"
DOWN = "\x1b[B"
ESC = "\x1b"
PROMPT = "lumo> "


def config():
    made = subprocess.run(
        [BUILD / "tools" / "lumo-mkpasswd", "--stdin", "--iterations", str(ITERATIONS), "root"],
        input=ROOT_PASSWORD + "\n", capture_output=True, text=True, check=True)
    return ("set superusers=root\n" + made.stdout +
            f"passcheck.plain bob {BOB_PASSWORD}\n"
            'menuentry "Open entry" --unrestricted { echo "open entry ran"; }\n'
            'menuentry "Bob entry" --users bob { echo "bob entry ran"; }\n')


def boot_disk(workdir, image):
    cfg = workdir / "lumo.cfg"
    cfg.write_text(config())
    files = {BOOT_PATH: image, "/EFI/BOOT/lumo.cfg": cfg}
    files.update(plugin_files())
    esp = fat_image(workdir / "esp.img", 32, files)
    return gpt_disk(workdir / "boot.img", [(32, ESP_TYPE, esp)])


def wait_menu(m, since):
    m.wait_for("Bob entry", STEP_TIMEOUT, since=since)
    m.wait_for("command-line.", STEP_TIMEOUT, since=since)


def log_in(m, since, name, password):
    """Answer both prompts; the offset after the password prompt."""
    m.wait_for("Enter username: ", STEP_TIMEOUT, since=since)
    m.type(name + "\r")
    after = m.wait_for("Enter password: ", STEP_TIMEOUT, since=since)
    m.type(password + "\r")
    return after


def assert_hidden(m, after, password):
    """Nothing but the line's end follows the password prompt."""
    shown = m.text(after)
    assert shown.startswith("\r\n") or shown.startswith("\n"), repr(shown[:40])
    for secret in (password, ROOT_PASSWORD, BOB_PASSWORD):
        assert secret not in m.text(), secret


def test_the_menu_asks_for_users_where_it_must(image, tmp_path):
    with Machine(boot_disk(tmp_path, image), tmp_path) as m:
        m.wait_for("LUMO version", BOOT_TIMEOUT)
        wait_menu(m, 0)

        # The open entry runs without a prompt.
        start = m.mark()
        m.type("\r")
        m.wait_for("open entry ran", STEP_TIMEOUT, since=start)
        wait_menu(m, start)
        assert "Enter username" not in m.text(start)

        # Bob's entry asks, and bob's plain password opens it.
        start = m.mark()
        m.type(DOWN)
        m.wait_for("*Bob entry", STEP_TIMEOUT, since=start)
        m.type("\r")
        after = log_in(m, start, "bob", BOB_PASSWORD)
        m.wait_for("bob entry ran", STEP_TIMEOUT, since=start)
        assert_hidden(m, after, BOB_PASSWORD)
        wait_menu(m, start)

        # The editor wants a superuser: Escape at the name refuses it.
        start = m.mark()
        m.type("e")
        m.wait_for("Enter username: ", STEP_TIMEOUT, since=start)
        m.type(ESC)
        m.wait_for("access denied", STEP_TIMEOUT, since=start)
        wait_menu(m, start)
        assert "Screen editing" not in m.text(start)

        # So does the command line: a wrong password is refused...
        start = m.mark()
        m.type("c")
        after = log_in(m, start, "root", WRONG_PASSWORD)
        m.wait_for("access denied", STEP_TIMEOUT, since=start)
        wait_menu(m, start)
        assert_hidden(m, after, WRONG_PASSWORD)
        assert PROMPT not in m.text(start)

        # ... and root's hashed one opens it.
        start = m.mark()
        m.type("c")
        after = log_in(m, start, "root", ROOT_PASSWORD)
        m.wait_for(PROMPT, STEP_TIMEOUT, since=start)
        assert_hidden(m, after, ROOT_PASSWORD)
        assert "access denied" not in m.text(after)
        lines = m.command("echo root is in", PROMPT)
        assert "root is in" in lines[1:], lines
