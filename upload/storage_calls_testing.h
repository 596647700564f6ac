// Test seam: the storage client's set-up and release as the upload makes them, seen through the
// linker's --wrap of Qiniu_Use_Zone_Huanan, Qiniu_Client_InitNoAuth and Qiniu_Client_Cleanup, so
// that a front-end's tests count the real calls without naming the storage client. Only for test
// programs linked with those --wrap options.
#pragma once

#include <functional>
#include <string>

namespace upload_testing {

// watcher receives "zone", "init <buffer size>" and "cleanup" as the calls are made; null stops.
void WatchStorageCalls(std::function<void(const std::string&)> watcher);

}  // namespace upload_testing
