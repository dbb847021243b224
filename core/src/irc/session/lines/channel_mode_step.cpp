// The last part of a channel MODE line: member modes, list changes and the channel's settings.

#include "irc/session/lines/line_handlers.hpp"
#include "irc/session/session_state.hpp"
#include "irc/protocol/text.hpp"

namespace kivo_core::irc {

void channel_mode_step(SessionState& state, const Message& line, const LineValues& values, LineOutput& out) {
  // The parameters as written on the wire: the target, the mode text, its arguments.
  const auto wire = params(line.raw());
  if (wire.empty()) return;
  const std::string channel(wire.front());
  const ModeWords words(wire.data() + 1, wire.size() - 1);
  const auto& modes = state.channel_modes;

  for (auto& change : modes.member_changes(words)) {
    Event event = events::MemberMode{channel, std::move(change.nickname), change.mode, change.granted};
    amend(state.pending_names, state.casemapping, event, state.room());
    out.send(std::move(event));
  }
  for (auto& change : modes.list_changes(words))
    out.send(events::ModeListChanged{channel, change.mode, std::move(change.mask), change.added,
                                     std::string(values.source)});

  const auto key = state.casemapping.fold(channel);
  if (!state.joined_channels.contains(key)) return;
  const auto found = state.channel_settings.find(key);
  ChannelSettings settings = found != state.channel_settings.end() ? found->second : ChannelSettings{};
  const auto before = settings;
  if (!modes.apply_settings(settings, words, false) || settings == before) return;
  auto shown = mode_settings(settings);
  if (state.replace_settings(key, std::move(settings))) out.send(events::ChannelModes{channel, std::move(shown)});
}

}  // namespace kivo_core::irc
