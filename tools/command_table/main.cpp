// Build step: writes the dispatcher's command table as JSON, for the page's tests, which check
// every command wrapper against it.
//
//   kivo_command_table <output .json>

#include "dispatch/command_table.hpp"

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: kivo_command_table <output .json>\n";
    return 1;
  }
  const std::string text = kivo_desktop::command_table_json() + "\n";
  {
    std::ifstream in(argv[1], std::ios::binary);
    if (in && std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()) == text) return 0;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) {
    std::cerr << "kivo_command_table: cannot write " << argv[1] << '\n';
    return 1;
  }
  return 0;
}
