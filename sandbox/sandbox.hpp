// The sandbox network: loopback stand-ins for the mixnet (gateways and routing), its two
// directory services (HTTPS with a test certificate authority) and the relay server.
// Tests start it in-process; corvl-sandbox runs it for the program.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/json.hpp"
#include "credential_settings.hpp"
#include "nym/send_pacing.hpp"
#include "nym/standin/client_timing.hpp"
#include "relay_invoices.hpp"

namespace corvl::sandbox {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Bytes one mixnet packet carries, and one reply block.
inline constexpr std::size_t kPacketBytes = kMixPacketBytes;
inline constexpr std::size_t kReplyBlockBytes = 2048;
inline constexpr std::size_t kMixHops = 3;

struct Options {
  double delay_scale = 1.0;               // multiplies every routing delay
  milliseconds relay_send_delay{0};       // the relay's own gap between reply packets
  std::string relay_seed = "corvl-sandbox";  // another seed gives the relay other addresses
};

// Directory services, by route: "described", "entry", "topology".
struct DirectoryFault {
  milliseconds delay{0};
  bool reset = false;                 // connection cut without an answer
  unsigned status = 200;
  std::optional<std::string> body;    // replaces the JSON body
};

enum class RelayMode { Answering, Silent, Error, Late };
struct RelayBehaviour {
  RelayMode mode = RelayMode::Answering;
  std::optional<std::string> error_text = "sandbox refused the request";  // nothing: no "error" member
  milliseconds late{0};
};

enum class Junk { NonJson, NoId, WrongId };

struct Faults {
  bool topology_unavailable = false;     // clients cannot be built
  bool refuse_all = false, stall_all = false;
  std::set<std::string> refusing_gateways;
  std::set<std::string> stalled_gateways;  // accept the link, never answer the handshake
  bool fail_sends = false;
  bool close_after_send = false;          // one-shot: the link closes right after the next acknowledged send
  std::uint32_t drop_replies = 0;         // the next n replies are lost
  bool duplicate_replies = false;
  std::uint32_t reverse_window = 0;       // hold n replies, deliver them newest first
  std::uint32_t batch_window = 0;         // hold n replies, deliver them as one batch
  std::vector<Junk> junk_before_reply;    // delivered ahead of every reply
  std::uint32_t trailing_after_reply = 0; // unrelated messages after the reply, same batch
  bool wrong_ids = false;                 // replies carry an id no request had
  std::map<std::string, std::uint32_t> nested_duplicate;  // reply kind -> the next n carry a key twice below the top
  std::map<std::string, DirectoryFault> directory;
  // Request kinds (relay kinds, or the directory routes) answered with an error text: a relay
  // request gets an error reply, a directory route a 500 carrying the text.
  std::map<std::string, std::string> failing;
};

// A billing session of the relay: its balance and the last request counter it accepted.
struct SessionAccount {
  std::uint64_t balance = 0;  // credit units
  std::uint64_t counter = 0;
};

// Picture-chunk replies spoiled on purpose.
struct ChunkFaults {
  std::map<std::string, std::set<std::uint64_t>> withheld;  // picture -> chunk numbers never answered
  std::uint32_t without_data = 0;                           // the next n chunk replies lack "data"
  std::uint32_t misnumbered = 0;                            // the next n carry a "seq" past the picture
};

// Chat turns spoiled on purpose.
struct ChatFaults {
  std::uint32_t drop_billed = 0;          // the next n billed turns are charged and their replies lost
  milliseconds reply_delay{0};            // added to every chat reply
  std::optional<std::uint64_t> charge;    // what every paid turn costs, whatever its price
  std::optional<std::string> error_text;  // every chat request is answered with this error
  std::optional<std::uint64_t> thought;   // tokens the model thinks (within the budget); else as many as it answers
};

// One signed chat request the relay accepted.
struct ChatTurn {
  std::string session_id;
  std::uint64_t counter = 0;
  std::uint64_t charged = 0;  // credit units; 0 for a replay
  bool replayed = false;      // the same (session, counter, signature) as an earlier turn
};

// How the relay answers "redeem" payments, on purpose wrong.
struct RedeemFaults {
  bool refuse_valid = false;   // a payment that verifies is refused as a failed proof
  bool already_spent = false;  // every payment is answered "payment already spent"
  std::uint32_t drop_replies = 0;  // the next n payments are credited, their answers lost
};

// The longest chunk text (base64) the relay takes.
inline constexpr std::size_t kMaxUploadChunkText = 12 * 1024 * 1024;

// One upload the relay holds: what upload.begin announced and the decoded bytes of each chunk
// by seq (a chunk sent again counts once).
struct SandboxUpload {
  std::string mime_type;
  Json total_bytes;
  std::map<std::uint64_t, std::uint64_t> chunk_bytes;
  std::map<std::uint64_t, std::string> chunk_data;  // only while uploads are kept on disk
  std::uint64_t received() const;
};

// Upload replies spoiled on purpose. A count of kAlways never runs out.
inline constexpr std::uint32_t kAlways = UINT32_MAX;
struct UploadFaults {
  bool no_upload_id = false;                       // upload.begin replies lack "uploadId"
  std::map<std::uint64_t, std::uint32_t> refused;  // seq -> the next n such chunks get an error
  std::map<std::uint64_t, std::uint32_t> withheld; // seq -> the next n such chunks are kept, unanswered
  std::optional<Json> received;                    // replaces "received" on every chunk reply
  std::string keep_dir;  // when set, each complete upload is written there as <dir>/<upload id>
};

struct RelayRequest {
  std::size_t relay = 0;
  std::string raw;
  std::string kind;
  std::string id;
  std::size_t reply_blocks = 0;
  Clock::time_point at;
};

struct ReplyDelivery {
  std::uint64_t client = 0;
  std::vector<std::string> batch;
  Clock::time_point at;
};

struct ClientRecord {
  std::uint64_t id = 0;
  std::string address;
  std::string gateway;
  ClientTiming timing;
  bool live = false;
  bool orderly_close = false;
  bool abrupt_close = false;
  std::uint64_t cover_packets = 0;
  std::uint64_t messages_sent = 0;
  std::vector<Clock::time_point> sent_at;  // each message the gateway took
  std::uint64_t messages_withdrawn = 0;    // taken, then dropped before they left
};

struct Counters {
  std::map<std::string, std::uint64_t> requests_by_kind;
  std::vector<RelayRequest> requests;
  std::vector<ReplyDelivery> deliveries;
  std::vector<ClientRecord> clients;
  std::uint64_t live_clients = 0, orderly_closes = 0, abrupt_closes = 0, gateway_closes = 0;
  std::uint64_t open_links = 0;  // gateway links accepted and not yet ended, handshake or not
  std::uint64_t replies_lost = 0;  // dead reply blocks, too little capacity, dropped by a fault
  std::map<std::string, std::uint64_t> directory_requests;
  std::vector<std::string> connections;  // endpoint name of every accepted connection
};

// One node of the directory as the sandbox publishes it.
struct Node {
  std::string id;
  bool live = false;  // a gateway listening on loopback
  bool entry = false;
  std::optional<std::string> hostname;
  Json ips = Json::array();
  std::optional<std::string> location;
  bool listed = false;  // in the entry-gateway list
  std::optional<std::string> list_name;
  std::optional<std::string> list_country;
  std::uint16_t port = 0;
};

// Delay of a message of `bytes` leaving a client with `timing`, before the scale.
milliseconds forward_delay_floor(std::size_t bytes, const ClientTiming& timing);
// Delay of a reply of `bytes` travelling back on reply blocks made with `timing`.
milliseconds reply_delay_floor(std::size_t bytes, const ClientTiming& timing, milliseconds relay_send_delay);

struct Impl;

class Sandbox {
 public:
  explicit Sandbox(Options o = {});
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  std::string directory_api() const;
  std::string node_status_api() const;
  std::string ca_file() const;
  std::string relay_address(std::size_t i = 0) const;
  std::size_t relay_count() const;
  std::string relay_endpoint() const;  // the relay host's own address; nobody should connect to it
  // CORVL_* settings that point the program at this sandbox.
  std::vector<std::pair<std::string, std::string>> environment() const;
  void apply_environment() const;

