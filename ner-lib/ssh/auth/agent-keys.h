// The SSH-2 key list an SSH agent gives in answer to a request for its identities, and the walk
// over it. The list is another program's output: every length in it is checked against the
// answer before a byte is read, and a list that claims more entries than it holds is cut to the
// complete ones, so that a broken agent costs its keys and never a read past the answer.
//
// Threads: a list and its answer belong to one connection's thread.
#pragma once

#include <cstdint>

// One entry of the list: pointers into the agent's answer, which must outlive them.
struct ssh_agent_key {
    const unsigned char* blob;
    int blob_len;
    const char* alg; // the first string inside the blob, not zero-terminated
    int alg_len;
    const char* comment; // not zero-terminated
    int comment_len;
    int index; // 0-based position in the list
};

struct ssh_agent_list {
    const unsigned char* answer; // the whole answer, its 4-byte length first
    int answer_len;
    int count;      // complete entries, never more than the agent claimed
    int claimed;    // the count the agent gave
    bool truncated; // an entry ran past the answer's end or held no algorithm name
};

// The agent's answer type that carries the SSH-2 identities.
constexpr unsigned char kSshAgentIdentitiesAnswer = 12;

// Reads the answer (the 4-byte length, the answer type, the count, the entries). False when it
// is no identities answer (shorter than 5 bytes or another type); the list is then empty. An
// identities answer too short for its count is an empty, truncated list.
bool ssh_agent_list_open(ssh_agent_list* list, const unsigned char* answer, int answer_len);

// The first entry, for a walk by ssh_agent_list_next.
int ssh_agent_list_start(const ssh_agent_list* list);
// Reads the entry at *cursor into *key and moves the cursor past it. False once the complete
// entries are used up (by index, so a walk never goes beyond count).
bool ssh_agent_list_next(const ssh_agent_list* list, int* cursor, int* index, ssh_agent_key* key);

// The entry whose blob equals the given one (same length, same bytes): true with the entry and
// the cursor that reads it, false when no complete entry matches.
bool ssh_agent_list_find(const ssh_agent_list* list, const unsigned char* blob, int blob_len, int* cursor,
                         ssh_agent_key* key);
