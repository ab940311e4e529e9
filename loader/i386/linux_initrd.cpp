// The initial ramdisk: parts in argument order, each at a multiple of 4
// bytes.  A run of consecutive "newc:NAME:FILE" parts forms one newc cpio
// archive (member entries, the directories they need, a trailer), so that
// files can be added to a kernel's ramdisk without rebuilding it.  Both
// passes make the same decisions from the same names: the measured size is
// exactly what is written.
#include <lumo/err.h>
#include <lumo/file.h>
#include <lumo/guard.h>
#include <lumo/initrd.h>
#include <lumo/loader.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/safemath.h>

#include "linux_internal.h"

namespace {

constexpr char newc_prefix[] = "newc:";
constexpr lumo_size_t newc_prefix_len = sizeof newc_prefix - 1;
constexpr char trailer_name[] = "TRAILER!!!";
constexpr lumo_size_t header_size = 110;
constexpr uint32_t mode_directory = 0x41FF; // 040777
constexpr uint32_t mode_file = 0x81FF;      // 0100777

constexpr uint32_t align4(uint32_t v) { return (v + 3) & ~3U; }

// The bytes an entry with a name of name_len bytes occupies.
uint32_t entry_size(lumo_size_t name_len) { return align4(header_size + name_len + 1); }

lumo_err_t overflow() {
  return lumo_error(LUMO_ERR_OUT_OF_RANGE, "overflow is detected");
}

// One directory already given an entry in this archive run.
struct dir_node {
  char *name;
  dir_node *next;
  dir_node *child;
};

// Without recursion: a member name may be any number of directories deep.
// Each node's children are spliced in after it before it is freed, so every
// node is walked over once as a child and freed once.
void free_tree(dir_node *node) {
  while (node) {
    if (dir_node *child = node->child) {
      dir_node *last = child;
      while (last->next)
        last = last->next;
      last->next = node->next;
      node->next = child;
    }
    dir_node *next = node->next;
    lumo_free(node->name);
    lumo_free(node);
    node = next;
  }
}

// What a pass does with the archive structure: measure adds sizes, write
// emits entries.
class archive_pass {
public:
  explicit archive_pass(uint8_t *target) : base_(target) {}
  archive_pass(const archive_pass &) = delete;
  archive_pass &operator=(const archive_pass &) = delete;
  ~archive_pass() { end_run(); }

  uint32_t size() const { return pos_; }
  bool run_open() const { return run_open_; }

  lumo_err_t pad() {
    uint32_t to = align4(pos_);
    if (to < pos_)
      return overflow();
    if (base_)
      lumo_memset(base_ + pos_, 0, to - pos_);
    pos_ = to;
    return LUMO_ERR_NONE;
  }

  lumo_err_t member(const char *name, uint64_t file_size) {
    run_open_ = true;
    lumo_err_t err = directories(name);
    if (err != LUMO_ERR_NONE)
      return err;
    return entry(name, lumo_strlen(name), mode_file, uint32_t(file_size));
  }

  lumo_err_t trailer() {
    lumo_err_t err = entry(trailer_name, sizeof trailer_name - 1, 0, 0);
    end_run();
    return err;
  }

  lumo_err_t data(uint64_t size) {
    if (size > LUMO_UINT32_MAX || lumo::add_overflow(pos_, uint32_t(size), &pos_))
      return overflow();
    return LUMO_ERR_NONE;
  }
  uint8_t *here() const { return base_ + pos_; }

private:
  void end_run() {
    free_tree(tree_);
    tree_ = nullptr;
    run_open_ = false;
  }

  lumo_err_t entry(const char *name, lumo_size_t name_len, uint32_t mode,
                   uint32_t file_size) {
    uint32_t total = entry_size(name_len);
    uint32_t end;
    if (lumo::add_overflow(pos_, total, &end))
      return overflow();
    if (base_) {
      char *p = reinterpret_cast<char *>(base_ + pos_);
      // Each field is 8 hexadecimal digits.
      lumo_snprintf(p, header_size + 1,
                    "070701%08x%08x%08x%08x%08x%08x%08x%08x%08x%08x%08x%08x%08x", 0U,
                    mode, 0U, 0U, 1U, 0U, file_size, 0U, 0U, 0U, 0U,
                    unsigned(name_len + 1), 0U);
      lumo_memmove(p + header_size, name, name_len);
      lumo_memset(p + header_size + name_len, 0, total - header_size - name_len);
    }
    pos_ = end;
    return LUMO_ERR_NONE;
  }

  // Entries for the directories of name that this run has not had yet,
  // parents first.  The last component is the member itself.
  lumo_err_t directories(const char *name) {
    dir_node **level = &tree_;
    const char *p = name;
    for (;;) {
      while (*p == '/')
        p++;
      const char *start = p;
      while (*p && *p != '/')
        p++;
      if (!*p)
        return LUMO_ERR_NONE;
      lumo_size_t len = lumo_size_t(p - start);
      dir_node *node = *level;
      while (node && !(lumo_strlen(node->name) == len &&
                       lumo_memcmp(node->name, start, len) == 0))
        node = node->next;
      if (!node) {
        node = static_cast<dir_node *>(lumo_zalloc(sizeof(dir_node)));
        if (!node)
          return lumo_errno;
        node->name = lumo_strndup(start, len);
        if (!node->name) {
          lumo_free(node);
          return lumo_errno;
        }
        node->next = *level;
        *level = node;
        if (base_)
          lumo_dprintf("linux", "Creating directory %s, %s\n", name, p);
        lumo_err_t err = entry(name, lumo_size_t(p - name), mode_directory, 0);
        if (err != LUMO_ERR_NONE)
          return err;
      }
      level = &node->child;
    }
  }

