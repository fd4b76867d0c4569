// The sandbox relay's upload peer: what it holds is counted per distinct chunk, and it refuses
// what a real relay would.
#include <gtest/gtest.h>

#include "common/base64.hpp"
#include "nym/sandbox_test_support.hpp"
#include "nym/server_request.hpp"

namespace corvl {
namespace {

struct UploadPeer : ::testing::Test {
  SandboxedApp s{0.001};  // a 12 MB chunk crosses in a moment

  Result<Json> send(Json req) { return s.run(request_boxed(s.transport(), s.relay(), std::move(req), 20000, 8)); }
  Result<Json> chunk(const Json& upload, const Json& seq, const Json& data) {
    Json req = new_server_request("upload.chunk");
    req["uploadId"] = upload;
    // Null stands for leaving the member out, which is how the cases below build a request without
    // seq or data.
    if (!seq.is_null()) req["seq"] = seq;
    if (!data.is_null()) req["data"] = data;
    return send(req);
  }
};

TEST_F(UploadPeer, ReceivedIsTheDecodedBytesOfDistinctChunks) {
  Json begin = new_server_request("upload.begin");
  begin["mimeType"] = "image/png";
  begin["totalBytes"] = 600000;
  Json id = (*send(begin))["uploadId"];
  // 524288 + 75712 = 600000, the announced total.
  const std::string first = base64_encode(std::string(524288, 'a')), second = base64_encode(std::string(75712, 'b'));
  EXPECT_EQ((*chunk(id, 0, first))["received"], 524288);
  EXPECT_EQ((*chunk(id, 0, first))["received"], 524288);  // sent again: counted once
  // "YQ==" decodes to one byte, so the sum is 524288 + 1.
  EXPECT_EQ((*chunk(id, 1, "YQ=="))["received"], 524289);
  EXPECT_EQ((*chunk(id, 1, second))["received"], 600000);  // the later copy of a seq holds
  auto held = s.sb.uploads().at(id.get<std::string>());
  EXPECT_EQ(held.mime_type, "image/png");
  EXPECT_EQ(held.total_bytes, 600000);
  // The one byte first held for seq 1 is gone, replaced by 75712.
  EXPECT_EQ(held.chunk_bytes, (std::map<std::uint64_t, std::uint64_t>{{0, 524288}, {1, 75712}}));
}

TEST_F(UploadPeer, RefusesWhatARelayWouldNotTake) {
  Json id = (*send(new_server_request("upload.begin")))["uploadId"];
  // The limit is a multiple of four, so this run of 'A' is valid base64 without padding.
  std::string at_limit(sandbox::kMaxUploadChunkText, 'A');
  // Each case breaks one rule and keeps the rest valid: "QUJD" is good base64 for "ABC", and
  // at_limit with "AAAA" is still well formed but four characters too long. That way the expected
  // error can only come from the check being tested.
  struct Case {
    Json upload, seq, data;
    const char* error;
  } cases[] = {
      {"no such upload", 0, "QUJD", "unknown upload"},
      {id, nullptr, "QUJD", "chunk without seq"},
      {id, -1, "QUJD", "chunk without seq"},
      {id, 0, nullptr, "chunk without data"},
      {id, 0, "QUJ", "chunk is not base64"},
      {id, 0, "QU JD", "chunk is not base64"},
      {id, 0, at_limit + "AAAA", "chunk too large"},
  };
  for (const auto& c : cases) EXPECT_EQ(chunk(c.upload, c.seq, c.data).error_text(), c.error) << c.error;
  // Text exactly at the limit is taken: 12582912 characters decode to 9437184 bytes, three for
  // every four.
  EXPECT_EQ((*chunk(id, 0, at_limit))["received"], sandbox::kMaxUploadChunkText / 4 * 3);
}

}  // namespace
}  // namespace corvl
