#pragma once
// What a session reports: one `Event` per thing it learns, and one at its end. The JSON form of
// an event is what the page receives, so the kinds, their "type" tags, keys and key order are
// fixed.

#include "casemapping.hpp"
#include "irc/protocol/records.hpp"

#include <concepts>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace kivo_core::irc {

// One struct per kind: its fields in JSON key order, and its "type" tag.
namespace events {

struct Connected {
  static constexpr std::string_view tag = "connected";
  friend bool operator==(const Connected&, const Connected&) = default;
};
struct ClientCertificateTls12 {
  static constexpr std::string_view tag = "clientCertificateTls12";
  friend bool operator==(const ClientCertificateTls12&, const ClientCertificateTls12&) = default;
};
// The server certificate was refused; the session ends.
struct UntrustedCertificate {
  static constexpr std::string_view tag = "untrustedCertificate";
  std::string fingerprint;
  std::string reason;
  friend bool operator==(const UntrustedCertificate&, const UntrustedCertificate&) = default;
};
struct Casemapping {
  static constexpr std::string_view tag = "casemapping";
  kivo_core::Casemapping mapping;
  friend bool operator==(const Casemapping&, const Casemapping&) = default;
};
struct NicknameChanged {
  static constexpr std::string_view tag = "nicknameChanged";
  std::string nickname;
  friend bool operator==(const NicknameChanged&, const NicknameChanged&) = default;
};
struct NicknameFailed {
  static constexpr std::string_view tag = "nicknameFailed";
  std::string nickname;
  std::string reason;
  friend bool operator==(const NicknameFailed&, const NicknameFailed&) = default;
};
// A line in a conversation. Local lines have sender "*" and no time (see system_line).
struct Message {
  static constexpr std::string_view tag = "message";
  std::string sender;
  std::string target;
  std::string text;
  std::optional<std::int64_t> time;
  std::optional<std::string> msgid;
  bool replayed = false;
  friend bool operator==(const Message&, const Message&) = default;
};
// A NOTICE that is not shown in a conversation.
struct Notice {
  static constexpr std::string_view tag = "notice";
  std::string sender;
  std::string text;
  std::optional<std::int64_t> time;
  std::optional<std::string> msgid;
  bool replayed = false;
  friend bool operator==(const Notice&, const Notice&) = default;
};
struct Joined {
  static constexpr std::string_view tag = "joined";
  std::string channel;
  friend bool operator==(const Joined&, const Joined&) = default;
};
struct JoinFailed {
  static constexpr std::string_view tag = "joinFailed";
  std::string channel;
  std::string reason;
  friend bool operator==(const JoinFailed&, const JoinFailed&) = default;
};
struct PartFailed {
  static constexpr std::string_view tag = "partFailed";
  std::string channel;
  std::string reason;
  friend bool operator==(const PartFailed&, const PartFailed&) = default;
};
struct Left {
  static constexpr std::string_view tag = "left";
  std::string channel;
  friend bool operator==(const Left&, const Left&) = default;
};
struct Members {
  static constexpr std::string_view tag = "members";
  std::string channel;
  std::vector<Member> members;
  friend bool operator==(const Members&, const Members&) = default;
};
struct MemberJoined {
  static constexpr std::string_view tag = "memberJoined";
  std::string channel;
  Member member;
  friend bool operator==(const MemberJoined&, const MemberJoined&) = default;
};
struct MemberUpdates {
  static constexpr std::string_view tag = "memberUpdates";
  std::vector<MemberUpdate> updates;
  friend bool operator==(const MemberUpdates&, const MemberUpdates&) = default;
};
struct MemberLeft {
  static constexpr std::string_view tag = "memberLeft";
  std::string channel;
  std::string nickname;
  std::string reason;
  friend bool operator==(const MemberLeft&, const MemberLeft&) = default;
};
struct MemberKicked {
  static constexpr std::string_view tag = "memberKicked";
  std::string channel;
  std::string nickname;
  std::string by;
  std::string reason;
  friend bool operator==(const MemberKicked&, const MemberKicked&) = default;
};
// `listed_channels` (the channels the user was listed in) is for the journal, never written.
struct MemberQuit {
  static constexpr std::string_view tag = "memberQuit";
  std::string nickname;
  std::string reason;
  std::vector<std::string> listed_channels;
  friend bool operator==(const MemberQuit&, const MemberQuit&) = default;
};
struct Kicked {
  static constexpr std::string_view tag = "kicked";
  std::string channel;
  std::string by;
  std::string reason;
  friend bool operator==(const Kicked&, const Kicked&) = default;
};
// A MODE on a channel: `nickname` set it, `change` is the mode text.
struct ChannelMode {
  static constexpr std::string_view tag = "channelMode";
  std::string channel;
  std::string nickname;
  std::string change;
  friend bool operator==(const ChannelMode&, const ChannelMode&) = default;
};
// `listed_channels` (the channels the user was listed in) is for the journal, never written.
struct MemberRenamed {
  static constexpr std::string_view tag = "memberRenamed";
  std::string nickname;
  std::string new_nickname;
  std::vector<std::string> listed_channels;
  friend bool operator==(const MemberRenamed&, const MemberRenamed&) = default;
};
// A prefix mode of a member was given (`granted`) or taken.
struct MemberMode {
  static constexpr std::string_view tag = "memberMode";
  std::string channel;
  std::string nickname;
  char32_t mode = 0;
  bool granted = false;
  friend bool operator==(const MemberMode&, const MemberMode&) = default;
};
struct Support {
  static constexpr std::string_view tag = "support";
  std::vector<PrefixMode> prefixes;
  std::optional<Mute> mute;
  ModeSupport modes;
  friend bool operator==(const Support&, const Support&) = default;
};
struct ChannelModes {
  static constexpr std::string_view tag = "channelModes";
  std::string channel;
  std::vector<ModeSetting> modes;
  friend bool operator==(const ChannelModes&, const ChannelModes&) = default;
};
struct ModeList {
  static constexpr std::string_view tag = "modeList";
  std::string channel;
  char32_t mode = 0;
  std::vector<ModeListEntry> entries;
  friend bool operator==(const ModeList&, const ModeList&) = default;
};
struct ModeListChanged {
  static constexpr std::string_view tag = "modeListChanged";
  std::string channel;
  char32_t mode = 0;
  std::string mask;
  bool added = false;
  std::string by;
  friend bool operator==(const ModeListChanged&, const ModeListChanged&) = default;
};
struct ServerVersion {
  static constexpr std::string_view tag = "serverVersion";
  std::string version;
  friend bool operator==(const ServerVersion&, const ServerVersion&) = default;
};
struct Oper {
  static constexpr std::string_view tag = "oper";
  bool oper = false;
  friend bool operator==(const Oper&, const Oper&) = default;
};
// One WHOIS reply line.
struct Whois {
  static constexpr std::string_view tag = "whois";
  std::string nickname;
  std::uint16_t code = 0;
  std::vector<std::string> params;
  friend bool operator==(const Whois&, const Whois&) = default;
};
struct Topic {
  static constexpr std::string_view tag = "topic";
  std::string channel;
  std::string topic;
  friend bool operator==(const Topic&, const Topic&) = default;
};
struct Redacted {
  static constexpr std::string_view tag = "redacted";
  std::string sender;
  std::string target;
  std::string msgid;
  friend bool operator==(const Redacted&, const Redacted&) = default;
};
struct Typing {
  static constexpr std::string_view tag = "typing";
  std::string sender;
  std::string target;
  irc::Typing state = irc::Typing::active;
  friend bool operator==(const Typing&, const Typing&) = default;
};
struct ReadMarker {
  static constexpr std::string_view tag = "readMarker";
  std::string target;
  std::optional<std::int64_t> time;
  friend bool operator==(const ReadMarker&, const ReadMarker&) = default;
};
struct BouncerNetworks {
  static constexpr std::string_view tag = "bouncerNetworks";
  std::vector<BouncerNetwork> networks;
  friend bool operator==(const BouncerNetworks&, const BouncerNetworks&) = default;
};
struct BouncerNetworkChanged {
  static constexpr std::string_view tag = "bouncerNetworkChanged";
  BouncerNetwork network;
  friend bool operator==(const BouncerNetworkChanged&, const BouncerNetworkChanged&) = default;
};
struct BouncerNetworkRemoved {
  static constexpr std::string_view tag = "bouncerNetworkRemoved";
  std::string netid;
  friend bool operator==(const BouncerNetworkRemoved&, const BouncerNetworkRemoved&) = default;
};
struct BouncerBound {
  static constexpr std::string_view tag = "bouncerBound";
  std::string netid;
  friend bool operator==(const BouncerBound&, const BouncerBound&) = default;
};
struct BouncerAnswer {
  static constexpr std::string_view tag = "bouncerAnswer";
  std::string request;
  std::string netid;
  std::optional<std::string> error;
  friend bool operator==(const BouncerAnswer&, const BouncerAnswer&) = default;
};
struct ServerError {
  static constexpr std::string_view tag = "serverError";
  std::uint16_t code = 0;
  std::string context;
  std::string text;
  friend bool operator==(const ServerError&, const ServerError&) = default;
};
// The session ended; the connection may reconnect.
struct ConnectionLost {
  static constexpr std::string_view tag = "connectionLost";
  std::string reason;
  friend bool operator==(const ConnectionLost&, const ConnectionLost&) = default;
};
// Made by the connection between attempts, never by a session.
struct Reconnecting {
  static constexpr std::string_view tag = "reconnecting";
  std::string reason;
  std::uint32_t attempt = 0;
  std::uint64_t delay_seconds = 0;
  friend bool operator==(const Reconnecting&, const Reconnecting&) = default;
};
// The session ended for good, or on request.
struct Disconnected {
  static constexpr std::string_view tag = "disconnected";
  std::string reason;
  friend bool operator==(const Disconnected&, const Disconnected&) = default;
};

}  // namespace events

