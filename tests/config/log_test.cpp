// SPDX-License-Identifier: Apache-2.0
#include "config/log.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/settings.h"
#include "tests/support/scratch.h"
#include "tests/support/text.h"

namespace {

int CountLines(const std::string& text) {
  int n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

IpAddress Address(const char* dotted) {
  return IpAddress::V4(inet_addr(dotted));
}

// Owns a temporary folder that holds the configuration file path and the
// log files named beside it, and captures standard output on request.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.empty());
    ASSERT_TRUE(cwd_.ok());
    Configure([](TOXASettings&) {});
  }

  void TearDown() override { OXASettings.Publish(TOXASettings()); }

  // Settings with the configuration file in the folder and the three logs
  // named by bare names, changed by f.
  template <class F>
  void Configure(F f) {
    TOXASettings s;
    std::strncpy(s.cfgfile, (dir_ + "/oxa.cfg").c_str(), sizeof s.cfgfile - 1);
    s.oklogfile = "ok.log";
    s.badlogfile = "bad.log";
    s.verboselogfile = "verbose.log";
    f(s);
    OXASettings.Publish(s);
  }

  // Runs f with standard output sent to a file; returns what was printed.
  template <class F>
  std::string Console(F f) {
    const std::string path = dir_ + "/.console";
    std::fflush(stdout);
    const int saved = dup(1);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    dup2(fd, 1);
    close(fd);
    f();
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    const std::string printed = ReadAll(path);
    unlink(path.c_str());
    return printed;
  }

  std::string Log(const char* name) const { return ReadAll(dir_ + "/" + name); }

  std::set<std::string> Files() const {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) {
      names.insert(e.path().filename().string());
    }
    return names;
  }

  ScratchDir scratch_{"log_test"};
  const std::string& dir_ = scratch_.path();
  SavedCwd cwd_;
};

TEST_F(LogTest, RoutesEachKindToItsLogs) {
  struct Case {
    const char* name;
    MsgType type;
    int logsuccess, logfails, verbose, debug;
    const char* verboselogfile;
    int ok, bad, verbose_lines, console;  // lines expected in each place
  };
  const Case cases[] = {
      {"success logged", MsgSuccess, 1, 1, 0, 0, "verbose.log", 1, 0, 0, 1},
      {"success not logged", MsgSuccess, 0, 1, 0, 0, "verbose.log", 0, 0, 0, 1},
      {"success and verbose", MsgSuccess, 1, 0, 1, 0, "verbose.log", 1, 0, 1, 1},
      {"failure to both", MsgFailure, 1, 1, 1, 0, "verbose.log", 0, 1, 1, 1},
      {"failure not logged", MsgFailure, 1, 0, 0, 0, "verbose.log", 0, 0, 0, 1},
      {"failure verbose only", MsgFailure, 1, 0, 1, 0, "verbose.log", 0, 0, 1, 1},
      {"debug dropped", MsgDebug, 1, 1, 1, 0, "verbose.log", 0, 0, 0, 0},
      {"debug handled", MsgDebug, 1, 1, 1, 1, "verbose.log", 0, 0, 1, 1},
      {"info", MsgInfo, 1, 1, 0, 0, "verbose.log", 0, 0, 0, 1},
      {"info verbose", MsgInfo, 1, 1, 1, 0, "verbose.log", 0, 0, 1, 1},
      {"verbose without a file", MsgFailure, 1, 1, 1, 0, "", 0, 1, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Configure([&](TOXASettings& s) {
      s.interactive = 1;
      s.logsuccess = c.logsuccess;
      s.logfails = c.logfails;
      s.verbose = c.verbose;
      s.debug = c.debug;
      s.verboselogfile = c.verboselogfile;
    });
    const std::string printed =
        Console([&] { showmessage("event\n", Address("10.1.2.3"), c.type, 0); });
    EXPECT_EQ(CountLines(printed), c.console);
    EXPECT_EQ(CountLines(Log("ok.log")), c.ok);
    EXPECT_EQ(CountLines(Log("bad.log")), c.bad);
    EXPECT_EQ(CountLines(Log("verbose.log")), c.verbose_lines);
    std::set<std::string> expected;
    if (c.ok) expected.insert("ok.log");
    if (c.bad) expected.insert("bad.log");
    if (c.verbose_lines) expected.insert("verbose.log");
    EXPECT_EQ(Files(), expected);
    for (const std::string& name : Files()) unlink((dir_ + "/" + name).c_str());
  }
}

TEST_F(LogTest, LinesCarryDateTimeAndAddress) {
  Configure([](TOXASettings& s) {
    s.interactive = 1;
    s.logsuccess = 1;
  });
  const std::string printed = Console([] {
    showmessage("TCP connection accepted\n", Address("10.1.2.3"), MsgSuccess, 0);
    showmessage("Listening...\n", NoAddress(), MsgSuccess, 0);
    IpAddress six;
    if (ParseIpAddress(String("2001:DB8:0:0:0:FFFF:0:1"), six)) {
      showmessage("TCP connection accepted\n", six, MsgSuccess, 0);
    }
  });
  const std::regex console(
      "\\[oxa\\]\\[\\d\\d:\\d\\d:\\d\\d\\]\t 10\\.1\\.2\\.3\t TCP connection accepted\n"
      "\\[oxa\\]\\[\\d\\d:\\d\\d:\\d\\d\\]\t oxa\t\t Listening\\.\\.\\.\n"
      "\\[oxa\\]\\[\\d\\d:\\d\\d:\\d\\d\\]\t 2001:db8::ffff:0:1\t TCP connection accepted\n");
  EXPECT_TRUE(std::regex_match(printed, console)) << printed;
  const std::regex log(
      "\\[(\\d\\d)/(\\d\\d)/\\d{4} \\d\\d:\\d\\d:\\d\\d\\]\t 10\\.1\\.2\\.3\t TCP connection "
      "accepted\n"
      "\\[\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d\\]\t oxa\t\t Listening\\.\\.\\.\n"
      "\\[\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d\\]\t 2001:db8::ffff:0:1\t TCP connection "
      "accepted\n");
  const std::string logged = Log("ok.log");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(logged, m, log)) << logged;
  // Month first, then the day.
  EXPECT_LE(std::stoi(m[1].str()), 12);
  EXPECT_GE(std::stoi(m[1].str()), 1);
}

