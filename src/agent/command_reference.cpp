// SPDX-License-Identifier: Apache-2.0
#include "agent/command_reference.h"

#include <array>
#include <cstring>

namespace {

using P = ParamInfo;
using F = FieldInfo;
constexpr ParamKind kText = ParamKind::Text;
constexpr ParamKind kPath = ParamKind::Path;
constexpr ParamKind kFlag = ParamKind::Flag;
constexpr ParamKind kNumber = ParamKind::Number;
constexpr ParamKind kExpr = ParamKind::Expression;

constexpr CheckFigure kNoFigure{nullptr, nullptr, "", "", ""};
constexpr Items<ParamInfo> kNoParams{};
constexpr Items<FieldInfo> kNoFields{};

constexpr P kUncParams[] = {
    {1, "path", kPath, nullptr, "any path on the file system to measure (a final \\ is dropped)"},
};
constexpr F kUncFields[] = {
    {"total", FieldKind::Number, "size of the file system, bytes"},
    {"free", FieldKind::Number, "free bytes"},
    {"available", FieldKind::Number, "bytes available to unprivileged users"},
};

constexpr P kFolderSizeParams[] = {
    {1, "path", kPath, nullptr, "folder, or folder/mask"},
    {2, "recurse", kFlag, "0", "include sub-folders"},
    {8, "macros", kFlag, "0", "expand file-name macros in path"},
};
constexpr F kFolderSizeFields[] = {
    {"size", FieldKind::Number, "bytes of the matching files (links neither counted nor followed)"},
};

constexpr P kFileExistsParams[] = {
    {1, "path", kPath, nullptr, "file; its name part may be a wildcard mask"},
    {7, "macros", kFlag, "0", "expand file-name macros in path"},
};
constexpr F kFileExistsFields[] = {
    {"size", FieldKind::Number, "size in bytes"},
    {"changed", FieldKind::Time, "status-change time"},
    {"modified", FieldKind::Time, "modification time"},
    {"path", FieldKind::Text, "path examined (the matched file for a mask)"},
    {"unit", FieldKind::Text, "\"min\""},
    {"age", FieldKind::Number, "minutes since the modification"},
};

constexpr P kFileCrcParams[] = {
    {1, "path", kPath, nullptr, "file (no macros)"},
};
constexpr F kFileCrcFields[] = {
    {"crc", FieldKind::Number, "CRC-32 of the contents (no data gives 4294967295)"},
};

constexpr P kCountFilesParams[] = {
    {1, "folder", kPath, nullptr, "folder to search"},
    {2, "mask", kText, "*", "mask of the entries counted (an empty mask matches nothing)"},
    {3, "recurse", kFlag, "0", "include sub-folders"},
    {4, "mode", kNumber, "0",
     "0 files, 1 older / 2 newer than limit minutes, 3 bigger / 4 smaller than limit bytes, "
     "5 sub-folders"},
    {5, "limit", kNumber, "0", "minutes or bytes, by mode"},
    {11, "macros", kFlag, "0", "expand file-name macros in folder"},
};
constexpr F kCountFields[] = {
    {"count", FieldKind::Number, "number of entries counted"},
};

constexpr P kFileListParams[] = {
    {1, "folder", kPath, "/",
     "folder (a path that names no folder, a file or a missing name, lists the folder that "
     "holds it)"},
    {2, "mask", kText, "*", "mask of the files listed (empty: *)"},
    {3, "folders", kFlag, "1", "list the sub-folders"},
    {4, "files", kFlag, "1", "list the files"},
    {5, "hidden", kFlag, "0", "include hidden entries"},
    {6, "special", kFlag, "0", "include devices, pipes and sockets"},
    {7, "size", kFlag, "0", "give each entry's size"},
    {8, "changed", kFlag, "0", "give each entry's status-change time"},
    {9, "modified", kFlag, "0", "give each entry's modification time"},
};
constexpr F kFileListFields[] = {
    {"folder", FieldKind::Text, "folder listed, ending with /"},
    {"count", FieldKind::Number, "number of entries"},
    {"lines_per_entry", FieldKind::Number, "lines that each entry takes"},
    {"name", FieldKind::Text, "entry: name (folders first, then files)"},
    {"attributes", FieldKind::Number, "entry: attribute bits"},
    {"size", FieldKind::Number, "entry: size in bytes", 7},
    {"changed", FieldKind::Time, "entry: status-change time", 8},
    {"modified", FieldKind::Time, "entry: modification time", 9},
};

constexpr P kFileCompareParams[] = {
    {1, "mode", kNumber, nullptr,
     "1: are file and second the same; 2: does file contain the file second; "
     "3: does file contain the text second"},
    {2, "file", kPath, nullptr, "the file examined"},
    {3, "second", kText, nullptr, "modes 1 and 2: the other file; mode 3: the text"},
    {4, "times", kFlag, "0", "mode 1: compare modification times"},
    {4, "case_sensitive", kFlag, "0", "mode 3: case-sensitive search"},
    {5, "sizes", kFlag, "0", "mode 1: compare sizes"},
    {5, "whole_word", kFlag, "0", "mode 3: whole-word search"},
    {6, "contents", kFlag, "0", "mode 1: compare contents"},
    {9, "macros2", kFlag, "0", "mode 2: expand file-name macros in file"},
    {11, "macros3", kFlag, "0", "mode 3: expand file-name macros in file"},
    {12, "macros", kFlag, "0", "mode 1: expand file-name macros in file"},
    {13, "second_macros", kFlag, "0", "mode 1: expand file-name macros in second"},
};
constexpr F kFileCompareFields[] = {
    {"match", FieldKind::Flag, "1: the same, contained or found; 0: not"},
};

constexpr P kTextLogParams[] = {
    {1, "file", kPath, nullptr, "log file; its name part may be a wildcard mask"},
    {2, "text", kExpr, nullptr, "text, or expression with use_expression (%0D%0A escapes)"},
    {3, "position", kNumber, "0", "offset at which reading starts"},
    {4, "known_size", kNumber, "0", "size when last read to the end (0: not seen yet)"},
    {5, "known_time", kNumber, "0", "modification time when last read"},
    {6, "use_expression", kFlag, "0", "text is a search expression"},
    {7, "read_all", kFlag, "0", "read every new line and report the last match"},
    {8, "case_sensitive", kFlag, "0", "case-sensitive search"},
    {9, "whole_word", kFlag, "0", "whole-word search"},
};
constexpr F kTextLogFields[] = {
    {"match", FieldKind::Number, "position of the match, 0 when no line matched"},
    {"line", FieldKind::Encoded, "matching line (first 1024 characters)"},
    {"more", FieldKind::Flag, "another matching line follows"},
    {"position", FieldKind::Number, "position for the next call"},
    {"known_size", FieldKind::Number, "known size for the next call"},
    {"known_time", FieldKind::Number, "known time for the next call"},
    {"size_at_match", FieldKind::Number, "file size when the line matched"},
};

constexpr P kTextLog2Params[] = {
    {1, "file", kPath, nullptr, "log file; its name part may be a wildcard mask"},
    {2, "position", kNumber, "0", "offset at which reading starts"},
    {3, "known_size", kNumber, "0", "size when last read to the end (0: not seen yet)"},
    {4, "known_time", kNumber, "0", "modification time when last read"},
    {5, "read_all", kFlag, "0", "read every new line and report the last match"},
    {6, "text1", kExpr, nullptr, "first filter: text or expression (%0D%0A escapes)"},
    {7, "expression1", kFlag, "0", "first filter: text1 is a search expression"},
    {8, "case_sensitive1", kFlag, "0", "first filter: case-sensitive"},
    {9, "whole_word1", kFlag, "0", "first filter: whole word"},
    {10, "use_second", kFlag, "0", "test lines that miss the first filter against the second"},
    {11, "text2", kExpr, nullptr, "second filter: text or expression"},
    {12, "expression2", kFlag, "0", "second filter: text2 is a search expression"},
    {13, "case_sensitive2", kFlag, "0", "second filter: case-sensitive"},
    {14, "whole_word2", kFlag, "0", "second filter: whole word"},
};
constexpr F kTextLog2Fields[] = {
    {"match", FieldKind::Number, "position of the match, 0 when no line matched"},
    {"line", FieldKind::Encoded, "matching line (first 1024 characters)"},
    {"more", FieldKind::Flag, "another matching line follows"},
    {"position", FieldKind::Number, "position for the next call"},
    {"known_size", FieldKind::Number, "known size for the next call"},
    {"known_time", FieldKind::Number, "known time for the next call"},
    {"size_at_match", FieldKind::Number, "file size when the line matched"},
    {"first_filter", FieldKind::Flag, "1: the line matched the first filter, 0: the second"},
};

constexpr P kProcessParams[] = {
    {2, "name", kText, nullptr, "process name, passed to proccntscript as one argument"},
};
constexpr F kProcessFields[] = {
    {"count", FieldKind::Number, "number of processes of that name"},
};
constexpr F kCpuFields[] = {
    {"usage", FieldKind::Real, "busy percentage"},
};
constexpr F kProcessListFields[] = {
    {"processes", FieldKind::List, "one process per line, name first"},
};

constexpr P kExternalParams[] = {
    {1, "command", kText, nullptr, "command line, split into words and run without a shell"},
    {4, "timeout_ms", kNumber, "0", "limit in ms; 0 none, -1 does not wait"},
};
constexpr P kExternalCmdParams[] = {
    {1, "command", kText, nullptr, "command line, split into words and run without a shell"},
    {2, "folder", kPath, nullptr, "working directory (empty: the agent's own)"},
    {3, "unused", kNumber, "0", "not used; must be empty or a whole number"},
    {4, "timeout_ms", kNumber, "0", "limit in ms; 0 none, -1 does not wait"},
};
constexpr F kExitFields[] = {
    {"exit_code", FieldKind::Number, "exit code of the program (0 for one left running)"},
};

constexpr P kShellScriptParams[] = {
    {1, "template", kText, "/bin/sh %script% %params%",
     "command line with %script% and %params% (any case)"},
    {2, "script", kText, nullptr, "script text (%0D%0A escapes)"},
    {3, "params", kText, nullptr, "the script's parameters (%0D%0A escapes)"},
    {4, "timeout_s", kNumber, "0", "limit in seconds (0: none)"},
    {5, "lines", kNumber, "0", "output lines to return"},
};
constexpr F kShellScriptFields[] = {
    {"result", FieldKind::Encoded, "first line starting with scriptres:, else the last line"},
    {"output", FieldKind::List, "the first output lines"},
};

constexpr P kTcpParams[] = {
    {1, "host", kText, nullptr, "host name, dotted IPv4 or IPv6 address ([addr] too)"},
    {2, "port", kNumber, nullptr, "TCP port"},
    {3, "timeout_ms", kNumber, "0", "limit in ms (0: 120000)"},
    {4, "data", kText, nullptr, "data to send (%0D%0A escapes; empty: none)"},
    {5, "receive", kNumber, "0", "bytes to receive (0: no answer; over 8192 or negative: 8192)"},
};
constexpr P kUdpParams[] = {
    {1, "host", kText, nullptr, "host name, dotted IPv4 or IPv6 address ([addr] too)"},
    {2, "port", kNumber, nullptr, "UDP port"},
    {3, "timeout_ms", kNumber, "1000", "limit in ms, used in whole seconds (at least 1)"},
    {4, "attempts", kNumber, "1", "attempts (at least 1)"},
    {5, "data", kText, nullptr, "datagram to send (%0D%0A escapes; not empty)"},
    {6, "receive", kNumber, "0", "bytes to receive (0: no answer; over 8192 or negative: 8192)"},
};
constexpr F kNetFields[] = {
    {"elapsed_ms", FieldKind::Number, "response time in ms"},
    {"received", FieldKind::Encoded, "the bytes received"},
};
constexpr F kNetFailureFields[] = {
    {"message", FieldKind::Text, "error text"},
    {"error_code", FieldKind::Number,
     "0 time-out, -2 name, -3 socket, -4 send, -5 receive, "
     "-6 connection"},
};

constexpr P kSendParams[] = {
    {1, "host", kText, nullptr, "host name, dotted IPv4 or IPv6 address ([addr] too)"},
    {2, "port", kNumber, nullptr, "port"},
    {3, "protocol", kText, "0", "0 TCP, anything else UDP"},
    {4, "data", kText, nullptr, "first block (%0D%0A escapes; not empty)"},
    {5, "pause_s", kNumber, "0", "seconds to wait before the second block"},
    {6, "data2", kText, nullptr, "second block (optional)"},
};
constexpr P kSyslogParams[] = {
    {1, "host", kText, nullptr,
     "syslog server: host name, dotted IPv4 or IPv6 address ([addr] too)"},
    {2, "port", kNumber, "514", "UDP port"},
    {3, "facility", kNumber, "1", "facility 0 (kern) to 23 (local7)"},
    {4, "severity", kNumber, "5",
     "severity 0 (emergency) to 7 (debug); sent empty (severity=), the agent reads 0"},
    {5, "message", kText, nullptr, "message text (%0D%0A escapes)"},
};

constexpr F kInfoFieldList[] = {
    {"AgentName", FieldKind::Text, "agent name"},
    {"AgentPlatform", FieldKind::Text, "platform"},
    {"AgentVersion", FieldKind::Text, "version"},
    {"AgentDeveloper", FieldKind::Text, "developer"},
    {"Service", FieldKind::Flag, "runs as a service"},
    {"Active", FieldKind::Flag, "active"},
    {"ActiveConnections", FieldKind::Number, "sessions running"},
    {"OpenedConnections", FieldKind::Number, "sessions since the start"},
    {"FailedConnections", FieldKind::Number, "refused or failed sessions"},
    {"Available tests", FieldKind::List, "the tests this agent offers"},
    {"Enabled tests", FieldKind::Text, "one 1 or 0 per available test"},
    {"Port", FieldKind::Number, "port"},
    {"Timeout", FieldKind::Number, "idle time-out of a session, ms"},
    {"Comment", FieldKind::Text, "comment"},
    {"Available actions", FieldKind::List, "the actions this agent offers"},
    {"Enabled actions", FieldKind::Text, "one 1 or 0 per available action"},
    {"HostName", FieldKind::Text, "host name"},
    {"RunningOS", FieldKind::Text, "system, release and version"},
    {"OSUpdates", FieldKind::Text, "\"not implemented\""},
};
// The settings the server manages, which "GetSettings" adds to GetInfo's fields.
constexpr F kManagedFieldList[] = {
    {"LogOkConn", FieldKind::Flag, "logsuccess"},
    {"LogBadConn", FieldKind::Flag, "logfails"},
    {"OkLogFile", FieldKind::Text, "oklogfile"},
    {"BadLogFile", FieldKind::Text, "badlogfile"},
    {"Password", FieldKind::Secret, "password (oxaq masks it unless --show-secrets)"},
    {"IPFiltering", FieldKind::Flag, "filteractive"},
    {"IPFilterAddr", FieldKind::List, "filterlist"},
    {"IPFilterMarks", FieldKind::Text, "filtermarks"},
    {"AllowUpdates", FieldKind::Flag, "allowupdates"},
    {"AllowRManage", FieldKind::Flag, "allowmanage"},
    {"UpdateAddr", FieldKind::Text, "updateaddr"},
    {"ManageAddr", FieldKind::Text, "manageaddr"},
};

template <size_t A, size_t B>
constexpr std::array<F, A + B> Join(const F (&a)[A], const F (&b)[B]) {
  std::array<F, A + B> out{};
  for (size_t i = 0; i < A; ++i) out[i] = a[i];
  for (size_t i = 0; i < B; ++i) out[A + i] = b[i];
  return out;
}
constexpr auto kSettingsFieldList = Join(kInfoFieldList, kManagedFieldList);
constexpr Items<FieldInfo> kSettingsFields{kSettingsFieldList.data(), kSettingsFieldList.size()};

constexpr P kSetSettingsParams[] = {
    {1, "setting", kText, nullptr,
     "Name=value, one per line, with the names of GetSettings' reply (\"Shell Script\" "
     "cannot be set)"},
};
constexpr P kUpgradeParams[] = {
    {1, "size", kNumber, nullptr, "size of the new executable, 101 to 10485759 bytes"},
};

constexpr const char kManage[] = "allowmanage (and the caller in manageaddr)";
constexpr const char kNotApplicable[] = "\"500\" \"Not applicable for UNIX/Linux\"";
constexpr const char kNotImplemented[] = "\"500\" \"not implemented yet\"";
constexpr const char kFileListPermission[] =
    "foldersize, countfiles, fileexists, filecrc, comparefiles, textlog";

constexpr FailureVerdict kUnknown = FailureVerdict::Unknown;
constexpr FailureVerdict kCritical = FailureVerdict::Critical;

// A command that this platform answers with "500".
constexpr CommandReference Unsupported(const char* name, const char* summary, const char* notes) {
  return {name,      summary, kNoParams, false, ReplyShape::Message, kNoFields,
          kNoFields, nullptr, notes,     "",    kNoFigure,           kUnknown};
}

}  // namespace

