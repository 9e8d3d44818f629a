#!/usr/bin/env python3
"""The lucky draw worked out from its written definition (draw/DrawStream.h), with nothing of the
wall's own code: the known answers in DrawStreamTest.cpp come from here.

  draw_reference.py commit SEEDHEX             the commitment, lowercase hex SHA-256 of the seed
  draw_reference.py bytes SEEDHEX COUNT        the first COUNT bytes of the stream, in hex
  draw_reference.py picks SEEDHEX N COUNT      COUNT picks in [0, N) one after another
  draw_reference.py draw SEEDHEX K KEY...      the winners, one a line (keys sorted here first)

SEEDHEX "00..1f" stands for the 32 bytes 0x00, 0x01, ..., 0x1f.
"""
import hashlib
import sys


def seed_of(text):
    if text == "00..1f":
        return bytes(range(32))
    seed = bytes.fromhex(text)
    assert len(seed) == 32
    return seed


class Stream:
    def __init__(self, seed):
        self.seed = seed
        self.block = 0
        self.buffer = b""

    def take(self, count):
        while len(self.buffer) < count:
            self.buffer += hashlib.sha256(self.seed + self.block.to_bytes(8, "big")).digest()
            self.block += 1
        taken, self.buffer = self.buffer[:count], self.buffer[count:]
        return taken

    def pick(self, n):
        limit = 2**64 - (2**64 % n)
        while True:
            u = int.from_bytes(self.take(8), "big")
            if u < limit:
                return u % n


def draw(seed, keys, k):
    pool = sorted(set(keys), key=lambda key: key.encode("utf-8", "surrogateescape"))
    stream = Stream(seed)
    for j in range(min(k, len(pool))):
        r = j + stream.pick(len(pool) - j)
        pool[j], pool[r] = pool[r], pool[j]
    return pool[: min(k, len(pool))]


def main(argv):
    what, seed = argv[1], seed_of(argv[2])
    if what == "commit":
        print(hashlib.sha256(seed).hexdigest())
    elif what == "bytes":
        print(Stream(seed).take(int(argv[3])).hex())
    elif what == "picks":
        stream = Stream(seed)
        print(" ".join(str(stream.pick(int(argv[3], 0))) for _ in range(int(argv[4]))))
    elif what == "draw":
        for key in draw(seed, argv[4:], int(argv[3])):
            print(key)


if __name__ == "__main__":
    main(sys.argv)
