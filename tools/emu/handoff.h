// What the loader was about to start when it left the firmware's boot
// services: the Linux loader has assembled the kernel's boot parameters
// (the boot protocol's zero page, "HdrS" at 0x202), with the command line a
// few pages behind them and the initial ramdisk's size, in firmware memory
// before it asks to leave.  The host cannot run the
// kernel, so the emulator reports these and ends the run there.
#ifndef LUMO_EMU_HANDOFF_H
#define LUMO_EMU_HANDOFF_H

#include <cstdint>
#include <optional>
#include <string>

struct emu_linux_handoff {
  std::string kernel;       // the file, as BOOT_IMAGE= names it
  std::string command_line; // the whole line, BOOT_IMAGE= included
  uint16_t protocol;        // the header's version, 0x20f for 2.15
  uint32_t entry;           // code32_start
  uint32_t initrd_size;     // 0 without one
};

// Looks for the boot parameters in [base, base + size).
std::optional<emu_linux_handoff> emu_find_linux_handoff(const uint8_t *base,
                                                        uint32_t size);

// One line: the kernel, its protocol, the command line and the initrd.
std::string emu_describe_handoff(const emu_linux_handoff &h);

#endif
