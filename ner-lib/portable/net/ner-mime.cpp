// MIME part texts, the SMTP data writer, quoted-printable files and the HTTP part writers.
#include "portable/net/ner-mime.h"

#include "portable/http/ner-http-connection.h"
#include "portable/net/ner-socket.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-file.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

constexpr DWORD kFilePiece = 32768;

// Ends without the blank line, so a caller can still add header fields, such as the transfer
// encoding, before closing the head itself. An empty disposition leaves its field out.
CStringA PartStart(const CStringA& sBoundary, const CStringA& sContentType, const CStringA& sDisposition) {
    CStringA head = "--" + sBoundary + "\r\n";
    if (!sDisposition.IsEmpty())
        head += "content-disposition: " + sDisposition + "\r\n";
    head += "Content-Type: " + sContentType + "\r\n";
    return head;
}

// Covers the blank and 0x21 to 0x7E without "=". A tab is not among them, so it is encoded
// wherever it stands.
bool IsPlainQp(uint8_t c) {
    return c == ' ' || (c >= '!' && c <= '~' && c != '=');
}

} // namespace

bool NerMakeMimeBoundary(CStringA& sBoundary) {
    sBoundary = CStringA(NerNewGuidText().GetString());
    return true;
}

int NerMimeBinaryPartHead(const CStringA& sBoundary, const CStringA& sContentType,
                          const CStringA& sDisposition, CStringA& sOut) {
    sOut = PartStart(sBoundary, sContentType, sDisposition) + "Content-Transfer-Encoding: binary\r\n\r\n";
    return sOut.GetLength();
}

// In MIME the last CR LF counts as part of the delimiter that follows, so the receiver does not
// see it as text.
int NerMimeTextPart(const CStringA& sBoundary, const CStringA& sContentType, const CStringA& sDisposition,
                    const CStringA& sText, CStringA& sOut) {
    sOut = PartStart(sBoundary, sContentType, sDisposition) + "\r\n" + sText + "\r\n";
    return sOut.GetLength();
}

// The line state lives in the members, so a text may be cut anywhere between calls: a CR that ends
// one piece and the LF that starts the next stay one line break. "a\n.b" goes out as "a", CR LF,
// "..b".
bool NerSmtpDataWriter::Write(const char* p, int length, DWORD& eErr, CStringW& sErr) {
    CStringA out;
    for (int i = 0; i < length; ++i) {
        const char c = p[i];
        // A line that begins with a period gets another one, which the server takes away.
        if (m_bLineStart && c == '.')
            out += '.';
        if (c == '\n' && !m_bAfterCr)
            out += '\r';
        out += c;
        // Only a line feed starts a line; a lone CR does not, and passes through unchanged.
        m_bLineStart = c == '\n';
        m_bAfterCr = c == '\r';
    }
    return m_sock.SendData(out.GetString(), static_cast<uint32_t>(out.GetLength()), eErr, sErr);
}

// Goes straight to the socket, since Write would double the closing period. The state is reset
// first, so the writer is ready for another message.
bool NerSmtpDataWriter::End(DWORD& eErr, CStringW& sErr) {
    m_bLineStart = true;
    m_bAfterCr = false;
    return m_sock.SendString("\r\n.\r\n", eErr, sErr) && m_sock.Flush(eErr, sErr);
}

// The text goes out unencoded, with only the writer's changes; its long lines are not folded.
bool NerSmtpSendTextPart(NerSmtpDataWriter& data, const CStringA& sBoundary, const CStringA& sContentType,
                         const CStringA& sDisposition, const CStringA& sText, DWORD& eErr, CStringW& sErr) {
    CStringA part;
    NerMimeTextPart(sBoundary, sContentType, sDisposition, sText, part);
    return data.Write(part, eErr, sErr);
}

// Breaks before a token, never inside one, because a split "=XX" could not be decoded. At column
// 72 a three-byte token still fits (75); at column 73 it would reach 76, so the soft break comes
// first.
void NerQpEncoder::Put(const char* token, int length, CStringA& sOut) {
    // Room is kept for the "=" of a soft break.
    if (m_nColumn + length > kNerQpLineLimit - 1) {
        sOut += "=\r\n";
        m_nColumn = 0;
    }
    sOut.Append(token, length);
    m_nColumn += length;
}

// A blank and a CR are held back, because their encoding depends on the byte after them, which may
// only come with the next call. "a", blank, CR LF becomes "a=20" and CR LF.
void NerQpEncoder::Add(const uint8_t* p, size_t length, CStringA& sOut) {
    static const char kHex[] = "0123456789ABCDEF";
    auto encoded = [&](uint8_t c) {
        const char token[3] = {'=', kHex[c >> 4], kHex[c & 15]};
        Put(token, 3, sOut);
    };
    for (size_t i = 0; i < length; ++i) {
        const uint8_t c = p[i];
        if (m_bPendingCr) {
            m_bPendingCr = false;
            if (c != '\n') {
                // The CR turned out to be data, so the blank before it does not end a line and
                // goes out plain, ahead of "=0D" to keep the order.
                if (m_pendingBlank != 0) {
                    Put(&m_pendingBlank, 1, sOut);
                    m_pendingBlank = 0;
                }
                encoded('\r');
            }
        }
        // A held blank stays held here: only the next byte tells whether this CR belongs to a line
        // break.
        if (c == '\r') {
            m_bPendingCr = true;
            continue;
        }
        if (c == '\n') {
            // A blank at the end of a line would be lost in transport.
            if (m_pendingBlank != 0)
                encoded(static_cast<uint8_t>(m_pendingBlank));
            m_pendingBlank = 0;
            // A real line break bypasses Put, which would count it as text; the column starts
            // again at 0.
            sOut += "\r\n";
            m_nColumn = 0;
            continue;
        }
        // Some other byte follows, so the blank is inside the line. Of two blanks before a line
        // feed the first goes out plain here and only the second becomes "=20".
        if (m_pendingBlank != 0) {
            Put(&m_pendingBlank, 1, sOut);
            m_pendingBlank = 0;
        }
        if (c == ' ')
            m_pendingBlank = ' ';
        else if (IsPlainQp(c))
            Put(reinterpret_cast<const char*>(&c), 1, sOut);
        else
            encoded(c);
    }
}

