// SPDX-License-Identifier: Apache-2.0
// The oxaq binary against the real agent: named parameters, JSON for every
// command, the monitoring-plugin mode's exit codes, the kept log state and
// the agent's own configuration as the source of port and password.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "agent/command_reference.h"
#include "protocol/packet.h"
#include "tests/e2e/agent_process.h"
#include "tests/support/json.h"
#include "tests/support/process.h"
#include "tests/support/text.h"
#include "tests/support/twofish_env.h"

namespace {

// Runs the oxaq binary as a child process and checks its exit code, stdout and stderr against a
// live agent. Oxaq() does the fork, exec and capture and hands back an Outcome. The fixture's
// Ask() adds the agent's port, password and a timeout, and needs the agent started by Start()
// first. Tests that vary the configuration write to agent_.config before Start(). Log tests share
// one state file between successive runs, so the order of their writes and checks is what they
// test. Where the real agent cannot give the reply wanted, FakeEndpoint serves one connection with
// a prepared one.
struct Outcome {
  int exit = -1;
  std::string out;
  std::string err;
};

// Reads until end of file, which comes only when every copy of the pipe's write end is closed. A
// read error ends the text in the same way. It closes fd, so the caller must not use or close it
// afterwards.
std::string Drain(int fd) {
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  close(fd);
  return text;
}

// Runs oxaq with args; password, when not empty, goes in OXA_PASSWORD.
Outcome Oxaq(const std::vector<std::string>& args, const std::string& password) {
  int out[2], err[2];
  // Without pipes nothing is started and the default Outcome goes back, with exit -1 and both
  // texts empty.
  if (pipe(out) != 0 || pipe(err) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    // Descriptors 1 and 2 now hold the write ends, so the originals go. The pipes then reach end
    // of file when oxaq exits and its last copies close.
    for (int fd : {out[0], out[1], err[0], err[1]}) close(fd);
    // Clearing the variable matters as much as setting it: a value inherited from the test's own
    // environment would hide that a run is meant to have none.
    if (password.empty()) {
      unsetenv("OXA_PASSWORD");
    } else {
      setenv("OXA_PASSWORD", password.c_str(), 1);
    }
    std::vector<std::string> all = {OXAQ_BINARY};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers go into the strings of all, so all must be complete before the first is taken
    // and must not change until execv.
    for (std::string& a : all) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    execv(OXAQ_BINARY, argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and stream buffers copied from
    // the test process, and 127 is the shell's code for a command that could not be run.
    _exit(127);
  }
  // The parent has to give up its write ends before draining; while it held them, read would never
  // return 0 and Drain would hang.
  close(out[1]);
  close(err[1]);
  Outcome run;
  // stderr is small; stdout is read first and whole.
  run.out = Drain(out[0]);
  run.err = Drain(err[0]);
  int status = 0;
  // Waiting comes after both drains, since a child blocked on a full pipe would never exit. It
  // also reaps the child.
  waitpid(pid, &status, 0);
  // Death by a signal gives -1, which no normal exit can give, as exit codes run from 0 to 255.
  run.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// A loopback socket of kind bound to a free port, closed with the object.
class Loopback {
 public:
  // The zeroed address asks for port 0, so the kernel picks a free port and getsockname writes the
  // choice back into a. A stream socket also listens: the kernel completes connections into the
  // backlog, so a test can connect although nobody calls accept.
  explicit Loopback(int kind) : fd_(socket(AF_INET, kind, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0 ||
        (kind == SOCK_STREAM && listen(fd_, 16) != 0)) {
      close(fd_);
      // Marks the object as holding no socket, so the destructor does not close a number that may
      // belong to another file by then.
      fd_ = -1;
    }
    port_ = ntohs(a.sin_port);
  }
  ~Loopback() {
    if (fd_ >= 0) close(fd_);
  }
  // A copy would close the same descriptor a second time.
  Loopback(const Loopback&) = delete;
  Loopback& operator=(const Loopback&) = delete;
  std::string port() const { return std::to_string(port_); }

 private:
  int fd_;
  int port_ = 0;
};

// Each test gets its own agent, configured but not yet running. SetUp fills the settings all the
// tests share, and a test may still change them before it calls Start().
class OxaqE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* key : {"executeaction", "tcpudpaction", "syslogaction", "shellscript",
                            "allowmanage", "allowupdates", "textlog", "process", "cpuusage"}) {
      agent_.config[key] = "1";
    }
    agent_.config["manageaddr"] = "127.0.0.1";
    agent_.config["updateaddr"] = "127.0.0.1";
    const std::string scripts = std::string(OXA_SOURCE_DIR) + "/scripts/";
    agent_.config["proccntscript"] = scripts + "proccnt.sh";
    agent_.config["cpuusagescript"] = scripts + "cpuusage.sh";
    agent_.config["proclistscript"] = scripts + "proclist.sh";
  }
  void Start() { ASSERT_TRUE(agent_.StartInteractive()) << agent_.console(); }

