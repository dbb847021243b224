/*
 * Splits a line into tags, prefix, command and parameters held as views into the message's own
 * string, and keeps those views right whenever the string moves or grows. parse stores the line
 * and parse_in_place walks it once from left to right. The setters go through append_texts, which
 * adds new text at the end and leaves old text in place. Copying, moving and appending all finish
 * with rebase, since any of them can change the string's address.
 */
#include "irc/protocol/message.hpp"

#include "irc/protocol/tag_value.hpp"

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <ostream>
#include <stdexcept>

namespace kivo_core::irc {

std::string_view to_string(ParseError e) noexcept {
  switch (e) {
    case ParseError::Empty:
      return "empty line";
    case ParseError::MissingCommand:
      return "no command";
    case ParseError::EmptyPrefix:
      return "empty prefix";
  }
  return "unreadable line";
}

void throw_exception_from_error(const ParseError& e, const boost::source_location&) {
  throw std::runtime_error(std::string(to_string(e)));
}

namespace {

// Answers `to` when the byte is absent, so callers can use the result directly as the end of a
// part, or compare it with `to` to learn that nothing was found.
std::size_t find_byte(const char* base, std::size_t from, std::size_t to, char c) noexcept {
  const void* hit = std::memchr(base + from, c, to - from);
  return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - base) : to;
}

std::size_t skip_spaces(const char* base, std::size_t pos, std::size_t n) noexcept {
  while (pos < n && base[pos] == ' ') ++pos;
  return pos;
}

bool inside(std::string_view v, const char* base, std::size_t size) noexcept {
  const auto p = reinterpret_cast<std::uintptr_t>(v.data());
  const auto b = reinterpret_cast<std::uintptr_t>(base);
  // The end position counts as inside, since an empty view may sit just past the last character,
  // as the parameter of a final ":" does. The addresses are compared as integers because ordering
  // unrelated pointers isn't well defined.
  return v.data() != nullptr && p >= b && p <= b + size;
}

std::string_view moved(std::string_view v, const char* old_base, std::size_t old_size, const char* new_base) noexcept {
  if (!inside(v, old_base, old_size)) return v;
  return {new_base + (v.data() - old_base), v.size()};
}

}  // namespace

Message::Message(const Message& other)
    : text_(other.text_),
      raw_size_(other.raw_size_),
      tags_(other.tags_),
      prefix_(other.prefix_),
      command_(other.command_),
      command_id_(other.command_id_),
      numeric_(other.numeric_),
      params_(other.params_) {
  // The views copied above still point into the other message's text; this shifts them to the same
  // offsets in the new copy.
  rebase(other.text_.data(), other.text_.size());
}

Message::Message(Message&& other) noexcept
    : raw_size_(other.raw_size_),
      tags_(std::move(other.tags_)),
      prefix_(other.prefix_),
      command_(other.command_),
      command_id_(other.command_id_),
      numeric_(other.numeric_),
      params_(std::move(other.params_)) {
  // The old address must be taken before the string is moved. A short string is commonly stored
  // inside the string object, so its characters change address, while a heap block usually keeps
  // its address and rebase has nothing to do.
  const char* old = other.text_.data();
  const std::size_t old_size = other.text_.size();
  text_ = std::move(other.text_);
  rebase(old, old_size);
  // The other message's views would otherwise point into text that now belongs to this one.
  other.reset();
}

Message& Message::operator=(const Message& other) {
  // Builds the full copy first, so an allocation failure there leaves this message unchanged; the
  // move assignment then takes the copy over.
  if (this != &other) *this = Message(other);
  return *this;
}

Message& Message::operator=(Message&& other) noexcept {
  if (this != &other) {
    const char* old = other.text_.data();
    const std::size_t old_size = other.text_.size();
    text_ = std::move(other.text_);
    raw_size_ = other.raw_size_;
    tags_ = std::move(other.tags_);
    prefix_ = other.prefix_;
    command_ = other.command_;
    command_id_ = other.command_id_;
    numeric_ = other.numeric_;
    params_ = std::move(other.params_);
    rebase(old, old_size);
    other.reset();
  }
  return *this;
}

