// musl's internal <locale_impl.h> as regerror uses it: messages are not
// translated, so a message is its own translation.
#ifndef LUMO_SHIM_MUSL_LOCALE_IMPL_H
#define LUMO_SHIM_MUSL_LOCALE_IMPL_H 1

#define LCTRANS_CUR(msg) (msg)

#endif
