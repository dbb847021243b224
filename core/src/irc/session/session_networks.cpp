// The bouncer network requests of a session handle: the attribute text and the ADDNETWORK,
// CHANGENETWORK and other bouncer lines, each sent only when the server manages networks.

#include "irc/protocol/bouncer_networks.hpp"
#include "irc/session/registration.hpp"
#include "irc/session/session.hpp"
#include "irc/protocol/text.hpp"

#include <initializer_list>

namespace kivo_core::irc {

namespace {

// The pieces joined in one self-erasing line, its room reserved first.
SecretBuffer request_line(std::initializer_list<std::string_view> pieces) {
  // The total is measured first so that appending the pieces does not outgrow the reserved room
  // and move secret text part way through.
  std::size_t size = 0;
  for (const std::string_view piece : pieces) size += piece.size();
  SecretBuffer line;
  line.reserve(size);
  for (const std::string_view piece : pieces) line.append(piece);
  return line;
}

Result<SecretBuffer, TextError> add_network_line(const Result<SecretBuffer, TextError>& attributes) {
  // A failed attribute text passes through unchanged, so the caller needs only one check for both
  // steps.
  if (!attributes) return attributes.error();
  return request_line({"BOUNCER ADDNETWORK ", attributes->view()});
}

Result<SecretBuffer, TextError> change_network_line(std::string_view netid,
                                                    const Result<SecretBuffer, TextError>& attributes) {
  if (!attributes) return attributes.error();
  // With netid "42" and attributes "name=x" the line reads "BOUNCER CHANGENETWORK 42 name=x"; the
  // final CR LF is not part of it.
  return request_line({"BOUNCER CHANGENETWORK ", netid, " ", attributes->view()});
}

}  // namespace

Result<SecretBuffer, TextError> Session::network_attributes(const NetworkSettings& settings,
                                                            const std::optional<ServerPassword>& password,
                                                            bool include_empty) const {
  // The `irc::` qualifier is needed because this member hides the free function of the same name.
  // An absent password is passed as a null pointer, and the pointer is borrowed from the caller's
  // optional.
  return irc::network_attributes(settings, password ? &*password : nullptr, include_empty, tls_);
}

// An Asio awaitable does not run until it is awaited, so the referenced settings and password must
// stay alive until then.
boost::asio::awaitable<Result<void, TextError>> Session::add_network(const NetworkSettings& settings,
                                                                     const std::optional<ServerPassword>& password) {
  auto line = add_network_line(network_attributes(settings, password, false));
  if (!line) co_return line.error();
  co_return co_await send_network_request(std::move(*line));
}

boost::asio::awaitable<Result<void, TextError>> Session::change_network(
    std::string_view netid, const NetworkSettings& settings, const std::optional<ServerPassword>& password) {
  // The network id is checked before any text is built, and the line uses the checked result
  // rather than the argument. Either failure returns before anything is sent.
  auto checked = valid_netid(netid);
  if (!checked) co_return checked.error();
  auto line = change_network_line(*checked, network_attributes(settings, password, true));
  if (!line) co_return line.error();
  co_return co_await send_network_request(std::move(*line));
}

// Taking the buffer by value keeps it in this coroutine's frame, so the view handed on stays valid
// until the awaited send has finished.
boost::asio::awaitable<Result<void, TextError>> Session::send_network_request(SecretBuffer line) {
  co_return co_await send_requiring(line.view(), bouncer_networks_cap, networks_unsupported);
}

}  // namespace kivo_core::irc
