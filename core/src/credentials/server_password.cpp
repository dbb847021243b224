/*
 * Checks a password and lays it out either as a stored value under a chosen header or as a
 * NICKSERV line. Because create refuses CR and LF, the password cannot end such a line early. The
 * header tells the two kinds of stored password apart: a value written under one is not read back
 * under the other.
 */
#include "credentials/server_password.hpp"

#include "base/utf8.hpp"
#include "credentials/stored_value.hpp"

#include <utility>

namespace kivo_core {

namespace {
SecretBuffer line_with(std::string_view command, std::string_view name, std::string_view password) {
  SecretBuffer line;
  // Reserved in full, so the buffer need not grow after the password has gone in. `command` brings
  // its own trailing space: "NICKSERV IDENTIFY " is 18 bytes, and with a 5-byte account and an
  // 8-byte password the line takes 18 + 5 + 1 + 8 = 32.
  line.reserve(command.size() + name.size() + 1 + password.size());
  line.append(command);
  line.append(name);
  line.push_back(' ');
  line.append(password);
  return line;
}
}  // namespace

Result<ServerPassword, TextError> ServerPassword::create(SecretBuffer password) {
  const std::string_view text = password.view();
  const bool fits = !text.empty() && text.size() <= max_bytes;
  // The explicit length 3 matters: taken as a C string, the set would end at its leading NUL and
  // match nothing.
  if (!fits || text.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos) {
    { SecretBuffer refused(std::move(password)); }  // erased here, before the sentence leaves
    return TextError::of(std::string(refusal));
  }
  return ServerPassword(std::move(password));
}

std::optional<ServerPassword> ServerPassword::from_keyring(std::string_view stored,
                                                           std::string_view stored_header) {
  const auto payload = stored_value::payload(stored, stored_header);
  if (!payload || !utf8::valid(*payload)) return std::nullopt;
  auto password = create(stored_value::copy(*payload));
  if (!password) return std::nullopt;
  return std::move(*password);
}

SecretBuffer ServerPassword::keyring_value() const { return keyring_value_with(header); }

// The same header must be passed to from_keyring later, or the value reads back as nothing.
SecretBuffer ServerPassword::keyring_value_with(std::string_view stored_header) const {
  SecretBuffer value = stored_value::start(stored_header, password_.size());
  value.append(password_.view());
  return value;
}

SecretBuffer ServerPassword::identify_line(std::string_view account) const {
  return line_with("NICKSERV IDENTIFY ", account, password_.view());
}

SecretBuffer ServerPassword::regain_line(std::string_view nickname) const {
  return line_with("NICKSERV REGAIN ", nickname, password_.view());
}

}  // namespace kivo_core
