#pragma once
#include <optional>
#include <string>

#include "wren/core/wren_startup.h"

namespace brx::wren {

// The body of a GET answered with 200 and some content; none otherwise.
std::optional<std::string> fetchText(const std::string& url);
// The features of a model-information answer ("VELAMsg/VELABody/Put/FEATURE_*"); none when the
// answer is not XML or its Status is not "200". Missing values are "".
std::optional<ModelFeatures> parseModelInfo(const std::string& xml);

}  // namespace brx::wren
