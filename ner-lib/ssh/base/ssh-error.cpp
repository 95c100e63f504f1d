#include "ssh/base/ssh-error.h"

#include "ssh/base/ssh-text.h"
#include "ssh/base/ssh-memory.h"

void sftp_throw_v(int code, const char* format, NER::NerArgList args) {
    SftpException e;
    e.code = code;
    // The text of exhausted memory needs no allocation of the client's own.
    if (code == kSshOutOfMemoryCode && format == kSshOutOfMemoryText) {
        e.message = kSshOutOfMemoryText;
        throw e;
    }
    char* text = ssh_vprintf(format, args);
    e.message = text;
    ssh_free(text);
    throw e;
}
