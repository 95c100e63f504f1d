// STAND-IN for the file-system layer's folder coordinates (KrFolderCoords) while that record is
// not merged into this branch: the fields the engine reads and the record's stored forms without
// the account store. Delete at the merge and include the layer's header instead.
#pragma once

#include "krfilesys/core/KrConnectInfo.h"
#include "krfilesys/core/KrFolderOptions.h"
#include "portable/formats/ner-stream.h"
#include "portable/system/ner-textconv.h"

namespace NER {

// Carries one sync side's connection and account strings through a stream in two forms: a compact
// one of single-byte keys between "[" and "]", and a text one of named values between SideOptions
// tags. Both readers loop over keys in whatever order they come, hand unknown ones to the stream's
// skip call and succeed only at the closing mark. Neither reader clears the record first, so a key
// absent from the input leaves its field as it was; start from a fresh record when old values must
// not survive. The options, m_sAcctName and m_bStored are in neither form.
class KrFolderCoords {
public:
    KrConnectInfo m_Eff_Conn;
    KrFolderOptions m_Eff_Opts;
    CStringA m_sAcctKeyA;
    CStringW m_sAcctName;
    CStringW m_sAcctUrl;
    CStringW m_sBmkName;
    int32_t m_bStored = 0;

    // Writes the three strings even when empty, but not the connection, although GetTic accepts
    // one under 'd'. The chain stops at the first failed write, whose error is the one returned.
    bool PutTic(CNerStream& s, DWORD& eErr, CStringW& sErr) const {
        return s.PutChar('[', eErr, sErr) && s.PutChar('k', eErr, sErr) &&
               s.PutTicStringA(m_sAcctKeyA, eErr, sErr) && s.PutChar('u', eErr, sErr) &&
               s.PutTicStringW(m_sAcctUrl, eErr, sErr) && s.PutChar('m', eErr, sErr) &&
               s.PutTicStringW(m_sBmkName, eErr, sErr) && s.PutChar(']', eErr, sErr);
    }
    bool GetTic(CNerStream& s, DWORD& eErr, CStringW& sErr) {
        if (!s.GetTicPrefix('[', eErr, sErr))
            return false;
        for (;;) {
            BYTE k = 0;
            if (!s.GetCharNoEof(k, eErr, sErr))
                return false;
            bool ok = true;
            // Tested before the keys because "]" carries no value. With the keys 'm', 'k', ']' the
            // loop fills m_sBmkName, then m_sAcctKeyA, and returns true here with m_sAcctUrl
            // untouched.
            if (k == ']')
                return true;
            if (k == 'k')
                ok = s.GetTicStringA('k', m_sAcctKeyA, eErr, sErr);
            else if (k == 'u')
                ok = s.GetTicStringW('u', m_sAcctUrl, eErr, sErr);
            else if (k == 'm')
                ok = s.GetTicStringW('m', m_sBmkName, eErr, sErr);
            else if (k == 'd')
                ok = m_Eff_Conn.GetTic(s, eErr, sErr);
            else
                ok = s.SkipTicValue(static_cast<char>(k), eErr, sErr);
            if (!ok)
                return false;
        }
    }
    // With bAll clear, an empty string is left out: the left half of its "||" is true, so the
    // write is skipped and the chain goes on. The connection is written in either case, with bAll
    // passed down to it.
    bool PutTix(CNerStream& s, bool bAll, int nIndent, DWORD& eErr, CStringW& sErr) const {
        return s.PutString("<SideOptions>\n", eErr, sErr) && s.PutString("Conn = ", eErr, sErr) &&
               m_Eff_Conn.PutTix(s, bAll, nIndent + 1, eErr, sErr) &&
               ((!bAll && m_sAcctKeyA.IsEmpty()) ||
                s.PutTixStringA("AcctKey", nIndent, m_sAcctKeyA, eErr, sErr)) &&
               ((!bAll && m_sAcctUrl.IsEmpty()) ||
                s.PutTixStringW("AcctUrl", nIndent, m_sAcctUrl, eErr, sErr)) &&
               ((!bAll && m_sBmkName.IsEmpty()) ||
                s.PutTixStringW("Name", nIndent, m_sBmkName, eErr, sErr)) &&
               s.PutString("</SideOptions>\n", eErr, sErr);
    }
    bool GetTix(CNerStream& s, DWORD& eErr, CStringW& sErr) {
        if (!s.GetTixObjectPrefix("SideOptions", eErr, sErr))
            return false;
        for (;;) {
            CStringA token;
            bool quoted = false;
            if (!s.GetTixToken(token, quoted, eErr, sErr))
                return false;
            // Checked before the names are compared, so a quoted "</SideOptions>" or "Name" is an
            // error, not an end mark or a key.
            if (quoted) {
                eErr = 6;
                sErr = u"string where token expected";
                return false;
            }
            bool ok = true;
            if (token == "</SideOptions>")
                return true;
            // PutTix writes only "Conn"; "Dir" is read into the same connection, so if both occur
            // they are read into it in turn.
            if (token == "Conn" || token == "Dir")
                ok = m_Eff_Conn.GetTix(s, eErr, sErr);
            else if (token == "AcctKey")
                ok = s.GetTixStringA(m_sAcctKeyA, eErr, sErr);
            else if (token == "AcctUrl")
                ok = s.GetTixStringW(m_sAcctUrl, eErr, sErr);
            else if (token == "Name")
                ok = s.GetTixStringW(m_sBmkName, eErr, sErr);
            else
                ok = s.SkipTixValue(token.GetString(), eErr, sErr);
            if (!ok)
                return false;
        }
    }
};

} // namespace NER

using NER::KrFolderCoords;
