// CExpatParserT<T>: the thin wrapper over the Expat XML parser on which the XML readers of the
// cloud and WebDAV backends, the WebDAV server and the UPnP client are built. T is the reader
// class that derives from it and supplies three hooks:
//     void OnStartElement(const char* name, const char** attributes);
//     void OnEndElement(const char* name);
//     void OnText(const CStringA& text);
// The text of an element reaches OnText whole, when the next tag begins or ends, while the
// element path still names the element the text belongs to.
//
// A new wrapper has mode 1 and no parser yet; Create makes the parser with namespace processing
// (namespace separator "!") and the reader as its user data; a non-zero mode strips the
// namespace from every element name the hooks and the path see. Destroy frees the parser, sets
// the mode to 0 and empties the element path. The destructor runs Destroy, so a parser never
// outlives its wrapper.
//
// Replies come from peers: a document that declares an entity is refused (no entity is ever
// expanded, so no reply can grow in memory or name a file to read), and external entities
// are never loaded.
//
// Threads: one wrapper belongs to one reader on one thread.
#pragma once

#include <expat.h>

#include <cstdint>
#include <cstring>

#include "portable/base/ner-string.h"
#include "portable/collections/ner-list.h"

namespace NER {

template <class T>
class CExpatParserT {
public:
    CExpatParserT() : m_lstPath(10) {}
    ~CExpatParserT() { Destroy(); }
    CExpatParserT(const CExpatParserT&) = delete;
    CExpatParserT& operator=(const CExpatParserT&) = delete;

    // Makes the parser when there is none, stores the mode and installs the handlers; false
    // when Expat cannot make one.
    bool Create(int32_t nMode) {
        if (m_parser == nullptr) {
            m_parser = XML_ParserCreateNS(nullptr, '!');
            if (m_parser == nullptr)
                return false;
        }
        m_nMode = nMode;
        InstallHandlers();
        return true;
    }

    void Destroy() {
        if (m_parser != nullptr) {
            XML_ParserFree(m_parser);
            m_parser = nullptr;
        }
        m_nMode = 0;
        m_lstPath.RemoveAll();
        m_sText.Empty();
        m_bInDocument = false;
    }

    // Feeds the whole text. With bFinal the document ends and the parser is made ready for the
    // next one (same mode); a document may come in several pieces. False with "XML Parser error %d at line %d
    // col %d" in sErr.
    bool Parse(const CStringA& sData, CStringW& sErr, bool bFinal) {
        if (m_parser == nullptr) {
            sErr = u"CExpatParserT: Not initialized";
            return false;
        }
        if (!m_bInDocument)
            m_lstPath.RemoveAll();
        m_bInDocument = !bFinal;
        const bool ok = XML_Parse(m_parser, sData.GetString(), static_cast<int>(sData.GetLength()),
                                  bFinal ? 1 : 0) == XML_STATUS_OK;
        if (!ok)
            sErr = GetErrorText();
        if (bFinal) {
            XML_ParserReset(m_parser, nullptr);
            m_sText.Empty();
            Create(m_nMode);
        }
        return ok;
    }

    CStringW GetErrorText() const {
        if (m_parser == nullptr)
            return CStringW(u"CExpatParserT: Not initialized");
        CStringW s;
        s.Format(u"XML Parser error %d at line %d col %d", static_cast<int>(XML_GetErrorCode(m_parser)),
                 static_cast<int>(XML_GetCurrentLineNumber(m_parser)),
                 static_cast<int>(XML_GetCurrentColumnNumber(m_parser)));
        return s;
    }

    // True when the names of the pattern ("a/b/c") equal the innermost open elements, compared
    // from the innermost outwards without regard to case.
    bool MatchPath(const char* pszPattern) const {
        CStringA pattern(pszPattern);
        POSITION pos = m_lstPath.GetTailPosition();
        int end = pattern.GetLength();
        while (end >= 0) {
            int start = end - 1;
            while (start >= 0 && pattern[start] != '/')
                --start;
            const CStringA name = pattern.Mid(start + 1, end - start - 1);
            if (pos == nullptr)
                return false;
            const CStringA& open = m_lstPath.GetPrev(pos);
            if (open.CompareNoCase(name.GetString()) != 0)
                return false;
            if (start < 0)
                return true;
            end = start;
        }
        return true;
    }

