// Which of libgcrypt's processor-specific paths may run: the PCLMUL CRC
// needs SSE4.1 and PCLMULQDQ (CPUID leaf 1, ECX bits 19 and 1) with SSE
// enabled (lumo/cpu/sse.h).
#include <lumo/cpu/sse.h>

#include "hwfeatures.h"

namespace {

constexpr uint32_t ecx_pclmul = 1U << 1;
constexpr uint32_t ecx_sse41 = 1U << 19;

unsigned int probed;
bool probe_done;
unsigned int disabled;

unsigned int probe() {
  lumo::cpuid_regs leaf1;
  if (!lumo::sse_leaf1(&leaf1))
    return 0;
  const uint32_t ecx = leaf1.ecx;
  unsigned int features = 0;
  if (ecx & ecx_sse41)
    features |= HWF_INTEL_SSE4_1;
  if (ecx & ecx_pclmul)
    features |= HWF_INTEL_PCLMUL;
  return features;
}

} // namespace

unsigned int _gcry_get_hw_features(void) {
  if (!probe_done) {
    probed = probe();
    probe_done = true;
  }
  return probed & ~disabled;
}

void _gcry_set_disabled_hw_features(unsigned int features) { disabled = features; }
