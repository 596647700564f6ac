// Random text from the operating system's generator, for secrets, request ids and file names.
#pragma once

#include <cstddef>
#include <string>

namespace sandbox {

// Lower-case hex of `bytes` random bytes (2 * bytes characters); empty when the generator fails.
std::string RandomHex(std::size_t bytes);

}  // namespace sandbox
