// lumo-emu: the loader's kernel, built for this machine, runs inside the
// fake firmware and loads the real plug-ins from the loader image and the
// disk images; the console is the user's terminal or a key script.
#include "clock.h"
#include "grid_terminal.h"
#include "handoff.h"
#include "key_script.h"
#include "keys.h"
#include "options.h"
#include "screen.h"
#include "tty.h"

#include <lumo/kernel.h>

#include "platform/host/fake_firmware.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>

namespace {

// Enough for a Linux kernel and an initial ramdisk to be loaded.
constexpr uint32_t memory_size = 256U << 20;
// The shortest time between two paints made while the loader is still writing.
constexpr int paint_interval_ms = 20;
constexpr int key_poll_ms = 10;
// A sequence whose next byte takes longer than this is taken as finished, which is how a lone ESC
// becomes the Escape key.
constexpr int sequence_wait_ms = 30;

// The state of the one run. The firmware's callbacks below take no arguments, so they reach it
// through the global emu; a null player means an interactive run.
struct emulator {
  emu_options options;
  std::optional<emu_grid_terminal> second;
  bool started = false;
  unsigned long console_changes = 0;
  // The change counts at the last scripted poll; a difference from the present counts means that
  // some screen has changed since.
  unsigned long seen_console = 0, seen_second = 0;
  bool failed = false;
  std::string ending; // how the run ended, when not by the user or script

  // Scripted runs.
  std::unique_ptr<emu_key_player> player;

