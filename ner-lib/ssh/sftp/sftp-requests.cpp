// The table of outstanding SFTP requests with their ids, the request builders, the reply
// decoders and the STATUS texts.
#include <cstring>

#include "portable/base/ner-base.h"
#include "ssh/base/ssh-memory.h"
#include "ssh/sftp/sftp.h"
#include "ssh/tree/counted-tree.h"

namespace {

const char* const kStatusTexts[] = {
    "unexpected error (ok) response",
    "end of file",
    "no such file or directory",
    "permission denied",
    "failure",
    "badly formatted packet or protocol incompatibility",
    "no connection",
    "connection lost",
    "operation unsupported on server",
    "invalid handle",
    "no such path",
    "file already exists",
    "write protected",
    "no media in the drive",
    "no space left",
    "quota exceeded",
    "unknown principal",
    "file locked",
    "directory not empty",
    "not a directory",
    "invalid filename",
    "link loop",
    "cannot delete file",
    "invalid parameter",
    "file is a directory",
    "byte range lock conflict",
    "byte range lock refused",
    "delete pending",
    "file system corrupt",
    "invalid owner",
    "invalid group",
};

int ReqOrder(void*, void* a, void* b) {
    const uint32_t x = static_cast<sftp_req_entry*>(a)->id, y = static_cast<sftp_req_entry*>(b)->id;
    return x < y ? -1 : x > y ? 1 : 0;
}

int ReqFind(void*, void* key, void* e) {
    const uint32_t x = *static_cast<uint32_t*>(key), y = static_cast<sftp_req_entry*>(e)->id;
    return x < y ? -1 : x > y ? 1 : 0;
}

// A new entry with its request packet: type, id.
sftp_req_entry* Begin(sftp_ssh_link* link, int type) {
    sftp_req_entry* req = sftp_request_create(link);
    req->request = sftp_pkt_new(type);
    sftp_pkt_add_u32(req->request, req->id);
    return req;
}

sftp_req_entry* PathRequest(sftp_ssh_link* link, int type, const char* path) {
    sftp_req_entry* req = Begin(link, type);
    sftp_pkt_add_string(req->request, path);
    return req;
}

void AddHandle(sftp_pkt* pkt, const sftp_file_handle* handle) {
    sftp_pkt_begin_string(pkt);
    sftp_pkt_add_string_bytes(pkt, handle->bytes, handle->length);
}

// Sends the request at once and registers it.
sftp_req_entry* SendNow(sftp_ssh_link* link, sftp_req_entry* req) {
    sftp_pkt_send(link, req->request);
    req->registered = 1;
    return req;
}

// Releases a decoder's reply and entry at the end of its scope.
struct Consumed {
    sftp_pkt* reply;
    sftp_req_entry* req;
    ~Consumed() {
        sftp_pkt_release(reply);
        sftp_request_free(req);
    }
};

// A reply of another type than expected: its status is recorded and the decoder fails.
bool Expect(sftp_ssh_link* link, sftp_pkt* reply, int type) {
    if (reply->type == type)
        return true;
    sftp_status_to_error(link, reply);
    return false;
}

void FreeEntries(sftp_dir_entry* entries, int count) {
    for (int i = 0; i < count; ++i) {
        ssh_free(entries[i].file_name);
        ssh_free(entries[i].long_name);
    }
    ssh_free(entries);
}

} // namespace

void sftp_set_internal_error(sftp_ssh_link* link, const char* text) {
    link->error_text = text;
    link->error_code = -1;
}

const char* sftp_last_error_text(const sftp_ssh_link* link) {
    return link->error_text ? link->error_text : "";
}

int sftp_last_error_code(const sftp_ssh_link* link) {
    return link->error_code;
}

void sftp_free_request_trees(sftp_ssh_link* link) {
    if (!link->m_sftp_requests)
        return;
    while (void* e = removeat234(link->m_sftp_requests, 0))
        sftp_request_free(static_cast<sftp_req_entry*>(e));
    destroy234(link->m_sftp_requests);
    link->m_sftp_requests = nullptr;
}

