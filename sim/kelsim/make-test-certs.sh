#!/bin/sh
# Makes the test certificates into $1: a test CA, the simulated processor's
# RSA and EC certificates, a client certificate (PEM and PKCS #12), and the
# misfits the host's certificate checks must tell apart. Test data only.
set -eu
out="$1"
mkdir -p "$out"
cd "$out"
days=3650
ossl() { openssl "$@" 2>/dev/null; }

ca() { # name subject
  ossl req -x509 -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.pem" -days $days -subj "$2" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
}
signed() { # name keyspec subject ca
  ossl req -new -newkey "$2" -nodes -keyout "$1.key" -out "$1.csr" -subj "$3"
  ossl x509 -req -in "$1.csr" -CA "$4.pem" -CAkey "$4.key" -CAcreateserial -out "$1.pem" -days $days -sha256
  rm -f "$1.csr"
}

ca testca "/C=ZZ/O=OXU Tests/CN=OXU Test CA"
ca otherca "/C=ZZ/O=Elsewhere/CN=Unrelated CA"
signed proc rsa:2048 "/C=ZZ/O=OXU Tests/CN=Simulated processor" testca
signed proc-ec ec:"$(ossl ecparam -name secp384r1 -out p384.param && echo p384.param)" \
  "/C=ZZ/O=OXU Tests/CN=Simulated processor EC" testca
signed client rsa:2048 "/C=ZZ/O=OXU Tests/CN=certuser" testca
signed rsa3072 rsa:3072 "/C=ZZ/O=OXU Tests/CN=Odd key size" testca
signed stranger rsa:2048 "/C=ZZ/O=Elsewhere/CN=Stranger" otherca
ossl req -x509 -newkey rsa:2048 -nodes -keyout selfsigned.key -out selfsigned.pem -days $days \
  -subj "/C=ZZ/O=OXU Tests/CN=Self signed"
ossl req -x509 -newkey rsa:2048 -nodes -keyout default.key -out default.pem -days $days \
  -subj "/CN=Factory Default Certificate - Do Not Trust/O=Kel Works/OU=Firmware/L=Newton/ST=Shire/C=ZZ"
# TLS faces: one valid for 127.0.0.1 and localhost, one for another name only.
server() { # name subject-alt-names
  ossl req -new -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "/C=ZZ/O=OXU Tests/CN=$1"
  printf 'subjectAltName=%s\nextendedKeyUsage=serverAuth\n' "$2" > "$1.ext"
  ossl x509 -req -in "$1.csr" -CA testca.pem -CAkey testca.key -CAcreateserial -out "$1.pem" -days $days \
    -sha256 -extfile "$1.ext"
  rm -f "$1.csr" "$1.ext"
}
server https-local "IP:127.0.0.1,DNS:localhost"
server https-wrongname "DNS:elsewhere.invalid"
ossl pkcs12 -export -in client.pem -inkey client.key -out client.pfx -passout pass:pfx-secret
ossl pkcs8 -topk8 -in client.key -out client-enc.key -passout pass:key-secret -v2 aes-256-cbc
ossl x509 -in client.pem -outform DER -out client.der
rm -f p384.param ./*.srl
touch done
