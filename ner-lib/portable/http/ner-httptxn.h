// NerHttpTxn: one request and its reply as the HTTP client and the own transfer protocol carry
// them: the method and target, the extra header lines and the body of the request, and the
// status, header text and body of the reply. The file-system layer fills the request of a
// protocol verb and reads the reply; the transport that runs it belongs to the HTTP client and
// the protocol's file system. Every text is 8-bit; bodies may hold any bytes.
//
// A reply taken from a connection that carries several requests at once names the verb it
// answers (m_sRealVerbA), so the caller can tell the replies apart.
//
// Threads: a transaction belongs to the thread that fills it.
#pragma once

#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

class NerHttpTxn {
public:
    // Back to an empty request and reply.
    void Reset() { *this = NerHttpTxn(); }

    CStringA m_sMethodA;
    CStringA m_sUrlA;
    CStringA m_sReqHeadersA; // extra header lines, each "name: value\r\n"
    CStringA m_sReqBodyA;
    int m_nRespStatus = 0;
    CStringA m_sRespHeadersA;
    CStringA m_sRespBodyA;
    CStringA m_sRealVerbA; // the verb the reply answers
};

// Appends "name: value\r\n" when both are not empty.
inline void NerAppendHeaderLine(CStringA& sHeaders, const CStringA& sName, const CStringA& sValue) {
    if (sName.IsEmpty() || sValue.IsEmpty())
        return;
    sHeaders += sName;
    sHeaders += ": ";
    sHeaders += sValue;
    sHeaders += "\r\n";
}

} // namespace NER

using NER::NerAppendHeaderLine;
using NER::NerHttpTxn;
