// SPDX-License-Identifier: Apache-2.0
#include "agent/startup.h"

int main(int argc, char** argv, char** envp) { return AgentMain(argc, argv, envp); }
