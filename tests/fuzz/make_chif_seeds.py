#!/usr/bin/env python3
# Writes the seeds of the CHIF reply fuzz target into corpus/chif: replies
# in the order the target asks (see fuzz_chif.cpp), separated by "#|#".
import os, struct
here = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'corpus', 'chif')
SEP = b'#|#'

def reply(payload=b'', mode=0):
    # the stand-in fills in the header
    return bytes([mode]) + bytes(8) + payload

def status(kind=6, generation=5, security=0):
    body = bytearray(92)
    body[16 - 8] = 10            # minor
    body[17 - 8] = 2             # major
    struct.pack_into('<H', body, 20 - 8, (30 << 10) | (3 << 6) | (1 << 1))
    body[68 - 8] = kind
    body[71 - 8] = generation
    body[72 - 8] = security
    return reply(bytes(body))

def ok(extra=b''):
    return reply(struct.pack('<I', 0) + extra)

blob_read = ok(struct.pack('<II', 0, 5) + b'hello')
redfish = ok(struct.pack('<II', 0, 25) + b'HTTP/1.1 200 OK\r\n\r\n{"a":1}')
error = bytes([0x80]) + struct.pack('<HHHBB', 12, 0, 0xFFFF, 0, 0) + struct.pack('<I', 0xFFFF0004)

def put(name, pieces):
    open(os.path.join(here, name), 'wb').write(SEP.join(pieces))

put('plain.bin', [status(), reply(bytes(8)), status(), blob_read, ok(bytes(368)), ok(b'a\0b\0'), redfish]
    + [ok(bytes(64))] * 6)
put('secured.bin', [status(security=3), ok(struct.pack('<H', 3) + b'\x30\x82\x01'), ok(bytes(20))])
put('errors.bin', [error, status(kind=3), error, reply(b'', 0x40), error])
put('short.bin', [b'\x80\x08\x00', reply(b'\x01'), reply(b'\xff' * 3000)])
