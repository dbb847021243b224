#pragma once
// The updater settings compiled into the program: where the release feed lives and the key
// every release must be signed with. Both are public values, not secrets.

#include <string_view>

namespace kivo_desktop::update {

// The release feed on the maker's update host. The host here is a placeholder under the
// reserved ".example" domain: a release build puts the maker's own update host in its place.
inline constexpr std::string_view kUpdateEndpoint = "https://updates.kivo.example/stable/latest.json";

// The minisign public key (the public-key file, Base64) that every release must be signed with.
// A placeholder: its secret half was never kept, so nothing verifies against it until the maker
// puts the public half of their own key pair here.
inline constexpr std::string_view kUpdatePublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNzg3MTI4NjlGN0QyOTZFNApSV1RrbHRMM2FTaHhlSXVsMjdCTjM3d0VoTHY2RVhZT3U3eXBicnlQdzNzOTVVdk4vdDRibDRTOAo=";
static_assert(kUpdatePublicKey.size() == 152);

// A release's signature must name the version the feed announces.
inline constexpr bool kRequireSignedVersion = true;

}  // namespace kivo_desktop::update
