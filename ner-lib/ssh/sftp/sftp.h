// The SFTP protocol, version 3 (draft-ietf-secsh-filexfer-02), between the SFTP file system and
// the session channel of its SSH connection: packets with their writers and bounded readers,
// framing on the channel's byte stream, the table of outstanding requests and their ids, one
// builder per request and one decoder per reply, STATUS codes as texts, the attribute record,
// and the pipelines of READ and WRITE blocks that transfers keep in flight.
//
// It never retries, never reconnects and never waits on anything but the byte stream: those
// choices are the file system's. Malformed replies, unexpected types and unknown ids are
// recorded on the link with code -1 and make the decoder fail; a lost connection surfaces from
// sftp_recv with code 4.
//
// Threads: a link and everything in it belong to the thread running the file system's operation.
#pragma once

#include <cstdint>

#include "portable/base/ner-string.h"
#include "ssh/link/ssh-link.h"

enum {
    SSH_FXP_INIT = 1,
    SSH_FXP_VERSION = 2,
    SSH_FXP_OPEN = 3,
    SSH_FXP_CLOSE = 4,
    SSH_FXP_READ = 5,
    SSH_FXP_WRITE = 6,
    SSH_FXP_LSTAT = 7,
    SSH_FXP_SETSTAT = 9,
    SSH_FXP_FSETSTAT = 10,
    SSH_FXP_OPENDIR = 11,
    SSH_FXP_READDIR = 12,
    SSH_FXP_REMOVE = 13,
    SSH_FXP_MKDIR = 14,
    SSH_FXP_RMDIR = 15,
    SSH_FXP_REALPATH = 16,
    SSH_FXP_STAT = 17,
    SSH_FXP_RENAME = 18,
    SSH_FXP_READLINK = 19,
    SSH_FXP_SYMLINK = 20,
    SSH_FXP_STATUS = 101,
    SSH_FXP_HANDLE = 102,
    SSH_FXP_DATA = 103,
    SSH_FXP_NAME = 104,
    SSH_FXP_ATTRS = 105,
};

enum {
    SSH_FX_OK = 0,
    SSH_FX_EOF = 1,
    SSH_FX_NO_SUCH_FILE = 2,
    SSH_FX_PERMISSION_DENIED = 3,
    SSH_FX_FAILURE = 4,
    SSH_FX_NO_SUCH_PATH = 10,
};

enum {
    SSH_FILEXFER_ATTR_SIZE = 0x1,
    SSH_FILEXFER_ATTR_UIDGID = 0x2,
    SSH_FILEXFER_ATTR_PERMISSIONS = 0x4,
    SSH_FILEXFER_ATTR_ACMODTIME = 0x8,
    SSH_FILEXFER_ATTR_EXTENDED = 0x80000000,
};

enum { SSH_FXF_READ = 0x1, SSH_FXF_WRITE = 0x2, SSH_FXF_CREAT = 0x8, SSH_FXF_TRUNC = 0x10 };

// The first request id, the largest packet a reply may be, and a transfer block.
constexpr uint32_t kSftpFirstRequestId = 256;
constexpr uint32_t kSftpMaxPacket = 900000;
constexpr int kSftpBlockSize = 32768;
constexpr int kSftpPipelineLimit = 524288;

// One packet. An outgoing one starts with its type byte (the 4-byte length is written when it
// is sent); an incoming one holds type and fields, its type taken when it arrived.
struct sftp_pkt {
    unsigned char* data;
    int length;
    int capacity;
    int position; // incoming: the read position; outgoing: where the open string begins
    int type;
};

struct sftp_attr_set {
    uint32_t flags;
    uint64_t size;
    uint32_t uid, gid;
    uint32_t permissions;
    uint32_t atime, mtime;
};

struct sftp_file_handle {
    char* bytes; // NUL-terminated copy
    int length;
};

struct sftp_dir_entry {
    char* file_name;
    int file_name_length; // the name's bytes as sent: a zero among them is no end of it
    char* long_name;
    sftp_attr_set attrs;
};

struct sftp_dir_list {
    int count;
    sftp_dir_entry* entries;
};

struct sftp_block {
    unsigned char* buffer; // READ: kSftpBlockSize bytes; WRITE: none
    int length;
    uint64_t offset;
    int result; // READ: bytes received, or -1
    int done;   // 0 waiting; 1 data came; -1 end of file, no data or a failure
    int status; // the failure's SFTP status (1: end of file)
    sftp_block* prev;
    sftp_block* next;
};

