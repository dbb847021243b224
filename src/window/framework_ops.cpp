/*
 * Checks an operation name against the permitted list by exact, case-sensitive comparison, and
 * builds the refusal text that names a rejected one.
 */
#include "window/framework_ops.hpp"

#include <algorithm>

namespace kivo_desktop::window {

bool is_permitted_operation(std::string_view name) {
  return std::find(permitted_operations.begin(), permitted_operations.end(), name) != permitted_operations.end();
}

std::string operation_refused(std::string_view name) {
  std::string text = "Command ";
  text.append(name).append(" not allowed by ACL");
  return text;
}

}  // namespace kivo_desktop::window
