"""Message catalogs on real firmware.

One boot with `lang=de` in lumo.cfg and the build's German catalog in the
locale directory under the prefix: the menu's help lines and countdown,
the entry editor's help line and an error come in German; a language
without a catalog then shows the messages as written, without an error.
Only ASCII parts of the German texts are looked for, as the firmware's
serial console may render other characters its own way.
"""

from disk_images import ESP_TYPE, fat_image, gpt_disk
from lumo_qemu import BOOT_PATH, BUILD, Machine, plugin_files

BOOT_TIMEOUT = 120
STEP_TIMEOUT = 60
PROMPT = "lumo> "
ESC = "\x1b"
CONFIG = """set lang=de
set timeout=30
menuentry "Erster Eintrag" { echo erster; }
"""


def test_german_menu_editor_and_errors_then_silent_fallback(image, tmp_path):
    cfg = tmp_path / "lumo.cfg"
    cfg.write_text(CONFIG)
    files = {BOOT_PATH: image, "/EFI/BOOT/lumo.cfg": cfg,
             "/EFI/BOOT/locale/de.mo": BUILD / "locale" / "de.mo"}
    files.update(plugin_files())
    esp = fat_image(tmp_path / "esp.img", 32, files)
    disk = gpt_disk(tmp_path / "boot.img", [(32, ESP_TYPE, esp)])
    with Machine(disk, tmp_path) as m:
        m.wait_for_screen("Erster Eintrag", BOOT_TIMEOUT)
        m.wait_for_screen("automatisch gestartet", STEP_TIMEOUT)
        m.wait_for_screen("Benutzen Sie die Tasten", STEP_TIMEOUT)
        m.wait_for_screen("Eingabetaste", STEP_TIMEOUT)
        assert not any("Press enter" in line for line in m.screen_lines())

        m.type("e")
        m.wait_for_screen("Bildschirmbearbeitung", STEP_TIMEOUT)
        m.type(ESC)
        m.wait_for_screen("Benutzen Sie die Tasten", STEP_TIMEOUT)

        m.type("c")
        m.wait_for(PROMPT, STEP_TIMEOUT)
        out = m.command("frobnicate", PROMPT, STEP_TIMEOUT)
        assert any("Fehler: Befehl" in line and "frobnicate" in line for line in out), out
        assert m.command("lingua Usage:", PROMPT, STEP_TIMEOUT)[1:] == ["Aufruf:"]

        # No Dutch catalog: English, and nothing reported.
        assert m.command("set lang=nl_NL", PROMPT, STEP_TIMEOUT)[1:] == []
        assert m.command("lingua Usage:", PROMPT, STEP_TIMEOUT)[1:] == ["Usage:"]
        out = m.command("frobnicate", PROMPT, STEP_TIMEOUT)
        assert "error: can't find command `frobnicate'." in out, out
