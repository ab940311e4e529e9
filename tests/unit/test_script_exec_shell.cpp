// Scripts on which this language and the POSIX shell agree, run through
// the engine and through dash and bash, whose outputs must match.
#include <gtest/gtest.h>

#include <string>

#include "support/run_command.h"
#include "support/script_exec.h"

namespace {

// The shells get the engine's test commands as functions.
const char shell_prelude[] =
    "args() { for a in \"$@\"; do printf '[%s]' \"$a\"; done; echo; }; ";

std::string shell_quote(const std::string &s) {
  std::string out = "'";
  for (char c : s)
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

TEST(ScriptExecShell, AgreesWithDashAndBash) {
  // The engine's functions are "function NAME { ... }"; the shells take
  // "NAME() { ... }" for the same body.
  struct Case {
    const char *engine;
    const char *shell;
  } cases[] = {
      {"args a 'b c' \"d  e\" f\\ g 'h\"i' \"j'k\"", nullptr},
      {"x='a  b'; args $x \"$x\" pre$x \"pre$x\"", nullptr},
      {"x=; args $x \"\" '' a$x", nullptr},
      {"x='*'; args \"$x\" '?' \"a\\\\b\" 'c\\d'", nullptr},
      {"x=' a b '; args $x", nullptr},
      {"for i in a b c; do args $i; done", nullptr},
      {"x='1 2  3'; for i in $x; do args $i; done", nullptr},
      {"for i in a b c; do if [ $i = b ]; then break; fi; args $i; done", nullptr},
      {"for i in a b c; do if [ $i = b ]; then continue; fi; args $i; done", nullptr},
      {"for i in 1 2; do for j in a b; do args $i$j; break 2; done; done", nullptr},
      {"for i in 1 2 3; do for j in a b; do if [ $j = b ]; then continue 2; fi; args "
       "$i$j; done; done",
       nullptr},
      {"x=; while [ \"$x\" != aaa ]; do x=a$x; args $x; done", nullptr},
      {"x=a; until [ $x = aaa ]; do x=a$x; done; args $x $?", nullptr},
      {"if [ a = b ]; then args 1; elif [ b = b ]; then args 2; else args 3; fi",
       nullptr},
      {"! [ a = b ]; args $?; [ a = b ]; args $?", nullptr},
      {"function f { args $# \"$@\"; args \"$*\" $*; }; f a 'b c' ''",
       "f() { args $# \"$@\"; args \"$*\" $*; }; f a 'b c' ''"},
      {"function f { args $1; shift; args $1 $#; }; f a b c",
       "f() { args $1; shift; args $1 $#; }; f a b c"},
      {"function f { return 3; }; f; args $?", "f() { return 3; }; f; args $?"},
      {"function f { for i in a b; do return; done; }; f; args $?",
       "f() { for i in a b; do return; done; }; f; args $?"},
  };
  for (const Case &c : cases) {
    ExecOutcome mine = script_exec_checked(c.engine);
    std::string shell_text = shell_prelude + std::string(c.shell ? c.shell : c.engine);
    for (const char *sh : {"dash", "bash"}) {
      CommandResult theirs =
          run_command(std::string(sh) + " -c " + shell_quote(shell_text));
      // Error lines of the engine ("error: false." of return 3) are not
      // the shells'.
      std::string printed;
      size_t at = 0;
      while (at < mine.output.size()) {
        size_t nl = mine.output.find('\n', at);
        std::string line = mine.output.substr(at, nl - at + 1);
        if (line.rfind("error: ", 0) != 0)
          printed += line;
        at = nl == std::string::npos ? mine.output.size() : nl + 1;
      }
      EXPECT_EQ(printed, theirs.output) << sh << ": " << c.engine;
    }
  }
}

} // namespace
