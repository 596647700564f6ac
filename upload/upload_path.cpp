/*
 * Lets a forced path settle the choice; kAuto leads to the strict comparison, where size equal to
 * threshold gives false.
 */
#include "upload/upload_path.h"

bool UsesResumableUpload(std::int64_t size, std::int64_t threshold, UploadPath path) {
    switch (path) {
        case UploadPath::kForm:
            return false;
        case UploadPath::kResumable:
            return true;
        case UploadPath::kAuto:
            break;
    }
    return size > threshold;
}
