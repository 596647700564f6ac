// The fault switches of the zolvane-sandbox program: short comma-separated words.
//   record:  status=N  type=CONTENT-TYPE  header=NAME:VALUE  delay=MS  stall  drop  empty
//            redirect=URL  times=N  body=TEXT (last: takes the rest, commas included)
//   storage: status=N  delay=MS  stall  drop  wrong-hash  times=N  part=N  after-part=N
//            rate=BYTES  latency=MS  error=TEXT (last: takes the rest)
// "stall" is a delay of an hour; "empty" is a 200 answer without a body or a type.
#pragma once

#include <string>

#include "sandbox/sandbox.h"

namespace sandbox {

// False with *err naming the word that is not understood.
bool ParseRecordFault(const std::string& words, RecordFault* fault, std::string* err);
bool ParseStorageFault(const std::string& words, StorageFault* fault, std::string* err);

}  // namespace sandbox