struct Event {
  using Kind = std::variant<
    events::Connected,
    events::ClientCertificateTls12,
    events::UntrustedCertificate,
    events::Casemapping,
    events::NicknameChanged,
    events::NicknameFailed,
    events::Message,
    events::Notice,
    events::Joined,
    events::JoinFailed,
    events::PartFailed,
    events::Left,
    events::Members,
    events::MemberJoined,
    events::MemberUpdates,
    events::MemberLeft,
    events::MemberKicked,
    events::MemberQuit,
    events::Kicked,
    events::ChannelMode,
    events::MemberRenamed,
    events::MemberMode,
    events::Support,
    events::ChannelModes,
    events::ModeList,
    events::ModeListChanged,
    events::ServerVersion,
    events::Oper,
    events::Whois,
    events::Topic,
    events::Redacted,
    events::Typing,
    events::ReadMarker,
    events::BouncerNetworks,
    events::BouncerNetworkChanged,
    events::BouncerNetworkRemoved,
    events::BouncerBound,
    events::BouncerAnswer,
    events::ServerError,
    events::ConnectionLost,
    events::Reconnecting,
    events::Disconnected>;

  Kind kind;

  Event() = default;  // "connected"
  template <class K>
    requires(!std::same_as<std::remove_cvref_t<K>, Event> && std::is_constructible_v<Kind, K &&>)
  Event(K&& k) : kind(std::forward<K>(k)) {}  // NOLINT(google-explicit-constructor)

  template <class K>
  [[nodiscard]] bool holds() const { return std::holds_alternative<K>(kind); }
  template <class K>
  [[nodiscard]] const K* get_if() const { return std::get_if<K>(&kind); }
  template <class K>
  [[nodiscard]] K* get_if() { return std::get_if<K>(&kind); }

  friend bool operator==(const Event&, const Event&) = default;
};

// The "type" tag of an event ("message", "memberQuit" ...).
[[nodiscard]] std::string_view type_tag(const Event& event);

// A locally generated line shown in conversation `target` ("*" is the server console): a
// "message" with sender "*", no time, no message id, not replayed.
[[nodiscard]] Event system_line(std::string target, std::string line);

// Appends the compact JSON object of `event` to `out`.
void append_json(const Event& event, std::string& out);

// Prints the JSON form, followed by `listed_channels` where the kind has them.
std::ostream& operator<<(std::ostream& os, const Event& event);

}  // namespace kivo_core::irc
