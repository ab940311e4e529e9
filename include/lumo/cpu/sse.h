// Whether SSE instructions may run: the processor has them and, on the
// firmware, SSE is enabled, which UEFI promises for IA-32 (CR4.OSFXSR set,
// CR0.EM and CR0.TS clear) but which is checked rather than trusted: the
// loader never changes control registers.  Code using them may take
// XMM0-XMM7 without saving them: the IA-32 calling convention leaves them
// to the callee.
#ifndef LUMO_CPU_SSE_H
#define LUMO_CPU_SSE_H 1

#include <lumo/cpu/cpuid.h>

namespace lumo {

#if LUMO_TARGET_EFI
inline bool sse_enabled() {
  constexpr uint32_t cr0_em = 1U << 2, cr0_ts = 1U << 3, cr4_osfxsr = 1U << 9;
  uint32_t cr0, cr4;
  asm volatile("movl %%cr0, %0" : "=r"(cr0));
  asm volatile("movl %%cr4, %0" : "=r"(cr4));
  return !(cr0 & (cr0_em | cr0_ts)) && (cr4 & cr4_osfxsr);
}
#else
// A hosted process runs with SSE enabled by its operating system.
inline bool sse_enabled() { return true; }
#endif

// CPUID leaf 1 and the enabled state; the caller tests its feature bits.
inline bool sse_leaf1(cpuid_regs *leaf1) {
  if (!has_cpuid() || cpuid(0).eax < 1 || !sse_enabled())
    return false;
  *leaf1 = cpuid(1);
  return true;
}

// SSE2: CPUID leaf 1, EDX bit 26.
inline bool has_sse2() {
  constexpr uint32_t edx_sse2 = 1U << 26;
  cpuid_regs r;
  return sse_leaf1(&r) && (r.edx & edx_sse2);
}

// SSSE3: CPUID leaf 1, ECX bit 9.
inline bool has_ssse3() {
  constexpr uint32_t ecx_ssse3 = 1U << 9;
  cpuid_regs r;
  return sse_leaf1(&r) && (r.ecx & ecx_ssse3);
}

} // namespace lumo

#endif
