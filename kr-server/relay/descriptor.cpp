#include "kr-server/relay/descriptor.h"

#include "portable/formats/ner-stream.h"

namespace NER {

namespace {

bool PutString(CNerStream& out, char tag, const CStringA& value, DWORD& eErr, CStringW& sErr) {
    return out.PutChar(static_cast<BYTE>(tag), eErr, sErr) && out.PutTicStringA(value, eErr, sErr);
}

} // namespace

bool KrPutSessionDescriptorTic(CNerStream& out, const KrSessionDescriptor& d, DWORD& eErr, CStringW& sErr) {
    return out.PutChar('[', eErr, sErr) && PutString(out, 'u', d.m_sUser, eErr, sErr) &&
           PutString(out, 'v', d.m_sFromUser, eErr, sErr) && PutString(out, 'n', d.m_sComputer, eErr, sErr) &&
           PutString(out, 'e', d.m_sExtAddress, eErr, sErr) && PutString(out, 'i', d.m_sIntAddress, eErr, sErr) &&
           out.PutTicInt32('p', d.m_nExtPort, eErr, sErr) && out.PutTicInt32('P', d.m_nIntPort, eErr, sErr) &&
           out.PutTicInt32('U', d.m_nUnused, eErr, sErr) && PutString(out, 'D', d.m_sForwUser, eErr, sErr) &&
           PutString(out, 'd', d.m_sForwComputer, eErr, sErr) &&
           PutString(out, 'f', d.m_sForwAddress, eErr, sErr) && out.PutTicInt32('F', d.m_nForwPort, eErr, sErr) &&
           out.PutTicBool('b', d.m_bUnused, eErr, sErr) && out.PutTicBool('j', d.m_bDirect, eErr, sErr) &&
           PutString(out, 's', d.m_sSession, eErr, sErr) && out.PutTicInt32('S', d.m_nSeqNo, eErr, sErr) &&
           PutString(out, 't', d.m_sTicket, eErr, sErr) && out.PutTicBool('z', d.m_bTls, eErr, sErr) &&
           out.PutTicBool('a', d.m_bCheckAuth, eErr, sErr) && out.PutTicInt32('x', d.m_nSelector, eErr, sErr) &&
           out.PutTicBool('m', d.m_bPipe, eErr, sErr) && out.PutChar(']', eErr, sErr);
}

bool KrGetSessionDescriptorTic(CNerStream& in, KrSessionDescriptor& d, DWORD& eErr, CStringW& sErr) {
    d = KrSessionDescriptor();
    if (!in.GetTicPrefix('[', eErr, sErr))
        return false;
    for (;;) {
        BYTE b = 0;
        if (!in.GetCharNoEof(b, eErr, sErr))
            return false;
        const char tag = static_cast<char>(b);
        if (tag == ']')
            return true;
        CStringA* text = nullptr;
        int32_t* number = nullptr;
        bool* flag = nullptr;
        switch (tag) {
        case 'u': text = &d.m_sUser; break;
        case 'v': text = &d.m_sFromUser; break;
        case 'n': text = &d.m_sComputer; break;
        case 'e': text = &d.m_sExtAddress; break;
        case 'i': text = &d.m_sIntAddress; break;
        case 'D': text = &d.m_sForwUser; break;
        case 'd': text = &d.m_sForwComputer; break;
        case 'f': text = &d.m_sForwAddress; break;
        case 's': text = &d.m_sSession; break;
        case 't': text = &d.m_sTicket; break;
        case 'p': number = &d.m_nExtPort; break;
        case 'P': number = &d.m_nIntPort; break;
        case 'U': number = &d.m_nUnused; break;
        case 'F': number = &d.m_nForwPort; break;
        case 'S': number = &d.m_nSeqNo; break;
        case 'x': number = &d.m_nSelector; break;
        case 'b': flag = &d.m_bUnused; break;
        case 'j': flag = &d.m_bDirect; break;
        case 'z': flag = &d.m_bTls; break;
        case 'a': flag = &d.m_bCheckAuth; break;
        case 'm': flag = &d.m_bPipe; break;
        default: break;
        }
        const bool ok = text != nullptr     ? in.GetTicStringA(tag, *text, eErr, sErr)
                        : number != nullptr ? in.GetTicInt32(tag, *number, eErr, sErr)
                        : flag != nullptr   ? in.GetTicBool(tag, *flag, eErr, sErr)
                                            : in.SkipTicValue(tag, eErr, sErr);
        if (!ok)
            return false;
    }
}

CStringA KrSessionDescriptorText(const KrSessionDescriptor& d) {
    CStringA text;
    CNerStreamPtr out;
    NerOpenStringWriteStream(&text, out);
    DWORD eErr = 0;
    CStringW sErr;
    if (!KrPutSessionDescriptorTic(*out, d, eErr, sErr) || !out->Close(eErr, sErr))
        return CStringA();
    return text;
}

bool KrParseSessionDescriptor(const CStringA& text, KrSessionDescriptor& d, DWORD& eErr, CStringW& sErr) {
    CStringA copy = text;
    CNerStreamPtr in;
    NerOpenStringReadStream(&copy, in);
    return KrGetSessionDescriptorTic(*in, d, eErr, sErr);
}

bool KrForEachHeaderLine(const CStringA& text, const std::function<void(const CStringA& name, const CStringA& value,
                                                                        const CStringA& line)>& each) {
    int at = 0;
    while (at < text.GetLength()) {
        int end = text.Find("\r\n", at);
        if (end < 0)
            end = text.GetLength();
        const CStringA line = text.Mid(at, end - at);
        at = end + 2;
        if (line.IsEmpty())
            break;
        const int colon = line.Find(":");
        if (colon <= 0)
            return false;
        CStringA name = line.Left(colon), value = line.Mid(colon + 1);
        name.Trim();
        name.MakeLower();
        value.Trim();
        each(name, value, line);
    }
    return true;
}

} // namespace NER
