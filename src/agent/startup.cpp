#include "agent/startup.h"

#include "foundation/twofish.h"

int AgentMain(int, char**, char**) {
  Twofish_initialise();
  return 0;
}
