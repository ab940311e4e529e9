// Resolving an absolute path to a driver node: ".", "..", symbolic links
// (at most LUMO_PATHWALK_MAX_SYMLINKS per lookup) and the final type check.
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/pathwalk.h>

namespace {

// One directory on the way down; the bottom element holds the root.
struct element {
  element *parent;
  // Owned by the element unless it is the walk's root, which stays the caller's.
  void *node;
  int type;
};

struct walk {
  const char *path; // as given, for messages
  void *root;
  // Counts over the whole lookup, nested targets included, and is never reset; this bounds the
  // recursion between follow_symlink and walk_path.
  int symlinks;
  element *top;
  // The entry points set either iterate_dir or lookup_file and leave the other null;
  // find_component picks by that.
  lumo_pathwalk_iterate_dir_t iterate_dir;
  lumo_pathwalk_lookup_file_t lookup_file;
  lumo_pathwalk_read_symlink_t read_symlink;
};

// The node of a failed push is freed, as every node handed over is ours.
lumo_err_t push(walk *w, void *node, int type) {
  auto *e = static_cast<element *>(lumo_malloc(sizeof(element)));
  if (!e) {
    if (node != w->root)
      lumo_free(node);
    return lumo_errno;
  }
  e->parent = w->top;
  e->node = node;
  e->type = type;
  w->top = e;
  return LUMO_ERR_NONE;
}

// The stack must not be empty. The root is told apart by its pointer, so it survives even when its
// element goes.
void pop(walk *w) {
  element *e = w->top;
  w->top = e->parent;
  if (e->node != w->root)
    lumo_free(e->node);
  lumo_free(e);
}

void empty(walk *w) {
  while (w->top)
    pop(w);
}

bool is_root_element(const walk *w) { return !w->top->parent; }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Folding covers ASCII letters only. The loop stops at the shorter name's end, so the last
// comparison is what tells "boot" from "boot2".
bool names_equal(const char *a, const char *b, bool fold) {
  for (; *a && *b; a++, b++)
    if (fold ? ascii_lower(*a) != ascii_lower(*b) : *a != *b)
      return false;
  return *a == *b;
}

struct match {
  const char *name;
  void *node;
  int type;
};

// Owns each node it is given: a rejected one is freed here, a match passes to find_component
// through data.
int match_entry(const char *name, int type, void *node, void *data) {
  auto *m = static_cast<match *>(data);
  if ((type & ~LUMO_PATHWALK_CASE_INSENSITIVE) == LUMO_PATHWALK_UNKNOWN ||
      !names_equal(name, m->name, type & LUMO_PATHWALK_CASE_INSENSITIVE)) {
    lumo_free(node);
    return 0;
  }
  m->node = node;
  m->type = type;
  return 1;
}

// A missing name can come back as success with *found null, which walk_path turns into its "not
// found" error.
lumo_err_t find_component(walk *w, const char *name, void **found, int *type) {
  *found = nullptr;
  if (w->lookup_file)
    return w->lookup_file(w->top->node, name, found, type);
  match m = {name, nullptr, 0};
  w->iterate_dir(w->top->node, match_entry, &m);
  // lumo_errno separates a directory that could not be read from one that merely lacks the name.
  if (!m.node)
    return lumo_errno;
  *found = m.node;
  *type = m.type;
  return LUMO_ERR_NONE;
}

lumo_err_t walk_path(walk *w, char *path);

// Replaces the link on top of the stack with what its target leads to, so walk_path can go on with
// the rest of its own path.
lumo_err_t follow_symlink(walk *w) {
  if (++w->symlinks > LUMO_PATHWALK_MAX_SYMLINKS)
    return lumo_error(LUMO_ERR_SYMLINK_LOOP, "too deep nesting of symlinks");
  // The target has to be read before the link is popped, as popping frees its node.
  char *target = w->read_symlink(w->top->node);
  if (!target)
    return lumo_errno;
  if (target[0] == '/') {
    empty(w);
    if (push(w, w->root, LUMO_PATHWALK_DIR) != LUMO_ERR_NONE) {
      lumo_free(target);
      return lumo_errno;
    }
  } else {
    // A relative target starts in the directory holding the link: for /a/b/l with target "../c",
    // popping l leaves b, ".." leaves a, and the result is /a/c.
    pop(w);
  }
  lumo_err_t err = walk_path(w, target);
  lumo_free(target);
  return err;
}

// Walks path (modified in place) from the directory on top of the stack.
lumo_err_t walk_path(walk *w, char *path) {
  for (;;) {
    while (*path == '/')
      path++;
    if (!*path)
      return LUMO_ERR_NONE;
    char *name = path;
    while (*path && *path != '/')
      path++;
    // Ends the name in place and steps past the slash, so path already points at the rest.
    if (*path)
      *path++ = 0;

    // Tested before "." and ".." are handled, so "/file/.." fails instead of resolving to the
    // root.
    if (w->top->type != LUMO_PATHWALK_DIR)
      return lumo_error(LUMO_ERR_BAD_FILE_TYPE, "not a directory");
    if (lumo_strcmp(name, ".") == 0)
      continue;
    if (lumo_strcmp(name, "..") == 0) {
      // At the root ".." stays put, which also keeps the stack from running empty.
      if (!is_root_element(w))
        pop(w);
      continue;
    }

    void *found = nullptr;
    int type = LUMO_PATHWALK_UNKNOWN;
    lumo_err_t err = find_component(w, name, &found, &type);
    if (err != LUMO_ERR_NONE)
      return err;
    // The message uses the path as given, because the working copy has been cut up and may be a
    // link's target.
    if (!found)
      return lumo_error(LUMO_ERR_FILE_NOT_FOUND, "file `%s' not found", w->path);
    // The case flag is dropped so that the plain comparisons of type, here and in find, hold.
    if (push(w, found, type & ~LUMO_PATHWALK_CASE_INSENSITIVE) != LUMO_ERR_NONE)
      return lumo_errno;
    // Links are followed in the last component too. Without a read_symlink callback the link
    // itself stays on top as an ordinary node that is not a directory.
    if (w->top->type == LUMO_PATHWALK_SYMLINK && w->read_symlink &&
        follow_symlink(w) != LUMO_ERR_NONE)
      return lumo_errno;
  }
}

// On success the caller gets a node it must free unless it equals root; on failure *found stays
// null and the stack has been released.
lumo_err_t find(walk *w, void **found, int expected_type) {
  *found = nullptr;
  if (!w->path || w->path[0] != '/')
    return lumo_error(LUMO_ERR_BAD_FILENAME, "invalid file name `%s'",
                      w->path ? w->path : "");
  // walk_path writes terminators into its argument, so it gets a copy.
  char *copy = lumo_strdup(w->path);
  if (!copy)
    return lumo_errno;
  w->top = nullptr;
  lumo_err_t err = push(w, w->root, LUMO_PATHWALK_DIR);
  if (err == LUMO_ERR_NONE)
    err = walk_path(w, copy);
  lumo_free(copy);
  if (err != LUMO_ERR_NONE) {
    empty(w);
    return err;
  }

  void *node = w->top->node;
  int type = w->top->type;
  // Putting the root in the result's place keeps empty from freeing the node about to be returned.
  w->top->node = w->root;
  empty(w);
  // Any other expected_type accepts whatever was found.
  if (expected_type == LUMO_PATHWALK_REG && type != LUMO_PATHWALK_REG)
    err = lumo_error(LUMO_ERR_BAD_FILE_TYPE, "not a regular file");
  else if (expected_type == LUMO_PATHWALK_DIR && type != LUMO_PATHWALK_DIR)
    err = lumo_error(LUMO_ERR_BAD_FILE_TYPE, "not a directory");
  if (err != LUMO_ERR_NONE) {
    if (node != w->root)
      lumo_free(node);
    return err;
  }
  *found = node;
  return LUMO_ERR_NONE;
}

} // namespace

lumo_err_t lumo_pathwalk_find_file(const char *path, void *root, void **found,
                                   lumo_pathwalk_iterate_dir_t iterate_dir,
                                   lumo_pathwalk_read_symlink_t read_symlink,
                                   int expected_type) {
  walk w = {path, root, 0, nullptr, iterate_dir, nullptr, read_symlink};
  return find(&w, found, expected_type);
}

lumo_err_t lumo_pathwalk_find_file_lookup(const char *path, void *root, void **found,
                                          lumo_pathwalk_lookup_file_t lookup_file,
                                          lumo_pathwalk_read_symlink_t read_symlink,
                                          int expected_type) {
  walk w = {path, root, 0, nullptr, nullptr, lookup_file, read_symlink};
  return find(&w, found, expected_type);
}