void Message::reset() noexcept {
  text_.clear();
  raw_size_ = 0;
  tags_.clear();
  prefix_.reset();
  command_ = {};
  command_id_ = Command::Other;
  numeric_ = 0;
  params_.clear();
}

// Shifts each view by its offset from the old start: a key at old_base + 1 ends at the new start +
// 1. Null views and views outside the old text stay as they are. The text must already be in its
// final place when this is called.
void Message::rebase(const char* old_base, std::size_t old_size) noexcept {
  const char* base = text_.data();
  if (base == old_base) return;
  for (Tag& t : tags_) {
    t.key = moved(t.key, old_base, old_size, base);
    if (t.value) t.value = moved(*t.value, old_base, old_size, base);
  }
  if (prefix_) {
    prefix_->name = moved(prefix_->name, old_base, old_size, base);
    prefix_->user = moved(prefix_->user, old_base, old_size, base);
    prefix_->host = moved(prefix_->host, old_base, old_size, base);
  }
  command_ = moved(command_, old_base, old_size, base);
  for (auto& p : params_) p = moved(p, old_base, old_size, base);
}

Result<Message, ParseError> Message::parse(std::string&& line) {
  Message m;
  m.text_ = std::move(line);
  // Recorded before unescaped values or rewritten parts are appended, so raw() still covers just
  // the parsed line.
  m.raw_size_ = m.text_.size();
  if (const auto error = m.parse_in_place()) return *error;
  return m;
}

Result<Message, ParseError> Message::parse(std::string_view line) { return parse(std::string(line)); }

