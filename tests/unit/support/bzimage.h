// Synthetic bzImage kernels for the Linux loader's tests: a setup header
// as a kernel build writes it, field by field changeable, followed by the
// setup sectors and a protected-mode part.
#ifndef LUMO_TESTS_SUPPORT_BZIMAGE_H
#define LUMO_TESTS_SUPPORT_BZIMAGE_H 1

#include <cstdint>
#include <string>
#include <vector>

struct BzImage {
  // The boot sector and setup_sects 512-byte sectors.
  std::vector<uint8_t> setup = std::vector<uint8_t>(28 * 512, 0);
  std::string prot_mode;

  explicit BzImage(uint16_t version, std::string prot = std::string(0x1234, 'K')) {
    prot_mode = std::move(prot);
    setup[0x1F1] = 27;
    u16(0x1FE, 0xAA55);
    setup[0x200] = 0xEB;
    setup[0x201] = 0x66; // the header ends at 0x268
    for (int i = 0; i < 4; i++)
      setup[0x202 + i] = uint8_t("HdrS"[i]);
    u16(0x206, version);
    setup[0x211] = 0x01;
    u32(0x214, 0x100000);
    u32(0x22C, 0x7FFFFFFF);
    u32(0x238, 0x7FF);
    u32(0x260, 0x100000);
  }
  BzImage &u8(size_t at, uint8_t v) {
    grow(at + 1);
    setup[at] = v;
    return *this;
  }
  BzImage &u16(size_t at, uint16_t v) {
    return u8(at, uint8_t(v)).u8(at + 1, uint8_t(v >> 8));
  }
  BzImage &u32(size_t at, uint32_t v) {
    return u16(at, uint16_t(v)).u16(at + 2, uint16_t(v >> 16));
  }
  // A relocatable kernel of that alignment and minimum.
  BzImage &relocatable(uint32_t pref, unsigned align, unsigned min_align) {
    return u32(0x230, 1U << align)
        .u8(0x234, 1)
        .u8(0x235, uint8_t(min_align))
        .u32(0x258, pref);
  }

  std::string file() const { return std::string(setup.begin(), setup.end()) + prot_mode; }

private:
  void grow(size_t n) {
    if (setup.size() < n)
      setup.resize(n, 0);
  }
};

#endif
