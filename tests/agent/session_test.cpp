// SPDX-License-Identifier: Apache-2.0
// The worker stack that serves sessions, against what the handlers use, and
// the order of a session's last steps.
#include "agent/session.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent/dispatch.h"
#include "agent/status.h"
#include "config/settings.h"
#include "foundation/socket_io.h"
#include "foundation/twofish.h"
#include "protocol/client_packet.h"
#include "tests/support/handlers.h"
#include "tests/support/scratch.h"
#include "tests/support/text.h"

namespace {

constexpr unsigned char kPaint = 0xA5;
constexpr int kTreeDepth = 200;

struct Work {
  const char* command;
  std::vector<std::string> params;
};

// Runs every piece of work on a thread whose stack of `size` bytes is
// painted first; returns the most bytes of it that any of them touched.
size_t DeepestUse(const std::vector<Work>& work, size_t size) {
  std::vector<unsigned char> stack(size, kPaint);
  struct Arg {
    const std::vector<Work>* work;
  } arg{&work};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstack(&attr, stack.data(), size);
  pthread_t thread;
  const int err = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        for (const Work& w : *static_cast<Arg*>(p)->work) {
          const CommandRow* row = FindCommand(w.command);
          if (row == nullptr || row->handler == nullptr) continue;
          OXAReply reply;
          row->handler(Params(w.params), reply);
        }
        return nullptr;
      },
      &arg);
  pthread_attr_destroy(&attr);
  if (err != 0) return size;
  pthread_join(thread, nullptr);
  size_t untouched = 0;
  while (untouched < size && stack[untouched] == kPaint) ++untouched;
  return size - untouched;
}

TEST(SessionStackTest, EveryHandlerFitsTheWorkerStackWithRoom) {
  Twofish_initialise();
  ScratchDir dir("session_stack");
  ASSERT_FALSE(dir.path().empty());
  std::string deep = dir.path();
  for (int i = 0; i < kTreeDepth; ++i) {
    deep += "/d";
    ASSERT_EQ(mkdir(deep.c_str(), 0755), 0) << deep;
  }
  std::ofstream(deep + "/f") << "data\n";
  const std::string log = dir.Path("app.log");
  std::ofstream(log) << "first line\nan error line\nlast line\n";

  TOXASettings s;
  for (int TOXASettings::*on :
       {&TOXASettings::unc, &TOXASettings::foldersize, &TOXASettings::countfiles,
        &TOXASettings::fileexists, &TOXASettings::filecrc, &TOXASettings::comparefiles,
        &TOXASettings::process, &TOXASettings::cpuusage, &TOXASettings::external,
        &TOXASettings::tcp, &TOXASettings::udp, &TOXASettings::textlog, &TOXASettings::shellscript,
        &TOXASettings::executeaction}) {
    s.*on = 1;
  }
  s.tmpdir = dir.path().c_str();
  s.delayforscripts = 5000;
  OXASettings.Publish(s);

  const std::string expr = "(error|line)&(!(x|y)|(an&(((error)))))";
  std::vector<Work> work = {
      {"TEST-FolderSize", {dir.path(), "1"}},
      {"TEST-CountFiles", {dir.path(), "*", "1", "0", "0"}},
      {"GetFilesList", {deep, "*", "1", "1", "1", "1", "1", "1", "1"}},
      {"TEST-FileExists", {deep + "/f"}},
      {"TEST-FileCRC", {log}},
      {"TEST-FileCompare", {"3", log, "error", "0", "1"}},
      {"TEST-TextLog", {log, expr, "0", "0", "0", "1", "1", "0", "0"}},
      {"TEST-TextLog2", {log, "0", "0", "0", "1", expr, "1", "0", "0", "1", "line", "0", "0", "0"}},
      {"TEST-ExternalPrg", {"/bin/true", "", "", "5000"}},
      {"ACT-ExternalCmd", {"/bin/true", dir.path(), "0", "5000"}},
      {"TEST-ShellScript", {"/bin/sh %script% %params%", "echo scriptres:1", "a", "5", "10"}},
      {"TEST-TCP", {"127.0.0.1", "1", "300", "hello", "100"}},
      {"TEST-UDP", {"127.0.0.1", "1", "300", "1", "ping", "100"}},
      {"TEST-UNC", {dir.path()}},
      {"GetInfo", {}},
  };
  // And every handler of the table with nothing and with junk.
  for (int i = 0; i < kCommandCount; ++i) {
    work.push_back({kCommandTable[i].name, {}});
    work.push_back({kCommandTable[i].name, {"-", std::string(3000, 'z'), "%0A%0D", "-1"}});
  }
  const size_t used = DeepestUse(work, kSessionStackBytes);
  std::cout << "deepest handler stack use: " << used << " of " << kSessionStackBytes
            << " bytes, with folder walks " << kTreeDepth << " levels deep\n";
  EXPECT_LT(used, kSessionStackBytes / 4);
}

