// SPDX-License-Identifier: Apache-2.0
// Hostile request packets, from the raw frame through the deciphered request
// text, the command split and the parameter codecs to the reply built from
// them. The password and the session key are fixed, so that fuzzed bytes also
// reach the deciphered text. Commands that could run programs, open sockets
// or write files are split and decoded but never dispatched.
//
// The first input byte picks the mode (its value modulo 4):
//   0  the rest is the packet as received;
//   1  the rest is a request text, enciphered into a correct packet;
//   2  a correct frame and proof around fuzzed key and request ciphers, the
//      second byte giving the length of the key cipher (short keys refused);
//   3  the rest is a sequence of tokens and clock steps for a small replay
//      memory, checked against a plain model of its rules.
// Every accepted packet is also parsed again under a replay memory.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <utility>

#include "agent/admission.h"
#include "agent/dispatch.h"
#include "agent/status.h"
#include "config/settings.h"
#include "foundation/ostring.h"
#include "foundation/twofish.h"
#include "fuzz/check.h"
#include "protocol/client_packet.h"
#include "protocol/packet.h"
#include "protocol/prepared_password.h"
#include "protocol/replay_guard.h"
#include "protocol/reply.h"
#include "protocol/request.h"

namespace {

const String kPassword("fuzz-secret");
const String kSessionKey("0123456789abcdef");

// Recognised commands that answer without touching the host: the other
// platforms' commands, "GetInfo", the management commands (with no
// configuration file, a save or a load fails before any file is touched; the
// flags they raise are the harness's own) and "UpgradeCode", which the
// settings refuse.
const char* const kDispatched[] = {
    "TEST-DiskSpace", "TEST-Service", "TEST-NTLog",      "TEST-PerfCounter", "TEST-Script",
    "TEST-SNMP",      "TEST-Ping",    "GetServicesList", "GetEventLogFiles", "GetEventLogSources",
    "GetDriveList",   "GetInfo",      "GetSettings",     "SetSettings",      "ReloadCfg",
    "ReloadApp",      "QUIT",         "UpgradeCode",
};

String Bytes(const uint8_t* p, size_t n) {
  String s;
  s.AddData(reinterpret_cast<const char*>(p), static_cast<int>(n));
  return s;
}

bool SafeToDispatch(const QVRequest& request) {
  if (request.Pos('\r') == 0) return true;  // answered "502" before any lookup
  const String command = RequestCommand(request);
  if (FindCommand(command) == nullptr) return true;  // "500"
  for (const char* name : kDispatched) {
    if (command == name) return true;
  }
  return false;
}

void DecodeParameters(const QVRequest& params, OXAReply& reply) {
  const int count = params.GetParamsCount();
  // Past the last line every index gives the empty text; a few suffice.
  const int last = count < 64 ? count + 2 : 64;
  for (int i = -1; i <= last; ++i) {
    const String raw = params.GetParam(i, 0);
    const String trimmed = params.GetParam(i, 1);
    Check(trimmed.Length() <= raw.Length(), "trim lengthened a parameter");
    Check(raw.Pos('\n') == 0, "a parameter holds a line feed");
    int n = 0;
    double d = 0;
    (void)oxaDecodeInt(trimmed);
    (void)oxaDecodeInt(trimmed, &n);
    (void)oxaDecodeInt64(trimmed);
    (void)oxaDecodeInt64(trimmed, &d);
    (void)oxaDecodeBool(trimmed);
    reply.AddStringParam(oxaDecodeStrings(raw), 1);
  }
}

void Answer(QVRequest& request) {
  OXAReply reply;
  // As a session does: the reply enciphered with the session key that the
  // parse prepared, checked below against the key text itself.
  reply.InitPacket(nullptr, request.GetSessionKey(), request.GetSessionCipher());
  if (SafeToDispatch(request)) {
    TOXAFlags flags;
    UpgradeRec upgrade;
    const ThreadParams connection{-1, IpAddress::V4(htonl(0x7F000001))};
    (void)ProcessQVRequest(request, reply, flags, connection, upgrade);
    Check(reply.Length() >= 3, "the dispatcher left no result code");
    Check(!upgrade.Running, "a refused upgrade started");
  } else {
    QVRequest params;
    const int lf = request.Pos('\n');
    if (lf > 0) params = request.Copy(lf + 1, request.Length() - lf);
    reply.SetResult("200");
    DecodeParameters(params, reply);
  }
  reply.CommandSeparatorCheck();
  String text = reply;
  text += '\r';
  reply.FinalizePacket();
  String opened;
  Check(OpenReplyPacket(reply, request.GetSessionKey(), opened) == 1, "reply packet unreadable");
  Check(opened == text, "reply packet does not decipher to its text");
}

// The key of an accepted packet is used up whatever its request says: the
// same packet is refused until the key's window has passed.
void ReplayTwice(const PreparedPassword& password, const String& packet, const IpAddress& caller) {
  ReplayGuard guard(4096, 100);
  const auto parse = [&](int64_t now) {
    QVRequest again;
    again = packet;
    const int parsed = again.ParseInitRequest(
        password, caller, [&guard, now](const String& key) { return guard.Admit(key, now); });
    Check(parsed == 1 || again.Refusal() == ParseRefusal::kReplayed, "refused for another reason");
    return parsed;
  };
  Check(parse(0) == 1, "a fresh packet was taken for a replay");
  Check(parse(99) == 0, "a replay was not refused");
  Check(parse(100) == 1, "a key was remembered past its window");
}

// Each byte: the low four bits pick one of 16 tokens, the high four advance
// the clock. The memory holds 8 tokens for 20 seconds.
void ReplayModel(const String& ops) {
  ReplayGuard guard(8 * 32, 20);
  Check(guard.Capacity() == 8, "unexpected capacity");
  std::deque<std::pair<int, int64_t>> model;  // token, first seen; oldest first
  int64_t now = 0;
  for (int i = 1; i <= ops.Length(); ++i) {
    const unsigned char b = static_cast<unsigned char>(ops[i]);
    now += b >> 4;
    const int token = b & 15;
    while (!model.empty() && model.front().second + 20 <= now) model.pop_front();
    bool seen = false;
    for (const auto& e : model) seen = seen || e.first == token;
    if (!seen) {
      if (model.size() == guard.Capacity()) model.pop_front();
      model.emplace_back(token, now);
    }
    String t;
    t += static_cast<char>(token);
    Check(guard.Admit(t, now) == (seen ? 0 : 1), "the replay memory disagrees with its model");
  }
  Check(guard.Count() == model.size(), "the replay memory holds the wrong number of tokens");
}

String Frame(const String& keyCipher, const String& requestCipher) {
  const String proof = EncodePswd(kPassword);
  String body;
  body += static_cast<char>(kCheckByte1);
  body += static_cast<char>(kCheckByte2);
  body += EncodeLength(proof, SIZELEN_PSWD);
  body += proof;
  body += EncodeLength(keyCipher, SIZELEN_KEY);
  body += keyCipher;
  body += EncodeLength(requestCipher, SIZELEN_REQUEST);
  body += requestCipher;
  return EncodeLength(body, SIZELEN_PACKET) + body;
}

// Every check and action, the logs and upgrades off; management on for the
// caller, without a configuration file. Put back before every input, since
// "SetSettings" may change anything, the password included.
void FreshSettings() {
  TOXASettings s;
  s.password = kPassword;
  s.timeout = 4000;
  s.allowmanage = 1;
  s.manageaddr = "127.0.0.1";
  OXASettings.Publish(s);
}

}  // namespace

