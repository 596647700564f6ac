// The tests' UTF-8 names and values as the wide text Windows calls take; a text that is not
// UTF-8 fails the test that gave it.
#pragma once

#include <string>

namespace zolvane_test {

std::wstring Wide(const std::string& utf8);

}  // namespace zolvane_test
