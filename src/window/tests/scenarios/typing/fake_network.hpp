#pragma once
// A scripted network for what the loopback InspIRCd cannot show cheaply: a server that offers
// multi-line messages, a channel of thousands of members, a listing of tens of thousands of
// channels. The script registers the window's connection, then follows the scenario's steps;
// lines of the client that the script does not await (WHO, MODE, PING ...) pass by.

#include "testing/fake_irc_server.hpp"

#include <string>
#include <vector>

namespace kivo_scenarios::typing {

using kivo_testing::Step;

// Registration of `nick` on a server listing the capabilities `caps` (names, values allowed) and
// announcing `support` in its 005; every listed capability is acknowledged.
inline std::vector<Step> fake_welcome(const std::string& nick, const std::string& caps, const std::string& support) {
  using namespace kivo_testing;
  std::vector<Step> steps = {expect("CAP LS 302"), expect_eventually("USER *"), send(":fake.test CAP * LS :" + caps)};
  if (!caps.empty()) {
    std::string names;
    for (std::size_t at = 0; at < caps.size();) {
      const std::size_t end = std::min(caps.find(' ', at), caps.size());
      const std::string cap = caps.substr(at, end - at);
      names += (names.empty() ? "" : " ") + cap.substr(0, cap.find('='));
      at = end + 1;
    }
    steps.push_back(expect_match("CAP REQ :*"));
    steps.push_back(send(":fake.test CAP " + nick + " ACK :" + names));
  }
  for (auto step : {expect_eventually("CAP END"), send(":fake.test 001 " + nick + " :Welcome to the fake network"),
                    send(":fake.test 005 " + nick + " " + support + " :are supported by this server"),
                    send(":fake.test 422 " + nick + " :MOTD File is missing")})
    steps.push_back(std::move(step));
  return steps;
}

// Answers the client's join of `channel` with the join, the names (`members`, prefixes
// included; the joining nick first) and their end.
inline std::vector<Step> fake_join(const std::string& nick, const std::string& channel,
                                   const std::vector<std::string>& members) {
  using namespace kivo_testing;
  const std::string head = ":fake.test 353 " + nick + " = " + channel + " :";
  std::string names = head + nick;
  std::string block;
  for (const auto& member : members) {
    if (names.size() + member.size() > 400) {
      block += names + "\r\n";
      names = head + member;
    } else {
      names += " " + member;
    }
  }
  block += names + "\r\n" + ":fake.test 366 " + nick + " " + channel + " :End of /NAMES list.\r\n";
  return {expect_eventually("JOIN " + channel + "*"), send(":" + nick + "!user@fake.test JOIN " + channel), send_raw(block)};
}

inline std::vector<Step> then(std::vector<Step> head, const std::vector<Step>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

}  // namespace kivo_scenarios::typing
