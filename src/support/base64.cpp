#include "support/base64.hpp"
