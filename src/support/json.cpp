#include "support/json.hpp"
