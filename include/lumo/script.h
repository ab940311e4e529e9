// The script engine: lexer, grammar and syntax tree of the language of
// configuration scripts, menu entries and the command line.
#ifndef LUMO_SCRIPT_H
#define LUMO_SCRIPT_H 1

#include <lumo/parser.h>
#include <lumo/types.h>

// A single match of the scanner (a whole word with its quoted pieces and
// continuation lines, a comment, a run of blanks) holds at most this many
// bytes, and so does the text of a word still waiting for its next line.
#define LUMO_SCRIPT_TOKEN_MAX 8191

LUMO_BEGIN_DECLS

// The kinds of the parts of a word; the kind tells expansion how to treat
// the part's text.
typedef enum {
  PART_VARIABLE,
  PART_TEXT,
  PART_TRANSLATED,
  PART_QUOTED_VARIABLE,
  PART_DOUBLE_QUOTED,
  PART_SINGLE_QUOTED,
  PART_BLOCK,
} lumo_script_arg_type_t;

// One block of a parse's memory: the link to the block allocated before,
// then the payload.
struct lumo_script_mem {
  struct lumo_script_mem *next;
};

struct lumo_script_cmd;

// A parsed script.  Scripts of the blocks and function bodies parsed inside
// it are its children; a child whose holders count is above 0 outlives the
// parent's release, which then only decrements it.
struct lumo_script {
  uint32_t holders;
  struct lumo_script_mem *memory;
  struct lumo_script_cmd *root;
  struct lumo_script *sibling;
  struct lumo_script *first_child;
};

// One part of a word, in the parse's memory.
struct lumo_script_arg {
  lumo_script_arg_type_t kind;
  char *text;
  struct lumo_script *block_script; // PART_BLOCK only
  struct lumo_script_arg *next;
};

// The words of a command line; the head's count is the number of words.
struct lumo_script_arglist {
  struct lumo_script_arglist *next;
  struct lumo_script_arg *word;
  uint32_t count;
};

typedef enum {
  LUMO_SCRIPT_CMD_LINE,
  LUMO_SCRIPT_CMD_LIST,
  LUMO_SCRIPT_CMD_IF,
  LUMO_SCRIPT_CMD_FOR,
  LUMO_SCRIPT_CMD_WHILE,
} lumo_script_cmd_kind_t;

// The header of every node; the kind selects the node's execute operation.
struct lumo_script_cmd {
  lumo_script_cmd_kind_t kind;
  struct lumo_script_cmd *next;
};

struct lumo_script_cmdline {
  struct lumo_script_cmd cmd;
  struct lumo_script_arglist *words;
};

// The members are chained from the header's next link, in source order;
// last is the final member, so that appending takes constant time.
struct lumo_script_cmdlist {
  struct lumo_script_cmd cmd;
  struct lumo_script_cmd *last;
};

struct lumo_script_cmdif {
  struct lumo_script_cmd cmd;
  struct lumo_script_cmd *condition;
  struct lumo_script_cmd *then_part;
  struct lumo_script_cmd *else_part; // a list, a nested if for elif, or none
};

struct lumo_script_cmdfor {
  struct lumo_script_cmd cmd;
  struct lumo_script_arg *variable;
  struct lumo_script_arglist *items;
  struct lumo_script_cmd *body;
};

struct lumo_script_cmdwhile {
  struct lumo_script_cmd cmd;
  struct lumo_script_cmd *condition;
  struct lumo_script_cmd *body;
  int is_until;
};

// The scanner proper: the input chunk being scanned.  Every chunk is
// NUL-terminated and ends in a newline.
struct lumo_script_scanner {
  char *chunk;
  lumo_size_t length;
  lumo_size_t pos;
};

// Where the lines of a parse come from, for its error messages: the file's
// name and the number of the line read last, kept up to date by the
// getline that reads them.
struct lumo_script_source {
  const char *name;
  uint32_t line;
};

struct lumo_lexer_state {
  lumo_getline_fn getline;
  void *getline_data;
  int32_t open_count;   // open compound constructs
  int32_t record_depth; // nesting of block recording; 0: not recording
  char *record_buf;
  int32_t record_used;
  int32_t record_size;
  int at_end;
  char *part_text;    // the part being built, NUL-terminated
  uint32_t part_used; // bytes used, the NUL included
  uint32_t part_size;
  char *pending; // an incomplete word to be joined with the next line
  struct lumo_script_scanner scanner;
  // Positions for error messages, when the lines have a source.
  const struct lumo_script_source *source;
  const char *opener;      // the last keyword or brace that opens a construct
  uint32_t opener_line;    // the line it stood on
  const char *construct;   // the opener of the outermost open construct
  uint32_t construct_line; // the line it stood on
  uint32_t pending_line;   // the line on which the pending word began
  int pending_quoted;      // the pending word holds an unclosed quote
  int chunk_joined;        // the chunk begins with the pending word
};

