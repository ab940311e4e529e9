// The command-line splitter of the rescue shell and the embedded script.
#ifndef LUMO_PARSER_H
#define LUMO_PARSER_H 1

#include <lumo/types.h>

LUMO_BEGIN_DECLS

typedef enum {
  PS_TEXT = 1,
  PS_ESCAPE = 2,
  PS_SQUOTE = 3,
  PS_DQUOTE = 4,
  PS_DOLLAR = 5,
  PS_NAME = 6,
  PS_BRACED_NAME = 7,
  PS_DQ_DOLLAR = 8,
  PS_DQ_NAME = 9,
  PS_DQ_BRACED_NAME = 10,
} lumo_parser_state_t;

typedef lumo_err_t (*lumo_getline_fn)(char **line, int cont, void *data);

lumo_parser_state_t lumo_parser_cmdline_state(lumo_parser_state_t state, char c,
                                              char *result);
lumo_err_t lumo_parser_split_cmdline(const char *cmdline, lumo_getline_fn getline,
                                     void *getline_data, int *argc, char ***argv);

lumo_err_t lumo_rescue_execute_line(char *line, lumo_getline_fn getline,
                                    void *getline_data);
lumo_err_t lumo_rescue_execute_text(const char *text);
lumo_err_t lumo_rescue_getline(char **line, int cont, void *data);
LUMO_NORETURN void lumo_rescue_loop(void);

struct lumo_bytebuf {
  uint8_t *data;
  lumo_size_t capacity;
  lumo_size_t read_pos;
  lumo_size_t used;
};
typedef struct lumo_bytebuf *lumo_bytebuf_t;

lumo_bytebuf_t lumo_bytebuf_new(lumo_size_t capacity);
void lumo_bytebuf_free(lumo_bytebuf_t buf);
lumo_err_t lumo_bytebuf_reserve(lumo_bytebuf_t buf, lumo_size_t size);
lumo_err_t lumo_bytebuf_append(lumo_bytebuf_t buf, const void *data, lumo_size_t len);
void *lumo_bytebuf_peek(lumo_bytebuf_t buf, lumo_size_t offset);
lumo_err_t lumo_bytebuf_advance(lumo_bytebuf_t buf, lumo_size_t n);
void lumo_bytebuf_reset(lumo_bytebuf_t buf);
uint8_t *lumo_bytebuf_detach(lumo_bytebuf_t buf);

LUMO_END_DECLS

#endif
