// The initial ramdisk builder of the Linux loader: files joined in
// argument order, "newc:NAME:FILE" arguments wrapped as members of newc
// cpio archives.  Measured first, so that the image can be placed, then
// written in one pass.
//
// Order of calls: lumo_initrd_init, lumo_get_initrd_size, lumo_initrd_load,
// lumo_initrd_close (after a successful init, on every path).
#ifndef LUMO_INITRD_H
#define LUMO_INITRD_H 1

#include <lumo/file.h>
#include <lumo/types.h>

LUMO_BEGIN_DECLS

struct lumo_initrd_component {
  lumo_file_t file;
  char *newc_name; // the archive member name, or none for a plain file
  uint64_t size;   // the file's size when it was opened
};

// Owned by the caller, usually on its stack.
struct lumo_initrd_context {
  int nfiles; // parts opened
  struct lumo_initrd_component *components;
  uint32_t size; // the whole image
  int quiet;     // no progress line while the parts are read
};

// Opens every part and measures the image; on failure every part is
// closed.
LUMO_EXPORT lumo_err_t lumo_initrd_init(int argc, char *argv[],
                                        struct lumo_initrd_context *ctx);
LUMO_EXPORT uint32_t lumo_get_initrd_size(struct lumo_initrd_context *ctx);
// Writes exactly the measured size at target; argv names the parts in
// messages.  On failure every part is closed.
LUMO_EXPORT lumo_err_t lumo_initrd_load(struct lumo_initrd_context *ctx, char *argv[],
                                        void *target);
// Closes the parts; a second call does nothing.
LUMO_EXPORT void lumo_initrd_close(struct lumo_initrd_context *ctx);

LUMO_END_DECLS

#endif