std::optional<ParseError> Message::parse_in_place() {
  // Scanning is bounded by the line's length, not by text_.size(), which grows as tag values are
  // unescaped.
  const std::size_t n = raw_size_;
  std::size_t pos = skip_spaces(text_.data(), 0, n);
  if (pos == n) return ParseError::Empty;

  // Tags: "@key[=value];key..." up to the first space.
  if (text_[pos] == '@') {
    const std::size_t tags_end = find_byte(text_.data(), pos, n, ' ');
    if (tags_end == n) return ParseError::MissingCommand;
    // Unescaped values are never longer than their escaped form: room reserved once keeps every
    // view valid while they are appended.
    if (std::memchr(text_.data() + pos, '\\', tags_end - pos) != nullptr) text_.reserve(n + (tags_end - pos));
    // Read after the reserve, which may move the text.
    const char* b = text_.data();
    std::size_t p = pos + 1;
    while (p < tags_end) {
      const std::size_t item_end = find_byte(b, p, tags_end, ';');
      const std::size_t eq = find_byte(b, p, item_end, '=');
      // Skips items with an empty key, such as ";;" or "=x". Without '=', eq equals item_end and
      // the whole item becomes the key. In "a=1;b;c=", a gets the value "1" while b and c get
      // none.
      if (eq > p) {
        Tag tag;
        tag.key = std::string_view(b + p, eq - p);
        if (eq + 1 < item_end) {
          const std::string_view escaped(b + eq + 1, item_end - eq - 1);
          if (escaped.find('\\') == std::string_view::npos) {
            tag.value = escaped;
          } else {
            const std::size_t start = text_.size();
            push_unescaped_tag_value(text_, escaped);  // within the room reserved above
            // A value that unescapes to nothing ("k=\\") is no value, as "k=" is.
            if (text_.size() > start) tag.value = std::string_view(text_.data() + start, text_.size() - start);
          }
        }
        tags_.push_back(tag);
      }
      p = item_end + 1;
    }
    pos = skip_spaces(b, tags_end, n);
    if (pos == n) return ParseError::MissingCommand;
  }
  // Taken afresh from text_, because the reserve for tags may have changed its address. Nothing
  // below appends to the text, so it holds to the end.
  const char* b = text_.data();

  // Prefix: ":servername" or ":nick[!user][@host]".
  if (b[pos] == ':') {
    const std::size_t prefix_end = find_byte(b, pos, n, ' ');
    if (prefix_end == n) return ParseError::MissingCommand;
    const std::string_view text(b + pos + 1, prefix_end - pos - 1);
    if (text.empty()) return ParseError::EmptyPrefix;
    Prefix prefix;
    const std::size_t bang = text.find('!');
    const std::size_t at = text.find('@');
    if (bang == std::string_view::npos && at == std::string_view::npos) {
      // With neither '!' nor '@', a dot decides: "irc.example" is read as a server and "nick" as a
      // user.
      prefix.kind = text.find('.') != std::string_view::npos ? Prefix::Kind::Server : Prefix::Kind::User;
      prefix.name = text;
    } else {
      prefix.kind = Prefix::Kind::User;
      // npos is the largest value, so this also holds when '!' is present without '@'. For
      // "nick!user@host", bang is 4 and at is 9, giving the user 4 characters from 5 and the host
      // from 10. When '@' comes first, as in "a@b!c", the '!' stays in the host: "b!c".
      if (bang < at) {
        prefix.name = text.substr(0, bang);
        if (at == std::string_view::npos) {
          prefix.user = text.substr(bang + 1);
        } else {
          prefix.user = text.substr(bang + 1, at - bang - 1);
          prefix.host = text.substr(at + 1);
        }
      } else {
        prefix.name = text.substr(0, at);
        prefix.host = text.substr(at + 1);
      }
      if (prefix.name.empty()) return ParseError::EmptyPrefix;
    }
    prefix_ = prefix;
    pos = skip_spaces(b, prefix_end, n);
    if (pos == n) return ParseError::MissingCommand;
  }

  // Command.
  const std::size_t command_end = find_byte(b, pos, n, ' ');
  // Never empty: pos is below n and stands on a byte that isn't a space.
  command_ = std::string_view(b + pos, command_end - pos);
  if (const auto code = numeric_code(command_)) {
    command_id_ = Command::Numeric;
    numeric_ = *code;
  } else {
    command_id_ = lookup_command(command_);
  }
  pos = command_end;

  // Parameters, separated by spaces; one beginning with ':' takes the rest of the line.
  for (;;) {
    pos = skip_spaces(b, pos, n);
    if (pos == n) break;
    if (b[pos] == ':') {
      // May be empty. "PRIVMSG #a :hi there" gives "#a" and "hi there", and a lone ":" at the end
      // gives an empty parameter, while trailing spaces without a colon give none.
      params_.push_back(std::string_view(b + pos + 1, n - pos - 1));
      break;
    }
    const std::size_t end = find_byte(b, pos, n, ' ');
    params_.push_back(std::string_view(b + pos, end - pos));
    pos = end;
  }
  return std::nullopt;
}

const Tag* Message::find_tag(std::string_view key) const noexcept {
  for (const Tag& t : tags_)
    if (t.key == key) return &t;
  return nullptr;
}

std::optional<std::string_view> Message::tag_value(std::string_view key) const noexcept {
  const Tag* t = find_tag(key);
  return t ? t->value : std::nullopt;
}

// For "BATCH +r1 type x" the reference is "r1", the type "type" and params holds "x"; for "BATCH
// -r1" params is empty. The answer refers to this message's text and parameter list, so it must
// not be used after the message is changed, moved or destroyed.
std::optional<BatchRef> Message::batch() const noexcept {
  if (command_id_ != Command::BATCH || params_.empty() || params_[0].empty()) return std::nullopt;
  const char sign = params_[0][0];
  if (sign != '+' && sign != '-') return std::nullopt;
  BatchRef ref;
  ref.sign = sign;
  ref.reference = params_[0].substr(1);
  const std::span<const std::string_view> all = params_;
  if (sign == '+') {
    if (all.size() >= 2) {
      ref.type = all[1];
      ref.params = all.subspan(2);
    }
  } else {
    ref.params = all.subspan(1);
  }
  return ref;
}

