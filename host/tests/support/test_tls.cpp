/*
 * Each certificate is generated and signed with its own key when its accessor first runs, then
 * kept in a static for the life of the process. Trust is held as PEM text behind one mutex, and
 * the exported hook joins that text afresh at each call.
 */
#include "support/test_tls.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <mutex>
#include <stdexcept>

namespace testsupport {
namespace {

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(n));
}

// san uses OpenSSL's configuration syntax, type and value joined by a colon. The result holds only
// PEM text, so the OpenSSL objects are freed here.
TestCert make_cert(const char* common_name, const char* san) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  if (!key || !cert) throw std::runtime_error("test certificate: key generation failed");
  // The field counts from zero: 2 means X.509 version 3, which extensions require.
  X509_set_version(cert, 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // Clearing the top bit keeps the DER integer within 16 bytes, with no leading zero byte.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
  BN_free(bn);
  // Starting an hour in the past tolerates small clock differences.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 7 * 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  // Issuer equals subject, which together with signing by its own key makes the certificate
  // self-signed.
  X509_set_issuer_name(cert, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, san);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
  if (X509_sign(cert, key, EVP_sha256()) == 0) throw std::runtime_error("test certificate: signing failed");

  TestCert out;
  BIO* cb = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(cb, cert);
  out.cert_pem = bio_text(cb);
  BIO_free(cb);
  BIO* kb = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(kb, key, nullptr, nullptr, 0, nullptr, nullptr);
  out.key_pem = bio_text(kb);
  BIO_free(kb);
  X509_free(cert);
  EVP_PKEY_free(key);
  return out;
}

std::mutex& anchors_mutex() {
  static std::mutex m;
  return m;
}
std::string& extra_anchors() {
  static std::string s;
  return s;
}
bool& only_extra() {
  static bool only = false;
  return only;
}

}  // namespace

const TestCert& trusted_cert() {
  static const TestCert cert = make_cert("sorvanta test peer", "IP:127.0.0.1");
  return cert;
}
const TestCert& wrong_host_cert() {
  static const TestCert cert = make_cert("other host", "DNS:other.invalid");
  return cert;
}
const TestCert& untrusted_cert() {
  static const TestCert cert = make_cert("untrusted peer", "IP:127.0.0.1");
  return cert;
}

void add_trust_anchor(const std::string& pem) {
  std::lock_guard lock(anchors_mutex());
  extra_anchors() += pem;
}

// Replaces anchors added earlier; a later add_trust_anchor still appends to this set.
void trust_only(const std::string& pem) {
  std::lock_guard lock(anchors_mutex());
  extra_anchors() = pem;
  only_extra() = true;
}

}  // namespace testsupport

// The stream client's hook for extra trust anchors (see realtime/websocket.cpp).
extern "C" const char* sv_realtime_test_trust_anchors() {
  // Static, so the returned pointer outlives the call; the next call rewrites the text.
  static std::string pem;
  std::lock_guard lock(testsupport::anchors_mutex());
  // Without trust_only, both built-in trusted certificates come first, then any added anchors.
  // untrusted_cert() is never included here.
  if (testsupport::only_extra()) pem = testsupport::extra_anchors();
  else pem = testsupport::trusted_cert().cert_pem + testsupport::wrong_host_cert().cert_pem + testsupport::extra_anchors();
  return pem.c_str();
}