// The lines a fault handler writes while the log lock may be held for good
// read as showmessage's own failure lines, in the logs it would use.
TEST_F(LogTest, UrgentLinesGoWhereFailuresGo) {
  const struct {
    const char* name;
    int interactive;
    int logfails;
    int verbose;
    std::set<std::string> files;
  } cases[] = {
      {"daemon, failures logged", 0, 1, 0, {"bad.log"}},
      {"foreground, verbose", 1, 0, 1, {"verbose.log"}},
      {"nothing logged", 0, 0, 0, {}},
  };
  const std::regex line(
      "\\[\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d\\]\t oxa\t\t Restarting\\.\\.\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& f : Files()) unlink((dir_ + "/" + f).c_str());
    Configure([&c](TOXASettings& s) {
      s.interactive = c.interactive;
      s.logfails = c.logfails;
      s.verbose = c.verbose;
    });
    const std::string printed = Console([] {
      PrepareUrgentLines();
      WriteUrgentLine(UrgentLine::Restarting);
    });
    EXPECT_EQ(Files(), c.files);
    for (const std::string& f : c.files) {
      EXPECT_TRUE(std::regex_match(Log(f.c_str()), line)) << Log(f.c_str());
    }
    if (c.interactive) {
      EXPECT_TRUE(std::regex_match(
          printed, std::regex("\\[oxa\\]\\[\\d\\d:\\d\\d:\\d\\d\\]\t oxa\t\t Restarting\\.\\.\n")))
          << printed;
    } else {
      EXPECT_EQ(printed, "");
    }
  }
  // The same line as showmessage writes, up to the second.
  Configure([](TOXASettings& s) { s.logfails = 1; });
  PrepareUrgentLines();
  WriteUrgentLine(UrgentLine::SegmentationFault);
  showmessage("Segmentation fault!!\n", NoAddress(), MsgFailure, 0);
  const std::string both = Log("bad.log");
  const size_t half = both.size() / 2;
  EXPECT_EQ(both.substr(22, half - 22), both.substr(half + 22)) << both;
}

