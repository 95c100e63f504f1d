// The error object that leaves the SSH client: every failure the SSH and SFTP code cannot
// hand back as a return value (memory exhausted, a protocol violation, a question no stored
// credential answers, a connection that ended) is thrown as an SftpException, and the file
// system above catches it and takes over its code and message.
//
// Codes are the file-system layer's: 2 no credential answers a question, 4 the connection
// ended uncleanly, 9 protocol violation or fatal condition, 11 memory exhausted, or a socket's
// own code when a write fails.
//
// Threads: nothing is shared; each connection throws on its own thread.
#pragma once

#include "portable/base/ner-format.h"
#include "portable/base/ner-string.h"

struct SftpException {
    CStringW message;
    int code = 0;
};

// The code and text of exhausted memory.
constexpr int kSshOutOfMemoryCode = 11;
constexpr const char* kSshOutOfMemoryText = "SFTP out of memory";

// Formats the narrow text (each byte widened to one character) and throws it with the code.
[[noreturn]] void sftp_throw_v(int code, const char* format, NER::NerArgList args);

template <class... A>
[[noreturn]] void sftp_throw(int code, const char* format, const A&... a) {
    auto slots = NER::NerPackFormatArgs(a...);
    sftp_throw_v(code, format, NER::NerArgListOf(slots));
}