  // Interactive runs.
  emu_tty_decoder decoder;
  emu_tty_painter painter;
  // Zero until the first paint, which keeps on_console_changed from painting before the terminal
  // is in raw mode.
  uint64_t last_paint_ms = 0;
};

emulator emu;

// Real time from a clock that never runs backwards, so the pace of painting depends neither on the
// date being set nor on --fake-clock.
uint64_t host_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

// The console always comes first; paints and dumps show the screens in this order.
std::vector<emu_screen> screens() {
  std::vector<emu_screen> all = {emu_console_screen()};
  if (emu.second)
    all.push_back(emu.second->screen());
  return all;
}

// Marks the run as failed, which makes the exit status 1, and returns false so that a caller can
// report and give up in one statement.
bool fail(const std::string &message) {
  std::fprintf(stderr, "lumo-emu: %s\n", message.c_str());
  emu.failed = true;
  return false;
}

bool read_file(const std::string &path, std::string *contents) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return fail("cannot read " + path);
  contents->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// The first change of the console comes after machine start-up
// (terminals registered, the clock calibrated) and before any script
// runs: the moment to put the emulator's clock and terminal in.
void start_once() {
  if (emu.started)
    return;
  // Set before the calls below, so that a console change made during them cannot start the same
  // work again.
  emu.started = true;
  emu_clock_install(emu.options.fake_clock ? emu_clock_kind::fake : emu_clock_kind::host);
  if (emu.second)
    emu.second->attach();
}

void paint() {
  emu.painter.paint(screens());
  emu.last_paint_ms = host_ms();
}

void on_console_changed() {
  start_once();
  emu.console_changes++;
  // A scripted run has no terminal to paint.
  if (emu.player || !emu.last_paint_ms)
    return;
  // Long output between key reads still shows, without a paint per glyph.
  if (host_ms() - emu.last_paint_ms >= paint_interval_ms)
    paint();
}

void check_clock() {
  // Before start_once the emulator's clock is not in yet, so there is nothing to compare.
  if (emu.started && !emu_clock_in_use()) {
    fail("the loader replaced the emulator's clock");
    lumo_host_stop_run();
  }
}

bool write_dump(const std::string &name) {
  std::string text;
  for (const emu_screen &s : screens())
    text += emu_screen_dump(s);
  // Without a directory, the dumps follow one another on stdout, each under a line with its name.
  if (emu.options.screens.empty()) {
    std::printf("# screen %s\n%s", name.c_str(), text.c_str());
    std::fflush(stdout);
    return true;
  }
  const std::string path = emu.options.screens + "/" + name + ".screen";
  std::ofstream out(path, std::ios::binary);
  out << text;
  return out ? true : fail("cannot write " + path);
}

void scripted_idle() {
  start_once();
  check_clock();
  const unsigned long second_changes = emu.second ? emu.second->changes() : 0;
  const bool changed =
      emu.console_changes != emu.seen_console || second_changes != emu.seen_second;
  emu.seen_console = emu.console_changes;
  emu.seen_second = second_changes;
  for (;;) {
    auto shows = [](const std::string &text) {
      for (const emu_screen &s : screens())
        if (s.shows(text))
          return true;
      return false;
    };
    emu_key_player::action a = emu.player->poll(changed, shows);
    switch (a.what) {
    case emu_key_player::action::kind::key:
      lumo_host_push_key(a.key);
      return;
    case emu_key_player::action::kind::none:
      return;
    case emu_key_player::action::kind::dump:
      if (!write_dump(a.text))
        lumo_host_stop_run();
      continue;
    case emu_key_player::action::kind::stop:
      lumo_host_stop_run();
    case emu_key_player::action::kind::fail:
      fail(a.text);
      for (const emu_screen &s : screens())
        std::fputs(emu_screen_dump(s).c_str(), stderr);
      lumo_host_stop_run();
    }
  }
}

void interactive_idle() {
  start_once();
  check_clock();
  // The loader has no key to read now, so whatever it wrote since the last timed paint is shown
  // before waiting.
  paint();
  std::string bytes;
  // A timeout counts as success with no bytes; false means that the input is closed or broken.
  if (!emu_tty_read(&bytes, key_poll_ms)) {
    emu.ending = "the terminal's input ended";
    lumo_host_stop_run();
  }
  emu.decoder.feed(bytes.data(), bytes.size());
  // Takes every key out of the decoder before returning, so a pasted text is queued at once. After
  // a lone ESC the decoder answers "more"; if nothing follows within sequence_wait_ms, at_end is
  // set, the next round gives Escape and the one after it ends the loop.
  for (bool at_end = false;;) {
    lumo_host_key key;
    switch (emu.decoder.next(&key, at_end)) {
    case emu_tty_decoder::result::key:
      lumo_host_push_key(key);
      continue;
    case emu_tty_decoder::result::quit:
      lumo_host_stop_run();
    case emu_tty_decoder::result::more:
      // The rest of an escape sequence comes at once or not at all.
      bytes.clear();
      if (!emu_tty_read(&bytes, sequence_wait_ms))
        at_end = true;
      at_end = at_end || bytes.empty();
      emu.decoder.feed(bytes.data(), bytes.size());
      continue;
    case emu_tty_decoder::result::none:
      return;
    }
  }
}

// The seam where a real machine would jump to what the loader placed: the
// run ends here, with a word on what that was.
void on_exit_boot_services() {
  std::optional<emu_linux_handoff> linux_kernel =
      emu_find_linux_handoff(lumo_host_memory_base(), memory_size);
  emu.ending = linux_kernel
                   ? emu_describe_handoff(*linux_kernel)
                   : "the loader left the firmware's boot services to start what "
                     "it loaded; the emulation ends there";
  lumo_host_stop_run();
}

bool add_disks(lumo_host_firmware_config *config) {
  for (size_t i = 0; i < emu.options.disks.size(); i++) {
    const std::string &path = emu.options.disks[i];
    if (access(path.c_str(), R_OK) != 0)
      return fail("cannot read the disk image " + path);
    lumo_host_block_device disk;
    disk.file = path;
    disk.device_path =
        lumo_host_device_path({lumo_host_pci_root_node(), lumo_host_pci_node(0x1f, 2),
                               lumo_host_sata_node(uint16_t(i))});
    const bool iso = path.size() > 4 && path.compare(path.size() - 4, 4, ".iso") == 0;
    disk.read_only = iso || access(path.c_str(), W_OK) != 0;
    if (iso) {
      disk.block_size = 2048;
      disk.removable = true;
    }
    config->block_devices.push_back(std::move(disk));
  }
  return true;
}

std::string describe(const lumo_host_end *end) {
  if (!end)
    return "the loader returned to the firmware";
  char text[96];
  switch (end->kind) {
  case lumo_host_end_kind::exit:
    std::snprintf(text, sizeof text, "the loader exited with status 0x%x",
                  unsigned(end->status));
    return text;
  case lumo_host_end_kind::reset:
    std::snprintf(text, sizeof text, "the loader reset the machine (type %u)%s",
                  unsigned(end->reset_type),
                  end->into_setup ? " into the firmware's setup" : "");
    return text;
  case lumo_host_end_kind::stopped:
    break;
  }
  return "";
}

int run() {
  std::string image_file;
  if (!read_file(emu.options.image, &image_file))
    return 1;
  std::string error;
  auto image = lumo_host_load_pe_image(
      std::vector<uint8_t>(image_file.begin(), image_file.end()), &error);
  if (!image) {
    fail(emu.options.image + ": " + error);
    return 1;
  }

  if (!emu.options.keys.empty()) {
    std::string script;
    std::vector<emu_step> steps;
    if (!read_file(emu.options.keys, &script))
      return 1;
    if (!emu_parse_key_script(script, &steps, &error)) {
      fail(emu.options.keys + ": " + error);
      return 1;
    }
    emu.player = std::make_unique<emu_key_player>(std::move(steps));
  }
  if (emu.options.second_columns)
    emu.second.emplace("emu", emu.options.second_columns, emu.options.second_rows);

  lumo_host_firmware_config config;
  config.memory_size = memory_size;
  config.low_memory = true;
  config.image = image.get();
  config.text_modes = {{emu.options.columns, emu.options.rows}};
  config.console_changed = on_console_changed;
  config.idle = emu.player ? scripted_idle : interactive_idle;
  config.on_exit_boot_services = on_exit_boot_services;
  if (!add_disks(&config))
    return 1;
  // The image lies on the boot disk's first partition, or on the disk
  // itself when it has none.
  if (!config.block_devices.empty())
    config.image_disk = 0;
  lumo_host_firmware_reset(&config);
  if (!config.block_devices.empty() && !lumo_host_partition_handles(0).empty()) {
    config.image_partition = 1;
    lumo_host_firmware_reset(&config);
  }

  if (!emu.player) {
    if (!emu_tty_raw(&error)) {
      fail(error);
      return 1;
    }
    paint();
  }
  std::unique_ptr<lumo_host_end> end = lumo_host_run([] { lumo_main(); });
  if (!emu.player)
    emu_tty_restore();
  if (emu.second)
    emu.second->detach();

  if (emu.ending.empty())
    emu.ending = describe(end.get());
  if (!emu.ending.empty())
    std::fprintf(stderr, "lumo-emu: %s\n", emu.ending.c_str());
  if (emu.player && !emu.failed && !emu.player->finished()) {
    const emu_step *step = emu.player->current();
    fail("the run ended before the key script did" +
         (step ? " (line " + std::to_string(step->line) + ")" : std::string()));
  }
  return emu.failed ? 1 : 0;
}

} // namespace

int main(int argc, char **argv) {
  const int status = emu_parse_options(argc, argv, &emu.options);
  if (status >= 0)
    return status;
  return run();
}
