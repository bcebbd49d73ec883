#pragma once
#include <string>
#include <utility>
#include <vector>

#include "tools/velasim/tests/http_call.h"

namespace brx::velasim::test {

using Fields = std::vector<std::pair<std::string, std::string>>;

// The requests a client of the firmware server makes, written out independently of the server's
// own code so the tests check the server against the documents themselves.
std::string signatureOf(const std::string& nonce);  // the shared key's transform, lower-case hex
std::string requestDocument(const Fields& put, bool informGet);
std::string logDocument(const Fields& before, const std::vector<std::string>& appVersions,
                        const Fields& after);

// The inform fields of a phone: `version` empty for a repair (random version).
Fields informFields(const std::string& model, const std::string& version,
                    const std::string& localCode, bool factory, const std::string& nonce);
Fields initFields(const std::string& modelType, const std::string& localCode,
                  const std::string& version, const std::string& binaryName,
                  const std::string& nonce);

std::string authEmpty();
std::string authSigned(const std::string& signature);
std::string authDownload(const std::string& nonce, const std::string& signature);

// Short-hands against a server at `base`.
HttpAnswer post(const std::string& base, const std::string& path, const std::string& auth,
                const std::string& body);
HttpAnswer get(const std::string& base, const std::string& pathAndQuery,
               std::vector<std::string> headers, size_t maxBody = 0);
std::string fetchNonce(const std::string& base);

// Text of the first element of that name in an XML answer ("" when absent).
std::string xmlValue(const std::string& xml, const std::string& xpath);

}  // namespace brx::velasim::test
