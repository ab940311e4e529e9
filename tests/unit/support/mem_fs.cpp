/*
 * Serves files from memory as up to four file-system drivers at once. A directory call carries no
 * file that would lead back to its MemFs, so each slot has its own copy of mem_dir with the slot
 * number built in; the file callbacks find their MemFs through file->fs instead.
 */
#include "support/mem_fs.h"

#include <lumo/err.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr int max_drivers = 4;
MemFs *drivers[max_drivers];

// Matches by the address of the fs member, so a file opened through another driver aborts the
// test.
MemFs *of(lumo_file_t file) {
  for (MemFs *m : drivers)
    if (m && &m->fs == file->fs)
      return m;
  std::abort();
}

template <int I>
lumo_err_t mem_dir(lumo_device_t, const char *path, lumo_fs_dir_hook_t hook, void *data) {
  MemFs *m = drivers[I];
  m->dir_calls++;
  if (m->probe_error != LUMO_ERR_NONE)
    return lumo_error(m->probe_error, "not a %s volume", m->fs.name);
  for (const std::string &e : m->entries) {
    // A trailing slash marks a directory: "boot/" is reported as "boot" with the directory flag.
    bool is_dir = !e.empty() && e.back() == '/';
    std::string name = is_dir ? e.substr(0, e.size() - 1) : e;
    lumo_dirhook_info info = {is_dir ? uint32_t(LUMO_DIRHOOK_DIR) : 0U, 0};
    if (hook(name.c_str(), &info, data))
      break;
  }
  return LUMO_ERR_NONE;
}

lumo_err_t mem_open(lumo_file_t file, const char *path) {
  MemFs *m = of(file);
  auto it = m->files.find(path);
  if (it == m->files.end())
    return lumo_error(LUMO_ERR_FILE_NOT_FOUND, "file `%s' not found", path);
  const MemFsFile &f = it->second;
  m->opens++;
  // An unknown size wins over a given one, and a given one over the content's length.
  file->size = f.size_unknown ? LUMO_FILE_SIZE_UNKNOWN
               : f.size_given ? f.size
                              : f.content.size();
  file->data = const_cast<MemFsFile *>(&f);
  return LUMO_ERR_NONE;
}

lumo_ssize_t mem_read(lumo_file_t file, char *buf, lumo_size_t len) {
  MemFs *m = of(file);
  auto *f = static_cast<MemFsFile *>(file->data);
  m->reads.push_back({file->offset, len});
  m->seen_hook = file->read_hook;
  m->seen_hook_data = file->read_hook_data;
  if (f->read_error != LUMO_ERR_NONE)
    return lumo_error(f->read_error, "test read fails"), -1;
  // The first read that does not fail replaces the unknown size with the real one.
  if (file->size == LUMO_FILE_SIZE_UNKNOWN)
    file->size = f->content.size();
  if (file->offset >= f->content.size())
    return 0;
  uint64_t avail = f->content.size() - file->offset;
  lumo_size_t n = avail < len ? lumo_size_t(avail) : len;
  // With 10 bytes of content, offset 4, len 8 and max_read 3, avail is 6, n becomes 6 and is then
  // cut to 3.
  if (f->max_read && n > f->max_read)
    n = f->max_read;
  std::memcpy(buf, f->content.data() + file->offset, n);
  return lumo_ssize_t(n);
}

lumo_err_t mem_close(lumo_file_t file) {
  of(file)->closes++;
  return LUMO_ERR_NONE;
}

template <int I> constexpr auto dir_of() { return mem_dir<I>; }
// A template argument must be a constant, so this table turns a slot chosen at run time into its
// function; it needs one entry per slot.
constexpr decltype(&mem_dir<0>) dir_ops[max_drivers] = {dir_of<0>(), dir_of<1>(),
                                                        dir_of<2>(), dir_of<3>()};

} // namespace

MemFs::MemFs(const char *name)
    : fs{nullptr,  nullptr,   name,    nullptr, mem_open,
         mem_read, mem_close, nullptr, nullptr, nullptr} {
  // Takes the lowest free slot; slot_ reaches max_drivers when none is left.
  for (slot_ = 0; slot_ < max_drivers && drivers[slot_]; slot_++)
    ;
  if (slot_ == max_drivers)
    std::abort();
  drivers[slot_] = this;
  fs.dir = dir_ops[slot_];
}

MemFs::~MemFs() {
  if (registered_)
    lumo_fs_unregister(&fs);
  drivers[slot_] = nullptr;
}

// Adding a path again replaces its content but keeps the settings made on it earlier.
MemFsFile &MemFs::add(const std::string &path, std::string content) {
  MemFsFile &f = files[path];
  f.content = std::move(content);
  return f;
}
