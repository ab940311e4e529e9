// Image services of the fake firmware: LoadImage from a memory buffer (the
// file must be a PE32 image lumo_host_load_pe_image maps), StartImage and
// UnloadImage.  They are installed on the current firmware by
// lumo_host_install_image_services(), after lumo_host_firmware_reset(),
// which drops the images of the run before.
//
// Starting an image runs config.start, which stands in for the image's
// code: it sees the image's loaded-image protocol as it is at that moment
// and says what the image exits with.  An application is unloaded when it
// returns, as firmware does; unloading it again is refused.
#ifndef LUMO_PLATFORM_HOST_FAKE_IMAGES_H
#define LUMO_PLATFORM_HOST_FAKE_IMAGES_H

#include <lumo/efi/api.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class lumo_host_pe_image;

struct lumo_host_image_exit {
  efi_status_t status = EFI_SUCCESS;
  std::u16string exit_data; // handed back with its NUL; empty: none
};

struct lumo_host_image_config {
  // LoadImage fails with this status when it is not EFI_SUCCESS.
  efi_status_t load_status = EFI_SUCCESS;
  std::function<lumo_host_image_exit(const efi_loaded_image &)> start;
};

struct lumo_host_image {
  efi_handle_t handle;
  efi_handle_t parent;
  std::vector<uint8_t> file_path; // as LoadImage was given it
  std::vector<uint8_t> source;    // the bytes LoadImage was given
  std::shared_ptr<lumo_host_pe_image> mapped;
  efi_loaded_image loaded;
  // What the loaded-image protocol said when the image started.
  std::vector<uint16_t> load_options_at_start;
  efi_handle_t device_at_start = nullptr;
  unsigned starts = 0;
  bool unloaded = false;
};

void lumo_host_install_image_services(const lumo_host_image_config &config);
// Every image LoadImage accepted since the installation, in order.
const std::deque<lumo_host_image> &lumo_host_images();

#endif
