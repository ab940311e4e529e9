"""Boot a LUMO image on real 32-bit UEFI firmware (QEMU + OVMF) and talk to it.

The firmware mirrors its console on the first serial port, which QEMU
connects to its standard input and output; the harness holds the other ends
of those pipes.  What the machine prints is kept as a raw byte stream and fed
to a VT100 screen model; keys are typed by writing bytes to QEMU's input.

The output pipe is made large on purpose.  The firmware's serial driver gives
up on a character when the port stays busy past a short timeout, and the port
stays busy while QEMU cannot hand its byte on; a harness busy feeding the
screen model on a loaded machine would otherwise lose characters mid-stream.

The firmware's serial terminal runs in PC-ANSI mode: it sends characters above
127 as code page 437 bytes, so the stream is decoded as cp437.  Key bytes it
understands on input:
  printable ASCII  the character itself
  ENTER            "\\r"
  BACKSPACE        "\\x08"  (arrives as character 8, the loader's backspace)
  "\\x7f"           arrives as the Delete key, not as backspace
  ESC [ A/B/C/D    cursor up/down/right/left
"""

import ctypes
import fcntl
import os
import select
import shutil
import signal
import subprocess
import time
from pathlib import Path

import pyte

from disk_images import mtools_copy

REPO = Path(__file__).resolve().parents[2]
OVMF_CODE = Path("/usr/share/OVMF/OVMF32_CODE_4M.secboot.fd")
OVMF_VARS = Path("/usr/share/OVMF/OVMF32_VARS_4M.fd")
QEMU = "qemu-system-x86_64"

MEMORY_MIB = 256

# Room for the serial output the harness has not read yet (the default
# maximum an unprivileged process may ask for).
SERIAL_PIPE_BYTES = 1 << 20

# The firmware's text console: with no display adapter the serial terminal
# is the only console, in its 80x50 mode.  (With one, the console takes the
# display's 100x31 while the serial mirror stays 80 columns wide and drops
# cursor moves beyond them, so the serial view would not be the screen.)
SCREEN_COLUMNS = 80
SCREEN_ROWS = 50

ENTER = "\r"
BACKSPACE = "\x08"

# What QEMU's trace of the code flash logs at power-on and at every reset.
FLASH_RESET = "pflash_reset system.flash0: reset"

# Removable-media boot path of 32-bit UEFI firmware.
BOOT_PATH = "/EFI/BOOT/BOOTIA32.EFI"

# First partition at 1 MiB, like partitioning tools place it.
ESP_START_SECTOR = 2048
ESP_MIB = 32


# The build tree under test: $LUMO_BUILD or the repository's build/.
BUILD = Path(os.environ.get("LUMO_BUILD", REPO / "build"))


def default_image():
    """The image under test: $LUMO_IMAGE or the build tree's bootcore.efi."""
    return Path(os.environ.get("LUMO_IMAGE", BUILD / "bootcore.efi"))


def plugin_files(build=BUILD):
    """The build's plug-ins and list files, by their paths on the ESP."""
    modules = Path(build) / "i386-efi"
    return {f"/EFI/BOOT/i386-efi/{path.name}": path
            for path in sorted([*modules.glob("*.mod"), *modules.glob("*.lst")])}


def _run(argv, **kw):
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, timeout=60, **kw)


def make_esp_disk(path, files):
    """Write a GPT disk at path whose only partition is a FAT EFI system partition.

    files maps absolute paths inside the partition to local files to copy
    there; parent directories are created.
    """
    path = Path(path)
    path.unlink(missing_ok=True)
    # 1 MiB in front of the partition, 1 MiB behind it for the backup GPT.
    with open(path, "wb") as f:
        f.truncate((ESP_MIB + 2) << 20)
    _run(["sgdisk", "--clear",
          f"--new=1:{ESP_START_SECTOR}:+{ESP_MIB}M",
          "--typecode=1:ef00", "--change-name=1:EFI system partition",
          str(path)])
    _run(["mkfs.fat", "-n", "LUMO-ESP", f"--offset={ESP_START_SECTOR}",
          str(path), str(ESP_MIB * 1024)], stderr=subprocess.DEVNULL)
    mtools_copy(f"{path}@@{ESP_START_SECTOR * 512}", files)
    return path


def fresh_vars(workdir):
    """A fresh copy of the firmware's variable store: the firmware writes it."""
    path = Path(workdir) / "OVMF32_VARS.fd"
    shutil.copyfile(OVMF_VARS, path)
    return path


