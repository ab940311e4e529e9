// Environment blocks in memory: finding, setting, deleting and listing the
// NAME=VALUE lines of a block read from a file.  A backslash in a value
// takes the next byte with it, so escaped line feeds do not end a line.
#include <lumo/envblk.h>
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/reader.h>

namespace {

// Steps over the rest of a line and its line feed; false when the buffer
// ends first.
bool skip_line(lumo::reader &r) {
  while (r.remaining()) {
    uint8_t c = r.get_u8();
    if (c == '\\')
      r.skip(1);
    else if (c == '\n')
      return true;
  }
  return false;
}

lumo::reader after_signature(lumo_envblk_t blk) {
  lumo::reader r(blk->buf, blk->size);
  r.skip(LUMO_ENVBLK_SIGNATURE_SIZE);
  return r;
}

// A name that reads back as itself: not empty, not a comment, and without
// the bytes that end a name or a line.
bool usable_name(const char *name) {
  if (!name[0] || name[0] == '#')
    return false;
  for (const char *p = name; *p; p++)
    if (*p == '=' || *p == '\n')
      return false;
  return true;
}

// Where the variable's first line from `from` on starts and its value
// begins; false without one.
bool find_from(lumo_envblk_t blk, const char *name, lumo_size_t from, lumo_size_t *line,
               lumo_size_t *value) {
  if (!usable_name(name))
    return false;
  lumo_size_t len = lumo_strlen(name);
  lumo::reader r(blk->buf, blk->size);
  r.skip(from);
  while (r.remaining()) {
    lumo::reader peek = r;
    lumo_size_t i = 0;
    while (i < len && peek.remaining() && peek.get_u8() == uint8_t(name[i]))
      i++;
    if (i == len && peek.remaining() && peek.get_u8() == '=') {
      *line = r.position();
      *value = peek.position();
      return true;
    }
    if (!skip_line(r))
      break;
  }
  return false;
}

bool find(lumo_envblk_t blk, const char *name, lumo_size_t *line, lumo_size_t *value) {
  return find_from(blk, name, LUMO_ENVBLK_SIGNATURE_SIZE, line, value);
}

// The stored length of a value: a backslash before each line feed and
// backslash.
lumo_size_t escaped_length(const char *value) {
  lumo_size_t len = 0;
  for (const char *p = value; *p; p++)
    len += (*p == '\n' || *p == '\\') ? 2 : 1;
  return len;
}

void write_escaped(char *out, const char *value) {
  for (const char *p = value; *p; p++) {
    if (*p == '\n' || *p == '\\')
      *out++ = '\\';
    *out++ = *p;
  }
  *out = '\n';
}

// The end of the used area (just past its final line feed) and the padding
// after it; false when the byte before the padding is not a line feed.
bool used_end(lumo_envblk_t blk, lumo_size_t *end, lumo_size_t *space) {
  lumo_size_t p = blk->size;
  while (p > 0 && blk->buf[p - 1] == '#')
    p--;
  if (p == 0 || blk->buf[p - 1] != '\n')
    return false;
  *end = p;
  *space = blk->size - p;
  return true;
}

// The position of the line feed ending the value at `value`; false when the
// buffer ends first.
bool value_end(lumo_envblk_t blk, lumo_size_t value, lumo_size_t *at) {
  lumo::reader r(blk->buf, blk->size);
  r.skip(value);
  if (!skip_line(r))
    return false;
  *at = r.position() - 1;
  return true;
}

// Copies an escaped value of `len` stored bytes to out, dropping the
// escaping backslashes.
void unescape(char *out, const char *in, lumo_size_t len) {
  for (lumo_size_t i = 0; i < len; i++) {
    if (in[i] == '\\' && i + 1 < len)
      i++;
    *out++ = in[i];
  }
  *out = 0;
}

// Removes the line that starts at `line` (value at `value`) and pads the
// end of the block.
void remove_line(lumo_envblk_t blk, lumo_size_t line, lumo_size_t value) {
  lumo_size_t feed;
  lumo_size_t next = value_end(blk, value, &feed) ? feed + 1 : blk->size;
  lumo_size_t freed = next - line;
  lumo_memmove(blk->buf + line, blk->buf + next, blk->size - next);
  lumo_memset(blk->buf + blk->size - freed, '#', freed);
}

// A damaged block may name a variable twice; reading takes the last line,
// so only one may stay for a change to hold.
void remove_later_lines(lumo_envblk_t blk, const char *name, lumo_size_t first_value) {
  lumo_size_t feed;
  if (!value_end(blk, first_value, &feed))
    return;
  lumo_size_t line, value;
  while (find_from(blk, name, feed + 1, &line, &value))
    remove_line(blk, line, value);
}

} // namespace

