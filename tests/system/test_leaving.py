"""The ways out of the loader on real firmware: halt, reboot, fwsetup, exit.

Each command ends the loader, so each has a boot of its own.  The ESP
carries the plug-ins and a lumo.cfg without entries, so normal mode opens
its command line, which loads each command's plug-in on first use.
"""

from lumo_qemu import Machine

BOOT_TIMEOUT = 120
STEP_TIMEOUT = 60
PROMPT = "lumo> "
BANNER = "Welcome to LUMO!"
# OVMF's boot manager names each boot option it starts; Boot0000 is its
# setup application, the later ones are the disks.
SETUP_STARTS = 'BdsDxe: loading Boot0000 "UiApp"'
DISK_STARTS = "BdsDxe: loading Boot0001"
# An entry of the setup's front page.
FRONT_PAGE = "Boot Maintenance Manager"


def type_at_prompt(machine, line):
    """Waits for the command line, types line; the stream offset before it."""
    machine.wait_for(PROMPT, BOOT_TIMEOUT)
    mark = machine.mark()
    machine.type_line(line)
    return mark


def test_halt_switches_the_machine_off(prompt_disk, tmp_path):
    # Resets restart the machine here, so only a power-off ends QEMU.
    with Machine(prompt_disk, tmp_path, reboot=True) as m:
        type_at_prompt(m, "halt")
        assert m.wait_exit(STEP_TIMEOUT) == 0
        assert m.resets() == 0


def test_reboot_starts_the_firmware_and_the_loader_again(prompt_disk, tmp_path):
    with Machine(prompt_disk, tmp_path, reboot=True) as m:
        mark = type_at_prompt(m, "reboot")
        after = m.wait_for(DISK_STARTS, BOOT_TIMEOUT, since=mark)
        m.wait_for(BANNER, BOOT_TIMEOUT, since=after)
        assert m.resets() == 1


def test_fwsetup_restarts_into_the_firmware_setup(prompt_disk, tmp_path):
    with Machine(prompt_disk, tmp_path, reboot=True) as m:
        mark = type_at_prompt(m, "fwsetup")
        m.wait_for(SETUP_STARTS, BOOT_TIMEOUT, since=mark)
        m.wait_for_screen(FRONT_PAGE, STEP_TIMEOUT)
        assert m.resets() == 1
        # The firmware went to its setup instead of booting the disk.
        assert DISK_STARTS not in m.text(mark)


def test_exit_hands_the_machine_back_to_the_boot_manager(prompt_disk, tmp_path):
    # Without reboot a reset would end QEMU: what follows comes from the
    # same start of the firmware, whose boot manager goes on with its next
    # option, the setup.
    with Machine(prompt_disk, tmp_path) as m:
        mark = type_at_prompt(m, "exit")
        m.wait_for(SETUP_STARTS, STEP_TIMEOUT, since=mark)
        m.wait_for_screen(FRONT_PAGE, STEP_TIMEOUT)
        assert BANNER not in m.text(mark)
