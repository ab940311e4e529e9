// Device paths made for tests and configurations.
#include "internal.h"

std::vector<uint8_t> lumo_host_file_path(std::initializer_list<std::string_view> nodes) {
  std::vector<uint8_t> path;
  for (std::string_view text : nodes) {
    std::u16string name = fake::utf8_to_utf16(text);
    const size_t length = 4 + 2 * (name.size() + 1);
    path.push_back(EFI_MEDIA_DEVICE_PATH_TYPE);
    path.push_back(EFI_MEDIA_FILE_PATH_SUBTYPE);
    path.push_back(uint8_t(length));
    path.push_back(uint8_t(length >> 8));
    for (char16_t c : name) {
      path.push_back(uint8_t(c));
      path.push_back(uint8_t(c >> 8));
    }
    path.push_back(0);
    path.push_back(0);
  }
  path.insert(path.end(), {EFI_END_DEVICE_PATH_TYPE, EFI_END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return path;
}
