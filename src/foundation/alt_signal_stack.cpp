// SPDX-License-Identifier: Apache-2.0
#include "foundation/alt_signal_stack.h"

#include <signal.h>
#include <sys/mman.h>

namespace {

// Ample for the fault handler, which formats nothing and calls only a few
// system calls; a sanitizer's own handler needs more than MINSIGSTKSZ.
constexpr size_t kStackBytes = 64 * 1024;

}  // namespace

AlternateSignalStack::AlternateSignalStack() {
  void* base =
      mmap(nullptr, kStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return;
  stack_t ss{};
  ss.ss_sp = base;
  ss.ss_size = kStackBytes;
  if (sigaltstack(&ss, nullptr) != 0) {
    munmap(base, kStackBytes);
    return;
  }
  base_ = base;
  size_ = kStackBytes;
}

AlternateSignalStack::~AlternateSignalStack() {
  if (base_ == nullptr) return;
  stack_t ss{};
  ss.ss_flags = SS_DISABLE;
  sigaltstack(&ss, nullptr);
  munmap(base_, size_);
}
