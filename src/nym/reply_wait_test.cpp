#include "nym/reply_wait.hpp"

#include <gtest/gtest.h>

#include "runtime/log.hpp"
#include "wallet/wallet_test_support.hpp"

namespace corvl {
namespace {

using namespace testing_support;

TEST(IdentifiedReply, OnlyAStrictlyReadObjectWithATextIdAnswersARequest) {
  TempDir tmp;
  ASSERT_TRUE(init_log(tmp.path(), LogLevel::Warn).ok());
  struct Case {
    const char* message;
    std::optional<std::string> id;
    bool warned;
  };
  Case cases[] = {
      {R"({"v":1,"id":"abc","balance":5})", "abc", false},
      {R"({"id":"other","id":"abc"})", std::nullopt, true},  // a key twice never picks the request
      {R"({"id":"abc","balance":1,"balance":2})", std::nullopt, true},
      {"this is not JSON {", std::nullopt, true},
      {R"({"id":"abc"} trailing)", std::nullopt, true},
      {R"({"id":7})", std::nullopt, false},
      {R"({"kind":"pong"})", std::nullopt, false},
      {R"(["id","abc"])", std::nullopt, false},
  };
  std::size_t warnings = 0;
  for (auto& c : cases) {
    auto r = identified_reply(c.message);
    EXPECT_EQ(r ? std::optional<std::string>(r->id) : std::nullopt, c.id) << c.message;
    if (r) EXPECT_EQ(r->body["balance"], 5);
    warnings += c.warned;
  }
  const std::string log = read_bytes(tmp.path() / "corvelline.log");
  std::size_t lines = 0;
  for (std::size_t at = 0; (at = log.find("[mixnet] ignored an incoming message that does not read as JSON: ", at)) !=
                           std::string::npos;
       ++at)
    ++lines;
  EXPECT_EQ(lines, warnings);
  EXPECT_NE(log.find("duplicate field `id`"), std::string::npos);
}

}  // namespace
}  // namespace corvl
