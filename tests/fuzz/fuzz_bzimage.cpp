// bzImage headers from arbitrary bytes: the first 0x268 bytes are the
// header, the input's length is the file size.  A header that passes the
// checks must describe a layout the loader can fill without overrunning
// anything: the copied header inside the parameter block, the protected-mode
// part inside the file and inside the room reserved for the kernel.
#include <lumo/err.h>

#include <stdlib.h>

#include <vector>

#include "loader/i386/linux_internal.h"

using namespace lumo::bzimage;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < header_read_size)
    return 0;
  kernel_info info;
  lumo_errno = LUMO_ERR_NONE;
  if (check_header(data, size, "fuzz", &info) != LUMO_ERR_NONE)
    return 0;
  if (info.header_end < HEADER || info.header_end > params_size)
    abort();
  if (uint64_t(info.setup_size) + 512 + info.prot_file_size != size)
    abort();
  if (info.kernel_size < info.prot_file_size || info.kernel_space < info.kernel_size)
    abort();
  if (info.cmdline_max < 128 || info.cmdline_max > 0x80000)
    abort();
  std::vector<uint8_t> params(params_size, 0);
  fill_params(params.data(), info, 0x1000000, info.align);
  return 0;
}
