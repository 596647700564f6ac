// The process-wide choice of the storage zone, whose upload host serves when no upload_url
// setting names another.
#pragma once

#include <string>

namespace qiniu {

// The upload URL of the zone chosen last (East China when none was chosen).
std::string ZoneUploadUrl();

}  // namespace qiniu
