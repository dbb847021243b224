#pragma once
// irc/protocol/ holds the IRC protocol apart from any session: bytes and text in, records out
// and back, holding no session state. Message parsing and tag values, text rules, the command and
// numeric list, CTCP, line framing, the event and record types with their JSON, and the text of
// the bouncer-networks extension. Nothing here includes irc/session/: the check is
//   grep -rl 'include "irc[/]session' core/src/irc/protocol
// which must find nothing.
//
// The IRC message parser for received lines, and the parsed message.
//
// A Message owns its line. Tags, prefix, command and parameters are views into it, so parsing a
// line costs one string and no allocation per part for the usual sizes (up to 8 tags and 15
// parameters inline). Tag values are unescaped (\: \s \\ \r \n; any other escaped character
// stands for itself; a lone backslash at the end is dropped) into space after the line.
// "key=" with an empty value counts as a tag without value.

#include "base/result.hpp"
#include "base/small_vector.hpp"
#include "irc/protocol/commands.hpp"

#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kivo_core::irc {

struct Tag {
  std::string_view key;
  std::optional<std::string_view> value;  // escapes undone; absent for "key" and "key="
  friend bool operator==(const Tag&, const Tag&) = default;
};

struct Prefix {
  enum class Kind : std::uint8_t { Server, User };
  Kind kind = Kind::Server;
  std::string_view name;  // the server name, or the nickname
  std::string_view user;  // empty when the user prefix has none
  std::string_view host;  // empty when the user prefix has none
  friend bool operator==(const Prefix&, const Prefix&) = default;
};

// A BATCH line read as a batch reference.
struct BatchRef {
  char sign = '+';             // '+' opens, '-' closes
  std::string_view reference;  // the reference argument without its sign
  std::string_view type;       // the batch type ('+' lines; empty when missing)
  std::span<const std::string_view> params;  // the parameters after the type ('+') or reference ('-')
};

enum class ParseError : std::uint8_t {
  Empty,          // nothing but spaces
  MissingCommand, // tags or prefix without a command
  EmptyPrefix,    // ":" or a user prefix without a nickname
};

[[nodiscard]] std::string_view to_string(ParseError e) noexcept;
[[noreturn]] void throw_exception_from_error(const ParseError& e, const boost::source_location& loc);

class Message {
 public:
  Message() = default;
  Message(const Message& other);
  Message(Message&& other) noexcept;
  Message& operator=(const Message& other);
  Message& operator=(Message&& other) noexcept;
  ~Message() = default;

  // Parses one line without its line end. The rvalue form keeps the string without copying it.
  [[nodiscard]] static Result<Message, ParseError> parse(std::string&& line);
  [[nodiscard]] static Result<Message, ParseError> parse(std::string_view line);
  [[nodiscard]] static Result<Message, ParseError> parse(const char* line) {
    return parse(std::string_view(line));
  }

  [[nodiscard]] std::span<const Tag> tags() const noexcept { return tags_; }
  // The first tag with exactly this key, or null.
  [[nodiscard]] const Tag* find_tag(std::string_view key) const noexcept;
  // The value of the first tag with this key; absent when there is no such tag or it has no value.
  [[nodiscard]] std::optional<std::string_view> tag_value(std::string_view key) const noexcept;

  [[nodiscard]] const std::optional<Prefix>& prefix() const noexcept { return prefix_; }

  // The command word as received (letter case unchanged).
  [[nodiscard]] std::string_view command() const noexcept { return command_; }
  // Which known command this is (matched without regard to ASCII case), Numeric, or Other.
  [[nodiscard]] Command command_id() const noexcept { return command_id_; }
  // The code of a three-digit numeric reply.
  [[nodiscard]] std::optional<std::uint16_t> numeric() const noexcept {
    if (command_id_ != Command::Numeric) return std::nullopt;
    return numeric_;
  }
  // A known command, or a numeric reply in the known list.
  [[nodiscard]] bool known() const noexcept {
    return command_id_ == Command::Numeric ? known_numeric(numeric_) : command_id_ != Command::Other;
  }
  [[nodiscard]] bool is(Command c) const noexcept { return command_id_ == c; }
  [[nodiscard]] bool is_numeric(std::uint16_t code) const noexcept {
    return command_id_ == Command::Numeric && numeric_ == code;
  }

  [[nodiscard]] std::span<const std::string_view> params() const noexcept { return params_; }
  // Parameter i, or "" when there are fewer.
  [[nodiscard]] std::string_view param(std::size_t i) const noexcept {
    return i < params_.size() ? params_[i] : std::string_view{};
  }

  // A BATCH line whose first parameter begins with '+' or '-'.
  [[nodiscard]] std::optional<BatchRef> batch() const noexcept;

  // The line as it was received.
  [[nodiscard]] std::string_view raw() const noexcept { return {text_.data(), raw_size_}; }

  // Rewriting a received message (a reassembled multiline message, a rewritten target). The
  // given texts may be views into this message.
  void set_command(std::string_view command);
  void set_params(std::initializer_list<std::string_view> params);
  void set_param(std::size_t i, std::string_view value);  // i < params().size()

  // Tags, prefix, command and parameters are equal (the raw text is not compared).
  friend bool operator==(const Message& a, const Message& b);

  // A readable one-line form for diagnostics and test failures.
  [[nodiscard]] std::string debug_string() const;

 private:
  [[nodiscard]] std::optional<ParseError> parse_in_place();
  // Copies `pieces` to the end of the text and answers views of the copies in `out`.
  void append_texts(std::span<const std::string_view> pieces, std::span<std::string_view> out);
  void rebase(const char* old_base, std::size_t old_size) noexcept;
  void reset() noexcept;

  std::string text_;
  std::size_t raw_size_ = 0;
  SmallVector<Tag, 8> tags_;
  std::optional<Prefix> prefix_;
  std::string_view command_;
  Command command_id_ = Command::Other;
  std::uint16_t numeric_ = 0;
  SmallVector<std::string_view, 15> params_;
};

std::ostream& operator<<(std::ostream& out, const Message& message);

}  // namespace kivo_core::irc
