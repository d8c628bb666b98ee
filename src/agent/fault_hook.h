// SPDX-License-Identifier: Apache-2.0
// A fault on purpose, for the tests of the fault restart. Only the test
// build's agent has it (compiled with OXA_FAULT_HOOK); in the agent that is
// installed the hook is an empty inline function.
//
// With the environment variable OXA_FAULT_TRIGGER naming a file, the
// listening loop looks for that file once a pass. When it appears, the loop
// renames it to NAME.fired and makes a fault while a lock is held, as named
// by the file's first word:
//   "log"       a new thread faults holding showmutex, and the loop then
//               writes to the log;
//   "settings"  a new thread faults inside a settings update, and the loop
//               then updates the settings;
//   "listener"  the loop faults itself;
//   "stack"     a new thread, holding no lock, uses up its stack.
// The faulting thread first moves the start time back past the window in
// which a fault ends the agent instead of restarting it.
#ifndef OXA_AGENT_FAULT_HOOK_H_
#define OXA_AGENT_FAULT_HOOK_H_

#if defined(OXA_FAULT_HOOK)
void FaultHookPass();
#else
inline void FaultHookPass() {}
#endif

#endif  // OXA_AGENT_FAULT_HOOK_H_
