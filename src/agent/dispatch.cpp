// SPDX-License-Identifier: Apache-2.0
#include "agent/dispatch.h"

#include <arpa/inet.h>

#include <cstring>

#include "agent/management.h"
#include "checks/count_files.h"
#include "checks/file_compare.h"
#include "checks/file_tests.h"
#include "checks/programs.h"
#include "checks/script_tests.h"
#include "checks/textlog.h"
#include "config/config_file.h"
#include "config/refusal_log.h"
#include "config/settings.h"
#include "net/ipfilter.h"
#include "net/net_actions.h"
#include "net/net_tests.h"

// The dispatcher still counts these commands as recognised: they have a row in kCommandTable, so
// ProcessQVRequest returns 1 although the reply is a 500.
void NotApplicable(OXAReply& reply) {
  reply.SetResult("500") += "Not applicable for UNIX/Linux";
}

// Uses the same code 500 as NotApplicable, so a client can tell the two answers apart by their
// text alone.
void NotImplemented(OXAReply& reply) {
  reply.SetResult("500") += "not implemented yet";
}

namespace {

// Commands of other platforms: they ignore their parameters and check no permission.
void ProcessTest_DiskSpace(const QVRequest&, OXAReply& reply) {
  NotApplicable(reply);
}
void ProcessTest_Service(const QVRequest&, OXAReply& reply) {
  NotApplicable(reply);
}
void ProcessTest_NTLog(const QVRequest&, OXAReply& reply) {
  NotApplicable(reply);
}
void ProcessTest_Perf(const QVRequest&, OXAReply& reply) {
  NotApplicable(reply);
}
void ProcessInfo_ServicesList(const QVRequest&, OXAReply& reply) {
  NotApplicable(reply);
}
void ProcessInfo_EventLogFiles(const QVRequest&, OXAReply& reply) {
  NotApplicable(reply);
}
void ProcessInfo_EventLogSources(const QVRequest&, OXAReply& reply) {
  NotApplicable(reply);
}
void ProcessTest_Ping(const QVRequest&, OXAReply& reply) {
  NotImplemented(reply);
}
void ProcessTest_Script(const QVRequest&, OXAReply& reply) {
  NotImplemented(reply);
}
void ProcessTest_SNMP(const QVRequest&, OXAReply& reply) {
  NotImplemented(reply);
}
void ProcessInfo_GetDriveList(const QVRequest&, OXAReply& reply) {
  NotImplemented(reply);
}

// Reloads at once in the calling session, whereas SIGHUP only sets a flag for the listening loop.
// The text ReloadOptions leaves in msg on failure becomes the body of the 300 reply.
void ReloadConfiguration(RequestContext& ctx) {
  String msg;
  if (ReloadOptions(msg)) {
    ctx.reply.SetResult("200") += "Ok";
  } else {
    ctx.reply.SetResult("300") += msg;
  }
}

// Nothing restarts here: the handler raises the flag and returns normally with its reply filled
// in. The listening loop replaces the process image when it finds OXAFlags.Reload set.
void ReloadApplication(RequestContext& ctx) {
  ctx.reply.SetResult("200") += "Ok";
  ctx.flags.Reload = 1;
}

// Like ReloadApplication, this leaves the work to a flag. The listening loop tests
// OXAFlags.Terminate before OXAFlags.Reload, so the agent ends when both are set.
void Terminate(RequestContext& ctx) {
  ctx.reply.SetResult("200") += "Ok";
  ctx.flags.Terminate = 1;
}

// The upgrade is claimed for the session key before the size is looked at, so a refused claim
// answers 302 without touching ExpectedSize, and a bad size has to give the claim back through
// ClearanceUpgrade.
void StartUpgrade(RequestContext& ctx) {
  if (!ctx.upgrade.RequestUpgrade(ctx.request.GetSessionKey())) {
    ctx.reply.SetResult("302");
    return;
  }
  const double size = oxaDecodeInt64(ctx.params.GetParam(1, 1));
  // Written as a negated range so that a NaN, which fails both comparisons, is refused too. The
  // upper bound lets a fraction above the maximum through: with a maximum of 1000, 1000.5 passes
  // and is cut to 1000 below, while 1001 is refused.
  if (!(size >= kUpgradeMinSize && size < kUpgradeMaxSize + 1)) {
    ctx.upgrade.ClearanceUpgrade();
    WrongParameter(ctx.reply, "Wrong file parameter(s)");
    return;
  }
  // The cast must follow the range check, since converting a double that does not fit int64_t is
  // undefined.
  ctx.upgrade.ExpectedSize = static_cast<int64_t>(size);
  String msg;
  if (DoUpgrading(ctx.upgrade, nullptr, 0, msg)) {
    ctx.reply.SetResult("200");
  } else {
    ctx.reply.SetResult("300") += msg;
  }
}

int Permitted(Guard guard, const IpAddress& address) {
  if (guard == Guard::None) return 1;
  auto settings = OXASettings.Get();
  String msg;
  if (guard == Guard::Manage) {
    return settings->allowmanage && IPAllowed(address, settings->manageaddr, msg);
  }
  return settings->allowupdates && IPAllowed(address, settings->updateaddr, msg);
}

}  // namespace

