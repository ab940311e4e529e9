/*
 * Drives the serial plug-in against fake UARTs and a fake firmware serial line. The fixture swaps
 * the global terminal lists for ones holding just a console and starts the escape-sequence
 * plug-in, and a test then creates its fake hardware and calls Load, which looks for ports. The
 * serial command records settings for a port, and the hardware is programmed when the first byte
 * moves, so tests configure first, then put or fetch through the driver and inspect the fake's
 * registers or call records.
 */
#include <gtest/gtest.h>

#include <lumo/command.h>
#include <lumo/dl.h>
#include <lumo/err.h>
#include <lumo/list.h>
#include <lumo/serial.h>
#include <lumo/term.h>
#include <lumo/ttyseq.h>

#include <string>
#include <vector>

#include "platform/host/fake_serial.h"
#include "support/byte_port.h"
#include "support/command_call.h"
#include "support/firmware.h"
#include "support/output_capture.h"
#include "term/serial/serial_internal.h"

// Both plug-ins are linked in and started by hand, with a null module.
LUMO_EXTERN_C void lumo_mod_init_ttyseq(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_fini_ttyseq(void);
LUMO_EXTERN_C void lumo_mod_init_serial(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_fini_serial(void);

namespace {

// Collects the names from the head of a linked list on, and gives an empty vector for a null list.
// New items are pushed at the head, so the expected lists show the latest first.
template <typename T> std::vector<std::string> names(T *list) {
  std::vector<std::string> v;
  for (; list; list = list->next)
    v.push_back(list->name);
  return v;
}

// Keeps serial tests from touching the terminals of the surrounding program. Loading is left to
// the tests because the fake hardware has to exist before the plug-in looks for it.
class Serial : public FirmwareTest {
protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    saved_out = lumo_term_outputs;
    saved_in = lumo_term_inputs;
    saved_out_disabled = lumo_term_outputs_disabled;
    saved_in_disabled = lumo_term_inputs_disabled;
    // All four lists are emptied after they are saved, so the name checks see only what this test
    // adds.
    lumo_term_outputs = nullptr;
    lumo_term_inputs = nullptr;
    lumo_term_outputs_disabled = nullptr;
    lumo_term_inputs_disabled = nullptr;
    // Something is active already, as the firmware console is.
    active_out.name = "console";
    active_in.name = "console";
    lumo_list_push_item(&lumo_term_outputs, &active_out);
    lumo_list_push_item(&lumo_term_inputs, &active_in);
    lumo_mod_init_ttyseq(nullptr);
  }
  void TearDown() override {
    // The serial plug-in goes first, while the escape-sequence layer that its terminals use is
    // still there. The saved lists come back last, after both have taken their terminals out.
    Unload();
    lumo_mod_fini_ttyseq();
    lumo_term_outputs = saved_out;
    lumo_term_inputs = saved_in;
    lumo_term_outputs_disabled = saved_out_disabled;
    lumo_term_inputs_disabled = saved_in_disabled;
  }

  void Load() {
    lumo_mod_init_serial(nullptr);
    loaded = true;
    // The lookup is repeated at each load, since unloading and loading again registers the command
    // anew.
    cmd = lumo_command_find("serial");
    ASSERT_NE(cmd, nullptr);
  }
  // May be called twice: the flag lets a test unload by itself and TearDown do nothing more.
  void Unload() {
    if (loaded)
      lumo_mod_fini_serial();
    loaded = false;
  }

  // Runs the serial command with these words. The message is copied before lumo_errno is cleared,
  // and is empty after a success.
  lumo_err_t run(std::vector<std::string> words) {
    lumo_err_t err = lumo_test_call_command(cmd, std::move(words));
    message = err ? lumo_errmsg : "";
    lumo_errno = LUMO_ERR_NONE;
    return err;
  }

  // Null when no port has that name.
  lumo_serial_port *port(const char *name) {
    return lumo_named_list_find_item(lumo_serial_ports, name);
  }
  // The port behind the shared "serial" terminals, or null until a configure has chosen one.
  lumo_serial_port *serial_owner() {
    return static_cast<lumo_serial_port *>(lumo_serial_output_state.owner);
  }

  MillisecondClock clock;
  OutputCapture output;
  lumo_term_output active_out = {};
  lumo_term_input active_in = {};
  lumo_term_output_t saved_out, saved_out_disabled;
  lumo_term_input_t saved_in, saved_in_disabled;
  lumo_command_t cmd = nullptr;
  bool loaded = false;
  std::string message;
};

TEST_F(Serial, FindsTheStandardUnitsAndGivesEachTerminals) {
  // Units 0 and 3 exist and 1 and 2 do not. Ports keep the number of their unit, so the second one
  // found is com3 and not com1.
  lumo_host_uart com0(0x3f8), com3(0x2e8);
  Load();
  EXPECT_EQ(names(lumo_serial_ports), (std::vector<std::string>{"com3", "com0"}));
  EXPECT_EQ(lumo_ns8250_hw_get_port(0), 0x3f8);
  // Zero stands for no port, both for a standard unit that was not found and for a number past the
  // last unit.
  EXPECT_EQ(lumo_ns8250_hw_get_port(1), 0);
  EXPECT_EQ(lumo_ns8250_hw_get_port(3), 0x2e8);
  EXPECT_EQ(lumo_ns8250_hw_get_port(4), 0);
  EXPECT_EQ(names(lumo_term_outputs), (std::vector<std::string>{"console"}));
  // New terminals wait in the disabled lists because something else is active already.
  EXPECT_EQ(names(lumo_term_outputs_disabled),
            (std::vector<std::string>{"serial_com3", "serial_com0"}));
  EXPECT_EQ(names(lumo_term_inputs_disabled),
            (std::vector<std::string>{"serial_com3", "serial_com0"}));
  const lumo_serial_config &c = port("com0")->config;
  EXPECT_EQ(c.speed, 9600u);
  EXPECT_EQ(c.word_len, 8);
  EXPECT_EQ(c.parity, LUMO_SERIAL_PARITY_NONE);
  EXPECT_EQ(c.stop_bits, LUMO_SERIAL_STOP_BITS_1);
  EXPECT_EQ(c.base_clock, 0u);
  EXPECT_EQ(c.rtscts, 1);
  // The line control register still holds zero, so finding the port and filling in its defaults
  // did not program it.
  EXPECT_EQ(com0.lcr, 0) << "programmed before the first byte";

  lumo_command_t ttyseq = lumo_command_find("ttyseq");
  char *argv[] = {nullptr};
  ASSERT_EQ(ttyseq->func(ttyseq, 0, argv), 0);
  EXPECT_EQ(OutputCapture::text(), "Current ttyseq types:\n"
                                   "serial_com3: vt100\tASCII\t80x24\n"
                                   "serial_com0: vt100\tASCII\t80x24\n");

  // The escape-sequence layer stays loaded: it must forget the terminals.
  ASSERT_EQ(run({}), 0);
  Unload();
  EXPECT_EQ(lumo_term_outputs_disabled, nullptr);
  EXPECT_EQ(lumo_term_inputs_disabled, nullptr);
  OutputCapture::text().clear();
  ASSERT_EQ(ttyseq->func(ttyseq, 0, argv), 0);
  EXPECT_EQ(OutputCapture::text(), "Current ttyseq types:\n");
}

TEST_F(Serial, ProgramsTheUartAtTheFirstByte) {
  const struct {
    std::vector<std::string> words;
    // The divisor is the clock over 16 times the speed, with 1843200 Hz unless --base-clock is
    // given: 1843200 / 16 / 9600 = 12. With 24M and 115200 it is 13.02, used as 13, and 8k with
    // 500 gives exactly 1.
    uint16_t divisor;
    // In lcr the low two bits hold the word length less 5, 0x04 is the second stop bit, 0x08 turns
    // parity on and 0x10 makes it even. Seven bits, two stops and even parity give 0x02 + 0x04 +
    // 0x08 + 0x10 = 0x1e; five bits with odd parity give 0x08.
    uint8_t lcr, fcr, mcr;
  } cases[] = {
      {{}, 12, 0x03, 0x07, 0x03},
      {{"--speed=115200"}, 1, 0x03, 0x07, 0x03},
      {{"--speed=57600", "--word=7", "--parity=even", "--stop=2", "--rtscts=off"},
       2,
       0x1e,
       0xc7,
       0x0b},
      {{"--parity=odd", "--word=5", "--rtscts=on"}, 12, 0x08, 0x07, 0x03},
      {{"--base-clock=24M", "--speed=115200"}, 13, 0x03, 0x07, 0x03},
      {{"--base-clock=8k", "--speed=500"}, 1, 0x03, 0x07, 0x03},
      {{"--base-clock=1843200Hz", "--speed=9600"}, 12, 0x03, 0x07, 0x03},
      {{"--base-clock=0x1c2000", "--speed=4800"}, 24, 0x03, 0x07, 0x03},
  };
  for (const auto &c : cases) {
    // A new UART and a new load per row, so options from one row do not carry over into the next.
    lumo_host_uart com0(0x3f8);
    Load();
    ASSERT_EQ(run(c.words), 0) << message;
    lumo_serial_port *p = port("com0");
    // This first byte is what writes the registers checked below; it must still go out itself once
    // they are set.
    p->driver->put(p, 'x');
    EXPECT_EQ(com0.divisor(), c.divisor) << testing::PrintToString(c.words);
    EXPECT_EQ(com0.lcr, c.lcr) << testing::PrintToString(c.words);
    EXPECT_EQ(com0.fcr, c.fcr) << testing::PrintToString(c.words);
    EXPECT_EQ(com0.mcr, c.mcr) << testing::PrintToString(c.words);
    EXPECT_EQ(com0.ier, 0);
    EXPECT_EQ(com0.sent, "x");
    Unload();
  }
}

TEST_F(Serial, RefusesWhatTheLineCannotDo) {
  lumo_host_uart com0(0x3f8);
  Load();
  // A speed is refused when no whole divisor comes near it: 115200 / 100000 is 1.152, and 300000
  // would need less than one. A clock of 8 Hz fails the same way. The last three rows name ports
  // that were not found, since this test has a UART at 0x3f8 alone.
  const struct {
    std::vector<std::string> words;
    const char *message;
  } cases[] = {
      {{"--speed=300000"}, "unsupported serial port speed"},
      {{"--speed=100000"}, "unsupported serial port speed"},
      {{"--speed=0"}, "unsupported serial port speed"},
      {{"--base-clock=8", "--speed=9600"}, "unsupported serial port speed"},
      {{"--parity=mark"}, "unsupported serial port parity"},
      {{"--rtscts=maybe"}, "unsupported serial port flow control"},
      {{"--stop=1.5"}, "unsupported serial port stop bits number"},
      {{"--stop=3"}, "unsupported serial port stop bits number"},
      {{"--word=9"}, "unsupported serial port word length"},
      {{"--word=4"}, "unsupported serial port word length"},
      {{"--unit=2"}, "serial port `com2' isn't found"},
      {{"--port=0x500"}, "serial port `port500' isn't found"},
      {{"nowhere"}, "serial port `nowhere' isn't found"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(run(c.words), LUMO_ERR_BAD_ARGUMENT) << c.message;
    EXPECT_EQ(message, c.message);
  }
  // Refused commands must leave the port as it was, add no port and claim no shared terminal.
  const lumo_serial_config &cfg = port("com0")->config;
  EXPECT_EQ(cfg.speed, 9600u);
  EXPECT_EQ(cfg.word_len, 8);
  EXPECT_EQ(cfg.stop_bits, LUMO_SERIAL_STOP_BITS_1);
  EXPECT_EQ(names(lumo_serial_ports), (std::vector<std::string>{"com0"}));
  EXPECT_EQ(serial_owner(), nullptr);
}

TEST_F(Serial, ChoosesThePortByUnitAddressOrName) {
  lumo_host_uart com0(0x3f8), com1(0x2f8), other(0x500);
  lumo_host_serial_line line;
  Load();
  // The UART at 0x500 is missing from the list because loading looks at the standard addresses,
  // and it must be asked for by address later.
  EXPECT_EQ(names(lumo_serial_ports), (std::vector<std::string>{"efi0", "com1", "com0"}));

  // An address that belongs to a known unit picks that unit's port instead of making a second one
  // for the same hardware.
  ASSERT_EQ(run({"--port=0x2f8"}), 0);
  EXPECT_EQ(serial_owner(), port("com1"));
  EXPECT_EQ(lumo_serial_ports->name, std::string("efi0")) << "no port added";
  // The address wins over the unit: unit 1 would have been com1.
  ASSERT_EQ(run({"--unit=1", "--port=0x3f8"}), 0);
  EXPECT_EQ(serial_owner(), port("com0"));
  // A name wins over both. Had the address been used, the shared terminals would have moved to
  // com1.
  ASSERT_EQ(run({"--unit=0", "--port=0x2f8", "efi0"}), 0);
  EXPECT_EQ(serial_owner(), port("com0")) << "an efi line leaves the serial terminals";

  ASSERT_EQ(run({"--port=0x500"}), 0);
  ASSERT_NE(port("port500"), nullptr);
  EXPECT_EQ(serial_owner(), port("port500"));
  // Asking for the same address again finds port500; the list checked below has it once.
  ASSERT_EQ(run({"-p", "0x500"}), 0);
  ASSERT_EQ(run({"--unit=1"}), 0);
  EXPECT_EQ(serial_owner(), port("com1"));
  EXPECT_EQ(names(lumo_serial_ports),
            (std::vector<std::string>{"port500", "efi0", "com1", "com0"}));
  // The shared "serial" terminal sits between efi0 and port500 because the first UART configure
  // created it, before port500 was added.
  EXPECT_EQ(names(lumo_term_outputs_disabled),
            (std::vector<std::string>{"serial_port500", "serial", "serial_efi0",
                                      "serial_com1", "serial_com0"}));
  EXPECT_EQ(names(lumo_term_inputs_disabled),
            (std::vector<std::string>{"serial_port500", "serial", "serial_efi0",
                                      "serial_com1", "serial_com0"}));
}

TEST_F(Serial, FirmwareLinesGoThroughTheProtocol) {
  lumo_host_serial_line line;
  Load();
  lumo_serial_port *efi0 = port("efi0");
  ASSERT_NE(efi0, nullptr);
  // The rows run on one loaded port and build on each other. The last one gives no --word, yet
  // expects 7 bits, which it keeps from the row before.
  const struct {
    std::vector<std::string> words;
    uint64_t speed;
    uint32_t parity;
    uint8_t bits;
    uint32_t stop;
    // Bit 0x4000 asks the firmware for hardware flow control, so --rtscts=off leaves 0x0002.
    uint32_t control;
  } cases[] = {
      {{}, 9600, EFI_NO_PARITY, 8, EFI_ONE_STOP_BIT, 0x4002},
      {{"--speed=57600", "--parity=odd", "--stop=1.5", "--word=7"},
       57600,
       EFI_ODD_PARITY,
       7,
       EFI_ONE_FIVE_STOP_BITS,
       0x4002},
      {{"--parity=even", "--stop=2", "--rtscts=off", "--speed=1"},
       1,
       EFI_EVEN_PARITY,
       7,
       EFI_TWO_STOP_BITS,
       0x0002},
  };
  for (const auto &c : cases) {
    // The row is constant, so its words are copied before the port name is added.
    std::vector<std::string> words = c.words;
    words.push_back("efi0");
    ASSERT_EQ(run(words), 0) << message;
    line.sent.clear();
    efi0->driver->put(efi0, 'z');
    EXPECT_EQ(line.sent, "z");
    // Stops the test before back() is called on an empty record.
    ASSERT_FALSE(line.attribute_calls.empty());
    const auto &a = line.attribute_calls.back();
    EXPECT_EQ(a.speed, c.speed);
    EXPECT_EQ(a.fifo_depth, 0u);
    EXPECT_EQ(a.timeout, 0u);
    EXPECT_EQ(a.parity, c.parity);
    EXPECT_EQ(a.data_bits, c.bits);
    EXPECT_EQ(a.stop_bits, c.stop);
    EXPECT_EQ(line.control_calls.back(), c.control);
  }
  EXPECT_EQ(line.attribute_calls.size(), 3u) << "set up again only after a configure";
  line.incoming = {'k'};
  EXPECT_EQ(efi0->driver->fetch(efi0), 'k');
  // A fetch gives -1 when nothing is waiting.
  EXPECT_EQ(efi0->driver->fetch(efi0), -1);

  // A line the firmware will not set up is not used.
  line.set_attributes_status = EFI_DEVICE_ERROR;
  // The configure still succeeds because it does not talk to the firmware. The refusal comes with
  // the first byte, which is then dropped, and the waiting k is not read either.
  ASSERT_EQ(run({"efi0"}), 0);
  line.incoming = {'k'};
  line.sent.clear();
  efi0->driver->put(efi0, 'q');
  EXPECT_EQ(line.sent, "");
  EXPECT_EQ(efi0->driver->fetch(efi0), -1);
  EXPECT_EQ(efi0->broken, 1);
}

TEST_F(Serial, TerminalsCarryBytesBothWays) {
  lumo_host_uart com0(0x3f8);
  Load();
  ASSERT_EQ(run({"--speed=115200"}), 0);
  lumo_serial_port *p = port("com0");
  // Set-up after a configure drops what was waiting.
  com0.incoming = {'n'};
  EXPECT_EQ(p->term_in->getkey(p->term_in), 0);
  // The port's own terminal and the shared one must behave alike; the shared one reads com0
  // because the configure above made that port its owner.
  for (lumo_term_input *in : {p->term_in, &lumo_serial_term_input}) {
    for (unsigned char c : std::string("\x1b[Ax"))
      com0.incoming.push_back(c);
    // Three bytes, escape, bracket and A, make one key. The x behind them must come out as a key
    // of its own, and 0 then means that no key is waiting.
    EXPECT_EQ(in->getkey(in), int(LUMO_TERM_KEY_UP));
    EXPECT_EQ(in->getkey(in), 'x');
    EXPECT_EQ(in->getkey(in), 0);
  }
  for (lumo_term_output *out : {p->term_out, &lumo_serial_term_output}) {
    com0.sent.clear();
    lumo_putcode_dumb('h', out);
    lumo_putcode_dumb('\n', out);
    // Positions count from zero with the column first, while the sequence counts from one with the
    // row first: column 2, row 1 becomes 2;3. The line feed before it is followed by a carriage
    // return.
    out->gotoxy(out, {2, 1});
    EXPECT_EQ(com0.sent, "h\n\r\x1b[2;3H");
  }
}

TEST_F(Serial, ADeadLineCostsOnlyItsFirstCharacters) {
  lumo_host_uart com0(0x3f8);
  Load();
  lumo_serial_port *p = port("com0");
  com0.transmit_ready = false;
  // Each byte that cannot be sent is dropped and adds one to broken, which makes 8.
  for (int i = 0; i < 8; i++)
    p->driver->put(p, 'a' + i);
  EXPECT_EQ(p->broken, 8);
  EXPECT_EQ(com0.sent, "");
  com0.transmit_ready = true;
  // A byte that gets through takes one off the count, so the line recovers step by step and not at
  // once.
  p->driver->put(p, 'z');
  EXPECT_EQ(p->broken, 7);
  EXPECT_EQ(com0.sent, "z");

  // A line that keeps talking through the whole set-up is marked broken.
  com0.flooding = true;
  ASSERT_EQ(run({}), 0);
  // The byte is still delivered. The count is 1 and not 8, so the configure did not carry over the
  // 7 left from before.
  EXPECT_EQ(p->driver->fetch(p), 0x55);
  EXPECT_EQ(p->broken, 1);
}

} // namespace
