// Which of libgcrypt's processor-specific paths may run: the PCLMUL CRC
// needs SSE4.1 and PCLMULQDQ (CPUID leaf 1, ECX bits 19 and 1), and on the
// firmware it also needs SSE enabled by the firmware, which UEFI promises
// for IA-32 (CR4.OSFXSR set, CR0.EM and CR0.TS clear) but which is checked
// rather than trusted: the loader never changes control registers.  The
// code uses XMM0-XMM7, which the IA-32 calling convention leaves to the
// callee, so nothing is saved.
#include <lumo/cpu/cpuid.h>

#include "hwfeatures.h"

namespace {

constexpr uint32_t ecx_pclmul = 1U << 1;
constexpr uint32_t ecx_sse41 = 1U << 19;

unsigned int probed;
bool probe_done;
unsigned int disabled;

#if LUMO_TARGET_EFI
bool sse_enabled() {
  constexpr uint32_t cr0_em = 1U << 2, cr0_ts = 1U << 3, cr4_osfxsr = 1U << 9;
  uint32_t cr0, cr4;
  asm volatile("movl %%cr0, %0" : "=r"(cr0));
  asm volatile("movl %%cr4, %0" : "=r"(cr4));
  return !(cr0 & (cr0_em | cr0_ts)) && (cr4 & cr4_osfxsr);
}
#else
// A hosted process runs with SSE enabled by its operating system.
bool sse_enabled() { return true; }
#endif

unsigned int probe() {
  if (!lumo::has_cpuid() || lumo::cpuid(0).eax < 1 || !sse_enabled())
    return 0;
  const uint32_t ecx = lumo::cpuid(1).ecx;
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
