// The on-device entity detector is not built on this platform.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"

namespace corvl {

inline constexpr const char* kSmartModelMissing = "smart-guard model not installed";
inline constexpr const char* kSmartNotBuilt = "smart-guard feature not built";

// Looks for the detector's model files; on this platform the feature is never available.
bool smart_available();

struct SmartModelFiles {
  std::filesystem::path model;
  std::filesystem::path tokenizer;
};

// The first base folder holding both models/gliner/model.onnx and models/gliner/tokenizer.json;
// folders that could not be resolved are skipped.
std::optional<SmartModelFiles> find_smart_model_files(const std::vector<Result<std::filesystem::path>>& bases);
// The application's resource folder (the running program's own folder), then the data folder.
std::vector<Result<std::filesystem::path>> smart_model_bases();

// The detector itself: one list of hits per text. Not built here.
Result<Json> run_smart_detector(std::vector<std::string> texts, std::vector<std::string> labels,
                                const SmartModelFiles& files);

}  // namespace corvl
