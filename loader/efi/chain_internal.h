// Pieces of the chainloader that work on bytes alone: the image inside a
// fat binary, the file path handed to the firmware, the load options and
// the text of a started image's exit data.
#ifndef LUMO_LOADER_EFI_CHAIN_INTERNAL_H
#define LUMO_LOADER_EFI_CHAIN_INTERNAL_H 1

#include <lumo/efi/api.h>
#include <lumo/types.h>

namespace lumo::chain {

// Where the image lies inside the file that was read.
struct stretch {
  uint32_t offset;
  uint32_t size;
};

// The 32-bit x86 image of a fat binary, or the whole file when it is not
// one.  name is the file's name for the messages.
lumo_err_t select_image(const uint8_t *file, uint32_t size, const char *name,
                        stretch *image);

// device's path with its end node replaced by two file-path nodes for the
// name part of filename (directory, last component) and a new end node.
// Owned by the caller; none with the error raised.
efi_device_path_t *build_file_path(const efi_device_path_t *device, const char *filename);

// The words joined by single spaces with a NUL, each byte one UTF-16 unit
// by sign extension; *bytes gets the buffer's size.  none when memory is
// short.
uint16_t *make_load_options(int count, char **words, uint32_t *bytes);

// Raises LUMO_ERR_BAD_OS with the exit data's text as the message.
lumo_err_t raise_exit_data(const efi_char16_t *data, efi_uintn_t bytes);

} // namespace lumo::chain

#endif
