/*
 * Mints X.509 certificates with OpenSSL and writes them out as PEM files. The public minting
 * methods fill in a CertificateOrder and pass it to issue(), where make_certificate() builds and
 * signs the certificate and write_out() encodes it, saves it and computes its fingerprint. The
 * constructor takes the same two steps for the root, which must exist before anything can be
 * signed by it. The folder, the root's key and certificate, and the next serial number are shared
 * through TestCa::State. A failed check() ends the work with an exception.
 */
#include "testing/test_ca.hpp"

#include "tls/fingerprint.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace kivo_testing {

namespace {

struct KeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct CertFree {
  void operator()(X509* p) const { X509_free(p); }
};
struct BioFree {
  void operator()(BIO* p) const { BIO_free_all(p); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;
using Bio = std::unique_ptr<BIO, BioFree>;

// Reports the oldest queued OpenSSL error and clears the rest, so that a later failure is not
// explained by a stale one.
[[noreturn]] void fail(const std::string& what) {
  char text[256] = "no OpenSSL error";
  if (const unsigned long code = ERR_get_error()) ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  throw std::runtime_error("test CA: " + what + ": " + text);
}

void check(bool ok, const char* what) {
  if (!ok) fail(what);
}

Key generate(KeyType type) {
  EVP_PKEY* key = nullptr;
  switch (type) {
    case KeyType::ec_p256:
      key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
      break;
    case KeyType::ec_p384:
      key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-384");
      break;
    case KeyType::rsa2048:
      key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<std::size_t>(2048));
      break;
    case KeyType::ed25519:
      key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
      break;
  }
  check(key != nullptr, "key generation");
  return Key(key);
}

// The data pointer belongs to the BIO and the bytes have no terminating NUL, hence the copy by
// length while the BIO is still alive.
std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(n));
}

std::string key_pem(EVP_PKEY* key, KeyFormat format) {
  Bio bio(BIO_new(BIO_s_mem()));
  bool ok = false;
  if (format == KeyFormat::pkcs8) {
    ok = PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  } else {
    const bool rsa = EVP_PKEY_is_a(key, "RSA");
    // Traditional PEM is PKCS #1 for RSA keys and SEC1 for EC keys, and OpenSSL picks by key type,
    // not by the format asked for. Asking for pkcs1 with an EC key gives true != false and throws,
    // as does sec1 with an RSA key.
    if ((format == KeyFormat::pkcs1) != rsa) throw std::runtime_error("test CA: key format does not fit the key");
    ok = PEM_write_bio_PrivateKey_traditional(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  }
  check(ok, "key PEM");
  return bio_text(bio.get());
}

std::string certificate_pem(X509* cert) {
  Bio bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_X509(bio.get(), cert) == 1, "certificate PEM");
  return bio_text(bio.get());
}

std::string certificate_der(X509* cert) {
  const int n = i2d_X509(cert, nullptr);
  check(n > 0, "certificate DER");
  std::string der(static_cast<std::size_t>(n), '\0');
  // The first i2d_X509 call only measures. The second writes and moves the pointer it is given
  // past the output, so it gets a separate one.
  auto* p = reinterpret_cast<unsigned char*>(der.data());
  i2d_X509(cert, &p);
  return der;
}

bool is_ip(const std::string& host) {
  unsigned char address[16];
  return inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
}

// The context gives OpenSSL both certificates, because "hash" is computed from the subject's
// public key and "keyid" is copied from the issuer's key identifier. X509_add_ext stores a copy,
// so the extension made here is freed either way, and before the check that may throw.
void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr, "certificate extension");
  const int added = X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
  check(added == 1, "adding an extension");
}

}  // namespace

// The root key and certificate stay null until the constructor has minted the root. The root takes
// serial 1, so the first certificate issued gets 2.
struct TestCa::State {
  std::filesystem::path folder;
  Minted root;
  Key root_key;
  Cert root_cert;
  long serial = 1;
};

namespace {

struct Issued {
  Key key;
  Cert cert;
};

enum class Role { root, server, client };

// Builds and signs one certificate. The subject and public key are set before the extensions
// because a self-signed certificate copies its issuer name from its own subject and the key
// identifier is a hash of the key. Signing comes last, since it covers all the fields before it.
Issued make_certificate(TestCa::State& state, const CertificateOrder& order, Role role) {
  Issued out{generate(order.key), Cert(X509_new())};
  X509* cert = out.cert.get();
  check(cert != nullptr && X509_set_version(cert, X509_VERSION_3) == 1, "certificate");
  check(ASN1_INTEGER_set(X509_get_serialNumber(cert), state.serial++) == 1, "serial");
  check(X509_gmtime_adj(X509_getm_notBefore(cert), static_cast<long>(order.valid_from)) != nullptr, "not before");
  check(X509_gmtime_adj(X509_getm_notAfter(cert), static_cast<long>(order.valid_until)) != nullptr, "not after");

  X509_NAME* name = X509_get_subject_name(cert);
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(order.name.c_str()),
                                   -1, -1, 0) == 1,
        "subject");
  // A self-signed certificate is its own issuer and signs with its own key. The root takes this
  // path too, so the still empty root fields of the state are not used while it is minted.
  const bool self_signed = role == Role::root || order.self_signed;
  X509* issuer = self_signed ? cert : state.root_cert.get();
  EVP_PKEY* issuer_key = self_signed ? out.key.get() : state.root_key.get();
  check(X509_set_issuer_name(cert, X509_get_subject_name(issuer)) == 1, "issuer");
  check(X509_set_pubkey(cert, out.key.get()) == 1, "public key");

  add_extension(cert, issuer, NID_subject_key_identifier, "hash");
  if (!self_signed) add_extension(cert, issuer, NID_authority_key_identifier, "keyid:always");
  if (role == Role::root) {
    add_extension(cert, issuer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert, issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_extension(cert, issuer, NID_basic_constraints, "critical,CA:FALSE");
    // Key encipherment applies to RSA key exchange; the elliptic-curve keys here can sign but not
    // encrypt.
    const bool rsa = order.key == KeyType::rsa2048;
    add_extension(cert, issuer, NID_key_usage, rsa ? "critical,digitalSignature,keyEncipherment" : "critical,digitalSignature");
    add_extension(cert, issuer, NID_ext_key_usage, role == Role::server ? "serverAuth" : "clientAuth");
  }
  std::string names;
  for (const std::string& host : order.hosts) {
    if (!names.empty()) names += ',';
    names += (is_ip(host) ? "IP:" : "DNS:") + host;
  }
  if (!names.empty()) add_extension(cert, issuer, NID_subject_alt_name, names);

  // Ed25519 does its own hashing, and OpenSSL requires a null digest for it. The signer's key
  // decides, not the certificate's: an Ed25519 client certificate signed by the P-256 root still
  // uses SHA-256.
  const bool edwards = EVP_PKEY_is_a(issuer_key, "ED25519");
  check(X509_sign(cert, issuer_key, edwards ? nullptr : EVP_sha256()) > 0, "signing");
  return out;
}

