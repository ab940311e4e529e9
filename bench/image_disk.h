// What the host benchmarks share: a heap, a monotonic clock, and a
// read-only disk "img0" over an image file read with pread, so that the
// difference to a plain pread of the same bytes is what the layers cost.
#ifndef LUMO_BENCH_IMAGE_DISK_H
#define LUMO_BENCH_IMAGE_DISK_H

#include <cstdint>

// Adds a 128 MiB heap region.  False when the memory cannot be mapped.
bool bench_heap_init();

// Opens the image and registers the disk driver; false with a message on
// stderr when the image cannot be opened.
bool bench_image_open(const char *path);
int bench_image_fd();
uint64_t bench_image_bytes(); // whole 512-byte sectors only

double bench_now(); // seconds

#endif
