#pragma once

#include <string>

namespace tolvik {

// Raw bytes (HTTP bodies, random data, digests as text). std::string holds any
// byte sequence, embedded zero bytes included, and is what the JSON and HTTP
// layers already speak.
using Bytes = std::string;

}  // namespace tolvik
