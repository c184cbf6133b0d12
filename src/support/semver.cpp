#include "support/semver.hpp"
