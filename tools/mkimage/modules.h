// Choosing and ordering the plug-ins an image carries.
#ifndef LUMO_TOOLS_MODULES_H
#define LUMO_TOOLS_MODULES_H

#include <cstdint>
#include <string>
#include <vector>

namespace mkimage {

struct Module {
  std::string name;
  std::string file;
  std::vector<uint8_t> bytes;
  std::vector<std::string> deps;
};

// Resolves the requested plug-ins (names, looked up as DIR/NAME.mod, or
// file names) and everything they need, and orders them so that each comes
// after its dependencies, as the loader requires at start-up.
bool resolve_modules(const std::vector<std::string> &requested,
                     const std::string &directory, std::vector<Module> &ordered,
                     std::string &error);

} // namespace mkimage

#endif
