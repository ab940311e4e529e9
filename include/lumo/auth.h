// Users of normal mode: the user list, the password check that guards the
// command line, the entry editor and restricted menu entries, and the
// services by which password checkers register users.
#ifndef LUMO_AUTH_H
#define LUMO_AUTH_H 1

#include <lumo/err.h>
#include <lumo/types.h>

LUMO_BEGIN_DECLS

// A password checker: LUMO_ERR_NONE when password fits user, which the
// check then marks authenticated.  A checker never authenticates by
// itself: it is also run for names that no user bears, so that a wrong
// name takes as long as a wrong password, and must not let those in.  It
// looks at the whole of what it compares (lumo_crypto_memcmp over data of
// a fixed length).
typedef lumo_err_t (*lumo_auth_callback_t)(const char *user, const char *password,
                                           void *user_data);

// The longest user name the prompt takes.
#define LUMO_AUTH_NAME_MAX 1021

// Finds or makes the user and gives it the checker.  A name must be
// non-empty, at most LUMO_AUTH_NAME_MAX bytes and without the separators
// of a user list (white space , ; | &).  On failure nothing is added.
LUMO_EXPORT lumo_err_t lumo_auth_register_authentication(const char *user,
                                                         lumo_auth_callback_t callback,
                                                         void *user_data);
// Drops the checker; an authenticated user stays until deauthenticated.
LUMO_EXPORT lumo_err_t lumo_auth_unregister_authentication(const char *user);
LUMO_EXPORT lumo_err_t lumo_auth_authenticate(const char *user);
// Ends the authentication; a user without a checker is then forgotten.
LUMO_EXPORT lumo_err_t lumo_auth_deauthenticate(const char *user);

// LUMO_ERR_NONE when access is granted to the superusers and to the users
// of userlist (none: the superusers only), asking for a name and a
// password when no such user is authenticated yet; else
// LUMO_ERR_ACCESS_DENIED, after a delay that doubles with each failure in
// a row.
LUMO_EXPORT lumo_err_t lumo_auth_check_authentication(const char *userlist);

// The "authenticate" command, and the end of the user list.
void lumo_auth_init(void);
void lumo_auth_fini(void);

LUMO_END_DECLS

#endif
