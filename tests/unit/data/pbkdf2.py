# PBKDF2 with HMAC (Python's hashlib.pbkdf2_hmac) for each argument
# "DIGEST:HEXPASSWORD:HEXSALT:ITERATIONS:LENGTH", one hex line for each.
import hashlib
import sys

for arg in sys.argv[1:]:
    digest, password, salt, iterations, length = arg.split(":")
    key = hashlib.pbkdf2_hmac(
        digest, bytes.fromhex(password), bytes.fromhex(salt), int(iterations), int(length)
    )
    print(key.hex())
