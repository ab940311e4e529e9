// The network device (a protocol and a server, such as tftp,192.0.2.1) and
// the file system that reads a file through the protocol's packet queue.
#include <lumo/device.h>
#include <lumo/dl.h>
#include <lumo/env.h>
#include <lumo/err.h>
#include <lumo/file.h>
#include <lumo/fs.h>
#include <lumo/guard.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/net.h>
#include <lumo/netbuff.h>
#include <lumo/netfs.h>
#include <lumo/readahead.h>

#include "net_boot.h"

namespace {

constexpr lumo_size_t readahead_block = 32768;
// Empty waits of a read before it gives up: 400 + 20 k ms each.
constexpr unsigned max_empty_waits = 41;

lumo_net_app_protocol *find_protocol(const char *name, lumo_size_t length) {
  for (lumo_net_app_protocol *p = lumo_net_app_level_list; p; p = p->next)
    if (lumo_strlen(p->name) == length && lumo_strncmp(p->name, name, length) == 0)
      return p;
  return nullptr;
}

// The protocol of the device the loader's own files come from: prefix's
// device, else root; pxe means tftp; the server part is cut off.
bool boot_files_use(const char *protocol, lumo_size_t length) {
  const char *prefix = lumo_env_get("prefix");
  const char *dev = nullptr;
  lumo_size_t dev_length = 0;
  if (prefix && prefix[0] == '(') {
    const char *close = lumo_strchr(prefix, ')');
    if (close) {
      dev = prefix + 1;
      dev_length = lumo_size_t(close - dev);
    }
  }
  if (!dev) {
    dev = lumo_env_get("root");
    if (!dev)
      return false;
    dev_length = lumo_strlen(dev);
  }
  // Only pxe alone or followed by ':' or ',' counts, so a device whose name merely begins with
  // these letters keeps its own name.
  if (dev_length >= 3 && lumo_strncmp(dev, "pxe", 3) == 0 &&
      (dev_length == 3 || dev[3] == ':' || dev[3] == ',')) {
    dev = "tftp";
    dev_length = 4;
  }
  for (lumo_size_t i = 0; i < dev_length; i++)
    if (dev[i] == ',') {
      dev_length = i;
      break;
    }
  return dev_length == length && lumo_strncmp(dev, protocol, length) == 0;
}

// Each loadable protocol's plug-in is tried once: tftp, http.
constinit bool autoload_tried[2] = {};

// Accepts "pxe:server", "pxe", "protocol,server" and "protocol"; the forms without a server use
// lumo_net_default_server. The caller owns the returned device. On failure the result is null.
lumo_net *net_open(const char *name) {
  const char *protocol = name;
  lumo_size_t protocol_length = 0;
  const char *server = nullptr;
  if (lumo_strncmp(name, "pxe:", 4) == 0) {
    protocol = "tftp";
    protocol_length = 4;
    server = name + 4;
  } else if (lumo_strcmp(name, "pxe") == 0) {
    protocol = "tftp";
    protocol_length = 4;
  } else {
    const char *comma = lumo_strchr(name, ',');
    protocol_length = comma ? lumo_size_t(comma - name) : lumo_strlen(name);
    if (comma)
      server = comma + 1;
  }
  if (!server) {
    server = lumo_net_default_server;
    if (!server) {
      lumo_error(LUMO_ERR_NET_BAD_ADDRESS, "no server is specified");
      return nullptr;
    }
  }

  lumo_net_app_protocol *proto = find_protocol(protocol, protocol_length);
  const int loadable = protocol_length != 4                     ? -1
                       : lumo_strncmp(protocol, "tftp", 4) == 0 ? 0
                       : lumo_strncmp(protocol, "http", 4) == 0 ? 1
                                                                : -1;
  if (!proto && loadable >= 0 && !autoload_tried[loadable]) {
    // Marked before the load, so that opening the same protocol again while the load runs does not
    // start a second one.
    autoload_tried[loadable] = true;
    // When the loader's own files come through this very protocol, fetching its plug-in would need
    // the protocol that is missing.
    if (!boot_files_use(protocol, protocol_length)) {
      // The protocol name may run on into ",server", so its 4 characters are copied and
      // terminated.
      char module[5];
      lumo_memmove(module, protocol, 4);
      module[4] = 0;
      lumo_dl_load(module);
      // A failed load is not reported as such: the second lookup decides, and a miss becomes the
      // unknown device error below.
      lumo_errno = LUMO_ERR_NONE;
      proto = find_protocol(protocol, protocol_length);
    }
  }
  if (!proto) {
    lumo_error(LUMO_ERR_UNKNOWN_DEVICE, "disk `%s' not found", name);
    return nullptr;
  }

  lumo::heap_ptr<lumo_net> net(static_cast<lumo_net *>(lumo_zalloc(sizeof(lumo_net))));
  if (!net)
    return nullptr;
  net->server = lumo_strdup(server);
  if (!net->server)
    return nullptr;
  net->protocol = proto;
  net->fs = &lumo_netfs;
  return net.release();
}

// Frees the packets with their buffers and leaves an empty queue that can be used again at once.
void discard_queue(lumo_net *net) {
  lumo_net_packet *next = nullptr;
  for (lumo_net_packet *p = net->packets.first; p; p = next) {
    next = p->next;
    lumo_netbuff_free(p->nb);
    lumo_free(p);
  }
  net->packets = {};
}

// The queue must not be empty. The caller takes over the packet and its buffer and frees both.
lumo_net_packet *pop(lumo_net *net) {
  lumo_net_packet *p = net->packets.first;
  net->packets.first = p->next;
  if (p->next)
    p->next->prev = nullptr;
  else
    net->packets.last = nullptr;
  net->packets.count--;
  return p;
}

// Tells the protocol that the reader has taken data. The hook is optional, and a protocol without
// one counts as successful.
lumo_err_t tell_pulled(lumo_file_t file, lumo_net *net) {
  return net->protocol->packets_pulled ? net->protocol->packets_pulled(file)
                                       : LUMO_ERR_NONE;
}

// A network device cannot list its files, so the hook is never called and a valid device simply
// shows nothing.
lumo_err_t netfs_dir(lumo_device_t device, const char *, lumo_fs_dir_hook_t, void *) {
  if (!device->net)
    return lumo_error(LUMO_ERR_INTERNAL, "invalid net device");
  return LUMO_ERR_NONE;
}

// The file as the protocol reads it: bytes leave the queue in order.
lumo_ssize_t queue_read(lumo_file_t file, char *buf, lumo_size_t len) {
  lumo_net *net = file->device->net;
  lumo_size_t done = 0;
  unsigned empty_waits = 0;
  while (done < len) {
    while (net->packets.first) {
      lumo_netbuff *nb = net->packets.first->nb;
      lumo_size_t n = lumo_netbuff_len(nb);
      if (n > len - done)
        n = len - done;
      lumo_memmove(buf + done, nb->data, n);
      done += n;
      net->offset += n;
      empty_waits = 0;
      // A packet used up leaves the queue. Of a 1000-byte packet read with 400 bytes wanted, the
      // other 600 stay at the head for the next read.
      if (n == lumo_netbuff_len(nb)) {
        lumo_net_packet *p = pop(net);
        lumo_netbuff_free(p->nb);
        lumo_free(p);
      } else {
        lumo_netbuff_pull(nb, n);
      }
      if (done == len) {
        if (tell_pulled(file, net) != LUMO_ERR_NONE)
          return -1;
        return lumo_ssize_t(done);
      }
    }
    // A protocol error (the server ended the transfer) is the reader's.
    if (tell_pulled(file, net) != LUMO_ERR_NONE)
      return -1;
    // Looked at only once the queue is empty, since eof may be set while the last packets still
    // wait to be read.
    if (net->eof) {
      // Only now is the size of a file without an announced one known.
      if (file->size == LUMO_FILE_SIZE_UNKNOWN)
        file->size = net->offset;
      return lumo_ssize_t(done);
    }
    // Data resets the count, so only an unbroken silence ends the read: 40 polls of 420, 440 and
    // so on to 1200 ms, 32.4 seconds at most, and then the error.
    if (++empty_waits >= max_empty_waits) {
      lumo_error(LUMO_ERR_TIMEOUT, "timeout reading `%s'", net->name);
      return -1;
    }
    lumo_net_poll_cards(400 + 20 * empty_waits, &net->stall);
  }
  return lumo_ssize_t(done);
}

// Needs net->name to be set. The old packets and the position are cleared first, so that whatever
// open queues counts from offset 0.
lumo_err_t protocol_open(lumo_file_t file, lumo_net *net) {
  discard_queue(net);
  net->offset = 0;
  net->eof = 0;
  net->stall = 0;
  return net->protocol->open(file, net->name);
}

// Moves the queue to offset: forward by reading, backward by a new
// transfer when the protocol cannot seek.
lumo_err_t seek_to(lumo_file_t file, lumo_net *net, uint64_t target) {
  if (target < net->offset) {
    // netfs_read goes straight on to queue_read, so a protocol's seek has to leave the queue and
    // net->offset ready for target.
    if (net->protocol->seek)
      return net->protocol->seek(file, target);
    net->protocol->close(file);
    lumo_err_t err = protocol_open(file, net);
    if (err != LUMO_ERR_NONE)
      return err;
  } else if (net->protocol->seek) {
    lumo_size_t queued = 0;
    for (lumo_net_packet *p = net->packets.first; p; p = p->next)
      queued += lumo_netbuff_len(p->nb);
    // Data already queued are cheaper to skip than to request again. With offset 1000 and 500
    // bytes queued, a target of 1400 is reached by reading and one of 1600 by a seek.
    if (net->offset + queued < target)
      return net->protocol->seek(file, target);
  }
  char scratch[512];
  // Reads and drops the bytes in between: a gap of 1300 goes in steps of 512, 512 and 276. A read
  // of 0 bytes means that the file ends before target.
  while (net->offset < target) {
    uint64_t left = target - net->offset;
    lumo_size_t n = left < sizeof scratch ? lumo_size_t(left) : sizeof scratch;
    lumo_ssize_t got = queue_read(file, scratch, n);
    if (got < 0)
      return lumo_errno;
    if (got == 0)
      return lumo_error(LUMO_ERR_OUT_OF_RANGE, "attempt to seek outside of the file");
  }
  return LUMO_ERR_NONE;
}

lumo_ssize_t netfs_read(lumo_file_t file, char *buf, lumo_size_t len) {
  lumo_net *net = file->device->net;
  if (file->offset != net->offset && seek_to(file, net, file->offset) != LUMO_ERR_NONE)
    return -1;
  return queue_read(file, buf, len);
}

lumo_err_t netfs_close(lumo_file_t file) {
  lumo_net *net = file->device->net;
  discard_queue(net);
  net->protocol->close(file);
  // The name goes last, so that it still stands while the protocol closes the transfer.
  lumo_free(net->name);
  net->name = nullptr;
  return LUMO_ERR_NONE;
}

// The record the caller gave becomes the buffered reader over a private
// record that the protocol fills.
lumo_err_t netfs_open(lumo_file_t file, const char *name) {
  lumo_net *net = file->device->net;
  auto *inner = static_cast<lumo_file_t>(lumo_malloc(sizeof(lumo_file)));
  if (!inner)
    return lumo_errno;
  *inner = *file;
  net->name = lumo_strdup(name);
  lumo_err_t err = net->name ? protocol_open(inner, net) : lumo_errno;
  if (err != LUMO_ERR_NONE) {
    discard_queue(net);
    lumo_free(net->name);
    net->name = nullptr;
    lumo_free(inner);
    return err;
  }
  lumo_file_t wrapper = lumo_readahead_open(inner, readahead_block);
  if (!wrapper) {
    // The transfer is already running at this point, so it must be closed before its record is
    // freed.
    netfs_close(inner);
    lumo_free(inner);
    return lumo_errno;
  }
  *file = *wrapper;
  // Only the shell goes, its contents now being in the caller's record. inner stays, because the
  // buffered reader reads through it.
  lumo_free(wrapper);
  return LUMO_ERR_NONE;
}

} // namespace

