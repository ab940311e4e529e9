// A set of fixture files made by a script into the build tree, once: the
// directory is named after the contents of the scripts it depends on, so a
// changed script makes a new set, and the set is made aside and renamed
// into place, so that test processes running at the same time never see a
// half-made one.
#ifndef LUMO_TESTS_SUPPORT_FIXTURE_SET_H
#define LUMO_TESTS_SUPPORT_FIXTURE_SET_H 1

#include <string>
#include <vector>

// Runs `sh SCRIPT DIR` (the first of scripts, all relative to
// tests/fixtures/) unless the set exists; returns the set's directory, or
// empty when the script failed.
std::string lumo_fixture_set(const std::string &name,
                             const std::vector<std::string> &scripts);

#endif
