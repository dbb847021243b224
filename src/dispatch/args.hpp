#pragma once
// The decoded arguments of one command call. The dispatcher decodes every parameter of the
// command table, in order, before the body runs; the body then reads them by key. Reading a key
// the table does not give the command, or with another kind, is a programming error that ends
// the process (every body is run by the table tests, so such a slip cannot ship).

#include "dispatch/arg_kind.hpp"
#include "dispatch/command_table.hpp"
#include "dispatch/secret_inputs.hpp"

#include <any>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kivo_desktop {

class Args {
 public:
  // absent (optional parameters), integer, unsigned, flag, text, texts, secrets, or a record
  using Value = std::variant<std::monostate, std::int64_t, std::uint64_t, bool, std::string,
                             std::vector<std::string>, PasswordInput, SaslInput, std::any>;

  Args() = default;
  Args(Args&&) noexcept = default;
  Args& operator=(Args&&) noexcept = default;

  void add(std::string_view key, Value value) { values_.emplace_back(key, std::move(value)); }

  [[nodiscard]] std::int64_t integer(std::string_view key) const { return get<std::int64_t>(key); }
  [[nodiscard]] std::optional<std::int64_t> optional_integer(std::string_view key) const {
    return optional<std::int64_t>(key);
  }
  [[nodiscard]] std::uint64_t unsigned_integer(std::string_view key) const { return get<std::uint64_t>(key); }
  // Retention days: an unsigned 32-bit number or none.
  [[nodiscard]] std::optional<std::uint32_t> optional_days(std::string_view key) const;
  [[nodiscard]] bool flag(std::string_view key) const { return get<bool>(key); }
  [[nodiscard]] const std::string& text(std::string_view key) const { return get<std::string>(key); }
  [[nodiscard]] std::optional<std::string> optional_text(std::string_view key) const {
    return optional<std::string>(key);
  }
  [[nodiscard]] const std::vector<std::string>& texts(std::string_view key) const {
    return get<std::vector<std::string>>(key);
  }
  // Secrets are moved out: the body owns them from then on.
  [[nodiscard]] PasswordInput take_password(std::string_view key) { return std::move(get_mut<PasswordInput>(key)); }
  [[nodiscard]] std::optional<PasswordInput> take_optional_password(std::string_view key) {
    return take_optional<PasswordInput>(key);
  }
  [[nodiscard]] SaslInput take_sasl(std::string_view key) { return std::move(get_mut<SaslInput>(key)); }
  [[nodiscard]] std::optional<SaslInput> take_optional_sasl(std::string_view key) {
    return take_optional<SaslInput>(key);
  }
  // A record kind (NewServer, ServerDetails, irc::NetworkSettings, GeneralSettings,
  // proxy::ProxySettings, mentions::MentionRules, mentions::MonitorRules, irc::Typing).
  template <class T>
  [[nodiscard]] const T& record(std::string_view key) const {
    const T* value = std::any_cast<T>(&get<std::any>(key));
    if (value == nullptr) wrong_read(key);
    return *value;
  }

  [[nodiscard]] std::size_t size() const { return values_.size(); }

 private:
  [[nodiscard]] const Value& find(std::string_view key) const;
  [[noreturn]] static void wrong_read(std::string_view key);

  template <class T>
  [[nodiscard]] const T& get(std::string_view key) const {
    const T* value = std::get_if<T>(&find(key));
    if (value == nullptr) wrong_read(key);
    return *value;
  }
  template <class T>
  [[nodiscard]] T& get_mut(std::string_view key) {
    return const_cast<T&>(get<T>(key));
  }
  template <class T>
  [[nodiscard]] std::optional<T> optional(std::string_view key) const {
    const Value& v = find(key);
    if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
    return get<T>(key);
  }
  template <class T>
  [[nodiscard]] std::optional<T> take_optional(std::string_view key) {
    if (std::holds_alternative<std::monostate>(find(key))) return std::nullopt;
    return std::move(get_mut<T>(key));
  }

  std::vector<std::pair<std::string_view, Value>> values_;
};

// Decodes the parameters of `command` from the argument object, in table order. The first
// failure answers "invalid args `{key}` for command `{name}`: {description}"; the description of
// a missing required key is "command {name} missing required key {key}". An argument object
// that is not a JSON object has no keys. Decoded secrets are erased from `arguments`.
[[nodiscard]] kivo_core::Result<Args, kivo_core::TextError> decode_args(const CommandSpec& command,
                                                                       kivo_core::json::Value& arguments);

}  // namespace kivo_desktop
