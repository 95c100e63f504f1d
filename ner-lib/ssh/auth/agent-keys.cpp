#include "ssh/auth/agent-keys.h"

#include <cstring>

#include "ssh/transport/ssh-internal.h"

namespace {

// Reads a 32-bit length and that many bytes at *pos, inside [0, end). The length is compared
// before any addition so that a length near 2^32 cannot wrap the position.
bool read_string(const unsigned char* data, int end, int* pos, const unsigned char** out, int* out_len) {
    if (end - *pos < 4)
        return false;
    const uint32_t n = ssh_get_u32(data + *pos);
    const int rest = end - *pos - 4;
    if (n > static_cast<uint32_t>(rest))
        return false;
    *out = data + *pos + 4;
    *out_len = static_cast<int>(n);
    *pos += 4 + static_cast<int>(n);
    return true;
}

// One entry at *pos: blob, comment, and the algorithm name that opens the blob.
bool read_entry(const unsigned char* data, int end, int* pos, ssh_agent_key* key) {
    int p = *pos;
    const unsigned char* blob = nullptr;
    const unsigned char* comment = nullptr;
    int blob_len = 0, comment_len = 0;
    if (!read_string(data, end, &p, &blob, &blob_len) || !read_string(data, end, &p, &comment, &comment_len))
        return false;
    int q = 0;
    const unsigned char* alg = nullptr;
    int alg_len = 0;
    if (!read_string(blob, blob_len, &q, &alg, &alg_len))
        return false;
    key->blob = blob;
    key->blob_len = blob_len;
    key->alg = reinterpret_cast<const char*>(alg);
    key->alg_len = alg_len;
    key->comment = reinterpret_cast<const char*>(comment);
    key->comment_len = comment_len;
    *pos = p;
    return true;
}

constexpr int kListStart = 9; // length, answer type, count

} // namespace

bool ssh_agent_list_open(ssh_agent_list* list, const unsigned char* answer, int answer_len) {
    *list = ssh_agent_list{};
    list->answer = answer;
    list->answer_len = answer && answer_len > 0 ? answer_len : 0;
    if (list->answer_len < 5 || answer[4] != kSshAgentIdentitiesAnswer)
        return false;
    if (list->answer_len < kListStart) {
        list->truncated = true;
        return true;
    }
    const uint32_t claimed = ssh_get_u32(answer + 5);
    list->claimed = claimed > 0x7fffffffu ? 0x7fffffff : static_cast<int>(claimed);
    // Count the complete entries once, here, so that every later walk stays inside them; the
    // answer's size bounds the loop whatever count the agent claimed.
    int pos = kListStart;
    ssh_agent_key key{};
    while (list->count < list->claimed) {
        if (!read_entry(answer, list->answer_len, &pos, &key)) {
            list->truncated = true;
            break;
        }
        ++list->count;
    }
    return true;
}

int ssh_agent_list_start(const ssh_agent_list*) {
    return kListStart;
}

bool ssh_agent_list_next(const ssh_agent_list* list, int* cursor, int* index, ssh_agent_key* key) {
    if (*index < 0 || *index >= list->count)
        return false;
    if (!read_entry(list->answer, list->answer_len, cursor, key))
        return false;
    key->index = (*index)++;
    return true;
}

bool ssh_agent_list_find(const ssh_agent_list* list, const unsigned char* blob, int blob_len, int* cursor,
                         ssh_agent_key* key) {
    int pos = ssh_agent_list_start(list);
    int index = 0;
    ssh_agent_key k{};
    while (true) {
        const int at = pos;
        if (!ssh_agent_list_next(list, &pos, &index, &k))
            return false;
        if (k.blob_len == blob_len && (blob_len == 0 || std::memcmp(k.blob, blob, blob_len) == 0)) {
            *cursor = at;
            *key = k;
            return true;
        }
    }
}
