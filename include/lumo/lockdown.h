// Lockdown: enforced from start-up when Secure Boot is on, never lifted.
#ifndef LUMO_LOCKDOWN_H
#define LUMO_LOCKDOWN_H 1

#include <lumo/types.h>

LUMO_BEGIN_DECLS

// Sets the flag, registers the lockdown verifier and exports
// lockdown=y.
void lumo_lockdown(void);
// 1 once lockdown is enforced, else 0.
int lumo_is_lockdown(void);

LUMO_END_DECLS

#endif