  // oxaq against the agent, with the options before the rest.
  Outcome Ask(std::vector<std::string> args) const {
    // Options go in front because oxaq refuses one that follows the command. Ask({"--json",
    // "TEST-CPU"}) runs oxaq with -p PORT -t 20 --json TEST-CPU, so a test's own options still
    // come before its command.
    args.insert(args.begin(), {"-p", std::to_string(agent_.port()), "-t", "20"});
    return Oxaq(args, agent_.password());
  }

  AgentProcess agent_;
};

// One command line and the reply expected for it. The code is kept as text, to compare with the
// text of the JSON field, and also decides the exit code expected: 0 for "200", 1 for anything
// else.
struct JsonCase {
  std::vector<std::string> words;  // the command and its parameters
  const char* code;
  // Keys the object must hold, with the kind of their value.
  std::map<std::string, Json::Kind> keys;
};

// Every command of the reference through --json, with named parameters:
// a field in the wrong place or of the wrong kind shows as a missing key,
// a wrong type or a refusal.
TEST_F(OxaqE2eTest, JsonForEveryCommand) {
  Start();
  // A folder of its own: the agent's folder holds its console and logs.
  const std::string dir = agent_.Path("files");
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  WriteFile(dir + "/a.txt", "hello world\n");
  WriteFile(dir + "/app.log", "boot\n");
  // Both sockets live to the end of the test, so their ports stay taken while the commands that
  // use them run. The datagram one is never read or answered, so TEST-UDP is expected to succeed
  // without an answer.
  const Loopback tcp(SOCK_STREAM);
  const Loopback udp(SOCK_DGRAM);
  const Json::Kind N = Json::Number, S = Json::String, B = Json::Bool, A = Json::Array;
  const std::map<std::string, Json::Kind> refused = {{"message", S}};
  const std::vector<JsonCase> cases = {
      {{"TEST-UNC", "path=" + dir}, "200", {{"total", N}, {"free", N}, {"available", N}}},
      {{"TEST-DiskSpace"}, "500", refused},
      {{"TEST-FolderSize", "path=" + dir, "recurse=1"}, "200", {{"size", N}}},
      {{"TEST-FileExists", "path=" + dir + "/a.txt"},
       "200",
       {{"size", N}, {"changed", S}, {"modified", S}, {"path", S}, {"unit", S}, {"age", N}}},
      {{"TEST-FileCompare", "mode=3", "file=" + dir + "/a.txt", "second=WORLD"},
       "200",
       {{"match", B}}},
      {{"TEST-FileCRC", "path=" + dir + "/a.txt"}, "200", {{"crc", N}}},
      {{"TEST-CountFiles", "folder=" + dir, "mask=*.txt"}, "200", {{"count", N}}},
      {{"TEST-Process", "name=oxa"}, "200", {{"count", N}}},
      {{"TEST-Service"}, "500", refused},
      {{"TEST-NTLog"}, "500", refused},
      {{"TEST-CPU"}, "200", {{"usage", N}}},
      {{"TEST-PerfCounter"}, "500", refused},
      {{"TEST-Script"}, "500", refused},
      {{"TEST-SNMP"}, "500", refused},
      {{"TEST-ExternalPrg", "command=/bin/false", "timeout_ms=5000"}, "200", {{"exit_code", N}}},
      {{"TEST-Ping"}, "500", refused},
      {{"TEST-TCP", "host=127.0.0.1", "port=" + tcp.port(), "timeout_ms=5000"},
       "200",
       {{"elapsed_ms", N}, {"received", S}}},
      {{"TEST-UDP", "host=127.0.0.1", "port=" + udp.port(), "data=ping"},
       "200",
       {{"elapsed_ms", N}, {"received", S}}},
      {{"TEST-TextLog", "file=" + dir + "/app.log", "text=ERR"},
       "200",
       {{"match", N},
        {"line", S},
        {"more", B},
        {"position", N},
        {"known_size", N},
        {"known_time", N},
        {"size_at_match", N}}},
      {{"TEST-TextLog2", "file=" + dir + "/app.log", "text1=ERR", "use_second=1", "text2=WARN"},
       "200",
       {{"match", N}, {"more", B}, {"position", N}, {"first_filter", B}}},
      {{"TEST-ShellScript", "script=echo a%0D%0Aecho scriptres:ok", "lines=5"},
       "200",
       {{"result", S}, {"output", A}}},
      {{"ACT-ExternalCmd", "command=/bin/true", "folder=" + dir}, "200", {{"exit_code", N}}},
      {{"ACT-TCPUDPsend", "host=127.0.0.1", "port=" + udp.port(), "protocol=1", "data=x"},
       "200",
       {{"message", S}}},
      {{"ACT-Syslog", "host=127.0.0.1", "port=" + udp.port(), "message=oxaq test"},
       "200",
       {{"message", S}}},
      {{"GetProcessesList"}, "200", {{"processes", A}}},
      {{"GetServicesList"}, "500", refused},
      {{"GetEventLogFiles"}, "500", refused},
      {{"GetEventLogSources"}, "500", refused},
      {{"GetDriveList"}, "500", refused},
      {{"GetFilesList", "folder=" + dir, "mask=*.txt", "folders=0", "size=1", "modified=1"},
       "200",
       {{"folder", S}, {"count", N}, {"lines_per_entry", N}, {"entries", A}}},
      {{"GetInfo"},
       "200",
       {{"AgentName", S},
        {"Port", N},
        {"Active", B},
        {"Available tests", A},
        {"Enabled tests", S}}},
      {{"GetSettings"}, "200", {{"Password", S}, {"IPFilterAddr", A}, {"AllowRManage", B}}},
      {{"SetSettings", "Comment=set by json"}, "200", {}},
      {{"ReloadCfg"}, "200", {{"message", S}}},
      {{"UpgradeCode", "size=5000"}, "200", {}},
      {{"ReloadApp"}, "200", {{"message", S}}},
      {{"QUIT"}, "200", {{"message", S}}},
  };
  std::set<std::string> covered;
  for (const JsonCase& c : cases) {
    const std::string& command = c.words[0];
    SCOPED_TRACE(command);
    covered.insert(command);
    std::vector<std::string> args = {"--json"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    const Outcome run = Ask(args);
    Json json;
    ASSERT_TRUE(JsonReader::Parse(run.out, json)) << run.out << run.err;
    // The first line break must be the last character, which rules out both a missing end of line
    // and a second line.
    EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << "one object on one line";
    EXPECT_EQ(json["command"].text, command);
    EXPECT_EQ(json["code"].text, c.code) << run.out;
    EXPECT_EQ(run.exit, std::string(c.code) == "200" ? 0 : 1);
    for (const auto& [key, kind] : c.keys) {
      EXPECT_EQ(json[key].kind, kind) << key << " in " << run.out;
    }
    EXPECT_FALSE(json.Has("extra")) << run.out;
    if (command == "GetSettings") {
      EXPECT_EQ(json["Password"].text, "********");
    }
    if (command == "GetFilesList") {
      // The mask *.txt leaves app.log out, so one entry remains: a.txt, whose "hello world" and
      // line break make 12 bytes.
      ASSERT_EQ(json["entries"].items.size(), 1u) << run.out;
      EXPECT_EQ(json["entries"].items[0]["name"].text, "a.txt");
      EXPECT_EQ(json["entries"].items[0]["size"].number, 12);
    }
    if (command == "TEST-FileCompare") {
      // The file holds "hello world" and the parameter is WORLD, so a match here means that mode=3
      // finds a part of the text and ignores case.
      EXPECT_TRUE(json["match"].boolean);
    }
    if (command == "ReloadApp") {
      // The agent comes back under the same port, as a fresh process: the
      // old image may still answer until its loop takes the reload.
      ASSERT_TRUE(agent_.WaitForConsole("Reload request received. Executing..\n"));
      // A count of 1 identifies the new process: its first answered request sees only its own
      // connection, while the old one has counted those of the cases before. Requests that fail
      // during the change are simply tried again.
      EXPECT_TRUE(Eventually(10000, [&] {
        Reply info;
        return agent_.Request("GetInfo", {}, info) &&
               AgentProcess::Field(info, "OpenedConnections") == "1";
      }));
    }
  }
  // Keeps the table complete: a command added to the reference without a case above fails here by
  // name.
  for (const CommandReference& ref : CommandReferences()) {
    EXPECT_TRUE(covered.count(ref.name)) << ref.name << " has no case";
  }
}

// One run of the check mode. The exit codes follow the monitoring plugin convention: 0 OK, 1
// WARNING, 2 CRITICAL, 3 UNKNOWN.
struct CheckCase {
  std::vector<std::string> args;  // after the options
  int exit;
  std::string starts;  // the status line starts so
};

TEST_F(OxaqE2eTest, CheckExitCodes) {
  // Switched off so that TEST-FileCRC is answered with code 600, which must come out as UNKNOWN
  // and not as CRITICAL.
  agent_.config["filecrc"] = "0";
  Start();
  // A folder of its own: the agent's folder holds its console and logs.
  const std::string dir = agent_.Path("files");
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  WriteFile(dir + "/a.txt", "hello world\n");
  const Loopback tcp(SOCK_STREAM);
  const std::string closed = std::to_string(FreePort());
  // A range alerts when the figure lies outside it: the folder holds 12 bytes, so -w 0 warns, and
  // with -c 5 as well the critical range wins. "1:" alerts below 1. A leading @ turns the range
  // round, so one file inside @0:10 is critical. 1KB counts as 1000, which 12 does not exceed. A
  // percentage works for TEST-UNC and is refused for TEST-CPU. Errors in the command line itself
  // give 3, never 2, so that a typing mistake does not look like an outage.
  const std::vector<CheckCase> cases = {
      {{"check", "-c", "1:", "TEST-Process", "name=oxa"}, 0, "OXA TEST-Process OK - processes "},
      {{"check", "-w", "0", "TEST-FolderSize", "path=" + dir}, 1, "OXA TEST-FolderSize WARNING"},
      {{"check", "-w", "0", "-c", "5", "TEST-FolderSize", "path=" + dir},
       2,
       "OXA TEST-FolderSize CRITICAL"},
      {{"check", "-c", "@0:10", "TEST-CountFiles", "folder=" + dir, "mask=*.txt"},
       2,
       "OXA TEST-CountFiles CRITICAL - files 1 | 'files'=1;;@0:10;0"},
      {{"check", "TEST-FileExists", "path=" + dir + "/missing"},
       2,
       "OXA TEST-FileExists CRITICAL - 301 no such file or acess denied"},
      {{"check", "TEST-TCP", "host=127.0.0.1", "port=" + closed},
       2,
       "OXA TEST-TCP CRITICAL - 301 Connection refused (error_code -6) on 127.0.0.1 port " +
           closed},
      {{"check", "-w5", "TEST-TCP", "host=127.0.0.1", "port=" + tcp.port()},
       0,
       "OXA TEST-TCP OK - 0.0"},
      {{"check", "--warning=1%", "--critical", "0.5%", "TEST-UNC", "path=" + dir},
       0,
       "OXA TEST-UNC OK - available "},
      {{"check", "-w", "1KB", "TEST-FolderSize", "path=" + dir},
       0,
       "OXA TEST-FolderSize OK - size 12B | 'size'=12B;1000;;0"},
      {{"check", "TEST-Process"},
       3,
       "OXA TEST-Process UNKNOWN - 501 Name of the process is not specified"},
      {{"check", "TEST-FileCRC", "path=" + dir + "/a.txt"},
       3,
       "OXA TEST-FileCRC UNKNOWN - 600 test is not allowed"},
      {{"check", "GetInfo"}, 0, "OXA GetInfo OK - ZY Tervane "},
      {{"check", "-c", "5", "GetInfo"}, 3, "OXA check UNKNOWN - GetInfo reports no figure"},
      {{"check", "-w", "x", "TEST-CPU"}, 3, "OXA check UNKNOWN - invalid range 'x'"},
      {{"check", "TEST-CPU", "-t", "5"}, 3, "OXA check UNKNOWN - option -t after the command"},
      {{"--json", "check", "GetInfo"}, 3, "OXA check UNKNOWN - --json does not apply to check"},
      {{"check", "-x", "5", "TEST-CPU"}, 3, "OXA check UNKNOWN - unknown option -x for check"},
      {{"check", "-w", "5%", "TEST-CPU"}, 3, "OXA check UNKNOWN - range '5%': TEST-CPU reports"},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.args.back());
    const Outcome run = Ask(c.args);
    EXPECT_EQ(run.exit, c.exit) << run.out << run.err;
    // rfind with position 0 can match only at the start, so this tests the beginning of the line;
    // figures that vary from run to run may follow.
    EXPECT_EQ(run.out.rfind(c.starts, 0), 0u) << run.out;
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << "one status line";
  }
  // No agent at all is unknown, not critical.
  const Outcome gone = Oxaq({"-p", closed, "-t", "5", "check", "TEST-CPU"}, agent_.password());
  EXPECT_EQ(gone.exit, 3);
  EXPECT_EQ(gone.out.rfind("OXA TEST-CPU UNKNOWN - Cannot connect to 127.0.0.1:" + closed, 0), 0u)
      << gone.out;
}

