// The blocks of one upload or download kept in flight, in offset order.
#include "ssh/base/ssh-memory.h"
#include "ssh/sftp/sftp.h"

namespace {

// Links the block in behind `after` (at the front for none).
void LinkAfter(sftp_pipeline* pl, sftp_block* b, sftp_block* after) {
    b->prev = after;
    b->next = after ? after->next : pl->first;
    if (b->next)
        b->next->prev = b;
    else
        pl->last = b;
    if (after)
        after->next = b;
    else
        pl->first = b;
}

void FreeBlock(sftp_block* b) {
    ssh_free(b->buffer);
    ssh_free(b);
}

} // namespace

sftp_pipeline* sftp_pipeline_create(sftp_file_handle* handle, uint64_t offset, uint64_t size) {
    auto* pl = static_cast<sftp_pipeline*>(ssh_alloc(1, sizeof(sftp_pipeline)));
    pl->handle = handle;
    pl->next_offset = offset;
    if (size == 0)
        pl->limit = kSftpBlockSize;
    else if (size >= static_cast<uint64_t>(kSftpPipelineLimit))
        pl->limit = kSftpPipelineLimit;
    else
        pl->limit = static_cast<int32_t>((size + kSftpBlockSize - 1) / kSftpBlockSize * kSftpBlockSize);
    return pl;
}

sftp_block* sftp_pipeline_add_read_at(sftp_ssh_link* link, sftp_pipeline* pl, uint64_t offset, int length,
                                      sftp_block* after) {
    auto* b = static_cast<sftp_block*>(ssh_alloc(1, sizeof(sftp_block)));
    b->buffer = static_cast<unsigned char*>(ssh_alloc(kSftpBlockSize, 1));
    b->length = length;
    b->offset = offset;
    b->result = -1;
    LinkAfter(pl, b, after);
    sftp_req_entry* req = sftp_send_read(link, pl->handle, offset, static_cast<uint32_t>(length));
    req->block = b;
    pl->in_flight += length;
    return b;
}

sftp_block* sftp_pipeline_add_read(sftp_ssh_link* link, sftp_pipeline* pl) {
    sftp_block* b = sftp_pipeline_add_read_at(link, pl, pl->next_offset, kSftpBlockSize, pl->last);
    pl->next_offset += kSftpBlockSize;
    return b;
}

sftp_block* sftp_pipeline_add_write(sftp_ssh_link* link, sftp_pipeline* pl, const void* data, int length) {
    auto* b = static_cast<sftp_block*>(ssh_alloc(1, sizeof(sftp_block)));
    b->length = length;
    b->offset = pl->next_offset;
    LinkAfter(pl, b, pl->last);
    sftp_req_entry* req = sftp_send_write(link, pl->handle, b->offset, data, length);
    req->block = b;
    pl->next_offset += static_cast<uint64_t>(length);
    pl->in_flight += length;
    return b;
}

void sftp_pipeline_drop_block(sftp_pipeline* pl, sftp_block* b) {
    if (b->prev)
        b->prev->next = b->next;
    else
        pl->first = b->next;
    if (b->next)
        b->next->prev = b->prev;
    else
        pl->last = b->prev;
    pl->in_flight -= b->length;
    FreeBlock(b);
}

int sftp_pipeline_write_reply(sftp_ssh_link* link, sftp_pipeline* pl, sftp_pkt* reply) {
    sftp_req_entry* req = sftp_check_reply(link, reply);
    if (!req)
        return 0;
    sftp_block* b = req->block;
    if (!b) {
        sftp_set_internal_error(link, "request ID mismatch\n");
        sftp_pkt_release(reply);
        sftp_request_free(req);
        return 0;
    }
    const bool ok = sftp_write_reply(link, reply, req);
    sftp_pipeline_drop_block(pl, b);
    return ok ? 1 : -1;
}

bool sftp_pipeline_done(const sftp_pipeline* pl) {
    return (pl->eof || pl->error) && pl->in_flight <= 0 && !pl->first;
}

void sftp_pipeline_free(sftp_pipeline* pl) {
    if (!pl)
        return;
    for (sftp_block* b = pl->first; b;) {
        sftp_block* next = b->next;
        FreeBlock(b);
        b = next;
    }
    ssh_free(pl);
}
