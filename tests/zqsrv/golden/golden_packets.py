#!/usr/bin/env python3
"""Golden channel packets, built from the documented layouts with Python's own
packing and the cryptography package, independent of the library and of the
shared wire-constants header.

Without arguments: prints one JSON object of hex strings.
The other modes read a JSON object on standard input and print one:
- "conversation": captured channel conversations; recovers the secrets a
  processor would hold (its RSA private key opens the key agreement, the
  encoder's own ECDH half the other) and gives, for each packet the host
  sent, the packet the layouts call for, and what the replies carried
  (session key, privileges);
- "certificateReply": the get-certificate reply for a certificate, with the
  encoder's signed ECDH half when the processor's key is given;
- "redfish": the requests of one Redfish operation around the random keys
  read back from the captured ones (with "replyLength", the reading and
  deleting of a reply left in the response BLOB)."""
import json
import struct
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, hmac, padding as sympadding, serialization
from cryptography.hazmat.primitives.asymmetric import ec, padding, utils
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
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


def text_field(text, width):
    # NUL-terminated within the field: longer texts are cut.
    return text.encode()[: width - 1].ljust(width, b"\0")


def u16(value):
    return struct.pack("<H", value)


def u32(value):
    return struct.pack("<I", value)


def place(length, fields):
    # A zero-filled packet body with each (offset, bytes) written in.
    body = bytearray(length)
    for offset, value in fields:
        body[offset:offset + len(value)] = value
    return body


def status_reply(minor, major, date, kind, generation, security):
    # GetStatus: minor 16, major 17, the date at 18 (its word at 20: day in
    # bits 1-5, month 6-9, year - 1990 in 10-15), kind 68, generation 71,
    # security state 72.
    year, month, day = date
    word = ((year - 1990) << 10) | (month << 6) | (day << 1) if date != (0, 0, 0) else 0
    p = place(80, [(8, u32(0)), (16, bytes([minor, major])), (20, u16(word)), (68, bytes([kind])),
                   (71, bytes([generation, security]))])
    p[0:8] = header(80, 0, 0x8002)
    return bytes(p)


def status_cases():
    # The reply and what the library makes of it: the version text and the
    # security state (3 below generation 5).
    out = []
    for minor, major, date, kind, generation, security, decoded in [
            (30, 2, (2021, 3, 15), 3, 0, 9, 1),
            (5, 1, (1999, 12, 31), 4, 0, 9, 2),
            (99, 3, (0, 0, 0), 5, 9, 9, 3),
            (40, 1, (2053, 1, 1), 6, 0, 9, 3),
            (50, 1, (2024, 7, 4), 6, 5, 6, 5),
            (2, 7, (2026, 12, 26), 6, 7, 4, 7)]:
        suffix = " (%02d/%02d/%04d)" % (date[1], date[2], date[0]) if date != (0, 0, 0) else ""
        out.append({"reply": status_reply(minor, major, date, kind, generation, security).hex(),
                    "text": "Kel %d version %d.%02d%s" % (decoded, major, minor, suffix),
                    "securityState": security if decoded >= 5 else 3})
    return out


def list_request(sequence, namespace, start):
    # LegacyBLOB listing, 80 bytes: 7, 0, the value 25, the namespace (12),
    # "/" and three zero bytes, the start index.
    p = place(80, [(8, bytes([7, 0])), (10, u16(25)), (16, text_field(namespace, 12)),
                   (28, b"/\0\0\0"), (32, u32(start))])
    p[0:8] = header(80, sequence, 0x0108)
    return bytes(p)


def list_reply(status, count, names):
    # Status, the count of this part at 40, the names text at 44.
    text = names.encode() + b"\0"
    p = place(44 + len(text), [(8, u32(status)), (40, u32(count)), (44, text)])
    p[0:8] = header(44 + len(text), 0, 0x8108)
    return bytes(p)


def redfish_request(sequence, response_key, text):
    # BLOB sub-operation 7 inline: placement 0, the response BLOB's ID in
    # "volatile", the request length and bytes.
    body = bytes([7, 0, 0, 0]) + u32(0) + blob_id("volatile", response_key) + u32(len(text)) + text
    return (header(4016, sequence, 0x011C) + body).ljust(4016, b"\0")


def redfish_reply(text):
    # Status 0, reply placement 0, its length and bytes.
    return header(20 + len(text), 0, 0x811C) + u32(0) + u32(0) + u32(len(text)) + text


