// Turning the linked kernel ELF into a PE32 EFI application.
#ifndef LUMO_TOOLS_PE_IMAGE_H
#define LUMO_TOOLS_PE_IMAGE_H

#include <cstdint>
#include <string>
#include <vector>

namespace mkimage {

// Builds the PE32 image from the kernel ELF (linked with its relocations
// kept) and the module-info block, which becomes the section "mods".
// Returns false with a message in error when the ELF is not usable.
bool build_pe_image(const std::vector<uint8_t> &elf, const std::vector<uint8_t> &mods,
                    std::vector<uint8_t> &out, std::string &error);

} // namespace mkimage

#endif
