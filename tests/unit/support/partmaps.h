// Registers the two partition-map plug-ins while in scope, in start-up
// order: msdos first, so that gpt is asked first.
#ifndef LUMO_TESTS_SUPPORT_PARTMAPS_H
#define LUMO_TESTS_SUPPORT_PARTMAPS_H 1

#include <lumo/dl.h>

LUMO_EXTERN_C void lumo_mod_init_mbrslice(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_fini_mbrslice(void);
LUMO_EXTERN_C void lumo_mod_init_guidslice(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_fini_guidslice(void);

class PartMaps {
public:
  PartMaps() {
    lumo_mod_init_mbrslice(nullptr);
    lumo_mod_init_guidslice(nullptr);
  }
  ~PartMaps() {
    lumo_mod_fini_guidslice();
    lumo_mod_fini_mbrslice();
  }
  PartMaps(const PartMaps &) = delete;
  PartMaps &operator=(const PartMaps &) = delete;
};

#endif
