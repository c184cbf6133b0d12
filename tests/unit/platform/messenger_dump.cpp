// What the shell gives the page's messenger, printed for the page-side checks
// (messenger_test.js), which run it:
//   messenger_dump script <transport.js> <max bytes> <too-large message>
//     the messenger as a backend builds it;
//   messenger_dump frames
//     for each line of standard input, a JSON array ["reply", seq, text], ["failed", seq],
//     ["channel", channel id, text] or ["delivery", channel id, text], one line: the
//     reply frame, the frame of a message the shell failed on, the channel frame, or the
//     script that delivers that channel frame.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "bridge/wire.hpp"
#include "platform/messenger.hpp"

namespace {

int frames() {
  const auto& codec = corvella::bridge::wire::messenger_codec();
  for (std::string line; std::getline(std::cin, line);) {
    const auto row = nlohmann::json::parse(line);
    const auto kind = row.at(0).get<std::string>();
    if (kind == "reply") {
      std::cout << codec.reply(row.at(1).get<std::string>(), row.at(2).get<std::string>());
    } else if (kind == "failed") {
      std::cout << codec.failed(row.at(1).get<std::string>());
    } else if (kind == "channel") {
      std::cout << codec.channel(row.at(1).get<std::uint32_t>(), row.at(2).get<std::string>());
    } else if (kind == "delivery") {
      std::cout << corvella::platform::messenger_delivery_script(
          codec.channel(row.at(1).get<std::uint32_t>(), row.at(2).get<std::string>()));
    } else {
      std::cerr << "unknown frame kind " << kind << "\n";
      return 2;
    }
    std::cout << "\n";
  }
  return 0;
}

int run(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "frames" && argc == 2) return frames();
  if (mode != "script" || argc != 5) {
    std::cerr << "usage: messenger_dump script <transport.js> <max bytes> <too-large message> | frames\n";
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  if (!in) {
    std::cerr << "cannot read " << argv[2] << "\n";
    return 2;
  }
  std::ostringstream transport;
  transport << in.rdbuf();
  std::cout << corvella::platform::messenger_script(transport.str(), std::stoul(argv[3]), argv[4],
                                                    corvella::bridge::wire::messenger_codec());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "messenger_dump: " << e.what() << "\n";
    return 2;
  }
}
