// The "zlib" compression of SSH packets: one zlib stream (RFC 1950 around RFC 1951 deflate
// data) per direction for the life of the connection, of which each packet carries the next
// piece.
//
// The compressor is the client's own and simple: LZ77 over a 32 KB window with hash chains,
// one step of lazy matching, fixed-Huffman blocks only (stored blocks when compression is
// switched off for one packet), and each packet's output ends with an empty block, so the
// peer can decode the whole packet from what it has received. The window carries over from
// packet to packet.
//
// The decompressor reads any deflate data (stored, fixed and dynamic blocks) fed in arbitrary
// pieces; its state, bits and window carry over, so a code may span two packets. Its output
// per call is bounded by the caller's limit (the packet limit): past it, as on invalid data,
// the call fails with no output, and the connection ends.
//
// Output buffers are new for each call, from ssh_alloc, and belong to the caller. Allocation
// failures throw SftpException code 11.
//
// Threads: each state belongs to one direction of one connection.
#pragma once

#include <cstddef>
#include <cstdint>

struct sshz_compress_state;
struct sshz_decompress_state;

sshz_compress_state* sshz_compress_new();
void sshz_compress_free(sshz_compress_state* s);
// Compresses the payload as the next piece of the stream. Always 1.
int sshz_compress(sshz_compress_state* s, const unsigned char* payload, int len, unsigned char** out,
                  int* outlen);
// Makes the next sshz_compress write stored blocks, and returns the bytes that call adds to a
// payload that fits in one stored block.
int sshz_disable_compression(sshz_compress_state* s);

sshz_decompress_state* sshz_decompress_new();
void sshz_decompress_free(sshz_decompress_state* s);
// Decodes what the bytes allow: 1 with a new output buffer (possibly empty), or 0 with no
// output on invalid data or when the output of this call would pass limit bytes.
int sshz_decompress(sshz_decompress_state* s, const unsigned char* bytes, int len, unsigned char** out,
                    int* outlen, int limit);

struct comp_alg {
    const char* wire_name;
    void* (*compress_new)();
    void (*compress_free)(void* state);
    int (*compress_packet)(void* state, const unsigned char* payload, int len, unsigned char** out,
                           int* outlen);
    void* (*decompress_new)();
    void (*decompress_free)(void* state);
    int (*decompress_packet)(void* state, const unsigned char* bytes, int len, unsigned char** out,
                             int* outlen, int limit);
    int (*disable_next)(void* state);
    const char* display_name;
};

extern const comp_alg comp_alg_zlib; // "zlib", "zlib (RFC1950)"
