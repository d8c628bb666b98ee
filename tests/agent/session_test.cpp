// SPDX-License-Identifier: Apache-2.0
// The worker stack that serves sessions, against what the handlers use.
#include "agent/session.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "agent/dispatch.h"
#include "config/settings.h"
#include "foundation/twofish.h"
#include "tests/support/handlers.h"
#include "tests/support/scratch.h"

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

}  // namespace
