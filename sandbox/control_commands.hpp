// The control channel of corvl-sandbox (--control): one command a line on standard input, for
// tests that drive the program from outside. See kControlCommands for the list.
#pragma once
#include <string_view>

#include "common/result.hpp"
#include "sandbox.hpp"

namespace corvl::sandbox {

// Describes each command with its effect in a second column. Capital words stand for arguments,
// bars separate choices, and square brackets mark what may be left out. The parser does not read
// this text: apply_control_command compares the words itself, so a command that is added or
// renamed must be changed in both places. As an example, "upload refuse 2 3" makes the next three
// sends of chunk 2 fail, and "upload refuse 2" just the next one. Being inline, the constant is
// one object however many source files include the header.
inline constexpr std::string_view kControlCommands =
    "refuse on|off                         every gateway refuses new clients, or not\n"
    "relay answer|silent                   every address of the relay answers, or stays silent\n"
    "relay late MS                         every address of the relay answers MS late\n"
    "close-links                           the gateways close every client link\n"
    "delay described|entry|topology MS     that directory route answers MS late\n"
    "invoice paid ID|last                  a waiting invoice (last: the newest) is paid\n"
    "invoice expired ID|last               a waiting invoice (last: the newest) expires\n"
    "invoice card-domain DOMAIN|build      card checkouts on that domain (build: the build's own)\n"
    "invoice reply JSON                    members set over every invoice reply (null: removed, {}: none)\n"
    "entitlement FINGERPRINT|CODE UNITS    credit units ready to collect for that account\n"
    "models card|testnet|faucetUrl JSON    that member of every models reply (null: none)\n"
    "models catalogue JSON|demo            the catalogue every models reply announces and chat serves\n"
    "upload no-id on|off                   upload.begin replies without an uploadId\n"
    "upload refuse SEQ [N|always]          the next N chunks SEQ (default 1) get an error\n"
    "upload withhold SEQ [N|always]        the next N chunks SEQ are kept but not answered\n"
    "upload received JSON|off              every chunk reply carries this \"received\"\n"
    "upload reset                          every upload switch off\n"
    "upload forget                         the relay no longer holds any upload\n"
    "redeem refuse on|off                  a payment that verifies is refused as a failed proof\n"
    "redeem spent on|off                   every payment is answered as already spent\n"
    "redeem drop N                         the next N payments are credited, their answers lost\n"
    "rotate-keys                           the credential keys change\n"
    "credential drop N                     the next N book shares are signed (entitlement taken), their replies lost\n"
    "chat drop N                           the next N billed turns are charged, their replies lost\n"
    "chat delay MS                         every chat reply MS late\n"
    "chat charge N|off                     what every paid turn costs\n"
    "chat error TEXT|off                   every chat answered with this error\n"
    "chunks without-data N                 the next N picture-chunk replies lack their data\n"
    "version refuse on|off                 every models reply requires a newer app (its download: kUpdateUrl)\n"
    "directory down|up                     every directory route cuts the connection, or answers\n"
    "hold KIND                             requests of KIND (a relay request kind, described|entry|topology, or\n"
    "                                      handshake: a client's hello to its gateway) wait unanswered until released\n"
    "release KIND|all                      the held requests are answered in order, as the faults are then\n"
    "fail KIND TEXT|off                    every request of KIND is answered with the error TEXT (a directory\n"
    "                                      route: status 500 with TEXT as its body; handshake: refused with TEXT)\n";

// Where the update that "version refuse on" asks for is downloaded.
inline constexpr std::string_view kUpdateUrl = "https://corvelline.example/download";

// Applies one line; an unknown or malformed line changes nothing and gives its error text.
Result<void> apply_control_command(Sandbox& sb, std::string_view line);

}  // namespace corvl::sandbox
