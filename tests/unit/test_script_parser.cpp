/*
 * Feeds script text to the parser and compares the dumped tree, the functions it defined and the
 * text it printed with literal strings. Tables of cases go through script_parse_checked, which
 * fills a ParseOutcome and can take a LineSource for continuation lines. Tests that need the
 * script objects call lumo_script_parse directly, so they must free the result, empty the function
 * table and reset lumo_errno themselves. Expected strings are exact, so a change in message
 * wording or dump notation shows up here. The last tests replace the heap or supply numbered file
 * lines, to reach memory failures and messages with positions.
 */
#include <gtest/gtest.h>

#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/script.h>

#include <string>
#include <vector>

#include "support/output_capture.h"
#include "support/script_parse.h"
#include "tests/support/heap_usage.h"

namespace {

const char *const syntax_error = "error: syntax error.\n";
// Three lines come out when recovery itself fails: the first syntax error, the complaint about the
// command, then a second syntax error.
const std::string recovered =
    std::string(syntax_error) + "error: Incorrect command.\n" + syntax_error;

struct AcceptCase {
  const char *text;
  // A tree of "-" means that nothing was left to run. Otherwise braces hold a list and square
  // brackets one command with its arguments. D, S and V mark double-quoted, single-quoted and
  // variable parts, and B gives a block's source text followed by its parsed form.
  const char *tree;
};

TEST(ScriptParser, AcceptedScriptsAndTheirTrees) {
  // Keywords count only at the start of a command, so the words after echo stay plain arguments,
  // and quoting 'if' makes it an ordinary name. An elif is dumped as an if in the else position of
  // the one before it, so two of them nest two deep. Function definitions leave no command in the
  // tree.
  const AcceptCase cases[] = {
      {"", "-"},
      {"\n\n\n", "-"},
      {"echo", "{[echo]}"},
      {"echo a \"b c\" $x", "{[echo a T()+D(b c)+T() T()+V(x)+T()]}"},
      {"echo if then fi case esac select in do done function",
       "{[echo if then fi case esac select in do done function]}"},
      {"a; b\n\nc;", "{[a]; [b]; [c]}"},
      {"if a; then b; fi", "{(if {[a]} {[b]} -)}"},
      {"if a; b\nthen\n\nc; d; fi", "{(if {[a]; [b]} {[c]; [d]} -)}"},
      {"if a; then b; else c; fi", "{(if {[a]} {[b]} {[c]})}"},
      {"if a; then b; elif c; then d; elif e; then f; else g; fi",
       "{(if {[a]} {[b]} (if {[c]} {[d]} (if {[e]} {[f]} {[g]})))}"},
      {"if if a; then b; fi; then c; fi", "{(if {(if {[a]} {[b]} -)} {[c]} -)}"},
      {"for x in; do echo; done", "{(for x [] {[echo]})}"},
      {"for x in a \"b\" do; do echo $x; done",
       "{(for x [a T()+D(b)+T() do] {[echo T()+V(x)+T()]})}"},
      {"while a; do b; c; done", "{(while {[a]} {[b]; [c]})}"},
      {"until a; do b; done", "{(until {[a]} {[b]})}"},
      {"m x { echo }", "{[m x B( echo )=>{[echo]}]}"},
      {"m { a; b; }", "{[m B( a; b; )=>{[a]; [b]}]}"},
      {"a { b { c } }", "{[a B( b { c } )=>{[b B( c )=>{[c]}]}]}"},
      {"m {\n# note\n  echo a#b # c\n}",
       "{[m B(\n# note\n  echo a#b # c\n)=>{[echo a#b]}]}"},
      {"if a; then m { b; }; fi", "{(if {[a]} {[m B( b; )=>{[b]}]} -)}"},
      {"function f { echo; }", "-"},
      {"function f { echo; }\necho", "{[echo]}"},
      {"'if' x", "{[T()+S(if)+T() x]}"},
  };
  // Output must be empty as well as the tree right, so a script that is accepted with a stray
  // message still fails.
  for (const AcceptCase &c : cases) {
    ParseOutcome r = script_parse_checked(c.text);
    EXPECT_TRUE(r.accepted) << c.text << "\n" << r.output;
    EXPECT_EQ(r.tree, c.tree) << c.text;
    EXPECT_EQ(r.output, "") << c.text;
  }
}

struct RejectCase {
  const char *text;
  std::string output;
};

// The messages follow from where the error is found: one past the last
// point the input could have been completed.  Recovery goes back to the
// start of the top-level list and goes on with the offending token; every
// later token is BAD.
TEST(ScriptParser, RejectedScriptsAndTheirMessages) {
  // One more failed round adds a command complaint and a syntax error, which makes five lines in
  // all.
  const std::string twice = recovered + "error: Incorrect command.\n" + syntax_error;
  // Where the error falls decides the count: "fi" alone prints three lines, while "a\nfi" prints
  // one because the first line had already completed a list. An unexpected end of file or a bad
  // "$" puts its own message in front of the usual three.
  const RejectCase cases[] = {
      {"menuentry x { }", recovered},
      {"echo a { echo; } b", twice},
      {"if true; then fi", recovered},
      {"if true; then echo; fi echo", twice},
      {"echo a && echo b", recovered},
      {"echo a > f", recovered},
      {"a | b", recovered},
      {"&& a", recovered},
      {"a\n&&", syntax_error},
      {"a;;", recovered},
      {"fi", recovered},
      {"then x", recovered},
      {"case x", recovered},
      {"a\nfi", syntax_error},
      {"[[ x ]]", recovered},
      {"a [[ x ]]", recovered},
      {"function f { echo }", recovered},
      {"for x in a do echo; done", recovered},
      {"function f", "error: unexpected end of file.\n" + recovered},
      {"if", "error: unexpected end of file.\n" + recovered},
      {"a { function f { b; }; }", twice},
      {"echo $-", "error: $.\n" + recovered},
      {"echo \"$-\"", recovered},
      {"$-", "error: $.\n" + recovered},
  };
  for (const RejectCase &c : cases) {
    ParseOutcome r = script_parse_checked(c.text);
    EXPECT_FALSE(r.accepted) << c.text;
    EXPECT_EQ(r.output, c.output) << c.text;
    // A function whose body was cut short, or one written inside a block, must not reach the
    // table.
    EXPECT_EQ(r.functions, "") << c.text;
  }
}

TEST(ScriptParser, FunctionsAreDefinedAtTheirClosingBrace) {
  // The stray fi comes after the closing brace of f, so the script is rejected but f stays
  // defined.
  ParseOutcome r = script_parse_checked("function f { echo; }; fi");
  EXPECT_FALSE(r.accepted);
  EXPECT_EQ(r.functions, "f={[echo]}");
  EXPECT_EQ(r.output, syntax_error);

  r = script_parse_checked("function g { m { a; }; }\nfunction f {\n b\n}");
  EXPECT_TRUE(r.accepted) << r.output;
  // g is defined first and listed second, so the expected string does not follow source order.
  EXPECT_EQ(r.functions, "f={[b]} g={[m B( a; )=>{[a]}]}");

  // A later definition replaces the body.
  r = script_parse_checked("function f { a; }\nfunction f { b; }");
  EXPECT_EQ(r.functions, "f={[b]}");
}

TEST(ScriptParser, BlockScriptsAreChildrenInSourceOrder) {
  // The free byte count is taken before the parse and compared at the end, so a block that is not
  // released, or one that is released twice, has a chance to show.
  size_t before = lumo_test_heap_free_bytes();
  lumo_script *s =
      lumo_script_parse("a { b { c; }; d { e; } }; f { g; }", nullptr, nullptr);
  ASSERT_NE(s, nullptr);
  // The top script has two children, the blocks of a and f, linked through sibling. The blocks of
  // b and d hang below the block of a, not beside it.
  lumo_script *outer = s->first_child;
  ASSERT_NE(outer, nullptr);
  ASSERT_NE(outer->sibling, nullptr);
  EXPECT_EQ(script_dump_cmd(outer->sibling->root), "{[g]}");
  EXPECT_EQ(outer->sibling->sibling, nullptr);
  ASSERT_NE(outer->first_child, nullptr);
  EXPECT_EQ(script_dump_cmd(outer->first_child->root), "{[c]}");
  ASSERT_NE(outer->first_child->sibling, nullptr);
  EXPECT_EQ(script_dump_cmd(outer->first_child->sibling->root), "{[e]}");

  // A holder keeps a block alive past the release of its parent.
  lumo_script *kept = outer->first_child;
  // The count must be raised before the parent goes. Freeing the parent then takes it from 1 to 0
  // and leaves the block readable; the later lumo_script_free on kept is what releases it.
  kept->holders = 1;
  lumo_script_free(s);
  EXPECT_EQ(kept->holders, 0u);
  EXPECT_EQ(script_dump_cmd(kept->root), "{[c]}");
  lumo_script_free(kept);
  EXPECT_EQ(lumo_test_heap_free_bytes(), before);
}

TEST(ScriptParser, FunctionTable) {
  size_t before = lumo_test_heap_free_bytes();
  OutputCapture out;
  lumo_script *s =
      lumo_script_parse("function b { x; }\nfunction a { y; }", nullptr, nullptr);
  ASSERT_NE(s, nullptr);
  // The script is freed before the table is looked at, which shows that functions outlive the
  // script that defined them.
  lumo_script_free(s);
  ASSERT_NE(lumo_script_function_list, nullptr);
  EXPECT_STREQ(lumo_script_function_list->name, "a");
  EXPECT_STREQ(lumo_script_function_list->next->name, "b");

  lumo_script_function *b = lumo_script_function_find("b");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(lumo_script_function_find("nosuch"), nullptr);
  EXPECT_EQ(lumo_errno, LUMO_ERR_UNKNOWN_COMMAND);
  EXPECT_STREQ(lumo_errmsg, "can't find command `nosuch'");
  // Names are cut to 20 bytes without splitting a UTF-8 sequence.
  std::string long_name = std::string(19, 'n') + "\xc3\xa9" + "tail";
  // The name has 19 n's and a two-byte character, so a cut at 20 bytes would fall between 0xc3 and
  // 0xa9. The whole character is dropped and 19 bytes remain.
  EXPECT_EQ(lumo_script_function_find(long_name.c_str()), nullptr);
  EXPECT_EQ(std::string(lumo_errmsg),
            "can't find command `" + std::string(19, 'n') + "'");
  // The failed lookups left an error set. It is cleared so that the check after the redefinition
  // sees an error of its own.
  lumo_errno = LUMO_ERR_NONE;

  // A function being run keeps its body; the new one is released.
  b->executing = 1;
  s = lumo_script_parse("function b { other; }", nullptr, nullptr);
  // Refusing the redefinition does not fail the parse: a script still comes back and must be
  // freed, and the refusal is seen in lumo_errno alone.
  ASSERT_NE(s, nullptr);
  lumo_script_free(s);
  EXPECT_EQ(lumo_errno, LUMO_ERR_BAD_ARGUMENT);
  EXPECT_STREQ(lumo_errmsg, "attempt to redefine a function being executed");
  EXPECT_EQ(script_dump_cmd(b->func->root), "{[x]}");
  b->executing = 0;
  lumo_errno = LUMO_ERR_NONE;

  // Both entries have to be removed before the heap is compared, because the table holds their
  // bodies. The lookup in between fails on purpose and sets lumo_errno again.
  lumo_script_function_remove("b");
  EXPECT_EQ(lumo_script_function_find("b"), nullptr);
  lumo_script_function_remove("a");
  EXPECT_EQ(lumo_script_function_list, nullptr);
  lumo_errno = LUMO_ERR_NONE;
  EXPECT_EQ(lumo_test_heap_free_bytes(), before);
}

TEST(ScriptParser, OversizedTokenFailsTheParse) {
  // The word is one byte past the limit. The scanner's message comes first, then the same three
  // lines as for a syntax error.
  std::string text = "echo " + std::string(LUMO_SCRIPT_TOKEN_MAX + 1, 'x');
  ParseOutcome r = script_parse_checked(text.c_str());
  EXPECT_FALSE(r.accepted);
  EXPECT_EQ(r.output, "error: token too large, exceeds YYLMAX.\n" + recovered);
}

struct ContinuationCase {
  const char *first;
  // Lines handed out after the first, in order.
  std::vector<std::string> more;
  size_t pulled; // lines asked for; the source always has one to spare
  const char *tree;
};

// Lines are pulled exactly while a construct is open (or a word is
// incomplete): never once the construct has closed on the last line.
TEST(ScriptParser, ContinuationLinesArePulledWhileAConstructIsOpen) {
  // Some rows finish a construct and go on in the same line, as "fi; c" does: c joins the list and
  // no further line is asked for. Blank lines count as pulled, so the row with "" expects 4. Block
  // text keeps the line breaks between the pulled lines.
  const ContinuationCase cases[] = {
      {"echo a", {}, 0, "{[echo a]}"},
      {"if a; then b; fi", {}, 0, "{(if {[a]} {[b]} -)}"},
      {"if a; then", {"b", "fi"}, 2, "{(if {[a]} {[b]} -)}"},
      {"if a", {"then", "", "b", "fi; c"}, 4, "{(if {[a]} {[b]} -); [c]}"},
      {"if a; then b; fi; if c",
       {"then d; fi"},
       1,
       "{(if {[a]} {[b]} -); (if {[c]} {[d]} -)}"},
      {"for x in a b; do", {"c", "done"}, 2, "{(for x [a b] {[c]})}"},
      {"while a", {"do b", "done"}, 2, "{(while {[a]} {[b]})}"},
      {"until a; do",
       {"until b; do c; done", "done"},
       2,
       "{(until {[a]} {(until {[b]} {[c]})})}"},
      {"m {", {"echo", "}"}, 2, "{[m B(\necho\n)=>{[echo]}]}"},
      {"m x {",
       {"  n {", "    a", "  }", "}"},
       4,
       "{[m x B(\n  n {\n    a\n  }\n)=>{[n B(\n    a\n  )=>{[a]}]}]}"},
      {"function f", {"{", "a", "}"}, 3, "-"},
      {"echo 'a", {"b'"}, 1, "{[echo T()+S(a\nb)+T()]}"},
      {"if a; then echo 'x", {"y'; fi"}, 1, "{(if {[a]} {[echo T()+S(x\ny)+T()]} -)}"},
  };
  for (const ContinuationCase &c : cases) {
    LineSource source{c.more};
    // With one line too many in the source, a parser that asks too often is given it and next goes
    // one above pulled, instead of the extra request passing as the end of input.
    source.lines.push_back("spare line");
    ParseOutcome r = script_parse_checked(c.first, &source);
    EXPECT_TRUE(r.accepted) << c.first << "\n" << r.output;
    EXPECT_EQ(source.next, c.pulled) << c.first;
    EXPECT_EQ(r.tree, c.tree) << c.first;
  }
}

TEST(ScriptParser, LoopVariableAndInMustShareALine) {
  LineSource source{{"in a; do b; done"}};
  ParseOutcome r = script_parse_checked("for x", &source);
  EXPECT_FALSE(r.accepted);
  EXPECT_EQ(r.output, recovered);
  // The line end after the variable is already the error, so nothing is pulled even though the
  // waiting line would have completed the loop.
  EXPECT_EQ(source.next, 0u);
}

// Every chain and child script built by a failing parse is released, also
// those of enclosing blocks and function bodies still open at the error
// (script_parse_checked compares the heap).
TEST(ScriptParser, FailingParsesReleaseEverything) {
  // The errors fall at different depths. In the first text the blocks of b and d are complete and
  // that of a is open when && arrives; in the fourth, f is already defined and the error follows
  // g.
  const char *const texts[] = {
      "a { b { c; }; d { e; }; && }",
      "a { b { c { d; } } } }",
      "function f { a { b { c; }; }; x && }",
      "function f { a { b; }; }; function g { c { d; }; } ;;",
      "a { b { c; } } x { y $- }",
      "if a; then b { c; }; else d { e; }; fi fi",
      "for x in a { b; }; do c; done",
  };
  for (const char *text : texts) {
    ParseOutcome r = script_parse_checked(text);
    EXPECT_FALSE(r.accepted) << text;
  }
  // Open when the input ends.
  LineSource source{{"b {", "c; d {"}};
  ParseOutcome r = script_parse_checked("a {", &source);
  EXPECT_FALSE(r.accepted);
  EXPECT_EQ(r.output, "error: unexpected end of file.\n" + recovered);
}

std::string repeat(const std::string &s, int n) {
  std::string out;
  for (int i = 0; i < n; i++)
    out += s;
  return out;
}

// The parser's stack is in the heap and bounded; no part of parsing or
// releasing recurses, so deep nesting costs no machine stack.
TEST(ScriptParser, NestingDepth) {
  // 1500 levels fit within the parser's bound and 2500 do not. Nested ifs reach it as well, at
  // 2000. Running into the bound prints one line, without the recovery messages that follow a
  // syntax error.
  std::string deep = repeat("a { ", 1500) + "b" + repeat(" }", 1500);
  ParseOutcome r = script_parse_checked(deep.c_str(), nullptr, false);
  EXPECT_TRUE(r.accepted);
  EXPECT_EQ(r.output, "");

  std::string too_deep = repeat("a { ", 2500) + "b" + repeat(" }", 2500);
  r = script_parse_checked(too_deep.c_str(), nullptr, false);
  EXPECT_FALSE(r.accepted);
  EXPECT_EQ(r.output, "error: memory exhausted.\n");

  std::string deep_ifs = repeat("if a; then ", 2000) + "b" + repeat("; fi", 2000);
  r = script_parse_checked(deep_ifs.c_str(), nullptr, false);
  EXPECT_FALSE(r.accepted);
  EXPECT_EQ(r.output, "error: memory exhausted.\n");
}

// A heap of its own, small enough that the parse runs out of memory at
// every point in turn.
class SmallHeap {
public:
  // The initialisers save the current heap and hook before the body clears them, so the new region
  // becomes the whole heap. The size must not exceed the 64 KiB of buffer_, which is not checked
  // here.
  explicit SmallHeap(size_t size) : base_(lumo_mm_base), release_(lumo_mm_release_hook) {
    lumo_mm_base = nullptr;
    lumo_mm_release_hook = nullptr;
    lumo_mm_add_region(reinterpret_cast<uintptr_t>(buffer_), size);
  }
  // Puts the saved heap back. Memory taken from the small heap must not be used after this, since
  // the next SmallHeap builds its region in the same bytes.
  ~SmallHeap() {
    lumo_mm_base = base_;
    lumo_mm_release_hook = release_;
  }
  // A copy would restore the saved globals a second time, so copying is ruled out.
  SmallHeap(const SmallHeap &) = delete;
  SmallHeap &operator=(const SmallHeap &) = delete;

private:
  // The buffer is shared by all instances, so two of them must not be alive at once. Being static
  // also keeps 64 KiB off the stack.
  alignas(16) static inline unsigned char buffer_[64 * 1024];
  lumo_mm_region *base_;
  void (*release_)(void);
};

TEST(ScriptParser, RunningOutOfMemoryFailsCleanly) {
  const char *text = "a \"b\" $c { d { e; }; f; }\n"
                     "if g; then h; elif i; then j; else k; fi\n"
                     "function fn { for x in y z; do w { v; }; done; }\n";
  // The reference results come from a parse in the normal heap, before the small ones take its
  // place.
  std::string full_tree, full_functions;
  {
    ParseOutcome r = script_parse_checked(text);
    ASSERT_TRUE(r.accepted) << r.output;
    full_tree = r.tree;
    full_functions = r.functions;
  }
  int accepted = 0;
  // Sizes run from 256 to 65536 bytes in steps of 64, which makes 1021 parses and moves the
  // failing allocation through the work bit by bit.
  for (size_t size = 256; size <= 64 * 1024; size += 64) {
    SmallHeap heap(size);
    ParseOutcome r = script_parse_checked(text);
    if (r.accepted) {
      // A function whose entry could not be made is left out; the rest of
      // the tree is whole.
      accepted++;
      EXPECT_EQ(r.tree, full_tree) << size;
      if (!r.functions.empty()) {
        EXPECT_EQ(r.functions, full_functions) << size;
      }
    } else {
      // A parse that fails for lack of memory has to say something.
      EXPECT_NE(r.output, "") << size;
    }
  }
  // Without this the test would pass even if no size were large enough to parse the text.
  EXPECT_GT(accepted, 0);
}

// The lines of a file for a parse with a source: each line read advances
// the source's line number, as the configuration reader does.
struct FileLines {
  std::vector<std::string> lines;
  size_t next = 1;
  lumo_script_source source{"t.cfg", 1};