sftp_req_entry* sftp_request_create(sftp_ssh_link* link) {
    if (!link->m_sftp_requests)
        link->m_sftp_requests = create234(nullptr, ReqOrder);
    counted234* tree = link->m_sftp_requests;
    // Ids from 256 up are in order: the first position whose entry does not carry 256 + its
    // position is the first gap.
    unsigned lo = static_cast<unsigned>(-1), hi = static_cast<unsigned>(size234(tree));
    while (hi - lo > 1) {
        const unsigned mid = (lo + hi) / 2;
        const auto* e = static_cast<sftp_req_entry*>(elemat234(tree, static_cast<int>(mid)));
        if (e->id == mid + kSftpFirstRequestId)
            lo = mid;
        else
            hi = mid;
    }
    uint32_t id = lo + kSftpFirstRequestId + 1;
    if (find234(tree, &id, ReqFind) != nullptr)
        NerAssertReport("SFTP", __LINE__, 0, u"NULL == find234(sftp_h->m_sftp_requests, &i, sftp_reqfind)",
                        1);
    auto* req = static_cast<sftp_req_entry*>(ssh_alloc(1, sizeof(sftp_req_entry)));
    req->id = id;
    insert234(tree, req);
    return req;
}

void sftp_request_free(sftp_req_entry* req) {
    if (!req)
        return;
    sftp_pkt_release(req->request);
    sftp_pkt_release(req->reply);
    ssh_free(req);
}

sftp_req_entry* sftp_check_reply(sftp_ssh_link* link, sftp_pkt* reply) {
    if (!reply) {
        sftp_set_internal_error(link, "did not receive a valid SFTP packet\n");
        return nullptr;
    }
    uint32_t id = 0;
    reply->position = 1;
    if (!sftp_pkt_get_u32(reply, &id)) {
        // A reply that can belong to no request is consumed here, as one with an unknown id is.
        sftp_set_internal_error(link, "did not receive a valid SFTP packet\n");
        sftp_pkt_release(reply);
        return nullptr;
    }
    auto* req = link->m_sftp_requests
                    ? static_cast<sftp_req_entry*>(find234(link->m_sftp_requests, &id, ReqFind))
                    : nullptr;
    if (!req || !req->registered) {
        sftp_set_internal_error(link, "request ID mismatch\n");
        sftp_pkt_release(reply);
        return nullptr;
    }
    remove234(link->m_sftp_requests, req);
    return req;
}

sftp_req_entry* sftp_peek_reply(sftp_ssh_link* link, const sftp_pkt* reply) {
    if (!reply || reply->length < 5 || !link->m_sftp_requests)
        return nullptr;
    const unsigned char* p = reply->data + 1;
    uint32_t id = static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                  static_cast<uint32_t>(p[2]) << 8 | p[3];
    return static_cast<sftp_req_entry*>(find234(link->m_sftp_requests, &id, ReqFind));
}

sftp_block* sftp_req_block(const sftp_req_entry* req) {
    return req ? req->block : nullptr;
}

sftp_req_entry* sftp_build_realpath(sftp_ssh_link* link, const char* path) {
    return PathRequest(link, SSH_FXP_REALPATH, path);
}

sftp_req_entry* sftp_build_open(sftp_ssh_link* link, const char* path, uint32_t flags) {
    sftp_req_entry* req = PathRequest(link, SSH_FXP_OPEN, path);
    sftp_pkt_add_u32(req->request, flags);
    sftp_pkt_add_attrs(req->request, sftp_attr_set{});
    return req;
}

sftp_req_entry* sftp_build_opendir(sftp_ssh_link* link, const char* path) {
    return PathRequest(link, SSH_FXP_OPENDIR, path);
}

sftp_req_entry* sftp_build_close(sftp_ssh_link* link, sftp_file_handle* handle) {
    sftp_req_entry* req = Begin(link, SSH_FXP_CLOSE);
    AddHandle(req->request, handle);
    sftp_handle_free(handle);
    return req;
}

sftp_req_entry* sftp_build_mkdir(sftp_ssh_link* link, const char* path) {
    sftp_req_entry* req = PathRequest(link, SSH_FXP_MKDIR, path);
    sftp_pkt_add_attrs(req->request, sftp_attr_set{});
    return req;
}

sftp_req_entry* sftp_build_rmdir(sftp_ssh_link* link, const char* path) {
    return PathRequest(link, SSH_FXP_RMDIR, path);
}

sftp_req_entry* sftp_build_remove(sftp_ssh_link* link, const char* path) {
    return PathRequest(link, SSH_FXP_REMOVE, path);
}

sftp_req_entry* sftp_build_rename(sftp_ssh_link* link, const char* from, const char* to) {
    sftp_req_entry* req = PathRequest(link, SSH_FXP_RENAME, from);
    sftp_pkt_add_string(req->request, to);
    return req;
}

sftp_req_entry* sftp_build_stat(sftp_ssh_link* link, const char* path) {
    return PathRequest(link, SSH_FXP_STAT, path);
}

