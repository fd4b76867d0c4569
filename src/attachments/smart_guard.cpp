/*
 * Searches a list of base folders for the model files, while smart_available and
 * run_smart_detector give fixed answers whatever that search finds.
 */
#include "attachments/smart_guard.hpp"

#include "account/data_dir.hpp"

namespace corvl {

bool smart_available() { return false; }

std::optional<SmartModelFiles> find_smart_model_files(const std::vector<Result<std::filesystem::path>>& bases) {
  for (const auto& base : bases) {
    if (!base) continue;
    SmartModelFiles f{*base / "models/gliner/model.onnx", *base / "models/gliner/tokenizer.json"};
    // With an error code exists returns false instead of throwing, so an unreadable folder counts
    // as lacking the files.
    std::error_code ec1, ec2;
    if (std::filesystem::exists(f.model, ec1) && std::filesystem::exists(f.tokenizer, ec2)) return f;
  }
  return std::nullopt;
}

std::vector<Result<std::filesystem::path>> smart_model_bases() {
  std::vector<Result<std::filesystem::path>> out;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // The failure is kept as an entry, which find_smart_model_files skips.
  if (ec)
    out.push_back(err("unknown path"));
  else
    out.push_back(exe.parent_path());
  out.push_back(app_data_dir());
  return out;
}

Result<Json> run_smart_detector(std::vector<std::string>, std::vector<std::string>, const SmartModelFiles&) {
  return err(kSmartNotBuilt);
}

}  // namespace corvl
