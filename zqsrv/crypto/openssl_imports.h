// The crypto library's functions as this library reaches them: one pointer
// per function, filled from the run-time loaded libssl (and its libcrypto).
// Only the crypto units include this; the library headers give the types and
// constants, nothing is linked.
#pragma once

#ifndef OPENSSL_SUPPRESS_DEPRECATED
#define OPENSSL_SUPPRESS_DEPRECATED
#endif
#include <openssl/bio.h>
#include <openssl/conf.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/ecdh.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

// Names that are macros in one series or another: the pointers carry the
// function names, so the macros must not rewrite them.
#undef EVP_MD_size
#undef EVP_PKEY_size
#undef SSL_get_peer_certificate
#undef EVP_MD_CTX_create
#undef EVP_MD_CTX_destroy
#undef EVP_CIPHER_CTX_init
#undef EVP_CIPHER_CTX_cleanup
#undef OPENSSL_add_all_algorithms_conf
#undef OPENSSL_add_all_algorithms_noconf
#undef SSLeay_version
#undef SSL_library_init
#undef SSL_load_error_strings
#undef SSLv23_client_method
#undef OPENSSL_config
#undef HMAC_CTX_init
#undef HMAC_CTX_cleanup

// Declared by tag alone so that the OSSL_PROVIDER_load row compiles with headers older than 3.0,
// which don't know providers. In the 3.0 headers OSSL_PROVIDER is a typedef of this same struct,
// so declaring it again there is harmless. The declaration has to stay at global scope: inside
// namespace openssl it would make a second, unrelated type that an OSSL_PROVIDER pointer doesn't
// convert to. The list only passes pointers to it, so the type can stay incomplete.
struct ossl_provider_st;
struct ossl_lib_ctx_st;

