#pragma once
// The system's root certificates as a list, for links whose verifier is built from a list
// rather than from the system trust store (links through a proxy).

#include <string>
#include <string_view>
#include <vector>

namespace kivo_core::tls {

// The process-wide list, DER. The first call loads it (load_system_roots); every later call,
// also a concurrent one, waits for that loading and returns the same list. Reads files: call it
// on the blocking pool.
[[nodiscard]] const std::vector<std::string>& system_roots();

// Every certificate found in the system's locations: the bundle file named by SSL_CERT_FILE,
// else OpenSSL's default file, and the hash-named files (as c_rehash writes them) of the
// folders named by SSL_CERT_DIR (":"-separated), else OpenSSL's default folder. Files that
// cannot be read or hold a malformed block are skipped; a certificate found twice is kept once.
[[nodiscard]] std::vector<std::string> load_system_roots();

// The same from the given bundle file and folders; an empty text skips that source.
[[nodiscard]] std::vector<std::string> load_root_certificates(std::string_view bundle_file,
                                                             std::string_view folders);

}  // namespace kivo_core::tls