Minted write_out(const TestCa& ca, const std::string& stem, Issued& issued, KeyFormat format) {
  Minted m;
  m.certificate_pem = certificate_pem(issued.cert.get());
  m.key_pem = key_pem(issued.key.get(), format);
  m.der = certificate_der(issued.cert.get());
  m.fingerprint = kivo_core::tls::sha256_fingerprint(m.der);
  m.certificate_path = ca.write_file(stem + ".crt", m.certificate_pem);
  m.key_path = ca.write_file(stem + ".key", m.key_pem);
  return m;
}

}  // namespace

TestCa::TestCa() : state_(std::make_unique<State>()) {
  std::string pattern = (std::filesystem::temp_directory_path() / "kivo-ca-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("test CA: no temp folder");
  state_->folder = pattern;
  CertificateOrder order;
  order.name = "Kivo Test Root";
  Issued root = make_certificate(*state_, order, Role::root);
  // write_out() needs the folder set above, and reads the root's key and certificate before they
  // are moved into the state.
  state_->root = write_out(*this, "root", root, KeyFormat::pkcs8);
  state_->root_key = std::move(root.key);
  state_->root_cert = std::move(root.cert);
}

TestCa::~TestCa() {
  std::error_code ignored;
  std::filesystem::remove_all(state_->folder, ignored);
}

const std::filesystem::path& TestCa::folder() const { return state_->folder; }
const Minted& TestCa::root() const { return state_->root; }

std::filesystem::path TestCa::write_file(const std::string& name, const std::string& contents) const {
  const std::filesystem::path path = state_->folder / name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
  // Closing flushes the buffer, so a write that fails only then still shows in the stream state
  // tested next.
  out.close();
  if (!out) throw std::runtime_error("test CA: cannot write " + path.string());
  return path;
}

Minted TestCa::issue(const CertificateOrder& order) {
  // The serial keeps files of certificates minted under one name apart.
  const std::string stem = order.name + "-" + std::to_string(state_->serial);
  // Minting advances the serial, so the stem above had to be made first to carry this
  // certificate's own number: leaf("irc.test") as the first order after the root writes
  // leaf-irc.test-2.crt.
  Issued issued = make_certificate(*state_, order, order.usage == Usage::server ? Role::server : Role::client);
  return write_out(*this, stem, issued, order.format);
}

namespace {

CertificateOrder server_order(const std::string& stem, const std::string& host) {
  CertificateOrder order;
  order.name = stem;
  order.hosts = {host};
  return order;
}

}  // namespace

Minted TestCa::leaf(const std::string& host) { return issue(server_order("leaf-" + host, host)); }

// The validity window is 29 days long and closed a day ago, so the expiry date is the one thing
// that sets it apart from a leaf().
Minted TestCa::expired(const std::string& host) {
  CertificateOrder order = server_order("expired-" + host, host);
  order.valid_from = -30 * 86400;
  order.valid_until = -86400;
  return issue(order);
}

Minted TestCa::not_yet_valid(const std::string& host) {
  CertificateOrder order = server_order("future-" + host, host);
  order.valid_from = 86400;
  order.valid_until = 30 * 86400;
  return issue(order);
}

// The requested host appears in the common name and file name, while the alternative name is
// "other." plus the host. An IP address prefixed this way no longer parses as one and becomes a
// DNS entry.
Minted TestCa::wrong_name(const std::string& host) {
  return issue(server_order("wrong-name-" + host, "other." + host));
}

Minted TestCa::self_signed(const std::string& host) {
  CertificateOrder order = server_order("self-signed-" + host, host);
  order.self_signed = true;
  return issue(order);
}

// No hosts are set, so the certificate carries no alternative names and its holder is identified
// by the common name.
Minted TestCa::client(const std::string& name, KeyType key, KeyFormat format) {
  CertificateOrder order;
  order.name = name;
  order.usage = Usage::client;
  order.key = key;
  order.format = format;
  return issue(order);
}

// Minted at the first call, which C++ makes thread-safe for a local static, and destroyed with its
// folder at normal process exit.
TestCa& shared_ca() {
  static TestCa authority;
  return authority;
}

}  // namespace kivo_testing
