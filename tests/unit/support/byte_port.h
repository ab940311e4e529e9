// Test equipment for the escape-sequence layer: an output terminal whose
// bytes are collected, an input terminal fed from a script of bytes with
// pauses, and a clock that advances one millisecond per reading.
#ifndef LUMO_TESTS_SUPPORT_BYTE_PORT_H
#define LUMO_TESTS_SUPPORT_BYTE_PORT_H 1

#include <lumo/err.h>
#include <lumo/time.h>
#include <lumo/ttyseq.h>

#include <deque>
#include <string>

class MillisecondClock {
public:
  MillisecondClock() {
    now() = 0;
    lumo_install_get_time_ms(tick);
  }
  ~MillisecondClock() { lumo_install_get_time_ms(nullptr); }
  MillisecondClock(const MillisecondClock &) = delete;
  MillisecondClock &operator=(const MillisecondClock &) = delete;

  static uint64_t &now() {
    static uint64_t t;
    return t;
  }

private:
  static uint64_t tick() { return now()++; }
};

// An output terminal of the layer; the state is owned here.
class ByteOutput {
public:
  explicit ByteOutput(const char *name = "bytes") {
    state_.put = put;
    state_.owner = this;
    term_.name = name;
    term_.data = &state_;
  }
  // Releases the escape strings whether the terminal was registered or
  // not (an unknown type leaves none).
  ~ByteOutput() {
    if (lumo_ttyseq_output_unregister(&term_))
      lumo_ttyseq_set_current(&term_, "");
    lumo_errno = LUMO_ERR_NONE;
  }
  ByteOutput(const ByteOutput &) = delete;
  ByteOutput &operator=(const ByteOutput &) = delete;

  lumo_term_output *term() { return &term_; }
  lumo_ttyseq_output_state *state() { return &state_; }
  std::string take() {
    std::string s;
    s.swap(sent_);
    return s;
  }
  void put_text(const std::string &text) {
    for (unsigned char c : text) {
      lumo_unicode_glyph g = {};
      g.base = c;
      g.estimated_width = 1;
      lumo_ttyseq_putchar(&term_, &g);
    }
  }

private:
  static void put(lumo_term_output *t, uint8_t c) {
    auto *self = static_cast<ByteOutput *>(
        static_cast<lumo_ttyseq_output_state *>(t->data)->owner);
    self->sent_.push_back(static_cast<char>(c));
  }

  std::string sent_;
  lumo_ttyseq_output_state state_ = {};
  lumo_term_output term_ = {};
};

// An input terminal of the layer reading a byte script; kPause in the
// script is 150 ms without a byte.
class ByteInput {
public:
  static constexpr int kPause = -2;

  ByteInput() {
    state_.readkey = readkey;
    state_.owner = this;
    term_.name = "bytes";
    term_.data = &state_;
    lumo_ttyseq_input_init(&term_);
  }
  ByteInput(const ByteInput &) = delete;
  ByteInput &operator=(const ByteInput &) = delete;

  void feed(const std::string &bytes) {
    for (unsigned char c : bytes)
      script_.push_back(c);
  }
  void pause() { script_.push_back(kPause); }
  int getkey() { return lumo_ttyseq_getkey(&term_); }

private:
  static int readkey(lumo_term_input *t) {
    auto *self =
        static_cast<ByteInput *>(static_cast<lumo_ttyseq_input_state *>(t->data)->owner);
    if (self->script_.empty())
      return -1;
    int c = self->script_.front();
    self->script_.pop_front();
    if (c == kPause) {
      MillisecondClock::now() += 150;
      return -1;
    }
    return c;
  }

  std::deque<int> script_;
  lumo_ttyseq_input_state state_ = {};
  lumo_term_input term_ = {};
};

#endif
