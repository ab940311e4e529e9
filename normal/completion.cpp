// Completion of the word before the cursor: command names, options,
// devices, partitions and file names.  Every candidate goes through
// offer(); the text to insert is the common prefix of the candidates
// beyond the word, escaped for the quoting state at the cursor.
//
// Inserted text must read back as part of the same word, whatever a disk
// calls its files:
// - outside quotes every character the script language treats specially
//   (blanks, quotes, "$ & ; < > \ { | } # * ?") gets a backslash; after a
//   pending backslash the first character needs none;
// - inside double quotes '"', '\' and '$' get a backslash;
// - inside single quotes nothing can be escaped, so a "'" becomes "'\''":
//   the quote is closed, an escaped quote follows and the quote reopens;
// - a candidate holding a control character cannot be typed back or shown
//   on one row, and is not offered at all.
#include <lumo/cmdline.h>
#include <lumo/command.h>
#include <lumo/device.h>
#include <lumo/disk.h>
#include <lumo/err.h>
#include <lumo/file.h>
#include <lumo/fs.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/normal.h>
#include <lumo/optcall.h>
#include <lumo/parser.h>
#include <lumo/partition.h>
#include <lumo/utf8.h>

namespace {

struct State {
  const char *word; // the text being completed
  char *match;      // common prefix of the candidates so far
  const char *suffix;
  int num_found;
  bool failed;
  lumo_parser_state_t quoting; // splitter state at the end of the text
  lumo_completion_hook_t hook;
};

State state;

bool starts_with(const char *s, const char *prefix) {
  return lumo_strncmp(s, prefix, lumo_strlen(prefix)) == 0;
}

bool has_control(const char *s) {
  for (; *s; s++)
    if (uint8_t(*s) < 0x20 || uint8_t(*s) == 0x7f)
      return true;
  return false;
}

void offer(const char *candidate, const char *suffix, lumo_completion_type type) {
  if (state.failed || !starts_with(candidate, state.word) || has_control(candidate))
    return;
  state.num_found++;
  if (state.num_found == 1) {
    state.match = lumo_strdup(candidate);
    state.suffix = suffix;
    if (!state.match)
      state.failed = true;
    return;
  }
  if (state.num_found == 2 && state.hook)
    state.hook(state.match, type, 0);
  if (state.hook)
    state.hook(candidate, type, state.num_found - 1);
  lumo_size_t n = 0;
  while (state.match[n] && state.match[n] == candidate[n])
    n++;
  // Never cut inside a UTF-8 sequence.
  while (n > 0 && lumo::utf8::is_continuation(uint8_t(state.match[n])))
    n--;
  state.match[n] = '\0';
}

// Offers a candidate made on the heap and frees it; a candidate that could
// not be made fails the completion, and false says so.
bool offer_made(char *candidate, const char *suffix, lumo_completion_type type) {
  if (!candidate) {
    state.failed = true;
    return false;
  }
  offer(candidate, suffix, type);
  lumo_free(candidate);
  return true;
}

void complete_commands() {
  for (lumo_command_t cmd = lumo_command_list; cmd; cmd = cmd->next)
    if (cmd->prio & LUMO_COMMAND_ACTIVE)
      offer(cmd->name, " ", LUMO_COMPLETION_TYPE_COMMAND);
}

void complete_options(const char *command) {
  lumo_command_t cmd = lumo_command_find(command);
  if (cmd && (cmd->flags & LUMO_COMMAND_FLAG_PLACEHOLDER))
    cmd = lumo_dyncmd_get_cmd(cmd);
  if (!cmd || !(cmd->flags & LUMO_COMMAND_FLAG_OPTIONS) || !cmd->data)
    return;
  const lumo_arg_option *options = static_cast<lumo_optcall_t>(cmd->data)->options;
  if (!options)
    return;
  auto at_end = [](const lumo_arg_option *o) { return !o->doc || !o->doc[0]; };
  offer("-u", " ", LUMO_COMPLETION_TYPE_ARGUMENT);
  for (const lumo_arg_option *o = options; !at_end(o); o++) {
    if (!o->shortarg || (o->flags & LUMO_OPTION_HIDDEN))
      continue;
    char name[3] = {'-', char(o->shortarg), '\0'};
    offer(name, " ", LUMO_COMPLETION_TYPE_ARGUMENT);
  }
  offer("--help", " ", LUMO_COMPLETION_TYPE_ARGUMENT);
  offer("--usage", " ", LUMO_COMPLETION_TYPE_ARGUMENT);
  for (const lumo_arg_option *o = options; !at_end(o); o++) {
    if (!o->longarg || (o->flags & LUMO_OPTION_HIDDEN))
      continue;
    if (!offer_made(lumo_xasprintf("--%s", o->longarg), " ",
                    LUMO_COMPLETION_TYPE_ARGUMENT))
      return;
  }
}

int offer_partition(lumo_disk_t disk, const lumo_partition *part, void *) {
  char *part_name = lumo_partition_get_name(part);
  char *name = part_name ? lumo_xasprintf("%s,%s", disk->name, part_name) : nullptr;
  lumo_free(part_name);
  return offer_made(name, ")", LUMO_COMPLETION_TYPE_PARTITION) ? 0 : 1;
}

void offer_partitions(lumo_device_t dev) {
  if (dev->disk)
    lumo_partition_iterate(dev->disk, offer_partition, nullptr);
}

int offer_disk(const char *name, void *) {
  lumo_device_t dev = lumo_device_open(name);
  if (!dev) {
    lumo_errno = LUMO_ERR_NONE;
    return 0;
  }
  if (lumo_strcmp(name, state.word) == 0) {
    offer(name, ")", LUMO_COMPLETION_TYPE_PARTITION);
    offer_partitions(dev);
  } else {
    offer(name, "", LUMO_COMPLETION_TYPE_DEVICE);
  }
  lumo_device_close(dev);
  return state.failed;
}

// The word starts with '(' and has no ')'.
void complete_devices() {
  state.word++;
  const char *comma = lumo_strchr(state.word, ',');
  if (comma) {
    char *disk_name = lumo_strndup(state.word, lumo_size_t(comma - state.word));
    lumo_device_t dev = disk_name ? lumo_device_open(disk_name) : nullptr;
    lumo_free(disk_name);
    if (!dev)
      return;
    offer_partitions(dev);
    lumo_device_close(dev);
    return;
  }
  for (int pull = LUMO_DISK_PULL_NONE; pull < LUMO_DISK_PULL_MAX; pull++)
    for (lumo_disk_dev_t dev = lumo_disk_dev_list; dev; dev = dev->next)
      if (dev->iterate && dev->iterate(offer_disk, nullptr, lumo_disk_pull_t(pull)))
        return;
}

int offer_file(const char *name, const lumo_dirhook_info *info, void *) {
  if (lumo_strcmp(name, ".") == 0 || lumo_strcmp(name, "..") == 0)
    return 0;
  if (info->flags & LUMO_DIRHOOK_DIR)
    return offer_made(lumo_xasprintf("%s/", name), "", LUMO_COMPLETION_TYPE_FILE) ? 0 : 1;
  const char *suffix = " ";
  if (state.quoting == PS_SQUOTE)
    suffix = "' ";
  else if (state.quoting == PS_DQUOTE)
    suffix = "\" ";
  offer(name, suffix, LUMO_COMPLETION_TYPE_FILE);
  return 0;
}

void list_directory(lumo_device_t dev, lumo_fs_t fs, const char *path) {
  const char *first = lumo_strchr(path, '/');
  const char *last = lumo_strrchr(path, '/');
  if (!first) {
    state.word = "";
    offer("/", "", LUMO_COMPLETION_TYPE_FILE);
    return;
  }
  state.word = last + 1;
  char *dir = lumo_strndup(first, lumo_size_t(last - first + 1));
  if (!dir) {
    state.failed = true;
    return;
  }
  lumo_errno = LUMO_ERR_NONE;
  if (fs->dir(dev, dir, offer_file, nullptr) != LUMO_ERR_NONE || lumo_errno)
    state.failed = true;
  lumo_free(dir);
}

void complete_files() {
  const char *word = state.word;
  lumo_device_t dev = lumo_file_open_device(word, nullptr);
  if (!dev)
    return;
  lumo_fs_t fs = lumo_fs_probe(dev);
  if (fs) {
    const char *close = lumo_strchr(word, ')');
    list_directory(dev, fs, close ? close + 1 : word);
  }
  lumo_device_close(dev);
}

bool is_special_unquoted(char c) {
  return c == ' ' || c == '\t' || lumo_strchr("\"$&';<>\\{|}#*?", c);
}

// The part of the match beyond the word, escaped for the quoting state,
// and the suffix of a single candidate.
char *result_text() {
  lumo_size_t word_len = lumo_strlen(state.word);
  const char *rest = lumo_strlen(state.match) > word_len ? state.match + word_len : "";
  const char *suffix = state.num_found == 1 ? state.suffix : "";
  // At most four bytes out for one in ("'" in single quotes).
  lumo_size_t size = lumo_strlen(rest) * 4 + lumo_strlen(suffix) + 1;
  char *out = static_cast<char *>(lumo_malloc(size));
  if (!out)
    return nullptr;
  char *o = out;
  bool first = true;
  for (const char *c = rest; *c; c++, first = false) {
    switch (state.quoting) {
    case PS_SQUOTE:
      if (*c == '\'') {
        lumo_memmove(o, "'\\''", 4);
        o += 4;
        continue;
      }
      break;
    case PS_DQUOTE:
    case PS_DQ_DOLLAR:
    case PS_DQ_NAME:
    case PS_DQ_BRACED_NAME:
      if (*c == '"' || *c == '\\' || *c == '$')
        *o++ = '\\';
      break;
    case PS_ESCAPE:
      if (!first && is_special_unquoted(*c))
        *o++ = '\\';
      break;
    default:
      if (is_special_unquoted(*c))
        *o++ = '\\';
      break;
    }
    *o++ = *c;
  }
  lumo_strcpy(o, suffix);
  if (!out[0]) {
    lumo_free(out);
    return nullptr;
  }
  return out;
}

// Offers the candidates for the line up to the cursor; the text to insert,
// or none.
char *complete(char *text) {
  int argc = 0;
  char **argv = nullptr;
  if (lumo_parser_split_cmdline(text, nullptr, nullptr, &argc, &argv) != LUMO_ERR_NONE)
    return nullptr;
  state.word = argc ? argv[argc - 1] : "";
  if (argc >= 2 && lumo_strcmp(argv[0], "set") == 0) {
    const char *eq = lumo_strchr(state.word, '=');
    if (eq)
      state.word = eq + 1;
  }
  lumo_parser_state_t ps = PS_TEXT;
  for (const char *c = text; *c; c++) {
    char ignored;
    ps = lumo_parser_cmdline_state(ps, *c, &ignored);
  }
  state.quoting = ps;

  if (argc <= 1)
    complete_commands();
  else if (state.word[0] == '-')
    complete_options(argv[0]);
  else if (state.word[0] == '(' && !lumo_strchr(state.word, ')'))
    complete_devices();
  else
    complete_files();

  char *result = nullptr;
  if (!state.failed && state.match)
    result = result_text();
  if (argc) {
    lumo_free(argv[0]);
    lumo_free(argv);
  }
  return result;
}

} // namespace

char *lumo_normal_do_completion(char *text, int *list_flag, lumo_completion_hook_t hook) {
  state = State{"", nullptr, "", 0, false, PS_TEXT, hook};
  char *result = complete(text);
  // Whatever ended the completion, the hook has shown a list exactly when
  // more than one candidate came.
  *list_flag = state.num_found > 1;
  lumo_free(state.match);
  state.match = nullptr;
  lumo_errno = LUMO_ERR_NONE;
  return result;
}
