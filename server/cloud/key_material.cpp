/*
 * Generates the service's RSA key pair, random key texts, and a private certificate authority with
 * a server certificate, using OpenSSL, and writes each result to disk through a temporary file and
 * a rename. The helpers in the anonymous namespace hold OpenSSL objects in unique_ptrs with a
 * shared deleter and turn keys and certificates into PEM text through memory BIOs. makeCertificate
 * builds a self-signed CA when given no issuer, and otherwise a leaf certificate signed by that
 * issuer. writeTlsMaterial therefore has to create the CA before the server certificate, which
 * takes the CA and its key as issuer.
 */
#include "server/cloud/key_material.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace zrcloud {

namespace {

// Has one overload per OpenSSL type, so a single Owned<T> alias frees any of them with the
// matching free function.
struct Deleter {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, Deleter>;

// Takes the oldest queued OpenSSL error, appends its text when there is one, and clears the rest
// of the queue so a later failure does not report a stale error; with an empty queue only |what|
// is returned.
std::string opensslError(const std::string& what) {
  unsigned long code = ERR_get_error();
  char text[256] = {};
  if (code) ERR_error_string_n(code, text, sizeof(text));
  ERR_clear_error();
  return what + (code ? std::string(": ") + text : std::string());
}

// Memory BIO data is not NUL-terminated, so the returned length bounds the copy; a length of zero
// or less yields an empty string.
std::string bioText(BIO* bio) {
  char* data = nullptr;
  long length = BIO_get_mem_data(bio, &data);
  return std::string(data, length > 0 ? size_t(length) : 0);
}

// The null cipher and password make the PEM output unencrypted.
std::string privateKeyPem(EVP_PKEY* key) {
  Owned<BIO> bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  return bioText(bio.get());
}

std::string certificatePem(X509* cert) {
  Owned<BIO> bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(bio.get(), cert);
  return bioText(bio.get());
}

// The context takes |issuer| for the authority key identifier and |cert| for the subject key
// identifier. "nodb" means no configuration database, so values cannot refer to config sections.
// X509_add_ext stores a copy, so the local extension is freed on both paths.
bool addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (!extension) return false;
  bool ok = X509_add_ext(cert, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  return ok;
}

Owned<X509> makeCertificate(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey) {
  Owned<X509> cert(X509_new());
  // The value 2 selects X.509 version 3, which the extensions below require.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof(serial));
  // Clearing the top bit keeps the 16-byte serial a positive ASN.1 integer.
  serial[0] &= 0x7F;
  BIGNUM* number = BN_bin2bn(serial, sizeof(serial), nullptr);
  BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get()));
  BN_free(number);
  // Backdating notBefore by one day lets peers whose clocks run slightly behind still accept the
  // certificate; notAfter lies 3650 days ahead.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24 * 3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3650L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("zr-cloud"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  // The subject key identifier is added first. For the leaf, "keyid:always" reads the identifier
  // the CA already carries.
  bool ok = addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  if (issuer) {
    ok = ok && addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always") &&
         addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE") &&
         addExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment") &&
         addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth") &&
         addExtension(cert.get(), signer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
  } else {
    // pathlen:0 lets this CA sign only end-entity certificates.
    ok = ok && addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE,pathlen:0") &&
         addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  }
  // Signs with the issuer's key when given, otherwise with the certificate's own key, which makes
  // it self-signed. X509_sign returns 0 on failure.
  if (!ok || X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()) == 0) return nullptr;
  return cert;
}

}  // namespace

// Draws one random byte per try and retries when RAND_bytes fails or the byte is 248 or above. For
// example, byte 70 gives 70 % 62 = 8, 'I', and byte 250 is dropped. A length of 0 returns an empty
// string.
std::string randomKeyText(size_t length) {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string text;
  while (text.size() < length) {
    unsigned char byte = 0;
    if (RAND_bytes(&byte, 1) != 1) continue;
    if (byte >= 248) continue;  // 248 = 4 * 62: keeps the choice uniform
    text += kChars[byte % 62];
  }
  return text;
}

bool writePrivateFile(const std::filesystem::path& file, const std::string& contents) {
  std::filesystem::path temporary = file;
  temporary += ".tmp";
  // open applies its mode only when it creates the file, and the umask also masks it; fchmod
  // forces 0600 even on a leftover ".tmp" file.
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  fchmod(fd, 0600);
  size_t done = 0;
  while (done < contents.size()) {
    // Loops because write may store fewer bytes than asked.
    ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
    if (n <= 0) {
      ::close(fd);
      return false;
    }
    done += size_t(n);
  }
  // fsync runs before the rename so the name never points at partly written contents. close is
  // checked even after a failed fsync, and both must succeed.
  bool ok = ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  return ok && ::rename(temporary.c_str(), file.c_str()) == 0;
}

bool writeServiceKeyPair(const std::filesystem::path& privateFile, const std::filesystem::path& publicFile,
                         std::string* error) {
  Owned<EVP_PKEY> key(EVP_RSA_gen(1024));
  if (!key) {
    *error = opensslError("RSA key generation failed");
    return false;
  }
  Owned<BIO> bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_PUBKEY(bio.get(), key.get());
  if (!writePrivateFile(privateFile, privateKeyPem(key.get())) || !writePrivateFile(publicFile, bioText(bio.get()))) {
    *error = "cannot write the service key files";
    return false;
  }
  // writePrivateFile leaves 0600, so the public file is widened afterwards; this overload throws
  // std::filesystem::filesystem_error on failure.
  std::filesystem::permissions(publicFile, std::filesystem::perms(0644), std::filesystem::perm_options::replace);
  return true;
}

bool writeTlsMaterial(const std::filesystem::path& caFile, const std::filesystem::path& caKeyFile,
                      const std::filesystem::path& certFile, const std::filesystem::path& keyFile, std::string* error) {
  Owned<EVP_PKEY> caKey(EVP_EC_gen("P-256"));
  Owned<EVP_PKEY> serverKey(EVP_EC_gen("P-256"));
  if (!caKey || !serverKey) {
    *error = opensslError("EC key generation failed");
    return false;
  }
  Owned<X509> ca = makeCertificate(caKey.get(), "zr-cloud local CA", nullptr, nullptr);
  // The server certificate is built only when the CA was built, so either failure ends in the same
  // error.
  Owned<X509> server = ca ? makeCertificate(serverKey.get(), "localhost", ca.get(), caKey.get()) : nullptr;
  if (!server) {
    *error = opensslError("certificate creation failed");
    return false;
  }
  if (!writePrivateFile(caKeyFile, privateKeyPem(caKey.get())) ||
      !writePrivateFile(keyFile, privateKeyPem(serverKey.get())) ||
      !writePrivateFile(caFile, certificatePem(ca.get())) ||
      !writePrivateFile(certFile, certificatePem(server.get()) + certificatePem(ca.get()))) {
    *error = "cannot write the TLS files";
    return false;
  }
  // Only the certificate files become world-readable; both key files stay 0600.
  std::filesystem::permissions(caFile, std::filesystem::perms(0644), std::filesystem::perm_options::replace);
  std::filesystem::permissions(certFile, std::filesystem::perms(0644), std::filesystem::perm_options::replace);
  return true;
}

}  // namespace zrcloud
