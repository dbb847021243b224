#include "window/external_link.hpp"

namespace kivo_desktop::window {

namespace {

bool starts_with_folded(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

bool is_external_link(std::string_view url) {
  // Control characters and spaces never belong in a URL handed to another program.
  for (const char c : url) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
  }
  std::string_view rest;
  if (starts_with_folded(url, "https://")) {
    rest = url.substr(8);
  } else if (starts_with_folded(url, "http://")) {
    rest = url.substr(7);
  } else {
    return false;
  }
  return !rest.empty() && rest.front() != '/';  // a host must follow
}

}  // namespace kivo_desktop::window
