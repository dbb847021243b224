/*
 * Feeds a PING and then an ERROR to one session: the first only writes a reply, the second ends it
 * with the server's text.
 */
#include "testing/line_fixture.hpp"

#include <gtest/gtest.h>

namespace irc = kivo_core::irc;

namespace {

TEST(Flow, PingIsAnsweredAndErrorEndsTheSession) {
  kivo_testing::LineFixture f;
  f.feed("PING :abc");
  EXPECT_EQ(f.writes(), std::vector<std::string>{"PONG :abc"});
  EXPECT_FALSE(f.output().ended());

  f.feed("ERROR :Closing link");
  ASSERT_TRUE(f.output().ended());
  EXPECT_EQ(f.output().ending()->display(), "The server closed the connection: Closing link");
}

}  // namespace
