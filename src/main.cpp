// Process entry.
#include "lib/startup.hpp"

int main() { return corvella::lib::run(); }