// The reading state kept by --state over a growing log, a quiet spell and a
// rotation that leaves a shorter file in the log's place.
TEST_F(OxaqE2eTest, StateFollowsALogAcrossARotation) {
  Start();
  const std::string log = agent_.Path("app.log");
  const std::string state = agent_.Path("app.state");
  // With -c 0 a single matching line is enough for CRITICAL. The calls share one state file, so
  // each depends on what the one before left there.
  const auto check = [&] {
    return Ask({"--state", state, "check", "-c", "0", "TEST-TextLog", "file=" + log, "text=ERR"});
  };
  // The ERR line written before the first check must not be reported: without a state, the check
  // only notes where the log ends.
  WriteFile(log, "boot\nERR before the first check\n");
  Outcome run = check();
  EXPECT_EQ(run.exit, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("first look"), std::string::npos) << run.out;

  WriteFile(log, "ERR disk full\nok\nERR net down\n", std::ios::app);
  run = check();
  EXPECT_EQ(run.exit, 2) << run.out;
  EXPECT_EQ(run.out,
            "OXA TEST-TextLog CRITICAL - 2 matching lines, last: ERR net down | "
            "'matches'=2;;0;0\n");

  // Nothing was written since the last check, so any match here would be a line read twice.
  run = check();
  EXPECT_EQ(run.exit, 0) << run.out;
  EXPECT_EQ(run.out.rfind("OXA TEST-TextLog OK - no matching line |", 0), 0u) << run.out;

  ASSERT_EQ(rename(log.c_str(), (log + ".1").c_str()), 0);
  // The new file has 19 bytes where the old one had grown to 62, so the kept position lies past
  // its end. Reading must start again from the beginning, or the line would be missed.
  WriteFile(log, "ERR after rotation\n");
  run = check();
  EXPECT_EQ(run.exit, 2) << run.out;
  EXPECT_NE(run.out.find("1 matching line, last: ERR after rotation"), std::string::npos)
      << run.out;

  // The plain mode keeps the state as the reply returns it.
  WriteFile(log, "ERR x\n", std::ios::app);
  // The same state file serves both modes: the plain call goes on from where the last check
  // stopped and returns only the line appended since.
  run = Ask({"--json", "--state", state, "TEST-TextLog", "file=" + log, "text=ERR"});
  Json reply;
  ASSERT_TRUE(JsonReader::Parse(run.out, reply)) << run.out << run.err;
  EXPECT_EQ(reply["line"].text, "ERR x");
  const std::string kept = ReadFile(state);
  // The values are compared as text, and the line break closes the number, so that position=12
  // would not pass for position=123.
  EXPECT_NE(kept.find("position=" + reply["position"].text + "\n"), std::string::npos) << kept;
  EXPECT_NE(kept.find("known_size=" + reply["known_size"].text + "\n"), std::string::npos);
  EXPECT_NE(kept.find("known_time=" + reply["known_time"].text + "\n"), std::string::npos);

  // A state given as well, or for a command without one, is refused.
  run = Ask({"--state", state, "TEST-TextLog", "file=" + log, "text=ERR", "position=5"});
  EXPECT_EQ(run.exit, 2);
  EXPECT_NE(run.err.find("position is kept by --state"), std::string::npos) << run.err;
  run = Ask({"--state", state, "TEST-CPU"});
  // Outside check mode a refused command line gives 2 and a message on stderr.
  EXPECT_EQ(run.exit, 2);
  EXPECT_EQ(ReadFile(state), kept) << "refusals leave the state alone";
}

