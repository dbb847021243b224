/*
 * Keeps one settings record behind a lock: get copies it while the read guard lives, to the end of
 * that expression, and set assigns it under the write guard. A get followed by a set takes two
 * separate locks, so a change made between them is overwritten.
 */
#include "general/shared_general.hpp"

#include "base/shared_guarded.hpp"

namespace kivo_core {

namespace {
constexpr std::string_view poisoned = "settings lock poisoned";
}

SharedGeneral::SharedGeneral() : SharedGeneral(GeneralSettings{}) {}

SharedGeneral::SharedGeneral(const GeneralSettings& settings)
    : state_(std::make_shared<SharedGuarded<GeneralSettings>>(std::in_place, settings)) {}

GeneralSettings SharedGeneral::get() const { return *state_->read_or_fatal(poisoned); }

void SharedGeneral::set(const GeneralSettings& settings) { *state_->write_or_fatal(poisoned) = settings; }

void SharedGeneral::poison_for_test() { state_->poison_for_test(); }

}  // namespace kivo_core
