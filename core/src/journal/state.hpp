#pragma once
// What the page knows about one live connection: the state it renders. Written to JSON (inside a
// snapshot) and never read back.

#include "casemapping.hpp"
#include "irc/protocol/records.hpp"
#include "journal/shared_list.hpp"

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo_core::journal {

enum class ConnectionStatus : std::uint8_t { connecting, connected, reconnecting, disconnected };

// "connecting", "connected", "reconnecting" or "disconnected".
[[nodiscard]] std::string_view status_text(ConnectionStatus status);

// The server certificate that was not trusted, as the session reported it.
struct UntrustedCertificate {
  std::string fingerprint;
  std::string reason;
  friend bool operator==(const UntrustedCertificate&, const UntrustedCertificate&) = default;
};

// One joined channel.
struct ChannelState {
  std::string name;   // as the joined event that created the entry gave it
  std::string topic;  // "" until a topic arrives
  SharedList<irc::Member> members;  // copies share it until changed
  std::vector<irc::ModeSetting> modes;
  friend bool operator==(const ChannelState&, const ChannelState&) = default;
};

struct ConnectionState {
  ConnectionStatus status = ConnectionStatus::connecting;
  std::uint64_t generation = 1;  // one more at every reconnection
  std::string nickname;
  std::vector<std::string> joined;  // no two equal after folding
  std::vector<ChannelState> channels;
  Casemapping casemapping;
  std::vector<irc::PrefixMode> prefixes = irc::PrefixMode::defaults();
  std::optional<irc::Mute> mute;
  irc::ModeSupport mode_support;
  bool oper = false;
  std::string server_version;
  std::optional<std::string> reason;  // of the last loss, reconnection or disconnection
  bool client_certificate_tls12 = false;
  std::optional<UntrustedCertificate> untrusted_certificate;

  // The state of a new connection: the saved nickname and the stored case mapping, everything
  // else at its default.
  [[nodiscard]] static ConnectionState initial(std::string nickname, Casemapping casemapping);

  friend bool operator==(const ConnectionState&, const ConnectionState&) = default;
};

// Each appends the record's compact JSON object, every key present, to `out`.
void append_json(const UntrustedCertificate& r, std::string& out);
void append_json(const ChannelState& r, std::string& out);
void append_json(const ConnectionState& r, std::string& out);

// Printers for test failures: the JSON form.
std::ostream& operator<<(std::ostream& os, ConnectionStatus status);
std::ostream& operator<<(std::ostream& os, const ChannelState& r);
std::ostream& operator<<(std::ostream& os, const ConnectionState& r);

}  // namespace kivo_core::journal
