#include "support/url.hpp"
