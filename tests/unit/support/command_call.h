// Calls registered commands the way the script engine does, from words.
#ifndef LUMO_TESTS_UNIT_SUPPORT_COMMAND_CALL_H
#define LUMO_TESTS_UNIT_SUPPORT_COMMAND_CALL_H 1

#include <gtest/gtest.h>
#include <lumo/command.h>
#include <lumo/err.h>

#include <string>
#include <vector>

// Calls cmd with args (the command name not among them), with no error
// pending beforehand.
inline lumo_err_t lumo_test_call_command(lumo_command_t cmd,
                                         std::vector<std::string> args) {
  std::vector<char *> argv;
  for (std::string &a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  lumo_errno = LUMO_ERR_NONE;
  return cmd->func(cmd, int(args.size()), argv.data());
}

// Runs the command named by the first word with the others as arguments.
inline lumo_err_t lumo_test_run_words(std::vector<std::string> words) {
  lumo_command_t cmd = lumo_command_find(words[0].c_str());
  EXPECT_NE(cmd, nullptr) << words[0];
  if (!cmd)
    return LUMO_ERR_UNKNOWN_COMMAND;
  return lumo_test_call_command(cmd,
                                std::vector<std::string>(words.begin() + 1, words.end()));
}

#endif
