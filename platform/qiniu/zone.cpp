#include "platform/qiniu/zone.h"

#include <atomic>

#include "platform/qiniu/qiniu.h"

namespace qiniu {

namespace {

constexpr const char* kEastChinaUploadUrl = "https://up-z0.qiniup.com";
constexpr const char* kSouthChinaUploadUrl = "https://up-z2.qiniup.com";

// East China is the service's first zone, and the one a client uses that never chose one.
std::atomic<const char*> g_zone_upload_url{kEastChinaUploadUrl};

}  // namespace

std::string ZoneUploadUrl() { return g_zone_upload_url.load(); }

}  // namespace qiniu

// Plain HTTP is never used, whatever the caller asks: the token and the file must not travel in
// the clear.
extern "C" void Qiniu_Use_Zone_Huanan(Qiniu_Bool /*useHttps*/) {
    qiniu::g_zone_upload_url.store(qiniu::kSouthChinaUploadUrl);
}
