// Device paths out of arbitrary bytes.  A path has no size of its own, so
// the bytes are shaped into one: a node running past them is cut to what
// is left, a header that does not fit is dropped, a node whose length is
// below 4 stays with everything after it (for the readers to stop at), and
// an end node is appended.  The rest of each node is left as it came.
#ifndef LUMO_TESTS_FUZZ_DEVICE_PATH_SHAPE_H
#define LUMO_TESTS_FUZZ_DEVICE_PATH_SHAPE_H 1

#include <stddef.h>
#include <stdint.h>

#include <vector>

std::vector<uint8_t> lumo_fuzz_shape_device_path(const uint8_t *data, size_t size);

#endif
