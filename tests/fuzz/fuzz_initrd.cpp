// The ramdisk builder from arbitrary arguments: the input's lines are the
// initrd arguments (plain names and "newc:NAME:FILE" members), over four
// files of different sizes, one that claims more bytes than it holds and
// one whose size does not fit in 32 bits.  The image is written into a
// buffer of exactly the measured size, then walked on its own: every part
// at its place, every archive entry well formed and named as the argument
// asks, and the image ends exactly where it was measured to end.
#include <lumo/env.h>
#include <lumo/err.h>
#include <lumo/initrd.h>
#include <lumo/misc.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "support/fuzz_heap.h"
#include "support/mem_world.h"

namespace {

lumo_fuzz_world &setup() {
  static lumo_fuzz_world *w = [] {
    lumo_fuzz_world *made = &lumo_fuzz_mem_world();
    made->fs.add("/a", "A");
    made->fs.add("/bb", "BBBBBBBBB");
    made->fs.add("/c", std::string(700, 'C'));
    made->fs.add("/empty", "");
    MemFsFile &shrunk = made->fs.add("/shrunk", "short");
    shrunk.size_given = true;
    shrunk.size = 40;
    MemFsFile &huge = made->fs.add("/huge", "H");
    huge.size_given = true;
    huge.size = 0x100000001ULL;
    lumo_env_set("root", "md0");
    return made;
  }();
  return *w;
}

[[noreturn]] void bad_image() { abort(); }

uint32_t hex_field(const std::string &image, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 8; i++) {
    char c = image[at + i];
    int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0)
      bad_image();
    v = v << 4 | uint32_t(digit);
  }
  return v;
}

struct entry {
  uint32_t mode;
  uint32_t file_size;
  std::string name;
  size_t end; // where the entry's header, name and padding end
};

entry read_entry(const std::string &image, size_t at) {
  if (at + 110 > image.size() || image.compare(at, 6, "070701") != 0)
    bad_image();
  entry e;
  e.mode = hex_field(image, at + 14);
  e.file_size = hex_field(image, at + 54);
  uint32_t namesize = hex_field(image, at + 94);
  if (namesize == 0 || at + 110 + namesize > image.size() ||
      image[at + 110 + namesize - 1] != 0)
    bad_image();
  e.name = image.substr(at + 110, namesize - 1);
  e.end = (at + 110 + namesize + 3) & ~size_t(3);
  if (e.end > image.size())
    bad_image();
  for (size_t i = at + 110 + namesize; i < e.end; i++)
    if (image[i])
      bad_image();
  return e;
}

size_t pad(const std::string &image, size_t at) {
  size_t to = (at + 3) & ~size_t(3);
  if (to > image.size())
    bad_image();
  for (size_t i = at; i < to; i++)
    if (image[i])
      bad_image();
  return to;
}

size_t trailer(const std::string &image, size_t at) {
  entry t = read_entry(image, pad(image, at));
  if (t.name != "TRAILER!!!" || t.mode != 0 || t.file_size != 0)
    bad_image();
  return t.end;
}

// The argument as the builder reads it: member name (or none) and file.
bool split(const std::string &arg, std::string *name, std::string *file) {
  if (arg.compare(0, 5, "newc:") != 0)
    return false;
  size_t colon = arg.find(':', 5);
  if (colon == std::string::npos)
    return false;
  size_t from = 5;
  while (from < colon && arg[from] == '/')
    from++;
  *name = arg.substr(from, colon - from);
  *file = arg.substr(colon + 1);
  return true;
}

// The contents behind a file name the file layer accepted, or none when
// the name reaches the file another way than this walk knows.
const std::string *contents(lumo_fuzz_world &w, const std::string &file) {
  std::string path = file;
  if (!path.empty() && path[0] == '(') {
    size_t close = path.find(')');
    path = close == std::string::npos ? "" : path.substr(close + 1);
  }
  auto it = w.fs.files.find(path);
  return it == w.fs.files.end() ? nullptr : &it->second.content;
}

void walk(lumo_fuzz_world &w, const std::vector<std::string> &args,
          const std::string &image) {
  size_t at = 0;
  bool run = false;
  for (const std::string &arg : args) {
    at = pad(image, at);
    std::string name, file = arg;
    bool member = split(arg, &name, &file);
    const std::string *known = contents(w, file);
    if (!known)
      return;
    const std::string &content = *known;
    if (member) {
      // Directory entries first, each a '/'-ended prefix of the name.
      entry e = read_entry(image, at);
      while (e.mode == 0x41FF) {
        if (e.file_size || e.name.size() >= name.size() ||
            name.compare(0, e.name.size(), e.name) != 0 || name[e.name.size()] != '/')
          bad_image();
        e = read_entry(image, e.end);
      }
      if (e.mode != 0x81FF || e.name != name || e.file_size != content.size())
        bad_image();
      at = e.end;
      run = true;
    } else if (run) {
      at = trailer(image, at);
      run = false;
    }
    if (image.compare(at, content.size(), content) != 0)
      bad_image();
    at += content.size();
  }
  if (run)
    at = trailer(image, at);
  if (at != image.size())
    bad_image();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  lumo_fuzz_world &w = setup();
  w.fs.reads.clear();
  std::vector<std::string> args;
  std::string text(reinterpret_cast<const char *>(data), size);
  if (text.find('\0') != std::string::npos)
    return 0;
  size_t at = 0;
  while (at < text.size() && args.size() < 64) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos)
      nl = text.size();
    args.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  std::vector<char *> argv;
  for (std::string &a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);

  size_t before = lumo_fuzz_heap_free_bytes();
  lumo_initrd_context ctx = {};
  lumo_errno = LUMO_ERR_NONE;
  if (lumo_initrd_init(int(args.size()), argv.data(), &ctx) == LUMO_ERR_NONE) {
    uint32_t measured = lumo_get_initrd_size(&ctx);
    // Exactly sized, so that a byte written past the measure is a finding.
    char *buf = static_cast<char *>(malloc(measured ? measured : 1));
    lumo_err_t err = lumo_initrd_load(&ctx, argv.data(), buf);
    lumo_initrd_close(&ctx);
    bool short_file = false;
    for (const std::string &a : args) {
      std::string name, file = a;
      split(a, &name, &file);
      short_file |= file == "/shrunk";
    }
    if (err == LUMO_ERR_NONE) {
      if (short_file)
        abort();
      walk(w, args, std::string(buf, measured));
    } else if (!short_file) {
      abort();
    }
    free(buf);
  }
  lumo_initrd_close(&ctx);
  lumo_errno = LUMO_ERR_NONE;
  if (lumo_fuzz_heap_free_bytes() != before)
    __builtin_trap();
  return 0;
}
