// SPDX-License-Identifier: Apache-2.0
// A thread's own stack for signal handlers, so that a handler installed with
// SA_ONSTACK still runs when the thread's stack is used up: a fault from
// runaway recursion is then handled like any other.
#ifndef OXA_FOUNDATION_ALT_SIGNAL_STACK_H_
#define OXA_FOUNDATION_ALT_SIGNAL_STACK_H_

#include <cstddef>

// Installs an alternate signal stack for the calling thread for the object's
// life. It is not an error that none could be made: the thread then handles
// signals on its own stack, as without this. Belongs to one thread.
class AlternateSignalStack {
 public:
  AlternateSignalStack();
  ~AlternateSignalStack();
  AlternateSignalStack(const AlternateSignalStack&) = delete;
  AlternateSignalStack& operator=(const AlternateSignalStack&) = delete;

 private:
  void* base_ = nullptr;
  size_t size_ = 0;
};

#endif  // OXA_FOUNDATION_ALT_SIGNAL_STACK_H_
