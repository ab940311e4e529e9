// The test and [ commands: a conditional expression over the arguments,
// with string, number, version-like and file comparisons.
#include <lumo/command.h>
#include <lumo/device.h>
#include <lumo/dl.h>
#include <lumo/err.h>
#include <lumo/file.h>
#include <lumo/fs.h>
#include <lumo/guard.h>
#include <lumo/misc.h>
#include <lumo/mm.h>

namespace {

// Evaluates an expression in one pass from left to right, without building a tree. evaluate takes
// three arguments as a binary test when the middle one is an operator, else two as a unary test,
// else one as a parenthesis, a connective or a plain string, and folds the truth values into the
// current level. File tests other than -s go through get_file_info, which opens the device and
// finds the entry in its directory listing. Both commands share cmd_run_test, which turns a false
// value into an error.
lumo_command_t cmd_test;
lumo_command_t cmd_bracket;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

// A number with an optional leading - and any base prefix; text that is
// not one reads as 0, and leaves no error behind.
uint64_t read_unsigned(const char *text) {
  lumo::saved_error keep;
  uint64_t value = lumo_strtoull(text, nullptr, 0);
  return lumo_errno == LUMO_ERR_NONE ? value : 0;
}

int64_t read_signed(const char *text) {
  if (text[0] == '-')
    return -int64_t(read_unsigned(text + 1));
  return int64_t(read_unsigned(text));
}

int32_t read_int32(const char *text) { return int32_t(read_signed(text)); }

// Version-like order: past the common prefix, backed up to the start of a
// number cut by it, the numbers that follow are compared.
int prefix_compare(const char *a, const char *b) {
  lumo_size_t i = 0;
  while (a[i] && a[i] == b[i])
    i++;
  // Without this step "x-19" and "x-103" would be split after the shared 1 and compare 9 with 3;
  // backed up to the dash they compare 19 with 103, so the first is lower.
  while (i > 0 && is_digit(a[i - 1]))
    i--;
  uint64_t x = read_unsigned(a + i);
  uint64_t y = read_unsigned(b + i);
  return x < y ? -1 : x > y ? 1 : 0;
}

struct file_info {
  bool exists;
  lumo_dirhook_info info;
};

struct entry_search {
  const char *name;
  file_info *found;
};

bool names_equal(const char *a, const char *b, bool ignore_case) {
  if (!ignore_case)
    return lumo_strcmp(a, b) == 0;
  for (; *a && *b; a++, b++)
    if (ascii_lower(*a) != ascii_lower(*b))
      return false;
  return *a == *b;
}

// The flag comes with each entry, so the file system decides how names compare. The info is copied
// out, which lets the result outlive the listing and the device.
int match_entry(const char *filename, const lumo_dirhook_info *info, void *data) {
  auto *search = static_cast<entry_search *>(data);
  bool ignore_case = info->flags & LUMO_DIRHOOK_CASE_INSENSITIVE;
  if (!names_equal(filename, search->name, ignore_case))
    return 0;
  search->found->exists = true;
  search->found->info = *info;
  return 1;
}

// Looks the path up in the listing of its directory; the root of a file
// system is a directory that always exists.
void look_up(lumo_device_t device, lumo_fs_t fs, const char *path, file_info *out) {
  lumo::heap_ptr<char> copy(lumo_strdup(path));
  if (!copy)
    return;
  lumo_size_t len = lumo_strlen(copy.get());
  while (len > 0 && copy[len - 1] == '/')
    copy[--len] = 0;
  if (len == 0) {
    out->exists = true;
    out->info.flags = LUMO_DIRHOOK_DIR;
    if (fs->mtime && fs->mtime(device, &out->info.mtime) == LUMO_ERR_NONE)
      out->info.flags |= LUMO_DIRHOOK_MTIME_SET;
    return;
  }
  // Splits at the last slash: "/boot/lumo/a.cfg" lists "/boot/lumo" for "a.cfg", while "/boot/"
  // has lost its final slash and lists "/" for "boot". Both parts point into copy, which must live
  // until the listing is done.
  char *slash = lumo_strrchr(copy.get(), '/');
  const char *dir = "/";
  entry_search search = {copy.get(), out};
  if (slash) {
    *slash = 0;
    search.name = slash + 1;
    if (slash != copy.get())
      dir = copy.get();
  }
  fs->dir(device, dir, match_entry, &search);
}

// A device that cannot be opened, an unrecognised file system and a missing entry all leave exists
// false.
file_info get_file_info(const char *path) {
  file_info out = {};
  const char *rest;
  lumo_device_t device = lumo_file_open_device(path, &rest);
  if (!device)
    return out;
  lumo_fs_t fs = lumo_fs_probe(device);
  if (fs)
    look_up(device, fs, rest, &out);
  lumo_device_close(device);
  return out;
}

bool mtime_valid(const file_info &f) {
  return f.exists && (f.info.flags & LUMO_DIRHOOK_MTIME_SET);
}

// -nt and -ot, with the bias in seconds after the operator's name.
bool compare_times(const char *op, const char *first, const char *second) {
  bool newer = op[1] == 'n';
  int64_t bias = read_signed(op + 3);
  file_info a = get_file_info(first);
  file_info b = get_file_info(second);
  // A file that exists beats a missing one before any time is looked at; with both missing,
  // mtime_valid fails below and the answer is false.
  if (newer && a.exists && !b.exists)
    return true;
  if (!newer && !a.exists && b.exists)
    return true;
  if (!mtime_valid(a) || !mtime_valid(b))
    return false;
  // The bias is added to the first file's time: with times 100 and 103, "-nt5" asks whether 105 >
  // 103 and holds, while plain "-nt" does not.
  int64_t t = a.info.mtime + bias;
  return newer ? t > b.info.mtime : t < b.info.mtime;
}

// The numeric comparisons by the orders they accept.
struct numeric_op {
  const char *name;
  bool less, equal, greater;
};

constexpr numeric_op numeric_ops[] = {
    {"-eq", false, true, false}, {"-ge", false, true, true},
    {"-gt", false, false, true}, {"-le", true, true, false},
    {"-lt", true, false, false}, {"-ne", false, false, false},
};

// A binary operator at op: its value for the operands, or false in
// *known when op is none.
bool binary(const char *x, const char *op, const char *y, bool *known) {
  *known = true;
  int order = lumo_strcmp(x, y);
  if (!lumo_strcmp(op, "=") || !lumo_strcmp(op, "=="))
    return order == 0;
  if (!lumo_strcmp(op, "!="))
    return order != 0;
  if (!lumo_strcmp(op, "<"))
    return order < 0;
  if (!lumo_strcmp(op, "<="))
    return order <= 0;
  if (!lumo_strcmp(op, ">"))
    return order > 0;
  if (!lumo_strcmp(op, ">="))
    return order >= 0;
  for (const numeric_op &n : numeric_ops)
    if (!lumo_strcmp(op, n.name)) {
      int32_t a = read_int32(x), b = read_int32(y);
      // -eq and -ne accept neither less nor greater and end in the last branch, where equal says
      // which outcome of a == b is wanted: for -ne, 3 and 4 give false == false, which is true.
      return n.less      ? a < b || (n.equal && a == b)
             : n.greater ? a > b || (n.equal && a == b)
                         : (a == b) == n.equal;
    }
  if (!lumo_strcmp(op, "-pgt"))
    return prefix_compare(x, y) > 0;
  if (!lumo_strcmp(op, "-plt"))
    return prefix_compare(x, y) < 0;
  if (!lumo_strncmp(op, "-nt", 3) || !lumo_strncmp(op, "-ot", 3))
    return compare_times(op, x, y);
  *known = false;
  return false;
}

bool unary(const char *op, const char *operand, bool *known) {
  *known = true;
  if (!lumo_strcmp(op, "-n"))
    return *operand != 0;
  if (!lumo_strcmp(op, "-z"))
    return *operand == 0;
  if (!lumo_strcmp(op, "-s")) {
    lumo_file_t file =
        lumo_file_open(operand, LUMO_FILE_TYPE_TEST | LUMO_FILE_TYPE_NO_DECOMPRESS);
    bool nonempty = file && file->size != 0;
    if (file)
      lumo_file_close(file);
    // A file that cannot be opened makes -s false, not an error of the command.
    lumo_errno = LUMO_ERR_NONE;
    return nonempty;
  }
  if (lumo_strcmp(op, "-d") && lumo_strcmp(op, "-e") && lumo_strcmp(op, "-f")) {
    *known = false;
    return false;
  }
  file_info f = get_file_info(operand);
  bool dir = f.info.flags & LUMO_DIRHOOK_DIR;
  if (op[1] == 'd')
    return f.exists && dir;
  if (op[1] == 'f')
    return f.exists && !dir;
  return f.exists;
}

// One level of parentheses.
struct level {
  bool invert;
  bool or_value;
  bool and_value;

