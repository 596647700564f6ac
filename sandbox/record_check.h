// What the record endpoint decides about an upload-token request, apart from any network.
#pragma once

#include <map>
#include <string>

namespace sandbox {

struct RecordVerdict {
    int status = 200;  // 200: issue a token
    std::string msg;   // why not, for the reply's "msg"
};

// Checks the query of POST /record/api/upload-file/getUploadToken: uuid equal to client_id,
// params the upper- or lower-case hex of the AES-128-ECB encryption under param_key of a JSON
// object with an integer parkingLotId (32-bit), random six decimal digits.
RecordVerdict CheckTokenRequest(const std::map<std::string, std::string>& query,
                                const std::string& client_id, const std::string& param_key);

}  // namespace sandbox
