#!/usr/bin/python3
"""The independent CBOR side of the differential test.

Every item travels as one line: the hex of its encoding, a tab, and a JSON
description of its value that both sides build the same way:
  ["u", "7"] ["n", "-7"] ["b", "0aff"] ["s", "text"] ["a", [...]]
  ["m", [[key, value], ...]] ["f", "<16 hex digits of the double>" or "nan"]
  ["T"] ["F"] ["N"] ["U"] ["v", 16] ["g", "<tag>", item]

  gen SEED COUNT   prints COUNT random items encoded here
  check FILE       decodes every line of FILE here and compares the values
"""
import json
import math
import random
import struct
import sys

try:
    import cbor2
except ImportError:
    print("NO-CBOR2")
    sys.exit(3)


def float_bits(value):
    if math.isnan(value):
        return "nan"
    return struct.pack(">d", value).hex()


def describe(value):
    if value is True:
        return ["T"]
    if value is False:
        return ["F"]
    if value is None:
        return ["N"]
    if value is cbor2.undefined:
        return ["U"]
    if isinstance(value, cbor2.CBORSimpleValue):
        return ["v", value.value]
    if isinstance(value, int):
        return ["u" if value >= 0 else "n", str(value)]
    if isinstance(value, float):
        return ["f", float_bits(value)]
    if isinstance(value, bytes):
        return ["b", value.hex()]
    if isinstance(value, str):
        return ["s", value]
    if isinstance(value, list):
        return ["a", [describe(item) for item in value]]
    if isinstance(value, dict):
        return ["m", [[describe(k), describe(v)] for k, v in value.items()]]
    if isinstance(value, cbor2.CBORTag):
        return ["g", str(value.tag), describe(value.value)]
    raise TypeError(type(value))


def random_int(rng):
    width = rng.choice([5, 8, 16, 32, 63, 64])
    value = rng.getrandbits(width)
    if rng.random() < 0.4:
        return -1 - (value >> 1 if width == 64 else value)
    return value


def random_float(rng):
    kind = rng.randrange(6)
    if kind == 0:
        return rng.choice([0.0, -0.0, math.inf, -math.inf, math.nan, 1.5, 65504.0])
    if kind == 1:  # exact in half precision
        return rng.randrange(-2048, 2048) * 2.0 ** rng.randrange(-24, 5)
    if kind == 2:  # exact in single precision
        return struct.unpack(">f", struct.pack(">f", rng.uniform(-1e30, 1e30)))[0]
    return struct.unpack(">d", rng.getrandbits(64).to_bytes(8, "big"))[0]


def random_text(rng, length):
    ranges = [(0x20, 0x7E), (0x00, 0x1F), (0xA0, 0x7FF), (0x4E00, 0x9FFF), (0x1F300, 0x1F6FF)]
    chars = []
    for _ in range(length):
        low, high = rng.choice(ranges)
        chars.append(chr(rng.randint(low, high)))
    return "".join(chars)


def random_length(rng):
    return rng.choice([0, 1, 5, 23, 24, 40]) if rng.random() < 0.95 else rng.choice([255, 256, 300])


def random_key(rng):
    return random_int(rng) if rng.random() < 0.5 else random_text(rng, rng.randrange(6))


def random_item(rng, depth):
    kinds = ["int", "float", "bytes", "text", "simple"]
    if depth < 4:
        kinds += ["array", "map", "tag"]
    kind = rng.choice(kinds)
    if kind == "int":
        return random_int(rng)
    if kind == "float":
        return random_float(rng)
    if kind == "bytes":
        return rng.randbytes(random_length(rng))
    if kind == "text":
        return random_text(rng, random_length(rng))
    if kind == "simple":
        return rng.choice([True, False, None, cbor2.undefined, cbor2.CBORSimpleValue(rng.randrange(20)),
                           cbor2.CBORSimpleValue(rng.randrange(32, 256))])
    if kind == "array":
        return [random_item(rng, depth + 1) for _ in range(rng.choice([0, 1, 3, 6, 24]))]
    if kind == "map":
        result = {}
        for _ in range(rng.choice([0, 1, 3, 6])):
            result[random_key(rng)] = random_item(rng, depth + 1)
        return result
    tag = rng.choice([rng.randrange(40000, 41000), 2 ** 33 + rng.randrange(100)])
    return cbor2.CBORTag(tag, random_item(rng, depth + 1))


def generate(seed, count):
    rng = random.Random(seed)
    for index in range(count):
        value = random_item(rng, 0)
        encoded = cbor2.dumps(value, canonical=index % 2 == 0)
        # Canonical encoding sorts map keys: describe the order on the wire.
        print(encoded.hex() + "\t" + json.dumps(describe(cbor2.loads(encoded))))


def check(path):
    count = 0
    with open(path, encoding="utf-8") as lines:
        for number, line in enumerate(lines, 1):
            encoded, expected = line.rstrip("\n").split("\t", 1)
            got = describe(cbor2.loads(bytes.fromhex(encoded)))
            if got != json.loads(expected):
                print(f"MISMATCH line {number}: {json.dumps(got)} != {expected}")
                return 1
            count += 1
    print(f"OK {count}")
    return 0


if __name__ == "__main__":
    if sys.argv[1] == "gen":
        generate(int(sys.argv[2]), int(sys.argv[3]))
    else:
        sys.exit(check(sys.argv[2]))
