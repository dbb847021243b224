// The key memory of one connection: what each sequence of JOIN requests, confirmations,
// refusals, departures and mode reports leaves behind, compared under the case mapping.
#include "connection/channel_keys.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kivo_core::connection {
namespace {

// One step of a scripted sequence. Only request and modes read text, and only mapping reads
// casemapping; the other kinds use the channel alone or nothing.
struct Op {
  enum Kind { request, drop_pending, drop_all_pending, joined, forget, left, modes, mapping } kind;
  std::string channel;
  std::optional<std::string> text;  // the key of a request, the "k" argument of a mode report
  Casemapping casemapping = Casemapping::rfc1459;
};

// An empty key stands for a JOIN without one. It is still passed as a value, because apply
// dereferences text for a request without checking it.
Op request(std::string c, std::string key) { return {Op::request, std::move(c), std::move(key)}; }
Op joined(std::string c) { return {Op::joined, std::move(c), {}}; }
// Without a value the report has no k at all. An empty string or * means that k is set but the key
// isn't shown, which leads to a different result.
Op modes(std::string c, std::optional<std::string> k) { return {Op::modes, std::move(c), std::move(k)}; }
Op mapping(Casemapping m) { return {Op::mapping, {}, {}, m}; }
Op simple(Op::Kind kind, std::string c = {}) { return {kind, std::move(c), {}}; }

// Turns one step into the matching call. The view passed to modes points into op.text, which lives
// at least until the call returns.
void apply(ChannelKeys& keys, const Op& op) {
  switch (op.kind) {
    case Op::request: keys.request(op.channel, SecretBuffer(*op.text)); break;
    case Op::drop_pending: keys.drop_pending(op.channel); break;
    case Op::drop_all_pending: keys.drop_all_pending(); break;
    case Op::joined: keys.joined(op.channel); break;
    case Op::forget: keys.forget(op.channel); break;
    case Op::left: keys.left(op.channel); break;
    case Op::modes:
      keys.modes(op.channel, op.text ? std::optional<std::string_view>(*op.text) : std::nullopt);
      break;
    case Op::mapping: keys.set_casemapping(op.casemapping); break;
  }
}

// Confirmed pairs as "name=key", looked up by the stored name.
std::vector<std::string> confirmed(const ChannelKeys& keys) {
  std::vector<std::string> out;
  // The lookup goes through key under the current mapping, so if two stored names have merged,
  // both would show the key of the first.
  for (const auto& name : keys.confirmed_channels()) out.push_back(name + "=" + std::string(keys.key(name).view()));
  return out;
}

using Names = std::vector<std::string>;

// Every case starts with an empty memory under the default mapping, which treats [ and { as equal,
// and compares three lists: channels with a confirmed key, channels with a pending request, and
// channels whose latest mode report had k.
TEST(ChannelKeys, SequencesTable) {
  struct Case {
    const char* name;
    std::vector<Op> ops;
    Names confirmed;
    Names pending;
    Names key_mode;
  };
  // A request only waits; joined moves its key to the confirmed ones under the requested spelling,
  // and an empty key removes the old one. A report without k deletes a key only if an earlier
  // report had k: after k1 is joined, * keeps k1 but marks the channel, and the next report
  // without k then removes both. In the last case two names stored apart under ascii become one
  // under rfc1459, so left has to remove every match and not stop at the first.
  const Case cases[] = {
      {"a confirmed request keeps the requested name", {request("#a", "k1"), joined("#A")}, {"#a=k1"}, {}, {}},
      {"an unconfirmed request stays pending", {request("#a", "k1")}, {}, {"#a"}, {}},
      {"a keyless JOIN clears the old key",
       {request("#a", "old"), joined("#a"), request("#a", ""), joined("#a")}, {}, {}, {}},
      {"joined without a request keeps the key", {request("#a", "k1"), joined("#a"), joined("#a")}, {"#a=k1"}, {}, {}},
      {"a second request replaces the first", {request("#a", "k1"), request("#A", "k2"), joined("#a")}, {"#A=k2"}, {}, {}},
      {"a refused JOIN drops only the pending key",
       {request("#a", "k1"), joined("#a"), request("#a", "k2"), simple(Op::drop_pending, "#a")}, {"#a=k1"}, {}, {}},
      {"registration drops every pending key",
       {request("#a", "k1"), request("#b", "k2"), simple(Op::drop_all_pending), joined("#a")}, {}, {}, {}},
      {"forget removes the confirmed key", {request("#a", "k1"), joined("#a"), simple(Op::forget, "#A")}, {}, {}, {}},
      {"a reported key is confirmed", {modes("#a", "sekrit")}, {"#a=sekrit"}, {}, {"#a"}},
      {"a reported key replaces a joined one", {request("#a", "k1"), joined("#a"), modes("#A", "k2")}, {"#A=k2"}, {}, {"#A"}},
      {"a report without k after one with k removes the key", {modes("#a", "sekrit"), modes("#a", std::nullopt)}, {}, {}, {}},
      {"a report without k on a channel never reported with k keeps the key",
       {request("#a", "k1"), joined("#a"), modes("#a", std::nullopt)}, {"#a=k1"}, {}, {}},
      {"a hidden key keeps the joined key", {request("#a", "k1"), joined("#a"), modes("#a", "*")}, {"#a=k1"}, {}, {"#a"}},
      {"an empty key argument keeps the joined key", {request("#a", "k1"), joined("#a"), modes("#a", "")}, {"#a=k1"}, {},
       {"#a"}},
      {"a hidden key, then k gone, removes the joined key",
       {request("#a", "k1"), joined("#a"), modes("#a", "*"), modes("#a", std::nullopt)}, {}, {}, {}},
      {"leaving clears everything of the channel",
       {request("#a", "k1"), joined("#a"), modes("#a", "*"), request("#a", "k2"), simple(Op::left, "#A")}, {}, {}, {}},
      {"leaving one channel keeps the others",
       {request("#a", "k1"), joined("#a"), modes("#b", "kb"), simple(Op::left, "#a")}, {"#b=kb"}, {}, {"#b"}},
      {"under ascii [ and { are different channels",
       {mapping(Casemapping::ascii), request("#x[", "k1"), joined("#x{")}, {}, {"#x["}, {}},
      {"under rfc1459 [ and { are one channel", {request("#x[", "k1"), joined("#x{")}, {"#x[=k1"}, {}, {}},
      {"a mapping change merges two channels and leaving removes both",
       {mapping(Casemapping::ascii), modes("#x[", "k1"), modes("#x{", "k2"), mapping(Casemapping::rfc1459),
        simple(Op::left, "#X{")},
       {}, {}, {}},
  };
  for (const auto& c : cases) {
    ChannelKeys keys;
    // The steps build on each other, so their order is part of the case.
    for (const auto& op : c.ops) apply(keys, op);
    EXPECT_EQ(confirmed(keys), c.confirmed) << c.name;
    EXPECT_EQ(keys.pending_channels(), c.pending) << c.name;
    EXPECT_EQ(keys.key_mode_channels(), c.key_mode) << c.name;
  }
}

TEST(ChannelKeys, LookupsFollowTheLatestMapping) {
  ChannelKeys keys;
  keys.set_casemapping(Casemapping::ascii);
  keys.modes("#x[", "k1");
  // Under ascii this is a second channel beside #x[, so both keys are stored.
  keys.modes("#x{", "k2");
  EXPECT_EQ(keys.key("#x{").view(), "k2");
  // An unknown channel gives an empty key, not an error.
  EXPECT_TRUE(keys.key("#y").empty());
  const std::vector<std::string> names = {"#a", "#x[", "#x{"};
  EXPECT_EQ(keys.position(names, "#X{"), (ChannelKeys::Position{true, 2}));
  // A name that isn't found gives false and the size of the list, here 3, not the place where it
  // would sort in.
  EXPECT_EQ(keys.position(names, "#b"), (ChannelKeys::Position{false, 3}));
  // The stored entries stay as they are; only the comparison changes. #X{ now equals #x[ as well,
  // so the key changes from k2 to k1 and the position from 2 to 1.
  keys.set_casemapping(Casemapping::rfc1459);
  // Merged: the first stored entry answers.
  EXPECT_EQ(keys.key("#X{").view(), "k1");
  EXPECT_EQ(keys.position(names, "#X{"), (ChannelKeys::Position{true, 1}));
  EXPECT_EQ(keys.position(names, "#A"), (ChannelKeys::Position{true, 0}));
}

}  // namespace
}  // namespace kivo_core::connection