namespace {
// The password as the agent holds it, prepared once.
const PreparedPassword* g_prepared = nullptr;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Twofish_initialise();
  g_prepared = new PreparedPassword(kPassword);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 70000) return 0;
  FreshSettings();
  const int mode = data[0] % 4;
  const String rest = Bytes(data + 1, size - 1);
  QVRequest request;
  const IpAddress caller = IpAddress::V4(htonl(0x7F000001));

  String packet;
  if (mode == 0) {
    request = rest;
    packet = rest;
    if (!request.WholePacket() || !request.ParseInitRequest(*g_prepared, caller)) {
      Check(request.Refusal() != ParseRefusal::kNone || !request.WholePacket(),
            "a refusal without a reason");
      return 0;
    }
    Check(request.GetSessionKey().Length() >= kMinSessionKey, "a short session key was taken");
  } else if (mode == 1) {
    request = BuildRequestPacket(rest, kSessionKey, kPassword);
    packet = request;
    Check(request.WholePacket() == 1, "a correct packet is not whole");
    Check(request.ParseInitRequest(*g_prepared, caller) == 1, "a correct packet was refused");
    Check(request == rest, "the request text did not survive the round trip");
    Check(request.GetSessionKey() == kSessionKey, "the session key did not survive");
  } else if (mode == 2) {
    if (rest.Length() < 1) return 0;
    const int keyLength = static_cast<unsigned char>(rest[1]) % (rest.Length());
    const String keyCipher = rest.Copy(2, keyLength);
    const String requestCipher = rest.Copy(2 + keyLength, rest.Length());
    request = Frame(keyCipher, requestCipher);
    packet = request;
    if (keyCipher.Length() < kMinSessionKey) {
      Check(request.ParseInitRequest(kPassword, caller) == 0, "a short session key was taken");
      Check(request.Refusal() == ParseRefusal::kShortKey, "a short key refused for another reason");
      return 0;
    }
    Check(request.ParseInitRequest(kPassword, caller) == 1, "a correct frame was refused");
    Check(request.GetSessionKey() == DecodeData(keyCipher, kPassword), "wrong session key");
  } else {
    ReplayModel(rest);
    return 0;
  }
  ReplayTwice(*g_prepared, packet, caller);
  Answer(request);
  return 0;
}
