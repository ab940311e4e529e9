// The CPUID instruction, on processors that have it (the ID flag of
// EFLAGS can be toggled).  Inline: the kernel and plug-ins probing
// features each carry the few instructions.
#ifndef LUMO_CPU_CPUID_H
#define LUMO_CPU_CPUID_H 1

#include <lumo/types.h>

namespace lumo {

struct cpuid_regs {
  uint32_t eax, ebx, ecx, edx;
};

inline bool has_cpuid() {
  constexpr uint32_t eflags_id = 1U << 21;
  uint32_t before, after;
  asm volatile("pushfl\n\t"
               "pushfl\n\t"
               "popl %0\n\t"
               "movl %0, %1\n\t"
               "xorl %2, %0\n\t"
               "pushl %0\n\t"
               "popfl\n\t"
               "pushfl\n\t"
               "popl %0\n\t"
               "popfl"
               : "=&r"(after), "=&r"(before)
               : "i"(eflags_id)
               : "cc");
  return ((before ^ after) & eflags_id) != 0;
}

// Leaf and subleaf; only on a processor with has_cpuid().
inline cpuid_regs cpuid(uint32_t leaf, uint32_t subleaf = 0) {
  cpuid_regs r;
  asm volatile("cpuid"
               : "=a"(r.eax), "=b"(r.ebx), "=c"(r.ecx), "=d"(r.edx)
               : "a"(leaf), "c"(subleaf));
  return r;
}

} // namespace lumo

#endif