bool FileHolds(const std::string& path, const std::string& text) {
  std::ifstream in(path);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return all.find(text) != std::string::npos;
}

// The listening loop acts on "QUIT" and "ReloadApp" as soon as it sees their
// flag, ending or replacing the process: the flag must wait until the reply
// is out, or the server may never get it. The session's socket starts full,
// so that the reply waits in the middle of being sent.
TEST(SessionEndTest, ProcessFlagsAreRaisedOnlyOnceTheReplyIsOut) {
  Twofish_initialise();
  ScratchDir dir("session_end");
  ASSERT_FALSE(dir.path().empty());
  const std::string log = dir.Path("verbose.log");
  TOXASettings s;
  s.password = "pw";
  s.allowmanage = 1;
  s.manageaddr = "127.0.0.1";
  s.verbose = 1;
  s.verboselogfile = log.c_str();
  OXASettings.Publish(s);

  struct Case {
    const char* command;
    std::atomic<int> TOXAFlags::*flag;
  };
  for (const Case& c :
       {Case{"QUIT", &TOXAFlags::Terminate}, Case{"ReloadApp", &TOXAFlags::Reload}}) {
    SCOPED_TRACE(c.command);
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    const int server = ends[1];
    ASSERT_TRUE(SetNonBlocking(ends[0], 1));
    const String key = RandomSessionKey();
    const String packet = BuildRequestPacket(BuildRequestText(c.command, {}), key, "pw");
    ASSERT_TRUE(SendAll(server, packet.Data(), packet.Length()));

    const IpAddress caller = IpAddress::V4(htonl(INADDR_LOOPBACK));
    auto session = std::make_unique<Session>(ends[0], caller, 0);
    ASSERT_EQ(session->Receive(kMaxPendingBytes, 0), Session::Received::Whole);
    const char junk[4096] = {};
    long filled = 0;
    for (ssize_t n; (n = send(ends[0], junk, sizeof junk, MSG_NOSIGNAL)) > 0;) filled += n;

    std::remove(log.c_str());
    std::thread worker([&session] {
      session->Run();
      session.reset();
    });
    const std::string processed = "--> request processed (200)";
    for (int i = 0; i < 30000 && !FileHolds(log, processed); ++i) usleep(1000);
    EXPECT_TRUE(FileHolds(log, processed));
    EXPECT_EQ(OXAFlags.*c.flag, 0) << "raised while the reply waits";

    String received;
    char buf[4096];
    for (ssize_t n; (n = RecvSome(server, buf, sizeof buf)) > 0;) received.AddData(buf, n);
    worker.join();
    close(server);
    EXPECT_EQ(OXAFlags.*c.flag, 1);
    OXAFlags.*c.flag = 0;

    ASSERT_GT(received.Length(), filled);
    String text;
    ASSERT_TRUE(OpenReplyPacket(received.Copy(filled + 1, received.Length() - filled), key, text));
    EXPECT_EQ(Str(text), "200\nOk\n\r");
  }
}

}  // namespace