// Z(optional, name, pointer type)
#define ZQ_FN(name) decltype(&::name)
// Each row hands Z a flag, a function name and a pointer type, so what the list produces depends
// on the Z passed in. ZQ_FN takes the type from the header's own prototype, and the leading ::
// keeps it on that prototype even where a pointer of the same name is in scope. A signature is
// written out where some header series has the name only as a macro or not at all, since decltype
// would then find nothing. Commas inside a signature's parentheses don't split the argument. A row
// added at the end needs a backslash on the row before it.
#define ZQ_OPENSSL_IMPORTS(Z)                                                            \
    Z(false, RAND_bytes, ZQ_FN(RAND_bytes))                                              \
    Z(false, BIO_s_mem, ZQ_FN(BIO_s_mem))                                                \
    Z(false, BIO_f_buffer, ZQ_FN(BIO_f_buffer))                                          \
    Z(false, BIO_new, ZQ_FN(BIO_new))                                                    \
    Z(false, BIO_push, ZQ_FN(BIO_push))                                                  \
    Z(false, BIO_new_mem_buf, ZQ_FN(BIO_new_mem_buf))                                    \
    Z(false, BIO_new_connect, ZQ_FN(BIO_new_connect))                                    \
    Z(false, BIO_new_ssl_connect, ZQ_FN(BIO_new_ssl_connect))                            \
    Z(false, BIO_ssl_shutdown, ZQ_FN(BIO_ssl_shutdown))                                  \
    Z(false, BIO_ctrl, ZQ_FN(BIO_ctrl))                                                  \
    Z(false, BIO_read, ZQ_FN(BIO_read))                                                  \
    Z(false, BIO_write, ZQ_FN(BIO_write))                                                \
    Z(false, BIO_gets, ZQ_FN(BIO_gets))                                                  \
    Z(false, BIO_puts, ZQ_FN(BIO_puts))                                                  \
    Z(false, BIO_free, ZQ_FN(BIO_free))                                                  \
    Z(false, BIO_free_all, ZQ_FN(BIO_free_all))                                          \
    Z(false, EVP_MD_size, int (*)(const EVP_MD*))                                        \
    Z(false, EVP_DigestVerifyInit, ZQ_FN(EVP_DigestVerifyInit))                          \
    Z(false, EVP_DigestUpdate, ZQ_FN(EVP_DigestUpdate))                                  \
    Z(false, EVP_DigestVerifyFinal, ZQ_FN(EVP_DigestVerifyFinal))                        \
    Z(false, EVP_DigestInit_ex, ZQ_FN(EVP_DigestInit_ex))                                \
    Z(false, EVP_DigestFinal_ex, ZQ_FN(EVP_DigestFinal_ex))                              \
    Z(false, EVP_md5, ZQ_FN(EVP_md5))                                                    \
    Z(false, EVP_sha1, ZQ_FN(EVP_sha1))                                                  \
    Z(false, EVP_sha256, ZQ_FN(EVP_sha256))                                              \
    Z(false, EVP_sha384, ZQ_FN(EVP_sha384))                                              \
    Z(false, EVP_sha512, ZQ_FN(EVP_sha512))                                              \
    Z(false, HMAC_Init_ex, ZQ_FN(HMAC_Init_ex))                                          \
    Z(false, HMAC_Update, ZQ_FN(HMAC_Update))                                            \
    Z(false, HMAC_Final, ZQ_FN(HMAC_Final))                                              \
    Z(false, EVP_CIPHER_CTX_ctrl, ZQ_FN(EVP_CIPHER_CTX_ctrl))                            \
    Z(false, EVP_CipherInit_ex, ZQ_FN(EVP_CipherInit_ex))                                \
    Z(false, EVP_CipherUpdate, ZQ_FN(EVP_CipherUpdate))                                  \
    Z(false, EVP_CipherFinal_ex, ZQ_FN(EVP_CipherFinal_ex))                              \
    Z(false, EVP_des_cbc, ZQ_FN(EVP_des_cbc))                                            \
    Z(false, EVP_des_ede_cbc, ZQ_FN(EVP_des_ede_cbc))                                    \
    Z(false, EVP_des_ede3_cbc, ZQ_FN(EVP_des_ede3_cbc))                                  \
    Z(false, EVP_aes_256_cbc, ZQ_FN(EVP_aes_256_cbc))                                    \
    Z(false, EVP_aes_256_gcm, ZQ_FN(EVP_aes_256_gcm))                                    \
    Z(false, PEM_read_bio_X509, ZQ_FN(PEM_read_bio_X509))                                \
    Z(false, d2i_X509, ZQ_FN(d2i_X509))                                                  \
    Z(false, i2d_X509, ZQ_FN(i2d_X509))                                                  \
    Z(false, X509_get_pubkey, ZQ_FN(X509_get_pubkey))                                    \
    Z(false, X509_free, ZQ_FN(X509_free))                                                \
    Z(false, PEM_read_bio_PrivateKey, ZQ_FN(PEM_read_bio_PrivateKey))                    \
    Z(false, d2i_PKCS8PrivateKey_bio, ZQ_FN(d2i_PKCS8PrivateKey_bio))                    \
    Z(false, d2i_PKCS12_bio, ZQ_FN(d2i_PKCS12_bio))                                      \
    Z(false, PKCS12_parse, ZQ_FN(PKCS12_parse))                                          \
    Z(false, PKCS12_free, ZQ_FN(PKCS12_free))                                            \
    Z(false, EVP_PKEY_CTX_new, ZQ_FN(EVP_PKEY_CTX_new))                                  \
    Z(false, EVP_PKEY_CTX_free, ZQ_FN(EVP_PKEY_CTX_free))                                \
    Z(false, EVP_PKEY_free, ZQ_FN(EVP_PKEY_free))                                        \
    Z(false, EVP_PKEY_CTX_ctrl, ZQ_FN(EVP_PKEY_CTX_ctrl))                                \
    Z(false, EVP_PKEY_size, int (*)(const EVP_PKEY*))                                    \
    Z(false, EVP_PKEY_get1_RSA, ZQ_FN(EVP_PKEY_get1_RSA))                                \
    Z(false, EVP_PKEY_get1_EC_KEY, ZQ_FN(EVP_PKEY_get1_EC_KEY))                          \
    Z(false, EVP_PKEY_encrypt_init, ZQ_FN(EVP_PKEY_encrypt_init))                        \
    Z(false, EVP_PKEY_encrypt, ZQ_FN(EVP_PKEY_encrypt))                                  \
    Z(false, EVP_PKEY_decrypt_init, ZQ_FN(EVP_PKEY_decrypt_init))                        \
    Z(false, EVP_PKEY_decrypt, ZQ_FN(EVP_PKEY_decrypt))                                  \
    Z(false, EVP_PKEY_sign_init, ZQ_FN(EVP_PKEY_sign_init))                              \
    Z(false, EVP_PKEY_sign, ZQ_FN(EVP_PKEY_sign))                                        \
    Z(false, EVP_PKEY_verify_init, ZQ_FN(EVP_PKEY_verify_init))                          \
    Z(false, EVP_PKEY_verify, ZQ_FN(EVP_PKEY_verify))                                    \
    Z(false, RSA_free, ZQ_FN(RSA_free))                                                  \
    Z(false, RSA_size, ZQ_FN(RSA_size))                                                  \
    Z(false, EC_KEY_new_by_curve_name, ZQ_FN(EC_KEY_new_by_curve_name))                  \
    Z(false, EC_KEY_free, ZQ_FN(EC_KEY_free))                                            \
    Z(false, EC_KEY_get0_group, ZQ_FN(EC_KEY_get0_group))                                \
    Z(false, EC_KEY_get0_public_key, ZQ_FN(EC_KEY_get0_public_key))                      \
    Z(false, EC_KEY_generate_key, ZQ_FN(EC_KEY_generate_key))                            \
    Z(false, EC_POINT_new, ZQ_FN(EC_POINT_new))                                          \
    Z(false, EC_POINT_free, ZQ_FN(EC_POINT_free))                                        \
    Z(false, EC_POINT_oct2point, ZQ_FN(EC_POINT_oct2point))                              \
    Z(false, EC_POINT_point2oct, ZQ_FN(EC_POINT_point2oct))                              \
    Z(false, EC_GROUP_get_degree, ZQ_FN(EC_GROUP_get_degree))                            \
    Z(false, EC_GROUP_get_curve_name, ZQ_FN(EC_GROUP_get_curve_name))                    \
    Z(false, ECDH_compute_key, ZQ_FN(ECDH_compute_key))                                  \
    Z(false, ERR_get_error, ZQ_FN(ERR_get_error))                                        \
    Z(false, ERR_error_string_n, ZQ_FN(ERR_error_string_n))                              \
    Z(false, SSL_CTX_new, ZQ_FN(SSL_CTX_new))                                            \
    Z(false, SSL_CTX_ctrl, ZQ_FN(SSL_CTX_ctrl))                                          \
    Z(false, SSL_CTX_set_cipher_list, ZQ_FN(SSL_CTX_set_cipher_list))                    \
    Z(false, SSL_CTX_set_verify, ZQ_FN(SSL_CTX_set_verify))                              \
    Z(false, SSL_CTX_set_verify_depth, ZQ_FN(SSL_CTX_set_verify_depth))                  \
    Z(false, SSL_CTX_free, ZQ_FN(SSL_CTX_free))                                          \
    Z(false, SSL_new, ZQ_FN(SSL_new))                                                    \
    Z(false, SSL_get_error, ZQ_FN(SSL_get_error))                                        \
    Z(false, SSL_ctrl, ZQ_FN(SSL_ctrl))                                                  \
    Z(false, SSL_use_certificate, ZQ_FN(SSL_use_certificate))                            \
    Z(false, SSL_use_PrivateKey, ZQ_FN(SSL_use_PrivateKey))                              \
    Z(false, SSL_connect, ZQ_FN(SSL_connect))                                            \
    Z(false, SSL_get_peer_certificate, X509* (*)(const SSL*))                            \
    Z(false, SSL_get_verify_result, ZQ_FN(SSL_get_verify_result))                        \
    Z(false, SSL_read, ZQ_FN(SSL_read))                                                  \
    Z(false, SSL_write, ZQ_FN(SSL_write))                                                \
    Z(false, SSL_shutdown, ZQ_FN(SSL_shutdown))                                          \
    Z(false, SSL_set_connect_state, ZQ_FN(SSL_set_connect_state))                        \
    Z(false, SSL_free, ZQ_FN(SSL_free))                                                  \
    Z(true, EVP_MD_CTX_create, EVP_MD_CTX* (*)(void))                                    \
    Z(true, EVP_MD_CTX_destroy, void (*)(EVP_MD_CTX*))                                   \
    Z(true, EVP_MD_CTX_new, ZQ_FN(EVP_MD_CTX_new))                                       \
    Z(true, EVP_MD_CTX_free, ZQ_FN(EVP_MD_CTX_free))                                     \
    Z(true, HMAC_CTX_init, void (*)(HMAC_CTX*))                                          \
    Z(true, HMAC_CTX_cleanup, void (*)(HMAC_CTX*))                                       \
    Z(true, HMAC_CTX_new, ZQ_FN(HMAC_CTX_new))                                           \
    Z(true, HMAC_CTX_free, ZQ_FN(HMAC_CTX_free))                                         \
    Z(true, EVP_CIPHER_CTX_init, void (*)(EVP_CIPHER_CTX*))                              \
    Z(true, EVP_CIPHER_CTX_cleanup, int (*)(EVP_CIPHER_CTX*))                            \
    Z(true, EVP_CIPHER_CTX_new, ZQ_FN(EVP_CIPHER_CTX_new))                               \
    Z(true, EVP_CIPHER_CTX_free, ZQ_FN(EVP_CIPHER_CTX_free))                             \
    Z(true, EVP_CIPHER_CTX_reset, ZQ_FN(EVP_CIPHER_CTX_reset))                           \
    Z(true, X509_get_signature_nid, ZQ_FN(X509_get_signature_nid))                       \
    Z(true, X509_check_private_key, ZQ_FN(X509_check_private_key))                       \
    Z(true, X509_get_issuer_name, ZQ_FN(X509_get_issuer_name))                           \
    Z(true, X509_get_subject_name, ZQ_FN(X509_get_subject_name))                         \
    Z(true, X509_NAME_print_ex, ZQ_FN(X509_NAME_print_ex))                               \
    Z(true, X509_VERIFY_PARAM_new, ZQ_FN(X509_VERIFY_PARAM_new))                         \
    Z(true, X509_VERIFY_PARAM_set_flags, ZQ_FN(X509_VERIFY_PARAM_set_flags))             \
    Z(true, X509_VERIFY_PARAM_set_purpose, ZQ_FN(X509_VERIFY_PARAM_set_purpose))         \
    Z(true, X509_VERIFY_PARAM_set1_host, ZQ_FN(X509_VERIFY_PARAM_set1_host))             \
    Z(true, X509_VERIFY_PARAM_free, ZQ_FN(X509_VERIFY_PARAM_free))                       \
    Z(true, X509_STORE_new, ZQ_FN(X509_STORE_new))                                       \
    Z(true, X509_STORE_load_locations, ZQ_FN(X509_STORE_load_locations))                 \
    Z(true, X509_STORE_set_default_paths, ZQ_FN(X509_STORE_set_default_paths))           \
    Z(true, X509_STORE_set1_param, ZQ_FN(X509_STORE_set1_param))                         \
    Z(true, X509_STORE_free, ZQ_FN(X509_STORE_free))                                     \
    Z(true, X509_STORE_CTX_new, ZQ_FN(X509_STORE_CTX_new))                               \
    Z(true, X509_STORE_CTX_init, ZQ_FN(X509_STORE_CTX_init))                             \
    Z(true, X509_STORE_CTX_set0_param, ZQ_FN(X509_STORE_CTX_set0_param))                 \
    Z(true, X509_verify_cert, ZQ_FN(X509_verify_cert))                                   \
    Z(true, X509_STORE_CTX_get_error, ZQ_FN(X509_STORE_CTX_get_error))                   \
    Z(true, X509_STORE_CTX_get_error_depth, ZQ_FN(X509_STORE_CTX_get_error_depth))       \
    Z(true, X509_STORE_CTX_free, ZQ_FN(X509_STORE_CTX_free))                             \
    Z(true, X509_verify_cert_error_string, ZQ_FN(X509_verify_cert_error_string))         \
    Z(true, OPENSSL_add_all_algorithms_conf, void (*)(void))                             \
    Z(true, OPENSSL_add_all_algorithms_noconf, void (*)(void))                           \
    Z(true, EVP_add_cipher, ZQ_FN(EVP_add_cipher))                                       \
    Z(true, EVP_add_digest, ZQ_FN(EVP_add_digest))                                       \
    Z(true, SSLeay_version, const char* (*)(int))                                        \
    Z(true, OpenSSL_version, ZQ_FN(OpenSSL_version))                                     \
    Z(true, OPENSSL_init_ssl, ZQ_FN(OPENSSL_init_ssl))                                   \
    Z(true, OPENSSL_config, void (*)(const char*))                                       \
    Z(true, SSL_library_init, int (*)(void))                                             \
    Z(true, SSL_load_error_strings, void (*)(void))                                      \
    Z(true, SSLv23_client_method, const SSL_METHOD* (*)(void))                           \
    Z(true, TLS_client_method, ZQ_FN(TLS_client_method))                                 \
    Z(true, OSSL_PROVIDER_load, ossl_provider_st* (*)(ossl_lib_ctx_st*, const char*))    \
    Z(true, SSL_CTX_set_default_verify_paths, ZQ_FN(SSL_CTX_set_default_verify_paths))  \
    Z(true, SSL_CTX_load_verify_locations, ZQ_FN(SSL_CTX_load_verify_locations))        \
    Z(true, SSL_CTX_set_options, uint64_t (*)(SSL_CTX*, uint64_t))                      \
    Z(true, SSL_set1_host, ZQ_FN(SSL_set1_host))                                        \
    Z(true, EVP_CIPHER_fetch, EVP_CIPHER* (*)(ossl_lib_ctx_st*, const char*, const char*))

