/*
 * Carries bytes between the SFTP layer and the SSH connection and manages the record that joins
 * them. Outgoing bytes enter through sftp_send_bytes and either wait in the session channel's
 * queue or go straight to the connection. To receive, sftp_send_receive_glue points the link at
 * the caller's buffer and runs ssh_link_pump until it is full; the pump feeds socket data to the
 * connection, and ssh_deliver_to_owner puts the channel's output into that buffer or into the keep
 * buffer. The record must pass through sftp_ssh_link_init before anything else uses it.
 */
#include "ssh/link/ssh-link.h"

#include <unistd.h>

#include <cstring>

#include "portable/net/ner-socket.h"
#include "ssh/base/ssh-error.h"
#include "ssh/base/ssh-memory.h"
#include "ssh/base/ssh-text.h"
#include "ssh/channel/ssh2-channels.h"
#include "ssh/sftp/sftp.h"
#include "ssh/transport/ssh-conn.h"
#include "ssh/transport/ssh-internal.h"

namespace {

// The most one read takes from the socket.
constexpr int kPumpReadBytes = 33000;

// A write may take fewer bytes than offered, so the loop goes on from where the last one stopped.
// An error or a zero result drops the rest without a report.
void WriteStderr(const unsigned char* data, int len) {
    for (int at = 0; at < len;) {
        const ssize_t n = ::write(2, data + at, static_cast<size_t>(len - at));
        if (n <= 0)
            return;
        at += static_cast<int>(n);
    }
}

} // namespace

// Frees nothing, so it suits only a record that owns nothing yet; the timer list is set up after
// the memset, which would wipe it.
void sftp_ssh_link_init(sftp_ssh_link* link) {
    std::memset(static_cast<void*>(link), 0, sizeof *link);
    ssh_timers_init(&link->timers);
}

void sftp_ssh_link_reset(sftp_ssh_link* link) {
    if (link->ssh) {
        ssh_conn* ssh = link->ssh;
        // Cleared before the free, so that code reached during the teardown finds no connection on
        // the link.
        link->ssh = nullptr;
        try {
            ssh_conn_free(ssh);
        } catch (const SftpException&) {
        }
    }
    // Requests still outstanding go with their packets: nothing will answer them now.
    sftp_free_request_trees(link);
    ssh_timers_clear(&link->timers);
    ssh_free(link->server_version_text);
    ssh_free(link->password);
    ssh_free(link->keep);

    // What the owner set for its connections stays.
    NER::NerSocket* socket = link->socket;
    // The pin is an array inside the record, so it needs a real copy to outlive the memset below.
    // A new owner setting must be added both to this group and to the restoring one, or each reset
    // loses it.
    char pinned[sizeof link->pinned_fingerprint];
    std::memcpy(pinned, link->pinned_fingerprint, sizeof pinned);
    const bool ask_new_host_key = link->ask_new_host_key;
    const ssh_session_layer* layer = link->layer;
    NER::ICopyProgress* progress = link->progress;
    auto on_event = link->on_event;
    void* on_event_ctx = link->on_event_ctx;
    ssh_ask_algorithm_fn ask = link->ask_algorithm;
    ssh_host_key_fn host_key = link->host_key;

    std::memset(static_cast<void*>(link), 0, sizeof *link);
    ssh_timers_init(&link->timers);
    link->socket = socket;
    std::memcpy(link->pinned_fingerprint, pinned, sizeof pinned);
    link->ask_new_host_key = ask_new_host_key;
    link->layer = layer;
    link->progress = progress;
    link->on_event = on_event;
    link->on_event_ctx = on_event_ctx;
    link->ask_algorithm = ask;
    link->host_key = host_key;
}

// The pointers are set to null so that a later reset or sftp_ssh_link_set_password does not free
// the same text twice.
void sftp_ssh_link_release_texts(sftp_ssh_link* link) {
    ssh_timers_clear(&link->timers);
    ssh_free(link->server_version_text);
    link->server_version_text = nullptr;
    ssh_free(link->password);
    link->password = nullptr;
}

// The old copy is freed before the new one is made, so the argument must not point to the link's
// own password. Null is stored as an empty text.
void sftp_ssh_link_set_password(sftp_ssh_link* link, const char* password) {
    ssh_free(link->password);
    link->password = ssh_strdup(password ? password : "");
}

int ssh_deliver_to_owner(void* frontend, int is_stderr, const unsigned char* data, int len) {
    auto* link = static_cast<sftp_ssh_link*>(frontend);
    if (len <= 0)
        return 0;
    if (is_stderr) {
        WriteStderr(data, len);
        return 0;
    }
    // The target is set only while sftp_send_receive_glue runs; output that arrives at other times
    // is dropped. Once the buffer is full the target stays non-null with nothing remaining, so
    // further bytes of that call are kept.
    if (!link || !link->recv_target)
        return 0;
    // With 10 bytes awaited and 14 delivered, 10 go to the target and 4 to the keep buffer.
    const int direct = len < link->recv_remaining ? len : link->recv_remaining;
    if (direct > 0) {
        std::memcpy(link->recv_target, data, static_cast<size_t>(direct));
        link->recv_target += direct;
        link->recv_remaining -= direct;
    }
    const int rest = len - direct;
    if (rest > 0) {
        if (link->keep_length + rest > link->keep_capacity) {
            link->keep_capacity = link->keep_length + rest + 4096;
            link->keep = static_cast<unsigned char*>(
                ssh_realloc(link->keep, static_cast<size_t>(link->keep_capacity), 1));
        }
        std::memcpy(link->keep + link->keep_length, data + direct, static_cast<size_t>(rest));
        link->keep_length += rest;
    }
    return 0;
}

