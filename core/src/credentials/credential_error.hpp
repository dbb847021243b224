#pragma once
// The error of everything that keeps secrets in the desktop secret service: the vault, the store
// under it and the credential commands. One byte, three values, each with a fixed sentence.

#include <boost/assert/source_location.hpp>

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

namespace kivo_core::credentials {

enum class CredentialError : std::uint8_t {
  NotFound,          // nothing is saved under that account
  StoreUnavailable,  // the secret service cannot be reached, is locked or refused access
  Invalid,           // a bad id, or a value that does not read back as its kind of secret
};

// "No saved credentials were found for this server.", "The system credential store is
// unavailable or access was denied." or "The saved credentials are invalid. Enter them again.".
[[nodiscard]] std::string_view sentence(CredentialError error);
[[nodiscard]] inline std::string display(CredentialError error) { return std::string(sentence(error)); }

std::ostream& operator<<(std::ostream& os, CredentialError error);

[[noreturn]] void throw_exception_from_error(CredentialError error, const boost::source_location& loc);

}  // namespace kivo_core::credentials