def health_request(group, operation, fields):
    # 1008 bytes, service 17: the group, the operation, its fields.
    p = place(1008, [(8, u32(group)), (12, u32(operation))] + fields)
    p[0:8] = header(1008, 0, 0x0000, service=17)
    return bytes(p)


def health_reply(result, fields=()):
    # Received into 592 bytes: the signed result at 8, the operation's fields.
    p = place(592, [(8, struct.pack("<i", result))] + list(fields))
    p[0:8] = header(592, 0, 0x8000, service=17)
    return bytes(p)


FEEDER = 0x1234
HEALTH_FILE = 0x55
HEALTH_DIR = 0x66


LONG_DIR = "health-log-directory-with-a-name-of-fifty-chars-x"


def descriptors(count):
    return bytes((i * 7 + 3) & 0xFF for i in range(96 * count))


def health_log():
    # One request per call of the client and the golden reply it gets, in
    # the order the test makes the calls.
    written = bytes(range(256)) * 2
    entry = place(72, [(7, bytes([len("golden.log")])), (8, b"golden.log")])
    calls = [
        ("allocateClass", health_request(2, 13, [(20, text_field("golden-class", 32))]), health_reply(7)),
        ("registerFeeder",
         health_request(2, 1, [(16, text_field("golden-feeder-with-a-long-name-cut", 32)), (48, u32(7)),
                               (52, u32(0x3)), (56, u32(16)), (60, u32(0))]),
         health_reply(0, [(12, u32(FEEDER))])),
        ("registerArrayFeeder",
         health_request(2, 1, [(16, text_field("golden-array", 32)), (48, u32(7)), (52, u32(0x08000001)),
                               (56, u32(24)), (60, u32(4))]),
         health_reply(0, [(12, u32(FEEDER + 1))])),
        ("setCode", health_request(2, 3, [(16, u32(FEEDER)), (20, u32(2)), (28, u32(9))]), health_reply(0)),
        ("describeCode",
         health_request(2, 4, [(16, u32(FEEDER)), (20, u32(2)), (24, u32(192)), (28, descriptors(2))]),
         health_reply(0)),
        ("describeField",
         health_request(2, 4, [(16, u32(FEEDER)), (20, u32(3)), (24, u32(96)), (28, descriptors(1))]),
         health_reply(0)),
        ("describeClass",
         health_request(2, 4, [(16, u32(FEEDER)), (20, u32(1)), (24, u32(96)), (28, descriptors(1))]),
         health_reply(0)),
        ("filter", health_request(2, 5, [(16, u32(FEEDER)), (20, u32(2)), (24, u32(3)),
                                         (28, u32(10) + u32(20) + u32(30))]), health_reply(0)),
        ("logText", health_request(2, 6, [(16, u32(FEEDER)), (20, u32(6)), (32, b"hello\0")]), health_reply(0)),
        ("logField", health_request(2, 8, [(16, u32(FEEDER)), (20, u32(5)), (24, u32(3)), (28, u32(4)),
                                           (32, bytes([1, 2, 3, 4, 5]))]), health_reply(-5)),
        ("logInstance", health_request(2, 9, [(16, u32(FEEDER)), (20, u32(2)), (24, u32(6)), (32, b"\xAA\xBB")]),
         health_reply(0)),
        ("logStatic", health_request(2, 11, [(16, u32(FEEDER)), (20, u32(1)), (32, b"\x7F")]), health_reply(0)),
        ("logArray", health_request(2, 7, [(16, u32(FEEDER)), (20, u32(3)), (32, b"\x01\x02\x03")]),
         health_reply(0)),
        ("unregister", health_request(2, 2, [(16, u32(FEEDER))]), health_reply(0)),
        ("openFile", health_request(1, 1, [(24, text_field("golden.log", 32)), (60, text_field("r+binary", 8))]),
         health_reply(0, [(20, u32(HEALTH_FILE))])),
        ("readFile", health_request(1, 3, [(20, u32(HEALTH_FILE)), (68, u32(10))]),
         health_reply(0, [(16, u32(10)), (80, b"0123456789")])),
        ("writeFile", health_request(1, 4, [(20, u32(HEALTH_FILE)), (68, u32(512)), (80, written)]),
         health_reply(0, [(16, u32(500))])),
        ("seekFile", health_request(1, 5, [(20, u32(HEALTH_FILE)), (72, u32(100)), (76, u32(1))]),
         health_reply(110)),
        ("closeFile", health_request(1, 2, [(20, u32(HEALTH_FILE))]), health_reply(0)),
        ("fileSize", health_request(1, 11, [(24, text_field("golden.log", 32))]),
         health_reply(0, [(68, u32(4321))])),
        ("deleteFile", health_request(1, 6, [(24, text_field("golden.log", 32))]), health_reply(0)),
        ("openDir", health_request(1, 7, [(16, b"logs\0")]), health_reply(0, [(80, u32(HEALTH_DIR))])),
        ("readDir", health_request(1, 8, [(80, u32(HEALTH_DIR))]),
         health_reply(0, [(84, u32(1)), (88, entry)])),
        ("readDirEnd", health_request(1, 8, [(80, u32(HEALTH_DIR))]), health_reply(0, [(84, u32(0))])),
        ("rewindDir", health_request(1, 12, [(80, u32(HEALTH_DIR))]), health_reply(0)),
        ("closeDir", health_request(1, 9, [(80, u32(HEALTH_DIR))]), health_reply(0)),
        # A directory name: up to 63 characters from 16, and a zero at 55.
        ("openDirLong", health_request(1, 7, [(16, LONG_DIR.encode()[:63]), (55, b"\0")]),
         health_reply(0, [(80, u32(HEALTH_DIR + 1))])),
        ("changeDir", health_request(1, 10, [(16, b"logs\0")]), health_reply(0)),
    ]
    return [{"name": n, "request": q.hex(), "reply": r.hex()} for n, q, r in calls]