  uint8_t *base_;
  uint32_t pos_ = 0;
  bool run_open_ = false;
  dir_node *tree_ = nullptr;
};

// The member name of a "newc:NAME:FILE" argument and where FILE starts;
// false for a plain part.
bool split_newc(const char *arg, const char **name, lumo_size_t *name_len,
                const char **file) {
  if (lumo_strncmp(arg, newc_prefix, newc_prefix_len) != 0)
    return false;
  const char *rest = arg + newc_prefix_len;
  const char *colon = lumo_strchr(rest, ':');
  if (!colon)
    return false;
  while (*rest == '/')
    rest++;
  *name = rest;
  *name_len = lumo_size_t(colon - rest);
  *file = colon + 1;
  return true;
}

// An archive still open at the end gets its padding and trailer.
lumo_err_t end_archive(archive_pass &pass) {
  if (!pass.run_open())
    return LUMO_ERR_NONE;
  lumo_err_t err = pass.pad();
  return err != LUMO_ERR_NONE ? err : pass.trailer();
}

} // namespace

LUMO_EXTERN_C lumo_err_t lumo_initrd_init(int argc, char *argv[],
                                          lumo_initrd_context *ctx) {
  ctx->nfiles = 0;
  ctx->size = 0;
  ctx->components = static_cast<lumo_initrd_component *>(
      lumo_calloc(lumo_size_t(argc), sizeof(lumo_initrd_component)));
  if (!ctx->components)
    return lumo_errno;
  // A failed init leaves every part closed.
  lumo::scope_guard close_parts([ctx] { lumo_initrd_close(ctx); });

  archive_pass pass(nullptr);
  for (int i = 0; i < argc; i++) {
    lumo_initrd_component *part = &ctx->components[i];
    lumo_err_t err = pass.pad();
    if (err != LUMO_ERR_NONE)
      return err;

    const char *name;
    lumo_size_t name_len;
    const char *filename = argv[i];
    if (split_newc(argv[i], &name, &name_len, &filename)) {
      part->newc_name = lumo_strndup(name, name_len);
      if (!part->newc_name)
        return lumo_errno;
    } else if (pass.run_open()) {
      err = pass.trailer();
      if (err != LUMO_ERR_NONE)
        return err;
    }

    part->file = lumo_file_open(filename, LUMO_FILE_TYPE_LINUX_INITRD |
                                              LUMO_FILE_TYPE_NO_DECOMPRESS);
    if (!part->file) {
      lumo_free(part->newc_name);
      part->newc_name = nullptr;
      return lumo_errno;
    }
    ctx->nfiles++;
    part->size = part->file->size;

    if (part->newc_name) {
      if (part->size > LUMO_UINT32_MAX)
        return overflow();
      err = pass.member(part->newc_name, part->size);
      if (err != LUMO_ERR_NONE)
        return err;
    }
    err = pass.data(part->size);
    if (err != LUMO_ERR_NONE)
      return err;
  }

  if (lumo_err_t err = end_archive(pass))
    return err;
  ctx->size = pass.size();
  close_parts.disarm();
  return LUMO_ERR_NONE;
}

LUMO_EXTERN_C uint32_t lumo_get_initrd_size(lumo_initrd_context *ctx) {
  return ctx->size;
}

LUMO_EXTERN_C lumo_err_t lumo_initrd_load(lumo_initrd_context *ctx, char *argv[],
                                          void *target) {
  // A failed load leaves every part closed.
  lumo::scope_guard close_parts([ctx] { lumo_initrd_close(ctx); });
  archive_pass pass(static_cast<uint8_t *>(target));
  for (int i = 0; i < ctx->nfiles; i++) {
    lumo_initrd_component *part = &ctx->components[i];
    lumo_err_t err = pass.pad();
    if (err == LUMO_ERR_NONE && part->newc_name)
      err = pass.member(part->newc_name, part->size);
    else if (err == LUMO_ERR_NONE && pass.run_open())
      err = pass.trailer();
    if (err != LUMO_ERR_NONE)
      return err;

    lumo::load_progress progress(part->file, ctx->quiet);
    if (!lumo::bzimage::read_full(part->file, pass.here(), part->size)) {
      if (lumo_errno == LUMO_ERR_NONE)
        lumo_error(LUMO_ERR_FILE_READ_ERROR, "premature end of file %s", argv[i]);
      return lumo_errno;
    }
    err = pass.data(part->size);
    if (err != LUMO_ERR_NONE)
      return err;
  }
  if (lumo_err_t err = end_archive(pass))
    return err;
  close_parts.disarm();
  return LUMO_ERR_NONE;
}

LUMO_EXTERN_C void lumo_initrd_close(lumo_initrd_context *ctx) {
  if (!ctx->components)
    return;
  for (int i = 0; i < ctx->nfiles; i++) {
    lumo_free(ctx->components[i].newc_name);
    lumo::saved_error keep;
    lumo_file_close(ctx->components[i].file);
  }
  lumo_free(ctx->components);
  ctx->components = nullptr;
  ctx->nfiles = 0;
}