lumo_fs lumo_netfs = {
    .next = nullptr,
    .prev = nullptr,
    .name = "netfs",
    .dir = netfs_dir,
    .open = netfs_open,
    .read = netfs_read,
    .close = netfs_close,
    .label = nullptr,
    .uuid = nullptr,
    .mtime = nullptr,
};

// Takes over nb in any case: on failure the buffer is freed here, so the caller must not touch it
// again. Packets are read in the order they are put, and the zeroed next marks the new end.
lumo_err_t lumo_net_put_packet(lumo_net *net, lumo_netbuff *nb) {
  auto *p = static_cast<lumo_net_packet *>(lumo_zalloc(sizeof(lumo_net_packet)));
  if (!p) {
    lumo_netbuff_free(nb);
    return lumo_errno;
  }
  p->nb = nb;
  p->up = &net->packets;
  p->prev = net->packets.last;
  if (net->packets.last)
    net->packets.last->next = p;
  else
    net->packets.first = p;
  net->packets.last = p;
  net->packets.count++;
  return LUMO_ERR_NONE;
}

namespace lumo::net {

void netfs_init() {
  // Each start of the plug-in gives both protocols a fresh try at loading.
  autoload_tried[0] = autoload_tried[1] = false;
  lumo_net_open = net_open;
}

void netfs_fini() { lumo_net_open = nullptr; }

} // namespace lumo::net