lumo_envblk_t lumo_envblk_open(char *buf, lumo_size_t size) {
  if (!buf || size <= LUMO_ENVBLK_SIGNATURE_SIZE ||
      lumo_memcmp(buf, LUMO_ENVBLK_SIGNATURE, LUMO_ENVBLK_SIGNATURE_SIZE) != 0) {
    lumo_error(LUMO_ERR_BAD_FILE_TYPE, "invalid environment block");
    return nullptr;
  }
  auto *blk = static_cast<lumo_envblk *>(lumo_malloc(sizeof(lumo_envblk)));
  if (!blk)
    return nullptr;
  blk->buf = buf;
  blk->size = size;
  return blk;
}

void lumo_envblk_close(lumo_envblk_t envblk) {
  lumo_free(envblk->buf);
  lumo_free(envblk);
}

int lumo_envblk_set(lumo_envblk_t envblk, const char *name, const char *value) {
  if (!usable_name(name))
    return 0;
  lumo_size_t escaped = escaped_length(value);
  lumo_size_t end, space;
  if (!used_end(envblk, &end, &space))
    return 0;

  lumo_size_t line, at;
  char *buf = envblk->buf;
  if (!find(envblk, name, &line, &at)) {
    // The new line must leave at least one byte of padding.
    lumo_size_t len = lumo_strlen(name);
    if (len + 1 + escaped + 1 >= space)
      return 0;
    lumo_memmove(buf + end, name, len);
    buf[end + len] = '=';
    write_escaped(buf + end + len + 1, value);
    return 1;
  }

  // Removed lines become padding.
  remove_later_lines(envblk, name, at);
  if (!used_end(envblk, &end, &space))
    return 0;
  lumo_size_t old_feed;
  if (!value_end(envblk, at, &old_feed))
    return 0;
  lumo_size_t old = old_feed - at;
  lumo_size_t rest = old_feed + 1;
  // The old value's line ends inside the used area, so rest <= end.
  if (escaped > old) {
    lumo_size_t growth = escaped - old;
    if (growth > space)
      return 0;
    lumo_memmove(buf + rest + growth, buf + rest, end - rest);
  } else if (escaped < old) {
    lumo_size_t shrink = old - escaped;
    lumo_memmove(buf + rest - shrink, buf + rest, end - rest);
    lumo_memset(buf + end - shrink, '#', shrink);
  }
  write_escaped(buf + at, value);
  return 1;
}

// Every line of the name goes, so that no older one shows through.
void lumo_envblk_delete(lumo_envblk_t envblk, const char *name) {
  lumo_size_t line, at;
  while (find(envblk, name, &line, &at))
    remove_line(envblk, line, at);
}

void lumo_envblk_iterate(lumo_envblk_t envblk, void *data, lumo_envblk_hook_t hook) {
  lumo::reader r = after_signature(envblk);
  while (r.remaining()) {
    lumo_size_t line = r.position();
    lumo::reader peek = r;
    if (peek.get_u8() == '#') {
      if (!skip_line(r))
        return;
      continue;
    }
    // A name ends at its line, and no name holds a NUL: such a line is no
    // variable that could be set or deleted, and is passed over as a
    // whole, as finding a name passes over it, rather than lending its text
    // to the next line's name or showing as a shorter name.
    lumo::reader name_end = r;
    uint8_t c = 1;
    while (c != '=' && c != '\n' && c != 0 && name_end.remaining())
      c = name_end.get_u8();
    if (c == '\n' || c == 0) {
      if (!skip_line(r))
        return;
      continue;
    }
    if (c != '=')
      return;
    lumo_size_t value = name_end.position();
    lumo_size_t feed;
    if (!value_end(envblk, value, &feed))
      return;

    lumo_size_t name_len = value - 1 - line;
    lumo_size_t value_len = feed - value;
    auto *text = static_cast<char *>(lumo_malloc(name_len + 1 + value_len + 1));
    if (!text)
      return;
    lumo_memmove(text, envblk->buf + line, name_len);
    text[name_len] = 0;
    unescape(text + name_len + 1, envblk->buf + value, value_len);
    int stop = hook(text, text + name_len + 1, data);
    lumo_free(text);
    if (stop)
      return;
    r.skip(feed + 1 - line);
  }
}