namespace {

// The session channel that takes the SFTP layer's bytes into its queue, or null (an SSH-1
// session, one not ready for data, or a closed one).
ssh_channel* QueueingChannel(ssh_conn* ssh) {
    if (!ssh || ssh->proto_version != 2 || !ssh->mainchan || !ssh_send_ok(ssh) ||
        ssh->conn_state == SSH_STATE_CLOSED)
        return nullptr;
    return ssh->mainchan;
}

} // namespace

void sftp_send_bytes(sftp_ssh_link* link, const unsigned char* data, int len) {
    ssh_channel* chan = QueueingChannel(link->ssh);
    if (!chan) {
        // Without a connection the bytes vanish silently; the caller learns of it at its next
        // wait, when the pump fails with code 4.
        if (link->ssh)
            ssh_send_user_data(link->ssh, data, len);
        return;
    }
    ssh2_chan_queue(chan, data, len);
    // A block's worth goes at once: a long transfer streams while it is built.
    if (byte_chain_size(&chan->pending_output) >= static_cast<size_t>(kSftpBlockSize))
        ssh2_chan_flush(link->ssh, chan);
}

void sftp_flush_bytes(sftp_ssh_link* link) {
    if (ssh_channel* chan = QueueingChannel(link->ssh))
        ssh2_chan_flush(link->ssh, chan);
}

bool ssh_link_pump(sftp_ssh_link* link, int* code, CStringW* message) {
    ssh_conn* ssh = link->ssh;
    if (!link->socket || !ssh) {
        *code = 4;
        *message = u"SFTP became disconnected on send";
        return false;
    }
    if (ssh->conn_state == SSH_STATE_CLOSED) {
        *code = 4;
        *message = u"SFTP became disconnected on receive";
        return false;
    }
    uint64_t next = 0;
    // Timers run before the flush, so that what a due timer puts into the socket's buffer can
    // leave in the same round.
    ssh_timers_run(&link->timers, ssh_tick_now(), &next);
    DWORD eErr = 0;
    CStringW sErr;
    if (!link->socket->Flush(eErr, sErr)) {
        *code = static_cast<int>(eErr);
        *message = sErr;
        return false;
    }
    unsigned char buffer[kPumpReadBytes];
    uint32_t count = 0;
    bool closed = false, wantRead = false, wantWrite = false;
    if (!link->socket->Recv(buffer, sizeof buffer, count, closed, true, wantRead, wantWrite, eErr, sErr)) {
        *code = static_cast<int>(eErr);
        *message = sErr;
        return false;
    }
    if (closed) {
        // The connection is told of the end first, then the caller gets code 4.
        ssh_connection_closed(ssh, nullptr);
        *code = 4;
        *message = u"SFTP became disconnected on receive";
        return false;
    }
    if (!ssh_receive_bytes(ssh, buffer, static_cast<int>(count))) {
        *code = 4;
        *message = u"SFTP became disconnected on receive";
        return false;
    }
    // True means that a round went through, not that SFTP data came: the bytes may have been
    // protocol traffic alone, which is why the caller loops.
    return true;
}

bool sftp_send_receive_glue(sftp_ssh_link* link, unsigned char* buffer, int n, int* code, CStringW* message) {
    // Whatever waits to be sent goes before the wait: the bytes awaited may answer it.
    sftp_flush_bytes(link);
    // Kept bytes are older than anything still to be read, so they go first to preserve the
    // stream's order. With n = 100 and 30 kept, the target starts at buffer + 30 with 70
    // remaining; with n = 4 and 10 kept, 6 move to the front and no round is pumped.
    const int kept = n < link->keep_length ? n : link->keep_length;
    if (kept > 0) {
        std::memcpy(buffer, link->keep, static_cast<size_t>(kept));
        std::memmove(link->keep, link->keep + kept, static_cast<size_t>(link->keep_length - kept));
        link->keep_length -= kept;
    }
    link->recv_target = buffer + kept;
    link->recv_remaining = n - kept;
    // Runs on success, failure and exception alike, so that a later delivery cannot write into a
    // buffer the caller has given up.
    struct Clear {
        sftp_ssh_link* l;
        ~Clear() {
            l->recv_target = nullptr;
            l->recv_remaining = 0;
        }
    } clear{link};
    while (link->recv_remaining > 0)
        if (!ssh_link_pump(link, code, message))
            return false;
    return true;
}
