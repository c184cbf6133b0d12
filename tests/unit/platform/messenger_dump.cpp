// Prints the messenger as a backend builds it: messenger_dump <transport.js> <max bytes>
// <too-large message>. The page-side checks (messenger_test.js) run what it prints.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "platform/messenger.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: messenger_dump <transport.js> <max bytes> <too-large message>\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "cannot read " << argv[1] << "\n";
    return 2;
  }
  std::ostringstream transport;
  transport << in.rdbuf();
  std::cout << corvella::platform::messenger_script(transport.str(), std::stoul(argv[2]), argv[3]);
  return 0;
}
