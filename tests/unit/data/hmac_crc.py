# HMAC (Python's hmac module) over the three CRC digests, on the test
# cases of RFC 2202: one line "DIGEST CASE HEX" for each.
import hmac
import zlib


def crc24(data):
    # OpenPGP's CRC-24 (RFC 4880, section 6.1), bit by bit.
    crc = 0xB704CE
    for byte in data:
        crc ^= byte << 16
        for _ in range(8):
            crc <<= 1
            if crc & 0x1000000:
                crc ^= 0x1864CFB
    return crc & 0xFFFFFF


DIGESTS = {
    "CRC32": (4, lambda d: zlib.crc32(d)),
    # The CRC-32 register started at 0 and not inverted at the end.
    "CRC32RFC1510": (4, lambda d: zlib.crc32(d, 0xFFFFFFFF) ^ 0xFFFFFFFF),
    "CRC24RFC2440": (3, crc24),
}


def digestmod(name):
    size, fn = DIGESTS[name]

    class Digest:
        digest_size = size
        block_size = 64

        def __init__(self, data=b""):
            self.data = bytes(data)

        def update(self, more):
            self.data += bytes(more)

        def copy(self):
            return Digest(self.data)

        def digest(self):
            return fn(self.data).to_bytes(size, "big")

        def hexdigest(self):
            return self.digest().hex()

    return Digest


CASES = [
    (b"\x0b" * 20, b"Hi There"),
    (b"Jefe", b"what do ya want for nothing?"),
    (b"\xaa" * 20, b"\xdd" * 50),
    (bytes(range(1, 26)), b"\xcd" * 50),
    (b"\x0c" * 20, b"Test With Truncation"),
    (b"\xaa" * 80, b"Test Using Larger Than Block-Size Key - Hash Key First"),
    (b"\xaa" * 80,
     b"Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
]

for name in DIGESTS:
    for number, (key, data) in enumerate(CASES, 1):
        print(name, number, hmac.new(key, data, digestmod(name)).hexdigest())
