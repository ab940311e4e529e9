// musl's regular expressions on arbitrary patterns and subjects: the first
// byte chooses the flags (and whether the pattern is first taken as a
// wildcard component and translated), the pattern runs to the first NUL,
// the subject is the rest.  Both are bounded, so that one input stays
// quick; afterwards the heap must be as full as before.
#include <lumo/regex.h>

#include <lumo/mm.h>

#include <string>

#include "commands/patmatch_internal.h"
#include "support/fuzz_heap.h"

namespace {

constexpr size_t MAX_PATTERN = 256;
constexpr size_t MAX_SUBJECT = 1024;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  lumo_fuzz_heap_init();
  if (size < 1)
    return 0;
  uint8_t mode = data[0];
  std::string rest(reinterpret_cast<const char *>(data + 1), size - 1);
  size_t nul = rest.find('\0');
  std::string pattern = rest.substr(0, nul);
  std::string subject = nul == std::string::npos ? "" : rest.substr(nul + 1);
  subject = subject.substr(0, subject.find('\0'));
  if (pattern.size() > MAX_PATTERN)
    pattern.resize(MAX_PATTERN);
  if (subject.size() > MAX_SUBJECT)
    subject.resize(MAX_SUBJECT);

  size_t before = lumo_fuzz_heap_free_bytes();
  int cflags = (mode & 1 ? REG_EXTENDED : 0) | (mode & 2 ? REG_ICASE : 0) |
               (mode & 4 ? REG_NEWLINE : 0);
  if (mode & 8) {
    char *re = lumo::patmatch::component_regex(pattern.data(), pattern.size());
    if (!re)
      __builtin_trap();
    pattern = re;
    lumo_free(re);
    cflags = REG_EXTENDED | REG_NEWLINE | REG_NOSUB;
  }
  lumo_regex_t re;
  int status = lumo_regcomp(&re, pattern.c_str(), cflags);
  if (status == REG_OK) {
    lumo_regmatch_t m[4];
    if (mode & 8 && re.re_nsub != 0)
      __builtin_trap(); // a translated component has no groups
    lumo_regexec(&re, subject.c_str(), cflags & REG_NOSUB ? 0 : 4, m,
                 mode & 16 ? REG_NOTBOL : 0);
    lumo_regfree(&re);
  } else {
    char message[64];
    lumo_regerror(status, &re, message, sizeof message);
  }
  if (lumo_fuzz_heap_free_bytes() != before)
    __builtin_trap();
  return 0;
}
