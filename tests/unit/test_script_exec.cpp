/*
 * Runs script text through the engine and compares the printed output, the result code and the
 * status variable with what is expected. The scripts mostly call args, which prints each argument
 * in brackets, so the output shows exactly how words were split. Extra commands are registered by
 * a function handed to script_exec_checked. Some tests change state that the whole process shares,
 * such as the translation hook, the verifier list and the extractor level, and must put it back
 * after the run. The limit tests also check that the line after the stopped one still runs.
 */
#include <gtest/gtest.h>

#include <lumo/command.h>
#include <lumo/env.h>
#include <lumo/err.h>
#include <lumo/script.h>
#include <lumo/verify.h>

#include <string>

#include "support/script_exec.h"

namespace {

// Runs its argument as script text, as eval will.
lumo_err_t run_text(lumo_command_t, int argc, char **argv) {
  // argv[0] is the first argument, not the command's name, so argc is 0 for a bare call, which
  // succeeds without doing anything.
  return argc ? lumo_script_execute_sourcecode(argv[0]) : LUMO_ERR_NONE;
}

// output holds printed error messages as well as the commands' own text. result is the code the
// whole source ends with, so a case can print an error and still expect 0.
struct ExecCase {
  const char *source;
  const char *output;
  lumo_err_t result;
};

TEST(ScriptExec, RunsScripts) {
  // Outside a function there are no parameters at all: even $# expands to nothing, and args prints
  // an empty line. An unknown command prints its error but leaves $? at 0, and its name is cut to
  // 20 characters in the message. A break inside a function does not end the caller's loop. "fail
  // 1" is a plain false and prints nothing, while "fail 5" prints a message.
  const ExecCase cases[] = {
      // Expansion, quoting and field splitting.
      {"x=\"a  b\"; args $x; args \"$x\"; args pre$x", "[a][b]\n[a  b]\n[prea][b]\n", 0},
      {"x='a\\b'; args $x \"$x\"", "[a\\b][a\\b]\n", 0},
      {"x=' lead  trail '; args -$x-", "[-lead][trail-]\n", 0},
      {"args $unset foo", "[foo]\n", 0},
      {"args \"\" a '' \"$unset\"", "[][a][][]\n", 0},
      {"args 'a*b' \"c\\\\d\" e\\ f \\$x \"\\$x\"", "[a*b][c\\d][e f][$x][$x]\n", 0},
      {"x=w; args $\"hello $x\" ${x}y", "[hello w][wy]\n", 0},
      {"args { true; }", "[{ true; }]\n", 0},
      // Positional parameters.
      {"args $# $1 $* $@", "\n", 0},
      {"function f { args $# \"$*\" \"$@\" $@ $2 $3; }; f a \"b c\"",
       "[2][a b c][a][b c][a][b][c][b][c]\n", 0},
      {"function f { args $1; shift; args $1; setparams x y; args $# $@; }; f a b",
       "[a]\n[b]\n[2][x][y]\n", 0},
      {"function f { shift 5; args $?; shift x; args $?; }; f a b", "[18]\n[18]\n", 0},
      {"setparams a b; args $?", "[17]\n", 0},
      {"shift; args $?", "[0]\n", 0},
      // Status and inversion.
      {"! [ a = b ]; args $?; ! [ a = a ]; args $?", "[0]\n[1]\n", 0},
      {"!", "error: no command is specified.\n", LUMO_ERR_BAD_ARGUMENT},
      {"! fail 5; args $?", "error: failed.\n[0]\n", 0},
      {"fail 5", "error: failed.\n", 5},
      {"fail 1", "", 1},
      {"foo=bar; args $foo", "[bar]\n", 0},
      {"1x=y", "error: invalid variable name `1x'.\n", 0},
      {"nosuchcmd; args $?", "error: can't find command `nosuchcmd'.\n[0]\n", 0},
      {"abcdefghijklmnopqrstuvwxyz",
       "error: can't find command `abcdefghijklmnopqrst'.\n", 0},
      // Conditionals and loops.
      {"if false; then args 1; elif true; then args 2; else args 3; fi", "[2]\n", 0},
      {"if false; then args 1; fi; args $?", "[0]\n", 0},
      {"for i in a b c; do if [ $i = b ]; then break; fi; args $i; done", "[a]\n", 0},
      {"for i in a b c; do if [ $i = b ]; then continue; fi; args $i; done", "[a]\n[c]\n",
       0},
      {"for i in 1 2; do for j in a b; do args $i$j; break 2; done; done", "[1a]\n", 0},
      {"for i in 1 2; do for j in a b; do args $i$j; continue 2; done; args no; done",
       "[1a]\n[2a]\n", 0},
      {"for i in 1 2; do break 9; done; args $i", "[1]\n", 0},
      {"break; args $?", "[0]\n", 0},
      {"for i in a; do break 0; done", "error: can't break 0 loops.\n",
       LUMO_ERR_BAD_ARGUMENT},
      {"for i in a; do break 1 2; done", "error: one argument expected.\n",
       LUMO_ERR_BAD_ARGUMENT},
      {"for i in a; do break x; done", "error: unrecognized number.\n",
       LUMO_ERR_BAD_NUMBER},
      {"while [ a = b ]; do args; done; args $?", "[1]\n", 0},
      {"x=a; until [ $x = aaa ]; do x=a$x; done; args $x", "[aaa]\n", 0},
      {"x=; while true; do x=a$x; if [ $x = aaa ]; then break; fi; done; args $x",
       "[aaa]\n", 0},
      {"for i in $unset; do args $i; done; args $?", "[0]\n", 0},
      // Functions and return.
      {"function f { return 2; args no; }; f; args $?", "error: false.\n[2]\n", 0},
      {"function f { false; return; }; f; args $?", "[1]\n", 0},
      {"function f { for i in a b; do return 0; done; args no; }; f; args $?", "[0]\n",
       0},
      {"return", "error: not in function body.\n", LUMO_ERR_BAD_ARGUMENT},
      {"function f { break; }; for i in a b; do f; args $i; done", "[a]\n[b]\n", 0},
      {"function f { run \"function f { true; }\"; }; f",
       "error: attempt to redefine a function being executed.\n", 0},
      {"function g { args in g; }; run 'g; x=1'; args $x", "[in][g]\n[1]\n", 0},
      // Sources: the last piece's result; a final newline gives 0.
      {"false", "", 1},
      {"false\n", "", 0},
      {"if true\nthen args a\nfi\nargs b", "[a]\n[b]\n", 0},
  };
  for (const ExecCase &c : cases) {
    ExecOutcome r = script_exec_checked(
        c.source, [] { lumo_register_command("run", run_text, "", ""); });
    EXPECT_EQ(r.output, c.output) << c.source;
    EXPECT_EQ(r.result, c.result) << c.source;
  }
}

TEST(ScriptExec, NewScopeHasItsOwnParameters) {
  // The last argument asks for a new scope, in which the list becomes the parameters. $# is 2, but
  // the unquoted $@ splits "q r", so three words follow it. The return is accepted here, although
  // a script without a scope gets "not in function body", and its 3 becomes the result.
  ExecOutcome r = script_exec_checked(
      "args $# $@; shift; return 3", [] {}, {"p", "q r"}, true);
  EXPECT_EQ(r.output, "[2][p][q][r]\nerror: false.\n");
  EXPECT_EQ(r.result, 3);
}

TEST(ScriptExec, SetsTheStatusVariable) {
  EXPECT_EQ(script_exec_checked("fail 7").status, "7");
  EXPECT_EQ(script_exec_checked("true").status, "0");
  EXPECT_EQ(script_exec_checked("false").status, "1");
  // The message for an unknown command is printed, yet the variable ends as 0, the same as after
  // true.
  EXPECT_EQ(script_exec_checked("nosuchcmd").status, "0");
}

// The translation holds an escaped dollar, an escaped backslash, both spellings of x, and $y,
// which the original string does not mention. Other strings come back unchanged.
const char *translate(const char *text) {
  if (std::string(text) == "hello $x")
    return "bonjour \\$ $x $y \\\\ ${x}";
  return text;
}

TEST(ScriptExec, TranslatedStringsKeepOnlyTheirOwnReferences) {
  lumo_lingua_fn saved = lumo_lingua;
  // The hook is global, so it is put back right after the run, before the output is checked.
  lumo_lingua = translate;
  ExecOutcome r = script_exec_checked("x=w; y=v; args $\"hello $x\" $\"a*\"");
  lumo_lingua = saved;
  // Both references to x give w, and the escapes give a single dollar and a single backslash. y is
  // set to v, but the original string has no $y, so it expands to nothing and leaves two spaces in
  // a row.
  EXPECT_EQ(r.output, "[bonjour $ w  \\ w][a*]\n");
}

TEST(ScriptExec, RunawayRecursionEndsWithAnError) {
  // The newline before "args after" makes it a piece of its own, which still runs. The message has
  // to appear once: a second call, or a loop that took the stop for an ordinary failed command,
  // would start the descent again and print more.
  const char *sources[] = {
      "function f { f; }; f\nargs after",
      "function f { f; f; }; f\nargs after",
      "function f { run f; }; f\nargs after",
      "function f { while true; do f; done; }; f\nargs after",
      "function f { until false; do f; done; }; f\nargs after",
  };
  for (const char *s : sources) {
    ExecOutcome r =
        script_exec_checked(s, [] { lumo_register_command("run", run_text, "", ""); });
    EXPECT_EQ(r.output, "error: maximum recursion depth exceeded.\n[after]\n") << s;
  }
}

// A function that passes its arguments on twice doubles them at every call.
TEST(ScriptExec, ArgumentsThatDoubleStopAtTheLimit) {
  // The calls get 0, 1, 3, 7 arguments and so on, 2^k - 1 at depth k. Some 16 levels therefore
  // reach the word limit, and its message comes instead of the one for recursion depth.
  ExecOutcome r = script_exec_checked("function f { f \"$@\" \"$@\" x; }; f\nargs after");
  EXPECT_EQ(r.output,
            "error: too many arguments: running commands hold more than 65536 words.\n"
            "[after]\n");
}

// argc leaves out the command's name, so 65535 printed here stands for a vector of 65536 words.
lumo_err_t count_args(lumo_command_t, int argc, char **) {
  lumo_printf("%d\n", argc);
  return LUMO_ERR_NONE;
}

// Joins n copies with single spaces, so words(3, "w") is "w w w"; n = 0 gives an empty string.
std::string words(int n, const std::string &word) {
  std::string s;
  for (int i = 0; i < n; i++)
    s += (i ? " " : "") + word;
  return s;
}

// Arguments that grow by 500 words a call stay below the per-vector size
// for the whole depth; the bound is on what all levels hold together.  A
// second call in the body would start the descent again at every level
// unless the stop ends the script.  Afterwards nothing is counted as held:
// a vector of the largest size runs.
TEST(ScriptExec, ArgumentsGrowingOverTheCallChainStopAtTheLimit) {
  const std::string x = "x=\"" + words(500, "w") + "\"\n";
  // Exactly the bound, the name included: one word still counted from
  // before would fail it.
  const std::string big =
      "y=y; for i in " + words(15, "i") + "; do y=\"$y $y y\"; done; args_count $y";
  const std::string words_error =
      "error: too many arguments: running commands hold more than 65536 words.\n";
  // With 500 more words a level, the levels together hold 500 * (1 + 2 + ... + k) words, which
  // passes 65536 at about k = 16, where one vector has just some 8000. In the last case x doubles
  // from 400 to 102400 bytes, so about 13 levels pass 8388608 bytes with few words.
  struct Case {
    std::string source;
    std::string output;
  } cases[] = {
      {x + "function f { f $@ $x; }; f a\n" + big, words_error + "65535\n"},
      {x + "function f { f $@ $x; f $@ $x; }; f a\n" + big, words_error + "65535\n"},
      {x + "function f { for i in $@ $x; do f $@ $x; done; }; f a\n" + big,
       words_error + "65535\n"},
      // Few words, but long ones (100 KiB).
      {"x=" + std::string(400, 'z') + "; for i in 1 2 3 4 5 6 7 8; do x=$x$x; done\n" +
           "function f { f $@ $x; }; f a\n" + big,
       "error: too many arguments: running commands hold more than 8388608 bytes.\n"
       "65535\n"},
  };
  for (const Case &c : cases) {
    ExecOutcome r = script_exec_checked(
        c.source, [] { lumo_register_command("args_count", count_args, "", ""); });
    // The sources carry hundreds of words, so a failure shows just their first 80 characters.
    EXPECT_EQ(r.output, c.output) << c.source.substr(0, 80);
  }
}

TEST(ScriptExec, DeeplyNestedBlocksStopAtTheLimit) {
  // For a limit of 2 this would build "if true; then if true; then args deep; fi; fi". The
  // expected output has no "[deep]": the innermost command is never reached.
  std::string source;
  for (int i = 0; i < LUMO_SCRIPT_NESTING_MAX; i++)
    source += "if true; then ";
  source += "args deep";
  for (int i = 0; i < LUMO_SCRIPT_NESTING_MAX; i++)
    source += "; fi";
  source += "\nargs after";
  ExecOutcome r = script_exec_checked(source);
  EXPECT_EQ(r.output, "error: maximum recursion depth exceeded.\n[after]\n");
}

// A verifier that refuses command lines naming "secret".
lumo_err_t refuse_secret(char *text, lumo_verify_string_type type) {
  // Strings of other types pass unchecked. The match is on a substring of the whole command line,
  // so the word is found in an argument as well as in a name.
  if (type == LUMO_VERIFY_COMMAND &&
      std::string(text).find("secret") != std::string::npos)
    return lumo_error(LUMO_ERR_ACCESS_DENIED, "refused %s", text);
  return LUMO_ERR_NONE;
}

TEST(ScriptExec, VerifierRejectionStopsTheCommand) {
  lumo_file_verifier verifier = {};
  verifier.name = "refuse_secret";
  verifier.verify_string = refuse_secret;
  lumo_verifier_register(&verifier);
  ExecOutcome r = script_exec_checked("args secret; args $?; args open");
  // The list holds a pointer to this local variable, so the verifier must be taken out before the
  // function returns.
  lumo_list_remove_item(&verifier);
  // The refused command does not print its argument, its error code shows up in $?, and the
  // commands after it run as usual.
  EXPECT_EQ(r.output, "error: refused args secret.\n[30]\n[open]\n");
}

TEST(ScriptExec, ExtractorRunsOnlyCommandsMarkedForIt) {
  lumo_extractor_level = 1;
  ExecOutcome r = script_exec_checked("args x; [ a = a ]; true; args $?");
  lumo_extractor_level = 0;
  // The test command [ is the one that passes without a message. The last args is refused as well,
  // so $? cannot be seen here.
  EXPECT_EQ(r.output, "error: args isn't allowed to execute in an extractor.\n"
                      "error: true isn't allowed to execute in an extractor.\n"
                      "error: args isn't allowed to execute in an extractor.\n");
}

} // namespace