sftp_req_entry* sftp_build_lstat(sftp_ssh_link* link, const char* path) {
    return PathRequest(link, SSH_FXP_LSTAT, path);
}

sftp_req_entry* sftp_build_readlink(sftp_ssh_link* link, const char* path) {
    return PathRequest(link, SSH_FXP_READLINK, path);
}

sftp_req_entry* sftp_build_symlink(sftp_ssh_link* link, const char* target, const char* link_path) {
    sftp_req_entry* req = PathRequest(link, SSH_FXP_SYMLINK, target);
    sftp_pkt_add_string(req->request, link_path);
    return req;
}

sftp_req_entry* sftp_build_setstat(sftp_ssh_link* link, const char* path, const sftp_attr_set& attrs) {
    sftp_req_entry* req = PathRequest(link, SSH_FXP_SETSTAT, path);
    sftp_pkt_add_attrs(req->request, attrs);
    return req;
}

sftp_req_entry* sftp_build_fsetstat(sftp_ssh_link* link, const sftp_file_handle* handle,
                                    const sftp_attr_set& attrs) {
    sftp_req_entry* req = Begin(link, SSH_FXP_FSETSTAT);
    AddHandle(req->request, handle);
    sftp_pkt_add_attrs(req->request, attrs);
    return req;
}

sftp_req_entry* sftp_build_readdir(sftp_ssh_link* link, const sftp_file_handle* handle) {
    sftp_req_entry* req = Begin(link, SSH_FXP_READDIR);
    AddHandle(req->request, handle);
    return req;
}

sftp_req_entry* sftp_send_read(sftp_ssh_link* link, const sftp_file_handle* handle, uint64_t offset,
                               uint32_t length) {
    sftp_req_entry* req = Begin(link, SSH_FXP_READ);
    AddHandle(req->request, handle);
    sftp_pkt_add_u64(req->request, offset);
    sftp_pkt_add_u32(req->request, length);
    return SendNow(link, req);
}

sftp_req_entry* sftp_send_write(sftp_ssh_link* link, const sftp_file_handle* handle, uint64_t offset,
                                const void* data, int length) {
    sftp_req_entry* req = Begin(link, SSH_FXP_WRITE);
    AddHandle(req->request, handle);
    sftp_pkt_add_u64(req->request, offset);
    sftp_pkt_begin_string(req->request);
    sftp_pkt_add_string_bytes(req->request, data, length);
    return SendNow(link, req);
}

const char* sftp_status_text(int64_t status) {
    constexpr int64_t n = sizeof kStatusTexts / sizeof kStatusTexts[0];
    return status >= 0 && status < n ? kStatusTexts[status] : "unknown error code";
}

int sftp_status_to_error(sftp_ssh_link* link, sftp_pkt* reply) {
    if (reply->type != SSH_FXP_STATUS) {
        sftp_set_internal_error(link, "expected FXP_STATUS packet");
        return -1;
    }
    uint32_t status = 0;
    if (!sftp_pkt_get_u32(reply, &status)) {
        sftp_set_internal_error(link, "malformed FXP_STATUS packet");
        return -1;
    }
    // The wire carries an unsigned number; the code is kept as the signed value it stands for.
    const int32_t code = static_cast<int32_t>(status);
    link->error_code = code;
    link->error_text = sftp_status_text(code);
    return code == SSH_FX_OK ? 1 : code == SSH_FX_EOF ? 0 : -1;
}

char* sftp_realpath_reply(sftp_ssh_link* link, sftp_pkt* reply, sftp_req_entry* req) {
    Consumed done{reply, req};
    if (!Expect(link, reply, SSH_FXP_NAME))
        return nullptr;
    uint32_t count = 0;
    if (!sftp_pkt_get_u32(reply, &count) || count != 1) {
        sftp_set_internal_error(link, "REALPATH did not return name count of 1\n");
        return nullptr;
    }
    const char* name = nullptr;
    int len = 0;
    if (!sftp_pkt_get_string(reply, &name, &len)) {
        sftp_set_internal_error(link, "REALPATH returned malformed FXP_NAME\n");
        return nullptr;
    }
    return sftp_copy_text(name, len);
}

namespace {

sftp_file_handle* HandleReply(sftp_ssh_link* link, sftp_pkt* reply, sftp_req_entry* req,
                              const char* malformed) {
    Consumed done{reply, req};
    if (!Expect(link, reply, SSH_FXP_HANDLE))
        return nullptr;
    const char* bytes = nullptr;
    int len = 0;
    if (!sftp_pkt_get_string(reply, &bytes, &len)) {
        sftp_set_internal_error(link, malformed);
        return nullptr;
    }
    auto* h = static_cast<sftp_file_handle*>(ssh_alloc(1, sizeof(sftp_file_handle)));
    h->bytes = sftp_copy_text(bytes, len);
    h->length = len;
    return h;
}

} // namespace

