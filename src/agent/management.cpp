// SPDX-License-Identifier: Apache-2.0
#include "agent/management.h"

#include <sys/utsname.h>

#include <cstring>
#include <mutex>
#include <string>

#include "agent/status.h"
#include "config/config_file.h"
#include "config/settings.h"
#include "foundation/wipe.h"

namespace {

struct Offered {
  const char* name;
  int TOXASettings::*enabled;
};

// In the order "GetInfo" reports them.
constexpr Offered kTests[] = {
    {"TCP", &TOXASettings::tcp},
    {"UDP", &TOXASettings::udp},
    {"UNC", &TOXASettings::unc},
    {"Folder Size", &TOXASettings::foldersize},
    {"Count Files", &TOXASettings::countfiles},
    {"File Availability", &TOXASettings::fileexists},
    {"File Integrity", &TOXASettings::filecrc},
    {"File Compare", &TOXASettings::comparefiles},
    {"Text Log", &TOXASettings::textlog},
    {"Process", &TOXASettings::process},
    {"CPU Usage", &TOXASettings::cpuusage},
    {"External", &TOXASettings::external},
    {"Shell Script", &TOXASettings::shellscript},
};

constexpr Offered kActions[] = {
    {"Execute external command", &TOXASettings::executeaction},
    {"TCP/UDP send", &TOXASettings::tcpudpaction},
    {"Syslog", &TOXASettings::syslogaction},
};

template <size_t N>
void AddOffered(OXAReply& reply, const char* what, const Offered (&offered)[N],
                const TOXASettings& s) {
  String names = String("Available ") + what + "=";
  String enabled = String("Enabled ") + what + "=";
  for (const Offered& o : offered) {
    names += o.name;
    names += "\r\n";
    enabled += (s.*o.enabled) ? '1' : '0';
  }
  reply.AddStringParam(names, 1);
  reply.AddStringParam(enabled, 0);
}

// The line may hold the password: it is wiped, not just freed.
void AddNamed(OXAReply& reply, const char* name, const String& value, int encode) {
  String line = String(name) + "=" + value;
  reply.AddStringParam(line, encode);
  Wipe(line);
}

void AddFlag(OXAReply& reply, const char* name, int value) {
  reply.AddVarParams("%s=%s", name, value ? "1" : "0");
}

void AddReason(String& reasons, const String& text) {
  if (reasons.Length() > 0) reasons += "; ";
  reasons += text;
}

// A value quoted in a reply: control bytes would cut the reply's line.
String Printable(String value) {
  for (int i = 1; i <= value.Length(); ++i) {
    if (static_cast<unsigned char>(value[i]) < 0x20) value.Data()[i - 1] = '?';
  }
  return value;
}

// What the lines of one "SetSettings" did besides changing values.
struct Outcome {
  String refused;   // values refused and lines skipped; the rest applies
  String rejected;  // the whole request is refused and nothing changes
};

// Applies one "Name=value" line of "SetSettings" (number counts from 1) to s,
// in the form a reload of the saved file would give. A port outside 1..65535
// would leave the agent unreachable, and a line holding a NUL byte would be
// matched only up to it ("Password\0x" as "Password"): both are refused.
// An empty password, or one with a line break that a save turns into a
// blank, would lock the server out: the whole request is rejected.
void ApplyRemoteSetting(String line, int number, TOXASettings& s, Outcome& out) {
  if (line.Pos('\0') > 0) {
    AddReason(out.refused, String("Line ") + std::to_string(number).c_str() +
                               " holds a NUL byte and was skipped");
    Wipe(line);
    return;
  }
  line.Trim();
  const int eq = line.Pos('=');
  if (eq == 0) {
    Wipe(line);
    return;
  }
  String name = line.Copy(1, eq - 1);
  String value = line.Copy(eq + 1, line.Length() - eq);
  Wipe(line);
  name.Trim();
  value.Trim();
  const SettingKey* key = FindRemoteSetting(name.SetZero().Data());
  if (key == nullptr) {
    Wipe(value);
    return;
  }
  switch (key->type) {
    case SettingType::Text: {
      String text = (key->text == &TOXASettings::filterlist) ? oxaDecodeStrings(value) : value;
      if (key->text == &TOXASettings::password && (text.Pos('\r') > 0 || text.Pos('\n') > 0)) {
        out.rejected = "Password with a line break refused, settings not changed";
      }
      Wipe(s.*key->text);
      s.*key->text = ReloadedText(*key, text);
      Wipe(text);
      break;
    }
    case SettingType::Bool:
      s.*key->number = oxaDecodeBool(value);
      break;
    case SettingType::Int: {
      const int n = oxaDecodeInt(value);
      if (key->number == &TOXASettings::port && (n < 1 || n > 65535)) {
        AddReason(out.refused,
                  String("Invalid port number (") + Printable(value) + "), port not changed");
        break;
      }
      s.*key->number = ReloadedNumber(*key, n);
      break;
    }
  }
  Wipe(value);
}

}  // namespace

