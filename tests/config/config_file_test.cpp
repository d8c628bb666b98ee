// SPDX-License-Identifier: Apache-2.0
#include "config/config_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "config/save_ops.h"
#include "config/settings.h"
#include "tests/support/env.h"
#include "tests/support/scratch.h"
#include "tests/support/text.h"

namespace {

// Text that a load or PutRight puts in msg when there are more marks than filter entries. Tests
// compare it whole, line feed included, so findings that follow it start on a line of their own.
constexpr const char kWarning[] = "IP filter list has fewer entries than marks\n";

// Binary mode keeps "\r\n" and NUL bytes as the test wrote them. An existing file is truncated and
// not replaced, so its mode stays, and a symbolic link is followed: PrepareSave relies on this to
// fill the file behind a link.
void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Uses lstat, so a dangling symbolic link counts as existing. The checks that a save left no stray
// ".New" or ".Old" would otherwise miss a link.
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Follows links and masks off the file type, leaving the permission bits with setuid, setgid and
// sticky. A failed stat gives 0, which equals none of the modes the tests expect, so a missing
// file fails the comparison.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The value of a setting as text, found through the key table; "admitted"
// names the derived admitted-address text.
std::string ValueOf(const TOXASettings& s, const std::string& key) {
  if (key == "admitted") return Str(s.admitted);
  const SettingKey* row = FindConfigKey(key.c_str());
  // A misspelt key in a case table ends up here and fails its comparison with a readable text
  // instead of dereferencing a null row.
  if (row == nullptr) return "<no such key>";
  if (row->type == SettingType::Text) return Str(s.*row->text);
  // The row holds pointers to members, and its type decides which of them applies. Numbers and
  // switches are both compared as decimal text, so one string column in the case tables serves
  // every type.
  return std::to_string(s.*row->number);
}

// Owns a temporary folder with a configuration file path and a stand-in for
// the agent's executable, and puts TMPDIR and TMP back after each test.
class ConfigFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on to write
    // files under a path that starts at the root.
    ASSERT_FALSE(dir_.empty());
    cfg_ = dir_ + "/oxa.cfg";
    agent_ = dir_ + "/oxa";
    // A load refuses an oxapath that names nothing or a folder, so a regular file has to be there
    // before the first load. It gets no execute bit; the loads here succeed without one.
    WriteFile(agent_, "#!/bin/sh\n");
    setenv("TMPDIR", dir_.c_str(), 1);
    ResetSettings(cfg_, 0);
  }

  // The settings are shared by the whole process. Without this a port left by one test would take
  // precedence over the port line in the next test's file.
  void TearDown() override { OXASettings.Publish(TOXASettings()); }

  // Publishes fresh settings that know only the configuration path and the port. Port 0 means that
  // none is in force, so the next load takes it from the file; another value plays the part of an
  // earlier load or the command line. The copy stops one byte short of the array to leave room for
  // the terminating NUL.
  static void ResetSettings(const std::string& cfg, int port) {
    TOXASettings s;
    std::strncpy(s.cfgfile, cfg.c_str(), sizeof s.cfgfile - 1);
    s.port = port;
    OXASettings.Publish(s);
  }

  // $D is the temporary folder, $A the agent's executable.
  std::string Expand(std::string text) const {
    // Replaces each token in turn, "$D" before "$A". The search resumes behind the inserted text,
    // so a replacement that held the token itself could not loop. With dir_ "/tmp/x", "$D/cpu.sh"
    // becomes "/tmp/x/cpu.sh" and the next search starts at position 6.
    for (const auto& [from, to] :
         {std::pair<std::string, std::string>{"$D", dir_}, {"$A", agent_}}) {
      for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
        text.replace(at, from.size(), to);
        at += to.size();
      }
    }
    return text;
  }

  // The keys every successful load needs.
  std::string Base() const { return "oxapath=" + agent_ + "\npassword=secret\nport=1055\n"; }

  // Writes body as the whole file and loads it over the settings in force. It does not reset them
  // first, so the port and the keys that outlive a reload carry over; a test that needs a clean
  // start calls ResetSettings before it. Findings arrive in msg too, as this form of LoadOptions
  // has no second output.
  int Load(const std::string& body, String& msg) {
    WriteFile(cfg_, body);
    return LoadOptions(msg);
  }

  // Loads Base() so that the settings in force are the defaults, then puts
  // body in the file for a save.
  void PrepareSave(const std::string& body) {
    String msg;
    ASSERT_EQ(Load(Base(), msg), 1) << Str(msg);
    // From here on the file and the settings in force differ on purpose: the save has to bring the
    // values of the load above, or of a later Update, into a file it finds with other content.
    WriteFile(cfg_, body);
  }

  // Declaration order matters: dir_ refers into scratch_, so scratch_ has to be built first.
  // Destruction runs the other way round, which puts TMPDIR and TMP back before the scratch
  // folder's owner goes.
  ScratchDir scratch_{"config_file_test"};
  const std::string& dir_ = scratch_.path();
  std::string cfg_, agent_;

 private:
  SavedEnv saved_tmpdir_{"TMPDIR"};
  SavedEnv saved_tmp_{"TMP"};
};