void Message::append_texts(std::span<const std::string_view> pieces, std::span<std::string_view> out) {
  std::string joined;  // copied first: the pieces may be views into text_
  for (const auto piece : pieces) joined.append(piece);
  const char* old = text_.data();
  const std::size_t old_size = text_.size();
  text_.append(joined);
  // Appending may reallocate, so the existing views are shifted before new ones are made.
  rebase(old, old_size);
  std::size_t offset = old_size;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    // Only the sizes of the pieces are read here, since their characters may have been in the old
    // text. With 20 bytes of old text and pieces "ab" and "c", the views start at 20 and 22.
    out[i] = std::string_view(text_.data() + offset, pieces[i].size());
    offset += pieces[i].size();
  }
}

void Message::set_command(std::string_view command) {
  std::string_view out[1];
  append_texts(std::span(&command, 1), out);
  command_ = out[0];
  if (const auto code = numeric_code(command_)) {
    command_id_ = Command::Numeric;
    numeric_ = *code;
  } else {
    command_id_ = lookup_command(command_);
    // Clears the code a previous numeric command may have left.
    numeric_ = 0;
  }
}

void Message::set_params(std::initializer_list<std::string_view> params) {
  SmallVector<std::string_view, 15> out;
  // Fills the list with empty views so that append_texts has one slot to write for each parameter.
  for (std::size_t i = 0; i < params.size(); ++i) out.push_back({});
  append_texts(std::span(params.begin(), params.size()), std::span(out.data(), out.size()));
  // Replaced only after the append, because the given texts may be views of the current
  // parameters.
  params_ = std::move(out);
}

void Message::set_param(std::size_t i, std::string_view value) {
  std::string_view out[1];
  append_texts(std::span(&value, 1), out);
  params_[i] = out[0];
}

bool operator==(const Message& a, const Message& b) {
  // Tags and parameters must match in order as well as content, and the command word is compared
  // with its letter case, so "ping" and "PING" differ even when both give the same command_id.
  const std::span<const Tag> ta = a.tags_, tb = b.tags_;
  const std::span<const std::string_view> pa = a.params_, pb = b.params_;
  return std::equal(ta.begin(), ta.end(), tb.begin(), tb.end()) && a.prefix_ == b.prefix_ &&
         a.command_ == b.command_ && std::equal(pa.begin(), pa.end(), pb.begin(), pb.end());
}

// Gives, for example, tags{a="1", b} user{nick!u@h} command{PRIVMSG} params["#a", "hi"]. Absent
// tags or prefix are left out, and quotes inside values aren't escaped, so the text can't be
// reliably parsed back.
std::string Message::debug_string() const {
  std::string out;
  if (!tags_.empty()) {
    out += "tags{";
    bool first = true;
    for (const Tag& t : tags_) {
      if (!first) out += ", ";
      first = false;
      out += t.key;
      if (t.value) {
        out += "=\"";
        out += *t.value;
        out += '"';
      }
    }
    out += "} ";
  }
  if (prefix_) {
    out += prefix_->kind == Prefix::Kind::Server ? "server{" : "user{";
    out += prefix_->name;
    if (!prefix_->user.empty()) {
      out += '!';
      out += prefix_->user;
    }
    if (!prefix_->host.empty()) {
      out += '@';
      out += prefix_->host;
    }
    out += "} ";
  }
  out += "command{";
  out += command_;
  out += "} params[";
  bool first = true;
  for (const auto p : params_) {
    if (!first) out += ", ";
    first = false;
    out += '"';
    out += p;
    out += '"';
  }
  out += ']';
  return out;
}

std::ostream& operator<<(std::ostream& out, const Message& message) { return out << message.debug_string(); }

}  // namespace kivo_core::irc
