// Bytes as hexadecimal text: digests, random names, the parameter cipher's output.
#pragma once

#include <cstddef>
#include <string>

namespace sandbox {

std::string HexText(const unsigned char* bytes, std::size_t size, bool upperCase = false);

}  // namespace sandbox
