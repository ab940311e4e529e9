// TFTP packets and the client side of one read.
#include <lumo/misc.h>
#include <lumo/reader.h>
#include <lumo/writer.h>

#include "tftp_transfer.h"

namespace lumo::tftp {

namespace {

bool put_string(writer &w, const char *s) { return w.bytes(s, lumo_strlen(s) + 1); }

bool put_number(writer &w, uint32_t value) {
  char text[12];
  lumo_snprintf(text, sizeof text, "%u", value);
  return put_string(w, text);
}

// The next NUL-terminated string of the packet; false when none ends
// inside it.
bool next_string(reader &r, const uint8_t *base, const char **s, size_t *length) {
  const size_t at = r.position();
  size_t n = 0;
  for (reader peek = r; peek.remaining(); n++)
    if (peek.get_u8() == 0) {
      *s = reinterpret_cast<const char *>(base + at);
      *length = n;
      r.skip(n + 1);
      return true;
    }
  return false;
}

void clear(event *ev) {
  ev->ack = false;
  ev->ack_block = 0;
  ev->error = false;
  ev->error_code = 0;
  ev->error_text = nullptr;
  ev->data = nullptr;
  ev->length = 0;
  ev->held = false;
}

void fail(transfer &t, event *ev, uint16_t send_code, const char *text) {
  t.failed = true;
  t.answered = true;
  t.error_code = send_code;
  lumo_snprintf(t.message, sizeof t.message, "%s", text);
  ev->error = true;
  ev->error_code = send_code;
  ev->error_text = text;
}

void ack(transfer &t, event *ev) {
  ev->ack = true;
  ev->ack_block = t.block;
}

void take_error(transfer &t, const uint8_t *packet, reader r) {
  t.error_code = r.get_u16be();
  size_t n = 0;
  const size_t at = r.position();
  while (r.remaining() && r.get_u8() != 0 && n < sizeof t.message - 1)
    n++;
  lumo_memmove(t.message, packet + at, n);
  t.message[n] = 0;
  t.failed = true;
  t.answered = true;
}

void take_oack(transfer &t, const uint8_t *packet, reader r, event *ev) {
  // A repeated OACK: the acknowledgement of block 0 was lost, unless data
  // has come already, which makes it stale.
  if (t.answered) {
    if (t.block == 0)
      ack(t, ev);
    return;
  }
  uint32_t block_size = plain_block_size;
  uint16_t window = 1;
  uint64_t size = size_unknown;
  const char *name;
  size_t name_length;
  const char *value;
  size_t value_length;
  while (next_string(r, packet, &name, &name_length) &&
         next_string(r, packet, &value, &value_length)) {
    uint64_t n = 0;
    const bool number = parse_decimal(value, value_length, &n);
    if (same_folded(name, name_length, "blksize")) {
      if (!number || n < 8 || n > t.asked.block_size)
        return fail(t, ev, error_options, "TFTP server offered an unusable block size");
      block_size = uint32_t(n);
    } else if (same_folded(name, name_length, "windowsize")) {
      if (!number || n < 1 || n > t.asked.window)
        return fail(t, ev, error_options, "TFTP server offered an unusable window size");
      window = uint16_t(n);
    } else if (same_folded(name, name_length, "tsize")) {
      if (number)
        size = n;
    }
  }
  t.block_size = block_size;
  t.window = window;
  t.file_size = size;
  t.answered = true;
  ack(t, ev);
}

void take_data(transfer &t, const uint8_t *packet, reader r, bool hold, event *ev) {
  const uint16_t n = r.get_u16be();
  const size_t length = r.remaining();
  if (!t.answered) {
    // A server without options answers with block 1 of 512 bytes.
    if (n != 1)
      return;
    t.answered = true;
    t.block_size = plain_block_size;
    t.window = 1;
    t.file_size = size_unknown;
  }
  if (t.done || t.failed)
    return;
  const uint16_t expected = uint16_t(t.block + 1);
  const uint16_t d = uint16_t(n - expected);
  if (d >= 0x8000) {
    // A block taken already: the server missed our acknowledgement.
    if (!t.held)
      ack(t, ev);
    return;
  }
  if (d != 0) {
    if (t.window == 1 && expected == 0 && n == 1)
      return fail(t, ev, error_illegal, "TFTP server numbers the block after 65535 as 1");
    lumo_dprintf("tftp", "TFTP unexpected block # %d\n", n);
    // Within a window a block was lost: tell the server once where to
    // resume (RFC 7440).
    if (t.window > 1 && !t.held && !t.gap_reported) {
      t.gap_reported = true;
      ack(t, ev);
    }
    return;
  }
  if (length > t.block_size)
    return fail(t, ev, error_illegal, "TFTP block larger than the negotiated size");
  t.block++;
  t.gap_reported = false;
  ev->data = packet + r.position();
  ev->length = length;
  if (length < t.block_size) {
    t.done = true;
    t.held = false;
    ack(t, ev);
    return;
  }
  if (t.block - t.last_ack >= t.window) {
    if (hold) {
      t.held = true;
      ev->held = true;
    } else {
      ack(t, ev);
    }
  }
}

} // namespace

size_t build_request(uint8_t *out, size_t room, const char *name,
                     const request_options &ask) {
  writer w(out, room);
  w.put_u16be(op_read);
  for (const char *p = name; *p; p++)
    if (*p != '/' || p[1] != '/')
      w.put_u8(uint8_t(*p));
  w.put_u8(0);
  put_string(w, "octet");
  put_string(w, "blksize");
  put_number(w, ask.block_size);
  put_string(w, "tsize");
  put_string(w, "0");
  if (ask.window) {
    put_string(w, "windowsize");
    put_number(w, ask.window);
  }
  return w.ok() ? w.position() : 0;
}

void build_ack(uint8_t out[4], uint16_t block) {
  writer w(out, 4);
  w.put_u16be(op_ack);
  w.put_u16be(block);
}

size_t build_error(uint8_t *out, size_t room, uint16_t code, const char *message) {
  writer w(out, room);
  w.put_u16be(op_error);
  w.put_u16be(code);
  put_string(w, message);
  return w.ok() ? w.position() : 0;
}

void start(transfer &t, const request_options &ask) {
  lumo_memset(&t, 0, sizeof t);
  t.asked = ask;
  t.file_size = size_unknown;
  t.window = 1;
}

void receive(transfer &t, const uint8_t *packet, size_t size, bool hold, event *ev) {
  clear(ev);
  reader r(packet, size);
  if (size < 2) {
    lumo_dprintf("tftp", "TFTP packet too small\n");
    return;
  }
  const uint16_t opcode = r.get_u16be();
  switch (opcode) {
  case op_error:
    if (size < 4) {
      lumo_dprintf("tftp", "TFTP packet too small\n");
      return;
    }
    if (!t.done)
      take_error(t, packet, r);
    return;
  case op_oack:
    if (!t.failed)
      take_oack(t, packet, r, ev);
    return;
  case op_data:
    if (size < 4) {
      lumo_dprintf("tftp", "TFTP packet too small\n");
      return;
    }
    take_data(t, packet, r, hold, ev);
    return;
  default:
    return;
  }
}

void pulled(transfer &t, event *ev) {
  clear(ev);
  if (t.held && !t.failed) {
    t.held = false;
    ack(t, ev);
  }
}

void idle(transfer &t, event *ev) {
  clear(ev);
  if (t.answered && !t.done && !t.failed && !t.held)
    ack(t, ev);
}

} // namespace lumo::tftp
