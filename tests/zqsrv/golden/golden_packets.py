#!/usr/bin/env python3
"""Golden channel packets, built from the documented layouts with Python's own
packing and the cryptography package, independent of the library and of the
shared wire-constants header. Prints one JSON object of hex strings."""
import json
import struct

from cryptography.hazmat.primitives.ciphers.aead import AESGCM


def header(length, sequence, command, service=0, flags=0):
    # 16-bit total length, 16-bit sequence, 16-bit command, service, flags.
    return struct.pack("<HHHBB", length, sequence, command, service, flags)


def get_status(sequence):
    return header(8, sequence, 0x0002)


def repo_read(sequence, offset, name):
    # GetOEM, 152 bytes: sub-operation 7, 0, transfer offset, 0, 128-byte name.
    field = name.encode()[:127].ljust(128, b"\0")
    return header(152, sequence, 0x0129) + struct.pack("<IIII", 7, 0, offset, 0) + field


def blob_id(namespace, key):
    # 16-byte namespace and 32-byte key, each NUL-terminated.
    return namespace.encode()[:15].ljust(16, b"\0") + key.encode()[:31].ljust(32, b"\0")


def blob_request(sequence, subop, fields):
    # BLOB command 0x011C, 4016 bytes: the sub-operation in byte 8, bytes
    # 9-11 zero, the fields from byte 12, every other byte zero.
    body = bytes([subop, 0, 0, 0]) + fields
    return (header(4016, sequence, 0x011C) + body).ljust(4016, b"\0")


def protect(packet, key, send_iv, session_key):
    # Flags bit 0; the session key appended; bytes 8.. sealed with AES-256-GCM
    # under the first 12 IV bytes, no additional data; the tag appended; the
    # length field L + 48.
    length = len(packet)
    body = packet[8:] + session_key
    sealed = AESGCM(key).encrypt(send_iv[:12], body, None)  # ciphertext + 16-byte tag
    head = bytearray(packet[:8])
    struct.pack_into("<H", head, 0, length + 48)
    head[7] |= 1
    return bytes(head) + sealed


def protect_reply(packet, key, iv):
    # A protected reply: the header in clear, bytes 8.. sealed, the tag appended.
    sealed = AESGCM(key).encrypt(iv[:12], packet[8:], None)
    head = bytearray(packet[:8])
    struct.pack_into("<H", head, 0, len(packet) + 16)
    head[7] |= 1
    return bytes(head) + sealed


def main():
    key = bytes(range(0x40, 0x60))
    send_iv = bytes(range(0x10, 0x20))
    recv_iv = bytes(range(0xA0, 0xB0))
    session_key = b"S" + bytes(range(0x41, 0x41 + 31))
    request = header(100, 0x4242, 0x0124) + bytes(i for i in range(8, 100))
    # a reply of the same command with status 0 and some payload
    reply = header(40, 0x4242, 0x8124) + struct.pack("<I", 0) + bytes(range(0x60, 0x60 + 28))
    out = {
        "key": key.hex(),
        "sendIv": send_iv.hex(),
        "recvIv": recv_iv.hex(),
        "sessionKey": session_key.hex(),
        "request": request.hex(),
        "protectedRequest": protect(request, key, send_iv, session_key).hex(),
        "reply": reply.hex(),
        "protectedReply": protect_reply(reply, key, recv_iv).hex(),
        "getStatus": get_status(0).hex(),
        # the ping: 16 bytes, its own sequence number 0xFFEE, 8 zero payload bytes
        "ping": (header(16, 0xFFEE, 0x0FFF) + bytes(8)).hex(),
        "repoRead": repo_read(0, 0, "golden.bin").hex(),
        "repoReset": repo_read(0, 0, "").hex(),
        # create: the ID, then the header from byte 60; delete: the ID, then ifMatch (none)
        "blobCreate": blob_request(0, 1, blob_id("oxutest", "golden")).hex(),
        "blobDelete": blob_request(0, 5, blob_id("oxutest", "golden")).hex(),
    }
    print(json.dumps(out))


if __name__ == "__main__":
    main()
