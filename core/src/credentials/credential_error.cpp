/*
 * Gives each CredentialError one fixed sentence, which the stream output and the thrown exception
 * both reuse.
 */
#include "credentials/credential_error.hpp"

#include <boost/throw_exception.hpp>

#include <ostream>
#include <stdexcept>

namespace kivo_core::credentials {

std::string_view sentence(CredentialError error) {
  switch (error) {
    case CredentialError::NotFound:
      return "No saved credentials were found for this server.";
    case CredentialError::StoreUnavailable:
      return "The system credential store is unavailable or access was denied.";
    // Leaves the switch for the last return, which also covers a value outside the enumerators.
    case CredentialError::Invalid:
      break;
  }
  return "The saved credentials are invalid. Enter them again.";
}

std::ostream& operator<<(std::ostream& os, CredentialError error) { return os << sentence(error); }

// This is the signature boost::system::result finds by argument-dependent lookup when value() is
// called on an error.
void throw_exception_from_error(CredentialError error, const boost::source_location& loc) {
  boost::throw_exception(std::runtime_error(display(error)), loc);
}

}  // namespace kivo_core::credentials