# The security commands: fixed sequence numbers, flags 1 but for the
# status query and the credentials probe.
SEC_STATUS, SEC_PROBE, SEC_CERT, SEC_AGREE, SEC_LOGIN, SEC_LOGOUT, SEC_CERT_LOGIN = range(0xFF01, 0xFF08)


def covered(packet):
    # Protected: service 0 and none of status query, get certificate, key
    # agreement and ping (bit 15 of the command aside).
    command = struct.unpack_from("<H", packet, 4)[0] & 0x7FFF
    return packet[6] == 0 and command not in (0x0002, 0x0140, 0x0141, 0x0FFF)


def next_iv(iv):
    counter = (struct.unpack_from("<I", iv, 8)[0] + 1) & 0xFFFFFFFF
    return iv[:8] + u32(counter) + iv[12:]


class Conversation:
    """One channel's packets as a processor holding the given keys sees them."""

    def __init__(self, keys):
        with open(keys["processorKey"], "rb") as f:
            self.processor_key = serialization.load_pem_private_key(f.read(), None)
        self.client_cert = None
        if keys.get("clientCertificate"):
            with open(keys["clientCertificate"], "rb") as f:
                self.client_cert = x509.load_pem_x509_certificate(f.read())
        self.user = keys.get("user", "")
        self.password = keys.get("password", "")
        self.label = keys.get("kdfLabel", "")
        self.context = keys.get("kdfContext", "")
        self.key = None
        self.send_iv = self.recv_iv = None
        self.session = bytes(32)
        self.privileges = None
        self.transcript = None
        self.agreement = None
        self.last_sequence = None
        self.errors = []

    def expect_sent(self, packet):
        command = struct.unpack_from("<H", packet, 4)[0]
        sequence = struct.unpack_from("<H", packet, 2)[0]
        self.last_sequence = sequence
        if self.key is None or not covered(packet):
            return self.clear_request(packet, command, sequence)
        length = struct.unpack_from("<H", packet, 0)[0]
        try:
            opened = AESGCM(self.key).decrypt(self.send_iv[:12], packet[8:length], None)
        except Exception:
            self.errors.append("request %04X does not open under the agreed key and send IV" % sequence)
            return b""
        plain_length = length - 48
        carried = opened[plain_length - 8:]
        if carried != self.session:
            self.errors.append("request %04X carries another session key" % sequence)
        plain = self.plain_request(command, sequence, header(plain_length, sequence, command, packet[6], 0)
                                   + opened[:plain_length - 8])
        iv, self.send_iv = self.send_iv, next_iv(self.send_iv)
        return protect(plain, self.key, iv, self.session)

    def clear_request(self, packet, command, sequence):
        if command == 0x0002:
            return header(8, SEC_STATUS if self.key is None else sequence, 0x0002)
        if command == 0x0FFF:
            return header(16, 0xFFEE, 0x0FFF) + bytes(8)
        if command == 0x0140:
            return header(10, SEC_CERT, 0x0140, flags=1) + u16(1)
        if command == 0x0141:
            return self.key_agreement(packet)
        self.errors.append("unexpected clear request %04X" % command)
        return b""

    def key_agreement(self, packet):
        # What the host chose at random is read back from the layout; the
        # wrapping key opens with the processor's RSA key, the session cipher
        # key with the wrapping key.
        request = place(901, [])
        request[0:8] = header(901, SEC_AGREE, 0x0141, flags=1)
        send_iv = packet[884:896] + bytes(4)
        request[884:900] = send_iv
        if packet[900] == 1:
            return self.ecdhe_agreement(packet, request, send_iv)
        if packet[900] != 0:
            self.errors.append("unknown key-agreement type %d" % packet[900])
            return b""
        sealed_length = struct.unpack_from("<H", packet, 8)[0]
        sealed = packet[10:10 + sealed_length]
        try:
            wrapping = self.processor_key.decrypt(sealed, padding.PKCS1v15())
        except Exception:
            self.errors.append("the wrapping key does not open with the processor's key")
            return b""
        wrap_iv = packet[266:282]
        wrapped_length = struct.unpack_from("<H", packet, 284)[0]
        decryptor = Cipher(algorithms.AES(wrapping), modes.CBC(wrap_iv)).decryptor()
        unpadder = sympadding.PKCS7(128).unpadder()
        try:
            padded = decryptor.update(packet[286:286 + wrapped_length]) + decryptor.finalize()
            self.key = unpadder.update(padded) + unpadder.finalize()
        except Exception:
            self.errors.append("the session cipher key does not unwrap")
            return b""
        padder = sympadding.PKCS7(128).padder()
        encryptor = Cipher(algorithms.AES(wrapping), modes.CBC(wrap_iv)).encryptor()
        wrapped = encryptor.update(padder.update(self.key) + padder.finalize()) + encryptor.finalize()
        request[8:10] = u16(len(sealed))
        request[10:10 + len(sealed)] = sealed
        request[266:282] = wrap_iv
        request[284:286] = u16(len(wrapped))
        request[286:286 + len(wrapped)] = wrapped
        self.send_iv = send_iv
        self.agreement = bytes(request)
        if len(self.key) != 32:
            self.errors.append("the session cipher key is not 32 bytes")
        return bytes(request)

    def ecdhe_agreement(self, packet, request, send_iv):
        # The host's half is read back; with the encoder's processor half
        # (its certificate reply) the shared secret gives the session key.
        point_length = struct.unpack_from("<H", packet, 8)[0]
        point = packet[10:10 + point_length]
        try:
            host = ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP384R1(), point)
        except Exception:
            self.errors.append("the host's ECDH half is no P-384 point")
            return b""
        self.key = derive_smif(PROCESSOR_ECDH.exchange(ec.ECDH(), host), self.label, self.context)
        request[8:10] = u16(97)
        request[10:10 + 97] = host.public_bytes(serialization.Encoding.X962,
                                                serialization.PublicFormat.UncompressedPoint)
        request[900] = 1
        self.send_iv = send_iv
        self.agreement = bytes(request)
        return bytes(request)

    def plain_request(self, command, sequence, opened):
        if sequence == SEC_LOGIN:
            p = place(268, [(8, u32(0)), (12, text_field(self.user, 128)), (140, text_field(self.password, 128))])
        elif sequence == SEC_LOGOUT:
            p = place(268, [(8, u32(1))])
        elif sequence == SEC_PROBE:
            return header(8, SEC_PROBE, 0x0124)
        elif sequence == SEC_CERT_LOGIN:
            return self.certificate_login(opened)
        else:
            return opened  # a caller's own request: passed through as it is
        p[0:8] = header(268, sequence, 0x0078, flags=1)
        return bytes(p)

    def certificate_login(self, opened):
        # The signature is the client's over the transcript hash; the rest
        # follows from the certificate.
        der = self.client_cert.public_bytes(serialization.Encoding.DER)
        signature_length = struct.unpack_from("<I", opened, 20)[0]
        signature = opened[24:24 + signature_length]
        try:
            self.client_cert.public_key().verify(signature, self.transcript, padding.PKCS1v15(),
                                                 utils.Prehashed(hashes.SHA384()))
        except Exception:
            self.errors.append("the certificate login's signature does not verify over the transcript")
        p = place(3600, [(16, u32(len(der))), (20, u32(len(signature))), (24, signature), (536, der)])
        p[0:8] = header(3600, SEC_CERT_LOGIN, 0x014A, flags=1)
        return bytes(p)

    def received(self, packet):
        command = struct.unpack_from("<H", packet, 4)[0] & 0x7FFF
        if self.recv_iv is not None and covered(packet):
            length = struct.unpack_from("<H", packet, 0)[0]
            try:
                plain = packet[:8] + AESGCM(self.key).decrypt(self.recv_iv[:12], packet[8:length], None)
            except Exception:
                self.errors.append("a reply does not open under the receive IV")
                plain = b""
            self.recv_iv = next_iv(self.recv_iv)
            packet = plain
        if command == 0x0141 and len(packet) >= 28:
            self.recv_iv = packet[12:28]
            self.transcript = hashes.Hash(hashes.SHA384())
            self.transcript.update(self.agreement[8:901] + packet[8:28])
            self.transcript = self.transcript.finalize()
        elif self.last_sequence == SEC_LOGIN and len(packet) >= 56:
            self.privileges = struct.unpack_from("<I", packet, 20)[0]
            self.session = packet[24:56]
        elif self.last_sequence == SEC_CERT_LOGIN and len(packet) >= 44:
            self.privileges = 0x7FFFFFFF
            self.session = packet[12:44]


