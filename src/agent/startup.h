// SPDX-License-Identifier: Apache-2.0
// The agent's main thread: banner, command line, settings, self-tests,
// daemon mode, pid file and the listening loop. Only this code ends the process.
#ifndef OXA_AGENT_STARTUP_H_
#define OXA_AGENT_STARTUP_H_

int AgentMain(int argc, char** argv, char** envp);

#endif  // OXA_AGENT_STARTUP_H_
