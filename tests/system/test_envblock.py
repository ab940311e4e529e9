"""The environment block file on real firmware: a variable saved with
save_env into /EFI/BOOT/lumoenv of the ESP comes back with load_env after a
reboot of the same disk.  Two boots of one disk image; the second also lists
the firmware's handles.
"""

from lumo_qemu import BUILD, BOOT_PATH, Machine, make_esp_disk, plugin_files

PROMPT = "lumo> "
BOOT_TIMEOUT = 120
SIGNATURE = "# LUMO Environment Block\n"
BLOCK_SIZE = 1024
VALUE = "kept across boots"


def write(path, text):
    path.write_text(text)
    return path


def test_saved_variable_survives_a_reboot(image, tmp_path):
    block = SIGNATURE + "#" * (BLOCK_SIZE - len(SIGNATURE))
    files = {BOOT_PATH: image,
             "/EFI/BOOT/lumo.cfg": write(tmp_path / "lumo.cfg", "echo configuration read\n"),
             "/EFI/BOOT/lumoenv": write(tmp_path / "lumoenv", block),
             **plugin_files(BUILD)}
    disk = make_esp_disk(tmp_path / "disk.img", files)

    first = tmp_path / "first"
    first.mkdir()
    with Machine(disk, first) as machine:
        machine.wait_for(PROMPT, BOOT_TIMEOUT)
        machine.command(f"set marker='{VALUE}'", PROMPT)
        assert machine.command("save_env marker", PROMPT)[1:] == []
        assert machine.command("list_env", PROMPT)[1:] == [f"marker={VALUE}"]

    raw = disk.read_bytes()
    assert raw.count(f"marker={VALUE}\n".encode()) == 1

    second = tmp_path / "second"
    second.mkdir()
    with Machine(disk, second) as machine:
        machine.wait_for(PROMPT, BOOT_TIMEOUT)
        assert machine.command("echo [$marker]", PROMPT)[1:] == ["[]"]
        assert machine.command("load_env", PROMPT)[1:] == []
        assert machine.command("echo [$marker]", PROMPT)[1:] == [f"[{VALUE}]"]

        listing = machine.command("fwhandles", PROMPT, timeout=120)[1:]
        assert listing[0].startswith("Handle ")
        # The boot disk's handle: its device path, then its protocols.
        assert "  block" in listing and "  device path" in listing
        assert any(line.startswith("  /") and line.endswith("/EndEntire") for line in listing)
