#pragma once
// A session state for benchmarks of the received-line handlers: its writer and event queue are
// never touched, so what the handlers would write or send stays in their LineOutput.

#include "irc/session/session_state.hpp"
#include "runtime/channel.hpp"
#include "runtime/stream.hpp"

#include <boost/asio/io_context.hpp>

#include <utility>

namespace kivo_bench {

struct BenchSession {
  boost::asio::io_context io;
  kivo_core::runtime::WriteHalf writer{nullptr};
  std::pair<kivo_core::runtime::Sender<kivo_core::irc::Event>, kivo_core::runtime::Receiver<kivo_core::irc::Event>>
      events = kivo_core::runtime::channel<kivo_core::irc::Event>(io.get_executor(), 16);
  kivo_core::irc::SessionLimits limits;
  kivo_core::irc::SessionState state{writer, events.first, kivo_core::SharedGeneral(), limits};
};

}  // namespace kivo_bench
