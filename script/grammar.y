/* The grammar of the script language: an LALR(1) parser whose stack lives
   in the heap, starting at 200 entries and growing to at most 10000.

   The actions that open and close constructs (the mid-rule actions after
   "if", "while", "until", "for NAME", "function NAME" and "{", and the
   reductions at "fi", "done" and "}") stand in states with a single
   reduction, so they run before the next token is read: the lexer pulls
   continuation lines exactly while a construct is open, and a block's
   recording starts right after "{" and stops right after "}". */

%code requires {
#include <lumo/script.h>
}

%code {
#include <lumo/mm.h>

#define YYMALLOC lumo_malloc
#define YYFREE lumo_free
#define YYINITDEPTH 200
#define YYMAXDEPTH 10000
}

%define api.pure full
%define api.prefix {lumo_script_yy}
%define api.token.prefix {LUMO_SCRIPT_TOKEN_}
%define api.value.type {union lumo_script_value}
%parse-param {struct lumo_parse_state *state}
%lex-param {struct lumo_parse_state *state}
%expect 0

/* Token codes are the lexer's trace codes. */
%token END 0
%token <arg> BAD 258 NEWLINE 259 ANDAND 260 OROR 261 DSEMI 262 PIPE 263
%token <arg> AMP 264 SEMI 265 LBRACE 266 RBRACE 267 DLBRACKET 269
%token <arg> DRBRACKET 270 LESS 271 GREATER 272
%token <arg> CASE 273 DO 274 DONE 275 ELIF 276 ELSE 277 ESAC 278 FI 279
%token <arg> FOR 280 IF 281 IN 282 SELECT 283 THEN 284 UNTIL 285 WHILE 286
%token <arg> FUNCTION 287 NAME 288 WORD 289

%type <arglist> word argument arguments0 arguments1
%type <arg> block block0
%type <cmd> top_list statement command commands cmdline if_cmd if_clause
%type <cmd> for_cmd while_cmd until_cmd function_def

%destructor { lumo_script_frame_discard(state, &$$); } <frame>

%%

/* An error reported during the last reductions (a node that could not be
   allocated) still fails the parse: the count is not reset here. */
script:
  { state->error_count = 0; } top_list { state->result = $2; }
;

top_list:
  newlines { $$ = nullptr; }
| top_list statement delimiter newlines
  { $$ = lumo_script_append_cmd(state, $1, $2); }
| error
  {
    $$ = nullptr;
    lumo_script_yyerror(state, "Incorrect command");
    yyerrok;
  }
;

newlines: %empty | newlines NEWLINE ;

delimiter: SEMI | NEWLINE ;

delimiters0: %empty | delimiters1 ;

delimiters1: delimiter | delimiters1 NEWLINE ;

word:
  NAME { $$ = lumo_script_add_arglist(state, nullptr, $1); }
| WORD { $$ = lumo_script_add_arglist(state, nullptr, $1); }
;

statement:
  command { $$ = $1; }
| function_def { $$ = nullptr; }
;

argument:
  CASE { $$ = lumo_script_add_arglist(state, nullptr, $1); }
| DO { $$ = lumo_script_add_arglist(state, nullptr, $1); }
| DONE { $$ = lumo_script_add_arglist(state, nullptr, $1); }
| ELIF { $$ = lumo_script_add_arglist(state, nullptr, $1); }
| ELSE { $$ = lumo_script_add_arglist(state, nullptr, $1); }
| ESAC { $$ = lumo_script_add_arglist(state, nullptr, $1); }
| FI { $$ = lumo_script_add_arglist(state, nullptr, $1); }
| FOR { $$ = lumo_script_add_arglist(state, nullptr, $1); }
| IF { $$ = lumo_script_add_arglist(state, nullptr, $1); }
| IN { $$ = lumo_script_add_arglist(state, nullptr, $1); }
| SELECT { $$ = lumo_script_add_arglist(state, nullptr, $1); }
| THEN { $$ = lumo_script_add_arglist(state, nullptr, $1); }
| UNTIL { $$ = lumo_script_add_arglist(state, nullptr, $1); }
| WHILE { $$ = lumo_script_add_arglist(state, nullptr, $1); }
| FUNCTION { $$ = lumo_script_add_arglist(state, nullptr, $1); }
| word { $$ = $1; }
;

arguments0:
  %empty { $$ = nullptr; }
| arguments1 { $$ = $1; }
;

arguments1:
  argument arguments0
  {
    if ($1 && $2) {
      struct lumo_script_arglist *last = $1;
      while (last->next)
        last = last->next;
      last->next = $2;
      $1->count += $2->count;
      $2->count = 0;
    }
    $$ = $1 ? $1 : $2;
  }
;

block0:
  %empty { $$ = nullptr; }
| block { $$ = $1; }
;

block:
  LBRACE <frame>{ lumo_script_frame_start(state, &$$, 1); }
  commands delimiters0 RBRACE
  { $$ = lumo_script_block_end(state, &$2, $3); }
;

cmdline:
  word arguments0 block0
  {
    struct lumo_script_arglist *args = $2;
    if ($3)
      args = lumo_script_add_arglist(state, args, $3);
    struct lumo_script_arglist *words = $1;
    if (words && args) {
      words->next = args;
      words->count += args->count;
      args->count = 0;
    }
    $$ = lumo_script_create_cmdline(state, words ? words : args);
  }
;

command:
  cmdline { $$ = $1; }
| if_cmd { $$ = $1; }
| for_cmd { $$ = $1; }
| while_cmd { $$ = $1; }
| until_cmd { $$ = $1; }
;

commands:
  newlines command { $$ = lumo_script_append_cmd(state, nullptr, $2); }
| commands delimiters1 command { $$ = lumo_script_append_cmd(state, $1, $3); }
;

function_def:
  FUNCTION NAME <frame>{ lumo_script_frame_start(state, &$$, 0); }
  newlines LBRACE commands delimiters1 RBRACE
  {
    lumo_script_function_end(state, &$3, $2, $6);
    $$ = nullptr;
  }
;

if_cmd:
  IF { lumo_script_lexer_ref(state->lexer); } if_clause FI
  {
    $$ = $3;
    lumo_script_lexer_deref(state->lexer);
  }
;

if_clause:
  commands delimiters1 THEN commands delimiters1
  { $$ = lumo_script_create_cmdif(state, $1, $4, nullptr); }
| commands delimiters1 THEN commands delimiters1 ELSE commands delimiters1
  { $$ = lumo_script_create_cmdif(state, $1, $4, $7); }
| commands delimiters1 THEN commands delimiters1 ELIF if_clause
  { $$ = lumo_script_create_cmdif(state, $1, $4, $7); }
;

for_cmd:
  FOR NAME { lumo_script_lexer_ref(state->lexer); }
  IN arguments0 delimiters1 DO commands delimiters1 DONE
  {
    $$ = lumo_script_create_cmdfor(state, $2, $5, $8);
    lumo_script_lexer_deref(state->lexer);
  }
;

while_cmd:
  WHILE { lumo_script_lexer_ref(state->lexer); }
  commands delimiters1 DO commands delimiters1 DONE
  {
    $$ = lumo_script_create_cmdwhile(state, $3, $6, 0);
    lumo_script_lexer_deref(state->lexer);
  }
;

until_cmd:
  UNTIL { lumo_script_lexer_ref(state->lexer); }
  commands delimiters1 DO commands delimiters1 DONE
  {
    $$ = lumo_script_create_cmdwhile(state, $3, $6, 1);
    lumo_script_lexer_deref(state->lexer);
  }
;
