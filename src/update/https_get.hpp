#pragma once
// Plain HTTPS GET requests for the updater, each blocking its caller: the certificate is checked
// against the system's roots (and any extra ones) and the server's name; redirects are followed
// to HTTPS addresses only; every network step has a time limit and the answer a size limit.

#include "base/result.hpp"
#include "tls/extra_roots.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace kivo_desktop::update {

struct HttpsOptions {
  kivo_core::tls::ExtraRoots extra_roots;     // trusted beside the system's roots
  std::chrono::milliseconds step_timeout{30000};  // connect, handshake, request, each read
  std::string user_agent = "kivo";
  int max_redirects = 5;
};

// The body of a 200 answer, at most `limit` bytes.
[[nodiscard]] kivo_core::Result<std::string, kivo_core::TextError> https_get_text(std::string_view url,
                                                                                  const HttpsOptions& options,
                                                                                  std::uint64_t limit);

// Writes the body of a 200 answer, at most `limit` bytes, over the existing file `file`. On
// failure the file may hold part of it.
[[nodiscard]] kivo_core::Result<void, kivo_core::TextError> https_get_file(std::string_view url,
                                                                          const std::filesystem::path& file,
                                                                          const HttpsOptions& options,
                                                                          std::uint64_t limit);

}  // namespace kivo_desktop::update
