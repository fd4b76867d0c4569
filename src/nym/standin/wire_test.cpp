/*
 * Exercises the frame code over a real loopback TCP connection. read_one() plays both ends and
 * turns the outcome into either a frame or the text of the exception, which the tests then
 * inspect.
 */
#include "nym/standin/wire.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace corvl {
namespace {

// Builds a frame start by hand, because encode_frame() would replace the "sizes" these cases
// announce.
std::string head_bytes(const std::string& head) {
  auto n = static_cast<std::uint32_t>(head.size());
  std::string out{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
  return out + head;
}

// Writes `bytes` into one end of a loopback link and reads one frame from the other: the frame,
// or the text of what the reader threw.
std::variant<WireFrame, std::string> read_one(const std::string& bytes) {
  asio::io_context io;
  // Port 0 lets the system pick a free port, which local_endpoint() then reports.
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
  asio::ip::tcp::socket writer(io), reader(io);
  writer.connect(acceptor.local_endpoint());
  acceptor.accept(reader);
  // Blocking, and nothing reads until io.run(), so the bytes must fit in the socket buffers.
  asio::write(writer, asio::buffer(bytes));
  // Ends the stream, so a reader that wants more bytes gets an end-of-file error instead of
  // waiting forever.
  writer.shutdown(asio::ip::tcp::socket::shutdown_send);
  std::optional<std::variant<WireFrame, std::string>> out;
  asio::co_spawn(io, read_frame(reader), [&](std::exception_ptr e, WireFrame f) {
    if (!e) return out.emplace(std::move(f)), void();
    try {
      std::rethrow_exception(e);
    } catch (const boost::system::system_error& s) {
      out.emplace(std::string(s.what()));
    } catch (const std::exception& x) {
      // The prefix marks exceptions that read_frame() does not promise.
      out.emplace(std::string("other exception: ") + x.what());
    }
  });
  io.run();
  return *out;
}

TEST(WireFrame, ReadsBackWhatItEncodes) {
  WireFrame f;
  f.head = Json{{"t", "deliver"}};
  // Covers an empty part and one of 70000 bytes, more than the 65536 allowed for a head.
  f.parts = {"one", "", std::string(70000, 'x')};
  auto got = read_one(encode_frame(f));
  ASSERT_TRUE(std::holds_alternative<WireFrame>(got)) << std::get<std::string>(got);
  EXPECT_EQ(std::get<WireFrame>(got).parts, f.parts);
  // Compares "t" alone, since the head read back also holds "sizes".
  EXPECT_EQ(std::get<WireFrame>(got).head["t"], "deliver");
}

// Only heads are sent, with no payload behind them. A reader that went on to the payload would
// report end of file, so the expected text shows the refusal came from the head. The nested case
// is 40006 bytes long, under the head limit, so it has to fail in parsing.
TEST(WireFrame, RefusesAnnouncedSizesItCannotHold) {
  const std::string max64 = "18446744073709551615";
  const std::string limit = std::to_string(kMaxWirePayload);
  struct Case {
    const char* name;
    std::string head;
  } cases[] = {
      {"sum wraps around", R"({"t":"deliver","sizes":[1,)" + max64 + "]}"},
      {"one size past the limit", R"({"t":"deliver","sizes":[)" + std::to_string(kMaxWirePayload + 1) + "]}"},
      {"sum past the limit", R"({"t":"deliver","sizes":[)" + limit + ",1]}"},
      {"negative size", R"({"t":"deliver","sizes":[-1]})"},
      {"fractional size", R"({"t":"deliver","sizes":[1.5]})"},
      {"sizes not a list", R"({"t":"deliver","sizes":3})"},
      {"head not an object", R"([1,2])"},
      {"head nested too deep", R"({"t":)" + std::string(20000, '[') + std::string(20000, ']') + "}"},
  };
  for (const auto& c : cases) {
    auto got = read_one(head_bytes(c.head));
    // Must be fatal: std::get below would throw if a frame had been read.
    ASSERT_TRUE(std::holds_alternative<std::string>(got)) << c.name;
    EXPECT_NE(std::get<std::string>(got).find("malformed frame"), std::string::npos)
        << c.name << ": " << std::get<std::string>(got);
  }
}

}  // namespace
}  // namespace corvl
