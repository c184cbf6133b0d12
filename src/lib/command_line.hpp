#pragma once
// The few command-line arguments the shell reads itself. Everything else on the command
// line (a corvella: link, anything unknown) is left to the running copy's hand-over.
#include <optional>
#include <string>
#include <vector>

namespace corvella::lib {

struct InfoRequest {
  std::string text;  // printed on standard output as is
  int exit_code = 0;
};

// "--version" or "--help"/"-h" anywhere after the program name: the text to print, then
// the process ends. Nothing for any other command line.
std::optional<InfoRequest> info_request(const std::vector<std::string>& args);

// Prints the request's text on standard output (on Windows attached to the parent's
// console first) and returns its exit code. Touches no display, lock or network.
int print_info(const InfoRequest& request);

}  // namespace corvella::lib
