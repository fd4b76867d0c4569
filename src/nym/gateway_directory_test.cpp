/*
 * Checks the directory code at two levels. The parsing tests feed hand-made JSON to the two list
 * functions, with no network. The others run the whole fetch against the sandbox and count its
 * requests and the emitted steps, which shows whether an answer came from the cache or from a new
 * download.
 */
#include "nym/gateway_directory.hpp"

#include <gtest/gtest.h>

#include "nym/sandbox_test_support.hpp"

namespace corvl {
namespace {

// Wraps a description as a list element. The parser does not read node_id, so the same number in
// each element does no harm.
Json element(Json description) { return Json{{"node_id", 1}, {"description", std::move(description)}}; }

// Six elements leave two entries: three are dropped for a missing description, an empty key and a
// numeric key, and the two for "A" share one place in the map.
TEST(GatewayDirectoryParse, DescribedNodesFollowTheFieldRules) {
  Json reply = {{"data",
                 {
                     Json{{"node_id", 0}},  // no description
                     element({{"host_information", {{"keys", {{"ed25519", ""}}}}}}),
                     element({{"host_information", {{"keys", {{"ed25519", 5}}}}}}),
                     element({{"host_information", {{"keys", {{"ed25519", "A"}}}, {"hostname", "old"}}}}),
                     element({{"host_information",
                               {{"keys", {{"ed25519", "A"}}}, {"hostname", ""}, {"ip_address", {"1.2.3.4"}}}},
                              {"auxiliary_details", {{"location", "Berlin"}}},
                              {"declared_role", {{"entry", true}}}}),
                     element({{"host_information", {{"keys", {{"ed25519", "B"}}}, {"ip_address", {"5.6.7.8", 9}}}},
                              {"declared_role", {{"entry", "yes"}}}}),
                 }}};
  auto dir = parse_described_nodes(reply);
  ASSERT_EQ(dir.size(), 2u);
  const auto& a = dir.at("A");  // the later element wins
  EXPECT_EQ(a.host, "");        // an empty hostname stays empty
  EXPECT_EQ(a.country, "Berlin");
  EXPECT_EQ(a.ips, std::vector<std::string>{"1.2.3.4"});
  EXPECT_TRUE(a.entry);
  const auto& b = dir.at("B");
  EXPECT_EQ(b.host, "5.6.7.8");  // no hostname member: the first address
  // The number 9 in the address list is left out without costing the entry its valid address.
  EXPECT_EQ(b.ips, std::vector<std::string>{"5.6.7.8"});
  // The text "yes" is not a JSON boolean, so the role keeps its default of false.
  EXPECT_FALSE(b.entry);
  EXPECT_EQ(b.moniker, "");
  EXPECT_TRUE(parse_described_nodes(Json{{"nodes", Json::array()}}).empty());
}

// Only "A" and "B" count as used. "C" has no name, so its item is skipped before the country is
// looked at, and "Z" is not in the directory and must not be added.
TEST(GatewayDirectoryParse, EntryListSetsMonikersAndMissingCountries) {
  GatewayDirectory dir;
  dir["A"] = GatewayInfo{"A", "", "h", {}, "", true};
  dir["B"] = GatewayInfo{"B", "CH", "h", {}, "", true};
  dir["C"] = GatewayInfo{"C", "", "h", {}, "", true};
  Json list = Json::array({
      Json{{"identity_key", "A"}, {"name", "  Alpha\u00a0 "}, {"location", {{"two_letter_iso_country_code", " de "}}}},
      Json{{"identity_key", "B"}, {"name", "Beta"}, {"location", {{"two_letter_iso_country_code", "us"}}}},
      Json{{"identity_key", "C"}, {"location", {{"two_letter_iso_country_code", "fr"}}}},  // no name
      Json{{"identity_key", "Z"}, {"name", "unknown"}},
  });
  EXPECT_EQ(apply_entry_gateway_list(dir, list), 2u);
  // The name ends in a no-break space followed by a plain one, so trimming ASCII spaces alone
  // would not pass.
  EXPECT_EQ(dir["A"].moniker, "Alpha");
  EXPECT_EQ(dir["A"].country, "DE");
  EXPECT_EQ(dir["B"].country, "CH");  // its own location wins
  EXPECT_EQ(dir["C"].country, "");
  EXPECT_EQ(dir["C"].moniker, "");
  // Comparing the dumped text pins the order of the members as well as their values.
  EXPECT_EQ(gateway_info_to_json(dir["C"]).dump(),
            R"({"id":"C","country":"","host":"h","ips":[],"moniker":"","entry":true})");
}

TEST(GatewayDirectory, SandboxDirectoryIsDownloadedOnceAndCached) {
  SandboxedApp s;
  auto& t = s.transport();
  // Two callers at once on an empty cache: one pair of downloads, equal results.
  auto both = s.run([](Transport& t) -> Task<std::pair<Result<GatewayDirectory>, Result<GatewayDirectory>>> {
    using namespace asio::experimental::awaitable_operators;
    // The operator runs both fetches concurrently and waits for both. Whichever locks the cache
    // first downloads; the other waits for the lock and gets a copy.
    auto [a, b] = co_await (fetch_gateway_directory(t) && fetch_gateway_directory(t));
    co_return std::make_pair(std::move(a), std::move(b));
  }(t));
  ASSERT_TRUE(both.first) << both.first.error_text();
  ASSERT_TRUE(both.second);
  EXPECT_EQ(both.first->size(), both.second->size());
  // The step is emitted only when the cache is found empty, so a single one shows that the second
  // caller did not start over.
  EXPECT_EQ(s.steps(), std::vector<std::string>{"directory"});
  auto c = s.sb.counters();
  EXPECT_EQ(c.directory_requests["described"], 1u);
  EXPECT_EQ(c.directory_requests["entry"], 1u);

  const auto& dir = *both.first;
  EXPECT_GE(dir.size(), 240u);
  std::size_t with_moniker = 0;
  for (auto& n : s.sb.nodes()) {
    ASSERT_TRUE(dir.count(n.id)) << n.id;
    with_moniker += !dir.at(n.id).moniker.empty();
  }
  EXPECT_GT(with_moniker, 48u);
  EXPECT_EQ(dir.at(s.sb.nodes()[45].id).moniker, "Tom & Jerry's \"Exit\"");
  EXPECT_EQ(dir.at(s.sb.nodes()[3].id).country, "FR");  // from the second list, trimmed and upper-cased
  EXPECT_EQ(dir.at(s.sb.nodes()[40].id).host, "127.0.0.1");

  auto info = s.run(route_gateway_info(t, s.sb.nodes()[0].id));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->host, s.sb.nodes()[0].hostname);
  // An id that is not in the directory gives nothing and, as the count below confirms, causes no
  // fresh download.
  EXPECT_FALSE(s.run(route_gateway_info(t, "no-such-gateway")));
  EXPECT_EQ(s.sb.counters().directory_requests["described"], 1u);
}

// One row of the failure table: which list is disturbed, how, and what the first fetch must then
// give. `cached` says whether the next fetch is answered without a download, `monikers` whether
// any entry may carry one.
struct FailureCase {
  const char* name;
  const char* route;
  sandbox::DirectoryFault fault;
  std::string expect_prefix;  // "" means success
  bool cached;
  bool monikers;
};

// Faults in the first list fail the fetch and leave the cache empty, while faults in the second
// still give a cached directory without monikers. A first list that is valid JSON without "data"
// belongs to the second group: it succeeds with an empty directory.
TEST(GatewayDirectory, FailuresOfEitherList) {
  // The 503 row carries a body that would parse, so only the status can make it fail. The slow row
  // waits 1500 ms against a limit of 500 ms.
  const FailureCase cases[] = {
      {"described reset", "described", {.reset = true}, "directory fetch failed: ", false, false},
      {"described 503", "described", {.status = 503, .body = "{\"data\":[]}"}, "directory fetch failed: HTTP 503", false, false},
      {"described not JSON", "described", {.body = "<html>busy</html>"}, "directory parse failed: ", false, false},
      {"described slow", "described", {.delay = std::chrono::milliseconds(1500)}, "directory fetch failed: ", false, false},
      {"described without data", "described", {.body = "{\"nodes\":[]}"}, "", true, false},
      {"entry reset", "entry", {.reset = true}, "", true, false},
      {"entry 500", "entry", {.status = 500}, "", true, false},
      {"entry not JSON", "entry", {.body = "nope"}, "", true, false},
      {"entry object", "entry", {.body = "{\"gateways\":[]}"}, "", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new app and sandbox for each row, so that caches, request counts and steps start from
    // nothing.
    SandboxedApp s;
    auto& t = s.transport();
    // Short only where the limit is the point: a loaded machine must not reach it otherwise.
    t.timing.directory_request_limit =
        c.fault.delay.count() > 0 ? std::chrono::milliseconds(500) : std::chrono::milliseconds(30000);
    s.sb.set_faults([&](sandbox::Faults& f) { f.directory[c.route] = c.fault; });
    auto dir = s.run(fetch_gateway_directory(t));
    if (c.expect_prefix.empty()) {
      ASSERT_TRUE(dir) << dir.error_text();
      bool any_moniker = false;
      for (auto& [id, g] : *dir) any_moniker |= !g.moniker.empty();
      EXPECT_EQ(any_moniker, c.monikers);
    } else {
      ASSERT_FALSE(dir);
      EXPECT_EQ(dir.error_text().rfind(c.expect_prefix, 0), 0u) << dir.error_text();
      // A prefix ending in a space is followed by error text that varies, so only its start is
      // compared. "HTTP 503" is the complete message and must match exactly.
      if (c.expect_prefix.back() != ' ') EXPECT_EQ(dir.error_text(), c.expect_prefix);
    }
    // With the faults gone the second fetch can succeed, so the count tells the cases apart: 1
    // when the first result was cached, 2 when the list had to be asked for again.
    s.sb.set_faults([&](sandbox::Faults& f) { f.directory.clear(); });
    (void)s.run(fetch_gateway_directory(t));
    EXPECT_EQ(s.sb.counters().directory_requests["described"], c.cached ? 1u : 2u);
    EXPECT_EQ(s.steps().size(), c.cached ? 1u : 2u);  // "directory" again after a failure
  }
}

}  // namespace
}  // namespace corvl