// Must follow the last Add, or a held blank or CR is lost. The blank came first, so it is written
// first. The column is not reset, so a new text needs a new encoder.
void NerQpEncoder::Finish(CStringA& sOut) {
    if (m_pendingBlank != 0)
        Put("=20", 3, sOut);
    m_pendingBlank = 0;
    if (m_bPendingCr)
        Put("=0D", 3, sOut);
    m_bPendingCr = false;
}

CStringA NerQpEncode(const CStringA& sText) {
    NerQpEncoder encoder;
    CStringA out;
    encoder.Add(reinterpret_cast<const uint8_t*>(sText.GetString()), static_cast<size_t>(sText.GetLength()),
                out);
    encoder.Finish(out);
    return out;
}

// Encoding comes before the writer, so a period that a soft break moves to the start of a line is
// doubled too.
bool NerSmtpSendQpTextPart(NerSmtpDataWriter& data, const CStringA& sBoundary, const CStringA& sContentType,
                           const CStringA& sDisposition, const CStringA& sText, DWORD& eErr, CStringW& sErr) {
    return data.Write(PartStart(sBoundary, sContentType, sDisposition) +
                          "Content-Transfer-Encoding: quoted-printable\r\n\r\n" + NerQpEncode(sText) + "\r\n",
                      eErr, sErr);
}

bool NerSmtpSendQpFilePart(NerSmtpDataWriter& data, const CStringA& sBoundary, const CStringA& sContentType,
                           const CStringA& sDisposition, const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    // The head goes out before the file is opened, so after a failure part of the message may
    // already have been written.
    if (!data.Write(PartStart(sBoundary, sContentType, sDisposition) +
                        "Content-Transfer-Encoding: quoted-printable\r\n\r\n",
                    eErr, sErr))
        return false;
    CNerFile file;
    if (!file.OpenRead(sPath, eErr, sErr))
        return false;
    // One encoder serves all pieces, so the column and a CR LF pair carry over from one read to
    // the next.
    NerQpEncoder encoder;
    CStringA encoded;
    uint8_t buffer[kFilePiece];
    for (;;) {
        DWORD read = 0;
        if (!file.Read(buffer, kFilePiece, read, eErr, sErr)) {
            // A failed read is not passed on as a network error, which keeps it apart from a
            // failure of the mail connection; errors from Write keep their kind.
            if (eErr == kNerErrKindNetwork)
                eErr = kNerErrKindGeneral;
            file.CloseQuiet();
            return false;
        }
        if (read == 0)
            break;
        // Add appends, so without this the earlier pieces would be sent again.
        encoded.Empty();
        encoder.Add(buffer, read, encoded);
        if (!data.Write(encoded, eErr, sErr)) {
            file.CloseQuiet();
            return false;
        }
    }
    file.CloseQuiet();
    encoded.Empty();
    encoder.Finish(encoded);
    encoded += "\r\n";
    return data.Write(encoded, eErr, sErr);
}

// The file's bytes go out unencoded between head and CR LF. The part is thus the head's length
// plus the file's size plus 2, for a caller that must know the body's length beforehand.
bool NerHttpSendMultipartFile(NerHttpConnection& conn, CNerInternetHandle& hRequest, NerHttpTxn& txn,
                              const CStringA& sBoundary, const CStringA& sContentType,
                              const CStringA& sDisposition, const CStringW& sPath, DWORD& eErr,
                              CStringW& sErr) {
    CStringA head;
    NerMimeBinaryPartHead(sBoundary, sContentType, sDisposition, head);
    return conn.SendBodyString(hRequest, txn, head, eErr, sErr) &&
           conn.SendBodyFile(hRequest, txn, sPath, eErr, sErr) &&
           conn.SendBodyString(hRequest, txn, "\r\n", eErr, sErr);
}

// No SMTP writer is involved, so periods and bare line feeds in the text stay as they are.
bool NerHttpSendMultipartText(NerHttpConnection& conn, CNerInternetHandle& hRequest, NerHttpTxn& txn,
                              const CStringA& sBoundary, const CStringA& sContentType,
                              const CStringA& sDisposition, const CStringA& sText, DWORD& eErr,
                              CStringW& sErr) {
    CStringA part;
    NerMimeTextPart(sBoundary, sContentType, sDisposition, sText, part);
    return conn.SendBodyString(hRequest, txn, part, eErr, sErr);
}

bool NerHttpSendMultipartDelimiter(NerHttpConnection& conn, CNerInternetHandle& hRequest, NerHttpTxn& txn,
                                   const CStringA& sText, DWORD& eErr, CStringW& sErr) {
    return conn.SendBodyString(hRequest, txn, "--" + sText + "\r\n\r\n", eErr, sErr);
}

} // namespace NER
