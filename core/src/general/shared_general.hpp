#pragma once
// The one live copy of the general settings that the whole process reads. Copies of the handle
// share the record; readers take a fresh copy at each decision and never cache a switch.

#include "general/general_settings.hpp"

#include <memory>

namespace kivo_core {

template <class T>
class SharedGuarded;

class SharedGeneral {
 public:
  SharedGeneral();  // the default record
  explicit SharedGeneral(const GeneralSettings& settings);

  // A copy of the current record, taken under the read lock.
  [[nodiscard]] GeneralSettings get() const;
  // Replaces the whole record under the write lock.
  void set(const GeneralSettings& settings);

  // Test hook: behave as if a writer had failed half-way; the next get or set ends the process.
  void poison_for_test();

 private:
  std::shared_ptr<SharedGuarded<GeneralSettings>> state_;
};

}  // namespace kivo_core
