// The JSON form of events. Everything is appended straight into the caller's buffer: the page
// receives every event, so this is on the hot path of a busy channel.

#include "base/json_writer.hpp"
#include "irc/protocol/event.hpp"

namespace kivo_core::irc {

namespace {

using json::ObjectWriter;

// One value under its key, by type.
void put(ObjectWriter& o, std::string_view key, const std::string& v) { o.string(key, v); }
// An exact non-template match wins over the optional template below, so optional strings come here
// and not to append_json.
void put(ObjectWriter& o, std::string_view key, const std::optional<std::string>& v) { o.optional_string(key, v); }
// Text must arrive as std::string: a bare char pointer would convert to bool and choose this
// overload.
void put(ObjectWriter& o, std::string_view key, bool v) { o.boolean(key, v); }
// char32_t is a type of its own, so a mode letter does not fall into the uint32_t overload and
// come out as a number.
void put(ObjectWriter& o, std::string_view key, char32_t v) { json::write_char(o.key(key), v); }
// These three take their widths exactly. A plain int field would be ambiguous among the overloads
// and needs one of its own.
void put(ObjectWriter& o, std::string_view key, std::uint16_t v) { o.unsigned_integer(key, v); }
void put(ObjectWriter& o, std::string_view key, std::uint32_t v) { o.unsigned_integer(key, v); }
void put(ObjectWriter& o, std::string_view key, std::uint64_t v) { o.unsigned_integer(key, v); }
// A missing time is written as null and the key stays, so the set of keys does not depend on the
// values.
void put(ObjectWriter& o, std::string_view key, const std::optional<std::int64_t>& v) {
  if (v) o.integer(key, *v);
  else json::write_null(o.key(key));
}
// Here the name means the mapping type itself; the event kind of the same name lives in the nested
// events namespace. The same holds for Typing on the next line.
void put(ObjectWriter& o, std::string_view key, Casemapping v) { o.string(key, v.token()); }
void put(ObjectWriter& o, std::string_view key, Typing v) { o.string(key, typing_text(v)); }

// Takes records that have their own append_json, such as Member or ModeSupport. o.key writes the
// key and returns the output buffer, to which the record appends its whole value.
template <class R>
  requires requires(const R& r, std::string& out) { append_json(r, out); }
void put(ObjectWriter& o, std::string_view key, const R& record) {
  append_json(record, o.key(key));
}

// Used for optional records such as the mute entry of Support; an absent one becomes null.
template <class R>
void put(ObjectWriter& o, std::string_view key, const std::optional<R>& record) {
  if (record) append_json(*record, o.key(key));
  else json::write_null(o.key(key));
}

// Strings have no append_json of their own here, so this overload takes them ahead of the vector
// template below. An empty list still gets its key.
void put(ObjectWriter& o, std::string_view key, const std::vector<std::string>& list) {
  json::ArrayWriter a(o.key(key));
  for (const std::string& item : list) json::write_string(a.next(), item);
  a.end();
}

template <class R>
void put(ObjectWriter& o, std::string_view key, const std::vector<R>& list) {
  json::ArrayWriter a(o.key(key));
  // next() is called once before each item and supplies the buffer that the item is appended to;
  // end() must follow the last one.
  for (const R& item : list) append_json(item, a.next());
  a.end();
}

// The fields of each kind after "type", in key order. `listed_channels` is never written.
void fields(ObjectWriter&, const events::Connected&) {}
// A kind without fields still needs an overload, or the visitor in append_json would not compile.
// Its JSON is just {"type":"clientCertificateTls12"}.
void fields(ObjectWriter&, const events::ClientCertificateTls12&) {}
// The calls to put set the key order. A field added to the struct but not here compiles without
// complaint and is simply absent from the JSON.
void fields(ObjectWriter& o, const events::UntrustedCertificate& e) {
  put(o, "fingerprint", e.fingerprint);
  put(o, "reason", e.reason);
}
void fields(ObjectWriter& o, const events::Casemapping& e) { put(o, "mapping", e.mapping); }
void fields(ObjectWriter& o, const events::NicknameChanged& e) { put(o, "nickname", e.nickname); }
void fields(ObjectWriter& o, const events::NicknameFailed& e) {
  put(o, "nickname", e.nickname);
  put(o, "reason", e.reason);
}
// system_line("*", "hi") comes out as
// {"type":"message","sender":"*","target":"*","text":"hi","time":null,"msgid":null,"replayed":false}.
void fields(ObjectWriter& o, const events::Message& e) {
  put(o, "sender", e.sender);
  put(o, "target", e.target);
  put(o, "text", e.text);
  put(o, "time", e.time);
  put(o, "msgid", e.msgid);
  put(o, "replayed", e.replayed);
}
// Unlike a message, a notice has no target key, since it belongs to no conversation.
void fields(ObjectWriter& o, const events::Notice& e) {
  put(o, "sender", e.sender);
  put(o, "text", e.text);
  put(o, "time", e.time);
  put(o, "msgid", e.msgid);
  put(o, "replayed", e.replayed);
}
void fields(ObjectWriter& o, const events::Joined& e) { put(o, "channel", e.channel); }
void fields(ObjectWriter& o, const events::JoinFailed& e) {
  put(o, "channel", e.channel);
  put(o, "reason", e.reason);
}
void fields(ObjectWriter& o, const events::PartFailed& e) {
  put(o, "channel", e.channel);
  put(o, "reason", e.reason);
}
void fields(ObjectWriter& o, const events::Left& e) { put(o, "channel", e.channel); }
void fields(ObjectWriter& o, const events::Members& e) {
  put(o, "channel", e.channel);
  put(o, "members", e.members);
}
void fields(ObjectWriter& o, const events::MemberJoined& e) {
  put(o, "channel", e.channel);
  put(o, "member", e.member);
}
void fields(ObjectWriter& o, const events::MemberUpdates& e) { put(o, "updates", e.updates); }
void fields(ObjectWriter& o, const events::MemberLeft& e) {
  put(o, "channel", e.channel);
  put(o, "nickname", e.nickname);
  put(o, "reason", e.reason);
}
void fields(ObjectWriter& o, const events::MemberKicked& e) {
  put(o, "channel", e.channel);
  put(o, "nickname", e.nickname);
  put(o, "by", e.by);
  put(o, "reason", e.reason);
}
// Two quits that differ only in listed_channels compare unequal, yet produce the same JSON.
void fields(ObjectWriter& o, const events::MemberQuit& e) {
  put(o, "nickname", e.nickname);
  put(o, "reason", e.reason);
}
void fields(ObjectWriter& o, const events::Kicked& e) {
  put(o, "channel", e.channel);
  put(o, "by", e.by);
  put(o, "reason", e.reason);
}
void fields(ObjectWriter& o, const events::ChannelMode& e) {
  put(o, "channel", e.channel);
  put(o, "nickname", e.nickname);
  put(o, "change", e.change);
}
// The key is camel case while the member is not; renaming the member must leave the key alone,
// because the page reads it.
void fields(ObjectWriter& o, const events::MemberRenamed& e) {
  put(o, "nickname", e.nickname);
  put(o, "newNickname", e.new_nickname);
}
void fields(ObjectWriter& o, const events::MemberMode& e) {
  put(o, "channel", e.channel);
  put(o, "nickname", e.nickname);
  put(o, "mode", e.mode);
  put(o, "granted", e.granted);
}
// "modes" is a single record here, but a list in ChannelModes below, so the reader must look at
// the type first.
void fields(ObjectWriter& o, const events::Support& e) {
  put(o, "prefixes", e.prefixes);
  put(o, "mute", e.mute);
  put(o, "modes", e.modes);
}
void fields(ObjectWriter& o, const events::ChannelModes& e) {
  put(o, "channel", e.channel);
  put(o, "modes", e.modes);
}
// Written even when there are no entries, which lets an empty list be reported as such.
void fields(ObjectWriter& o, const events::ModeList& e) {
  put(o, "channel", e.channel);
  put(o, "mode", e.mode);
  put(o, "entries", e.entries);
}
void fields(ObjectWriter& o, const events::ModeListChanged& e) {
  put(o, "channel", e.channel);
  put(o, "mode", e.mode);
  put(o, "mask", e.mask);
  put(o, "added", e.added);
  put(o, "by", e.by);
}
void fields(ObjectWriter& o, const events::ServerVersion& e) { put(o, "version", e.version); }
void fields(ObjectWriter& o, const events::Oper& e) { put(o, "oper", e.oper); }
// The code is a JSON number, such as 311, without padding to three digits.
void fields(ObjectWriter& o, const events::Whois& e) {
  put(o, "nickname", e.nickname);
  put(o, "code", e.code);
  put(o, "params", e.params);
}
void fields(ObjectWriter& o, const events::Topic& e) {
  put(o, "channel", e.channel);
  put(o, "topic", e.topic);
}
void fields(ObjectWriter& o, const events::Redacted& e) {
  put(o, "sender", e.sender);
  put(o, "target", e.target);
  put(o, "msgid", e.msgid);
}
void fields(ObjectWriter& o, const events::Typing& e) {
  put(o, "sender", e.sender);
  put(o, "target", e.target);
  put(o, "state", e.state);
}
void fields(ObjectWriter& o, const events::ReadMarker& e) {
  put(o, "target", e.target);
  put(o, "time", e.time);
}
void fields(ObjectWriter& o, const events::BouncerNetworks& e) { put(o, "networks", e.networks); }
void fields(ObjectWriter& o, const events::BouncerNetworkChanged& e) { put(o, "network", e.network); }
void fields(ObjectWriter& o, const events::BouncerNetworkRemoved& e) { put(o, "netid", e.netid); }
void fields(ObjectWriter& o, const events::BouncerBound& e) { put(o, "netid", e.netid); }
// "error" is present in each answer, and is null when the optional holds nothing.
void fields(ObjectWriter& o, const events::BouncerAnswer& e) {
  put(o, "request", e.request);
  put(o, "netid", e.netid);
  put(o, "error", e.error);
}
void fields(ObjectWriter& o, const events::ServerError& e) {
  put(o, "code", e.code);
  put(o, "context", e.context);
  put(o, "text", e.text);
}
void fields(ObjectWriter& o, const events::ConnectionLost& e) { put(o, "reason", e.reason); }
// attempt and delay_seconds differ in width, and each matches its own unsigned overload.
void fields(ObjectWriter& o, const events::Reconnecting& e) {
  put(o, "reason", e.reason);
  put(o, "attempt", e.attempt);
  put(o, "delaySeconds", e.delay_seconds);
}
void fields(ObjectWriter& o, const events::Disconnected& e) { put(o, "reason", e.reason); }

}  // namespace

// Appends without clearing, so whatever the caller already has in the buffer stays in front of the
// object.
void append_json(const Event& event, std::string& out) {
  std::visit(
      [&out](const auto& kind) {
        // The writer and the direct appends below share one buffer, so their order is the order of
        // the output: the tag first, then the fields, then the closing.
        ObjectWriter o(out);
        // Tags are plain identifiers: no escaping needed.
        o.key("type").push_back('"');
        out.append(std::decay_t<decltype(kind)>::tag);
        out.push_back('"');
        // The overload is chosen at compile time for each alternative of the variant. A new kind
        // needs its fields function above this point, since argument-dependent lookup does not
        // reach into the unnamed namespace.
        fields(o, kind);
        // Closes the object, so nothing may be put through the writer after it.
        o.end();
      },
      event.kind);
}

}  // namespace kivo_core::irc