// Each call of a log check reads up to the next matching line; a log that
// grows faster than that stops the check after exactly kMaxLogCalls calls,
// and the lines left wait for the next check, none lost and none read twice.
TEST_F(OxaqE2eTest, LogCheckStopsAfterAThousandCalls) {
  constexpr int kCalls = 1000;
  Start();
  const std::string log = agent_.Path("busy.log");
  const std::string state = agent_.Path("busy.state");
  WriteFile(log, "start\n");
  const auto check = [&] {
    return Ask({"--state", state, "check", "-c", "0", "TEST-TextLog", "file=" + log, "text=ERR"});
  };
  ASSERT_EQ(check().exit, 0) << "the first look only learns the size";
  std::string lines;
  // Writes 1500 numbered lines, 500 more than one check may take, so the last line reported shows
  // how far the reading went.
  for (int i = 1; i <= kCalls + 500; ++i) lines += "ERR " + std::to_string(i) + "\n";
  WriteFile(log, lines, std::ios::app);
  // The request that reads the counter opens a connection too, so each value includes the GetInfo
  // that fetched it.
  const auto opened = [&] {
    Reply info;
    EXPECT_TRUE(agent_.Request("GetInfo", {}, info));
    return std::atol(AgentProcess::Field(info, "OpenedConnections").c_str());
  };
  const long before = opened();
  Outcome run = check();
  EXPECT_EQ(run.exit, 3) << run.out;
  EXPECT_EQ(run.out,
            "OXA TEST-TextLog UNKNOWN - more than 1000 matching lines in one check; "
            "the rest waits\n");
  // before already counts its own GetInfo. The check adds 1000 connections and the second GetInfo
  // one more, which makes 1001.
  EXPECT_EQ(opened() - before, kCalls + 1) << "the calls of the check and one GetInfo";
  run = check();
  EXPECT_EQ(run.exit, 2) << run.out;
  EXPECT_EQ(run.out.rfind("OXA TEST-TextLog CRITICAL - 500 matching lines, last: ERR 1500 |", 0),
            0u)
      << run.out;
}

