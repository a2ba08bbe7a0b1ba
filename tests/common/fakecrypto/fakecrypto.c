/* A stand-in libcrypto for the loader tests: it exports the names the loader
 * looks up, of one generation, optionally without one of them. The functions
 * are never called. */
#define FAKE(name) \
    void* name(void); \
    void* name(void) { return 0; }

FAKE(AES_set_decrypt_key)
FAKE(AES_set_encrypt_key)
FAKE(AES_cbc_encrypt)
FAKE(RSA_new)
FAKE(RSA_free)
FAKE(PEM_read_RSA_PUBKEY)
FAKE(PEM_read_RSAPublicKey)
FAKE(EVP_PKEY_new)
FAKE(EVP_PKEY_assign)
FAKE(EVP_PKEY_free)
FAKE(EVP_sha512)
FAKE(EVP_DigestUpdate)
FAKE(EVP_CIPHER_CTX_new)
FAKE(EVP_CIPHER_CTX_free)
FAKE(EVP_EncryptInit_ex)
FAKE(EVP_DecryptInit_ex)
FAKE(EVP_aes_256_cbc)
#ifndef OXU_FAKE_OMIT_AES128
FAKE(EVP_aes_128_cbc)
#endif
FAKE(EVP_EncryptUpdate)
FAKE(EVP_DecryptUpdate)

#ifdef OXU_FAKE_OLD_GENERATION
FAKE(EVP_MD_CTX_create)
FAKE(EVP_MD_CTX_destroy)
FAKE(EVP_DigestInit_ex)
FAKE(EVP_VerifyFinal)
FAKE(EVP_CIPHER_CTX_init)
#else
FAKE(EVP_MD_CTX_new)
FAKE(EVP_MD_CTX_free)
FAKE(EVP_DigestVerifyInit)
FAKE(EVP_DigestVerifyFinal)
FAKE(EVP_CIPHER_CTX_reset)
FAKE(EVP_CIPHER_CTX_set_padding)
#endif
