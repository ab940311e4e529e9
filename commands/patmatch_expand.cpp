// Expansion of one word into the device and file names its wildcards
// match.  The word is taken in steps, one wildcard component at a time:
// the first matches device names or the files of a directory, each later
// one the files below every path found so far; text after the last
// component must name something that exists.  A word without wildcards
// comes back with its escapes removed; one that matches nothing, or runs
// short of memory, gives no list and stays as typed.  A word that reaches
// the bounds of patmatch_internal.h fails with an error.
#include <lumo/device.h>
#include <lumo/err.h>
#include <lumo/fs.h>
#include <lumo/guard.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/regex.h>
#include <lumo/safemath.h>

#include "patmatch_internal.h"

namespace lumo::patmatch {

namespace {

// Paths found by one step, within the bounds on their number and bytes.
class path_list {
public:
  path_list() = default;
  path_list(const path_list &) = delete;
  path_list &operator=(const path_list &) = delete;
  ~path_list() { clear(); }

  // Adds the concatenation of a and b; false when a bound is reached
  // (full() then holds) or memory is short.
  bool add(const char *a, lumo_size_t na, const char *b, lumo_size_t nb) {
    lumo_size_t size;
    if (count_ >= matches_max || add_overflow(na, nb, &size) ||
        add_overflow(bytes_, size, &bytes_) || bytes_ > text_max) {
      full_ = true;
      return false;
    }
    if (count_ + 1 >= cap_) {
      uint32_t cap = cap_ ? cap_ * 2 : 16;
      auto *grown = static_cast<char **>(lumo_realloc(items_, cap * sizeof(char *)));
      if (!grown)
        return false;
      items_ = grown;
      cap_ = cap;
    }
    auto *path = static_cast<char *>(lumo_malloc(size + 1));
    if (!path)
      return false;
    lumo_memmove(path, a, na);
    lumo_memmove(path + na, b, nb);
    path[size] = 0;
    items_[count_++] = path;
    items_[count_] = nullptr;
    return true;
  }

  uint32_t count() const { return count_; }
  const char *operator[](uint32_t i) const { return items_[i]; }
  bool full() const { return full_; }

  void swap(path_list &other) {
    path_list keep;
    move(keep, *this);
    move(*this, other);
    move(other, keep);
  }

  // The list ended by an empty entry, for the caller to free.
  char **release() {
    char **items = items_;
    items_ = nullptr;
    count_ = cap_ = 0;
    bytes_ = 0;
    return items;
  }

private:
  static void move(path_list &to, path_list &from) {
    to.clear();
    to.items_ = from.items_;
    to.count_ = from.count_;
    to.cap_ = from.cap_;
    to.bytes_ = from.bytes_;
    to.full_ = from.full_;
    from.items_ = nullptr;
    from.count_ = from.cap_ = 0;
    from.bytes_ = 0;
    from.full_ = false;
  }

  void clear() {
    for (uint32_t i = 0; i < count_; i++)
      lumo_free(items_[i]);
    lumo_free(items_);
    items_ = nullptr;
    count_ = cap_ = 0;
    bytes_ = 0;
  }

