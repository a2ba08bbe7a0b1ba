#!/usr/bin/env python3
# Writes the SMBIOS seeds of the fuzz target into corpus/smbios: a 31-byte
# entry point, then structures (type, length, handle, fields, strings).
import os, struct
here = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'corpus', 'smbios')

def record(rtype, handle, fields, strings):
    head = struct.pack('<BBH', rtype, 4 + len(fields), handle) + bytes(fields)
    text = b''.join(s.encode() + b'\0' for s in strings)
    return head + (text + b'\0' if strings else b'\0\0')

def image(records):
    table = b''.join(records)
    entry = b'_SM_' + bytes(12) + b'_DMI_' + bytes(10)
    return entry[:31].ljust(31, b'\0') + table

def put(name, records):
    open(os.path.join(here, name), 'wb').write(image(records))

bios = record(0, 0, [1, 2, 0, 0, 3] + [0] * 11 + [3, 5, 1, 2], ['Maker', 'U30', '03/01/2020'])
system = record(1, 1, [1, 2, 0, 3] + [0x11] * 16 + [0, 4, 5], ['Maker', 'Server', 'SN1', 'SKU-1', 'Family X'])
board = record(2, 0x20, [1, 2, 0, 5, 0, 0, 0], ['Board maker', 'Board'])
chassis = record(3, 0x30, [1, 0, 0, 2, 3], ['Chassis maker', 'CSN', 'Tag'])
sysid = record(195, 2, [1, 0x2B, 0x1A], ['SYSID'])
versions = record(216, 3, [1, 0, 1, 2], ['ROM', 'v2.10 (03/01/2020)'])
cpld = record(216, 5, [8, 0, 1, 0, 0, 0, 0x12, 0x34], ['CPLD A'])
tpm = record(226, 6, [1, 0x0F, 3, 0, 0, 0], [])
end = record(127, 0x7F, [], [])
put('full.bin', [bios, system, board, chassis, sysid, versions, cpld, tpm, end])
put('bios_only.bin', [bios])
put('truncated.bin', [bios, system][:1] + [system[:9]])