struct sftp_pipeline {
    uint64_t next_offset;
    int64_t in_flight;
    int32_t limit;
    int eof;
    int error;
    sftp_file_handle* handle; // not owned
    sftp_block* first;
    sftp_block* last;
};

struct sftp_req_entry {
    uint32_t id;
    int registered;
    sftp_block* block;
    sftp_pkt* request;
    sftp_pkt* reply;
};

// --- packets ----------------------------------------------------------------------------------

sftp_pkt* sftp_pkt_new(int type);
void sftp_pkt_release(sftp_pkt* pkt);
void sftp_pkt_add_byte(sftp_pkt* pkt, unsigned char value);
void sftp_pkt_add_u32(sftp_pkt* pkt, uint32_t value);
void sftp_pkt_add_u64(sftp_pkt* pkt, uint64_t value);
void sftp_pkt_add_data(sftp_pkt* pkt, const void* data, int len);
void sftp_pkt_begin_string(sftp_pkt* pkt);
void sftp_pkt_add_string_data(sftp_pkt* pkt, const char* text);
void sftp_pkt_add_string_bytes(sftp_pkt* pkt, const void* data, int len);
void sftp_pkt_add_string(sftp_pkt* pkt, const char* text);
void sftp_pkt_add_attrs(sftp_pkt* pkt, const sftp_attr_set& attrs);
// Readers: false once the packet is exhausted (nothing read).
bool sftp_pkt_get_byte(sftp_pkt* pkt, unsigned char* value);
bool sftp_pkt_get_u32(sftp_pkt* pkt, uint32_t* value);
bool sftp_pkt_get_u64(sftp_pkt* pkt, uint64_t* value);
// A pointer into the packet and the count; false when the count runs past the packet.
bool sftp_pkt_get_string(sftp_pkt* pkt, const char** data, int* len);
bool sftp_pkt_get_attrs(sftp_pkt* pkt, sftp_attr_set* attrs);
// A NUL-terminated copy (ssh_free releases it).
char* sftp_copy_text(const char* data, int len);

// --- framing ----------------------------------------------------------------------------------

// Writes the length and the packet to the channel; nothing is flushed: requests sent one after
// the other leave together at the next wait for a reply (or sftp_flush_bytes).
void sftp_pkt_send(sftp_ssh_link* link, sftp_pkt* pkt);
// The next packet, or null with the code and text of the failure.
sftp_pkt* sftp_recv(sftp_ssh_link* link, int* code, CStringW* message);
// INIT and VERSION: the server's version (0 to 3), or false with the code and text.
bool sftp_start(sftp_ssh_link* link, int* version, int* code, CStringW* message);

// --- requests ---------------------------------------------------------------------------------

void sftp_set_internal_error(sftp_ssh_link* link, const char* text);
const char* sftp_last_error_text(const sftp_ssh_link* link);
int sftp_last_error_code(const sftp_ssh_link* link);
// Frees every request still outstanding with its packets, and the table.
void sftp_free_request_trees(sftp_ssh_link* link);

// A new entry with the lowest free id from 256, already in the table, not yet registered.
sftp_req_entry* sftp_request_create(sftp_ssh_link* link);
// Releases an entry and its packets (the entry must no longer be in the table).
void sftp_request_free(sftp_req_entry* req);
// The registered entry the reply answers, taken out of the table; null (the reply released)
// when none does.
sftp_req_entry* sftp_check_reply(sftp_ssh_link* link, sftp_pkt* reply);
sftp_block* sftp_req_block(const sftp_req_entry* req);
// The outstanding entry a reply names, left in the table; null when none.
sftp_req_entry* sftp_peek_reply(sftp_ssh_link* link, const sftp_pkt* reply);