// In the dispatcher's order.
const CommandReference kCommandReference[] = {
    {"TEST-UNC",
     "space of the file system that holds a path",
     Of(kUncParams),
     false,
     ReplyShape::Fields,
     Of(kUncFields),
     kNoFields,
     "unc",
     "\"501\" \"Path not specified\"; \"301\" the system's error text",
     "path=/var",
     {"available", "available", "B", "0", ""},
     kCritical},
    Unsupported("TEST-DiskSpace", "space of a local drive", kNotApplicable),
    {"TEST-FolderSize",
     "total size of the files of a folder",
     Of(kFolderSizeParams),
     false,
     ReplyShape::Fields,
     Of(kFolderSizeFields),
     kNoFields,
     "foldersize",
     "\"301\" \"Folder/File doesn`t exist or access denied\" when the folder, or the folder "
     "holding the mask, cannot be searched; a path that names no folder is taken as "
     "folder/mask, so a missing last part gives \"200\" and 0",
     "path=/var/log recurse=1",
     {"size", "size", "B", "0", ""},
     kCritical},
    {"TEST-FileExists",
     "existence, size, times and age of a file",
     Of(kFileExistsParams),
     false,
     ReplyShape::Fields,
     Of(kFileExistsFields),
     kNoFields,
     "fileexists",
     "\"301\" \"no such file or acess denied\"",
     "path=/var/log/syslog",
     {"age", "age_min", "", "", ""},
     kCritical},
    {"TEST-FileCompare",
     "compares two files, or looks for a file or a text in a file",
     Of(kFileCompareParams),
     false,
     ReplyShape::Fields,
     Of(kFileCompareFields),
     kNoFields,
     "comparefiles",
     "\"301\" \"File doesn`t exist\", \"The size of the second file cannot exceed 8Mb\" (mode "
     "2, at most 8 MiB) or \"I/O Error\"; \"501\" \"Wrong parameter\" for another mode",
     "mode=3 file=/etc/hosts second=localhost",
     {"match", "match", "", "0", "1"},
     kCritical},
    {"TEST-FileCRC",
     "CRC-32 of a file",
     Of(kFileCrcParams),
     false,
     ReplyShape::Fields,
     Of(kFileCrcFields),
     kNoFields,
     "filecrc",
     "\"301\" \"File is not specified\", \"Cannot open file\" (also a pipe, device or socket) or "
     "\"Read error\"",
     "path=/etc/hosts",
     {"crc", "crc", "", "0", "4294967295"},
     kCritical},
    {"TEST-CountFiles",
     "number of entries of a folder by age, size or kind",
     Of(kCountFilesParams),
     false,
     ReplyShape::Fields,
     Of(kCountFields),
     kNoFields,
     "countfiles",
     "\"501\" \"Wrong parameter\"; \"301\" \"Folder doesn`t exist or access denied\"",
     "folder=/var/log mask=*.log mode=1 limit=60",
     {"count", "files", "", "0", ""},
     kCritical},
    {"TEST-Process",
     "number of processes of a name (proccntscript)",
     Of(kProcessParams),
     false,
     ReplyShape::Fields,
     Of(kProcessFields),
     kNoFields,
     "process",
     "\"501\" \"Name of the process is not specified\"; \"301\" with the reason",
     "name=sshd",
     {"count", "processes", "", "0", ""},
     kUnknown},
    Unsupported("TEST-Service", "state of a service", kNotApplicable),
    Unsupported("TEST-NTLog", "event log entries", kNotApplicable),
    {"TEST-CPU",
     "processor usage (cpuusagescript)",
     kNoParams,
     false,
     ReplyShape::Fields,
     Of(kCpuFields),
     kNoFields,
     "cpuusage",
     "\"301\" with the reason",
     "",
     {"usage", "cpu", "%", "0", "100"},
     kUnknown},
    Unsupported("TEST-PerfCounter", "performance counter", kNotApplicable),
    Unsupported("TEST-Script", "script test", kNotImplemented),
    Unsupported("TEST-SNMP", "SNMP query", kNotImplemented),
    {"TEST-ExternalPrg",
     "exit code of a program",
     Of(kExternalParams),
     false,
     ReplyShape::Fields,
     Of(kExitFields),
     kNoFields,
     "external",
     "\"501\" \"Wrong parameter\" or \"Command line to execute is not specified\"; \"301\" "
     "\"exec error: ...\", \"abnormal termination\", ...",
     "command=/bin/true timeout_ms=5000",
     {"exit_code", "exit_code", "", "0", "255"},
     kUnknown},
    Unsupported("TEST-Ping", "ping", kNotImplemented),
    {"TEST-TCP",
     "connects to a TCP service, sends and receives",
     Of(kTcpParams),
     false,
     ReplyShape::Fields,
     Of(kNetFields),
     Of(kNetFailureFields),
     "tcp",
     "\"301\" with the error text and the code; \"501\" \"Wrong parameter\"",
     "host=127.0.0.1 port=22 timeout_ms=5000 receive=100",
     {"elapsed_ms", "time", "ms", "0", ""},
     kCritical},
    {"TEST-UDP",
     "sends a datagram to a UDP service and waits for one back",
     Of(kUdpParams),
     false,
     ReplyShape::Fields,
     Of(kNetFields),
     Of(kNetFailureFields),
     "udp",
     "\"301\" with the error text and the code of the last attempt; \"501\" \"Wrong parameter\"",
     "host=127.0.0.1 port=53 data=x receive=512",
     {"elapsed_ms", "time", "ms", "0", ""},
     kCritical},
    {"TEST-TextLog",
     "new lines of a log file that hold a text or match an expression",
     Of(kTextLogParams),
     false,
     ReplyShape::Fields,
     Of(kTextLogFields),
     kNoFields,
     "textlog",
     "\"301\" \"File does not exist\", \"File \\\"name\\\" not found\", \"Cannot open file\" or a "
     "read failure; \"501\" \"Wrong parameter\"",
     "file=/var/log/syslog text=error",
     {nullptr, "matches", "", "0", ""},
     kCritical},
    {"TEST-TextLog2",
     "as TEST-TextLog, with one or two filters",
     Of(kTextLog2Params),
     false,
     ReplyShape::Fields,
     Of(kTextLog2Fields),
     kNoFields,
     "textlog",
     "as TEST-TextLog",
     "file=/var/log/syslog text1=error use_second=1 text2=\"'disk' and 'full'\" expression2=1",
     {nullptr, "matches", "", "0", ""},
     kCritical},
    {"TEST-ShellScript", "runs a script sent with the request", Of(kShellScriptParams), false,
     ReplyShape::Fields, Of(kShellScriptFields), kNoFields, "shellscript",
     "\"301\" \"Script execution error: ...\" (also for output past 64 MiB, which ends the "
     "script), \"Cannot create temp file\", ...; the permission cannot be changed by SetSettings",
     "script='echo scriptres:ok' lines=5", kNoFigure, kUnknown},
    {"ACT-ExternalCmd", "runs a command (an action)", Of(kExternalCmdParams), false,
     ReplyShape::Fields, Of(kExitFields), kNoFields, "executeaction",
     "as TEST-ExternalPrg; \"600\" \"operation is not allowed\" when off",
     "command=/usr/bin/logger folder=/tmp", kNoFigure, kUnknown},
    {"ACT-TCPUDPsend", "sends one or two blocks over TCP or UDP", Of(kSendParams), false,
     ReplyShape::Message, kNoFields, kNoFields, "tcpudpaction",
     "\"200\" \"Data has been sent\"; \"301\" the socket's error text; \"501\" \"Wrong parameter\"",
     "host=127.0.0.1 port=9 protocol=1 data=ping", kNoFigure, kUnknown},
    {"ACT-Syslog", "sends a syslog message (RFC 3164, program name ZY-OXA)", Of(kSyslogParams),
     false, ReplyShape::Message, kNoFields, kNoFields, "syslogaction",
     "\"200\" \"Syslog: Data to HOST has been sent\"; \"301\" the send error; \"501\" \"Wrong "
     "parameter\"",
     "host=127.0.0.1 message='disk almost full'", kNoFigure, kUnknown},
    {"GetProcessesList", "the running processes (proclistscript)", kNoParams, false,
     ReplyShape::Fields, Of(kProcessListFields), kNoFields, "process", "\"301\" with the reason",
     "", kNoFigure, kUnknown},
    Unsupported("GetServicesList", "list of services", kNotApplicable),
    Unsupported("GetEventLogFiles", "list of event logs", kNotApplicable),
    Unsupported("GetEventLogSources", "list of event sources", kNotApplicable),
    Unsupported("GetDriveList", "list of drives", kNotImplemented),
    {"GetFilesList", "the entries of a folder", Of(kFileListParams), false, ReplyShape::FileList,
     Of(kFileListFields), kNoFields, kFileListPermission,
     "a folder that cannot be read, or a missing path whose holding folder is missing too, "
     "gives \"200\" and no entries",
     "folder=/var/log mask=*.log size=1", kNoFigure, kUnknown},
    {"GetInfo", "identity, counters, tests and actions offered", kNoParams, false,
     ReplyShape::Settings, Of(kInfoFieldList), kNoFields, nullptr, "", "", kNoFigure, kUnknown},
    {"GetSettings", "GetInfo plus the settings the server manages", kNoParams, false,
     ReplyShape::Settings, kSettingsFields, kNoFields, kManage,
     "\"600\" \"Operation is not allowed\" without the permission", "", kNoFigure, kUnknown},
    {"SetSettings", "changes settings and saves them", Of(kSetSettingsParams), true,
     ReplyShape::Message, kNoFields, kNoFields, kManage,
     "\"200\" once saved; \"300\" with the reason when the save fails, a port outside "
     "1..65535 is refused or a line holding a NUL byte is skipped (the other values are "
     "applied); \"300\" and nothing changed for an empty password or one with a line break",
     "Timeout=5000 'Comment=rack 4'", kNoFigure, kUnknown},
    {"ReloadCfg", "reads the configuration file again", kNoParams, false, ReplyShape::Message,
     kNoFields, kNoFields, kManage,
     "\"200\" \"Ok\", or \"300\" with the loader's message (settings unchanged)", "", kNoFigure,
     kUnknown},
    {"ReloadApp", "restarts the agent", kNoParams, false, ReplyShape::Message, kNoFields, kNoFields,
     kManage,
     "\"200\" \"Ok\", then the agent re-executes itself (a daemon forks again: a new "
     "process id, in the pid file)",
     "", kNoFigure, kUnknown},
    {"QUIT", "stops the agent", kNoParams, false, ReplyShape::Message, kNoFields, kNoFields,
     kManage, "\"200\" \"Ok\", then the agent ends", "", kNoFigure, kUnknown},
    {"UpgradeCode", "replaces the agent's executable (use oxaq upgrade FILE)", Of(kUpgradeParams),
     false, ReplyShape::Message, kNoFields, kNoFields,
     "allowupdates (and the caller in updateaddr)",
     "\"200\", then the bytes and their digest, then a second \"200\" or \"300\" with the reason; "
     "\"302\" when another upgrade runs; \"501\" \"Wrong file parameter(s)\"",
     "", kNoFigure, kUnknown},
};
const int kCommandReferenceCount = sizeof kCommandReference / sizeof kCommandReference[0];

const CommandReference* FindCommandReference(const char* name) {
  for (const CommandReference& ref : kCommandReference) {
    if (std::strcmp(ref.name, name) == 0) return &ref;
  }
  return nullptr;
}

const ParamInfo* FindParam(const CommandReference& ref, const char* name) {
  for (const ParamInfo& p : ref.params) {
    if (std::strcmp(p.name, name) == 0) return &p;
  }
  return nullptr;
}

const char* ParamKindName(ParamKind kind) {
  switch (kind) {
    case ParamKind::Text:
      return "text";
    case ParamKind::Path:
      return "path";
    case ParamKind::Flag:
      return "flag";
    case ParamKind::Number:
      return "number";
    case ParamKind::Expression:
      return "expression";
  }
  return "text";
}
