// Devices: an opened disk or an opened network connection.
#ifndef LUMO_DEVICE_H
#define LUMO_DEVICE_H 1

#include <lumo/disk.h>
#include <lumo/types.h>

LUMO_BEGIN_DECLS

// A network connection; its first field is the owned server name.
struct lumo_net;

struct lumo_device {
  struct lumo_disk *disk;
  struct lumo_net *net;
};
typedef struct lumo_device *lumo_device_t;

typedef int (*lumo_device_iterate_hook_t)(const char *name, void *data);

// Set by the network plug-in: opens a network device name, or nothing.
extern struct lumo_net *(*lumo_net_open)(const char *name);

// A missing name means the value of "root".
lumo_device_t lumo_device_open(const char *name);
lumo_err_t lumo_device_close(lumo_device_t device);
// Every disk and every partition; 1 when a hook call returned non-zero.
int lumo_device_iterate(lumo_device_iterate_hook_t hook, void *data);

LUMO_END_DECLS

#ifdef __cplusplus
#include <lumo/guard.h>

namespace lumo {
// An open device, closed when the scope ends.
using device_handle = handle<lumo_device, lumo_device_close>;
} // namespace lumo

static_assert(sizeof(struct lumo_device) == 8);
#endif

#endif