// In the order in which the server lists the commands.
const CommandRow kCommandTable[] = {
    {"TEST-UNC", ProcessTest_UNC, nullptr, Guard::None},
    {"TEST-DiskSpace", ProcessTest_DiskSpace, nullptr, Guard::None},
    {"TEST-FolderSize", ProcessTest_FolderSize, nullptr, Guard::None},
    {"TEST-FileExists", ProcessTest_FileExists, nullptr, Guard::None},
    {"TEST-FileCompare", ProcessTest_FileCompare, nullptr, Guard::None},
    {"TEST-FileCRC", ProcessTest_FileCRC, nullptr, Guard::None},
    {"TEST-CountFiles", ProcessTest_CountFiles, nullptr, Guard::None},
    {"TEST-Process", ProcessTest_Process, nullptr, Guard::None},
    {"TEST-Service", ProcessTest_Service, nullptr, Guard::None},
    {"TEST-NTLog", ProcessTest_NTLog, nullptr, Guard::None},
    {"TEST-CPU", ProcessTest_CPU, nullptr, Guard::None},
    {"TEST-PerfCounter", ProcessTest_Perf, nullptr, Guard::None},
    {"TEST-Script", ProcessTest_Script, nullptr, Guard::None},
    {"TEST-SNMP", ProcessTest_SNMP, nullptr, Guard::None},
    {"TEST-ExternalPrg", ProcessTest_External, nullptr, Guard::None},
    {"TEST-Ping", ProcessTest_Ping, nullptr, Guard::None},
    {"TEST-TCP", ProcessTest_TCP, nullptr, Guard::None},
    {"TEST-UDP", ProcessTest_UDP, nullptr, Guard::None},
    {"TEST-TextLog", ProcessTest_TextLog, nullptr, Guard::None},
    {"TEST-TextLog2", ProcessTest_TextLog2, nullptr, Guard::None},
    {"TEST-ShellScript", ProcessTest_ShellScript, nullptr, Guard::None},
    {"ACT-ExternalCmd", ProcessAct_ExternalCmd, nullptr, Guard::None},
    {"ACT-TCPUDPsend", ProcessAct_TCPSend, nullptr, Guard::None},
    {"ACT-Syslog", ProcessAct_Syslog, nullptr, Guard::None},
    {"GetProcessesList", ProcessInfo_ProcessesList, nullptr, Guard::None},
    {"GetServicesList", ProcessInfo_ServicesList, nullptr, Guard::None},
    {"GetEventLogFiles", ProcessInfo_EventLogFiles, nullptr, Guard::None},
    {"GetEventLogSources", ProcessInfo_EventLogSources, nullptr, Guard::None},
    {"GetDriveList", ProcessInfo_GetDriveList, nullptr, Guard::None},
    {"GetFilesList", ProcessInfo_GetFileList, nullptr, Guard::None},
    {"GetInfo", GetAgentStatus, nullptr, Guard::None},
    {"GetSettings", GetAgentSettings, nullptr, Guard::Manage},
    {"SetSettings", SetAgentSettings, nullptr, Guard::Manage},
    {"ReloadCfg", nullptr, ReloadConfiguration, Guard::Manage},
    {"ReloadApp", nullptr, ReloadApplication, Guard::Manage},
    {"QUIT", nullptr, Terminate, Guard::Manage},
    {"UpgradeCode", nullptr, StartUpgrade, Guard::Upgrade},
};
// Must stay in this file, where the array's length is known; the header declares the table without
// one.
const int kCommandCount = sizeof kCommandTable / sizeof kCommandTable[0];

const CommandRow* FindCommand(const String& command) {
  for (const CommandRow& row : kCommandTable) {
    if (command == row.name) return &row;
  }
  return nullptr;
}

// Positions count from 1 and Pos gives 0 for no match. For "QUIT\nabc" lf is 5 and Copy(1, 4)
// yields "QUIT"; without a line feed the whole text is the command.
String RequestCommand(const String& request) {
  const int lf = request.Pos('\n');
  String command = lf > 0 ? request.Copy(1, lf - 1) : request;
  command.Trim();
  return command;
}

int ProcessQVRequest(QVRequest& request, OXAReply& reply, TOXAFlags& flags, ThreadParams connection,
                     UpgradeRec& upgrade) {
  const IpAddress& caller = connection.Address;
  if (request.Pos('\r') == 0) {
    LogRefusal(caller, "EndOfTransmission signal missed\n");
    reply.SetResult("502") += "EndOfTransmission signal missed";
    return 0;
  }

  const String command = RequestCommand(request);
  QVRequest params;
  const int lf = request.Pos('\n');
  if (lf > 0) params = request.Copy(lf + 1, request.Length() - lf);
  if (command.Length() == 0) {
    LogRefusal(caller, "Void request received\n");
    reply.SetResult("500") += "Void request received";
    return 0;
  }

  const CommandRow* row = FindCommand(command);
  if (row == nullptr) {
    String shown = command;
    LogRefusal(caller, "Unknown command \"%s\"\n", shown.SetZero().Data());
    reply.SetResult("500") += "Unknown command \"";
    reply += command;
    reply += "\"";
    return 0;
  }

  if (!Permitted(row->guard, connection.Address)) {
    reply.SetResult("600") += "Operation is not allowed";
    return 1;
  }
  if (row->handler != nullptr) {
    row->handler(params, reply);
  } else {
    RequestContext ctx{request, params, reply, flags, connection, upgrade};
    row->context_handler(ctx);
  }
  return 1;
}
