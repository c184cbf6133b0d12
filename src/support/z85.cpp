#include "support/z85.hpp"
