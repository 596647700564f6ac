#include "upload/storage_calls_testing.h"

#include "platform/qiniu/qiniu.h"

namespace {

std::function<void(const std::string&)>& Watcher() {
    static std::function<void(const std::string&)> watcher;
    return watcher;
}

void Seen(const std::string& call) {
    if (Watcher()) Watcher()(call);
}

}  // namespace

void upload_testing::WatchStorageCalls(std::function<void(const std::string&)> watcher) {
    Watcher() = std::move(watcher);
}

extern "C" {
void __real_Qiniu_Use_Zone_Huanan(Qiniu_Bool useHttps);
void __real_Qiniu_Client_InitNoAuth(Qiniu_Client* self, size_t bufSize);
void __real_Qiniu_Client_Cleanup(Qiniu_Client* self);

void __wrap_Qiniu_Use_Zone_Huanan(Qiniu_Bool useHttps) {
    Seen("zone");
    __real_Qiniu_Use_Zone_Huanan(useHttps);
}
void __wrap_Qiniu_Client_InitNoAuth(Qiniu_Client* self, size_t bufSize) {
    Seen("init " + std::to_string(bufSize));
    __real_Qiniu_Client_InitNoAuth(self, bufSize);
}
void __wrap_Qiniu_Client_Cleanup(Qiniu_Client* self) {
    Seen("cleanup");
    __real_Qiniu_Client_Cleanup(self);
}
}