def qemu_argv(disk, vars_path, serial, extra=(), reboot=False):
    """QEMU with 32-bit Secure-Boot-capable OVMF booting disk.

    serial: the arguments that connect the first serial port, which carries
    the firmware console.  The secure flash needs SMM, hence q35,smm=on.
    disk None attaches no disk of its own; extra: further QEMU arguments,
    such as more drives.  A reset ends QEMU unless reboot is true, when the
    firmware starts again as on a real machine; QEMU then logs each reset of
    its flash on its standard error (one line per flash chip, see
    Machine.resets).
    """
    drive = ["-drive", f"format=raw,file={disk}"] if disk is not None else []
    return [
        QEMU, "-nodefaults",
        "-machine", "q35,smm=on,accel=tcg",
        "-global", "driver=cfi.pflash01,property=secure,value=on",
        "-drive", f"if=pflash,format=raw,unit=0,readonly=on,file={OVMF_CODE}",
        "-drive", f"if=pflash,format=raw,unit=1,file={vars_path}",
        *drive,
        "-m", str(MEMORY_MIB),
        "-vga", "none", "-display", "none",
        *serial,
        *(["-trace", "pflash_reset"] if reboot else ["-no-reboot"]),
        *extra,
    ]


def virtio_net(netdev, mac, bootindex=None):
    """QEMU arguments of a virtio-net card with address mac on the network
    netdev (a -netdev value without its id, such as tap_netdev's), with no
    option ROM, so that the firmware's own driver drives it; bootindex gives
    its place in the firmware's boot order."""
    device = f"virtio-net-pci,netdev=n0,mac={mac},romfile="
    if bootindex is not None:
        device += f",bootindex={bootindex}"
    kind, _, options = netdev.partition(",")
    return ["-netdev", ",".join(filter(None, (kind, "id=n0", options))), "-device", device]


def tap_netdev(tap):
    """The -netdev value of the tap device tap, made and set up by its owner
    (a netlab.NetLab)."""
    return f"tap,ifname={tap},script=no,downscript=no"


def _die_with_parent():
    """In the child before exec: its own process group, killed when we die."""
    os.setpgrp()
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


class BootTimeout(AssertionError):
    pass


