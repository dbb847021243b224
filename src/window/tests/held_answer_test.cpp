// Answers the page waits long for: a long-polled call answered after the page and the engine
// have been idle for a while, with other calls made meanwhile. The engine makes the context of
// each message's value and lets go of it when it has gone unused; the window must keep nothing
// of it past the message, or the last reference ends up the window's and its release tears a
// script machine down under the engine.

#include "harness.hpp"

#include "lib/awaitable_fwd.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

namespace kivo_window_testing {
namespace {

using kivo_desktop::window::MapAssetSource;
using kivo_desktop::window::ServedAsset;

// How long the next held call waits before it answers, in milliseconds; below zero, a length of
// 0-40 s that changes from call to call.
std::atomic<long> hold_ms{0};

// A call that answers after `hold_ms`, from a runtime thread, as the feed answers a long poll.
kivo_core::lib::Awaitable<kivo_desktop::Answer> held_call(kivo_desktop::Args, kivo_desktop::App&) {
  static std::atomic<unsigned> calls{1};
  const long ms = hold_ms.load() >= 0 ? hold_ms.load() : static_cast<long>((calls++ * 7919U) % 40000U);
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  timer.expires_after(std::chrono::milliseconds(ms));
  co_await timer.async_wait(boost::asio::use_awaitable);
  co_return std::string("\"held\"");
}

std::shared_ptr<const kivo_desktop::window::AssetSource> plain_page() {
  return std::make_shared<MapAssetSource>(std::map<std::string, ServedAsset, std::less<>>{
      {"/index.html", html("<!doctype html><html><head></head><body><div id=\"app\">kivo</div></body></html>")}});
}

kivo_desktop::Registry holding_registry() {
  kivo_desktop::Registry registry = kivo_desktop::program_registry();
  registry.async("autoconnect", held_call);
  return registry;
}

// The engine's contexts of the messages the page sent, watched from the moment each message is
// emitted (before any handler runs) to the moment the context is finalised.
struct MessageContexts {
  JSCContext* last = nullptr;
  std::set<JSCContext*> watched;
  std::set<JSCContext*> finalised;
  gulong hook = 0;
  guint signal = 0;

  explicit MessageContexts(WebKitWebView* view) {
    signal = g_signal_lookup("script-message-with-reply-received", G_OBJECT_TYPE(webkit_web_view_get_user_content_manager(view)));
    hook = g_signal_add_emission_hook(
        signal, 0,
        +[](GSignalInvocationHint*, guint count, const GValue* params, gpointer data) -> gboolean {
          auto* self = static_cast<MessageContexts*>(data);
          if (count < 2) return TRUE;
          auto* message = JSC_VALUE(g_value_get_object(&params[1]));
          JSCContext* context = jsc_value_get_context(message);
          self->last = context;
          if (self->watched.insert(context).second) {
            g_object_weak_ref(G_OBJECT(context), on_finalised, self);
          }
          return TRUE;
        },
        this, nullptr);
  }
  ~MessageContexts() {
    g_signal_remove_emission_hook(signal, hook);
    for (JSCContext* context : watched) {
      if (finalised.count(context) == 0) {
        g_object_weak_unref(G_OBJECT(context), on_finalised, this);
      }
    }
  }
  MessageContexts(const MessageContexts&) = delete;

  static void on_finalised(gpointer watcher, GObject* gone) {
    static_cast<MessageContexts*>(watcher)->finalised.insert(reinterpret_cast<JSCContext*>(gone));
  }

