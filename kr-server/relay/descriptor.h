// The record that tells a receiver how to reach one relayed session: a Tic record of one-letter
// keys, written by the forwarder (one per pending session of "PickupSessions") and by the
// mediator's "PICKUPSESSION", read by the receiver. Unknown keys are skipped on reading.
#pragma once

#include <cstdint>
#include <functional>

#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

class CNerStream;

struct KrSessionDescriptor {
    CStringA m_sUser;          // u: the target user id
    CStringA m_sFromUser;      // v: the client's own user id
    CStringA m_sComputer;      // n: the target computer id
    CStringA m_sExtAddress;    // e
    CStringA m_sIntAddress;    // i
    int32_t m_nExtPort = 0;    // p
    int32_t m_nIntPort = 0;    // P
    int32_t m_nUnused = 0;     // U
    CStringA m_sForwUser;      // D: the forwarder's user id
    CStringA m_sForwComputer;  // d: the forwarder's computer id
    CStringA m_sForwAddress;   // f
    int32_t m_nForwPort = 80;  // F
    bool m_bUnused = true;     // b
    bool m_bDirect = false;    // j
    CStringA m_sSession;       // s
    int32_t m_nSeqNo = 0;      // S
    CStringA m_sTicket;        // t: the ticket to present (the client's)
    bool m_bTls = false;       // z
    bool m_bCheckAuth = false; // a: the client's rights come from the mediator
    int32_t m_nSelector = -1;  // x
    bool m_bPipe = false;      // m
};

bool KrPutSessionDescriptorTic(CNerStream& out, const KrSessionDescriptor& d, DWORD& eErr, CStringW& sErr);
bool KrGetSessionDescriptorTic(CNerStream& in, KrSessionDescriptor& d, DWORD& eErr, CStringW& sErr);
// The record as one text, and back.
CStringA KrSessionDescriptorText(const KrSessionDescriptor& d);
bool KrParseSessionDescriptor(const CStringA& text, KrSessionDescriptor& d, DWORD& eErr, CStringW& sErr);

// Calls the function with the lower-case name and the trimmed value of each "name: value" line of
// CR LF separated text, up to the first empty line; false at a line without a name.
bool KrForEachHeaderLine(const CStringA& text, const std::function<void(const CStringA& name, const CStringA& value,
                                                                        const CStringA& line)>& each);

} // namespace NER

using NER::KrForEachHeaderLine;
using NER::KrGetSessionDescriptorTic;
using NER::KrParseSessionDescriptor;
using NER::KrPutSessionDescriptorTic;
using NER::KrSessionDescriptor;
using NER::KrSessionDescriptorText;
