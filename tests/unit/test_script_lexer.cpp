/*
 * Drives the script lexer without the grammar and checks its tokens, the parts of each word, its
 * messages and its memory use. A test sets up a zeroed parse state with lumo_script_lexer_init,
 * pulls tokens with lumo_script_yylex, and at the end frees the state's current memory and then
 * the lexer. Most tests go through lex(), which turns the tokens into strings and compares the
 * free heap before and after. The others hold the state themselves, to look at the error count,
 * the recording buffer or the debug trace.
 */
#include <gtest/gtest.h>

#include <lumo/env.h>
#include <lumo/err.h>
#include <lumo/script.h>
#include <script/grammar.h>

#include <string>
#include <vector>

#include "support/env_scope.h"
#include "support/output_capture.h"
#include "support/script_parse.h"
#include "tests/support/heap_usage.h"

namespace {

// The table follows the token codes upwards from LUMO_SCRIPT_TOKEN_BAD, so its order must match
// the grammar's. With BAD at 258, code 281 is entry 23, "if". A token added in the middle of the
// grammar needs an entry at the same place here; "?" keeps the place of a code these tests do not
// name.
std::string token_name(int token) {
  static const char *const names[] = {
      "BAD",     "NEWLINE",  "ANDAND", "OROR", "DSEMI",     "PIPE",      "AMP",
      "SEMI",    "LBRACE",   "RBRACE", "?",    "DLBRACKET", "DRBRACKET", "LESS",
      "GREATER", "case",     "do",     "done", "elif",      "else",      "esac",
      "fi",      "for",      "if",     "in",   "select",    "then",      "until",
      "while",   "function", "NAME",   "WORD"};
  // END has no entry in the table, so it must be handled before the subtraction below.
  if (token == LUMO_SCRIPT_TOKEN_END)
    return "END";
  return names[token - LUMO_SCRIPT_TOKEN_BAD];
}

struct Lexed {
  std::vector<std::string> tokens; // name, then the parts unless NEWLINE/END
  std::string output;
  size_t lines_pulled = 0;
};

// Runs the lexer alone until end of input or BAD.
Lexed lex(const char *text, std::vector<std::string> more = {},
          bool with_getline = false) {
  Lexed r;
  size_t before = lumo_test_heap_free_bytes();
  LineSource source{std::move(more)};
  // with_getline tells a line source that has no lines from no line source at all, for which the
  // lexer gets a null function.
  bool getline = with_getline || !source.lines.empty();
  {
    // The block ends the capture before the heap is compared below, so the capture's own memory
    // cannot count as a leak.
    OutputCapture out;
    lumo_parse_state state = {};
    EXPECT_NE(lumo_script_lexer_init(&state, text,
                                     getline ? LineSource::getline : nullptr, &source),
              nullptr);
    // The bound turns a lexer that never reaches the end into a failed comparison instead of a
    // test that hangs.
    for (int guard = 0; guard < 100; guard++) {
      union lumo_script_value value;
      int token = lumo_script_yylex(&value, &state);
      std::string t = token_name(token);
      // These three tokens are recorded by name alone; value.arg is null after an error, for one.
      if (token != LUMO_SCRIPT_TOKEN_END && token != LUMO_SCRIPT_TOKEN_NEWLINE &&
          token != LUMO_SCRIPT_TOKEN_BAD)
        t += " " + script_dump_word(value.arg);
      r.tokens.push_back(t);
      // After BAD every further token would be BAD too, so going on would show nothing new.
      if (token == LUMO_SCRIPT_TOKEN_END || token == LUMO_SCRIPT_TOKEN_BAD)
        break;
    }
    lumo_script_mem_free(state.current_memory);
    lumo_script_lexer_fini(state.lexer);
    r.output = out.text();
  }
  // next is the index of the first line not yet handed out, which equals the number of lines
  // taken.
  r.lines_pulled = source.next;
  // The cases with errors may leave one pending, which must not reach the next case.
  lumo_errno = LUMO_ERR_NONE;
  EXPECT_EQ(lumo_test_heap_free_bytes(), before) << text;
  return r;
}

using Tokens = std::vector<std::string>;

struct LexCase {
  const char *text;
  Tokens tokens;
};

TEST(ScriptLexer, TokensAndParts) {
  // A reserved word counts just when it is the whole token: iffy is a NAME, and if"x" is a WORD.
  // In the same way [[ needs a space after it, or it becomes part of the word. The input's last
  // line yields a NEWLINE even without a newline character, and so does empty text.
  const LexCase cases[] = {
      {"echo a#b # c", {"NAME echo", "WORD a#b", "NEWLINE", "END"}},
      {"echo a\r", {"NAME echo", "WORD a\r", "NEWLINE", "END"}},
      {"\"a b\"c'd'$x${y}",
       {"WORD T()+D(a b)+T(c)+S(d)+T()+V(x)+T()+V(y)+T()", "NEWLINE", "END"}},
      {"$\"Hello $name\"", {"WORD I()+I(Hello $name)+T()", "NEWLINE", "END"}},
      {"ab$\"x\"", {"WORD I(ab)+I(x)+T()", "NEWLINE", "END"}},
      {"$\"a\\\\b\" \"a\\\\b\"",
       {"WORD I()+I(a\\\\b)+T()", "WORD T()+D(a\\b)+T()", "NEWLINE", "END"}},
      {"\"\\$\\\\\\\"\\a\" $\"\\\"\\a$x\"",
       {"WORD T()+D($\\\"\\a)+T()", "WORD I()+I(\"\\a$x)+T()", "NEWLINE", "END"}},
      {"'a\\b\"$x'", {"WORD T()+S(a\\b\"$x)+T()", "NEWLINE", "END"}},
      {"a\\ b \\$x c\\d", // a backslash stays in text parts
       {"WORD a\\ b", "WORD \\$x", "WORD c\\d", "NEWLINE", "END"}},
      {"$# $* $? $@ $12x ${a} ${#} ${10} \"$a${b}\"",
       {"WORD T()+V(#)+T()", "WORD T()+V(*)+T()", "WORD T()+V(?)+T()",
        "WORD T()+V(@)+T()", "WORD T()+V(12)+T(x)", "WORD T()+V(a)+T()",
        "WORD T()+V(#)+T()", "WORD T()+V(10)+T()", "WORD T()+D()+Q(a)+D()+Q(b)+D()+T()",
        "NEWLINE", "END"}},
      {"iffy if\"x\" if fi",
       {"NAME iffy", "WORD T(if)+D(x)+T()", "if if", "fi fi", "NEWLINE", "END"}},
      {"case do done elif else esac fi for if in select then until while "
       "function",
       {"case case", "do do", "done done", "elif elif", "else else", "esac esac", "fi fi",
        "for for", "if if", "in in", "select select", "then then", "until until",
        "while while", "function function", "NEWLINE", "END"}},
      {"a||b&&c;;d|e&f;g<h>i{j}k",
       {"NAME a", "OROR ||",  "NAME b", "ANDAND &&", "NAME c", "DSEMI ;;",
        "NAME d", "PIPE |",   "NAME e", "AMP &",     "NAME f", "SEMI ;",
        "NAME g", "LESS <",   "NAME h", "GREATER >", "NAME i", "LBRACE {",
        "NAME j", "RBRACE }", "NAME k", "NEWLINE",   "END"}},
      {"[[x x]] [[ x ]]",
       {"WORD [[x", "WORD x]]", "DLBRACKET [[", "NAME x", "DRBRACKET ]]", "NEWLINE",
        "END"}},
      {"_a1 a-b 1a", {"NAME _a1", "WORD a-b", "WORD 1a", "NEWLINE", "END"}},
      // A comment starts only a token; a quote in it does not continue it.
      {"a#b #it's", {"WORD a#b", "NEWLINE", "END"}},
      // Unless the quote closes on a later line of the same chunk, making
      // the word the longer match.
      {"#'\nfoo'\n", {"WORD T(#)+S(\nfoo)+T()", "NEWLINE", "END"}},
      {"\t a  \n\nb", {"NAME a", "NEWLINE", "NEWLINE", "NAME b", "NEWLINE", "END"}},
      {"", {"NEWLINE", "END"}},
  };
  for (const LexCase &c : cases) {
    Lexed r = lex(c.text);
    EXPECT_EQ(r.tokens, c.tokens) << c.text;
    EXPECT_EQ(r.output, "") << c.text;
  }
}

TEST(ScriptLexer, BadTokens) {
  struct {
    const char *text;
    Tokens tokens;
    const char *output;
  } const cases[] = {
      {"echo $-", {"NAME echo", "BAD"}, "error: $.\n"},
      {"a$", {"NAME a", "BAD"}, "error: $.\n"},
      {"a-${b", {"WORD a-", "BAD"}, "error: $.\n"},
      {"${}", {"BAD"}, "error: $.\n"},
      // Inside double quotes an invalid variable has no message.
      {"echo \"$-\"", {"NAME echo", "BAD"}, ""},
      {"echo \"a$\"", {"NAME echo", "BAD"}, ""},
  };
  for (const auto &c : cases) {
    Lexed r = lex(c.text);
    EXPECT_EQ(r.tokens, c.tokens) << c.text;
    EXPECT_EQ(r.output, c.output) << c.text;
  }
}

TEST(ScriptLexer, AfterAnErrorEveryTokenIsBad) {
  OutputCapture out;
  lumo_parse_state state = {};
  ASSERT_NE(lumo_script_lexer_init(&state, "a $- b c", nullptr, nullptr), nullptr);
  union lumo_script_value value;
  EXPECT_EQ(lumo_script_yylex(&value, &state), LUMO_SCRIPT_TOKEN_NAME);
  EXPECT_EQ(lumo_script_yylex(&value, &state), LUMO_SCRIPT_TOKEN_BAD);
  EXPECT_EQ(state.error_count, 1);
  // b would be a valid name, but the lexer does not recover. The null argument shows that a BAD
  // token carries no word, and the single message at the end that the repeated BAD is silent.
  EXPECT_EQ(lumo_script_yylex(&value, &state), LUMO_SCRIPT_TOKEN_BAD);
  EXPECT_EQ(value.arg, nullptr);
  lumo_script_mem_free(state.current_memory);
  lumo_script_lexer_fini(state.lexer);
  EXPECT_EQ(out.text(), "error: $.\n");
}

TEST(ScriptLexer, IncompleteWordsJoinTheNextLine) {
  struct {
    const char *text;
    std::vector<std::string> more;
    Tokens tokens;
    size_t pulled;
  } const cases[] = {
      {"echo 'abc",
       {"def'", "not read"},
       {"NAME echo", "WORD T()+S(abc\ndef)+T()", "NEWLINE", "END"},
       1},
      {"echo \"a",
       {"b", "c\" d"},
       {"NAME echo", "WORD T()+D(a\nb\nc)+T()", "NAME d", "NEWLINE", "END"},
       2},
      {"echo $\"a", {"b\""}, {"NAME echo", "WORD I()+I(a\nb)+T()", "NEWLINE", "END"}, 1},
      {"foo\\", {"bar"}, {"WORD foobar", "NEWLINE", "END"}, 1},
      {"foo\\", {" bar"}, {"WORD foo", "NAME bar", "NEWLINE", "END"}, 1},
      {"func\\",
       {"tion f {"},
       {"WORD function", "NAME f", "LBRACE {", "NEWLINE", "END"},
       1},
      {"a\\", {"b\\", "c"}, {"WORD abc", "NEWLINE", "END"}, 2},
      // A backslash ending a comment continues nothing.
      {"# a\\", {"not read"}, {"NEWLINE", "END"}, 0},
      {"# it's", {"not read"}, {"NEWLINE", "END"}, 0},
      // An empty line is a newline.
      {"'a", {"", "b'"}, {"WORD T()+S(a\n\nb)+T()", "NEWLINE", "END"}, 2},
  };
  for (const auto &c : cases) {
    Lexed r = lex(c.text, c.more);
    EXPECT_EQ(r.tokens, c.tokens) << c.text;
    EXPECT_EQ(r.lines_pulled, c.pulled) << c.text;
    EXPECT_EQ(r.output, "") << c.text;
  }
}

TEST(ScriptLexer, MissingInput) {
  // No line source: the pending word cannot be completed.
  Lexed r = lex("echo 'abc");
  EXPECT_EQ(r.tokens, (Tokens{"NAME echo", "BAD"}));
  EXPECT_EQ(r.output, "error: unexpected end of file.\n");
  // A line source that has no more lines ends the input the same way.
  r = lex("echo 'abc", {}, true);
  // Both ways of running out give BAD, not END, so a caller cannot mistake the unfinished word for
  // a complete script.
  EXPECT_EQ(r.tokens, (Tokens{"NAME echo", "BAD"}));
  EXPECT_EQ(r.output, "error: unexpected end of file.\n");
}

// A line source that gives no line with an error pending has failed.
TEST(ScriptLexer, FailingLineSourceIsAnAllocationFailure) {
  // The null line alone would mean end of input, as in the test above. The pending error makes the
  // difference, and the lexer then prints its own out-of-memory message in place of "no room".
  auto failing = [](char **line, int, void *) {
    *line = nullptr;
    return lumo_error(LUMO_ERR_OUT_OF_MEMORY, "no room");
  };
  OutputCapture out;
  lumo_parse_state state = {};
  ASSERT_NE(lumo_script_lexer_init(&state, "echo 'abc", failing, nullptr), nullptr);
  union lumo_script_value value;
  EXPECT_EQ(lumo_script_yylex(&value, &state), LUMO_SCRIPT_TOKEN_NAME);
  EXPECT_EQ(lumo_script_yylex(&value, &state), LUMO_SCRIPT_TOKEN_BAD);
  EXPECT_EQ(state.error_count, 1);
  lumo_script_mem_free(state.current_memory);
  lumo_script_lexer_fini(state.lexer);
  // The error raised by the line source is still pending and would otherwise carry over into later
  // tests.
  lumo_errno = LUMO_ERR_NONE;
  EXPECT_EQ(out.text(), "error: out of memory.\n");
}

TEST(ScriptLexer, TokenSizeIsLimited) {
  std::string word(LUMO_SCRIPT_TOKEN_MAX, 'x');
  // The leading dash makes this a WORD; x's alone would be a NAME.
  word[0] = '-';
  Lexed r = lex(word.c_str());
  EXPECT_EQ(r.tokens, (Tokens{"WORD " + word, "NEWLINE", "END"}));
  EXPECT_EQ(r.output, "");

  // The limit itself is still accepted, and one character more is refused. No shortened word comes
  // before the BAD.
  word += 'x';
  r = lex(word.c_str());
  EXPECT_EQ(r.tokens, (Tokens{"BAD"}));
  EXPECT_EQ(r.output, "error: token too large, exceeds YYLMAX.\n");

  // The two quote characters count towards the size, so the text between them is 2 shorter than
  // the limit.
  std::string quoted = "'" + std::string(LUMO_SCRIPT_TOKEN_MAX - 2, 'q') + "'";
  r = lex(("a " + quoted + " b").c_str());
  // The five tokens are a, the quoted word, b, NEWLINE and END, so lexing goes on normally after a
  // word of the largest size.
  EXPECT_EQ(r.tokens.size(), 5u);
  EXPECT_EQ(r.output, "");
}

// An unclosed quote near the top of a long file is joined with the lines
// after it only until the joined text exceeds the token limit.
TEST(ScriptLexer, UnclosedQuoteStopsAtTheLimit) {
  std::vector<std::string> lines(100000, "123456789");
  Lexed r = lex("echo 'never closed", lines);
  EXPECT_EQ(r.tokens, (Tokens{"NAME echo", "BAD"}));
  EXPECT_EQ(r.output, "error: token too large, exceeds YYLMAX.\n");
  // Each line adds 9 characters and a newline, so about a tenth of the limit in lines is enough to
  // pass it. The bound shows that the lexer gives up there and does not read all 100000 lines.
  EXPECT_LE(r.lines_pulled, LUMO_SCRIPT_TOKEN_MAX / 10 + 1);
}

// Nested recordings share one buffer: an inner block's text is a slice of
// the outer one, and the buffer goes when the outermost recording stops.
TEST(ScriptLexer, RecordingNests) {
  size_t before = lumo_test_heap_free_bytes();
  lumo_parse_state state = {};
  ASSERT_NE(lumo_script_lexer_init(&state, nullptr, nullptr, nullptr), nullptr);
  // Stopping without a recording gives null, and text recorded before the first start is dropped:
  // the outer recording below begins at offset 0.
  EXPECT_EQ(lumo_script_lexer_record_stop(&state, 0), nullptr);
  lumo_script_lexer_record(&state, "not recorded");
  int32_t outer = lumo_script_lexer_record_start(&state);
  EXPECT_EQ(outer, 0);
  std::string long_text(300, 'x');
  lumo_script_lexer_record(&state, long_text.c_str());
  // A start returns the current length of the shared buffer. After 300 characters the inner block
  // begins at 300, and its stop must be given that same offset to cut out just "inner".
  int32_t inner = lumo_script_lexer_record_start(&state);
  EXPECT_EQ(inner, 300);
  lumo_script_lexer_record(&state, "inner");
  EXPECT_STREQ(lumo_script_lexer_record_stop(&state, inner), "inner");
  lumo_script_lexer_record(&state, "!");
  // The inner stop did not remove its text, so the outer result is the 300 characters, "inner" and
  // then "!". Recordings have to be stopped in the reverse of the order they were started.
  EXPECT_EQ(lumo_script_lexer_record_stop(&state, outer), long_text + "inner!");
  EXPECT_EQ(state.lexer->record_buf, nullptr);
  lumo_script_mem_free(state.current_memory);
  lumo_script_lexer_fini(state.lexer);
  // The test frees neither of the returned strings itself; equal numbers show that the two calls
  // above release them as well.
  EXPECT_EQ(lumo_test_heap_free_bytes(), before);
}

TEST(ScriptLexer, TraceNamesTokenCodes) {
  EnvScope env;
  lumo_env_set("debug", "lexer");
  OutputCapture out;
  lumo_parse_state state = {};
  ASSERT_NE(lumo_script_lexer_init(&state, "if \"a\"", nullptr, nullptr), nullptr);
  union lumo_script_value value;
  // The text must be free of errors: after one, the lexer returns BAD for ever and this loop would
  // not end.
  while (lumo_script_yylex(&value, &state) != LUMO_SCRIPT_TOKEN_END) {
  }
  lumo_script_mem_free(state.current_memory);
  lumo_script_lexer_fini(state.lexer);
  const std::string &text = out.text();
  // These are the grammar's numeric codes for if, WORD and NEWLINE, so they change when a token is
  // added before them. They agree with the table in token_name: 281 - 258 = 23 and 289 - 258 = 31.
  EXPECT_NE(text.find(": token 281 text [if]\n"), std::string::npos) << text;
  EXPECT_NE(text.find(": token 289 text [a]\n"), std::string::npos) << text;
  EXPECT_NE(text.find(": token 259 text [\n]\n"), std::string::npos) << text;
  // The trace has to begin with the path of the source file that prints it, so moving the lexer's
  // code to another file changes this text.
  EXPECT_EQ(text.rfind("script/yylex.cpp:", 0), 0u) << text;
}

} // namespace
