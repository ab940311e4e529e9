// The search shared by locbypath, locbyname and locbyid.  Each of them
// instantiates locby_search with its own policy and so gets its own copy of
// the routine, its command and its cache.
#ifndef LUMO_COMMANDS_LOCBY_SEARCH_H
#define LUMO_COMMANDS_LOCBY_SEARCH_H 1

#include <lumo/command.h>
#include <lumo/device.h>
#include <lumo/disk.h>
#include <lumo/env.h>
#include <lumo/err.h>
#include <lumo/fs.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/partition.h>

namespace {

// What sets one search kind apart from the others.
struct locby_policy {
  const char *command;
  const char *description;
  // Whether the device holds what the key names.
  bool (*match)(const char *device, const char *key);
  // Whether two keys name the same thing, for the cache.
  bool (*same_key)(const char *a, const char *b);
};

// First device found for a key, newest first; both strings owned.
struct cache_entry {
  cache_entry *next;
  char *key;
  char *device;
};

// Names already tried in a call without a variable, so that a device
// reached as cached entry, as hint and again in the iteration is printed
// once.
struct tried_name {
  tried_name *next;
  char *name;
};

struct search_ctx {
  const char *key;
  const char *var;
  int no_floppy;
  char **hints;
  unsigned nhints;
  unsigned count;
  bool from_cache;
  tried_name *tried;
};

struct partition_walk {
  search_ctx *ctx;
  const char *disk;
  bool stop;
};

template <const locby_policy &policy> class locby_search {
public:
  // The search behind the command, also called by the search plug-in.
  static lumo_err_t routine(const char *key, const char *var, int no_floppy, char **hints,
                            unsigned nhints) {
    search_ctx ctx = {key, var, no_floppy, hints, nhints, 0, false, nullptr};
    if (var) {
      // Only the file systems already loaded first: loading every driver to
      // look at a device the loaded ones already recognise costs time.
      int (*autoload)(void) = lumo_fs_autoload_hook;
      lumo_fs_autoload_hook = nullptr;
      run_search(ctx);
      lumo_fs_autoload_hook = autoload;
      if (lumo_errno || ctx.count)
        return lumo_errno;
    }
    run_search(ctx);
    forget_tried(ctx);
    if (!lumo_errno && ctx.count == 0)
      return lumo_error(LUMO_ERR_FILE_NOT_FOUND, "no such device: %s", key);
    return lumo_errno;
  }

  static void register_command() {
    registered = lumo_register_command(policy.command, command_fn,
                                       "NAME [VARIABLE] [HINTS]", policy.description);
  }

  static void unregister_command() {
    if (registered)
      lumo_unregister_command(registered);
    registered = nullptr;
    while (cache_entry *e = cache) {
      cache = e->next;
      free_entry(e);
    }
  }

private:
  static inline constinit cache_entry *cache = nullptr;
  static inline constinit lumo_command_t registered = nullptr;

  static void free_entry(cache_entry *e) {
    lumo_free(e->key);
    lumo_free(e->device);
    lumo_free(e);
  }

  static bool already_tried(search_ctx &ctx, const char *name) {
    if (ctx.var)
      return false;
    for (tried_name *t = ctx.tried; t; t = t->next)
      if (lumo_strcmp(t->name, name) == 0)
        return true;
    auto *t = static_cast<tried_name *>(lumo_malloc(sizeof(tried_name)));
    if (t) {
      t->name = lumo_strdup(name);
      if (t->name) {
        t->next = ctx.tried;
        ctx.tried = t;
      } else {
        lumo_free(t);
      }
    }
    lumo_errno = LUMO_ERR_NONE;
    return false;
  }

  static void forget_tried(search_ctx &ctx) {
    while (tried_name *t = ctx.tried) {
      ctx.tried = t->next;
      lumo_free(t->name);
      lumo_free(t);
    }
  }

  // Whether the search ends here: on a match with a variable to set, or at
  // the first floppy when floppies are skipped.
  static bool try_device(search_ctx &ctx, const char *name) {
    if (ctx.no_floppy && name[0] == 'f' && name[1] == 'd' && name[2] >= '0' &&
        name[2] <= '9') {
      lumo_errno = LUMO_ERR_NONE;
      return true;
    }
    if (already_tried(ctx, name))
      return false;
    bool matched = policy.match(name, ctx.key);
    if (matched) {
      if (!ctx.from_cache && ctx.count == 0) {
        auto *e = static_cast<cache_entry *>(lumo_zalloc(sizeof(cache_entry)));
        if (e) {
          e->key = lumo_strdup(ctx.key);
          e->device = lumo_strdup(name);
          if (e->key && e->device) {
            e->next = cache;
            cache = e;
          } else {
            free_entry(e);
          }
        }
      }
      ctx.count++;
      if (ctx.var)
        lumo_env_set(ctx.var, name);
      else
        lumo_printf(" %s", name);
    }
    lumo_errno = LUMO_ERR_NONE;
    return matched && ctx.var;
  }

  static int try_partition(lumo_disk_t, const struct lumo_partition *partition,
                           void *data) {
    auto *walk = static_cast<partition_walk *>(data);
    char *part = lumo_partition_get_name(partition);
    if (!part)
      return 0;
    char *name = lumo_xasprintf("%s,%s", walk->disk, part);
    lumo_free(part);
    if (!name)
      return 0;
    walk->stop = try_device(*walk->ctx, name);
    lumo_free(name);
    return walk->stop;
  }

  static bool try_hint(search_ctx &ctx, char *hint) {
    lumo_size_t len = lumo_strlen(hint);
    if (len == 0)
      return false;
    bool subpartitions = hint[len - 1] == ',';
    if (subpartitions)
      hint[len - 1] = 0;
    bool stop = try_device(ctx, hint);
    if (!stop && subpartitions) {
      lumo_device_t dev = lumo_device_open(hint);
      if (dev) {
        if (dev->disk) {
          partition_walk walk = {&ctx, hint, false};
          lumo_partition_iterate(dev->disk, try_partition, &walk);
          stop = walk.stop;
        }
        lumo_device_close(dev);
      }
      lumo_errno = LUMO_ERR_NONE;
    }
    if (subpartitions)
      hint[len - 1] = ',';
    return stop;
  }

  static int iterate_hook(const char *name, void *data) {
    return try_device(*static_cast<search_ctx *>(data), name);
  }

  static void run_search(search_ctx &ctx) {
    for (cache_entry **p = &cache; *p; p = &(*p)->next) {
      if (!policy.same_key((*p)->key, ctx.key))
        continue;
      ctx.from_cache = true;
      bool stop = try_device(ctx, (*p)->device);
      ctx.from_cache = false;
      if (stop)
        return;
      if (ctx.count == 0) {
        cache_entry *stale = *p;
        *p = stale->next;
        free_entry(stale);
      }
      break;
    }
    for (unsigned i = 0; i < ctx.nhints; i++)
      if (try_hint(ctx, ctx.hints[i]))
        return;
    lumo_device_iterate(iterate_hook, &ctx);
  }

  static lumo_err_t command_fn(lumo_command_t, int argc, char **argv) {
    if (argc < 1)
      return lumo_error(LUMO_ERR_BAD_ARGUMENT, "one argument expected");
    return routine(argv[0], argc > 1 ? argv[1] : nullptr, 0,
                   argc > 2 ? argv + 2 : nullptr, argc > 2 ? unsigned(argc - 2) : 0);
  }
};

} // namespace

#endif
