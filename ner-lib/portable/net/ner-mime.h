// MIME parts of multipart bodies: the parts of a notification mail, the form fields and files
// of an HTTP upload, the metadata part of a related upload.
//
// On SMTP every part goes through an NerSmtpDataWriter, which doubles the period that begins a
// line (so no line of the message ends the data early) and sends bare line feeds as CR LF. A file
// goes out quoted-printable with its lines folded by soft breaks ("=" CR LF) so that no encoded
// line passes 76 characters: a log line of any length never breaks the 998-byte line limit
// of SMTP.
//
// Threads: free functions and a writer that belongs to its caller's dialogue.
#pragma once

#include <cstdint>

#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

class NerSocket;
class NerHttpConnection;
class CNerInternetHandle;
class NerHttpTxn;

// The longest quoted-printable line, soft break included.
constexpr int kNerQpLineLimit = 76;

// A new GUID text in registry form, 38 characters. Always true.
bool NerMakeMimeBoundary(CStringA& sBoundary);
// The head of a binary part (with the blank line that ends it); its length in bytes.
int NerMimeBinaryPartHead(const CStringA& sBoundary, const CStringA& sContentType,
                          const CStringA& sDisposition, CStringA& sOut);
// A whole text part: head, blank line, text, CR LF; its length in bytes.
int NerMimeTextPart(const CStringA& sBoundary, const CStringA& sContentType, const CStringA& sDisposition,
                    const CStringA& sText, CStringA& sOut);

// The data of one SMTP DATA command onto the socket's send buffer.
class NerSmtpDataWriter {
public:
    explicit NerSmtpDataWriter(NerSocket& sock) : m_sock(sock) {}
    bool Write(const char* p, int length, DWORD& eErr, CStringW& sErr);
    bool Write(const CStringA& text, DWORD& eErr, CStringW& sErr) {
        return Write(text.GetString(), text.GetLength(), eErr, sErr);
    }
    // The end of the data: CR LF, ".", CR LF, and the flush.
    bool End(DWORD& eErr, CStringW& sErr);

private:
    NerSocket& m_sock;
    bool m_bLineStart = true;
    bool m_bAfterCr = false;
};

bool NerSmtpSendTextPart(NerSmtpDataWriter& data, const CStringA& sBoundary, const CStringA& sContentType,
                         const CStringA& sDisposition, const CStringA& sText, DWORD& eErr, CStringW& sErr);
// The text quoted-printable, in a part whose head says so: a text with lines longer than SMTP
// allows (a log's) arrives whole.
bool NerSmtpSendQpTextPart(NerSmtpDataWriter& data, const CStringA& sBoundary, const CStringA& sContentType,
                           const CStringA& sDisposition, const CStringA& sText, DWORD& eErr, CStringW& sErr);
// The part head, the file quoted-printable in pieces of 32 KiB, CR LF. The file's CR LF pairs
// and bare line feeds are its line breaks; every other control byte, "=", and bytes from 0x7F
// up are "=XX", as is a blank or tab just before a line break or at the end.
bool NerSmtpSendQpFilePart(NerSmtpDataWriter& data, const CStringA& sBoundary, const CStringA& sContentType,
                           const CStringA& sDisposition, const CStringW& sPath, DWORD& eErr, CStringW& sErr);

// The quoted-printable encoder behind the file part, fed piece by piece.
class NerQpEncoder {
public:
    // Appends the encoding of the bytes to sOut.
    void Add(const uint8_t* p, size_t length, CStringA& sOut);
    // Appends what the last bytes left pending.
    void Finish(CStringA& sOut);

private:
    void Put(const char* token, int length, CStringA& sOut);
    int m_nColumn = 0;
    bool m_bPendingCr = false;
    char m_pendingBlank = 0;
};

// The whole text quoted-printable.
CStringA NerQpEncode(const CStringA& sText);

// The HTTP multipart writers: into the body of the open request of the connection.
bool NerHttpSendMultipartFile(NerHttpConnection& conn, CNerInternetHandle& hRequest, NerHttpTxn& txn,
                              const CStringA& sBoundary, const CStringA& sContentType,
                              const CStringA& sDisposition, const CStringW& sPath, DWORD& eErr,
                              CStringW& sErr);
bool NerHttpSendMultipartText(NerHttpConnection& conn, CNerInternetHandle& hRequest, NerHttpTxn& txn,
                              const CStringA& sBoundary, const CStringA& sContentType,
                              const CStringA& sDisposition, const CStringA& sText, DWORD& eErr,
                              CStringW& sErr);
// "--" + text + CR LF + CR LF: with the boundary and "--" as text, the close delimiter.
bool NerHttpSendMultipartDelimiter(NerHttpConnection& conn, CNerInternetHandle& hRequest, NerHttpTxn& txn,
                                   const CStringA& sText, DWORD& eErr, CStringW& sErr);

} // namespace NER

using NER::kNerQpLineLimit;
using NER::NerHttpSendMultipartDelimiter;
using NER::NerHttpSendMultipartFile;
using NER::NerHttpSendMultipartText;
using NER::NerMakeMimeBoundary;
using NER::NerMimeBinaryPartHead;
using NER::NerMimeTextPart;
using NER::NerQpEncode;
using NER::NerQpEncoder;
using NER::NerSmtpDataWriter;
using NER::NerSmtpSendQpFilePart;
using NER::NerSmtpSendQpTextPart;
using NER::NerSmtpSendTextPart;
