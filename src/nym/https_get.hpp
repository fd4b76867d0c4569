// One HTTPS GET with a whole-request time limit, on the caller's executor.
// libcurl with certificate checks on and every content encoding it knows (zstd, gzip, ...).
#pragma once
#include <chrono>
#include <optional>
#include <string>

#include "common/asio.hpp"
#include "common/result.hpp"

namespace corvl {

struct HttpReply {
  long status = 0;
  std::string body;
};

// Fails with libcurl's error text when no response was obtained. Cancellable: an
// abandoned request is torn down at once.
Task<Result<HttpReply>> https_get(std::string url, std::chrono::milliseconds limit,
                                  std::optional<std::string> ca_file);

}  // namespace corvl