// Each body is appended to Base(), and as the last line of a key wins, a case can override the
// password that Base() sets. A case whose line must have no effect therefore expects "secret", the
// value from Base().
TEST_F(ConfigFileTest, LoadReadsEachLine) {
  // With "comment=" in front, 1508 bytes precede "password=zzz", well past 1023. Two cases use the
  // line: one checks that the tail stays in the comment, the other that it does not reach the
  // password.
  const std::string long_value(1500, 'a');
  struct Case {
    const char* name;
    std::string body;  // after Base()
    const char* key;
    std::string expected;
  };
  // Values are read leniently. A number takes its leading digits, so "250ms" gives 250, while
  // "abc" gives 0 and a timeout of 0 turns into 4000. A switch is on only when its first non-blank
  // character is '1', so "yes" and "true" both mean 0. Marks pair with filter entries by position:
  // "01" with two entries admits just the second.
  const Case cases[] = {
      {"hash comment", "#password=x\n", "password", "secret"},
      {"semicolon comment", ";password=x\n", "password", "secret"},
      {"blank before hash is an unknown key", " #password=x\n", "password", "secret"},
      {"plain", "password=x\n", "password", "x"},
      {"key case and blanks", " PassWord \t=  \tx y \t\r\n", "password", "x y"},
      {"last line wins", "password=a\npassword=b\n", "password", "b"},
      {"quotes are part of the value", "password=\"q\"\n", "password", "\"q\""},
      {"no escapes outside filterlist", "comment=a%0Ab\n", "comment", "a%0Ab"},
      {"first '=' splits", "comment=a=b\n", "comment", "a=b"},
      {"empty value", "comment=\n", "comment", ""},
      {"line without '='", "password\n", "password", "secret"},
      {"empty key", "=password\n", "password", "secret"},
      {"last line without line break", "comment=last", "comment", "last"},
      {"CRLF line", "comment=x \r\n", "comment", "x"},
      // As a save writes it: the next load must not find another value.
      {"carriage return inside a value", "comment=a\rb\n", "comment", "a b"},
      {"carriage return opening a value", "comment=\r b\n", "comment", "b"},
      {"carriage return between filter entries", "filterlist=10.0.0.1\r10.0.0.2\n", "filterlist",
       "10.0.0.1\r\n10.0.0.2"},
      {"trailing blanks", "host = 0.0.0.0 \t \n", "host", "0.0.0.0"},
      {"timeout missing", "", "timeout", "4000"},
      {"timeout 0", "timeout=0\n", "timeout", "4000"},
      {"timeout as atoi", "timeout = 250ms\n", "timeout", "250"},
      {"timeout without digits", "timeout=abc\n", "timeout", "4000"},
      {"delayforscripts default", "", "delayforscripts", "90000"},
      {"delayforscripts", "delayforscripts=7\n", "delayforscripts", "7"},
      {"boolean first character", "filteractive=1 yes\n", "filteractive", "1"},
      {"boolean word", "filteractive=yes\n", "filteractive", "0"},
      {"boolean after blanks", "filteractive=\t 1\n", "filteractive", "1"},
      {"boolean true text", "tcp=true\n", "tcp", "0"},
      {"boolean empty", "logfails=\n", "logfails", "0"},
      {"logfails default", "", "logfails", "1"},
      {"logsuccess default", "", "logsuccess", "0"},
      {"executeaction default", "", "executeaction", "0"},
      {"tcp default", "", "tcp", "1"},
      {"allowmanage default", "", "allowmanage", "1"},
      {"oklogfile default", "", "oklogfile", "log1.txt"},
      {"badlogfile default", "", "badlogfile", "log2.txt"},
      {"manageaddr default", "", "manageaddr", "127.0.0.1"},
      {"pidfile default", "", "pidfile", ""},
      {"filter list decoded", "filterlist=10.0.0.1   10.0.0.2\nfiltermarks=01\n", "filterlist",
       "10.0.0.1\r\n10.0.0.2"},
      {"filter marks", "filterlist=10.0.0.1   10.0.0.2\nfiltermarks=01\n", "admitted",
       "\r\n10.0.0.2\r\n"},
      {"filter list escaped", "filterlist= 10.0.0.1%0D%0A10.0.0.2 \nfiltermarks=11\n", "admitted",
       "\r\n10.0.0.1\r\n10.0.0.2\r\n"},
      {"no filter keys: list", "", "filterlist", "127.0.0.1"},
      {"no filter keys: marks", "", "filtermarks", "1"},
      {"no filter keys: admitted", "", "admitted", "\r\n127.0.0.1\r\n"},
      {"no marked entry", "filtermarks=0\n", "admitted", "\r\n"},
      {"script beside the agent", "cpuusagescript=cpu.sh\n", "cpuusagescript", "$D/cpu.sh"},
      {"script with a path", "proclistscript=/opt/pl.sh\n", "proclistscript", "/opt/pl.sh"},
      {"script with a relative path", "proccntscript=sub/pc.sh\n", "proccntscript", "sub/pc.sh"},
      {"empty script", "cpuusagescript=\n", "cpuusagescript", ""},
      {"line longer than 1023 bytes is one line", "comment=" + long_value + "password=zzz\n",
       "comment", long_value + "password=zzz"},
      {"line longer than 1023 bytes sets nothing else", "comment=" + long_value + "password=zzz\n",
       "password", "secret"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Some keys keep their value when a later file leaves them out, as
    // ReloadResetsDefaultsButKeepsUnresetKeys shows, so each case has to start from fresh settings
    // or it would see the values of the case before.
    ResetSettings(cfg_, 0);
    WriteFile(cfg_, Base() + c.body);
    String msg, findings;
    // Several bodies hold lines the loader has something to say about, such as unknown keys.
    // Taking the findings separately lets the next check demand an empty msg for all of the cases.
    ASSERT_EQ(LoadOptions(msg, findings), 1) << Str(msg);
    EXPECT_EQ(Str(msg), "");
    EXPECT_EQ(ValueOf(*OXASettings.Get(), c.key), Expand(c.expected));
  }
}

// The load succeeds in each case; what is tested is the text about lines whose value differs from
// what was written. Line numbers count from the top of the file, blank lines and comments
// included, so the first line after Base() is number 4.
TEST_F(ConfigFileTest, LoadNamesEveryLineItCannotTakeAsWritten) {
  struct Case {
    const char* name;
    std::string body;  // after Base(), whose three lines come first
    const char* findings;
  };
  const Case cases[] = {
      {"clean file", "# comment\n; comment\n\n  \t\r\ncomment=a b\ntimeout=-5\ntcp=0\n", ""},
      {"misspelt key", "filteractiv=1\n", "line 4: unknown key 'filteractiv'\n"},
      {"blank before the comment mark", " #password=x\n", "line 4: unknown key '#password'\n"},
      {"a key that differs only after a NUL", std::string("password\0x=y\n", 13),
       "line 4: unknown key 'password?x'\n"},
      {"a NUL in a value", std::string("comment=a\0b\n", 12),
       "line 4: 'comment' holds a NUL byte, the line sets nothing\n"},
      {"a value is never shown for an unknown key", "pasword=TopSecret9\n",
       "line 4: unknown key 'pasword'\n"},
      {"a carriage return in a value", "password=Top\rSecret9\n",
       "line 4: 'password' holds a carriage return, read as a blank\n"},
      {"long and unprintable keys are cut", std::string(50, 'k') + "\x1b=1\n",
       "line 4: unknown key 'kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk...'\n"},
      {"no '='", "filteractive 1\n", "line 4: no '=', the line sets nothing\n"},
      {"no key", " = 1\n", "line 4: no key before '=', the line sets nothing\n"},
      {"unit after a number", "timeout=4s\n", "line 4: 'timeout' is not a whole number: '4s'\n"},
      {"empty number", "delayforscripts=\n",
       "line 4: 'delayforscripts' is not a whole number: ''\n"},
      {"number beyond an int", "timeout=99999999999\n",
       "line 4: 'timeout' is not a whole number: '99999999999'\n"},
      {"port in force is still checked", "port=1055x\n",
       "line 4: 'port' is not a whole number: '1055x'\n"},
      {"switch as a word", "tcp=yes\n", "line 4: 'tcp' is not 0 or 1: 'yes'\n"},
      {"switch with a tail", "filteractive=1 yes\n",
       "line 4: 'filteractive' is not 0 or 1: '1 yes'\n"},
      {"empty switch", "logfails=\n", "line 4: 'logfails' is not 0 or 1: ''\n"},
      {"readable address lists", "manageaddr=127.0.0.1, 10.0.0.1 - 10.0.0.9,,10.1\nupdateaddr=\n",
       ""},
      {"address lists",
       "manageaddr=10.0.0.300,host.invalid,10.0.0.0/8,0.0.0.0,10.0.0.1-x\n"
       "updateaddr=127.0.0.1 10.0.0.5\n",
       "line 4: 'manageaddr' entry '10.0.0.300' cannot be read as an address\n"
       "line 4: 'manageaddr' entry 'host.invalid' cannot be read as an address\n"
       "line 4: 'manageaddr' entry '10.0.0.0/8' cannot be read as an address\n"
       "line 4: 'manageaddr' entry '0.0.0.0' cannot be read as an address\n"
       "line 4: 'manageaddr' entry '10.0.0.1-x' cannot be read as an address\n"
       "line 5: 'updateaddr' entry '127.0.0.1 10.0.0.5' cannot be read as an address\n"},
      {"filter entries", "filterlist=127.0.0.1  010.0.0.1 localhost 10.0.0\nfiltermarks=1111\n",
       "line 4: 'filterlist' entry '010.0.0.1' is not a dotted address and admits nobody\n"
       "line 4: 'filterlist' entry 'localhost' is not a dotted address and admits nobody\n"
       "line 4: 'filterlist' entry '10.0.0' is not a dotted address and admits nobody\n"},
      {"every line is named", "a=1\nb=2\ntcp=2\n",
       "line 4: unknown key 'a'\nline 5: unknown key 'b'\nline 6: 'tcp' is not 0 or 1: '2'\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetSettings(cfg_, 0);
    WriteFile(cfg_, Base() + c.body);
    String msg, findings;
    ASSERT_EQ(LoadOptions(msg, findings), 1) << Str(msg);
    EXPECT_EQ(Str(findings), c.findings);
    EXPECT_EQ(Str(msg), "");
    // Findings may end up where others can read them. The misspelt "pasword" and the password with
    // a carriage return are the cases that carry this text, and neither may repeat it.
    EXPECT_EQ(Str(findings).find("TopSecret9"), std::string::npos);
    // Without a place of their own the findings follow the loader's warning.
    ResetSettings(cfg_, 0);
    ASSERT_EQ(LoadOptions(msg), 1);
    EXPECT_EQ(Str(msg), c.findings);
  }
}

TEST_F(ConfigFileTest, FindingsComeAfterTheFilterWarningAndStayApartFromErrors) {
  String msg, findings;
  ASSERT_EQ(Load(Base() + "filtermarks=11\ntcp=on\n", msg), 1);
  EXPECT_EQ(Str(msg), std::string(kWarning) + "line 5: 'tcp' is not 0 or 1: 'on'\n");

  WriteFile(cfg_, "oxapath=" + agent_ + "\nport=1055\ntcp=on\n");
  EXPECT_EQ(LoadOptions(msg, findings), 0);
  EXPECT_EQ(Str(msg), "  Password is not specified!\n");
  EXPECT_EQ(Str(findings), "line 3: 'tcp' is not 0 or 1: 'on'\n");
}

// The port works the other way round from other keys: the first non-zero value stays. "port=0"
// leaves none in force, so the 1055 after it is taken, but a 2000 after 1055 is ignored, and so is
// the whole file when a port was preset.
TEST_F(ConfigFileTest, PortInForceTakesPrecedence) {
  struct Case {
    int preset;  // from the command line or an earlier load
    const char* body;
    int expected;
  };
  const Case cases[] = {
      {0, "Port = 1055\n", 1055},
      {2000, "Port = 1055\n", 2000},
      {0, "port=0\nport=1055\n", 1055},
      {0, "port=1055\nport=2000\n", 1055},
      // A port in force is not read again, so a wrong one in the file goes unseen.
      {2000, "port=70000\n", 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    ResetSettings(cfg_, c.preset);
    String msg;
    // Base() cannot be used here because its own port line would come first and win over the line
    // under test.
    ASSERT_EQ(Load("oxapath=" + agent_ + "\npassword=p\n" + c.body, msg), 1) << Str(msg);
    EXPECT_EQ(OXASettings->port, c.expected);
  }
}

// The second file holds only Base(), which sorts the keys into two groups. The comment and
// logfails go back to their defaults, while verboselogfile, host, the script path and timeout keep
// what the first file set. Deleting such a line and reloading therefore does not undo it.
TEST_F(ConfigFileTest, ReloadResetsDefaultsButKeepsUnresetKeys) {
  String msg;
  ASSERT_EQ(Load(Base() + "comment=c\nverboselogfile=v.log\nhost=1.2.3.4\nlogfails=0\n"
                          "cpuusagescript=/x/cpu.sh\ntimeout=9\n",
                 msg),
            1);
  ASSERT_EQ(Load(Base(), msg), 1) << Str(msg);
  const auto s = OXASettings.Get();
  EXPECT_EQ(Str(s->comment), "");
  EXPECT_EQ(s->logfails, 1);
  EXPECT_EQ(Str(s->verboselogfile), "v.log");
  EXPECT_EQ(Str(s->host), "1.2.3.4");
  EXPECT_EQ(Str(s->cpuusagescript), "/x/cpu.sh");
  EXPECT_EQ(s->timeout, 9);
}

// More marks than entries give a warning, yet the load returns 1 and publishes. The surplus marks
// admit nobody: with an empty list and one mark the admitted text is just "\r\n". The loop needs
// no reset, as each body sets both filter keys.
TEST_F(ConfigFileTest, FilterWarningDoesNotFailTheLoad) {
  struct Case {
    const char* body;
    const char* warning;
    const char* admitted;
  };
  const Case cases[] = {
      {"filterlist=1.1.1.1 2.2.2.2\nfiltermarks=111\n", kWarning, "\r\n1.1.1.1\r\n2.2.2.2\r\n"},
      {"filterlist=1.1.1.1 2.2.2.2\nfiltermarks=11\n", "", "\r\n1.1.1.1\r\n2.2.2.2\r\n"},
      {"filterlist=\nfiltermarks=1\n", kWarning, "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    String msg;
    ASSERT_EQ(Load(Base() + c.body, msg), 1);
    EXPECT_EQ(Str(msg), c.warning);
    EXPECT_EQ(Str(OXASettings->admitted), c.admitted);
  }
}

TEST_F(ConfigFileTest, SuccessfulLoadExportsTmpDir) {
  // The folder has to exist before the load, because the temporary folder is passed over when it
  // is missing. The trailing slash in the file also checks that the setting and the exported
  // variable carry the trimmed form.
  ASSERT_EQ(mkdir((dir_ + "/t").c_str(), 0755), 0);
  String msg;
  ASSERT_EQ(Load(Base() + "tmpdir=" + dir_ + "/t/\n", msg), 1) << Str(msg);
  EXPECT_EQ(Str(OXASettings->tmpdir), dir_ + "/t");
  // Must stop the test here when the variable is unset, since building a std::string from a null
  // pointer is undefined.
  ASSERT_NE(std::getenv("TMPDIR"), nullptr);
  EXPECT_EQ(std::string(std::getenv("TMPDIR")), dir_ + "/t");
}

TEST_F(ConfigFileTest, FailedLoadChangesNothing) {
  ASSERT_EQ(mkdir((dir_ + "/other").c_str(), 0755), 0);
  struct Case {
    const char* name;
    const char* cfg;  // nullptr: the fixture's file
    std::string body;
    const char* expected;
  };
  // Put in front of every failing body, so that each case offers a usable tmpdir and a new
  // comment. If the loader applied anything before its checks were through, one of the two would
  // show up afterwards.
  const std::string other = "tmpdir=$D/other\ncomment=new\n";
  // The errors add up in one message in a fixed order: port, password, agent path. A filter
  // warning goes before them. A port over 65535 or below 0 has its own text with the number,
  // whereas 0 counts as not specified. When the file itself cannot be read, its message stands
  // alone and without a line feed.
  const Case cases[] = {
      {"every check fails", nullptr, other,
       "  TCP post is not specified!\n  Password is not specified!\n"
       "  Full path to the agent is not specified!\n"},
      {"relative agent path", nullptr, other + "port=1\npassword=TopSecret9\noxapath=oxa\n",
       "  Full path to the agent is not specified!\n"},
      {"missing agent", nullptr, other + "port=1\npassword=TopSecret9\noxapath=$D/none\n",
       "  Invalid path to the agent!\n"},
      {"agent path is a folder", nullptr, other + "port=1\npassword=TopSecret9\noxapath=$D\n",
       "  Invalid path to the agent!\n"},
      {"empty password", nullptr, other + "port=1\npassword=\noxapath=$A\n",
       "  Password is not specified!\n"},
      {"port 0", nullptr, other + "port=0\npassword=TopSecret9\noxapath=$A\n",
       "  TCP post is not specified!\n"},
      {"port beyond 65535", nullptr, other + "port=70000\npassword=TopSecret9\noxapath=$A\n",
       "  Invalid port number (70000)\n"},
      {"port 65536, the first beyond", nullptr,
       other + "port=65536\npassword=TopSecret9\noxapath=$A\n", "  Invalid port number (65536)\n"},
      {"negative port", nullptr, other + "port=-1\npassword=TopSecret9\noxapath=$A\n",
       "  Invalid port number (-1)\n"},
      {"findings stay out of the errors", nullptr,
       other + "port=1\npassword=\noxapath=$A\nfilteractiv=1\n", "  Password is not specified!\n"},
      {"warning comes first", nullptr,
       other + "filterlist=1.1.1.1\nfiltermarks=11\npassword=TopSecret9\noxapath=$A\n",
       "IP filter list has fewer entries than marks\n  TCP post is not specified!\n"},
      {"no configuration file", "", other, "Configuration file is not specified"},
      {"missing configuration file", "$D/missing.cfg", other,
       "Cannot open configuration file '$D/missing.cfg'"},
      {"configuration path is a folder", "$D/other", other,
       "Cannot read configuration file '$D/other': Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TOXASettings before;
    // The string that Expand returns lives until the end of this full expression, so the pointer
    // into it holds for the copy but must not be kept beyond this line.
    std::strncpy(before.cfgfile, c.cfg ? Expand(c.cfg).c_str() : cfg_.c_str(), 511);
    before.comment = "old";
    before.tmpdir = dir_.c_str();
    OXASettings.Publish(before);
    setenv("TMPDIR", dir_.c_str(), 1);
    // Held across the load so that the comparison below can tell whether something new was
    // published, even if it carried equal values.
    const TSettingsHolder::Snapshot in_force = OXASettings.Get();
    // Written in every case, also where cfgfile leads elsewhere: a loader that fell back to this
    // usable path would then be noticed through the comment.
    WriteFile(cfg_, Expand(c.body));

    String msg;
    EXPECT_EQ(LoadOptions(msg), 0);
    EXPECT_EQ(Str(msg), Expand(c.expected));
    EXPECT_EQ(Str(msg).find("TopSecret9"), std::string::npos);
    EXPECT_EQ(OXASettings.Get(), in_force);
    EXPECT_EQ(Str(OXASettings->comment), "old");
    EXPECT_EQ(std::string(std::getenv("TMPDIR")), dir_);
  }
}

// The order is the setting, then TMPDIR, then TMP, then ".". A setting that is missing or is no
// folder falls through to the environment. TMP counts only when TMPDIR is not set at all: a TMPDIR
// that is empty or names no folder leads straight to ".". A trailing slash is cut, except from "/"
// itself.
TEST_F(ConfigFileTest, PutRightFindsTheTemporaryFolder) {
  for (const char* sub : {"/t", "/e", "/m"}) ASSERT_EQ(mkdir((dir_ + sub).c_str(), 0755), 0);
  WriteFile(dir_ + "/file", "x");
  struct Case {
    const char* tmpdir;
    const char* env_tmpdir;  // nullptr: not set
    const char* env_tmp;     // nullptr: not set
    const char* expected;
  };
  const Case cases[] = {
      {"$D/t", "$D/e", nullptr, "$D/t"},    {"$D/t/", "$D/e", nullptr, "$D/t"},
      {"", "$D/e", nullptr, "$D/e"},        {"$D/none", "$D/e/", nullptr, "$D/e"},
      {"$D/file", "$D/e", nullptr, "$D/e"}, {"", nullptr, "$D/m", "$D/m"},
      {"", "$D/none", "$D/m", "."},         {"", "", "$D/m", "."},
      {"", nullptr, nullptr, "."},          {"/", nullptr, nullptr, "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tmpdir) + " TMPDIR=" + (c.env_tmpdir ? c.env_tmpdir : "(unset)") +
                 " TMP=" + (c.env_tmp ? c.env_tmp : "(unset)"));
    const char* names[2] = {"TMPDIR", "TMP"};
    const char* values[2] = {c.env_tmpdir, c.env_tmp};
    for (int i = 0; i < 2; ++i) {
      // Unset and empty have to stay apart, because they give different results: with TMPDIR
      // unset, TMP's "$D/m" is used, with TMPDIR empty the answer is ".".
      if (values[i] == nullptr) {
        unsetenv(names[i]);
      } else {
        setenv(names[i], Expand(values[i]).c_str(), 1);
      }
    }
    // PutRight works on the settings passed to it, so these cases need neither a configuration
    // file nor published settings.
    TOXASettings s;
    s.tmpdir = Expand(c.tmpdir).c_str();
    String msg;
    PutRight(s, msg);
    EXPECT_EQ(Str(s.tmpdir), Expand(c.expected));
    EXPECT_EQ(Str(msg), "");
  }
}

// A script name without a slash gets everything up to the last slash of oxapath put in front, so
// "/opt/agent/oxa" and "cpu.sh" give "/opt/agent/cpu.sh". A name that holds a slash, even a
// relative one, stays as it is, as does an empty one, and so does every name when oxapath has no
// slash. The derivation has to be repeatable, since a save runs it on values a load has already
// put right.
TEST_F(ConfigFileTest, PutRightPlacesScriptsBesideTheAgent) {
  struct Case {
    const char* oxapath;
    const char* script;
    const char* expected;
  };
  const Case cases[] = {
      {"/opt/agent/oxa", "cpu.sh", "/opt/agent/cpu.sh"},
      {"/opt/agent/oxa", "", ""},
      {"/opt/agent/oxa", "/usr/lib/x.sh", "/usr/lib/x.sh"},
      {"/opt/agent/oxa", "lib/x.sh", "lib/x.sh"},
      {"/oxa", "cpu.sh", "/cpu.sh"},
      {"/opt/agent/", "cpu.sh", "/opt/agent/cpu.sh"},
      {"oxa", "cpu.sh", "cpu.sh"},
      {"", "cpu.sh", "cpu.sh"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.oxapath) + " + " + c.script);
    TOXASettings s;
    s.oxapath = c.oxapath;
    s.cpuusagescript = c.script;
    s.proclistscript = c.script;
    s.proccntscript = c.script;
    String msg;
    PutRight(s, msg);
    EXPECT_EQ(Str(s.cpuusagescript), c.expected);
    EXPECT_EQ(Str(s.proclistscript), c.expected);
    EXPECT_EQ(Str(s.proccntscript), c.expected);
    // A second derivation must not prefix the directory again.
    PutRight(s, msg);
    EXPECT_EQ(Str(s.cpuusagescript), c.expected);
  }
}

TEST_F(ConfigFileTest, PutRightBuildsTheAdmittedAddresses) {
  struct Case {
    const char* list;
    const char* marks;
    const char* admitted;
    bool warning;
  };
  const Case cases[] = {
      {"10.0.0.1\r\n10.0.0.2", "01", "\r\n10.0.0.2\r\n", false},
      {"10.0.0.1\r\n10.0.0.2", "111", "\r\n10.0.0.1\r\n10.0.0.2\r\n", true},
      {"10.0.0.1\r\n\r\n10.0.0.3", "111", "\r\n10.0.0.1\r\n", true},
      {"10.0.0.1\r\n10.0.0.2", "1", "\r\n10.0.0.1\r\n", false},
      {"10.0.0.1\r\n10.0.0.2", "x1", "\r\n10.0.0.2\r\n", false},
      {" 10.0.0.1 \r\n", "1", "\r\n10.0.0.1\r\n", false},
      {"", "", "\r\n", false},
      {"", "1", "\r\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.list) + " / " + c.marks);
    TOXASettings s;
    s.filterlist = c.list;
    s.filtermarks = c.marks;
    // Tells two rules apart: without a warning msg keeps what the caller had in it, and with one
    // the text is replaced and not extended, as the expected value is kWarning alone.
    String msg = "untouched";
    PutRight(s, msg);
    EXPECT_EQ(Str(s.admitted), c.admitted);
    EXPECT_EQ(Str(msg), c.warning ? kWarning : "untouched");
  }
}

// A text value is rewritten from its first character to the end of the line, which then ends in
// "\r\n"; the key's spelling and the blanks around '=' stay. A switch changes its digit only, so
// "1 yes" becomes "0 yes" and keeps its own line break. Both lines of a repeated key are
// rewritten, because the last one wins at the next load. Comments, unknown keys and malformed
// lines pass through byte for byte.
TEST_F(ConfigFileTest, SaveRewritesManagedValuesInPlace) {
  const std::string body = Expand(
      "# comment line\n"
      "; another = comment\n"
      " #password=x\n"
      "unknownkey = keep me  \n"
      "oxapath=$A\n"
      "Comment=old\n"
      "filteractive = 1 yes\n"
      "logfails=\t1\r\n"
      "tcp=\n"
      "Port = 1\n"
      "password = old\n"
      "filterlist=1.1.1.1 2.2.2.2\n"
      "tmpdir = /nowhere  \n"
      "cpuusagescript=cpu.sh\n"
      "delayforscripts=5\n"
      "a line without equals\n"
      "=novalue\n"
      "\n"
      "host=1.1.1.1\n"
      "HOST=2.2.2.2\n"
      "udp=1");
  PrepareSave(body);
  // The values differ from the file's. Those for oxapath and delayforscripts do so to prove the
  // opposite of the rest: a save does not write these keys, so their lines must come out as they
  // went in.
  OXASettings.Update([](TOXASettings& s) {
    s.comment = "";
    s.filteractive = 0;
    s.logfails = 0;
    s.tcp = 1;
    s.port = 1055;
    s.password = "new";
    s.filterlist = "10.0.0.1\r\n10.0.0.2";
    s.host = "0.0.0.0";
    s.udp = 0;
    s.oxapath = "/elsewhere/oxa";
    s.delayforscripts = 6;
  });
  String msg;
  ASSERT_EQ(SaveOptions(msg), 1) << Str(msg);
  EXPECT_EQ(Str(msg), "");
  const std::string expected = Expand(
      "# comment line\n"
      "; another = comment\n"
      " #password=x\n"
      "unknownkey = keep me  \n"
      "oxapath=$A\n"
      "Comment=\r\n"
      "filteractive = 0 yes\n"
      "logfails=\t0\r\n"
      "tcp=1\r\n"
      "Port = 1055\r\n"
      "password = new\r\n"
      "filterlist=10.0.0.1 10.0.0.2\r\n"
      "tmpdir = /nowhere  \n"
      "cpuusagescript=cpu.sh\n"
      "delayforscripts=5\n"
      "a line without equals\n"
      "=novalue\n"
      "\n"
      "host=0.0.0.0\r\n"
      "HOST=0.0.0.0\r\n"
      "udp=0\r\n");
  const std::string saved = ReadAll(cfg_);
  // Only the front of the file is compared, as the save appends the keys it manages but did not
  // find. SaveAppendsMissingKeysInOrder checks that tail in full.
  EXPECT_EQ(saved.substr(0, expected.size()), expected);
  // The keys the file lacks follow, the first of them being timeout.
  EXPECT_EQ(saved.substr(expected.size(), 14), "timeout=4000\r\n");
  EXPECT_EQ(ReadAll(cfg_ + ".Old"), body);
  EXPECT_FALSE(Exists(cfg_ + ".New"));
}

// Compares the whole file, so a key added to those a save writes has to be added here at its place
// in the order. Keys such as oxapath, tmpdir, pidfile, delayforscripts and the script paths are
// absent: a save does not create them, and this file would not load until oxapath was put in.
TEST_F(ConfigFileTest, SaveAppendsMissingKeysInOrder) {
  PrepareSave("# only a comment\n");
  OXASettings.Update([](TOXASettings& s) {
    s.tcp = 5;  // any non-zero value is written as 1
    s.comment = "c";
  });
  String msg;
  ASSERT_EQ(SaveOptions(msg), 1) << Str(msg);
  const std::string expected =
      "# only a comment\n"
      "host=\r\nport=1055\r\ntimeout=4000\r\ncomment=c\r\npassword=secret\r\n"
      "filteractive=0\r\nfiltermarks=1\r\nfilterlist=127.0.0.1\r\nverboselogfile=\r\n"
      "logsuccess=0\r\nlogfails=1\r\noklogfile=log1.txt\r\nbadlogfile=log2.txt\r\n"
      "allowupdates=1\r\nallowmanage=1\r\nupdateaddr=127.0.0.1\r\nmanageaddr=127.0.0.1\r\n"
      "unc=1\r\nfreespace=1\r\nfoldersize=1\r\ncountfiles=1\r\nfileexists=1\r\nfilecrc=1\r\n"
      "comparefiles=1\r\nprocess=1\r\ncpuusage=1\r\nscript=1\r\nexternal=1\r\nping=1\r\n"
      "tcp=1\r\nudp=1\r\ntextlog=1\r\nshellscript=1\r\nexecuteaction=0\r\ntcpudpaction=0\r\n"
      "syslogaction=0\r\n";
  EXPECT_EQ(ReadAll(cfg_), expected);
}

TEST_F(ConfigFileTest, SaveEndsEveryLineWithALineFeed) {
  struct Case {
    const char* last_line;  // the file's last line, without a line break
    const char* written;
  };
  // The settings in force are the defaults, which is why "comment=x" is emptied and
  // "filteractive=1" turns to 0. For "filteractive=  \r" the two blanks stay and the carriage
  // return goes, so the digit does not land behind it. The pidfile line is not managed by the save
  // and gains nothing but its line break.
  const Case cases[] = {
      {"# note", "# note\r\n"},
      {"unknown=1", "unknown=1\r\n"},
      {"comment=x", "comment=\r\n"},
      {"filteractive=1", "filteractive=0\r\n"},
      {"filteractive=", "filteractive=0\r\n"},
      {"filteractive=  \r", "filteractive=  0\r\n"},
      {"pidfile=/run/x.pid", "pidfile=/run/x.pid\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.last_line);
    const std::string head = Base() + "host=\n";
    PrepareSave(head + c.last_line);
    String msg;
    ASSERT_EQ(SaveOptions(msg), 1) << Str(msg);
    const std::string saved = ReadAll(cfg_);
    ASSERT_GE(saved.size(), head.size());
    // The rewritten host line marks the end of the known head, and 7 is the length of "host=\r\n".
    // What follows starts with the last line under test; the appended keys come after it, so only
    // its own length is compared.
    const std::string rest = saved.substr(saved.find("host=\r\n") + 7);
    EXPECT_EQ(rest.substr(0, std::strlen(c.written)), c.written);
  }
}

// A switch keeps the rest of its line, but a line the load skips must not
// keep what made the load skip it.
TEST_F(ConfigFileTest, SavedSwitchesAreLoadedBack) {
  // Explicit lengths carry the NUL into the file; "tcp=1 \0junk\n" is 6 + 1 + 4 + 1 = 12 bytes.
  const std::string lines[] = {
      std::string("tcp=1\0\n", 7),
      std::string("tcp=1 \0junk\n", 12),
      std::string("tcp=\0\n", 6),
  };
  for (const std::string& line : lines) {
    SCOPED_TRACE(::testing::PrintToString(line));
    PrepareSave(Base() + line);
    // The default for tcp is 1, so 0 is the telling value: if the NUL stayed in the line, the next
    // load would skip it and tcp would come back as 1.
    OXASettings.Update([](TOXASettings& s) { s.tcp = 0; });
    String msg, findings;
    ASSERT_EQ(SaveOptions(msg), 1) << Str(msg);
    EXPECT_EQ(ReadAll(cfg_).find('\0'), std::string::npos);
    ResetSettings(cfg_, 0);
    ASSERT_EQ(LoadOptions(msg, findings), 1) << Str(msg);
    EXPECT_EQ(OXASettings->tcp, 0);
    EXPECT_EQ(Str(findings), "");
  }
}

// There is a single earlier generation. The second save puts the result of the first in ".Old",
// and the content from before the first save is gone.
TEST_F(ConfigFileTest, SaveKeepsPreviousFileAsOld) {
  PrepareSave(Base() + "comment=first\n");
  const std::string original = ReadAll(cfg_);
  String msg;
  ASSERT_EQ(SaveOptions(msg), 1);
  const std::string first = ReadAll(cfg_);
  EXPECT_EQ(ReadAll(cfg_ + ".Old"), original);
  OXASettings.Update([](TOXASettings& s) { s.comment = "second"; });
  ASSERT_EQ(SaveOptions(msg), 1);
  EXPECT_EQ(ReadAll(cfg_ + ".Old"), first);
  EXPECT_NE(ReadAll(cfg_).find("comment=second\r\n"), std::string::npos);
}

TEST_F(ConfigFileTest, SavedFileKeepsTheModeOfTheOldOne) {
  // The permissions are set with chmod and not at creation, so the umask has no part in them. 0604
  // is in the list because a save that chose a mode of its own would hardly arrive at it.
  for (mode_t mode : {0600, 0640, 0604}) {
    SCOPED_TRACE(mode);
    PrepareSave(Base());
    ASSERT_EQ(chmod(cfg_.c_str(), mode), 0);
    // A leftover from an interrupted save must lend neither its mode nor its bytes.
    WriteFile(cfg_ + ".New", "junk=1\n");
    ASSERT_EQ(chmod((cfg_ + ".New").c_str(), 0666), 0);
    String msg;
    ASSERT_EQ(SaveOptions(msg), 1) << Str(msg);
    EXPECT_EQ(ModeOf(cfg_), mode);
    EXPECT_EQ(ReadAll(cfg_).find("junk"), std::string::npos);
  }
}

TEST_F(ConfigFileTest, LongValuesSurviveSaveAndLoad) {
  const std::string unknown = "unknown=" + std::string(3000, 'u') + "\n";
  PrepareSave(Base() + unknown + "comment=short\n");
  std::string list, marks;
  for (int i = 0; i < 450; ++i) {
    if (i) list += "\r\n";
    list += "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250);
    marks += (i % 3) ? '1' : '0';
  }
  ASSERT_GT(list.size(), 5000u);
  const std::string comment(5000, 'c');
  OXASettings.Update([&](TOXASettings& s) {
    s.comment = comment.c_str();
    s.filterlist = list.c_str();
    s.filtermarks = marks.c_str();
  });
  String msg;
  ASSERT_EQ(SaveOptions(msg), 1) << Str(msg);
  // The save does not know this key, but its line of more than 3000 bytes must come through
  // unbroken and uncut.
  EXPECT_NE(ReadAll(cfg_).find(unknown), std::string::npos);

  ResetSettings(cfg_, 0);
  ASSERT_EQ(LoadOptions(msg), 1) << Str(msg);
  const auto s = OXASettings.Get();
  EXPECT_EQ(Str(s->comment), comment);
  EXPECT_EQ(Str(s->filterlist), list);
  EXPECT_EQ(Str(s->filtermarks), marks);
  EXPECT_NE(Str(s->admitted).find("\r\n10.0.1.150\r\n"), std::string::npos);
  EXPECT_EQ(Str(s->admitted).find("\r\n10.0.1.149\r\n"), std::string::npos);
}

TEST_F(ConfigFileTest, SaveAndLoadRoundTrip) {
  PrepareSave(Base() + "# keep\nfilteractive=1\n");
  OXASettings.Update([](TOXASettings& s) {
    s.comment = "round trip";
    s.filteractive = 1;
    s.filterlist = "10.0.0.1\r\n10.0.0.2";
    s.filtermarks = "10";
    s.timeout = 1234;
    s.syslogaction = 1;
    s.textlog = 0;
    s.verboselogfile = "v.log";
  });
  // A copy and not a snapshot, taken before the saves, so that it holds exactly what the caller
  // set.
  const TOXASettings wanted = *OXASettings.Get();
  String msg;
  ASSERT_EQ(SaveOptions(msg), 1) << Str(msg);
  const std::string once = ReadAll(cfg_);
  ASSERT_EQ(SaveOptions(msg), 1) << Str(msg);
  // A second save of unchanged settings must give the same bytes. A save that appended keys
  // already present or added line breaks would make the file grow each time.
  EXPECT_EQ(ReadAll(cfg_), once);

  ResetSettings(cfg_, 0);
  ASSERT_EQ(LoadOptions(msg), 1) << Str(msg);
  const TOXASettings loaded = *OXASettings.Get();
  for (int i = 0; i < kSettingKeyCount; ++i) {
    // Rows without a key name have no line in the file, and ValueOf takes a std::string, which
    // cannot be built from a null pointer.
    if (kSettingKeys[i].key == nullptr) continue;
    SCOPED_TRACE(kSettingKeys[i].key);
    EXPECT_EQ(ValueOf(loaded, kSettingKeys[i].key), ValueOf(wanted, kSettingKeys[i].key));
  }
  EXPECT_EQ(Str(loaded.admitted), "\r\n10.0.0.1\r\n");
}

// A save must not change what the file said: the values in force before it
// are the ones a load of the saved file gives.
TEST_F(ConfigFileTest, LoadedValuesSurviveASave) {
  // The last body decodes to two addresses with an empty line between them and a carriage return
  // at the end. A save writes entries with one blank between them, so an empty entry that outlived
  // the load would vanish in the save and alter which marks belong to which address.
  const char* bodies[] = {
      "comment=rack 7\rrow 2\n",
      "password=p\rq\ncomment=\rlead\n",
      "filterlist=10.0.0.1\r10.0.0.2\nfiltermarks=11\n",
      "filterlist=10.0.0.1%0D%0A%0D%0A10.0.0.2%0D\nfiltermarks=11\n",
  };
  for (const char* body : bodies) {
    SCOPED_TRACE(::testing::PrintToString(std::string(body)));
    ResetSettings(cfg_, 0);
    String msg;
    ASSERT_EQ(Load(Base() + body, msg), 1) << Str(msg);
    const TOXASettings loaded = *OXASettings.Get();
    ASSERT_EQ(SaveOptions(msg), 1) << Str(msg);
    ResetSettings(cfg_, 0);
    ASSERT_EQ(LoadOptions(msg), 1) << Str(msg);
    const TOXASettings reloaded = *OXASettings.Get();
    // The admitted text is compared along with the list, because it is what shows a shift between
    // entries and marks.
    for (const char* key : {"comment", "password", "filterlist", "admitted"}) {
      EXPECT_EQ(ValueOf(reloaded, key), ValueOf(loaded, key)) << key;
    }
  }
}

TEST_F(ConfigFileTest, LineBreaksInsideValuesCannotAddLines) {
  PrepareSave(Base());
  OXASettings.Update([](TOXASettings& s) {
    s.comment = "a\nport=9\r\noxapath=/tmp/evil";
    s.filterlist = "10.0.0.1\r\n10.0.0.2\noxapath=/tmp/evil2";
  });
  String msg;
  ASSERT_EQ(SaveOptions(msg), 1) << Str(msg);
  const std::string saved = ReadAll(cfg_);
  // Each carriage return or line feed becomes one blank, so the "\r\n" before oxapath leaves two.
  // What looked like settings of their own stays inside the comment's single line.
  EXPECT_NE(saved.find("comment=a port=9  oxapath=/tmp/evil\r\n"), std::string::npos);
  // Looks for the key at the start of a line. The text is also a prefix of the path in the filter
  // list, so one search covers both values.
  EXPECT_EQ(saved.find("\noxapath=/tmp/evil"), std::string::npos);
  ResetSettings(cfg_, 0);
  ASSERT_EQ(LoadOptions(msg), 1) << Str(msg);
  EXPECT_EQ(OXASettings->port, 1055);
  // For oxapath the last line wins, so a line slipped in behind the one from Base() would show
  // here.
  EXPECT_EQ(Str(OXASettings->oxapath), agent_);
}

// SaveOptions does more than write: it derives the values again and leaves them in the published
// settings. A caller can set the list, the marks and a bare script name and needs no reload to
// have the admitted addresses and the full path in force.
TEST_F(ConfigFileTest, SaveRecomputesDerivedValues) {
  PrepareSave(Base());
  OXASettings.Update([](TOXASettings& s) {
    s.filterlist = "10.0.0.7\r\n10.0.0.8";
    s.filtermarks = "01";
    s.cpuusagescript = "cpu.sh";
  });
  String msg;
  ASSERT_EQ(SaveOptions(msg), 1) << Str(msg);
  EXPECT_EQ(Str(OXASettings->admitted), "\r\n10.0.0.8\r\n");
  EXPECT_EQ(Str(OXASettings->cpuusagescript), dir_ + "/cpu.sh");
}

// A save that fails returns 0 but takes nothing back in memory: the new comment stays in force,
// and the marks "0" have already reduced the admitted addresses to none. On disk the live file is
// unchanged and no ".Old" appears, so an earlier backup is not given up for a save that did not
// happen.
TEST_F(ConfigFileTest, FailedSaveLeavesTheLiveFileAndTheNewValues) {
  struct Case {
    const char* name;
    const char* cfg;       // nullptr: the fixture's file
    bool new_is_a_folder;  // path + ".New" cannot be created
    const char* expected;
  };
  const Case cases[] = {
      {"no configuration file", "", false, "Configuration file is not specified"},
      {"missing configuration file", "$D/missing.cfg", false,
       "Cannot open configuration file '$D/missing.cfg'"},
      {"new file cannot be created", nullptr, true,
       "Cannot create new configuration file '$D/oxa.cfg.New'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PrepareSave(Base() + "comment=old\n");
    const std::string live = ReadAll(cfg_);
    if (c.new_is_a_folder) {
      ASSERT_EQ(mkdir((cfg_ + ".New").c_str(), 0755), 0);
      // A file inside makes the folder non-empty, so it cannot be cleared out of the way by simply
      // removing it.
      WriteFile(cfg_ + ".New/keep", "x");
    }
    OXASettings.Update([&](TOXASettings& s) {
      if (c.cfg) std::strncpy(s.cfgfile, Expand(c.cfg).c_str(), sizeof s.cfgfile - 1);
      s.comment = "new";
      s.filtermarks = "0";
    });
    String msg;
    EXPECT_EQ(SaveOptions(msg), 0);
    EXPECT_EQ(Str(msg), Expand(c.expected));
    EXPECT_EQ(Str(msg).find("secret"), std::string::npos);
    EXPECT_EQ(ReadAll(cfg_), live);
    EXPECT_FALSE(Exists(cfg_ + ".Old"));
    EXPECT_EQ(Str(OXASettings->comment), "new");
    EXPECT_EQ(Str(OXASettings->admitted), "\r\n");
    std::error_code ec;
    // The error code overload does not throw, and a path that does not exist, as in the first two
    // cases, is no error.
    std::filesystem::remove_all(cfg_ + ".New", ec);
    // Two of the cases put another path into cfgfile. Without this the load in the next
    // PrepareSave would read that path and not the file just written.
    ResetSettings(cfg_, 0);
  }
}

// Records the save's file operations as "op name...", the names relative to
// root, and fails the first step equal to each of fail_at with fail_errno.
class SaveRecorder {
 public:
  // The default "" equals no step, since every step starts with an operation's name, so such a
  // recorder only records.
  explicit SaveRecorder(const std::string& root, std::string fail_at = "", int fail_errno = 0)
      : SaveRecorder(root, std::vector<std::string>{std::move(fail_at)}, fail_errno) {}
  SaveRecorder(const std::string& root, std::vector<std::string> fail_at, int fail_errno)
      : root_(root), fail_at_(std::move(fail_at)), fail_errno_(fail_errno) {
    // The operations are plain functions and find their recorder through current_, so it has to be
    // set before they are installed. The destructor undoes both in reverse order. With one pointer
    // for the class, just one recorder can be active at a time.
    current_ = this;
    before_ = SetSaveOps(&kOps);
  }
  ~SaveRecorder() {
    SetSaveOps(before_);
    current_ = nullptr;
  }
  SaveRecorder(const SaveRecorder&) = delete;
  SaveRecorder& operator=(const SaveRecorder&) = delete;

  const std::vector<std::string>& steps() const { return steps_; }
  // Names of descriptors opened and not closed.
  std::vector<std::string> open_files() const {
    std::vector<std::string> names;
    for (const auto& [fd, name] : fds_) names.push_back(name);
    return names;
  }

 private:
  std::string Name(const char* path) const {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    if (p == root_) return ".";
    // The slash is part of the comparison, so with root "/tmp/a" a path such as "/tmp/ab/x" is not
    // taken to lie below it and stays whole.
    if (p.compare(0, root_.size() + 1, root_ + "/") == 0) return p.substr(root_.size() + 1);
    return p;
  }
  std::string NameOf(int fd) const {
    const auto it = fds_.find(fd);
    return it == fds_.end() ? "fd" + std::to_string(fd) : it->second;
  }
  // Records step; true when it is to fail.
  bool Step(const std::string& step) {
    // Recorded before the decision to fail, so a failing step is in the list as well; the fault
    // test uses this to prove that its step was reached.
    steps_.push_back(step);
    const auto it = std::find(fail_at_.begin(), fail_at_.end(), step);
    if (it == fail_at_.end()) return false;
    // Each entry fails once. A later step with the same name goes through, and a step listed twice
    // would fail twice.
    fail_at_.erase(it);
    errno = fail_errno_;
    return true;
  }

  static int Open(const char* path, int flags, mode_t mode) {
    // A step that is to fail returns before the real call, so nothing changes on disk. Only
    // descriptors that were really opened get into fds_, where the later steps find their name.
    if (current_->Step("open " + current_->Name(path))) return -1;
    const int fd = SystemSaveOps().open(path, flags, mode);
    if (fd >= 0) current_->fds_[fd] = current_->Name(path);
    return fd;
  }
  static int WriteAll(int fd, const void* data, size_t size) {
    // Failure is 0 here, unlike the -1 of the other operations.
    if (current_->Step("write " + current_->NameOf(fd))) return 0;
    return SystemSaveOps().write_all(fd, data, size);
  }
  static int Fsync(int fd) {
    if (current_->Step("fsync " + current_->NameOf(fd))) return -1;
    return SystemSaveOps().fsync(fd);
  }
  static int Close(int fd) {
    // The name is needed for the step, so it is looked up before the entry goes. The real close
    // runs even for a step that fails, otherwise the test itself would leak the descriptor. errno
    // is set again after it because that close may have changed it.
    const bool fail = current_->Step("close " + current_->NameOf(fd));
    current_->fds_.erase(fd);
    const int rc = SystemSaveOps().close(fd);
    if (fail) errno = current_->fail_errno_;
    return fail ? -1 : rc;
  }
  static int Unlink(const char* path) {
    if (current_->Step("unlink " + current_->Name(path))) return -1;
    return SystemSaveOps().unlink(path);
  }
  static int Link(const char* from, const char* to) {
    if (current_->Step("link " + current_->Name(from) + " " + current_->Name(to))) return -1;
    return SystemSaveOps().link(from, to);
  }
  static int Rename(const char* from, const char* to) {
    if (current_->Step("rename " + current_->Name(from) + " " + current_->Name(to))) return -1;
    return SystemSaveOps().rename(from, to);
  }

  // Filled by position, so the order has to follow the members of SaveOps. It is static because
  // the save keeps using the table through its address after the constructor is done.
  static constexpr SaveOps kOps = {Open, WriteAll, Fsync, Close, Unlink, Link, Rename};
  static inline SaveRecorder* current_ = nullptr;

  std::string root_;
  std::vector<std::string> fail_at_;
  int fail_errno_;
  std::vector<std::string> steps_;
  std::map<int, std::string> fds_;
  const SaveOps* before_ = nullptr;
};

// The new file reaches the disk before it takes the live name: a crash at
// any moment leaves either the old file or the whole new one.
TEST_F(ConfigFileTest, SaveFlushesTheNewFileBeforeItReplacesTheOldOne) {
  struct Case {
    const char* name;
    const char* link;  // what oxa.cfg leads to, or nullptr for a plain file
    const char* dir;   // the folder of the file saved
  };
  const Case cases[] = {
      {"plain file", nullptr, ""},
      {"linked file", "real/oxa.cfg", "real/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    std::filesystem::remove_all(dir_ + "/real", ec);
    // Removes the link itself from the round before, not the file it leads to. Otherwise symlink
    // would fail because the name is taken.
    unlink(cfg_.c_str());
    if (c.link != nullptr) {
      ASSERT_EQ(mkdir((dir_ + "/real").c_str(), 0755), 0);
      ASSERT_EQ(symlink(c.link, cfg_.c_str()), 0);
    }
    PrepareSave(Base());
    OXASettings.Update([](TOXASettings& s) { s.comment = "new"; });
    String msg;
    std::vector<std::string> steps;
    std::vector<std::string> still_open;
    {
      // The inner block ends the recording and puts the real operations back before anything is
      // compared, so a failed comparison cannot leave the recorder installed.
      SaveRecorder recorder(dir_);
      ASSERT_EQ(SaveOptions(msg), 1) << Str(msg);
      steps = recorder.steps();
      still_open = recorder.open_files();
    }
    const std::string f = std::string(c.dir) + "oxa.cfg";
    // Drops the trailing slash, "real/" giving "real", to match the form in which the recorder
    // names a folder.
    const std::string folder = *c.dir ? std::string(c.dir, std::strlen(c.dir) - 1) : ".";
    // The order is the point. A leftover ".New" goes first. Writing, fsync and close all come
    // before the rename, so the live name cannot lead to a half-written file. Linking to ".Old"
    // keeps the live name in place while the backup is made, where moving the file would leave a
    // gap. The fsync of the folder comes last, since it is the rename that it has to make durable.
    // For a linked file all of this happens in the folder of the target.
    const std::vector<std::string> expected = {
        "unlink " + f + ".New",
        "open " + f + ".New",
        "write " + f + ".New",
        "fsync " + f + ".New",
        "close " + f + ".New",
        "unlink " + f + ".Old",
        "link " + f + " " + f + ".Old",
        "rename " + f + ".New " + f,
        "open " + folder,
        "fsync " + folder,
        "close " + folder,
    };
    EXPECT_EQ(steps, expected);
    EXPECT_TRUE(still_open.empty()) << ::testing::PrintToString(still_open);
  }
}

TEST_F(ConfigFileTest, FaultsInTheSaveLeaveTheLiveFileWhole) {
  struct Case {
    const char* step;
    int err;
    int result;
    const char* msg;
    bool live_is_new;            // the live file holds the new settings afterwards
    bool new_kept;               // oxa.cfg.New is left with the new settings
    const char* also = nullptr;  // a second step that fails
  };
  // Up to the close a fault removes ".New" again, as its content cannot be relied on. After that
  // the new file is complete, so a refused rename keeps it for the administrator. Once the rename
  // is done the save counts as successful, even if the fsync of the folder fails.
  const Case cases[] = {
      {"open oxa.cfg.New", EACCES, 0, "Cannot create new configuration file '$D/oxa.cfg.New'",
       false, false},
      {"write oxa.cfg.New", ENOSPC, 0,
       "Cannot write new configuration file '$D/oxa.cfg.New': No space left on device", false,
       false},
      {"fsync oxa.cfg.New", EIO, 0,
       "Cannot write new configuration file '$D/oxa.cfg.New': Input/output error", false, false},
      {"close oxa.cfg.New", EIO, 0,
       "Cannot write new configuration file '$D/oxa.cfg.New': Input/output error", false, false},
      {"rename oxa.cfg.New oxa.cfg", EACCES, 0, "Cannot overwrite configuration file '$D/oxa.cfg'",
       false, true},
      // A file system without hard links: the old file is moved aside instead.
      {"link oxa.cfg oxa.cfg.Old", EPERM, 1, "", true, false},
      // Without hard links the old file was moved aside; it must come back.
      {"rename oxa.cfg.New oxa.cfg", EPERM, 0, "Cannot overwrite configuration file '$D/oxa.cfg'",
       false, true, "link oxa.cfg oxa.cfg.Old"},
      {"fsync .", EIO, 1, "", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.step) + (c.also ? std::string(" and ") + c.also : ""));
    // The cases with a refused rename leave ".New" behind, and an old ".Old" would satisfy the
    // comparison in a later case that made none.
    for (const char* leftover : {".New", ".Old"}) unlink((cfg_ + leftover).c_str());
    PrepareSave(Base() + "comment=old\n");
    const std::string old = ReadAll(cfg_);
    OXASettings.Update([](TOXASettings& s) { s.comment = "new"; });
    String msg;
    std::vector<std::string> steps, still_open;
    {
      std::vector<std::string> failing = {c.step};
      if (c.also != nullptr) failing.push_back(c.also);
      SaveRecorder recorder(dir_, failing, c.err);
      EXPECT_EQ(SaveOptions(msg), c.result);
      steps = recorder.steps();
      still_open = recorder.open_files();
    }
    // Guards against a case that tests nothing: if the save's steps were renamed or dropped, no
    // fault would be injected, and the list shows what was done instead.
    const bool taken = std::find(steps.begin(), steps.end(), c.step) != steps.end();
    EXPECT_TRUE(taken) << "never taken in " << ::testing::PrintToString(steps);
    EXPECT_EQ(Str(msg), Expand(c.msg));
    EXPECT_TRUE(still_open.empty()) << ::testing::PrintToString(still_open);
    const std::string live = ReadAll(cfg_);
    if (c.live_is_new) {
      EXPECT_NE(live.find("comment=new\r\n"), std::string::npos) << live;
      EXPECT_EQ(ReadAll(cfg_ + ".Old"), old);
    } else {
      EXPECT_EQ(live, old);
    }
    EXPECT_EQ(Exists(cfg_ + ".New"), c.new_kept);
    if (c.new_kept) {
      EXPECT_NE(ReadAll(cfg_ + ".New").find("comment=new\r\n"), std::string::npos);
    }
    EXPECT_EQ(Str(OXASettings->comment), "new") << "the values stay in force";
  }
}

// Configuration management puts the file in place as a symbolic link.
TEST_F(ConfigFileTest, SaveThroughALinkReplacesTheFileBehindIt) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // name, target
  };
  // The targets are relative to the folder of the link, and the third case needs two hops. In each
  // of them the file to replace is real/oxa.cfg.
  const Case cases[] = {
      {"absolute link", {{"oxa.cfg", "$D/real/oxa.cfg"}}},
      {"relative link", {{"oxa.cfg", "real/oxa.cfg"}}},
      {"link to a link", {{"oxa.cfg", "mid.cfg"}, {"mid.cfg", "real/oxa.cfg"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    std::filesystem::remove_all(dir_ + "/real", ec);
    for (const char* name : {"oxa.cfg", "mid.cfg", "oxa.cfg.New", "oxa.cfg.Old"}) {
      unlink((dir_ + "/" + name).c_str());
    }
    ASSERT_EQ(mkdir((dir_ + "/real").c_str(), 0755), 0);
    for (const auto& [name, target] : c.links) {
      ASSERT_EQ(symlink(Expand(target).c_str(), (dir_ + "/" + name).c_str()), 0);
    }
    // Checks and mode go by the target's own path. PrepareSave writes through the link and creates
    // this file.
    const std::string real = dir_ + "/real/oxa.cfg";
    PrepareSave(Base() + "comment=old\n");
    ASSERT_EQ(chmod(real.c_str(), 0640), 0);
    const std::string old = ReadAll(real);
    OXASettings.Update([](TOXASettings& s) { s.comment = "new"; });
    String msg;
    ASSERT_EQ(SaveOptions(msg), 1) << Str(msg);

    for (const auto& [name, target] : c.links) {
      std::error_code link_ec;
      // Compares the text stored in the link, so a link replaced by a regular file or rewritten
      // from relative to absolute form fails.
      EXPECT_EQ(std::filesystem::read_symlink(dir_ + "/" + name, link_ec).string(), Expand(target))
          << name << " is no longer the same link";
    }
    EXPECT_NE(ReadAll(real).find("comment=new\r\n"), std::string::npos);
    EXPECT_EQ(ReadAll(real + ".Old"), old);
    EXPECT_EQ(ModeOf(real), 0640u);
    // The temporary file and the backup belong beside the target, not beside the link: a rename
    // works only within one file system, and the two folders may be on different ones.
    for (const char* stray :
         {"/oxa.cfg.New", "/oxa.cfg.Old", "/mid.cfg.Old", "/real/oxa.cfg.New"}) {
      EXPECT_FALSE(Exists(dir_ + stray)) << stray;
    }
    ResetSettings(cfg_, 0);
    ASSERT_EQ(LoadOptions(msg), 1) << Str(msg);
    EXPECT_EQ(Str(OXASettings->comment), "new");
  }
}

// The link exists but its target's folder does not. The save fails with the path as configured and
// not the target's, and it neither makes the folder nor puts a file beside the link.
TEST_F(ConfigFileTest, SaveThroughADanglingLinkCreatesNothing) {
  PrepareSave(Base());
  ASSERT_EQ(unlink(cfg_.c_str()), 0);
  ASSERT_EQ(symlink("nowhere/oxa.cfg", cfg_.c_str()), 0);
  String msg;
  EXPECT_EQ(SaveOptions(msg), 0);
  EXPECT_EQ(Str(msg), "Cannot open configuration file '" + cfg_ + "'");
  EXPECT_FALSE(Exists(dir_ + "/nowhere"));
  EXPECT_FALSE(Exists(cfg_ + ".New"));
}

// "SetSettings" holds each value as the next load of the saved file gives it.
TEST_F(ConfigFileTest, ReloadedValuesMatchASaveAndALoad) {
  struct Case {
    const char* key;
    std::string value;
    std::string held;
  };
  // Line breaks and NUL bytes become one blank each and the ends are trimmed, so "a\rb\nc\r\n"
  // turns into "a b c". Only the filter list decodes %0D%0A and treats blanks and breaks as
  // separators, dropping empty entries; in a comment the same escape stays as text.
  const Case cases[] = {
      {"comment", "a\rb\nc\r\n", "a b c"},
      {"comment", std::string("x\0y", 3), "x y"},
      {"comment", "\tlead and tail \t", "lead and tail"},
      {"comment", "%0D%0A stays", "%0D%0A stays"},
      {"password", "p w", "p w"},
      {"oklogfile", "ok\r.log", "ok .log"},
      {"manageaddr", "10.0.0.1,\r10.0.0.2", "10.0.0.1, 10.0.0.2"},
      {"filterlist", "10.0.0.1\n10.0.0.2", "10.0.0.1\r\n10.0.0.2"},
      {"filterlist", " 10.0.0.1\r\n\r\n10.0.0.2  10.0.0.3 ", "10.0.0.1\r\n10.0.0.2\r\n10.0.0.3"},
      {"filterlist", "10.0.0.1%0D%0A10.0.0.2", "10.0.0.1\r\n10.0.0.2"},
      {"filterlist", "[::1]%0D%0A2001:db8::/32\r\nfe80::1", "[::1]\r\n2001:db8::/32\r\nfe80::1"},
      {"manageaddr", "[::1],2001:db8::/32, 10.0.0.1", "[::1],2001:db8::/32, 10.0.0.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = " + ::testing::PrintToString(c.value));
    const SettingKey* row = FindConfigKey(c.key);
    ASSERT_NE(row, nullptr);
    // Each case is checked twice: here by what ReloadedText predicts, below by a real save and
    // load. A change to how the file is written or read that ReloadedText does not follow makes
    // the two disagree.
    EXPECT_EQ(Str(ReloadedText(*row, S(c.value))), c.held);

    PrepareSave(Base());
    OXASettings.Update([&](TOXASettings& s) { s.*row->text = S(c.value); });
    String msg;
    ASSERT_EQ(SaveOptions(msg), 1) << Str(msg);
    ResetSettings(cfg_, 0);
    ASSERT_EQ(LoadOptions(msg), 1) << Str(msg);
    EXPECT_EQ(ValueOf(*OXASettings.Get(), c.key), c.held);
  }
  const SettingKey* timeout = FindConfigKey("timeout");
  // 0 turns into 4000 for timeout, as it does in a load, but remains 0 for delayforscripts, so the
  // replacement belongs to the key and not to numbers in general.
  EXPECT_EQ(ReloadedNumber(*timeout, 0), 4000);
  EXPECT_EQ(ReloadedNumber(*timeout, 5), 5);
  EXPECT_EQ(ReloadedNumber(*FindConfigKey("delayforscripts"), 0), 0);
}

// The final rename is refused to an unprivileged agent when the live file
// belongs to root in a sticky folder; the save runs in a child as nobody.
TEST_F(ConfigFileTest, RefusedRenameKeepsTheLiveFile) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to own the live file and run the save as nobody (uid 65534)";
  }
  // The child running as nobody has to pass through the scratch folder to reach the file, which
  // takes the search permission for others.
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  const std::string sticky = dir_ + "/sticky";
  ASSERT_EQ(mkdir(sticky.c_str(), 0755), 0);
  // The mode given to mkdir is reduced by the umask, so the write permission for everyone and the
  // sticky bit are set separately. In a sticky folder a file can be renamed or replaced only by
  // its owner, the folder's owner or a privileged process.
  ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
  cfg_ = sticky + "/oxa.cfg";
  ResetSettings(cfg_, 0);
  PrepareSave(Base() + "comment=old\n");
  ASSERT_EQ(chmod(cfg_.c_str(), 0644), 0);
  const std::string live = ReadAll(cfg_);
  OXASettings.Update([](TOXASettings& s) { s.comment = "new"; });

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Giving up root cannot be undone, so it happens in a child, and the parent stays able to run
  // the remaining tests and clean up. A pipe brings back the result, as the child's memory is its
  // own.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    String msg;
    int result = -1;
    // The group goes first, because after setuid the process may no longer change it. If either
    // call fails the result stays -1, which differs from the 0 of a refused save.
    if (setgid(65534) == 0 && setuid(65534) == 0) result = SaveOptions(msg);
    const std::string report = std::to_string(result) + "\n" + Str(msg);
    // Leaves without running the exit handlers or flushing the buffers copied from the test
    // program. Status 0 means that the whole report got into the pipe.
    _exit(write(fds[1], report.data(), report.size()) == static_cast<ssize_t>(report.size()) ? 0
                                                                                             : 1);
  }
  // The parent has to close its copy of the write end, or the read loop would never see the end of
  // the data and would wait forever.
  close(fds[1]);
  std::string report;
  char buf[512];
  // Runs before waitpid: a child blocked on a full pipe could not exit until somebody read from
  // it.
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) report.append(buf, n);
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(report, "0\nCannot overwrite configuration file '" + cfg_ + "'");
  EXPECT_EQ(ReadAll(cfg_), live);
  EXPECT_NE(ReadAll(cfg_ + ".New").find("comment=new\r\n"), std::string::npos);
  // The file was created by nobody but carries the mode of the live file, so putting it in place
  // by hand leaves the permission bits as they were.
  EXPECT_EQ(ModeOf(cfg_ + ".New"), 0644u);
}

// The shipped sample names every key with its default in a comment above it,
// and refuses to start until the administrator sets a password.
TEST_F(ConfigFileTest, SampleConfigurationDocumentsEveryKey) {
  // OXA_SOURCE_DIR has to come from the build as a string literal with the path of the source
  // tree. The next check stops the test if the sample was not found there.
  const std::string sample = ReadAll(std::string(OXA_SOURCE_DIR) + "/etc/oxa.cfg");
  ASSERT_FALSE(sample.empty());
  for (int i = 0; i < kSettingKeyCount; ++i) {
    const char* key = kSettingKeys[i].key;
    if (key == nullptr) continue;
    SCOPED_TRACE(key);
    // The leading line feed ties the match to the start of a line, so a key that is the tail of
    // another key or is mentioned in a comment does not count.
    const std::string line = "\n" + std::string(key) + "=";
    const size_t at = sample.find(line);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(sample.find(line, at + 1), std::string::npos) << "listed twice";
    const size_t comment = sample.rfind("\n# Default:", at);
    ASSERT_NE(comment, std::string::npos);
    // The first '=' after the nearest "# Default:" has to be the key's own. For "port" the pattern
    // "\nport=" has 6 characters, so its '=' lies at at + 5. Another key in between, or an '=' in
    // the comment, moves the first match forward and fails.
    EXPECT_EQ(sample.find("=", comment), at + line.size() - 1) << "no default above the key";
  }

  std::string body = sample;
  const std::string oxapath = "oxapath=/usr/sbin/oxa\n";
  ASSERT_NE(body.find(oxapath), std::string::npos);
  // The installed path need not exist on the test machine, and an invalid agent path would add a
  // second error to the one expected below.
  body.replace(body.find(oxapath), oxapath.size(), "oxapath=" + agent_ + "\n");
  String msg;
  // With the agent in place the missing password has to be the only complaint, which also proves
  // that the sample's port and filter lines pass. The failed load publishes nothing, so the next
  // one starts from the same settings.
  EXPECT_EQ(Load(body, msg), 0);
  EXPECT_EQ(Str(msg), "  Password is not specified!\n");

  // The added line comes after the sample's own password line and wins as the last one. An empty
  // msg means that the sample yields neither warnings nor findings.
  ASSERT_EQ(Load(body + "password=set by the administrator\n", msg), 1) << Str(msg);
  EXPECT_EQ(Str(msg), "");
  const auto s = OXASettings.Get();
  // A loaded switch is 0 or 1, so a sum of 0 means that all three actions are off in the sample.
  EXPECT_EQ(s->executeaction + s->tcpudpaction + s->syslogaction, 0);
  EXPECT_EQ(Str(s->manageaddr), "127.0.0.1");
  EXPECT_EQ(Str(s->updateaddr), "127.0.0.1");
  EXPECT_EQ(Str(s->pidfile), "/run/oxa/oxa.pid");
  EXPECT_EQ(Str(s->cpuusagescript), dir_ + "/cpuusage.sh");
}

}  // namespace
