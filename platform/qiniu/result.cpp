/*
 * Builds the two outcomes of a Result: a failure leaves hash and key empty, a success has code
 * 200.
 */
#include "platform/qiniu/result.h"

namespace qiniu {

Result Failure(int code, std::string message) {
    Result out;
    out.code = code;
    out.message = std::move(message);
    return out;
}

Result Success(std::string hash, std::string key) {
    Result out;
    out.code = 200;
    out.message = "OK";
    out.hash = std::move(hash);
    out.key = std::move(key);
    return out;
}

}  // namespace qiniu