  // Folds a value into the and-chain being read, and uses up a pending ! so that it applies to one
  // value only.
  void record(bool v) {
    and_value = and_value && (invert ? !v : v);
    invert = false;
  }
  bool value() const { return or_value || and_value; }
};

constexpr level fresh_level = {false, false, true};

// Iterative, with one level per open parenthesis, so that the nesting of
// the arguments cannot exhaust the stack.  False with the error pending
// when the levels cannot be allocated.
bool evaluate(int argc, char **args, bool *result) {
  // Each "(" uses up an argument, so depth cannot exceed argc and argc + 1 levels suffice.
  auto *levels =
      static_cast<level *>(lumo_malloc(sizeof(level) * (lumo_size_t(argc) + 1)));
  if (!levels)
    return false;
  int depth = 0;
  levels[0] = fresh_level;
  int p = 0;
  bool ended = false;
  while (p < argc && !ended) {
    level &l = levels[depth];
    bool known = false;
    // Three arguments are tried before two, so in `-n = -n` the first word is an operand of = and
    // not the unary operator.
    if (argc - p >= 3) {
      bool v = binary(args[p], args[p + 1], args[p + 2], &known);
      if (known) {
        l.record(v);
        p += 3;
        continue;
      }
    }
    if (argc - p >= 2) {
      bool v = unary(args[p], args[p + 1], &known);
      if (known) {
        l.record(v);
        p += 2;
        continue;
      }
    }
    const char *a = args[p++];
    if (!lumo_strcmp(a, ")")) {
      // A ) without its ( ends the evaluation, and the arguments after it are not read.
      if (depth == 0) {
        ended = true;
      } else {
        // The group's value is recorded in the enclosing level, whose pending ! then applies to
        // the whole group.
        bool v = l.value();
        levels[--depth].record(v);
      }
    } else if (!lumo_strcmp(a, "(")) {
      levels[++depth] = fresh_level;
    } else if (!lumo_strcmp(a, "!")) {
      l.invert = !l.invert;
    } else if (!lumo_strcmp(a, "-o")) {
      // Closes the and-chain, so -a binds tighter than -o: in `a = a -o b = b -a c = d` or_value
      // is true from the -o on, although the later chain is false. -a itself needs no step, since
      // record already ands.
      l.or_value = l.or_value || l.and_value;
      l.and_value = true;
    } else if (lumo_strcmp(a, "-a")) {
      l.record(*a != 0);
    }
  }
  // Parentheses left open are closed here, innermost first.
  while (depth > 0) {
    bool v = levels[depth].value();
    levels[--depth].record(v);
  }
  *result = levels[0].value();
  lumo_free(levels);
  return true;
}

lumo_err_t cmd_run_test(lumo_command_t, int argc, char **argv) {
  if (argc > 0 && !lumo_strcmp(argv[argc - 1], "]"))
    argc--;
  bool value;
  if (!evaluate(argc, argv, &value))
    return lumo_errno;
  if (!value)
    return lumo_error(LUMO_ERR_TEST_FAILURE, "false");
  return LUMO_ERR_NONE;
}

lumo_command_t register_test(const char *name, const char *summary) {
  lumo_command_t cmd =
      lumo_register_command(name, cmd_run_test, summary, "Evaluate an expression.");
  // Registration may yield null, which is passed on and skipped at unload.
  if (cmd)
    cmd->flags |= LUMO_COMMAND_FLAG_EXTRACTOR;
  return cmd;
}

} // namespace

LUMO_MOD_INIT(test) {
  (void)mod;
  cmd_test = register_test("test", "EXPRESSION");
  cmd_bracket = register_test("[", "EXPRESSION ]");
}

LUMO_MOD_FINI(test) {
  if (cmd_test)
    lumo_unregister_command(cmd_test);
  if (cmd_bracket)
    lumo_unregister_command(cmd_bracket);
  cmd_test = nullptr;
  cmd_bracket = nullptr;
}
