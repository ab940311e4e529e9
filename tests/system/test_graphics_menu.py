"""The menu and the command line drawn by the graphical terminal.

One boot with QEMU's standard VGA, whose Graphics Output Protocol OVMF
provides: lumo.cfg loads the build's default font and puts the terminal on
a 1024x768 mode.  The monitor's screendumps are read cell by cell against
the glyphs of the same PF2 file rendered here, which gives the screen as
text with each cell's colours: the banner and the entries where the menu
puts them, the highlight moving with the keys, and a long `ls` scrolling
the command line, and the terminal started again on 1280x800.
"""

import socket
import struct
import subprocess
import time
from pathlib import Path

from disk_images import ESP_TYPE, fat_image, gpt_disk
from lumo_qemu import BOOT_PATH, BUILD, Machine, plugin_files

FONT = BUILD / "fonts" / "dejavu-sans-mono-16.pf2"
BORDER = 10
TIMEOUT = 150
DOWN = "\x1b[B"
CONFIG = """set timeout=-1
insmod fwpixels
loadfont dejavu-sans-mono-16
set gfxmode=1024x768
terminal_output pixtty
menuentry "Alpha entry" { echo alpha; }
menuentry "Beta entry" { echo beta; }
menuentry "Gamma entry" { echo gamma; }
"""
# Standard colours 0 and 7 of the renderer's palette, as the menu's
# normal (7 on 0) and highlight (0 on 7) colours use them.
BLACK, GREY = (0, 0, 0), (0xa8, 0xa8, 0xa8)