    // True when any open element has this name (case ignored).
    bool IsOnPath(const char* pszName) const {
        for (POSITION pos = m_lstPath.GetHeadPosition(); pos != nullptr;) {
            if (m_lstPath.GetNext(pos).CompareNoCase(pszName) == 0)
                return true;
        }
        return false;
    }

    // The open element names joined with "/".
    CStringW GetCurrentPath() const {
        CStringA joined;
        for (POSITION pos = m_lstPath.GetHeadPosition(); pos != nullptr;) {
            if (!joined.IsEmpty())
                joined += "/";
            joined += m_lstPath.GetNext(pos);
        }
        return CStringW(joined);
    }

    int32_t GetMode() const { return m_nMode; }
    XML_Parser GetParser() const { return m_parser; }
    const CNerList<CStringA>& GetPath() const { return m_lstPath; }
    const CStringA& GetPendingText() const { return m_sText; }

protected:
    int32_t m_nMode = 1;
    XML_Parser m_parser = nullptr;
    // The names of the open elements, outermost first.
    CNerList<CStringA> m_lstPath;
    // Character data received since the last tag.
    CStringA m_sText;

private:
    bool m_bInDocument = false; // a document was begun by a Parse without bFinal

    void InstallHandlers() {
        XML_SetUserData(m_parser, static_cast<T*>(this));
        XML_SetElementHandler(m_parser, &CExpatParserT::StartElementHandler,
                              &CExpatParserT::EndElementHandler);
        XML_SetCharacterDataHandler(m_parser, &CExpatParserT::CharacterDataHandler);
        XML_SetEntityDeclHandler(m_parser, &CExpatParserT::EntityDeclHandler);
        XML_SetParamEntityParsing(m_parser, XML_PARAM_ENTITY_PARSING_NEVER);
    }

    const char* StripName(const char* name) const {
        if (m_nMode != 0) {
            const char* bang = std::strchr(name, '!');
            if (bang != nullptr)
                return bang + 1;
        }
        return name;
    }

    void FlushText() {
        if (m_sText.IsEmpty())
            return;
        const CStringA text = m_sText;
        m_sText.Empty();
        static_cast<T*>(this)->OnText(text);
    }

    static void XMLCALL StartElementHandler(void* pUser, const XML_Char* name, const XML_Char** attributes) {
        if (pUser == nullptr)
            return;
        auto* self = static_cast<CExpatParserT*>(static_cast<T*>(pUser));
        const char* local = self->StripName(name);
        self->FlushText();
        self->m_lstPath.AddTail(CStringA(local));
        static_cast<T*>(pUser)->OnStartElement(local, attributes);
    }

    static void XMLCALL EndElementHandler(void* pUser, const XML_Char* name) {
        if (pUser == nullptr)
            return;
        auto* self = static_cast<CExpatParserT*>(static_cast<T*>(pUser));
        const char* local = self->StripName(name);
        self->FlushText();
        static_cast<T*>(pUser)->OnEndElement(local);
        if (!self->m_lstPath.IsEmpty())
            self->m_lstPath.RemoveTail();
    }

    static void XMLCALL CharacterDataHandler(void* pUser, const XML_Char* s, int len) {
        if (pUser == nullptr)
            return;
        auto* self = static_cast<CExpatParserT*>(static_cast<T*>(pUser));
        self->m_sText.Append(s, len);
    }

    static void XMLCALL EntityDeclHandler(void* pUser, const XML_Char*, int, const XML_Char*, int,
                                          const XML_Char*, const XML_Char*, const XML_Char*,
                                          const XML_Char*) {
        if (pUser == nullptr)
            return;
        auto* self = static_cast<CExpatParserT*>(static_cast<T*>(pUser));
        XML_StopParser(self->m_parser, XML_FALSE);
    }
};

} // namespace NER

using NER::CExpatParserT;