// An endpoint on the loopback that plays the agent for one connection: it
// reads the request, finds its session key with the password, and answers
// with reply (enciphered, fed in pieces), or closes when reply is empty.
class FakeEndpoint {
 public:
  // The socket listens before the constructor returns, so a client may connect at once and waits
  // in the backlog until the thread accepts it. If binding fails, no thread starts and port()
  // gives "0".
  FakeEndpoint(const std::string& password, const std::string& reply) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0 || listen(fd_, 1) != 0) {
      return;
    }
    port_ = ntohs(a.sin_port);
    // The texts are captured by value because the references may point to temporaries that are
    // gone before the thread reads them.
    thread_ = std::thread([this, password, reply] { Serve(password, reply); });
  }
  ~FakeEndpoint() {
    // Joining comes before closing, since Serve still uses fd_. It blocks until a client has
    // connected, so each endpoint must be given its one connection.
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }
  std::string port() const { return std::to_string(port_); }

 private:
  void Serve(const std::string& password, const std::string& reply) {
    const int c = accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    std::string in;
    char buf[4096];
    // The first 4 bytes give the length of what follows. Until they are in, the left side of the
    // condition keeps DecodeLength from reading bytes that have not come.
    while (in.size() < 4 || in.size() < 4 + static_cast<size_t>(DecodeLength(in.data(), 4))) {
      const ssize_t n = read(c, buf, sizeof buf);
      if (n <= 0) break;
      in.append(buf, static_cast<size_t>(n));
    }
    if (!reply.empty() && in.size() > 10) {
      // Two length fields lead to the key: the one at offset 6 gives p, the size of the block at
      // offset 8, and the one right after that block gives k, the size of the enciphered key. With
      // p = 5, k stands at offset 13 and the key starts at 15.
      const size_t p = static_cast<size_t>(DecodeLength(in.data() + 6, 2));
      const size_t k = static_cast<size_t>(DecodeLength(in.data() + 8 + p, 2));
      // The password opens the session key and the session key seals the reply, so the client can
      // read the answer only if both sides hold the same password.
      const String key = DecodeData(S(in.substr(10 + p, k)), S(password));
      const String sealed = EncodeData(S(reply), key, 4);
      for (int at = 0; at < sealed.Length(); at += 65536) {
        const int n = sealed.Length() - at < 65536 ? sealed.Length() - at : 65536;
        if (write(c, sealed.Data() + at, static_cast<size_t>(n)) != n) break;
      }
    }
    // With an empty reply this is all the client sees: the connection ends without an answer.
    close(c);
  }
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// What a reply may hold that a terminal would act on, and a reply that is
// not one: printed safely, or named with its likely causes.
TEST_F(OxaqE2eTest, RepliesArePrintedSafelyAsTheyCome) {
  // A reply of 200000 lines, which has to come through whole and in order; the tab in each line
  // must stay a tab.
  const std::string lines = [] {
    std::string text;
    for (int i = 0; i < 200000; ++i) text += "entry " + std::to_string(i) + "\tok\n";
    return text;
  }();
  // A reply with code 200 gives exit 0, one with another code 1, and no reply at all 2. Control
  // characters are shown as \x1b and the like unless --raw is given, while line breaks and tabs
  // pass. The code line is treated like the rest.
  struct Case {
    std::vector<std::string> args;
    std::string reply;
    int exit;
    std::string out;  // "" when err holds the point
    std::string err;
  } cases[] = {
      {{},
       "200\nred \x1b[31mtext\x07 tab\tend\n\r",
       0,
       "200\nred \\x1b[31mtext\\x07 tab\tend\n",
       ""},
      {{"--raw"}, "200\nred \x1b[31mtext\n\r", 0, "200\nred \x1b[31mtext\n", ""},
      {{}, "2\x1b]0\n\r", 1, "2\\x1b]0\n", ""},
      // The password stays masked, raw or not, and in a line that comes in pieces.
      {{"--raw"}, "200\nPassword=Top%0ASecret\n\r", 0, "200\nPassword=********\n", ""},
      {{},
       "200\nPassword=" + std::string(3 << 20, 's') + "\nPort=1\n\r",
       0,
       "200\nPassword=********\nPort=1\n",
       ""},
      {{}, "200\n" + lines + "\r", 0, "200\n" + lines, ""},
      {{},
       "",
       2,
       "",
       "a wrong password, a caller outside the agent's address filter, a reused session key, "
       "or a caller locked out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply.substr(0, 20));
    // Made anew in each round, as an endpoint serves one connection. It outlives the run below and
    // is joined at the end of the round.
    FakeEndpoint endpoint("secret", c.reply);
    std::vector<std::string> args = {"-p", endpoint.port(), "-t", "30"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("GetInfo");
    const Outcome run = Oxaq(args, "secret");
    EXPECT_EQ(run.exit, c.exit) << run.err;
    if (c.err.empty()) {
      // Compared inside EXPECT_TRUE because EXPECT_EQ would print both texts on a failure, and
      // some of them run to megabytes.
      EXPECT_TRUE(run.out == c.out) << run.out.substr(0, 200);
    } else {
      EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    }
  }
}

// Rotations as logrotate makes them, between two checks, with lines written
// to the old file after the last check: none may be lost.
TEST_F(OxaqE2eTest, StateLosesNoLineAcrossRotations) {
  Start();
  // The count in each status shows which lines were found. A rename gives 4: old 1, old 2, new 1
  // and new 2. With copytruncate nobody writes old 2, so 3 remain. With the rotated file gone only
  // the 2 new lines can be read, and the status must mention that file.
  struct Case {
    const char* what;
    const char* rotated;  // the old file's new name, in the log's folder
    bool copytruncate;
    bool remove_rotated;
    const char* status;
  } cases[] = {
      {"rename to .1", "app.log.1", false, false,
       "OXA TEST-TextLog CRITICAL - 4 matching lines, last: ERR new 2 |"},
      {"dateext", "app.log-20270102", false, false,
       "OXA TEST-TextLog CRITICAL - 4 matching lines, last: ERR new 2 |"},
      {"dateext before the extension", "app-20270102.log", false, false,
       "OXA TEST-TextLog CRITICAL - 4 matching lines, last: ERR new 2 |"},
      {"copytruncate, the new file past the old size", "app.log.1", true, false,
       "OXA TEST-TextLog CRITICAL - 3 matching lines, last: ERR new 2 |"},
      {"rotated file gone", "app.log.1", false, true,
       "OXA TEST-TextLog CRITICAL - 2 matching lines, last: ERR new 2; the rotated file of "},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A folder for each round keeps the rotated files of earlier rounds out of reach, as two of
    // the cases use the same name app.log.1.
    const std::string dir = agent_.Path("rot" + std::to_string(round++));
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    const std::string log = dir + "/app.log", state = dir + "/state";
    const auto check = [&] {
      return Ask({"--state", state, "check", "-c", "0", "TEST-TextLog", "file=" + log, "text=ERR"});
    };
    WriteFile(log, "boot\n");
    ASSERT_EQ(check().exit, 0);
    WriteFile(log, "ERR old 1\n", std::ios::app);
    const std::string rotated = dir + "/" + c.rotated;
    if (c.copytruncate) {
      WriteFile(rotated, ReadFile(log));
      // The log grows from 15 bytes to 64 under the same name, so its size alone looks like
      // ordinary growth. The long run of x is there to get past the old size.
      WriteFile(log, "ERR new 1 " + std::string(40, 'x') + "\nok\nERR new 2\n");
    } else {
      ASSERT_EQ(rename(log.c_str(), rotated.c_str()), 0);
      // The writer holds the old file open until it is told to reopen.
      WriteFile(rotated, "ERR old 2\n", std::ios::app);
      if (c.remove_rotated) unlink(rotated.c_str());
      WriteFile(log, "ERR new 1 " + std::string(40, 'x') + "\nok\nERR new 2\n");
    }
    const Outcome run = check();
    EXPECT_EQ(run.exit, 2) << run.out << run.err;
    EXPECT_EQ(run.out.rfind(c.status, 0), 0u) << run.out;
    const std::string kept = ReadFile(state);
    // The line break in front ties the match to the start of a line, so a key that merely ends in
    // inode does not count.
    EXPECT_NE(kept.find("\ninode="), std::string::npos) << kept;
    // The next check starts where this one ended, in the new file.
    WriteFile(log, "ERR later\n", std::ios::app);
    const Outcome next = check();
    EXPECT_EQ(next.out.rfind("OXA TEST-TextLog CRITICAL - 1 matching line, last: ERR later", 0), 0u)
        << next.out;
  }
}

// Without check, each call is one reply: first the rest of the rotated file,
// then the new file from its start.
TEST_F(OxaqE2eTest, PlainStateCallsFollowARotationOneReplyAtATime) {
  Start();
  const std::string log = agent_.Path("plain.log"), state = agent_.Path("plain.state");
  // Returns the line of one reply, or an empty text when nothing matched. With read_all=1 a call
  // reads to the end of its file and reports the last match, so two ERR lines in one file take one
  // call.
  const auto call = [&] {
    const Outcome run =
        Ask({"--json", "--state", state, "TEST-TextLog", "file=" + log, "text=ERR", "read_all=1"});
    Json reply;
    EXPECT_TRUE(JsonReader::Parse(run.out, reply)) << run.out << run.err;
    return reply["line"].text;
  };
  WriteFile(log, "boot\n");
  EXPECT_EQ(call(), "");
  WriteFile(log, "ERR old 1\n", std::ios::app);
  ASSERT_EQ(rename(log.c_str(), (log + ".1").c_str()), 0);
  WriteFile(log + ".1", "ERR old 2\n", std::ios::app);
  WriteFile(log, "ERR new 1 " + std::string(40, 'x') + "\nERR new 2\n");
  EXPECT_EQ(call(), "ERR old 2") << "the rotated file's last match";
  EXPECT_EQ(call(), "ERR new 2") << "the new file from its start";
  // Both files are used up by now, so an empty line shows that the state has moved to the end of
  // the new one.
  EXPECT_EQ(call(), "");
  EXPECT_NE(ReadFile(state).find("\ninode="), std::string::npos);
}

TEST_F(OxaqE2eTest, AgentsOwnConfigurationHostNamesAndStrictWords) {
  Start();
  const std::string cfg = agent_.cfg_path();
  // The empty password removes OXA_PASSWORD and no -p is given, so port and password can come only
  // from the configuration file.
  Outcome run = Oxaq({"--config", cfg, "-t", "0.5", "TEST-Process", "name=oxa"}, "");
  EXPECT_EQ(run.exit, 0) << run.err;
  run = Oxaq({"-H", "localhost", "--config", cfg, "GetInfo"}, "wrong password from the env");
  EXPECT_EQ(run.exit, 0) << "--config wins over OXA_PASSWORD: " << run.err;
  // The top-level domain .invalid is reserved and never resolves, so the failure does not depend
  // on the network of the host.
  run = Oxaq({"-H", "agent.invalid", "-t", "5", "--config", cfg, "GetInfo"}, "");
  EXPECT_EQ(run.exit, 2);
  EXPECT_NE(run.err.find("Cannot resolve 'agent.invalid'"), std::string::npos) << run.err;
  run = Oxaq({"--config", agent_.Path("none.cfg"), "GetInfo"}, "");
  EXPECT_EQ(run.exit, 2);
  EXPECT_NE(run.err.find("Cannot open configuration file"), std::string::npos) << run.err;

  // Names fill their own lines; positional values keep theirs.
  run = Ask({"TEST-Process", "name=oxa"});
  EXPECT_EQ(run.exit, 0) << run.out;
  // A lone positional value fills the first parameter line, and the name belongs on the second.
  // The agent therefore finds no name, and an empty word in front, as in the next call, puts it
  // right.
  run = Ask({"TEST-Process", "oxa"});
  EXPECT_EQ(run.out, "501\nName of the process is not specified\n");
  run = Ask({"TEST-Process", "", "oxa"});
  EXPECT_EQ(run.exit, 0) << run.out;
  // Words the command cannot take are refused before anything is sent.
  for (const std::vector<std::string>& words :
       std::vector<std::vector<std::string>>{{"TEST-Process", "name=oxa", "-t", "5"},
                                             {"TEST-Process", "user=oxa"},
                                             {"GetInfo\nQUIT"}}) {
    run = Ask(words);
    // The last of the three word lists has a line break inside a single word, which must not reach
    // the agent as two lines.
    EXPECT_EQ(run.exit, 2) << words.back();
    EXPECT_TRUE(run.out.empty()) << run.out;
  }
  EXPECT_NE(Ask({"TEST-Process", "user=oxa"}).err.find("its parameters are name"),
            std::string::npos);

  // The reference needs no agent and no password.
  run = Oxaq({"help", "TEST-TextLog"}, "");
  EXPECT_EQ(run.exit, 0);
  EXPECT_NE(run.out.find("known_size"), std::string::npos);
  run = Oxaq({"commands"}, "");
  EXPECT_EQ(run.exit, 0);
  EXPECT_NE(run.out.find("TEST-TextLog2"), std::string::npos);
  run = Oxaq({"--version"}, "");
  EXPECT_EQ(run.out.rfind("oxaq 1.29", 0), 0u) << run.out;
  run = Oxaq({"--help"}, "");
  EXPECT_EQ(run.out.find("--wrong-key"), std::string::npos) << "fault injection is for tests";
  EXPECT_NE(Oxaq({"--help-testing"}, "").out.find("--wrong-key"), std::string::npos);
}

}  // namespace
