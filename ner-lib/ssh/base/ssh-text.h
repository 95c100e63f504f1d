// Text helpers of the SSH client: copies and joins in the client's own memory, the formatter
// into a new text, the parsers of a few setting texts (sizes, control characters, yes/no,
// name and value lists), the Base64 block encoder, and the debug printer, which prints nothing
// unless a test listens.
//
// Every text returned is new, from ssh_alloc, and released by the caller with ssh_free.
// Threads: no shared state but the test seam of the debug printer, which is atomic.
#pragma once

#include <cstddef>
#include <cstdint>

#include "portable/base/ner-format.h"

// A copy of the text; null for null.
char* ssh_strdup(const char* text);

// The texts of the list joined, up to its first null entry (or its end), allocated once.
char* ssh_strcat_list(const char* const* texts, size_t count);
template <class... A>
char* ssh_strcat_all(const A&... texts) {
    const char* list[] = {texts...};
    return ssh_strcat_list(list, sizeof...(A));
}

// printf-style formatting into a new text of whatever length it needs.
char* ssh_vprintf(const char* format, NER::NerArgList args);
template <class... A>
char* ssh_printf(const char* format, const A&... a) {
    auto slots = NER::NerPackFormatArgs(a...);
    return ssh_vprintf(format, NER::NerArgListOf(slots));
}

// An unsigned decimal number, optional white space, then an optional suffix: k/K multiplies by
// 1024, m/M shifts by 20 bits, g/G by 30. The result is 32 bits wide (larger values wrap).
uint32_t ssh_parse_size(const char* text);

// A control-character sequence at the start of the text: "^" and a letter (its control code),
// "^" and a character of code 64 to 95, "?" or one with the top bit set (that character XOR
// 64), "^~" (a caret), "^<number>" (decimal, 0 octal or 0x hexadecimal). True with the code and
// the position after the sequence; false when the text does not start with one.
bool ssh_parse_ctrl_char(const char* text, int& code, const char** end);
// 255 for an empty text, the code of a control sequence, else the first character.
int ssh_settings_special_char(const char* text);
// "yes", "on", "true", "+" (any case) are 1; "no", "off", "false", "-" are 0; any other text
// is 1 when its number is not 0.
int ssh_settings_parse_bool(const char* text);
// Walks entries "name\tvalue" each ended by a zero byte, the list ended by an empty entry, and
// calls the routine with copies of each name and value, released when it returns. An entry
// without a tab has an empty value.
using SshPairRoutine = void (*)(void* context, const char* name, const char* value);
void ssh_settings_each_pair(const char* list, SshPairRoutine routine, void* context);

// 1 to 3 bytes into 4 characters of the standard alphabet, "=" padded.
void base64_encode_block(const unsigned char* bytes, int count, char out[4]);

// The debug printer and the dump of bytes, 16 a line, that goes to it.
void ssh_debug_vprint(const char* format, NER::NerArgList args);
template <class... A>
void ssh_debug_print(const char* format, const A&... a) {
    auto slots = NER::NerPackFormatArgs(a...);
    ssh_debug_vprint(format, NER::NerArgListOf(slots));
}
void ssh_hex_dump(const void* bytes, int count);
// Tests listen to the debug printer; null stops listening.
using SshDebugSink = void (*)(const char* text);
void ssh_set_debug_sink_for_testing(SshDebugSink sink);
