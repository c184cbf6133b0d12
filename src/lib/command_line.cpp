/*
 * Recognises the arguments that only ask for information and prints the answer. A table pairs each
 * option with the function that builds its text, so the lookup yields a finished text and exit
 * code for the printing step.
 */
#include "lib/command_line.hpp"

#include <array>
#include <cstdio>
#include <string_view>

#include "config/build_config.hpp"
#include "config/context.hpp"
#include "platform/os.hpp"

namespace corvella::lib {
namespace {

std::string version_text() { return std::string(config::kProductName) + " " + std::string(config::kVersion) + "\n"; }

std::string help_text() {
  return "Usage: corvella-desktop [LINK]\n"
         "       corvella-desktop --version | --help\n"
         "\n"
         "The Corvella desktop app. A running copy is brought forward instead of a second\n"
         "one starting; LINK, a corvella://app/<path> link, opens https://" +
         std::string(config::build::kAppHost) +
         "/<path> in its window.\n"
         "\n"
         "  --version   print the version and exit\n"
         "  -h, --help  print this help and exit\n";
}

// Holding a function rather than a string means a text is built only once its option has matched.
struct Option {
  std::string_view name;
  std::string (*text)();
};
constexpr std::array<Option, 3> kOptions{{
    {"--version", &version_text},
    {"--help", &help_text},
    {"-h", &help_text},
}};

}  // namespace

std::optional<InfoRequest> info_request(const std::vector<std::string>& args) {
  // Starts at 1 to skip the program name. The first matching argument wins: "--help --version"
  // prints the help.
  for (std::size_t i = 1; i < args.size(); ++i)
    for (const auto& option : kOptions)
      if (args[i] == option.name) return InfoRequest{option.text(), 0};
  return std::nullopt;
}

int print_info(const InfoRequest& request) {
  platform::attach_parent_console();
  std::fwrite(request.text.data(), 1, request.text.size(), stdout);
  std::fflush(stdout);
  return request.exit_code;
}

}  // namespace corvella::lib
