// The narrow interface of a connected mixnet client. The stand-in client of this
// build implements it; a real binding could replace it.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "common/asio.hpp"
#include "common/result.hpp"

namespace corvl {

class MixnetClient {
 public:
  virtual ~MixnetClient() = default;
  // "<identity>.<encryption key>@<gateway identity>", all base58.
  virtual std::string own_address() const = 0;
  // Sends one message to a Nym address with `reply_blocks` reply blocks attached.
  virtual Task<Result<void>> send(std::string recipient, std::string message, std::size_t reply_blocks) = 0;
  // The next batch of incoming messages. An error means the incoming stream has ended.
  // Cancellation-safe: a cancelled receive consumes nothing.
  virtual Task<Result<std::vector<std::string>>> receive() = 0;
  // Returns a batch that a receive handed out but nobody took; it comes out again first.
  virtual void put_back(std::vector<std::string> batch) = 0;
  // Drops every message handed over that has not left the client yet (a transfer given up); what
  // has left goes on. The holder of the client slot calls it, so the messages are its own.
  virtual Task<void> withdraw_unsent() { co_return; }
  // Orderly disconnect; waits until the client has finished.
  virtual Task<void> disconnect() = 0;
};

}  // namespace corvl
