#pragma once
// Where the profile lives: the per-user data folder named by the application identifier under
// the XDG data home ($XDG_DATA_HOME, else ~/.local/share), with "profile.db" in it.
//
// The folder holds the whole message history, so it is made private (0700) and an existing one
// that others can read or enter is tightened to the owner's bits.

#include "base/result.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace kivo_desktop {

inline constexpr std::string_view profile_file_name = "profile.db";

// The data folder, created with its parents when absent.
[[nodiscard]] kivo_core::Result<std::filesystem::path, kivo_core::TextError> data_directory(std::string_view identifier);

// The database path inside the data folder (the folder is created on the way).
[[nodiscard]] kivo_core::Result<std::filesystem::path, kivo_core::TextError> profile_path(std::string_view identifier);

// The secret-service name of the profile's credentials: the identifier itself.
[[nodiscard]] inline std::string credential_service(std::string_view identifier) { return std::string(identifier); }

}  // namespace kivo_desktop
