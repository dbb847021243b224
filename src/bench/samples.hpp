#pragma once
// Figures over a benchmark's own samples.

#include <algorithm>
#include <cstddef>
#include <vector>

namespace kivo_desktop {

// The sample at `fraction` (0.5: the median) of the sorted samples; 0 when there are none.
// Reorders `samples`.
inline double percentile(std::vector<double>& samples, double fraction) {
  if (samples.empty()) return 0;
  const auto rank = static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1));
  std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(rank), samples.end());
  return samples[rank];
}

}  // namespace kivo_desktop