class Pf2:
    """The metrics and glyphs of a PF2 file."""

    def __init__(self, path):
        data = Path(path).read_bytes()
        pos, self.glyphs = 0, {}
        while True:
            name, length = data[pos:pos + 4], struct.unpack(">I", data[pos + 4:pos + 8])[0]
            pos += 8
            if name == b"DATA":
                break
            body = data[pos:pos + length]
            if name in (b"MAXW", b"MAXH", b"ASCE", b"DESC"):
                setattr(self, name.decode().lower(), struct.unpack(">h", body)[0])
            if name == b"CHIX":
                index = [struct.unpack(">IBI", body[i:i + 9]) for i in range(0, length, 9)]
            pos += length
        for code, _, offset in index:
            w, h, x, y, dw = struct.unpack(">HHhhh", data[offset:offset + 10])
            bits = data[offset + 10:offset + 10 + (w * h + 7) // 8]
            lit = {(x + i, j) for j in range(h) for i in range(w)
                   if bits[(j * w + i) // 8] & (0x80 >> ((j * w + i) % 8))}
            # Rows counted down from the top of a cell whose baseline is
            # the ascent.
            self.glyphs[chr(code)] = (dw, {(i, self.asce - y - h + j) for i, j in lit})
        self.cell_w = max(self.glyphs[chr(c)][0] for c in range(0x20, 0x7f))
        self.cell_h = self.maxh


class Screen:
    """A screendump read as cells: text and each cell's two colours."""

    def __init__(self, ppm, font, size=(1024, 768)):
        header, rest = ppm.split(b"\n", 3)[:3], ppm.split(b"\n", 3)[3]
        self.width, height = map(int, header[1].split())
        assert (self.width, height) == size, header
        self.pixels, self.font = rest, font
        self.columns = (self.width - 2 * BORDER) // font.cell_w
        self.rows = (height - 2 * BORDER) // font.cell_h
        shapes = {}
        for ch, (dw, lit) in font.glyphs.items():
            if dw <= font.cell_w:
                cell = frozenset((i, j) for i, j in lit
                                 if 0 <= i < font.cell_w and 0 <= j < font.cell_h)
                shapes.setdefault(cell, ch)
        self.text, self.colours = [], []
        for r in range(self.rows):
            line, colours = "", []
            for c in range(self.columns):
                ch, fg, bg = self.cell(c, r, shapes)
                line += ch
                colours.append((fg, bg))
            self.text.append(line.rstrip())
            self.colours.append(colours)

    def pixel(self, x, y):
        at = 3 * (y * self.width + x)
        return tuple(self.pixels[at:at + 3])

    def cell(self, c, r, shapes):
        x0, y0 = BORDER + c * self.font.cell_w, BORDER + r * self.font.cell_h
        px = {(i, j): self.pixel(x0 + i, y0 + j)
              for j in range(self.font.cell_h) for i in range(self.font.cell_w)}
        # The background fills a corner of every cell that holds text.
        bg = px[(0, self.font.cell_h - 1)]
        lit = frozenset(p for p, v in px.items() if v != bg)
        fg = next((px[p] for p in lit), None)
        return shapes.get(lit, "\ufffd"), fg, bg

    def find(self, text):
        for r, line in enumerate(self.text):
            if text in line:
                return r, line.index(text)
        return None


class Monitor:
    """QEMU's human monitor on a socket: one connection per command."""

    def __init__(self, path):
        self.path = path

    def screendump(self, out):
        with socket.socket(socket.AF_UNIX) as s:
            s.settimeout(30)
            s.connect(str(self.path))
            got = b""
            s.sendall(f"screendump {out}\n".encode())
            # The banner's prompt, then the one after the command.
            while got.count(b"(qemu)") < 2:
                chunk = s.recv(65536)
                if not chunk:
                    break
                got += chunk
        return Path(out).read_bytes()


def wait_screen(machine, monitor, font, workdir, check, timeout=TIMEOUT, size=(1024, 768)):
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        try:
            last = Screen(monitor.screendump(workdir / "screen.ppm"), font, size)
            if check(last):
                return last
        except (OSError, AssertionError, IndexError, ValueError):
            pass
        time.sleep(1)
    raise AssertionError("screen never matched:\n" + "\n".join(last.text if last else []))


def test_menu_and_command_line_on_the_graphical_terminal(image, tmp_path):
    font = Pf2(FONT)
    cfg = tmp_path / "lumo.cfg"
    cfg.write_text(CONFIG)
    files = {BOOT_PATH: image, "/EFI/BOOT/lumo.cfg": cfg,
             "/EFI/BOOT/fonts/dejavu-sans-mono-16.pf2": FONT}
    files.update(plugin_files())
    esp = fat_image(tmp_path / "esp.img", 32, files)
    many = tmp_path / "many"
    many.mkdir()
    for i in range(200):
        (many / f"listed-file-number-{i:03}").write_bytes(b"")
    subprocess.run(["mcopy", "-i", str(esp), "-s", str(many), "::/EFI/BOOT/"], check=True,
                   env={"MTOOLS_SKIP_CHECK": "1", "PATH": "/usr/bin:/bin"})
    disk = gpt_disk(tmp_path / "boot.img", [(32, ESP_TYPE, esp)])
    sock = tmp_path / "monitor.sock"
    extra = ["-vga", "std", "-monitor", f"unix:{sock},server=on,wait=off"]
    with Machine(disk, tmp_path, lifetime=TIMEOUT + 120, extra=extra) as m:
        monitor = Monitor(sock)
        titles = ["Alpha entry", "Beta entry", "Gamma entry"]
        menu = wait_screen(m, monitor, font, tmp_path,
                           lambda s: all(s.find(t) for t in titles))
        assert menu.columns == 100 and menu.rows == 37
        assert menu.find("LUMO version"), menu.text
        (r0, c0), (r1, c1), (r2, c2) = (menu.find(t) for t in titles)
        assert (r1, r2, c1, c2) == (r0 + 1, r0 + 2, c0, c0), menu.text
        # Every glyph of the titles was recognised, in the highlight
        # colours on the chosen entry and the normal ones on the others.
        assert menu.colours[r0][c0] == (BLACK, GREY)
        assert menu.colours[r1][c1] == (GREY, BLACK)
        assert menu.colours[r1][c1 + 1] == (GREY, BLACK)

        m.type(DOWN)
        moved = wait_screen(m, monitor, font, tmp_path,
                            lambda s: s.colours[r1][c1][1] == GREY)
        assert (moved.find("Alpha entry"), moved.find("Beta entry")) == ((r0, c0), (r1, c1))
        assert (moved.colours[r0][c0], moved.colours[r1][c1]) == ((GREY, BLACK), (BLACK, GREY))

        m.type("c")
        wait_screen(m, monitor, font, tmp_path, lambda s: s.find("lumo> "))
        m.type("ls /EFI/BOOT/many/\r")
        listed = wait_screen(
            m, monitor, font, tmp_path,
            lambda s: sum("listed-file-number-" in line for line in s.text) > 30
            and s.text[-1].startswith("lumo> ") if s.text[-1] else False)
        # The command line scrolled off the top; the names fill the rows.
        assert not listed.find("ls /EFI/BOOT/many/"), listed.text
        names = {w for line in listed.text for w in line.split()
                 if w.startswith("listed-file-number-")}
        assert 100 < len(names) < 200, listed.text

        # Another mode in the same boot: the terminal starts again on it.
        m.type("set gfxmode=1280x800; terminal_output console; terminal_output pixtty\r")
        m.type("echo Now at 1280 by 800\r")
        wide = wait_screen(m, monitor, font, tmp_path,
                           lambda s: "Now at 1280 by 800" in s.text, size=(1280, 800))
        assert (wide.columns, wide.rows) == (126, 39)
        row = wide.text.index("Now at 1280 by 800")
        assert wide.text[row - 1] == "lumo> echo Now at 1280 by 800", wide.text
        assert wide.text[row + 1].startswith("lumo> "), wide.text
