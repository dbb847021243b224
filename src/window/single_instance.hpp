#pragma once
// One kivo per profile on the desktop. A start claims its profile before it makes a window or
// opens anything: it takes the profile's hold (profile/profile_hold.hpp) and makes itself
// reachable on the session bus under a name of that profile, through the toolkit's own
// single-instance application. A start that finds the profile held asks the kivo holding it to
// bring its window forward, over the same mechanism, and ends; it never opens the profile.
//
// The hold is the guarantee; the bus only carries the request. So a kivo that cannot be reached
// (no session bus, another login's bus, a kivo still coming up or on its way out) never leads a
// second start to open the profile: that start waits a little for the hold to come free, then says
// so and ends.

#include "profile/profile_hold.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kivo_desktop::window {

// What a start that may not run says when the kivo holding its profile cannot be reached.
inline constexpr std::string_view already_running_sentence =
    "kivo is already running with this profile, but its window could not be brought forward.";

// The application id on the session bus of the profile in `data_folder`: the program's identifier
// and a digest of the folder's path, so that a kivo of another data folder may run beside.
[[nodiscard]] std::string instance_id(std::string_view identifier, const std::filesystem::path& data_folder);

class SingleInstance {
 public:
  enum class Verdict {
    run,              // this process holds the profile: go on
    brought_forward,  // the kivo holding it was asked to show its window: end with code 0
    unreachable       // it is held, and its holder could not be reached: say so and end
  };

  // Claims the profile in `data_folder`: first its name on the session bus (a kivo that has it is
  // asked for its window), then its hold. A hold kept by a kivo that cannot be reached is waited
  // for up to `patience` (a kivo that is quitting lets go of it within moments). Needs the toolkit
  // to be initialised; runs on the GUI thread.
  [[nodiscard]] static SingleInstance claim(std::string_view identifier, const std::filesystem::path& data_folder,
                                            std::chrono::milliseconds patience);

  SingleInstance(SingleInstance&&) noexcept;
  SingleInstance& operator=(SingleInstance&&) noexcept;
  ~SingleInstance();

  [[nodiscard]] Verdict verdict() const { return verdict_; }
  // Called on the GUI thread each time a later start on this profile asks for the window.
  void on_bring_forward(std::function<void()> call);
  // Leaves the session bus, so that later starts no longer ask this process (its quit has begun),
  // and waits until the bus has been told. The profile stays held until the process ends.
  void leave();

 private:
  struct Presence;
  SingleInstance(Verdict verdict, std::optional<ProfileHold> hold, std::unique_ptr<Presence> presence);

  Verdict verdict_;
  std::optional<ProfileHold> hold_;
  std::unique_ptr<Presence> presence_;
};

}  // namespace kivo_desktop::window