sftp_file_handle* sftp_open_reply(sftp_ssh_link* link, sftp_pkt* reply, sftp_req_entry* req) {
    return HandleReply(link, reply, req, "OPEN returned malformed FXP_HANDLE\n");
}

sftp_file_handle* sftp_opendir_reply(sftp_ssh_link* link, sftp_pkt* reply, sftp_req_entry* req) {
    return HandleReply(link, reply, req, "OPENDIR returned malformed FXP_HANDLE\n");
}

void sftp_close_reply(sftp_ssh_link* link, sftp_pkt* reply, sftp_req_entry* req) {
    Consumed done{reply, req};
    sftp_status_to_error(link, reply);
}

bool sftp_status_reply(sftp_ssh_link* link, sftp_pkt* reply, sftp_req_entry* req) {
    Consumed done{reply, req};
    return sftp_status_to_error(link, reply) == 1;
}

bool sftp_attrs_reply(sftp_ssh_link* link, sftp_pkt* reply, sftp_req_entry* req, sftp_attr_set* attrs) {
    Consumed done{reply, req};
    if (!Expect(link, reply, SSH_FXP_ATTRS))
        return false;
    if (!sftp_pkt_get_attrs(reply, attrs)) {
        sftp_set_internal_error(link, "malformed SSH_FXP_ATTRS packet");
        return false;
    }
    return true;
}

sftp_dir_list* sftp_readdir_reply(sftp_ssh_link* link, sftp_pkt* reply, sftp_req_entry* req) {
    Consumed done{reply, req};
    if (!Expect(link, reply, SSH_FXP_NAME))
        return nullptr;
    uint32_t count = 0;
    // An entry takes at least 12 bytes (two empty strings and the flags): a count past what the
    // packet could hold is refused before anything is allocated for it.
    if (!sftp_pkt_get_u32(reply, &count) ||
        count > static_cast<uint32_t>(reply->length - reply->position) / 12) {
        sftp_set_internal_error(link, "malformed FXP_NAME packet");
        return nullptr;
    }
    auto* entries = static_cast<sftp_dir_entry*>(ssh_alloc(count ? count : 1, sizeof(sftp_dir_entry)));
    for (uint32_t i = 0; i < count; ++i) {
        const char *name = nullptr, *longname = nullptr;
        int nlen = 0, llen = 0;
        if (!sftp_pkt_get_string(reply, &name, &nlen) || !sftp_pkt_get_string(reply, &longname, &llen) ||
            !sftp_pkt_get_attrs(reply, &entries[i].attrs)) {
            FreeEntries(entries, static_cast<int>(i));
            sftp_set_internal_error(link, "malformed FXP_NAME packet");
            return nullptr;
        }
        entries[i].file_name = sftp_copy_text(name, nlen);
        entries[i].file_name_length = nlen;
        entries[i].long_name = sftp_copy_text(longname, llen);
    }
    auto* list = static_cast<sftp_dir_list*>(ssh_alloc(1, sizeof(sftp_dir_list)));
    list->count = static_cast<int>(count);
    list->entries = entries;
    return list;
}

int sftp_read_reply(sftp_ssh_link* link, sftp_pkt* reply, sftp_req_entry* req, unsigned char* buffer,
                    int size) {
    Consumed done{reply, req};
    if (!Expect(link, reply, SSH_FXP_DATA))
        return -1;
    const char* data = nullptr;
    int len = 0;
    if (!sftp_pkt_get_string(reply, &data, &len)) {
        sftp_set_internal_error(link, "READ returned malformed SSH_FXP_DATA packet");
        return -1;
    }
    if (len < 0 || len > size) {
        sftp_set_internal_error(link, "READ returned more bytes than requested");
        return -1;
    }
    if (len > 0)
        std::memcpy(buffer, data, static_cast<size_t>(len));
    return len;
}

bool sftp_write_reply(sftp_ssh_link* link, sftp_pkt* reply, sftp_req_entry* req) {
    return sftp_status_reply(link, reply, req);
}

void sftp_handle_free(sftp_file_handle* handle) {
    if (!handle)
        return;
    ssh_free(handle->bytes);
    ssh_free(handle);
}

void sftp_dir_list_free(sftp_dir_list* list) {
    if (!list)
        return;
    FreeEntries(list->entries, list->count);
    ssh_free(list);
}
