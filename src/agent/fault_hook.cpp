// SPDX-License-Identifier: Apache-2.0
#include "agent/fault_hook.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "agent/status.h"
#include "config/log.h"
#include "config/settings.h"
#include "foundation/alt_signal_stack.h"

namespace {

// Past the window of 180 seconds in which a fault ends the agent.
constexpr time_t kPastTheWindow = 181;

std::atomic<int> g_lock_held{0};

// A real fault, not a raised signal: a read from a page that may not be read.
[[noreturn]] void Fault() {
  OXAFlags.StartTime = time(nullptr) - kPastTheWindow;
  void* page = mmap(nullptr, static_cast<size_t>(sysconf(_SC_PAGESIZE)), PROT_NONE,
                    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  (void)*static_cast<volatile char*>(page);
  std::abort();  // not reached
}

volatile int g_deeper = 1;

// A fault from a stack that is used up, as runaway recursion makes one.
int Deep(int depth) {
  volatile char frame[4096];
  frame[0] = static_cast<char>(depth);
  if (g_deeper) return Deep(depth + 1) + frame[0];
  return frame[0];
}

void WaitUntilHeld() {
  for (int i = 0; i < 1000 && g_lock_held == 0; ++i) usleep(1000);
}

std::string Fire(const char* trigger) {
  FILE* f = std::fopen(trigger, "r");
  if (f == nullptr) return std::string();
  char word[32] = {};
  const int got = std::fscanf(f, "%31s", word);
  std::fclose(f);
  const std::string fired = std::string(trigger) + ".fired";
  if (std::rename(trigger, fired.c_str()) != 0 || got != 1) return std::string();
  return word;
}

}  // namespace

void FaultHookPass() {
  static const char* const trigger = std::getenv("OXA_FAULT_TRIGGER");
  if (trigger == nullptr || access(trigger, F_OK) != 0) return;
  const std::string lock = Fire(trigger);
  if (lock == "log") {
    std::thread([] {
      std::lock_guard<std::mutex> held(showmutex);
      g_lock_held = 1;
      Fault();
    }).detach();
    WaitUntilHeld();
    showmessage("Fault hook: the log lock is held\n", NoAddress(), MsgFailure, 0);
  } else if (lock == "settings") {
    std::thread([] {
      OXASettings.Update([](TOXASettings&) {
        g_lock_held = 1;
        Fault();
      });
    }).detach();
    WaitUntilHeld();
    OXASettings.Update([](TOXASettings&) {});
  } else if (lock == "listener") {
    Fault();
  } else if (lock == "stack") {
    std::thread([] {
      const AlternateSignalStack signal_stack;  // as every session thread has
      OXAFlags.StartTime = time(nullptr) - kPastTheWindow;
      (void)Deep(0);
    }).detach();
  }
}
