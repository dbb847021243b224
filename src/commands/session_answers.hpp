#pragma once
// The answer of a session command whose line was written: null, or the session's sentence.

#include "dispatch/answer.hpp"

namespace kivo_desktop::commands {

template <class Ack>
[[nodiscard]] Answer written_or_refused(const Ack& ack) {
  if (!ack) return ack.error();
  return answer_null();
}

}  // namespace kivo_desktop::commands