  MessageContexts& operator=(const MessageContexts&) = delete;
};

// Starts held call `n` in the page; its outcome lands in `window.held[n]`.
void start_held(LiveWindow& live, int n) {
  const std::string slot = "window.held[" + std::to_string(n) + "]";
  live.eval("window.held = window.held || {}; " + slot + " = 'waiting';"
            "window.__kivo.invoke('autoconnect').then((a) => { " + slot + " = a; },"
            " (e) => { " + slot + " = 'refused ' + e; });"
            "return true;");
}

std::string held_outcome(LiveWindow& live, int n) {
  return live.eval("return (window.held || {})[" + std::to_string(n) + "];");
}

class HeldAnswer : public ::testing::TestWithParam<bool> {};

// The call is held across an idle gap longer than any the engine keeps its context for unused:
// the engine lets the context go meanwhile, the next call gets a new one, and the held answer
// still arrives. KIVO_HELD_ROUNDS repeats it (a soak by hand).
TEST_P(HeldAnswer, ACallHeldWhileTheEngineReplacesItsContextIsAnsweredAndKeepsNothingOfIt) {
  LiveWindow live(plain_page(), holding_registry(), GetParam());
  ASSERT_TRUE(live.loaded());
  MessageContexts contexts(live.view());
  const char* rounds_text = std::getenv("KIVO_HELD_ROUNDS");
  const int rounds = rounds_text != nullptr ? std::max(1, std::atoi(rounds_text)) : 1;
  hold_ms = 26000;
  for (int round = 0; round < rounds; ++round) {
    start_held(live, round);
    JSCContext* held_context = contexts.last;
    ASSERT_NE(held_context, nullptr);
    // Nothing asked of the page for 22 s: the engine drops a context unused for 10 s, looking
    // every 10 s.
    run_until([] { return false; }, 22s);
    EXPECT_EQ(held_outcome(live, round), "\"waiting\"");
    EXPECT_EQ(contexts.finalised.count(held_context), 1U)
        << "round " << round << ": the context of the held call's message outlived the engine's use of it";
    EXPECT_EQ(live.eval("return await window.__kivo.invoke('about').then((a) => a.version);"), "\"2.0.0\"");
    EXPECT_NE(contexts.last, held_context);
    EXPECT_TRUE(run_until([&] { return held_outcome(live, round) == "\"held\""; }, 15s))
        << "round " << round << ": " << held_outcome(live, round);
  }
}

// By hand (KIVO_HELD_SECONDS=N): the page's own workload for N seconds, bursts of calls separated
// by idle gaps of 0-30 s, each burst with held calls of 0-40 s beside quick ones.
TEST_P(HeldAnswer, SoakOfBurstsAndIdleGaps) {
  const char* seconds_text = std::getenv("KIVO_HELD_SECONDS");
  if (seconds_text == nullptr) GTEST_SKIP() << "a soak run by hand: KIVO_HELD_SECONDS=N";
  const int seconds = std::atoi(seconds_text);
  LiveWindow live(plain_page(), holding_registry(), GetParam());
  ASSERT_TRUE(live.loaded());
  hold_ms = -1;
  const std::string workload = R"js(
    const end = performance.now() + )js" + std::to_string(seconds) + R"js( * 1000;
    const seen = { bursts: 0, held: 0, answered: 0, failed: [] };
    const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
    let seed = 7;
    const random = () => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed / 2147483648; };
    const pending = [];
    const call = (name) => pending.push(window.__kivo.invoke(name).then(
        () => { seen.answered++; }, (e) => { seen.failed.push(String(e)); }));
    while (performance.now() < end) {
      seen.bursts++;
      for (let i = Math.floor(random() * 20); i >= 0; i--) call('about');
      if (random() < 0.6) { seen.held++; call('autoconnect'); }
      await sleep(Math.floor(random() * 30000));
    }
    await Promise.all(pending);
    return seen;)js";
  const std::string seen = live.eval(workload, std::chrono::seconds(seconds + 90));
  std::printf("%s\n", seen.c_str());
  EXPECT_NE(seen.find("\"failed\":[]"), std::string::npos) << seen;
}

INSTANTIATE_TEST_SUITE_P(Window, HeldAnswer, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("UnderAutomation") : std::string("Plain");
                         });

}  // namespace
}  // namespace kivo_window_testing
