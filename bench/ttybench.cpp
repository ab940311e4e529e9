// Benchmark plug-in: the command "ttybench" times, on the loader's clock,
// the active output terminals redrawing the whole screen (10 times) and
// scrolling 1000 lines, each line shown as it is written, and keeps the
// figures in the variables ttybench_redraw_ms, ttybench_scroll_ms and
// ttybench_size (columns x rows).
#include <lumo/command.h>
#include <lumo/dl.h>
#include <lumo/env.h>
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/term.h>
#include <lumo/time.h>

namespace {

constexpr int redraws = 10, lines = 1000;

void keep(const char *name, unsigned long long value) {
  char *text = lumo_xasprintf("%llu", value);
  if (text)
    lumo_env_set(name, text);
  lumo_free(text);
}

lumo_err_t cmd_ttybench(lumo_command_t, int, char **) {
  lumo_term_output_t term = lumo_term_outputs;
  if (!term)
    return lumo_error(LUMO_ERR_BAD_DEVICE, "no output terminal");
  const unsigned columns = lumo_term_width(term), rows = lumo_term_height(term);
  // A full row less its last cell, so that no row wraps by itself.
  char *row = static_cast<char *>(lumo_malloc(columns + 1));
  if (!row)
    return lumo_errno;
  for (unsigned i = 0; i + 1 < columns; i++)
    row[i] = char('!' + i % 90);
  row[columns - 1] = 0;

  uint64_t start = lumo_get_time_ms();
  for (int n = 0; n < redraws; n++) {
    term->cls(term);
    for (unsigned y = 0; y < rows; y++) {
      term->gotoxy(term, {0, uint16_t(y)});
      lumo_xputs(row);
    }
    lumo_refresh();
  }
  const uint64_t redraw_ms = lumo_get_time_ms() - start;

  start = lumo_get_time_ms();
  for (int n = 0; n < lines; n++) {
    lumo_printf("line %d of the scrolling benchmark, written and shown at once\n", n);
    lumo_refresh();
  }
  const uint64_t scroll_ms = lumo_get_time_ms() - start;
  lumo_free(row);

  keep("ttybench_redraw_ms", redraw_ms);
  keep("ttybench_scroll_ms", scroll_ms);
  char *size = lumo_xasprintf("%ux%u", columns, rows);
  if (size)
    lumo_env_set("ttybench_size", size);
  lumo_free(size);
  return LUMO_ERR_NONE;
}

lumo_command_t cmd;

} // namespace

LUMO_MOD_INIT(ttybench) {
  cmd = lumo_register_command("ttybench", cmd_ttybench, "",
                              "Time redrawing and scrolling the output terminal.");
}

LUMO_MOD_FINI(ttybench) { lumo_unregister_command(cmd); }