def conversation():
    given = json.load(sys.stdin)
    out = []
    for packets in given["connections"]:
        c = Conversation(given)
        expected = []
        for p in packets:
            packet = bytes.fromhex(p["hex"])
            if p["fromHost"]:
                expected.append(c.expect_sent(packet).hex())
            else:
                c.received(packet)
        out.append({"expected": expected, "sessionKey": c.session.hex(),
                    "privileges": c.privileges, "errors": c.errors})
    print(json.dumps({"connections": out}))


# The processor's ECDH half in the encoder's certificate reply: a fixed key,
# so the conversation can derive what the host derived.
PROCESSOR_ECDH = ec.derive_private_key(0x5EC0DE5EC0DE5EC0DE5EC0DE5EC0DE5EC0DE5EC0DE, ec.SECP384R1())


def certificate_reply():
    # The get-certificate reply: status 0, the DER certificate with its
    # length and, with the processor's key given, the ECDH half and the
    # signature over its SHA-512 digest.
    given = json.load(sys.stdin)
    with open(given["certificate"], "rb") as f:
        der = x509.load_pem_x509_certificate(f.read()).public_bytes(serialization.Encoding.DER)
    fields = [(8, u32(0)), (12, u16(len(der))), (14, der)]
    if given.get("processorKey"):
        with open(given["processorKey"], "rb") as f:
            key = serialization.load_pem_private_key(f.read(), None)
        point = PROCESSOR_ECDH.public_key().public_bytes(serialization.Encoding.X962,
                                                         serialization.PublicFormat.UncompressedPoint)
        digest = hashes.Hash(hashes.SHA512())
        digest.update(point)
        signature = key.sign(digest.finalize(), padding.PKCS1v15(), utils.Prehashed(hashes.SHA512()))
        fields += [(3086, u16(len(point))), (3088, point), (3344, u16(len(signature))), (3346, signature)]
    p = place(3602, fields)
    p[0:8] = header(3602, SEC_CERT, 0x8140)
    print(json.dumps({"reply": bytes(p).hex()}))


