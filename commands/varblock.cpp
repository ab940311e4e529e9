// The environment-block commands load_env, list_env and save_env, and the
// reading of the block file they share.
#include <lumo/dl.h>
#include <lumo/env.h>
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/mm.h>

#include "varblock_internal.h"

namespace {

// Reads an environment-block file into memory and either sets its variables or prints them.
// with_block opens the file, has varblock_read turn it into a block, and runs a hook over the
// variables before closing both; load_env and list_env differ only in the hook. VARBLOCK_OPTION_*
// index the option state, so "file" stays first in both tables, and with_block needs a table with
// "skip-sig" second.
constexpr lumo_arg_option load_options[] = {
    {"file", 'f', 0, "Specify filename.", nullptr, LUMO_ARG_TYPE_PATH},
    {"skip-sig", 's', 0, "Skip signature-checking of the environment file.", nullptr,
     LUMO_ARG_TYPE_NONE},
    {},
};

lumo_optcall_t load_cmd, list_cmd, save_cmd;

struct load_filter {
  int argc;
  char **argv;
};

// With no names given, every variable is wanted. The 0 returned keeps lumo_envblk_iterate going,
// so a name stored twice is set twice, the later value last.
int load_variable(const char *name, const char *value, void *data) {
  auto *filter = static_cast<load_filter *>(data);
  bool wanted = filter->argc == 0;
  for (int i = 0; !wanted && i < filter->argc; i++)
    wanted = lumo_strcmp(name, filter->argv[i]) == 0;
  if (wanted)
    lumo_env_set(name, value);
  return 0;
}

int list_variable(const char *name, const char *value, void *) {
  lumo_printf("%s=%s\n", name, value);
  return 0;
}

// Runs hook over the block of the command's file.
lumo_err_t with_block(lumo_optcall_context *ctxt, void *data, lumo_envblk_hook_t hook) {
  lumo_file_type_t type = LUMO_FILE_TYPE_ENVBLK_LOAD;
  if (ctxt->state[VARBLOCK_OPTION_SKIP_SIG].set)
    type |= LUMO_FILE_TYPE_SKIP_SIGNATURE;
  const lumo_arg_list &file = ctxt->state[VARBLOCK_OPTION_FILE];
  lumo_file_t f = varblock_open_file(file.set ? file.arg : nullptr, type);
  if (!f)
    return lumo_errno;
  lumo_envblk_t blk = varblock_read(f);
  if (blk) {
    // lumo_envblk_close also frees the buffer that varblock_read allocated. A null block skips
    // both calls, but the file is still closed and the pending error returned.
    lumo_envblk_iterate(blk, data, hook);
    lumo_envblk_close(blk);
  }
  lumo_file_close(f);
  return lumo_errno;
}

lumo_err_t cmd_load_env(lumo_optcall_context *ctxt, int argc, char **argv) {
  load_filter filter = {argc, argv};
  return with_block(ctxt, &filter, load_variable);
}

lumo_err_t cmd_list_env(lumo_optcall_context *ctxt, int, char **) {
  return with_block(ctxt, nullptr, list_variable);
}

} // namespace

const lumo_arg_option varblock_file_option[] = {
    {"file", 'f', 0, "Specify filename.", nullptr, LUMO_ARG_TYPE_PATH},
    {},
};

lumo_file_t varblock_open_file(const char *option, lumo_file_type_t type) {
  // A name given is used as it is; only without one does prefix matter: with prefix "/boot/lumo"
  // the file is "/boot/lumo/lumoenv".
  if (option)
    return lumo_file_open(option, type);
  const char *prefix = lumo_env_get("prefix");
  if (!prefix) {
    lumo_error(LUMO_ERR_FILE_NOT_FOUND, "variable `%s' isn't set", "prefix");
    return nullptr;
  }
  char *name = lumo_xasprintf("%s/lumoenv", prefix);
  if (!name)
    return nullptr;
  lumo_file_t f = lumo_file_open(name, type);
  lumo_free(name);
  return f;
}

lumo_envblk_t varblock_read(lumo_file_t file) {
  // The block is held whole in memory: a size beyond the address space
  // (or not known) cannot be read into one buffer.
  if (file->size >= LUMO_UINT32_MAX) {
    lumo_error(LUMO_ERR_OUT_OF_MEMORY, "out of memory");
    return nullptr;
  }
  lumo_size_t size = lumo_size_t(file->size);
  // An empty file still gets one byte, so null can only mean a failed allocation; lumo_envblk_open
  // then rejects the size of 0.
  auto *buf = static_cast<char *>(lumo_malloc(size ? size : 1));
  if (!buf)
    return nullptr;
  for (lumo_size_t done = 0; done < size;) {
    // One read may give less than was asked: of 1024 bytes, 512 may come first, and the next call
    // asks for the other 512 at offset 512.
    lumo_ssize_t got = lumo_file_read(file, buf + done, size - done);
    if (got <= 0) {
      // A block cut short is a failure, not an empty result: save_env must
      // not report a save it did not make.
      if (lumo_errno == LUMO_ERR_NONE)
        lumo_error(LUMO_ERR_FILE_READ_ERROR, "premature end of file %s", file->name);
      lumo_free(buf);
      return nullptr;
    }
    done += lumo_size_t(got);
  }
  // On success the buffer passes to the block; on failure it is still owned here and has to be
  // freed.
  lumo_envblk_t blk = lumo_envblk_open(buf, size);
  if (!blk)
    lumo_free(buf);
  return blk;
}

LUMO_MOD_INIT(varblock) {
  load_cmd = lumo_register_optcall(
      "load_env", cmd_load_env, 0,
      "[-f FILE] [-s|--skip-sig] [variable_name_to_whitelist] [...]",
      "Load variables from environment block file.", load_options);
  list_cmd =
      lumo_register_optcall("list_env", cmd_list_env, 0, "[-f FILE]",
                            "List variables from environment block file.", load_options);
  // save_env takes the table without "skip-sig", so its handler must not look at that state slot.
  save_cmd = lumo_register_optcall(
      "save_env", varblock_save, 0, "[-f FILE] variable_name [...]",
      "Save variables to environment block file.", varblock_file_option);
}

LUMO_MOD_FINI(varblock) {
  lumo_unregister_optcall(load_cmd);
  lumo_unregister_optcall(list_cmd);
  lumo_unregister_optcall(save_cmd);
  load_cmd = list_cmd = save_cmd = nullptr;
}
