"""Serial lines on real firmware: a UART the firmware does not use, driven by
the serial plug-in, becomes a terminal of the command line.

The firmware console stays on the first serial port.  QEMU gets one more
16550 at 0x3e8 (the third standard unit, which the firmware does not
enumerate, so nothing but the loader writes to it or reads from it) on a
pair of FIFOs the test holds.  One boot: first the UART's terminal is added
by name before anything loaded the serial plug-in (terminal.lst names it);
then the `serial` command sets the unit up and `ttyseq` lists the
terminals it made; then, with the "serial"
terminals added to the active ones, a marker echoed at the console's
command line shows on the UART and a line typed on the UART runs at the
same command line.
"""

import os
import select
import time

import pytest

from lumo_qemu import BOOT_PATH, BUILD, Machine, make_esp_disk, plugin_files

PROMPT = "lumo> "
BOOT_TIMEOUT = 120
STEP_TIMEOUT = 60


class Line:
    """The test's end of the UART: QEMU reads path.in and writes path.out."""

    def __init__(self, path):
        for suffix in (".in", ".out"):
            os.mkfifo(f"{path}{suffix}")
        # Read-write opens never wait for the other end.
        self.to_guest = os.open(f"{path}.in", os.O_RDWR)
        self.from_guest = os.open(f"{path}.out", os.O_RDWR | os.O_NONBLOCK)
        self.received = bytearray()

    def wait_for(self, text, timeout=STEP_TIMEOUT):
        until = time.monotonic() + timeout
        wanted = text.encode()
        while wanted not in self.received:
            left = until - time.monotonic()
            assert left > 0, f"no {text!r} on the UART; got {bytes(self.received)!r}"
            if select.select([self.from_guest], [], [], left)[0]:
                self.received += os.read(self.from_guest, 65536)

    def type(self, text):
        os.write(self.to_guest, text.encode())

    def close(self):
        os.close(self.to_guest)
        os.close(self.from_guest)


@pytest.fixture(scope="module")
def machine(image, tmp_path_factory):
    workdir = tmp_path_factory.mktemp("serial")
    cfg = workdir / "lumo.cfg"
    cfg.write_text("echo configuration read\n")
    disk = make_esp_disk(workdir / "disk.img",
                         {BOOT_PATH: image, "/EFI/BOOT/lumo.cfg": cfg,
                          **plugin_files(BUILD)})
    path = workdir / "com"
    line = Line(path)
    extra = ["-chardev", f"pipe,id=s1,path={path}",
             "-device", "isa-serial,chardev=s1,index=2"]
    try:
        with Machine(disk, workdir, extra=extra) as m:
            m.uart = line
            m.wait_for(PROMPT, BOOT_TIMEOUT)
            yield m
    finally:
        line.close()


def test_a_serial_terminal_loads_its_plugin_on_first_use(machine):
    assert machine.command("terminal_output --append serial_com2", PROMPT)[1:] == []
    machine.command("echo marker-before-serial", PROMPT)
    machine.uart.wait_for("marker-before-serial")
    assert machine.command("terminal_output --remove serial_com2", PROMPT)[1:] == []


def test_serial_sets_up_the_uart_and_ttyseq_lists_it(machine):
    assert machine.command("serial --unit=2 --speed=115200", PROMPT)[1:] == []
    listing = machine.command("ttyseq", PROMPT)[1:]
    assert listing[0] == "Current ttyseq types:"
    # The console expands the tabs between the fields.
    rows = [line.split() for line in listing[1:]]
    for name in ("serial:", "serial_com2:", "serial_com0:"):
        assert [name, "vt100", "ASCII", "80x24"] in rows
    assert not any(row[0] == "serial_com1:" for row in rows), "no UART at 0x2f8"
    out = machine.command("serial --port=0x3e8 --stop=1.5", PROMPT)[1:]
    assert out == ["error: unsupported serial port stop bits number."]


def test_marker_and_keys_travel_over_the_uart(machine):
    machine.command("serial --unit=2 --speed=115200", PROMPT)
    machine.command("terminal_output --append serial", PROMPT)
    machine.command("terminal_input --append serial", PROMPT)
    machine.command("echo marker-on-the-uart", PROMPT)
    machine.uart.wait_for("\n\rmarker-on-the-uart\n\r")

    start = machine.mark()
    machine.uart.type("echo typed-on-the-uart\r")
    machine.wait_for("\n\rtyped-on-the-uart\n\r", STEP_TIMEOUT, since=start)
    machine.wait_for(PROMPT, STEP_TIMEOUT, since=start)
