#pragma once
// What the program left in the secret service of the binary's private bus, looked at with
// secret-tool, the way a person would check their keyring.

#include <string>

namespace kivo_scenarios {

// Whether the keyring holds an entry whose account ("username" attribute) is `account`,
// e.g. "server:3:sasl".
[[nodiscard]] bool keyring_holds(const std::string& account);

}  // namespace kivo_scenarios
