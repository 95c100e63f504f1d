// The client of the SSH agent: the agent program that holds the user's keys, reached over the
// Unix socket that SSH_AUTH_SOCK names, speaking the agent protocol (a 32-bit big-endian
// length, then the message). A request and an answer are each at most 8 KiB with their
// length, as the login expects; a larger answer, a short one, a silent agent or a socket that
// cannot be reached all mean "no answer". Every wait is bounded, since the socket is another
// program's.
//
// Threads: no shared state; each request opens and closes its own connection.
#pragma once

#include <cstdint>

// The largest request and answer, their 4-byte lengths included.
constexpr int kSshAgentMaxMessage = 8192;

// Agent protocol messages used by the login.
enum {
    SSH1_AGENTC_REQUEST_RSA_IDENTITIES = 1,
    SSH1_AGENT_RSA_IDENTITIES_ANSWER = 2,
    SSH1_AGENTC_RSA_CHALLENGE = 3,
    SSH1_AGENT_RSA_RESPONSE = 4,
    SSH2_AGENTC_REQUEST_IDENTITIES = 11,
    SSH2_AGENT_IDENTITIES_ANSWER = 12,
    SSH2_AGENTC_SIGN_REQUEST = 13,
    SSH2_AGENT_SIGN_RESPONSE = 14,
};

// Flags of a sign request for an RSA key (RFC 8332): the SHA-2 signatures.
enum { SSH_AGENT_RSA_SHA2_256 = 2, SSH_AGENT_RSA_SHA2_512 = 4 };

// 1 when SSH_AUTH_SOCK names a socket, else 0.
int agent_is_running();

// Always 1. Hands the agent the request (its own 4-byte length first) and gives the answer, its
// 4-byte length first, in a new buffer the caller releases with ssh_free; *answer is null when
// there is no answer.
int agent_send_request(const unsigned char* request, int request_len, unsigned char** answer,
                       int* answer_len);

// The sign request for a key blob and the data (flags as above), in a new buffer (ssh_free).
unsigned char* agent_sign_request(const unsigned char* blob, int blob_len, const unsigned char* data,
                                  int data_len, uint32_t flags, int* len);
// The signature blob of a sign answer: a pointer into it, or null when the answer is no sign
// response or its signature does not fit in it.
const unsigned char* agent_sign_answer_signature(const unsigned char* answer, int answer_len, int* sig_len);
