# cmake -DIN=<file> -DOUT=<file.gz> -P gzip_file.cmake
# One file gzip-compressed, as the registration uploads it.
file(ARCHIVE_CREATE OUTPUT "${OUT}" PATHS "${IN}" FORMAT raw COMPRESSION GZip)
