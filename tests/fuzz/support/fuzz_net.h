// The network stack of a fuzzer: the net plug-in over the fuzzer's heap, a
// clock that moves one millisecond per reading, and one card "fuzz0" with
// the interface "fuzz" at 192.0.2.10/24 and the peer 192.0.2.1 in its
// link-layer cache.  For the targets built with the net plug-in's sources.
#ifndef LUMO_TESTS_FUZZ_NET_H
#define LUMO_TESTS_FUZZ_NET_H 1

#include <lumo/net.h>
#include <lumo/netbuff.h>

#include <stddef.h>
#include <stdint.h>

extern const uint8_t lumo_fuzz_our_mac[6];
extern const uint8_t lumo_fuzz_peer_mac[6];
// What the next reading of the clock gives.
extern uint64_t lumo_fuzz_clock_ms;
extern lumo_net_card lumo_fuzz_card;

// Starts the stack with the card, sending and receiving through send and
// recv, registered but without an interface; once per process.
void lumo_fuzz_net_card_start(lumo_err_t (*send)(lumo_net_card *, lumo_netbuff *),
                              lumo_netbuff *(*recv)(lumo_net_card *));

// Starts the stack with the card and its IPv4 interface, sending and
// receiving through send and recv; once per process.
void lumo_fuzz_net_start(lumo_err_t (*send)(lumo_net_card *, lumo_netbuff *),
                         lumo_netbuff *(*recv)(lumo_net_card *));

// Aborts unless nb holds one whole frame the card may send.
void lumo_fuzz_check_frame(const lumo_net_card *card, const lumo_netbuff *nb);

// The card's operations for a fuzzer that hands the stack its frames
// itself: a frame sent is checked and dropped, and none arrives.
lumo_err_t lumo_fuzz_send_checked(lumo_net_card *card, lumo_netbuff *nb);
lumo_netbuff *lumo_fuzz_recv_none(lumo_net_card *card);

// Hands the stack the len bytes at frame as a frame from the card, and
// clears the error that leaves.
void lumo_fuzz_receive(const uint8_t *frame, size_t len);

// A new buffer holding the len bytes at data; aborts when the heap is full.
lumo_netbuff *lumo_fuzz_netbuff(const uint8_t *data, size_t len);

// Hands take the frames of a fuzzer's input in order.  Each comes as a
// 16-bit big-endian length, with clock_step_ms not 0 a byte of steps of
// that many milliseconds the clock moves on before it, then its bytes; a
// frame is cut to what is left of the input and to max_len, and the bytes
// cut off by max_len begin the next one.
void lumo_fuzz_each_frame(const uint8_t *data, size_t size, uint64_t clock_step_ms,
                          size_t max_len, void (*take)(const uint8_t *frame, size_t len));

#endif