class Machine:
    """One QEMU run of a disk image; use as a context manager.

    lifetime bounds the whole run: no wait goes past it, and close() kills
    QEMU whatever state it is in.  disk, extra and reboot are qemu_argv's;
    prefix runs QEMU through a command, such as NetLab.netns_command() to
    start it inside a network namespace.
    """

    def __init__(self, disk, workdir, lifetime=300, extra=(), reboot=False, prefix=()):
        self.disk = Path(disk) if disk is not None else None
        self.prefix = list(prefix)
        self.extra = list(extra)
        self.reboot = reboot
        self.workdir = Path(workdir)
        self.lifetime = lifetime
        self.raw = bytearray()
        self._arrivals = []
        self.screen = pyte.Screen(SCREEN_COLUMNS, SCREEN_ROWS)
        self._stream = pyte.Stream(self.screen)
        self._proc = None
        self.started_at = None
        self._deadline = None

    def start(self):
        self.log_path = self.workdir / "qemu.log"
        serial = ["-chardev", "stdio,id=serial0", "-serial", "chardev:serial0"]
        with open(self.log_path, "wb") as log:
            self._proc = subprocess.Popen(
                [*self.prefix, *qemu_argv(self.disk, fresh_vars(self.workdir), serial,
                                          self.extra, self.reboot)],
                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=log,
                bufsize=0, preexec_fn=_die_with_parent)
        fcntl.fcntl(self._proc.stdout, fcntl.F_SETPIPE_SZ, SERIAL_PIPE_BYTES)
        self.started_at = time.monotonic()
        self._deadline = self.started_at + self.lifetime
        return self

    def close(self):
        if self._proc is not None:
            if self._proc.poll() is None:
                os.killpg(self._proc.pid, signal.SIGKILL)
            self._proc.wait()
            self._proc.stdin.close()
            self._proc.stdout.close()
            self._proc = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.close()

    def resets(self):
        """How often the machine was reset since it started (reboot only)."""
        assert self.reboot, "resets are only logged for a Machine with reboot=True"
        return self.log_path.read_text(errors="replace").count(FLASH_RESET) - 1

    def elapsed(self):
        return time.monotonic() - self.started_at

    def _pump(self, until):
        """Take in what the machine has sent, waiting at most until `until`."""
        left = min(until, self._deadline) - time.monotonic()
        if left <= 0:
            return False
        if not select.select([self._proc.stdout], [], [], left)[0]:
            return False
        data = os.read(self._proc.stdout.fileno(), 65536)
        if not data:
            raise BootTimeout(f"QEMU closed the serial line\n{self.report()}")
        self.raw += data
        self._arrivals.append((len(self.raw), time.monotonic()))
        self._stream.feed(data.decode("cp437"))
        return True

    def arrival(self, offset):
        """Seconds from QEMU start until byte offset-1 of the stream came in."""
        for end, when in self._arrivals:
            if end >= offset:
                return when - self.started_at
        raise ValueError(f"nothing received up to offset {offset}")

    def text(self, since=0, end=None):
        """The raw stream from byte offset `since` up to `end`, as text."""
        return bytes(self.raw[since:end]).decode("cp437")

    def mark(self):
        """An offset into the raw stream, for waits on what comes after it."""
        return len(self.raw)

    def screen_lines(self):
        return [line.rstrip() for line in self.screen.display]

    def cursor_line(self):
        return self.screen.display[self.screen.cursor.y]

    def colours(self, row):
        """The (foreground, background) pairs of the printed cells of a row."""
        line = self.screen.buffer[row]
        return {(line[x].fg, line[x].bg) for x in range(self.screen.columns)
                if line[x].data != " "}

    def report(self):
        """What the machine showed, for failure messages."""
        tail = self.text()[-2000:]
        screen = "\n".join(self.screen_lines())
        qemu = self.log_path.read_text(errors="replace")
        return (f"after {self.elapsed():.1f} s\n--- screen ---\n{screen}\n"
                f"--- last raw output ---\n{tail!r}\n--- QEMU ---\n{qemu}")

    def wait_for(self, text, timeout=60, since=0):
        """Wait until `text` appears in the raw stream after offset `since`.

        Returns the offset just past the first match.
        """
        until = time.monotonic() + timeout
        while True:
            found = self.text(since).find(text)
            if found >= 0:
                return since + found + len(text)
            if not self._pump(until) and time.monotonic() >= min(until, self._deadline):
                raise BootTimeout(f"no {text!r} within {timeout} s\n{self.report()}")

    def wait_for_screen(self, text, timeout=60, cursor_row=False):
        """Wait until `text` shows on one row of the screen model, or on the
        cursor's row (for output drawn with cursor moves between the
        characters)."""
        until = time.monotonic() + timeout
        while not any(text in line for line in
                      ([self.cursor_line()] if cursor_row else self.screen_lines())):
            if not self._pump(until) and time.monotonic() >= min(until, self._deadline):
                raise BootTimeout(f"no {text!r} on the screen within {timeout} s\n"
                                  f"{self.report()}")

    def wait_exit(self, timeout):
        """QEMU's exit status once it ends by itself within timeout."""
        return self._proc.wait(timeout)

    def type(self, keys):
        """Type keys over the serial line (see the key table above)."""
        self._proc.stdin.write(keys.encode("ascii"))

    def type_line(self, line):
        self.type(line + ENTER)

    def command(self, line, prompt, timeout=60):
        """Type a line, wait for the next prompt and return what came between.

        The result is a list of lines: first the echo of the typed line, then
        the output.  Typing starts at a prompt the caller has waited for.
        """
        start = self.mark()
        self.type_line(line)
        end = self.wait_for(prompt, timeout, since=start)
        lines = self.text(start, end - len(prompt)).replace("\r", "").split("\n")
        if lines and not lines[-1]:
            lines.pop()
        return lines

    def command_ok(self, line, prompt, timeout=60):
        """What command returns for line without its echo, asserted to hold
        no error line."""
        out = self.command(line, prompt, timeout)[1:]
        assert not any(o.startswith("error:") for o in out), (line, out)
        return out


def boot(image, workdir, **kw):
    """A Machine that boots `image` from the removable-media path of an ESP."""
    workdir = Path(workdir)
    disk = make_esp_disk(workdir / "disk.img", {BOOT_PATH: image})
    return Machine(disk, workdir, **kw)


def run_interactive(image, workdir):
    """Boot image with the serial console on this terminal until QEMU exits."""
    disk = make_esp_disk(Path(workdir) / "disk.img", {BOOT_PATH: image})
    argv = qemu_argv(disk, fresh_vars(workdir), ["-serial", "mon:stdio"])
    return subprocess.call(argv)
