#pragma once
#include <optional>
#include <string>

#include "wren/core/wren_startup.h"

namespace brx::wren {

// The body of a GET answered with 200 and some content; none otherwise.
std::optional<std::string> fetchText(const std::string& url);
// Whether the server of `url` (its scheme, host and port; the path is ignored) gives an HTTP
// answer, of any status, within `seconds`. A route to the host is not enough.
bool serverAnswers(const std::string& url, long seconds);
// The features of a model-information answer ("VELAMsg/VELABody/Put/FEATURE_*"); none when the
// answer is not XML or its Status is not "200". Missing values are "".
std::optional<ModelFeatures> parseModelInfo(const std::string& xml);

}  // namespace brx::wren
