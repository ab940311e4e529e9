// A file of the file layer over the bytes of one input: reads come
// straight from them through a file system that can do nothing else, so
// the code under test sees exactly what the fuzzer gave.
#ifndef LUMO_TESTS_FUZZ_BYTE_FILE_H
#define LUMO_TESTS_FUZZ_BYTE_FILE_H 1

#include <lumo/file.h>

#include <stddef.h>
#include <stdint.h>

// A file of size bytes over data, from the heap; null when the heap is
// full.  data must outlive the file, which lumo_file_close frees.
lumo_file_t lumo_fuzz_byte_file(const uint8_t *data, size_t size);

#endif
