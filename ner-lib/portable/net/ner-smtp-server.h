// CNerSmtpServer: the SMTP server through which the system sends its notification mail, with
// its two text forms. The program options own one record and keep it in the options file in the
// Tic form and in the Tix object "SmtpServer"; the jobs send their mail through a copy of it.
//
// The password is plain in memory and never written in the clear: the Tic form carries it sealed
// with the current user's protected-data key, the Tix form encrypted under the installation's
// settings pass phrase (portable/formats/ner-secrets.h), so settings written by an installation
// stay readable by it and by no other.
//
// Threads: a plain value with no lock; the program-wide copy is replaced by assignment when the
// options are applied.
#pragma once

#include <cstdint>

#include "portable/formats/ner-stream.h"
#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

class CNerSmtpServer {
public:
    CStringW Host;
    // The sender uses its low 16 bits; 0 means that no server is configured.
    int32_t Port = 587;
    // TLS from the first byte of the connection.
    bool SecureSSL = false;
    // STARTTLS after the first EHLO.
    bool StartTls = false;
    // The AUTH LOGIN name; empty: no login.
    CStringW UserID;
    CStringW Password;
    // A display name and the address in angle brackets, or a bare address.
    CStringW SenderEmail;
    // When set, its address goes into MAIL FROM instead of the sender's.
    CStringW ReturnPath;
    // The server's last greeting line (reply 220), set by the sender.
    CStringA Greeting;

    // The settings that decide where and as whom mail is sent: host (letter case counts), port,
    // both TLS switches, user id and password. Sender, return path and greeting play no part.
    bool Equals(const CNerSmtpServer& other) const;
    // One line for logs, the password never shown: "m_sHost=%s m_nPort=%d m_bSSL=%d
    // m_bStartTls=%d m_sUserID=%s m_sSenderStr=%s m_sReturnPath=%s".
    CStringW Dump() const;

    // Reads "[" and the tagged values up to "]"; unknown tags are skipped. A sealed password
    // that does not open (another computer or user) leaves Password empty, writes a log line,
    // and the read still succeeds.
    bool GetTic(CNerStream& stream, DWORD& eErr, CStringW& sErr);
    // Writes every member; nothing when the password cannot be sealed.
    bool PutTic(CNerStream& stream, DWORD& eErr, CStringW& sErr) const;
    // Reads the object "SmtpServer" (an "=" before it is taken too). A stored password that
    // cannot be decrypted fails the read.
    bool GetTix(CNerStream& stream, DWORD& eErr, CStringW& sErr);
    // Writes the members that are not empty, zero or false (every one with bWriteAll) at the
    // indent level; nothing when the password cannot be encrypted.
    bool PutTix(CNerStream& stream, bool bWriteAll, int nIndent, DWORD& eErr, CStringW& sErr) const;
};

} // namespace NER

using NER::CNerSmtpServer;