TEST_F(LogTest, FormatsOnlyWhenAsked) {
  struct Case {
    const char* text;
    int formatted;
    const char* logged;  // the message part of the log line
  };
  const Case cases[] = {
      {"Unknown command \"%s\"\n", 1, "Unknown command \"X\"\n"},
      {"Unknown command \"%s\"\n", 0, "Unknown command \"%s\"\n"},
      {"100%% done\n", 1, "100% done\n"},
      {"100%% done\n", 0, "100%% done\n"},
  };
  Configure([](TOXASettings& s) { s.logfails = 1; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    unlink((dir_ + "/bad.log").c_str());
    // The texts are rows of a table, so they go past the compiler's format check.
    void (*const show)(const char*, const IpAddress&, MsgType, int, ...) = showmessage;
    show(c.text, NoAddress(), MsgFailure, c.formatted, "X");
    const std::string logged = Log("bad.log");
    const std::string tail = std::string("\t oxa\t\t ") + c.logged;
    ASSERT_GE(logged.size(), tail.size());
    EXPECT_EQ(logged.substr(logged.size() - tail.size()), tail);
  }
}

TEST_F(LogTest, LongLinesAreCutAt511Bytes) {
  Configure([](TOXASettings& s) {
    s.interactive = 1;
    s.logfails = 1;
  });
  const std::string long_text = std::string(600, 'x') + "\n";
  // Unformatted text is not a format, so it goes past the compiler's check.
  void (*const plain)(const char*, const IpAddress&, MsgType, int, ...) = showmessage;
  const std::string printed = Console([&] {
    plain(long_text.c_str(), Address("10.1.2.3"), MsgFailure, 0);
    showmessage("%s", Address("10.1.2.3"), MsgFailure, 1, long_text.c_str());
    showmessage("next\n", Address("10.1.2.3"), MsgFailure, 0);
  });
  const std::string logged = Log("bad.log");
  // A cut line loses its line feed, so the next line continues it.
  ASSERT_GT(logged.size(), 1022u);
  EXPECT_EQ(logged.find('\n'), logged.size() - 1);
  EXPECT_EQ(logged[511], '[');
  EXPECT_EQ(logged[1022], '[');
  EXPECT_EQ(logged.substr(logged.size() - 7), "\t next\n");
  EXPECT_EQ(printed.substr(0, 6), "[oxa][");
  EXPECT_EQ(printed.substr(511, 6), "[oxa][");
  EXPECT_EQ(printed.substr(1022, 6), "[oxa][");
  EXPECT_EQ(printed.find('\n'), printed.size() - 1);
}

TEST_F(LogTest, WriteLogPlacesBareNamesBesideTheConfiguration) {
  ASSERT_EQ(mkdir((dir_ + "/cwd").c_str(), 0755), 0);
  ASSERT_EQ(chdir((dir_ + "/cwd").c_str()), 0);
  struct Case {
    const char* cfgfile;  // $D is the folder
    const char* file;
    const char* written;  // where the line must arrive
  };
  const Case cases[] = {
      {"$D/oxa.cfg", "a.log", "$D/a.log"},
      {"$D/oxa.cfg", "$D/cwd/b.log", "$D/cwd/b.log"},
      {"oxa.cfg", "c.log", "$D/cwd/c.log"},
      {"", "d.log", "$D/cwd/d.log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cfgfile) + " + " + c.file);
    auto expand = [&](std::string t) {
      const size_t at = t.find("$D");
      return at == std::string::npos ? t : t.replace(at, 2, dir_);
    };
    Configure([&](TOXASettings& s) {
      std::strncpy(s.cfgfile, expand(c.cfgfile).c_str(), sizeof s.cfgfile - 1);
    });
    writelog(expand(c.file).c_str(), "one\n");
    writelog(expand(c.file).c_str(), "two\n");
    EXPECT_EQ(ReadAll(expand(c.written)), "one\ntwo\n");
  }
}

TEST_F(LogTest, WriteLogIgnoresWhatItCannotWrite) {
  const std::set<std::string> before = Files();
  writelog("", "text\n");
  writelog("x.log", nullptr);
  writelog((dir_ + "/missing/x.log").c_str(), "text\n");
  EXPECT_EQ(Files(), before);
}

// Lines from many threads never mix. Also run under ThreadSanitizer.
TEST_F(LogTest, ConcurrentMessagesStayWhole) {
  Configure([](TOXASettings& s) {
    s.logfails = 1;
    s.verbose = 1;
  });
  constexpr int kThreads = 8;
  constexpr int kMessages = 100;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kMessages; ++i) {
        showmessage("thread %d message %d\n", Address("10.0.0.1"), MsgFailure, 1, t, i);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (const char* name : {"bad.log", "verbose.log"}) {
    SCOPED_TRACE(name);
    std::istringstream lines(Log(name));
    const std::regex line(
        "\\[\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d\\]\t 10\\.0\\.0\\.1\t thread \\d message "
        "\\d+");
    int n = 0;
    for (std::string l; std::getline(lines, l); ++n) {
      EXPECT_TRUE(std::regex_match(l, line)) << l;
    }
    EXPECT_EQ(n, kThreads * kMessages);
  }
}

}  // namespace
