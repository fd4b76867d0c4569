// The program's only direct connections go to the directory services and its entry gateway.
#include <gtest/gtest.h>

#include <set>

#include "nym/chunked_transfer.hpp"
#include "nym/gateway_directory.hpp"
#include "nym/mixnet_connect.hpp"
#include "nym/sandbox_test_support.hpp"
#include "nym/server_request.hpp"

namespace corvl {
namespace {

// Sends a ping, an upload start and one chunk to the relay and looks up the entry gateway, so each
// kind of traffic has had its chance to open a connection before the counters are read.
TEST(NetworkReach, OnlyDirectoryServicesAndTheEntryGateway) {
  SandboxedApp s;
  auto& t = s.transport();
  ASSERT_TRUE(s.run(request_boxed(t, s.relay(), ping_request("0123456789abcdef"), 5000, 8)));
  Json begin = Json::object();
  begin["v"] = 1;
  begin["kind"] = "upload.begin";
  begin["id"] = "00000000000000000000000000000001";
  auto opened = s.run(request_boxed(t, s.relay(), begin, 5000, 8));
  ASSERT_TRUE(opened);
  Json chunk = Json::object();
  chunk["v"] = 1;
  chunk["kind"] = "upload.chunk";
  chunk["id"] = "00000000000000000000000000000002";
  chunk["uploadId"] = (*opened)["uploadId"];
  chunk["seq"] = 0;
  chunk["data"] = "QUJD";
  ASSERT_TRUE(s.run(transfer_chunks(t, s.relay(), {chunk}, 5000, 8, {})));
  ASSERT_TRUE(s.run(route_gateway_info(t, *t.connected_gateway.get())));

  auto c = s.sb.counters();
  // The set folds repeated connections to one name together, so the equality below checks which
  // names were reached, not how often. It fails on a missing name as well as on an extra one.
  std::set<std::string> reached(c.connections.begin(), c.connections.end());
  std::set<std::string> allowed = {"directory-api", "node-status-api", s.sb.gateway_endpoint(*t.connected_gateway.get())};
  EXPECT_EQ(reached, allowed);
  // Counted in the unfolded list: the ping and both upload messages shared a single connection to
  // the gateway.
  EXPECT_EQ(std::count(c.connections.begin(), c.connections.end(), s.sb.gateway_endpoint(*t.connected_gateway.get())), 1);
  EXPECT_EQ(reached.count("relay-endpoint"), 0u);
  // The relay peer heard every request, through the mixnet only.
  EXPECT_EQ(c.requests.size(), 3u);
}

}  // namespace
}  // namespace corvl