def derive_smif(secret, label, context):
    # One round of HMAC-SHA-512 in counter mode, keyed with the SHA-384
    # digest of the secret padded to 64 bytes; the first 32 bytes.
    digest = hashes.Hash(hashes.SHA384())
    digest.update(secret)
    k0 = digest.finalize().ljust(64, b"\0")
    message = u32(1) + label.encode()[:8].ljust(8, b"\0") + b"\0" + context.encode()[:14].ljust(14, b"\0") + u32(512)
    mac = hmac.HMAC(k0, hashes.SHA512())
    mac.update(message)
    return mac.finalize()[:32]


def blob_header_default():
    # The header a create writes when given none: format 2 and the texts.
    return bytes(place(368, [(0, bytes([2])), (4, text_field("application/json", 64)),
                             (68, text_field("identity", 32)), (100, text_field("00000000", 64)),
                             (164, text_field("dadurevu", 64)), (228, text_field("none", 140))]))


def blob_write(sequence, namespace, key, offset, piece):
    # One piece: the ID, no ifMatch, offset, length, no newETag (63 bytes
    # 0xFF and a zero), the data from 196.
    fields = blob_id(namespace, key) + bytes(64) + u32(offset) + u32(len(piece)) + b"\xFF" * 63 + b"\0" + piece
    return blob_request(sequence, 2, fields)


