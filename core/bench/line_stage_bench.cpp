// The per-line stage for one ordinary channel message with the usual tags: tags read, time
// parsed, message id taken, ignore list checked, replay decided.

#include "general/shared_general.hpp"
#include "ignore/ignore_list.hpp"
#include "irc/session/lines/line_handlers.hpp"
#include "irc/session/session_state.hpp"
#include "runtime/channel.hpp"
#include "runtime/stream.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>

#include <memory>
#include <stdexcept>
#include <utility>

namespace {

namespace irc = kivo_core::irc;
namespace runtime = kivo_core::runtime;

// A transport that is never used: the stage writes nothing.
class NullStream final : public runtime::StreamImpl {
 public:
  explicit NullStream(boost::asio::any_io_executor executor) : executor_(std::move(executor)) {}
  boost::asio::any_io_executor executor() override { return executor_; }
  void async_read_some(boost::asio::mutable_buffer, runtime::IoHandler) override {}
  void async_write_some(boost::asio::const_buffer, runtime::IoHandler) override {}
  void async_shutdown(runtime::DoneHandler) override {}
  void close() noexcept override {}

 private:
  boost::asio::any_io_executor executor_;
};

void BM_PerLineStage(benchmark::State& bench) {
  boost::asio::io_context io;
  auto halves = runtime::Stream(std::make_unique<NullStream>(io.get_executor())).split();
  auto events = runtime::channel<irc::Event>(io.get_executor(), 256);
  irc::SessionLimits limits;
  irc::SessionState state(halves.second, events.first, kivo_core::SharedGeneral(), limits);
  state.nickname = "me";
  state.registered = true;
  state.welcome_time = 1'700'000'000'000;
  state.ignores = std::make_shared<kivo_core::IgnoreList>();
  state.ignores->set({{"spammer", ""}, {"troll", "#other"}, {"noisy", "#kivo"}});

  auto parsed = irc::Message::parse(
      "@account=alice;msgid=Mh3sd9XkQ2yDq8Tt1mN4;time=2024-03-17T12:34:56.789Z "
      ":alice!~alice@user/alice PRIVMSG #kivo :has anyone tried the new build yet?");
  if (!parsed) throw std::runtime_error("unparsable benchmark line");
  // A live channel message leaves the line and the session state as they were, so the same
  // line serves every round.
  irc::Message line = std::move(*parsed);
  irc::LineOutput out;
  for (auto _ : bench) {
    irc::LineValues values;
    values.now_ms = 1'710'678'896'789;
    const bool goes_on = irc::line_stage(state, line, values, out);
    benchmark::DoNotOptimize(goes_on);
    benchmark::DoNotOptimize(values);
  }
  bench.SetItemsProcessed(static_cast<std::int64_t>(bench.iterations()));
}
BENCHMARK(BM_PerLineStage);

}  // namespace
