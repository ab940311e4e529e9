// <assert.h> of the libraries: a failed assertion stops the loader.
#undef assert
#ifdef NDEBUG
#define assert(e) ((void)0)
#else
#include <lumo/err.h>
#define assert(e) \
  ((e) ? (void)0 : lumo_fatal("%s:%d: assertion `%s' failed", __FILE__, __LINE__, #e))
#endif