  static lumo_err_t getline(char **line, int, void *data) {
    auto *f = static_cast<FileLines *>(data);
    *line =
        f->next < f->lines.size() ? lumo_strdup(f->lines[f->next++].c_str()) : nullptr;
    if (*line)
      f->source.line++;
    return LUMO_ERR_NONE;
  }
};

TEST(ScriptParser, ErrorsOfAFileNameTheirLinesAndWhereTheirConstructBegan) {
  struct Case {
    std::vector<std::string> lines;
    const char *first_error;
  } cases[] = {
      {{"if true; then", "  echo b", "fi fi"}, "error: t.cfg:3: syntax error.\n"},
      {{"if true; then", "  echo b &&"},
       "error: t.cfg:2: syntax error in `if' started at line 1.\n"},
      {{"while true; do", "  echo b"},
       "error: t.cfg:2: unexpected end of file in `while' started at line 1.\n"},
      {{"for i in a b; do", "  echo $i"},
       "error: t.cfg:2: unexpected end of file in `for' started at line 1.\n"},
      {{"function f {", "  echo"},
       "error: t.cfg:2: unexpected end of file in `function' started at line 1.\n"},
      {{"echo 'one", "two", "three"},
       "error: t.cfg:3: unexpected end of file: unterminated string started at line "
       "1.\n"},
      {{"echo \"a", "b\" 'c", "d"},
       "error: t.cfg:3: unexpected end of file: unterminated string started at line "
       "2.\n"},
      // A line continued with a backslash is no string.
      {{"echo a\\"}, "error: t.cfg:1: unexpected end of file.\n"},
      {{"echo $-"}, "error: t.cfg:1: $.\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.lines[0]);
    FileLines f;
    f.lines = c.lines;
    OutputCapture out;
    lumo_script *s =
        lumo_script_parse_source(c.lines[0].c_str(), FileLines::getline, &f, &f.source);
    EXPECT_EQ(s, nullptr);
    // Reached even when the expectation above fails, so an unexpected tree is still released.
    lumo_script_free(s);
    // Searching backwards from position 0 is a test for a prefix. The recovery messages that
    // follow are not compared.
    EXPECT_EQ(out.text().rfind(c.first_error, 0), 0u) << out.text();
    lumo_errno = LUMO_ERR_NONE;
  }
  // Without a source the messages are as they were.
  OutputCapture out;
  EXPECT_EQ(lumo_script_parse("echo 'a", nullptr, nullptr), nullptr);
  EXPECT_EQ(out.text().rfind("error: unexpected end of file.\n", 0), 0u) << out.text();
  lumo_errno = LUMO_ERR_NONE;
}

} // namespace