void GetAgentStatus(const QVRequest&, OXAReply& reply) {
  const auto s = OXASettings.Get();
  const ConnectionCounts counts = GetConnectionCounts();
  reply.SetResult("200");
  reply.AddVarParams("%s=%s", "AgentName", AgentStatus.AgentName);
  reply.AddVarParams("%s=%s", "AgentPlatform", AgentStatus.AgentPlatform);
  reply.AddVarParams("%s=%s", "AgentVersion", AgentStatus.AgentVersion);
  reply.AddVarParams("%s=%s", "AgentDeveloper", AgentStatus.AgentDeveloper);
  reply.AddVarParams("Service=%s", AgentStatus.Service ? "1" : "0");
  reply.AddVarParams("Active=%s", AgentStatus.Active ? "1" : "0");
  reply.AddVarParams("ActiveConnections=%d", counts.active);
  reply.AddVarParams("OpenedConnections=%d", counts.opened);
  reply.AddVarParams("FailedConnections=%d", counts.failed);
  AddOffered(reply, "tests", kTests, *s);
  reply.AddVarParams("%s=%d", "Port", s->port);
  reply.AddVarParams("%s=%d", "Timeout", s->timeout);
  AddNamed(reply, "Comment", s->comment, 0);
  AddOffered(reply, "actions", kActions, *s);
  struct utsname os;
  if (uname(&os) == 0) {
    reply.AddVarParams("HostName=%s", os.nodename);
    reply.AddVarParams("RunningOS=%s %s %s", os.sysname, os.release, os.version);
    reply.AddVarParams("OSUpdates=%s", "not implemented");
  }
}

void GetAgentSettings(const QVRequest& params, OXAReply& reply) {
  GetAgentStatus(params, reply);
  const auto s = OXASettings.Get();
  AddFlag(reply, "LogOkConn", s->logsuccess);
  AddFlag(reply, "LogBadConn", s->logfails);
  AddNamed(reply, "OkLogFile", s->oklogfile, 0);
  AddNamed(reply, "BadLogFile", s->badlogfile, 0);
  AddNamed(reply, "Password", s->password, 0);
  AddFlag(reply, "IPFiltering", s->filteractive);
  AddNamed(reply, "IPFilterAddr", s->filterlist, 1);
  AddNamed(reply, "IPFilterMarks", s->filtermarks, 0);
  AddFlag(reply, "AllowUpdates", s->allowupdates);
  AddFlag(reply, "AllowRManage", s->allowmanage);
  AddNamed(reply, "UpdateAddr", s->updateaddr, 0);
  AddNamed(reply, "ManageAddr", s->manageaddr, 0);
}

void SetAgentSettings(const QVRequest& params, OXAReply& reply) {
  Outcome out;
  String msg;
  // One lock over the change and its save: a reload between them would put
  // the file's values back, and the save would then write those instead.
  std::unique_lock<std::mutex> lock(optmutex);
  const int accepted = OXASettings.UpdateIf([&](TOXASettings& s) {
    // Each line ended by a line feed, as GetParam(i, 1) gives it, in one
    // pass: calling GetParam for every line of a large request is quadratic.
    int start = 1;
    int number = 0;
    for (int i = 1; i <= params.Length(); ++i) {
      if (params[i] != '\n') continue;
      ApplyRemoteSetting(params.Copy(start, i - start), ++number, s, out);
      start = i + 1;
    }
    if (s.password.Length() == 0 && out.rejected.Length() == 0) {
      out.rejected = "Empty password refused, settings not changed";
    }
    return out.rejected.Length() == 0 ? 1 : 0;
  });
  if (!accepted) {
    lock.unlock();
    reply.SetResult("300") += out.rejected;
    return;
  }
  const int saved = SaveOptions_(msg);
  lock.unlock();
  if (saved && out.refused.Length() == 0) {
    reply.SetResult("200");
    return;
  }
  String& text = reply.SetResult("300");
  if (!saved) text += msg;
  if (out.refused.Length() > 0) {
    if (!saved) text += "; ";
    text += out.refused;
  }
}
