# Libraries the program links, and the OpenSSL headers it compiles against
# (OpenSSL itself is loaded at run time, never linked into oxu).
find_package(Qt5 5.15 REQUIRED COMPONENTS Core)
find_package(SQLite3 REQUIRED)
find_package(ZLIB REQUIRED)

find_path(JSONCPP_INCLUDE_DIR json/json.h PATH_SUFFIXES jsoncpp REQUIRED)
find_library(JSONCPP_LIBRARY NAMES jsoncpp REQUIRED)
add_library(oxu::jsoncpp INTERFACE IMPORTED)
set_target_properties(oxu::jsoncpp PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${JSONCPP_INCLUDE_DIR}"
  INTERFACE_LINK_LIBRARIES "${JSONCPP_LIBRARY}")

find_path(MINIZIP_INCLUDE_DIR minizip/unzip.h REQUIRED)
find_library(MINIZIP_LIBRARY NAMES minizip REQUIRED)
add_library(oxu::minizip INTERFACE IMPORTED)
set_target_properties(oxu::minizip PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${MINIZIP_INCLUDE_DIR}"
  INTERFACE_LINK_LIBRARIES "${MINIZIP_LIBRARY};ZLIB::ZLIB")

find_path(MBEDTLS_INCLUDE_DIR mbedtls/base64.h REQUIRED)
find_library(MBEDCRYPTO_LIBRARY NAMES mbedcrypto REQUIRED)
add_library(oxu::mbedcrypto INTERFACE IMPORTED)
set_target_properties(oxu::mbedcrypto PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${MBEDTLS_INCLUDE_DIR}"
  INTERFACE_LINK_LIBRARIES "${MBEDCRYPTO_LIBRARY}")

find_path(OPENSSL_HEADERS_DIR openssl/evp.h REQUIRED)
add_library(oxu::openssl_headers INTERFACE IMPORTED)
set_target_properties(oxu::openssl_headers PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${OPENSSL_HEADERS_DIR}")

# Where this build host keeps libcrypto and libssl: appended as the last entry
# of the library-folder defaults, so the program also runs on the build host.
find_library(OXU_LIBCRYPTO_PATH NAMES crypto)
find_library(OXU_LIBSSL_PATH NAMES ssl)
set(OXU_BUILD_LIBCRYPTO_DIR "")
set(OXU_BUILD_LIBSSL_DIR "")
if(OXU_LIBCRYPTO_PATH)
  get_filename_component(OXU_BUILD_LIBCRYPTO_DIR "${OXU_LIBCRYPTO_PATH}" DIRECTORY)
endif()
if(OXU_LIBSSL_PATH)
  get_filename_component(OXU_BUILD_LIBSSL_DIR "${OXU_LIBSSL_PATH}" DIRECTORY)
endif()

set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)