struct lumo_parse_state {
  int32_t error_count;
  struct lumo_script_mem *current_memory;
  // Scripts of blocks and function bodies completed at the current nesting
  // level.
  struct lumo_script *completed;
  struct lumo_script_cmd *result;
  struct lumo_lexer_state *lexer;
};

// What a block or function body saves of the enclosing level while it is
// parsed; a frame discarded by a failing parse releases what was built
// inside it and puts the enclosing level back.
struct lumo_script_frame {
  struct lumo_script_mem *memory;
  struct lumo_script *completed;
  int32_t record_offset;
};

// The values of tokens and grammar symbols.
union lumo_script_value {
  struct lumo_script_arg *arg;
  struct lumo_script_arglist *arglist;
  struct lumo_script_cmd *cmd;
  struct lumo_script_frame frame;
};

// Lexer.
struct lumo_lexer_state *lumo_script_lexer_init(struct lumo_parse_state *state,
                                                const char *text, lumo_getline_fn getline,
                                                void *getline_data);
void lumo_script_lexer_fini(struct lumo_lexer_state *lexer);
void lumo_script_lexer_ref(struct lumo_lexer_state *lexer);
void lumo_script_lexer_deref(struct lumo_lexer_state *lexer);
int32_t lumo_script_lexer_record_start(struct lumo_parse_state *state);
char *lumo_script_lexer_record_stop(struct lumo_parse_state *state, int32_t offset);
void lumo_script_lexer_record(struct lumo_parse_state *state, const char *text);
int lumo_script_lexer_yywrap(struct lumo_parse_state *state, const char *text);
int lumo_script_yylex(union lumo_script_value *value, struct lumo_parse_state *state);

// Grammar: 0 accepted, 1 rejected, 2 stack exhausted.
int lumo_script_yyparse(struct lumo_parse_state *state);

// Syntax tree.
// Prints the error of a parse (message, when given, as the pending error)
// and counts it: a parse with an error fails.
void lumo_script_yyerror(struct lumo_parse_state *state, const char *message);
struct lumo_script *lumo_script_parse(const char *text, lumo_getline_fn getline,
                                      void *getline_data);
// The same, with the errors placed at their file and line in source.
struct lumo_script *lumo_script_parse_source(const char *text, lumo_getline_fn getline,
                                             void *getline_data,
                                             const struct lumo_script_source *source);
struct lumo_script *lumo_script_create(struct lumo_script_cmd *cmd,
                                       struct lumo_script_mem *mem);
void lumo_script_free(struct lumo_script *script);

void *lumo_script_malloc(struct lumo_parse_state *state, lumo_size_t size);
void lumo_script_mem_free(struct lumo_script_mem *mem);
struct lumo_script_mem *lumo_script_mem_record(struct lumo_parse_state *state);
struct lumo_script_mem *lumo_script_mem_record_stop(struct lumo_parse_state *state,
                                                    struct lumo_script_mem *saved);

struct lumo_script_arg *lumo_script_arg_add(struct lumo_parse_state *state,
                                            struct lumo_script_arg *parts,
                                            lumo_script_arg_type_t kind,
                                            const char *text);
struct lumo_script_arglist *lumo_script_add_arglist(struct lumo_parse_state *state,
                                                    struct lumo_script_arglist *list,
                                                    struct lumo_script_arg *word);
struct lumo_script_cmd *lumo_script_create_cmdline(struct lumo_parse_state *state,
                                                   struct lumo_script_arglist *arglist);
struct lumo_script_cmd *lumo_script_create_cmdif(struct lumo_parse_state *state,
                                                 struct lumo_script_cmd *cond,
                                                 struct lumo_script_cmd *on_true,
                                                 struct lumo_script_cmd *on_false);
struct lumo_script_cmd *lumo_script_create_cmdfor(struct lumo_parse_state *state,
                                                  struct lumo_script_arg *name,
                                                  struct lumo_script_arglist *words,
                                                  struct lumo_script_cmd *body);
struct lumo_script_cmd *lumo_script_create_cmdwhile(struct lumo_parse_state *state,
                                                    struct lumo_script_cmd *cond,
                                                    struct lumo_script_cmd *body,
                                                    int is_until);
struct lumo_script_cmd *lumo_script_append_cmd(struct lumo_parse_state *state,
                                               struct lumo_script_cmd *list,
                                               struct lumo_script_cmd *cmd);

// The grammar's actions around blocks and function bodies.
void lumo_script_frame_start(struct lumo_parse_state *state,
                             struct lumo_script_frame *frame, int record);
