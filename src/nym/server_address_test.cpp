/*
 * Checks the address rules against generated keys, and the resolve order against the real process
 * environment and a temporary folder. The fixture points HOME into that folder and clears both
 * CORVL variables before each of its tests, so a case sees the sources it sets up itself. Within a
 * resolve test, files and variables set by earlier lines stay in force for later ones, so the
 * order of the statements matters.
 */
#include "nym/server_address.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "nym/test_app.hpp"
#include "nym/standin/keys.hpp"

namespace corvl {
namespace {

namespace fs = std::filesystem;

// The parts are identity, encryption and gateway key, and only the middle one is X25519. Each call
// makes new keys, so comparing addresses shows which source supplied the result.
std::string fresh_address() {
  auto id = fresh_key_pair(KeyKind::Ed25519)->public_key;
  auto enc = fresh_key_pair(KeyKind::X25519)->public_key;
  auto gw = fresh_key_pair(KeyKind::Ed25519)->public_key;
  return key_text(id) + "." + key_text(enc) + "@" + key_text(gw);
}

constexpr const char* kNoGateway =
    "invalid corvl-server address: the '@gateway' part is missing — copy the full address from your corvl-server";
constexpr const char* kBadKey = "invalid corvl-server address: this is not a valid public key — check for a typo";

// A fixed address whose gateway key has the longest text a key can have (44 characters), so one
// more character always decodes to more than 32 bytes.
std::string longest_gateway_address() {
  // Fixed seeds give the same keys on every run, so the outcome does not hang on the length of a
  // random key's text.
  auto key = [](KeyKind kind, std::uint8_t fill) {
    Key32 seed;
    seed.fill(fill);
    return key_pair_from_seed(kind, seed).public_key;
  };
  std::string head = key_text(key(KeyKind::Ed25519, 1)) + "." + key_text(key(KeyKind::X25519, 2)) + "@";
  // Key texts differ in length, so seeds are tried from 3 upwards, after the two used above, until
  // one gives 44 characters.
  for (std::uint8_t fill = 3;; ++fill)
    if (std::string gw = key_text(key(KeyKind::Ed25519, fill)); gw.size() == 44) return head + gw;
}

TEST(ServerAddress, ParseChecksTheWholeAddress) {
  std::string good = longest_gateway_address();
  EXPECT_TRUE(parse_server_address(good));
  EXPECT_TRUE(parse_server_address(" \t" + good + "\u00a0\n"));  // Unicode white space is trimmed
  struct Case {
    std::string text;
    const char* expect;
  } cases[] = {
      {"", kNoGateway},
      {"   ", kNoGateway},
      {good.substr(0, good.find('@')), kNoGateway},
      {good + "x", kBadKey},
      {"@", kBadKey},
  };
  for (auto& c : cases) {
    auto r = parse_server_address(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error_text(), c.expect) << c.text;
  }
  // An identity key that decodes to 32 bytes but lies off the curve.
  Key32 off{};
  off[0] = 2;
  std::string off_curve = key_text(off) + good.substr(good.find('.'));
  EXPECT_EQ(parse_server_address(off_curve).error_text(), kBadKey);
  // The same key is tried as the gateway, since a bad point must be refused there too and not only
  // in the identity.
  std::string off_gateway = good.substr(0, good.find('@') + 1) + key_text(off);
  EXPECT_EQ(parse_server_address(off_gateway).error_text(), kBadKey);
}

TEST(ServerAddress, IdentitiesKeepValidTextsInOrder) {
  std::string a = fresh_address();
  // The number, the null and the plain word are dropped. The duplicate stays, and the last text
  // keeps its leading blank, because the check trims but the list does not.
  Json items = Json::array({a, 7, "word", a, nullptr, " " + a});
  EXPECT_EQ(parse_server_identities(items), (std::vector<std::string>{a, a, " " + a}));
  EXPECT_TRUE(parse_server_identities(Json::array()).empty());
}

// Environment and files for one resolve case.
struct Env : ::testing::Test {
  // The process id keeps test processes that run side by side out of each other's folders.
  fs::path dir = fs::temp_directory_path() / ("corvl-addr-" + std::to_string(::getpid()));
  void SetUp() override {
    fs::create_directories(dir / "home" / ".corvl");
    unsetenv("CORVL_SERVER_ADDRESS");
    unsetenv("CORVL_CONFIG");
    setenv("HOME", (dir / "home").c_str(), 1);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path write(const std::string& name, const std::string& text) {
    fs::path p = dir / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  std::string config(const std::string& address) { return "{\"serverAddress\":\"" + address + "\"}"; }
};

TEST_F(Env, ResolveOrder) {
  std::string stored = fresh_address(), from_env = fresh_address(), from_file = fresh_address(),
              from_home = fresh_address();
  Wallet w;
  w.server = stored;
  setenv("CORVL_SERVER_ADDRESS", from_env.c_str(), 1);
  EXPECT_EQ(resolve_server_address(w), stored);
  Wallet empty_server;
  // A server that is present but empty must count as none and let the environment variable
  // through.
  empty_server.server = "";
  EXPECT_EQ(resolve_server_address(empty_server), from_env);

  setenv("CORVL_SERVER_ADDRESS", ("  " + from_env + " ").c_str(), 1);
  EXPECT_EQ(resolve_server_address({}), from_env);  // trimmed

  write("home/.corvl/cli.json", config(from_home));
  // An unusable variable falls through to the next source instead of failing the whole resolve.
  setenv("CORVL_SERVER_ADDRESS", "garbage", 1);
  EXPECT_EQ(resolve_server_address({}), from_home);
  // The blank before the address shows that a file's value is trimmed like the variable's.
  setenv("CORVL_CONFIG", write("cfg/named.json", config(" " + from_file)).c_str(), 1);
  EXPECT_EQ(resolve_server_address({}), from_file);
  setenv("CORVL_CONFIG", (dir / "missing.json").c_str(), 1);
  EXPECT_EQ(resolve_server_address({}), builtin_server_address());  // HOME's file is not consulted
  // An empty value still counts as set: it is taken as a path that leads to no file, so HOME's
  // file stays unused although it exists by now.
  setenv("CORVL_CONFIG", "", 1);
  EXPECT_EQ(resolve_server_address({}), builtin_server_address());
}

TEST_F(Env, UnusableConfigurationFilesFallThrough) {
  std::string a = fresh_address();
  std::string big = config(a);
  // The spaces go in right after the opening brace, so the JSON stays valid and its size alone
  // makes it unusable.
  big.insert(1, std::string(kConfigFileLimit, ' '));
  std::pair<const char*, std::string> cases[] = {
      {"number", "{\"serverAddress\":7}"},
      {"no key", "{\"other\":\"" + a + "\"}"},
      {"array", "[\"" + a + "\"]"},
      {"not JSON", "serverAddress=" + a},
      {"byte-order mark", "\xEF\xBB\xBF" + config(a)},
      {"not UTF-8", "{\"serverAddress\":\"" + a + "\",\"x\":\"\xff\"}"},
      {"over 64 KiB", big},
  };
  // SetUp left CORVL_SERVER_ADDRESS unset and the wallet is empty, so no earlier source can
  // answer, and getting the built-in address means the file was refused.
  for (auto& [name, text] : cases) {
    setenv("CORVL_CONFIG", write(std::string("cfg/") + name, text).c_str(), 1);
    EXPECT_EQ(resolve_server_address({}), builtin_server_address()) << name;
  }
  setenv("CORVL_CONFIG", dir.c_str(), 1);  // a folder is no file
  EXPECT_EQ(resolve_server_address({}), builtin_server_address());
  setenv("CORVL_CONFIG", "/dev/zero", 1);  // neither is a device
  EXPECT_EQ(resolve_server_address({}), builtin_server_address());
  std::string ok = config(a);
  ok.insert(1, std::string(kConfigFileLimit - ok.size(), ' '));
  setenv("CORVL_CONFIG", write("cfg/limit", ok).c_str(), 1);
  EXPECT_EQ(resolve_server_address({}), a);  // exactly 64 KiB is read
}

TEST_F(Env, ConfiguredAddress) {
  TestApp app;
  // Moves the XDG data folder into the temporary one. A server stored in a real wallet would win
  // over CORVL_SERVER_ADDRESS and break the two fallback checks below.
  setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  std::string a = fresh_address(), from_env = fresh_address();
  setenv("CORVL_SERVER_ADDRESS", from_env.c_str(), 1);
  EXPECT_EQ(*app.run(configured_server_address(app.app, " " + a + " ")), a);
  EXPECT_EQ(*app.run(configured_server_address(app.app, "   ")), from_env);  // blank: the wallet's address
  EXPECT_EQ(*app.run(configured_server_address(app.app, std::nullopt)), from_env);
  // A bad explicit server is an error and, unlike a bad variable, does not fall back to the next
  // source.
  EXPECT_EQ(app.run(configured_server_address(app.app, "nope")).error_text(), kNoGateway);
}

}  // namespace
}  // namespace corvl
