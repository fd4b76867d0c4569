/*
 * Turns one line of text into a change of the Sandbox. apply_control_command looks at the first
 * word and either handles the command itself or hands the whole line to a helper, which splits it
 * again from the start. Arguments are parsed and checked before a setter is called, so a line
 * refused as malformed leaves the sandbox as it was. Nothing is remembered here between lines: the
 * state lives in the Sandbox, and most switches are set by passing it a function that edits one of
 * its settings structs.
 */
#include "control_commands.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "common/strict_json.hpp"
#include "relay_state.hpp"

namespace corvl::sandbox {

namespace {

// The first `n` words of a line, and the rest of it after them (leading spaces dropped).
struct Words {
  // These are views into the line that was split, so they are valid only as long as its text is.
  std::vector<std::string_view> words;
  std::string_view rest;
};

// Cuts at spaces only, and a run of spaces counts as one gap. When the line runs out early the
// result has fewer than n words and an empty rest, which is why callers test words.size(). With n
// = 2, "upload refuse 1 2" gives the words "upload" and "refuse" and the rest "1 2". Spaces at the
// end of a non-empty rest are kept, so "refuse on " has the rest "on " and on_off turns it down.
Words split(std::string_view line, std::size_t n) {
  Words out;
  while (out.words.size() < n) {
    auto start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) return out;
    line.remove_prefix(start);
    auto end = line.find(' ');
    out.words.push_back(line.substr(0, end));
    // The space stays at the front and is dropped on the next round. The last word needs its own
    // branch, as substr(npos) would throw.
    line = end == std::string_view::npos ? std::string_view() : line.substr(end);
  }
  auto start = line.find_first_not_of(' ');
  out.rest = start == std::string_view::npos ? std::string_view() : line.substr(start);
  return out;
}

// Takes whole decimal text only. Empty, signed or partly numeric input gives nullopt, and so does
// a number too large for 64 bits, which from_chars reports as an error. Leading zeros are fine:
// "007" is 7.
std::optional<std::uint64_t> number(std::string_view s) {
  std::uint64_t v = 0;
  if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<bool> on_off(std::string_view s) {
  if (s == "on") return true;
  if (s == "off") return false;
  return std::nullopt;
}

// How many times a counted upload switch applies: 1 when left out, a positive number or "always".
std::optional<std::uint32_t> times(std::string_view s) {
  if (s.empty()) return 1;
  if (s == "always") return kAlways;
  auto n = number(s);
  // A count equal to kAlways would be taken for "always", so numbers stop below it. Zero is
  // refused too, which makes "upload refuse 1 0" malformed.
  if (!n || *n == 0 || *n >= kAlways) return std::nullopt;
  return static_cast<std::uint32_t>(*n);
}

// Quotes the whole line, which is why the helpers are given the line and not just their arguments.
Error malformed(std::string_view line) { return err("malformed control command: " + std::string(line)); }

Result<void> invoice_command(Sandbox& sb, std::string_view line) {
  // The reply form is tried first with a split at two words, because its JSON may contain spaces
  // and must stay in one piece. The other forms need exactly three words and nothing after them.
  if (auto r = split(line, 2); r.words.size() == 2 && r.words[1] == "reply") {
    auto value = parse_json_strict(r.rest);
    if (!value) return err("malformed control command: " + value.error_text());
    // Only an object has members to lay over a reply, so [1] is refused. An empty object passes
    // and is the way to clear earlier extras.
    if (!value->is_object()) return malformed(line);
    sb.set_invoice_reply_extras(std::move(*value));
    return ok();
  }
  auto w = split(line, 3);
  if (w.words.size() == 3 && w.words[1] == "card-domain" && w.rest.empty()) {
    const std::string_view domain = w.words[2];
    // Lowercase letters, digits, dots and hyphens only: "a/b" fails on the slash, and a capital
    // letter fails as well.
    if (domain.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789.-") != std::string_view::npos)
      return malformed(line);
    // "build" would pass the character test, so it is a reserved word here and cannot be chosen as
    // a domain.
    std::string own(domain == "build" ? std::string_view() : domain);
    sb.set_invoice_faults({.card_domain = own});
    return ok();
  }
  if (w.words.size() != 3 || !w.rest.empty() || (w.words[1] != "paid" && w.words[1] != "expired"))
    return malformed(line);
  std::string id(w.words[2]);
  if (id == "last") {
    auto all = sb.invoices();
    // Searching from the back makes "last" mean the last waiting entry of the list. If the states
    // are waiting, waiting, paid, it picks the second.
    auto newest = std::find_if(all.rbegin(), all.rend(), [](auto& i) { return i.state == InvoiceState::Waiting; });
    if (newest == all.rend()) return err("no waiting invoice");
    id = newest->id;
  }
  // Both calls report false when that invoice is not waiting, so settling the same one twice gives
  // an error instead of a second credit.
  bool done = w.words[1] == "paid" ? sb.mark_invoice_paid(id) : sb.mark_invoice_expired(id);
  if (!done) return err("no waiting invoice " + id);
  return ok();
}

Result<void> models_command(Sandbox& sb, std::string_view line) {
  auto w = split(line, 2);
  if (w.words.size() == 2 && w.words[1] == "catalogue") {
    // The bare word has to be caught before the JSON parse, where it would be an error.
    if (w.rest == "demo") {
      sb.set_models_extra("models", demo_catalogue());
      return ok();
    }
    auto value = parse_json_strict(w.rest);
    if (!value) return err("malformed control command: " + value.error_text());
    // Null means "no such member" for the other models switches, but a catalogue has to be given,
    // so it is refused here.
    if (value->is_null()) return malformed(line);
    sb.set_models_extra("models", std::move(*value));
    return ok();
  }
  // The word becomes the member's name in the reply, so this list decides what can be set. It
  // keeps "models update {}" from writing the member that version_command controls.
  if (w.words.size() != 2 || (w.words[1] != "card" && w.words[1] != "testnet" && w.words[1] != "faucetUrl"))
    return malformed(line);
  auto value = parse_json_strict(w.rest);
  if (!value) return err("malformed control command: " + value.error_text());
  sb.set_models_extra(std::string(w.words[1]), std::move(*value));
  return ok();
}

Result<void> upload_command(Sandbox& sb, std::string_view line) {
  auto w = split(line, 2);
  if (w.words.size() != 2) return malformed(line);
  const auto what = w.words[1];
  if (what == "reset" && w.rest.empty()) {
    // Assigning a fresh struct clears the refused and withheld counts, the fixed "received" and
    // the keep directory in one step. Uploads already held are a separate matter, dropped by
    // "upload forget".
    sb.set_upload_faults([](UploadFaults& f) { f = UploadFaults{}; });
    return ok();
  }
  if (what == "forget" && w.rest.empty()) {
    sb.forget_uploads();
    return ok();
  }
  if (what == "no-id") {
    auto on = on_off(w.rest);
    if (!on) return malformed(line);
    // The function refers to locals of this call, so set_upload_faults has to run it before
    // returning.
    sb.set_upload_faults([&](UploadFaults& f) { f.no_upload_id = *on; });
    return ok();
  }
  if (what == "received") {
    if (w.rest == "off") {
      // "off" removes the override, while "upload received null" sets one whose value is null.
      sb.set_upload_faults([](UploadFaults& f) { f.received.reset(); });
      return ok();
    }
    auto value = parse_json_strict(w.rest);
    if (!value) return err("malformed control command: " + value.error_text());
    sb.set_upload_faults([&](UploadFaults& f) { f.received = *value; });
    return ok();
  }
  if (what == "keep") {
    if (w.rest.empty()) return malformed(line);
    // The directory is the whole rest of the line, spaces included. A directory cannot be named
    // just "off".
    std::string dir(w.rest == "off" ? std::string_view() : w.rest);
    sb.set_upload_faults([&](UploadFaults& f) { f.keep_dir = dir; });
    return ok();
  }
  if (what == "refuse" || what == "withhold") {
    auto args = split(w.rest, 2);
    // The sequence number is required and the count may be left out. "upload refuse 1" applies
    // once, "upload refuse 1 2" twice, and "upload refuse 1 2 3" leaves "3" over and is malformed.
    auto seq = args.words.empty() ? std::nullopt : number(args.words[0]);
    auto n = times(args.words.size() > 1 ? args.words[1] : std::string_view());
    if (!seq || !n || !args.rest.empty()) return malformed(line);
    // Assigns the count, so a second command for the same chunk replaces what was left of the
    // first and does not add to it. The two switches use separate maps.
    sb.set_upload_faults([&](UploadFaults& f) { (what == "refuse" ? f.refused : f.withheld)[*seq] = *n; });
    return ok();
  }
  return malformed(line);
}

Result<void> redeem_command(Sandbox& sb, std::string_view line) {
  auto w = split(line, 2);
  if (w.words.size() != 2) return malformed(line);
  if (w.words[1] == "refuse" || w.words[1] == "spent") {
    auto on = on_off(w.rest);
    if (!on) return malformed(line);
    bool refuse = w.words[1] == "refuse";
    sb.set_redeem_faults([&](RedeemFaults& f) { (refuse ? f.refuse_valid : f.already_spent) = *on; });
    return ok();
  }
  if (w.words[1] == "drop") {
    auto n = number(w.rest);
    // Unlike times(), this accepts 0, so "redeem drop 0" sets the count back to none. "always" is
    // not a number and is refused.
    if (!n || *n >= kAlways) return malformed(line);
    sb.set_redeem_faults([&](RedeemFaults& f) { f.drop_replies = static_cast<std::uint32_t>(*n); });
    return ok();
  }
  return malformed(line);
}

Result<void> chat_command(Sandbox& sb, std::string_view line) {
  auto w = split(line, 2);
  if (w.words.size() != 2) return malformed(line);
  const auto what = w.words[1];
  if (what == "drop") {
    auto n = number(w.rest);
    if (!n || *n >= kAlways) return malformed(line);
    sb.set_chat_faults([&](ChatFaults& f) { f.drop_billed = static_cast<std::uint32_t>(*n); });
    return ok();
  }
  if (what == "delay") {
    auto ms = number(w.rest);
    if (!ms) return malformed(line);
    sb.set_chat_faults([&](ChatFaults& f) { f.reply_delay = milliseconds(*ms); });
    return ok();
  }
  if (what == "charge") {
    // An empty optional means no override, which differs from "chat charge 0", an override with
    // the amount 0.
    std::optional<std::uint64_t> charge;
    if (w.rest != "off") {
      charge = number(w.rest);
      if (!charge) return malformed(line);
    }
    sb.set_chat_faults([&](ChatFaults& f) { f.charge = charge; });
    return ok();
  }
  if (what == "error") {
    // An empty text is refused so that a forgotten argument does not pass for a message. The text
    // may contain spaces, and "off" alone is taken as the switch.
    if (w.rest.empty()) return malformed(line);
    std::optional<std::string> text;
    if (w.rest != "off") text = std::string(w.rest);
    sb.set_chat_faults([&](ChatFaults& f) { f.error_text = text; });
    return ok();
  }
  return malformed(line);
}

// The credential service: the next n withdraw requests are answered (the entitlement taken, the
// share signed) and their replies lost.
Result<void> credential_command(Sandbox& sb, std::string_view line) {
  auto w = split(line, 2);
  if (w.words.size() != 2 || w.words[1] != "drop") return malformed(line);
  auto n = number(w.rest);
  if (!n || *n >= kAlways) return malformed(line);
  sb.set_credentials([&](CredentialSettings& c) { c.drop_withdraw_replies = static_cast<std::uint32_t>(*n); });
  return ok();
}

// The version check and the directory's reachability.
Result<void> version_command(Sandbox& sb, std::string_view line) {
  auto w = split(line, 2);
  // A missing word, a wrong word and a bad switch all leave this empty, so one test below covers
  // them.
  auto on = w.words.size() == 2 && w.words[1] == "refuse" ? on_off(w.rest) : std::nullopt;
  if (!on) return malformed(line);
  // With "off" the member is set to null, which takes it out of the models replies again.
  Json update = nullptr;
  if (*on) update = Json{{"required", true}, {"minApp", "9.0.0"}, {"url", std::string(kUpdateUrl)}};
  sb.set_models_extra("update", std::move(update));
  return ok();
}

Result<void> directory_command(Sandbox& sb, std::string_view line) {
  auto w = split(line, 1);
  // The word count needs no test: the rest can be "down" or "up" only if a first word came before
  // it.
  if (w.rest != "down" && w.rest != "up") return malformed(line);
  const bool down = w.rest == "down";
  sb.set_faults([&](Faults& f) {
    // Only the reset flag is written, so a delay given to a route earlier stays in place through
    // down and up.
    for (const char* route : {"described", "entry", "topology"}) f.directory[route].reset = down;
  });
  return ok();
}

// A request kind: a relay kind such as "upload.chunk", or a directory route.
bool request_kind(std::string_view s) {
  return !s.empty() && s.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789._-") == std::string_view::npos;
}

Result<void> hold_command(Sandbox& sb, std::string_view line) {
  auto w = split(line, 2);
  if (w.words.size() != 2 || !w.rest.empty() || !request_kind(w.words[1])) return malformed(line);
  const std::string kind(w.words[1]);
  if (w.words[0] == "hold") {
    // "all" would pass as a kind, but a hold by that name could never be released alone, because
    // "release all" means every held kind.
    if (kind == "all") return malformed(line);
    sb.hold(kind);
  } else if (kind == "all") {
    // Goes through the kinds held() lists, so with nothing held the command succeeds and does
    // nothing.
    for (auto& [held, n] : sb.held()) sb.release(held);
  } else {
    sb.release(kind);
  }
  return ok();
}

Result<void> fail_command(Sandbox& sb, std::string_view line) {
  auto w = split(line, 2);
  // Only the characters of the kind are checked, not whether such a kind exists, so a misspelt one
  // is accepted and simply matches no request.
  if (w.words.size() != 2 || w.rest.empty() || !request_kind(w.words[1])) return malformed(line);
  std::string kind(w.words[1]);
  std::optional<std::string> text;
  if (w.rest != "off") text = std::string(w.rest);
  sb.set_faults([&](Faults& f) {
    // "off" erases the entry, since a kind that is present in the map counts as failing whatever
    // its text.
    if (text) f.failing[kind] = *text;
    else f.failing.erase(kind);
  });
  return ok();
}

}  // namespace

Result<void> apply_control_command(Sandbox& sb, std::string_view line) {
  auto w = split(line, 1);
  if (w.words.empty()) return err("empty control command");
  const auto head = w.words[0];
  if (head == "refuse") {
    auto on = on_off(w.rest);
    if (!on) return malformed(line);
    sb.set_faults([&](Faults& f) { f.refuse_all = *on; });
    return ok();
  }
  if (head == "relay") {
    auto args = split(w.rest, 1);
    const auto mode = args.words.empty() ? std::string_view() : args.words[0];
    const auto late = mode == "late" ? number(args.rest) : std::nullopt;
    // For "late" the number must have parsed. For "answer" and "silent" nothing may follow, and
    // any other mode is refused. So "relay late" and "relay silent 5" are both malformed.
    if (mode == "late" ? !late : (mode != "answer" && mode != "silent") || !args.rest.empty()) return malformed(line);
    // Starts from the defaults, which is what "relay answer" applies, so each relay command
    // replaces the mode and the lateness together.
    RelayBehaviour b;
    if (mode == "silent") b.mode = RelayMode::Silent;
    if (late) {
      b.mode = RelayMode::Late;
      b.late = milliseconds(*late);
    }
    for (std::size_t i = 0; i < sb.relay_count(); ++i) sb.set_relay(i, b);  // every address of the server
    return ok();
  }
  // With anything after it the line does not match here and falls through to the unknown-command
  // error at the end. The same goes for "rotate-keys".
  if (head == "close-links" && w.rest.empty()) {
    sb.close_all_links();
    return ok();
  }
  if (head == "delay") {
    auto args = split(w.rest, 2);
    auto ms = args.words.size() == 2 ? number(args.words[1]) : std::nullopt;
    std::string route(args.words.empty() ? std::string_view() : args.words[0]);
    // The route has to be checked before it is used as a key below, where an unknown name would
    // just add an entry.
    if (!ms || !args.rest.empty() || (route != "described" && route != "entry" && route != "topology"))
      return malformed(line);
    sb.set_faults([&](Faults& f) { f.directory[route].delay = milliseconds(*ms); });
    return ok();
  }
  if (head == "invoice") return invoice_command(sb, line);
  if (head == "entitlement") {
    auto args = split(w.rest, 2);
    auto units = args.words.size() == 2 ? number(args.words[1]) : std::nullopt;
    if (!units || !args.rest.empty()) return malformed(line);
    // The line is well formed at this point, so an account that cannot be matched gets an error of
    // its own, not the malformed one.
    if (!sb.grant_entitlement_to(std::string(args.words[0]), *units))
      return err("not an account fingerprint or short code: " + std::string(args.words[0]));
    return ok();
  }
  if (head == "models") return models_command(sb, line);
  if (head == "upload") return upload_command(sb, line);
  if (head == "redeem") return redeem_command(sb, line);
  if (head == "chat") return chat_command(sb, line);
  if (head == "credential") return credential_command(sb, line);
  if (head == "rotate-keys" && w.rest.empty()) {
    sb.rotate_credential_keys();
    return ok();
  }
  if (head == "chunks") {
    auto args = split(w.rest, 1);
    // A missing word, a wrong word and a bad number all end up as an empty value and share one
    // error.
    auto n = args.words.size() == 1 && args.words[0] == "without-data" ? number(args.rest) : std::nullopt;
    if (!n || *n >= kAlways) return malformed(line);
    sb.set_chunk_faults([&](ChunkFaults& f) { f.without_data = static_cast<std::uint32_t>(*n); });
    return ok();
  }
  if (head == "version") return version_command(sb, line);
  if (head == "directory") return directory_command(sb, line);
  if (head == "hold" || head == "release") return hold_command(sb, line);
  if (head == "fail") return fail_command(sb, line);
  return err("unknown control command: " + std::string(line));
}

}  // namespace corvl::sandbox
