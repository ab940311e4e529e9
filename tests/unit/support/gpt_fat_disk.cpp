/*
 * Makes the image with one chain of shell commands, in which the first failure stops the rest. The
 * resulting path sits in a function static, so a failed attempt is remembered as an empty path and
 * not repeated in the same process.
 */
#include "support/gpt_fat_disk.h"

#include <cstdio>
#include <cstdlib>

#include "support/run_command.h"

namespace {

std::string &image_dir() {
  static std::string dir;
  return dir;
}

void remove_image_dir() { std::system(("rm -rf " + image_dir()).c_str()); }

std::string make_image() {
  char tmpl[] = "/tmp/lumo-gptfat-XXXXXX";
  if (!mkdtemp(tmpl))
    return "";
  image_dir() = tmpl;
  // Registered after image_dir() has built its string, so the handler runs before that string is
  // destroyed.
  std::atexit(remove_image_dir);
  // The file system of 4096 KiB is 8192 sectors, exactly partition 1 (10239 - 2048 + 1). dd writes
  // it at sector 2048, and notrunc keeps what follows it in the image.
  CommandResult r =
      run_command("cd " + image_dir() +
                  " && export MTOOLS_SKIP_CHECK=1 && "
                  "truncate -s 8M disk.img && "
                  "sgdisk -a 1 -n 1:2048:10239 -n 2:10241:12289 disk.img >/dev/null && "
                  "mkfs.fat -C -n LUMOTEST -i 1234abcd part.img 4096 >/dev/null && "
                  "mmd -i part.img ::/boot ::/boot/conf && echo x > f && "
                  "mcopy -i part.img f ::/boot/confx && "
                  "mcopy -i part.img f '::/boot/x;reboot' && "
                  "mcopy -i part.img f '::/boot/a b' && "
                  "mcopy -i part.img f \"::/boot/it's\" && "
                  "mcopy -i part.img f '::/boot/v$HOME&{x}#' && "
                  "dd if=part.img of=disk.img bs=512 seek=2048 conv=notrunc status=none");
  if (r.status != 0) {
    std::fprintf(stderr, "making the GPT disk failed:\n%s", r.output.c_str());
    return "";
  }
  return image_dir() + "/disk.img";
}

} // namespace

std::string lumo_gpt_fat_disk() {
  static const std::string path = make_image();
  return path;
}
