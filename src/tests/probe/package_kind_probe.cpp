// Prints the package kind this executable carries and whether it could update itself; the
// package-kind tests mark copies of it and run them.
#include "update/package_kind.hpp"

#include <cstdio>
#include <string>

int main() {
  std::string word(kivo_desktop::package_kind_word(kivo_desktop::recorded_package_kind()));
  std::printf("kind=%s supported=%d\n", word.c_str(), kivo_desktop::updates_supported() ? 1 : 0);
  return 0;
}
