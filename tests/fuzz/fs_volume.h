// Arbitrary bytes as the volume of one file-system plug-in: label, UUID and
// time, then every directory walked and every file read through the
// driver's own operations, and one open of a named file through the file
// layer.  Afterwards the heap must be as full as before, or the fuzzer
// traps.  The walk is bounded so that one input stays quick: a hostile
// volume can nest a directory in itself, link names in loops and give
// files sizes beyond 4 GiB.
#ifndef LUMO_TESTS_FUZZ_FS_VOLUME_H
#define LUMO_TESTS_FUZZ_FS_VOLUME_H 1

#include <lumo/dl.h>

#include <stddef.h>
#include <stdint.h>

// init registers the plug-in's file system (called once); probe is the
// file the file layer opens, as "(vol)/..."
int lumo_fuzz_fs_volume(const uint8_t *data, size_t size, void (*init)(lumo_dl_t),
                        const char *probe);

#endif
