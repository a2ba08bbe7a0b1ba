#!/usr/bin/env python3
# Writes the zip seeds of the fuzz target into corpus/zip (small archives:
# folders, stored and deflated entries, a traversal name, a bad checksum).
import os, zipfile, io
here = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'corpus', 'zip')

def write(name, entries, method=zipfile.ZIP_DEFLATED):
    with zipfile.ZipFile(os.path.join(here, name), 'w', method) as z:
        for n, data in entries:
            z.writestr(n, data)

write('folders.zip', [('a/b/', b''), ('a/b/c.txt', b'c' * 40), ('top.txt', b'top')])
write('stored.zip', [('s.txt', b'0123456789abcdef')], zipfile.ZIP_STORED)
write('traversal.zip', [('good.txt', b'g'), ('../x', b'evil')])
write('absolute.zip', [('/abs/z', b'z')])
buf = io.BytesIO()
with zipfile.ZipFile(buf, 'w', zipfile.ZIP_STORED) as z:
    z.writestr('crc.txt', b'0123456789abcdef')
data = bytearray(buf.getvalue())
at = data.find(b'0123456789abcdef')
data[at + 3] = ord('X')
open(os.path.join(here, 'badcrc.zip'), 'wb').write(bytes(data))