  char **items_ = nullptr;
  uint32_t count_ = 0;
  uint32_t cap_ = 0;
  lumo_size_t bytes_ = 0;
  bool full_ = false;
};

// What one word has cost so far.
struct word_state {
  uint32_t listings = 0;
  bool too_many_dirs = false;
  bool failed = false; // a bound or a memory shortage: no list
};

// One step's matching of names against the component's expression.
struct match {
  const lumo_regex_t *re;
  path_list *out;
  const char *dir; // prefix of each path
  bool skip_partitions;
  bool failed;
};

bool matches(const lumo_regex_t *re, const char *name) {
  bool yes = lumo_regexec(re, name, 0, nullptr, 0) == 0;
  lumo_dprintf("expand", yes ? "matched\n" : "not matched\n");
  return yes;
}

int match_device(const char *name, void *data) {
  auto *m = static_cast<match *>(data);
  if (m->skip_partitions && lumo_strchr(name, ','))
    return 0;
  lumo_size_t n = lumo_strlen(name);
  heap_ptr<char> shown(static_cast<char *>(lumo_malloc(n + 3)));
  if (!shown) {
    m->failed = true;
    return 1;
  }
  lumo_snprintf(shown.get(), n + 3, "(%s)", name);
  lumo_dprintf("expand", "matching: %s\n", shown.get());
  if (matches(m->re, shown.get()) && !m->out->add(shown.get(), n + 2, "", 0)) {
    m->failed = true;
    return 1;
  }
  return 0;
}

int match_file(const char *name, const lumo_dirhook_info *, void *data) {
  auto *m = static_cast<match *>(data);
  if (!lumo_strcmp(name, ".") || !lumo_strcmp(name, ".."))
    return 0;
  lumo_dprintf("expand", "matching: %s in %s\n", name, m->dir);
  if (matches(m->re, name) &&
      !m->out->add(m->dir, lumo_strlen(m->dir), name, lumo_strlen(name))) {
    m->failed = true;
    return 1;
  }
  return 0;
}

// Lists the directory dir ("(device)/path" or a path on the root device),
// counting it against the word's bound; its errors are not the caller's.
void list_directory(word_state *st, const char *dir, lumo_fs_dir_hook_t hook,
                    void *data) {
  if (++st->listings > listings_max) {
    st->too_many_dirs = true;
    st->failed = true;
    return;
  }
  saved_error keep;
  const char *path = dir;
  heap_ptr<char> device_name;
  if (dir[0] == '(') {
    const char *close = lumo_strchr(dir, ')');
    if (!close)
      return;
    device_name.reset(lumo_strndup(dir + 1, lumo_size_t(close - dir - 1)));
    if (!device_name) {
      st->failed = true;
      return;
    }
    path = close + 1;
  }
  device_handle device(lumo_device_open(device_name.get()));
  if (!device)
    return;
  lumo_fs_t fs = lumo_fs_probe(device.get());
  if (fs)
    fs->dir(device.get(), path, hook, data);
}

struct lookup {
  const char *name;
  bool found;
};

bool ascii_equal_nocase(const char *a, const char *b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  for (; *a && *b; a++, b++)
    if (lower(*a) != lower(*b))
      return false;
  return *a == *b;
}

int find_entry(const char *name, const lumo_dirhook_info *info, void *data) {
  auto *l = static_cast<lookup *>(data);
  l->found = info->flags & LUMO_DIRHOOK_CASE_INSENSITIVE
                 ? ascii_equal_nocase(name, l->name)
                 : !lumo_strcmp(name, l->name);
  return l->found;
}

// Whether the path names something: the part after its last / is empty or
// an entry of the directory before it.
bool exists(word_state *st, const char *path) {
  const char *slash = lumo_strrchr(path, '/');
  if (!slash)
    return false;
  if (!slash[1])
    return true;
  heap_ptr<char> dir(lumo_strndup(path, lumo_size_t(slash - path + 1)));
  if (!dir) {
    st->failed = true;
    return false;
  }
  lookup l = {slash + 1, false};
  list_directory(st, dir.get(), find_entry, &l);
  if (!l.found)
    lumo_dprintf("expand", "file <%s> in <%s> not found\n", slash + 1, dir.get());
  return l.found;
}

// The next component from pos that holds a wildcard: [*start, *end).  A
// backslash hides the byte after it (a slash too); one at the very end is
// an ordinary byte.
bool next_component(const char *word, lumo_size_t n, lumo_size_t pos, lumo_size_t *start,
                    lumo_size_t *end) {
  *start = pos;
  lumo_size_t i = pos;
  for (;; i++) {
    if (i >= n)
      return false;
    if (word[i] == '\\' && i + 1 < n)
      i++;
    else if (word[i] == '/')
      *start = i + 1;
    else if (wildcard_length(word + i, n - i))
      break;
  }
  for (; i < n && word[i] != '/'; i++)
    if (word[i] == '\\' && i + 1 < n)
      i++;
  *end = i;
  return true;
}

// One wildcard step: the names matching the component become next.
void match_step(word_state *st, const lumo_regex_t *re, const char *word, lumo_size_t pos,
                lumo_size_t start, const path_list &paths, bool have_paths,
                path_list *next) {
  match m = {re, next, nullptr, word[0] != '(', false};
  if (!have_paths && start == 0) {
    saved_error keep;
    lumo_device_iterate(match_device, &m);
  } else if (!have_paths) {
    heap_ptr<char> dir(unescape(word, start));
    if (!dir) {
      st->failed = true;
      return;
    }
    m.dir = dir.get();
    list_directory(st, dir.get(), match_file, &m);
  } else {
    heap_ptr<char> between(unescape(word + pos, start - pos));
    if (!between) {
      st->failed = true;
      return;
    }
    lumo_size_t nb = lumo_strlen(between.get());
    for (uint32_t i = 0; i < paths.count() && !m.failed && !st->failed; i++) {
      path_list one;
      if (!one.add(paths[i], lumo_strlen(paths[i]), between.get(), nb)) {
        st->failed = true;
        return;
      }
      m.dir = one[0];
      list_directory(st, one[0], match_file, &m);
    }
  }
  if (m.failed)
    st->failed = true;
}

lumo_err_t too_many(const word_state &st, const char *word) {
  return lumo_error(LUMO_ERR_OUT_OF_RANGE,
                    st.too_many_dirs ? "wildcard `%s' reads too many directories"
                                     : "wildcard `%s' matches too many names",
                    word);
}

} // namespace

lumo_err_t expand(const char *word, char ***out) {
  *out = nullptr;
  if (word[0] != '(' && word[0] != '*' && word[0] != '/')
    return LUMO_ERR_NONE;
  lumo_size_t n = lumo_strlen(word);
  word_state st;
  path_list paths;
  bool have_paths = false;
  lumo_size_t pos = 0, start, end;
  while (next_component(word, n, pos, &start, &end)) {
    heap_ptr<char> pattern(component_regex(word + start, end - start));
    if (!pattern)
      return LUMO_ERR_NONE;
    lumo_dprintf("expand", "Patmatch is %s\n", pattern.get());
    lumo_regex_t re;
    if (lumo_regcomp(&re, pattern.get(), REG_EXTENDED | REG_NEWLINE | REG_NOSUB))
      return LUMO_ERR_NONE;
    path_list next;
    match_step(&st, &re, word, pos, start, paths, have_paths, &next);
    lumo_regfree(&re);
    if (next.full() || st.too_many_dirs)
      return too_many(st, word);
    if (st.failed || next.count() == 0)
      return LUMO_ERR_NONE;
    paths.swap(next);
    have_paths = true;
    pos = end;
  }

  heap_ptr<char> rest(unescape(word + pos, n - pos));
  if (!rest)
    return LUMO_ERR_NONE;
  path_list result;
  if (!have_paths) {
    lumo_dprintf("expand", "no expansion needed\n");
    if (!result.add(rest.get(), lumo_strlen(rest.get()), "", 0))
      return LUMO_ERR_NONE;
  } else {
    lumo_size_t nr = lumo_strlen(rest.get());
    for (uint32_t i = 0; i < paths.count(); i++) {
      path_list one;
      if (!one.add(paths[i], lumo_strlen(paths[i]), rest.get(), nr))
        return LUMO_ERR_NONE;
      bool keep = nr == 0 || exists(&st, one[0]);
      if (st.too_many_dirs)
        return too_many(st, word);
      if (st.failed)
        return LUMO_ERR_NONE;
      if (keep && !result.add(one[0], lumo_strlen(one[0]), "", 0))
        return result.full() ? too_many(st, word) : LUMO_ERR_NONE;
    }
    if (result.count() == 0)
      return LUMO_ERR_NONE;
  }
  lumo_dprintf("expand", "paths[0] = `%s'\n", result[0]);
  *out = result.release();
  return LUMO_ERR_NONE;
}

} // namespace lumo::patmatch
