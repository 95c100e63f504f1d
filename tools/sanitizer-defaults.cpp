// Linked into every program of a sanitizer build (KR_SANITIZE): the runtime's defaults that the
// environment's ASAN_OPTIONS and LSAN_OPTIONS still override.
//
// intercept_tls_get_addr=0: the AddressSanitizer runtime of g++ 12 records the thread-local block
// of a library loaded by dlopen (libsmbclient and the Samba and Heimdal libraries it brings,
// libsystemd) when __tls_get_addr hands it out, and guesses its bounds: a block that starts 16
// bytes into a page is taken for one glibc allocated with a header of bounds in front. glibc
// takes these blocks from malloc, which is the sanitizer's own, so the "header" it reads is the
// allocator's chunk header; LeakSanitizer's check at exit then scans a range such as
// 0x154d-0x40000264f and dies with "Tracer caught signal 11", failing a program whose tests all
// passed. Where a block lands follows from every small allocation made before it, so any change
// anywhere turns the failure on or off; a new thread's first small blocks start 16 bytes into a
// fresh page as a rule. Without the recording the check loses nothing: the blocks are ordinary
// heap blocks, reached through the thread's block table from its static TLS, and their pointers
// keep what they hold alive as before.
extern "C" const char* __asan_default_options() {
    return "intercept_tls_get_addr=0";
}
