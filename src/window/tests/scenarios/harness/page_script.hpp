#pragma once
// The helpers every script the harness runs in the page starts with (the object `K`): finding
// nodes as a person sees them (visible text, role and accessible name), reading the log, and
// waiting in the page for a condition (one round trip, woken by DOM changes and by frames).
//
// The page's content-security policy forbids building code from text inside the page, so a
// condition is spliced into the script's source here instead of passed as an argument.

#include <string>
#include <string_view>

namespace kivo_scenarios {

// `body` preceded by the helpers; runs as a synchronous driver script.
[[nodiscard]] std::string with_page_helpers(std::string_view body);

// An asynchronous driver script that waits until the JavaScript expression `condition` (which may
// use K and `arguments[0]`, the script's first argument) is truthy and answers {ok: its value},
// or, after `limit_ms`, {timeout: true, seen: <the value of `diagnosis`>}.
[[nodiscard]] std::string waiting_script(std::string_view condition, std::string_view diagnosis, long limit_ms);

}  // namespace kivo_scenarios
