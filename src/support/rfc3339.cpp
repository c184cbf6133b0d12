#include "support/rfc3339.hpp"
