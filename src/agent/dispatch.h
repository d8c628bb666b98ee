// SPDX-License-Identifier: Apache-2.0
// Request dispatch: the one command table and the rules every request passes.
#ifndef OXA_AGENT_DISPATCH_H_
#define OXA_AGENT_DISPATCH_H_

#include "agent/status.h"
#include "agent/upgrade.h"
#include "protocol/handler.h"

// Everything a command that acts on the session or the agent itself needs.
struct RequestContext {
  QVRequest& request;       // the whole request, with its session key
  const QVRequest& params;  // the parameter text only
  OXAReply& reply;
  TOXAFlags& flags;
  ThreadParams connection;
  UpgradeRec& upgrade;
};
using ContextHandler = void (*)(RequestContext& ctx);

enum class Guard {
  None,
  Manage,   // allowmanage and the manageaddr list
  Upgrade,  // allowupdates and the updateaddr list
};

// Exactly one of handler / context_handler is set.
struct CommandRow {
  const char* name;
  RequestHandler handler;
  ContextHandler context_handler;
  Guard guard;
};

extern const CommandRow kCommandTable[];
extern const int kCommandCount;

// Exact, case-sensitive lookup; nullptr for an unknown command.
const CommandRow* FindCommand(const String& command);
// The command of a deciphered request as the dispatcher reads it: the first
// line, trimmed.
String RequestCommand(const String& request);

// Whether a deciphered request is what a probe under a key nobody knows
// deciphers to rather than a server's request: no end-of-transmission mark,
// an empty command, or an unknown command holding bytes outside printable
// ASCII. A well-formed unknown command, such as a newer server's, is not.
bool LooksLikeProbe(const String& request);

// Answers one deciphered request into reply (prepared with InitPacket).
// 1 when the command was recognised, whatever its handler answered; 0 for an
// unknown or empty command or a missing end-of-transmission mark.
int ProcessQVRequest(QVRequest& request, OXAReply& reply, TOXAFlags& flags, ThreadParams connection,
                     UpgradeRec& upgrade);

// The two answers of commands this platform does not carry out.
void NotApplicable(OXAReply& reply);
void NotImplemented(OXAReply& reply);

#endif  // OXA_AGENT_DISPATCH_H_