  const std::vector<Node>& nodes() const;
  std::string gateway_endpoint(const std::string& id) const;  // endpoint name in `connections`

  void set_faults(const std::function<void(Faults&)>& change);
  void set_relay(std::size_t i, RelayBehaviour b);
  void add_picture(std::string ref, std::vector<std::string> chunks);
  // The credential service: book size, authorities and fault switches; a new key set.
  void set_credentials(const std::function<void(CredentialSettings&)>& change);
  void rotate_credential_keys();
  // Paid, not yet withdrawn credit units of the account with this public key (PEM).
  void grant_entitlement(const std::string& account_public_key_pem, std::uint64_t units);
  std::uint64_t entitlement(const std::string& account_public_key_pem) const;
  // The same by account fingerprint (64 hex digits) or short code ("abcd-ef01"); a short code's
  // credit goes to the first account with that code that signs a request.
  bool grant_entitlement_to(const std::string& fingerprint_or_code, std::uint64_t units);
  // The relay's invoices, oldest first; a waiting invoice can be marked paid or expired once
  // (false for an unknown or settled id).
  std::vector<SandboxInvoice> invoices() const;
  bool mark_invoice_paid(const std::string& id);
  bool mark_invoice_expired(const std::string& id);
  void set_invoice_faults(InvoiceFaults f);
  // Members set over every invoice.create reply (null removes one); the book keeps the real invoice.
  void set_invoice_reply_extras(Json extras);
  void set_chunk_faults(const std::function<void(ChunkFaults&)>& change);
  void set_chat_faults(const std::function<void(ChatFaults&)>& change);
  // Signed chat requests accepted so far, oldest first.
  std::vector<ChatTurn> chat_turns() const;
  void set_redeem_faults(const std::function<void(RedeemFaults&)>& change);
  void set_upload_faults(const std::function<void(UploadFaults&)>& change);
  // The relay's uploads by upload id.
  std::map<std::string, SandboxUpload> uploads() const;
  // Every upload is gone, as after the relay let them expire.
  void forget_uploads();
  // Billing sessions by session id (the session key's fingerprint); unknown ones read as nothing.
  void set_session(const std::string& session_id, SessionAccount account);
  std::optional<SessionAccount> session(const std::string& session_id) const;
  // From now on that session's signed requests are checked against this key.
  void set_session_key(const std::string& public_key_pem);
  // Members set on every "models" or "session.status" reply; a null member removes the key.
  void set_models_extras(Json extras);
  // One member of the models extras; null removes the key from the replies.
  void set_models_extra(const std::string& key, Json value);
  void set_session_status_extras(Json extras);
  // Closes every client link from the gateway side.
  void close_all_links();
  // Requests of `kind` (a relay request kind, a directory route "described", "entry", "topology",
  // or "handshake", a client's hello to its gateway) arrive and are counted but wait unanswered
  // until `release` answers them, in the order they came.
  void hold(const std::string& kind);
  void release(const std::string& kind);
  // Answers the requests of `kind` waiting now; later ones are held still.
  void answer_held(const std::string& kind);
  // The kinds held now, and how many requests each has waiting.
  std::map<std::string, std::size_t> held() const;

  Counters counters() const;
  // Polls the counters until `pred` holds; false after `limit`, which only a failing test reaches.
  bool wait_until(const std::function<bool(const Counters&)>& pred, milliseconds limit = milliseconds(60000)) const;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvl::sandbox
