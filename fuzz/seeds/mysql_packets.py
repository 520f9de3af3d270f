#!/usr/bin/env python3
"""Seeds for fuzz_mysql_packets that pass the framing: whole query replies
(a column count, column descriptions, rows and the closing EOF packets) with
right lengths and sequence numbers, plain and in compressed frames (stored
and deflated), which random bytes almost never make.

    fuzz/seeds/mysql_packets.py [OUT_DIR]   (default fuzz/corpus/mysql_packets)
"""
import os
import struct
import sys
import zlib

FRAMES, FRAMES_COMPRESSED, REPLY, REPLY_COMPRESSED = 0, 1, 2, 3


def lenenc(b):
    assert len(b) < 251
    return bytes([len(b)]) + b


def packets(payloads, seq=0):
    out = b""
    for p in payloads:
        out += struct.pack("<I", len(p))[:3] + bytes([seq & 0xFF]) + p
        seq += 1
    return out


def compressed(plain, deflate, cuts=()):
    """The plain stream in frames cut at the given offsets, numbered from 0."""
    out, seq, at = b"", 0, 0
    for end in list(cuts) + [len(plain)]:
        part = plain[at:end]
        body, unpacked = (zlib.compress(part), len(part)) if deflate and part else (part, 0)
        out += struct.pack("<I", len(body))[:3] + bytes([seq]) + struct.pack("<I", unpacked)[:3] + body
        seq, at = seq + 1, end
    return out


def column(name, mysql_type, charset=33, length=255, flags=0, decimals=0):
    """A column description as the target's session reads it: before 4.1
    (the session has made no handshake), with the long flags."""
    del charset
    return (lenenc(b"t") + lenenc(name) + lenenc(struct.pack("<I", length)[:3]) + lenenc(bytes([mysql_type])) +
            lenenc(struct.pack("<HB", flags, decimals)))


EOF_PACKET = b"\xfe\0\0\x02\0"
OK_PACKET = b"\0\x01\x05\x02\0\0\0"
ERROR_PACKET = b"\xff\x28\x04#42000You have an error in your SQL syntax"


def text_reply():
    cols = [column(b"id", 3, 63, 11), column(b"name", 253), column(b"at", 12, 63, 19), column(b"price", 246, 63, 10, 0, 2)]
    rows = [lenenc(b"1") + lenenc(b"first") + lenenc(b"2024-02-29 12:00:00") + lenenc(b"12.50"),
            lenenc(b"2") + b"\xfb" + lenenc(b"1999-12-31 23:59:59") + lenenc(b"-0.01")]
    return [bytes([len(cols)])] + cols + [EOF_PACKET] + rows + [EOF_PACKET]


def main():
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "corpus",
                                                                  "mysql_packets")
    os.makedirs(out_dir, exist_ok=True)
    reply = packets(text_reply())
    ok, error = packets([OK_PACKET]), packets([ERROR_PACKET])
    big = packets([b"\x01", column(b"text", 252, 33, 65535, 0x10), EOF_PACKET,
                   lenenc(b"x" * 200), lenenc(b"y" * 120), EOF_PACKET])
    seeds = {
        # [mode, chunk size] then the server's bytes; chunk size 0 feeds it whole.
        "reply_rows": bytes([REPLY, 0]) + reply,
        "reply_rows_deflated": bytes([REPLY_COMPRESSED, 0]) + compressed(reply, True),
        "reply_rows_stored_across_frames": bytes([REPLY_COMPRESSED, 7]) + compressed(reply, False, [5, 40]),
        "reply_long_rows_deflated": bytes([REPLY_COMPRESSED, 0]) + compressed(big, True, [100]),
        "reply_ok_deflated": bytes([REPLY_COMPRESSED, 0]) + compressed(ok, True),
        "reply_error_deflated": bytes([REPLY_COMPRESSED, 0]) + compressed(error, True),
        "frames_deflated": bytes([FRAMES_COMPRESSED, 13]) + compressed(packets(text_reply()), True, [60]),
    }
    for name, data in seeds.items():
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
