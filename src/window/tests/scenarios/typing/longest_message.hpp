#pragma once
// The longest message a person can send: a server hands a message on with the sender's
// ":nick!user@host " in front and cuts the whole at 510 bytes. The steps that type the longest
// text the field takes, send it with Enter and check that another person got it whole, then one
// character more, which must be refused and kept in the field.

#include "../harness/chat_client.hpp"
#include "../harness/page_driver.hpp"

#include <cstddef>
#include <string>

namespace kivo_scenarios::typing {

inline constexpr std::size_t line_bytes = 510;  // a line as servers cut it, without its CR LF
inline constexpr const char* too_long = "Message is too long for this server.";

// `length` bytes of numbered words ("m001 m002 ..." for `letter` 'm'), so that a cut shows
// where it fell.
[[nodiscard]] std::string numbered_words(char letter, std::size_t length);

// What the person types, and the line the server hands on behind the sender's prefix.
struct Kind {
  const char* what;
  char letter;        // of its words
  std::string typed;  // in front of the text in the field
  std::string head;   // the wire line before the text, after the prefix
  std::string tail;   // the wire line after the text
};

// A message and an action to `target`.
[[nodiscard]] Kind message_to(const std::string& target);
[[nodiscard]] Kind action_to(const std::string& target);

// In the open conversation, with `reader` there, whom the server hands the window's lines (as
// `me`) behind `prefix` (":me!user@host "): the longest text of `kind` the field takes reaches
// the reader whole and shows whole in the own log; one character more is refused, kept in the
// field, and never sent. With a `picture` name, the refused message is saved as the person sees
// it. The field is left empty.
void longest_arrives_whole_and_one_more_is_refused(PageDriver& page, ChatClient& reader, const std::string& me,
                                                   const std::string& prefix, const Kind& kind, const char* picture);

}  // namespace kivo_scenarios::typing
