/*
 * Binds the zlib packet compressor and decompressor to one comp_alg record, through thin functions
 * that cast the record's void* state back to its real type. The two directions have different
 * state types, and the compiler cannot catch a mix-up.
 */
#include "ssh/compress/zlib-stream.h"

namespace {

void* CompressNew() {
    return sshz_compress_new();
}
void CompressFree(void* s) {
    sshz_compress_free(static_cast<sshz_compress_state*>(s));
}
int CompressPacket(void* s, const unsigned char* p, int len, unsigned char** out, int* outlen) {
    return sshz_compress(static_cast<sshz_compress_state*>(s), p, len, out, outlen);
}
void* DecompressNew() {
    return sshz_decompress_new();
}
void DecompressFree(void* s) {
    sshz_decompress_free(static_cast<sshz_decompress_state*>(s));
}
int DecompressPacket(void* s, const unsigned char* p, int len, unsigned char** out, int* outlen, int limit) {
    return sshz_decompress(static_cast<sshz_decompress_state*>(s), p, len, out, outlen, limit);
}
// Acts on the compressor's state, not the decompressor's, and returns the byte count that
// sshz_disable_compression works out.
int DisableNext(void* s) {
    return sshz_disable_compression(static_cast<sshz_compress_state*>(s));
}

} // namespace

const comp_alg comp_alg_zlib = {"zlib",           CompressNew,   CompressFree,
                                CompressPacket,   DecompressNew, DecompressFree,
                                DecompressPacket, DisableNext,   "zlib (RFC1950)"};
