# Shared by scripts/test and scripts/demo: install what is missing, configure, build.

OXU_PACKAGES=(
  cmake g++ make
  clang libclang-rt-14-dev  # second configuration: clang with the address and undefined-behaviour sanitizers, and libFuzzer for the fuzz targets
  qtbase5-dev libsqlite3-dev libjsoncpp-dev zlib1g-dev libminizip-dev
  libmbedtls-dev libssl-dev libgtest-dev libgmock-dev
  openssl  # reference tool of the crypto tests
  rpm procps  # host-tool stand-ins: real rpm on a sandbox database, process listings
  gnupg  # test trust set: signing keys and signed test packages made at configure time (rpmbuild, rpmsign)
  python3  # configure tests: the configuration program run in place of the real ones (a zip with a __main__)
  sqlite3  # database tests: schema checks and a second process holding the lock
  xorriso  # mount stand-in: extracts ISO 9660 images; media tests make their images with it
  python3-cryptography  # golden packets: an independent encoder of the channel protection
  unzip  # esxcli stand-in: lists the entries of a zip to tell an offline bundle from another zip
  curl  # demo: acts as the management console on kelsim's control face
  mtools  # virtual-media tests: floppy images made at test time, and kelsim's host reads them when it auto-mounts one
  fuse3 libfuse3-dev pkg-config  # staging tests: a file system that ignores letter case, mounted through FUSE
)

oxu_install_packages() {
  local missing=()
  local p
  for p in "${OXU_PACKAGES[@]}"; do
    if [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" != "install ok installed" ]; then
      missing+=("$p")
    fi
  done
  if [ "${#missing[@]}" -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -q
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
  fi
}

oxu_build() {
  local type="${OXU_BUILD_TYPE:-RelWithDebInfo}"
  cmake -S . -B build -DCMAKE_BUILD_TYPE="$type" >/dev/null
  cmake --build build -j "$(nproc)"
}

oxu_build_sanitized() {
  cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DOXU_SANITIZE=ON -DOXU_BUILD_BENCH=OFF >/dev/null
  cmake --build build-sanitize -j "$(nproc)"
}
