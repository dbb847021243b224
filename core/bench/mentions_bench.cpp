/*
 * Measures how long a matcher takes to go through a whole rule set when the text is meant to hit
 * nothing. The rules are handed to the matcher before the timed loop, so only matching is timed.
 * The same context goes with a Latin and a Cyrillic message, and the benchmark argument picks
 * which.
 */
#include "mentions/matcher.hpp"
#include "mentions/rules.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace kivo_core::mentions;

// Twenty words in four rule groups, two of them case-insensitive and all with scopes to test,
// beside the default nickname rule.
MentionRules twenty_words() {
  MentionRules rules;
  const char* groups[4][5] = {
      {"deploy", "release", "outage", "rollback", "incident"},
      {"kivo", "Kivo Desktop", "build farm", "CI", "nightly"},
      {"review", "merge", "blocker", "regression", "hotfix"},
      {"lunch", "coffee", "standup", "retro", "demo"},
  };
  for (int g = 0; g < 4; ++g) {
    WordRule rule;
    for (const char* w : groups[g]) rule.words.emplace_back(w);
    // Groups 0 and 2 get the flag and 1 and 3 do not, so one run covers both settings.
    rule.case_insensitive = g % 2 == 0;
    rule.include.channels = {"#ops", "#release"};
    rule.exclude.criteria = {Criterion{{"buildbot", "ci-bot"}, {"#kivo"}, "Work"}};
    rules.word_rules.push_back(std::move(rule));
  }
  return rules;
}

// A message that mentions nothing, so every word is tried.
std::string message(bool cyrillic) {
  if (cyrillic) {
    // The literal is broken after \x03 because a hex escape takes in every hex digit that follows,
    // and 04 would become part of it.
    return "\x02Привет\x02 всем, кто сегодня смотрит сборку: \x03" "04,01 всё\x03 зелёное, подробности на "
           "https://example.org/builds/12345 и в канале позже.";
  }
  return "\x02hey\x02 folks, the \x03" "04,01nightly-ish\x03 builds look green today; details at "
         "https://example.org/builds/12345 and more notes later in the thread, thanks!";
}

void BM_IsMention(benchmark::State& state) {
  const MentionMatcher matcher(twenty_words());
  const std::string text = message(state.range(0) != 0);
  const MatchContext context{"Home", "#kivo", "alice", "nick", kivo_core::Casemapping::rfc1459};
  for (auto _ : state) {
    bool hit = matcher.matches(context, text);
    benchmark::DoNotOptimize(hit);
  }
  state.SetLabel(state.range(0) != 0 ? "cyrillic" : "latin");
}
BENCHMARK(BM_IsMention)->Arg(0)->Arg(1);

}  // namespace