namespace openssl {

// Gives back its argument unchanged; the point is syntax. A function pointer type can't stand in
// front of a name: extern int (*)(const EVP_MD*) EVP_MD_size; doesn't parse, because C++ wants the
// name inside the first parentheses. Wrapped in ImportType the signature becomes an ordinary type
// in front of the name, and one macro serves both the signatures written out and those made by
// decltype. As the alias adds nothing, a variable declared through it has exactly the pointer type
// given in its row.
template <class T>
using ImportType = T;

// The row for RAND_bytes becomes extern ImportType<decltype(&::RAND_bytes)> RAND_bytes; and the
// semicolon belongs to the macro because the list puts nothing between its rows. The optional flag
// is dropped, so a declaration gives no hint that its pointer may be null; look the name up in the
// list before calling it. Being extern, these lines reserve no storage: one source file has to
// define each pointer with the same type, or the link fails for the names in use.
#define ZQ_DECLARE_IMPORT(optional, name, type) extern ImportType<type> name;
// Expanding the list inside the namespace keeps openssl::BIO_read, a variable, apart from
// ::BIO_read, the function the header declares. Calls need the openssl:: prefix: without it the
// name means the library's own function and leaves an unresolved symbol, as nothing is linked. The
// same catches header macros such as BIO_get_mem_data, which expand to a plain BIO_ctrl call;
// write the openssl::BIO_ctrl call out instead. Calling through a pointer that is still null, for
// example from a static constructor, is undefined behaviour.
ZQ_OPENSSL_IMPORTS(ZQ_DECLARE_IMPORT)
#undef ZQ_DECLARE_IMPORT

// EVP_MD_size, EVP_PKEY_size and SSL_get_peer_certificate are bound to their
// 3.0 names (EVP_MD_get_size, EVP_PKEY_get_size, SSL_get1_peer_certificate)
// when the 1.x names are absent. Either peer-certificate function hands out a
// reference of its own: the caller frees it with X509_free.
struct ImportEntry {
    // A true row shifts the burden to the callers: they test the pointer before using it and need
    // another way at hand. MsgDigestImpl does this with HMAC_CTX_new, absent before 1.1, and falls
    // back to HMAC_CTX_init on memory it allocates itself. The flag doesn't only mark differences
    // between series, since X509_NAME_print_ex is optional too although old and new libraries have
    // it. Changing a row from true to false makes the start depend on a function that an older or
    // newer series may lack.
    bool optional;       // false: the start fails without it
    // Symbols are found by exact spelling, so this has to be the C name with its case, not what a
    // header macro turns it into: EVP_MD_size, although 3.0 headers would rewrite it as
    // EVP_MD_get_size. The entry holds a bare pointer and no copy, so the characters must outlive
    // the table, as those of a string literal do. A null name in the middle would hide the rows
    // behind it from a loop that stops there.
    const char* name;    // as the library exports it; null ends the table
    // Typed as void** so that one table can hold the addresses of pointers with different
    // signatures. It is the address of the variable, not of the function, so the symbol that was
    // looked up can be stored through it. The signature is hidden from the compiler: a wrong type
    // in a row still compiles, and shows only when the function is called. Storing a symbol this
    // way relies on code and data pointers having the same size and form, as dlsym does on POSIX
    // systems.
    void** address;      // the pointer variable
    // Whichever name is found, the result belongs in the one variable, so callers keep writing
    // openssl::EVP_MD_size when the library exports only EVP_MD_get_size. That works only for two
    // functions with the same parameters, result and ownership. SSL_get1_peer_certificate fits,
    // while SSL_get0_peer_certificate wouldn't: it lends the certificate, and the caller's
    // X509_free would drop a reference it never held. HMAC_CTX_init and HMAC_CTX_new can't be
    // paired either, since one prepares the caller's memory and the other allocates; they have
    // rows of their own.
    const char* alternative;  // the later series' name of the same function, or null
};

// The bound is left out, so code that sees only this declaration can't use sizeof or a range-based
// for on it. Walk it with a pointer and stop at the ending entry: for (ImportEntry* e =
// ImportTable; e->name; ++e). Entries can then be added without a count to keep in step. They hold
// the addresses of shared pointers, so a write through address changes what the crypto units call,
// and has to happen before any of them uses that pointer.
extern ImportEntry ImportTable[];

}  // namespace openssl
