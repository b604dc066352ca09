// OpenSSL's libcrypto, opened when the program first needs a digest (the report
// markers) or checks an update's signature, instead of when it starts. The program
// links these definitions of the libcrypto functions it calls; each hands the call on to
// the library. Without libcrypto every digest and every signature check fails.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "app/LibraryOnDemand.h"

namespace {

// The library is opened by the first forwarder that runs and is shared by all of them; C++
// initialises this static only once, even when several threads call in together.
const App::LibraryOnDemand& Crypto() {
  static const App::LibraryOnDemand library("libcrypto.so.3");
  return library;
}

}  // namespace

extern "C" {

const EVP_MD* EVP_md5(void) {
  // Each forwarder looks up its symbol once, on its first call, and keeps the pointer; if the
  // lookup finds nothing, the pointer stays null for the rest of the run and every call returns
  // the failure value.
  static auto* const f = Crypto().Find<decltype(EVP_md5)>("EVP_md5");
  return f ? f() : nullptr;
}

const EVP_MD* EVP_sha256(void) {
  static auto* const f = Crypto().Find<decltype(EVP_sha256)>("EVP_sha256");
  return f ? f() : nullptr;
}

int EVP_Digest(const void* data, size_t count, unsigned char* md, unsigned int* size,
               const EVP_MD* type, ENGINE* impl) {
  static auto* const f = Crypto().Find<decltype(EVP_Digest)>("EVP_Digest");
  // A null type, which EVP_md5 and EVP_sha256 return when the library is absent, also yields 0, so
  // the digest fails instead of handing a null type on.
  return f && type ? f(data, count, md, size, type, impl) : 0;
}

int EVP_DecodeBlock(unsigned char* to, const unsigned char* from, int length) {
  static auto* const f = Crypto().Find<decltype(EVP_DecodeBlock)>("EVP_DecodeBlock");
  // -1 is the value libcrypto itself gives for a failed decode.
  return f ? f(to, from, length) : -1;
}

EVP_PKEY* EVP_PKEY_new_raw_public_key(int type, ENGINE* engine, const unsigned char* key,
                                      size_t length) {
  static auto* const f =
      Crypto().Find<decltype(EVP_PKEY_new_raw_public_key)>("EVP_PKEY_new_raw_public_key");
  return f ? f(type, engine, key, length) : nullptr;
}

EVP_PKEY* d2i_PUBKEY(EVP_PKEY** key, const unsigned char** in, long length) {
  static auto* const f = Crypto().Find<decltype(d2i_PUBKEY)>("d2i_PUBKEY");
  return f ? f(key, in, length) : nullptr;
}

int EVP_PKEY_get_id(const EVP_PKEY* key) {
  static auto* const f = Crypto().Find<decltype(EVP_PKEY_get_id)>("EVP_PKEY_get_id");
  // EVP_PKEY_NONE makes any key look like one of no known type.
  return f ? f(key) : EVP_PKEY_NONE;
}

void EVP_PKEY_free(EVP_PKEY* key) {
  static auto* const f = Crypto().Find<decltype(EVP_PKEY_free)>("EVP_PKEY_free");
  // Without the library there is nothing to free, so the call does nothing.
  if (f) f(key);
}

EVP_MD_CTX* EVP_MD_CTX_new(void) {
  static auto* const f = Crypto().Find<decltype(EVP_MD_CTX_new)>("EVP_MD_CTX_new");
  return f ? f() : nullptr;
}

void EVP_MD_CTX_free(EVP_MD_CTX* context) {
  static auto* const f = Crypto().Find<decltype(EVP_MD_CTX_free)>("EVP_MD_CTX_free");
  if (f) f(context);
}

int EVP_DigestVerifyInit(EVP_MD_CTX* context, EVP_PKEY_CTX** keyContext, const EVP_MD* type,
                         ENGINE* engine, EVP_PKEY* key) {
  static auto* const f = Crypto().Find<decltype(EVP_DigestVerifyInit)>("EVP_DigestVerifyInit");
  return f ? f(context, keyContext, type, engine, key) : 0;
}

int EVP_DigestVerify(EVP_MD_CTX* context, const unsigned char* signature, size_t signatureLength,
                     const unsigned char* data, size_t dataLength) {
  static auto* const f = Crypto().Find<decltype(EVP_DigestVerify)>("EVP_DigestVerify");
  // Only 1 means a matching signature, so 0 makes every check fail without the library, just as 0
  // from EVP_DigestVerifyInit does.
  return f ? f(context, signature, signatureLength, data, dataLength) : 0;
}

}  // extern "C"
