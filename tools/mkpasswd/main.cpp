// lumo-mkpasswd [--iterations N] [--stdin] USER: asks twice for a password
// without echo (or reads one line of standard input), derives a key from
// it and a random salt with PBKDF2-HMAC-SHA-512 by libgcrypt's code (the
// loader's), and prints the passcheck.hashed line that gives USER that
// password in lumo.cfg.
#include <lumo/passcheck.h>

#include <libgcrypt/cipher.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/random.h>
#include <termios.h>
#include <unistd.h>

#include "tools/common/usage.h"

namespace {

// Runs in one pass through main: the command line is checked in full before a password is read, so
// a usage mistake ends the run without a prompt. The terminal and --stdin paths share read_line,
// which holds both to the same character and length rules. The password copies and the hash sit in
// main's locals, where a guard object clears them on every return that follows. Lower functions
// hand back false, some with a message through why, and fail turns that into exit status 1.
constexpr char tool[] = "lumo-mkpasswd";
constexpr char usage_line[] = "[--iterations N] [--stdin] USER";
// As the loader's prompt keeps them: printable ASCII, at most 1022.
constexpr size_t PASSWORD_MAX = 1022;

void help(void) {
  std::printf(
      "Usage: %s %s\n"
      "\n"
      "NAME\n"
      "    lumo-mkpasswd - make a hashed password for a user of LUMO\n"
      "\n"
      "DESCRIPTION\n"
      "    Asks twice for the password of USER on the terminal without showing\n"
      "    it, derives a key from it with PBKDF2-HMAC-SHA-512 (RFC 8018) and a\n"
      "    salt of %d bytes drawn from the system's random source, and prints\n"
      "    the line that gives USER the password in lumo.cfg:\n"
      "\n"
      "        passcheck.hashed USER pbkdf2-sha512:ITERATIONS:SALT:KEY\n"
      "\n"
      "    SALT and KEY are hexadecimal.  Name USER in superusers, or in an\n"
      "    entry's --users list, to let it in.  Only the derived key is kept, but\n"
      "    whoever reads lumo.cfg may try passwords against it at leisure:\n"
      "    choose a long one.\n"
      "\n"
      "OPTIONS\n"
      "    --iterations N  rounds of PBKDF2, 1 to 4294967295 (default %d, about a\n"
      "                    tenth of a second for each check on the loader)\n"
      "    --stdin         read the password once, as the first line of standard\n"
      "                    input, without prompting (for scripts)\n"
      "    --help          show this help\n"
      "\n"
      "    A password holds printable ASCII characters only (what the loader's\n"
      "    prompt takes), at most %zu of them.\n"
      "\n"
      "EXIT STATUS\n"
      "    0 when the line is printed, 1 when the passwords differ or cannot be\n"
      "    read or the salt cannot be drawn, 2 for a command line it cannot use.\n"
      "\n"
      "EXAMPLE\n"
      "    lumo-mkpasswd root >> /boot/efi/EFI/BOOT/lumo.cfg\n",
      tool, usage_line, LUMO_PASSCHECK_SALT_LEN, LUMO_PASSCHECK_DEFAULT_ITERATIONS,
      PASSWORD_MAX);
}

// The empty asm takes p as input and claims to touch memory, so the compiler must assume the zeros
// are read. Without it the memset could be dropped as a dead store, since the buffers go out of
// scope right after.
void wipe(void *p, size_t n) {
  std::memset(p, 0, n);
  asm volatile("" : : "r"(p) : "memory");
}

// One line of stream into buf without its newline; false at the end of
// the input, for a line too long or for a character the prompt would not
// take.
bool read_line(std::FILE *stream, char *buf, size_t size, const char **why) {
  size_t n = 0;
  int c;
  while ((c = std::fgetc(stream)) != EOF && c != '\n') {
    // fgetc yields 0 to 255, so bytes above ASCII fail here too, as do tabs and the carriage
    // return of a CRLF line.
    if (c < 32 || c > 126) {
      *why = "only printable ASCII characters can be typed at the loader's prompt";
      return false;
    }
    // Keeps one byte for the NUL: with size 1023, the character that arrives when n is 1022 is
    // refused, so 1022 are kept at most. A refused line leaves buf unterminated, and callers must
    // not use it.
    if (n + 1 >= size) {
      *why = "the password is too long";
      return false;
    }
    buf[n++] = char(c);
  }
  buf[n] = '\0';
  // Input that ends without a newline still counts when it held characters. A bare newline gives
  // an empty string and true.
  if (c == EOF && n == 0) {
    *why = "no password given";
    return false;
  }
  return true;
}

// A line typed on the terminal without echo.
bool ask(const char *prompt, char *buf, size_t size, const char **why) {
  // The controlling terminal is opened by name, so the prompt stays visible and out of the result
  // when standard output is redirected into lumo.cfg.
  std::FILE *tty = std::fopen("/dev/tty", "r+");
  if (!tty) {
    *why = "no terminal to ask on (use --stdin)";
    return false;
  }
  int fd = fileno(tty);
  termios saved, quiet;
  bool have_termios = tcgetattr(fd, &saved) == 0;
  if (have_termios) {
    quiet = saved;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    // TCSAFLUSH also discards anything typed before the prompt, which would otherwise be taken as
    // the start of the password.
    tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  std::fputs(prompt, tty);
  // The prompt has no newline to push it out, and a stream open for update must be flushed between
  // writing and reading.
  std::fflush(tty);
  bool ok = read_line(tty, buf, size, why);
  // Done whether or not read_line succeeded, so a refused password does not leave the shell
  // without echo.
  if (have_termios)
    tcsetattr(fd, TCSAFLUSH, &saved);
  std::fputs("\n", tty);
  std::fclose(tty);
  return ok;
}

// Accepts 1 to 1021 characters. Space is 32 and so falls below the lower bound; it separates the
// fields of the printed line.
bool valid_user(const char *name) {
  size_t len = std::strlen(name);
  if (len == 0 || len > 1021)
    return false;
  for (const char *p = name; *p; p++)
    if (*p < 33 || *p > 126 || std::strchr(",;|&", *p))
      return false;
  return true;
}

bool parse_count(const char *text, uint32_t *out) {
  if (!*text || std::strlen(text) > 10)
    return false;
  // Ten digits reach at most 9999999999, which 64 bits hold, so the sum cannot wrap before the
  // range test: 4294967295 passes and 4294967296 is refused. out is written only on success, and
  // leading zeros count towards the ten.
  uint64_t value = 0;
  for (const char *p = text; *p; p++) {
    if (*p < '0' || *p > '9')
      return false;
    value = value * 10 + uint64_t(*p - '0');
  }
  if (value == 0 || value > 0xffffffffu)
    return false;
  *out = uint32_t(value);
  return true;
}

// getrandom may deliver fewer bytes than asked or be interrupted by a signal, so p and n move on
// by what came until nothing is left.
bool fill_random(uint8_t *p, size_t n) {
  while (n) {
    ssize_t got = getrandom(p, n, 0);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      return false;
    p += got;
    n -= size_t(got);
  }
  return true;
}

int fail(const char *why) {
  std::fprintf(stderr, "%s: %s\n", tool, why);
  return 1;
}

} // namespace

int main(int argc, char **argv) {
  uint32_t iterations = LUMO_PASSCHECK_DEFAULT_ITERATIONS;
  bool from_stdin = false;
  const char *user = nullptr;
  for (int i = 1; i < argc; i++) {
    std::string arg = argv[i];
    if (arg == "--help") {
      help();
      return 0;
    }
    if (arg == "--stdin") {
      from_stdin = true;
    } else if (arg == "--iterations") {
      if (i + 1 >= argc)
        return lumo_tools::usage_error(tool, usage_line, "--iterations needs a count");
      if (!parse_count(argv[++i], &iterations))
        return lumo_tools::usage_error(tool, usage_line,
                                       "--iterations takes 1 to 4294967295");
    } else if (arg.size() > 1 && arg[0] == '-') {
      // A lone "-" has size 1, so it is not refused here but taken as USER.
      return lumo_tools::usage_error(tool, usage_line, "unknown option " + arg);
    } else if (user) {
      return lumo_tools::usage_error(tool, usage_line, "one user only");
    } else {
      user = argv[i];
    }
  }
  if (!user)
    return lumo_tools::usage_error(tool, usage_line, "no user given");
  if (!valid_user(user))
    return lumo_tools::usage_error(
        tool, usage_line, "a user name is printable ASCII without spaces or , ; | &");

  char password[PASSWORD_MAX + 1], again[PASSWORD_MAX + 1];
  lumo_passcheck_hash hash = {};
  // Sized for the longest salt and key at two hexadecimal digits a byte, and for the ten digits of
  // 4294967295 with a separator.
  char line[sizeof LUMO_PASSCHECK_PREFIX + 11 +
            2 * (LUMO_PASSCHECK_SALT_MAX + LUMO_PASSCHECK_KEY_MAX) + 2];
  // Declared after the buffers it points to, so it is destroyed while they still exist. Any return
  // added below is covered too; a new buffer holding the password needs its own wipe here.
  struct wipe_all {
    char *a, *b;
    lumo_passcheck_hash *h;
    ~wipe_all() {
      wipe(a, PASSWORD_MAX + 1);
      wipe(b, PASSWORD_MAX + 1);
      wipe(h, sizeof *h);
    }
  } wiper{password, again, &hash};

  const char *why = nullptr;
  if (from_stdin) {
    if (!read_line(stdin, password, sizeof password, &why))
      return fail(why);
  } else {
    if (!ask("Password: ", password, sizeof password, &why) ||
        !ask("Password again: ", again, sizeof again, &why))
      return fail(why);
    if (std::strcmp(password, again) != 0)
      return fail("the passwords differ");
  }

  hash.iterations = iterations;
  hash.salt_len = LUMO_PASSCHECK_SALT_LEN;
  hash.key_len = LUMO_PASSCHECK_KEY_LEN;
  if (!fill_random(hash.salt, hash.salt_len))
    return fail("cannot draw a salt from the system's random source");
  // Takes the same salt, lengths and count that are stored in hash, as the printed line must
  // describe exactly how its key was made. A nonzero result is an error.
  if (_gcry_kdf_pkdf2(password, std::strlen(password), GCRY_MD_SHA512, hash.salt,
                      hash.salt_len, iterations, hash.key_len, hash.key))
    return fail("cannot derive the key");
  if (!lumo_passcheck_hash_write(&hash, line, sizeof line))
    return fail("the hash does not fit its line");
  std::printf("passcheck.hashed %s %s\n", user, line);
  // Redirected output stays buffered, so a full disk may show only at the flush; checking it keeps
  // status 0 for a line that was written out.
  return std::fflush(stdout) == 0 ? 0 : fail("cannot write the line");
}