sftp_req_entry* sftp_build_realpath(sftp_ssh_link* link, const char* path);
sftp_req_entry* sftp_build_open(sftp_ssh_link* link, const char* path, uint32_t flags);
sftp_req_entry* sftp_build_opendir(sftp_ssh_link* link, const char* path);
// Frees the handle.
sftp_req_entry* sftp_build_close(sftp_ssh_link* link, sftp_file_handle* handle);
sftp_req_entry* sftp_build_mkdir(sftp_ssh_link* link, const char* path);
sftp_req_entry* sftp_build_rmdir(sftp_ssh_link* link, const char* path);
sftp_req_entry* sftp_build_remove(sftp_ssh_link* link, const char* path);
sftp_req_entry* sftp_build_rename(sftp_ssh_link* link, const char* from, const char* to);
sftp_req_entry* sftp_build_stat(sftp_ssh_link* link, const char* path);
sftp_req_entry* sftp_build_lstat(sftp_ssh_link* link, const char* path);
sftp_req_entry* sftp_build_readlink(sftp_ssh_link* link, const char* path);
// The target first, then the link path, in the order servers take it.
sftp_req_entry* sftp_build_symlink(sftp_ssh_link* link, const char* target, const char* link_path);
sftp_req_entry* sftp_build_setstat(sftp_ssh_link* link, const char* path, const sftp_attr_set& attrs);
// The attributes of an open file, by its handle (the handle stays the caller's).
sftp_req_entry* sftp_build_fsetstat(sftp_ssh_link* link, const sftp_file_handle* handle,
                                    const sftp_attr_set& attrs);
sftp_req_entry* sftp_build_readdir(sftp_ssh_link* link, const sftp_file_handle* handle);
// Sent at once and registered.
sftp_req_entry* sftp_send_read(sftp_ssh_link* link, const sftp_file_handle* handle, uint64_t offset,
                               uint32_t length);
sftp_req_entry* sftp_send_write(sftp_ssh_link* link, const sftp_file_handle* handle, uint64_t offset,
                                const void* data, int length);

// Records the STATUS reply's code and text: 1 for status 0, 0 for end of file, -1 otherwise.
int sftp_status_to_error(sftp_ssh_link* link, sftp_pkt* reply);
// The text of an SFTP status code.
const char* sftp_status_text(int64_t status);

// Decoders: each releases the reply and the entry.
char* sftp_realpath_reply(sftp_ssh_link* link, sftp_pkt* reply, sftp_req_entry* req);
sftp_file_handle* sftp_open_reply(sftp_ssh_link* link, sftp_pkt* reply, sftp_req_entry* req);
sftp_file_handle* sftp_opendir_reply(sftp_ssh_link* link, sftp_pkt* reply, sftp_req_entry* req);
void sftp_close_reply(sftp_ssh_link* link, sftp_pkt* reply, sftp_req_entry* req);
bool sftp_status_reply(sftp_ssh_link* link, sftp_pkt* reply, sftp_req_entry* req);
bool sftp_attrs_reply(sftp_ssh_link* link, sftp_pkt* reply, sftp_req_entry* req, sftp_attr_set* attrs);
sftp_dir_list* sftp_readdir_reply(sftp_ssh_link* link, sftp_pkt* reply, sftp_req_entry* req);
int sftp_read_reply(sftp_ssh_link* link, sftp_pkt* reply, sftp_req_entry* req, unsigned char* buffer,
                    int size);
bool sftp_write_reply(sftp_ssh_link* link, sftp_pkt* reply, sftp_req_entry* req);

void sftp_handle_free(sftp_file_handle* handle);
void sftp_dir_list_free(sftp_dir_list* list);

// --- pipelines --------------------------------------------------------------------------------

sftp_pipeline* sftp_pipeline_create(sftp_file_handle* handle, uint64_t offset, uint64_t size);
// Appends a READ block of kSftpBlockSize bytes at the next offset and sends it.
sftp_block* sftp_pipeline_add_read(sftp_ssh_link* link, sftp_pipeline* pl);
// Appends a READ block for the bytes [offset, offset + length) and sends it; the block goes in
// offset order.
sftp_block* sftp_pipeline_add_read_at(sftp_ssh_link* link, sftp_pipeline* pl, uint64_t offset, int length,
                                      sftp_block* after);
sftp_block* sftp_pipeline_add_write(sftp_ssh_link* link, sftp_pipeline* pl, const void* data, int length);
// 1 the WRITE was acknowledged, -1 refused, 0 the reply belongs to no block of this pipeline.
int sftp_pipeline_write_reply(sftp_ssh_link* link, sftp_pipeline* pl, sftp_pkt* reply);
// Unlinks and frees a block; in flight drops by its length.
void sftp_pipeline_drop_block(sftp_pipeline* pl, sftp_block* block);
bool sftp_pipeline_done(const sftp_pipeline* pl);
void sftp_pipeline_free(sftp_pipeline* pl);