def redfish_through_blob(sequence, response_key, request_key):
    # Placement 1: the request waits in the BLOB named at 68.
    fields = u32(1) + blob_id("volatile", response_key) + u32(0) + blob_id("volatile", request_key)
    return blob_request(sequence, 7, fields)


def expect_redfish():
    # The keys are the host's random picks: read back from the IDs and
    # checked to be 31 capital letters, then the requests built around them.
    given = json.load(sys.stdin)
    captured = [bytes.fromhex(h) for h in given["captured"]]
    text = bytes.fromhex(given["text"])

    def key_at(packet, offset):
        key = packet[offset:offset + 32].split(b"\0")[0].decode("latin-1")
        return key if len(key) == 31 and all("A" <= ch <= "Z" for ch in key) else None

    if len(text) <= 3820:
        response = key_at(captured[0], 32)
        expected = [redfish_request(0, response or "", text)]
        keys = [response]
        if "replyLength" in given:
            # The reply waits in the response BLOB: read whole, then deleted.
            ident = blob_id("volatile", response or "")
            expected += [blob_request(0, 3, ident), blob_read(0, "volatile", response or "", 0, given["replyLength"], ""),
                         blob_request(0, 5, ident)]
    else:
        # create, the pieces, the operation, the request BLOB's delete
        request = key_at(captured[0], 28)
        pieces = [text[i:i + 3820] for i in range(0, len(text), 3820)]
        response = key_at(captured[1 + len(pieces)], 32) if len(captured) > 1 + len(pieces) else None
        expected = [blob_request(0, 1, blob_id("volatile", request or "") + blob_header_default())]
        expected += [blob_write(0, "volatile", request or "", i * 3820, piece) for i, piece in enumerate(pieces)]
        expected += [redfish_through_blob(0, response or "", request or ""),
                     blob_request(0, 5, blob_id("volatile", request or ""))]
        keys = [request, response]
    print(json.dumps({"expected": [e.hex() for e in expected], "keysOk": all(keys) and len(set(keys)) == len(keys)}))


GOLDEN_ETAG = "golden-etag"
# The object the read test fetches; the first piece comes back short.
BLOB_DATA = bytes((i * 13 + 5) & 0xFF for i in range(5000))


def blob_reply(status, fields=()):
    # Status at 8, the sub-operation's fields after it.
    p = place(4096, [(8, u32(status))] + list(fields))
    p[0:8] = header(4096, 0, 0x811C)
    return bytes(p)


def blob_get_info_reply(length):
    # The data length at 12, the header from 16 with its ETag at 100.
    h = bytearray(blob_header_default())
    h[100:164] = text_field(GOLDEN_ETAG, 64)
    return blob_reply(0, [(12, u32(length)), (16, bytes(h))])


def blob_read(sequence, namespace, key, offset, length, if_match):
    fields = blob_id(namespace, key) + u32(offset) + u32(length) + text_field(if_match, 64)
    return blob_request(sequence, 4, fields)


def blob_reads():
    # GetInfo, then pieces of at most 3820 bytes from where the last reply
    # ended: 3000 of the first 3820 come back, so the next asks from 3000.
    calls = [{"request": blob_request(0, 3, blob_id("oxutest", "golden")).hex(),
              "reply": blob_get_info_reply(len(BLOB_DATA)).hex()}]
    offset = 0
    for returned in (3000, 2000):
        asked = min(3820, len(BLOB_DATA) - offset)
        piece = BLOB_DATA[offset:offset + returned]
        calls.append({"request": blob_read(0, "oxutest", "golden", offset, asked, GOLDEN_ETAG).hex(),
                      "reply": blob_reply(0, [(12, u32(len(piece))), (16, piece)]).hex()})
        offset += returned
    return calls


