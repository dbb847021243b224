#include "websocket/path.hpp"
#include "websocket/refused.hpp"
#include "websocket/upgrade.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using kivo_core::websocket::Refused;
using kivo_core::websocket::valid_path;

TEST(WebSocketPath, Rules) {
  struct Case {
    std::string path;
    bool valid;
  };
  const Case cases[] = {
      {"/", true},
      {"/irc?x=1", true},
      {"/a/b;c=d@e!$&'()*+,:=~_-.", true},
      {"/caf\xC3\xA9?q=\xE2\x82\xAC", true},  // non-ASCII characters in both parts
      {"/a\"b", true},                          // a double quote is a path byte ...
      {"/a?b\"c", false},                       // ... but not a query byte
      {"/a`b", false},                          // a grave accent is a query byte only
      {"/a?b`c", true},
      {"/a?b?c/d", true},  // "?" again inside the query
      {"", false},
      {"irc", false},
      {"/a b", false},
      {"/a?b c", false},
      {"/a#b", false},
      {"/a?b#c", false},
      {"/a<b", false},
      {"/a>b", false},
      {"/a?<", false},
      {"/a\tb", false},
      {"/a\x7F", false},
      {"/a?\x7F", false},
      {"/a\\b", true},
      {"/a{b}|", true},
      {"/a{b}?|{}", true},
      {"/\xC3", false},  // a broken UTF-8 sequence is not a character
      {"/" + std::string(2047, 'a'), true},
      {"/" + std::string(2048, 'a'), false},
  };
  for (const Case& c : cases) EXPECT_EQ(valid_path(c.path), c.valid) << '"' << c.path.substr(0, 40) << '"';
}

TEST(WebSocketUrl, SchemeHostPortPath) {
  using kivo_core::websocket::url;
  EXPECT_EQ(url("::1", 8097, "/", true), "wss://[::1]:8097/");
  EXPECT_EQ(url("irc.example.org", 80, "/irc?x=1", false), "ws://irc.example.org:80/irc?x=1");
  EXPECT_EQ(url("127.0.0.1", 65535, "/", false), "ws://127.0.0.1:65535/");
}

TEST(WebSocketRefused, TextsAndClasses) {
  struct Case {
    Refused refused;
    bool final;
    std::string text;
  };
  const Case cases[] = {
      {Refused::status(404), true, "The server refused the WebSocket connection (HTTP 404)."},
      {Refused::status(300), true, "The server refused the WebSocket connection (HTTP 300)."},
      {Refused::status(499), true, "The server refused the WebSocket connection (HTTP 499)."},
      {Refused::status(408), false, "The server refused the WebSocket connection (HTTP 408)."},
      {Refused::status(429), false, "The server refused the WebSocket connection (HTTP 429)."},
      {Refused::status(503), false, "The server refused the WebSocket connection (HTTP 503)."},
      {Refused::status(200), false, "The server refused the WebSocket connection (HTTP 200)."},
      {Refused::status(299), false, "The server refused the WebSocket connection (HTTP 299)."},
      {Refused::status(500), false, "The server refused the WebSocket connection (HTTP 500)."},
      {Refused::subprotocol(), true,
       "The server does not offer IRC over WebSocket (no IRCv3 subprotocol accepted)."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.refused.is_final(), c.final) << c.text;
    EXPECT_EQ(c.refused.display(), c.text);
    const kivo_core::websocket::UpgradeError error(c.refused);
    EXPECT_EQ(error.is_final(), c.final);
    EXPECT_EQ(error.display(), c.text);
  }
}

}  // namespace
