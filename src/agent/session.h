// One client session: one thread per accepted connection, one request each.
#ifndef OXA_AGENT_SESSION_H_
#define OXA_AGENT_SESSION_H_

// Thread entry point. params is a heap-allocated ThreadParams that the
// session owns from the moment it starts. Returns null.
void* ClientExecute(void* params);

#endif  // OXA_AGENT_SESSION_H_