def error_replies():
    # Command 0xFFFF; the error at 8 when 12 bytes came; 0xFFFF0004 is access denied.
    return [{"reply": (header(12, 0, 0xFFFF) + u32(0xFFFF0004)).hex(), "status": 13},
            {"reply": (header(12, 0, 0xFFFF) + u32(0xFFFF0001)).hex(), "status": 8},
            {"reply": header(8, 0, 0xFFFF).hex(), "status": 8}]


def legacy_flash_reply(text):
    # Received into 189 bytes: status 0 at 8, the pass string from 66.
    p = place(189, [(8, u32(0)), (66, text.encode() + b"\0")])
    p[0:8] = header(189, 0, 0x8050)
    return bytes(p)


# A repository file of two whole pieces and a short last one.
REPO_DATA = bytes((i * 31 + 7) & 0xFF for i in range(2 * 2048 + 100))


def repo_reply(piece):
    # Status 0 at 8, the piece's length at 24, its bytes from 40.
    p = place(40 + len(piece), [(8, u32(0)), (24, u32(len(piece))), (40, piece)])
    p[0:8] = header(40 + len(piece), 0, 0x8129)
    return bytes(p)


def repo_reads():
    # Asked again from the running total while a reply carries a whole 2048.
    calls = []
    for offset in range(0, len(REPO_DATA), 2048):
        calls.append({"request": repo_read(0, offset, "golden.bin").hex(),
                      "reply": repo_reply(REPO_DATA[offset:offset + 2048]).hex()})
    return calls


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
    out.update({
        "listRequestFirst": list_request(0, "oxutest-namespace", 0).hex(),
        "listRequestNext": list_request(0, "oxutest-namespace", 2).hex(),
        "listReplyMore": list_reply(1, 2, "alpha/beta/").hex(),
        "listReplyLast": list_reply(0, 2, "/gamma").hex(),
        "listNames": ["alpha", "beta", "", "gamma"],
        "redfishText": REDFISH_TEXT.hex(),
        "redfishLongText": REDFISH_LONG_TEXT.hex(),
        "redfishReply": redfish_reply(REDFISH_REPLY).hex(),
        "redfishReplyBody": REDFISH_REPLY.hex(),
        # placement 1: the reply is in the response BLOB named in the request
        "redfishReplyInBlob": [blob_reply(0, [(12, u32(1))]).hex(), blob_get_info_reply(len(REDFISH_REPLY)).hex(),
                               blob_reply(0, [(12, u32(len(REDFISH_REPLY))), (16, REDFISH_REPLY)]).hex(),
                               blob_reply(0).hex()],
        "healthLog": health_log(),
        "statusReplies": status_cases(),
        "healthLogLongDir": LONG_DIR,
        "repoReads": repo_reads(),
        "repoData": REPO_DATA.hex(),
        "blobReads": blob_reads(),
        "blobData": BLOB_DATA.hex(),
        "blobEtag": GOLDEN_ETAG,
        # finalize: the ID, then ifMatch at 60
        "blobFinalize": blob_request(0, 6, blob_id("oxutest", "golden") + text_field(GOLDEN_ETAG, 64)).hex(),
        "blobFinalizeReply": blob_reply(0).hex(),
        "errorReplies": error_replies(),
        # the legacy flash command, sub-operation 4: read the pass string
        "legacyFlash": (header(12, 0, 0x0050) + u32(4)).hex(),
        "legacyFlashReply": legacy_flash_reply("golden-pass").hex(),
        "passString": "golden-pass",
        # the liveness probe: the bare header; its 24-byte reply only the status
        "probe": header(8, 0, 0x0124).hex(),
        "probeReply": (header(24, 0, 0x8124) + bytes(16)).hex(),
    })
    print(json.dumps(out))


REDFISH_TEXT = b"GET /redfish/v1/ HTTP/1.1\r\nHost: chif\r\n\r\n"
# Too long for the command: it travels in a request BLOB, in three pieces.
REDFISH_LONG_TEXT = (b"GET /redfish/v1/ HTTP/1.1\r\nHost: chif\r\nX-Pad: " + b"p" * 7650).ljust(7696, b"q") + b"\r\n\r\n"
REDFISH_REPLY = b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n{\"golden\": true}"


if __name__ == "__main__":
    if sys.argv[1:] == ["conversation"]:
        conversation()
    elif sys.argv[1:] == ["certificateReply"]:
        certificate_reply()
    elif sys.argv[1:] == ["redfish"]:
        expect_redfish()
    else:
        main()
