#!/usr/bin/env python3
# Whether two WAV (or RF64) files hold the same sample data, bit for bit,
# whatever their headers say of their length: live writes a header for the
# length it expected, run one for the length it had. Usage: same_samples.py A B
import struct
import sys


def samples(path):
    data = open(path, "rb").read()
    if data[:4] not in (b"RIFF", b"RF64") or data[8:12] != b"WAVE":
        sys.exit(f"{path}: not a WAV file")
    at = 12
    while at + 8 <= len(data):
        chunk, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        if chunk == b"data":
            end = len(data) if size == 0xFFFFFFFF else at + 8 + size
            return data[at + 8:end]
        at += 8 + size + (size & 1)
    sys.exit(f"{path}: no data chunk")


a, b = samples(sys.argv[1]), samples(sys.argv[2])
if a != b:
    first = next((i for i in range(min(len(a), len(b))) if a[i] != b[i]), min(len(a), len(b)))
    sys.exit(f"{sys.argv[1]} and {sys.argv[2]} differ: {len(a)} and {len(b)} bytes of samples, first difference at byte {first}")
print(f"same samples: {len(a)} bytes")
