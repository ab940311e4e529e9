// The unsqueeze plug-in: gzip files (RFC 1952) read as if stored plain,
// through filter slot 1 of the file layer, and two whole-buffer decoders.
#ifndef LUMO_UNSQUEEZE_H
#define LUMO_UNSQUEEZE_H 1

#include <lumo/types.h>

LUMO_BEGIN_DECLS

// Delivers size bytes of the data decompressed from a zlib stream
// (RFC 1950) or a raw DEFLATE stream (RFC 1951), starting at the
// decompressed offset; no checksum is verified.  The count delivered,
// which is size, or -1 with the error set (the stream holds less data).
LUMO_EXPORT lumo_ssize_t lumo_zlib_decompress(const void *input, lumo_size_t input_size,
                                              uint64_t offset, void *output,
                                              lumo_size_t size);
LUMO_EXPORT lumo_ssize_t lumo_deflate_decompress(const void *input,
                                                 lumo_size_t input_size, uint64_t offset,
                                                 void *output, lumo_size_t size);

LUMO_END_DECLS

#endif