struct lumo_script_arg *lumo_script_block_end(struct lumo_parse_state *state,
                                              struct lumo_script_frame *frame,
                                              struct lumo_script_cmd *cmds);
void lumo_script_function_end(struct lumo_parse_state *state,
                              struct lumo_script_frame *frame,
                              struct lumo_script_arg *name, struct lumo_script_cmd *cmds);
void lumo_script_frame_discard(struct lumo_parse_state *state,
                               struct lumo_script_frame *frame);

// Script functions, kept sorted by name in ascending byte order.
struct lumo_script_function {
  char *name;
  struct lumo_script *func;
  struct lumo_script_function *next;
  uint32_t executing;
};

extern struct lumo_script_function *lumo_script_function_list;

struct lumo_script_function *lumo_script_function_create(struct lumo_script_arg *name,
                                                         struct lumo_script *script);
struct lumo_script_function *lumo_script_function_find(const char *name);
void lumo_script_function_remove(const char *name);
lumo_err_t lumo_script_function_call(struct lumo_script_function *func, int argc,
                                     char **args);

// Execution.

// A growable argument vector: argc strings, each allocated on its own,
// then a terminating none.  script is that of the last block part
// expanded into it.  words and bytes are what the vector adds to the
// totals held by all live vectors (below); a vector that only views
// another's strings has 0 in both.
struct lumo_script_argv {
  uint32_t argc;
  char **args;
  struct lumo_script *script;
  uint32_t words;
  lumo_size_t bytes;
};

// Flags of a parameter scope.
#define LUMO_SCRIPT_SCOPE_OWN_RECORD 1 // the record is released with it
#define LUMO_SCRIPT_SCOPE_OWN_ARGV 2   // argv is released with it

// The positional parameters of the function or menu entry being run; args
// points past the shifted ones.
struct lumo_param_scope {
  uint32_t flags;
  uint32_t shifted;
  struct lumo_script_argv argv;
};

int lumo_script_argv_next(struct lumo_script_argv *argv);
int lumo_script_argv_append(struct lumo_script_argv *argv, const char *text,
                            lumo_size_t length);
int lumo_script_argv_split_append(struct lumo_script_argv *argv, const char *text);
int lumo_script_argv_make(struct lumo_script_argv *argv, int argc, char **args);
void lumo_script_argv_free(struct lumo_script_argv *argv);

// Expands the words of a command line; 1 with the error pending on
// failure, the partial vector released.
int lumo_script_expand_words(struct lumo_script_arglist *words,
                             struct lumo_script_argv *argv);

// Nodes run inside one another, whatever nests them (blocks, function
// calls, scripts run by commands of a script), are counted, so that
// runaway recursion ends with an error before the firmware stack, which
// has no guard page, overflows.  script/execute.cpp tells the stack used
// per level.
#define LUMO_SCRIPT_NESTING_MAX 256
// Words and bytes held by all argument vectors alive at once, across the
// whole chain of running commands and function calls.  A function that
// passes "$@" on with more words at every call holds the sum of all its
// levels' vectors, so the bound is on that sum: such a script stops with
// an error after a bounded amount of copying, long before the nesting
// limit, and the stop ends the script being run as a nesting overflow
// does.
#define LUMO_SCRIPT_WORDS_MAX 65536
#define LUMO_SCRIPT_BYTES_MAX (8U << 20)
// Stops the script being run: every node not yet started is skipped until
// the outermost node returns.  Nothing happens outside a script.
LUMO_EXPORT void lumo_script_abort(void);
// Counts the lines below a running script (those of a file run by source)
// that a runaway limit stopped; the rest of such a file still runs.  A
// command running a file compares the count before and after to report
// the failure.
LUMO_EXPORT extern uint32_t lumo_script_contained_stops;

// Extraction contexts being run (menu entries extracted from another
// configuration); while above 0 only commands with the extractor flag
// run.
extern int lumo_extractor_level;

LUMO_EXPORT lumo_err_t lumo_script_execute(struct lumo_script *script);
LUMO_EXPORT lumo_err_t lumo_normal_parse_line(const char *line, lumo_getline_fn getline,
                                              void *getline_data);
// The same for a line of a file: parse errors name the file and line.
LUMO_EXPORT lumo_err_t
lumo_normal_parse_file_line(const char *line, lumo_getline_fn getline, void *getline_data,
                            const struct lumo_script_source *source);
LUMO_EXPORT lumo_err_t lumo_script_execute_sourcecode(const char *source);
LUMO_EXPORT lumo_err_t lumo_script_execute_new_scope(const char *source, int argc,
                                                     char **args);

// Registers and unregisters break, continue, shift, setparams and return.
void lumo_script_init(void);
void lumo_script_fini(void);

LUMO_END_DECLS

#endif
