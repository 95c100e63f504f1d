// CExpatParserT<T>: the thin wrapper over the Expat XML parser on which the XML readers of the
// cloud and WebDAV backends, the WebDAV server and the UPnP client are built. T is the reader
// class that derives from it and supplies the hooks of the elements and texts.
//
// A new wrapper has mode 1 and no parser yet; Create makes the parser with namespace processing
// (namespace separator "!") and the reader as its user data; Destroy frees it, sets the mode to 0
// and empties the element path. The destructor runs Destroy, so a parser never outlives its
// wrapper.
//
// Threads: one wrapper belongs to one reader on one thread.
#pragma once

#include <expat.h>

#include <cstdint>

#include "portable/collections/ner-list.h"
#include "portable/base/ner-string.h"

namespace NER {

template <class T>
class CExpatParserT {
public:
    CExpatParserT() : m_lstPath(10) {}
    ~CExpatParserT() { Destroy(); }
    CExpatParserT(const CExpatParserT&) = delete;
    CExpatParserT& operator=(const CExpatParserT&) = delete;

    // Makes the parser when there is none and stores the mode; false when Expat cannot make one.
    bool Create(int32_t nMode) {
        if (m_parser == nullptr) {
            m_parser = XML_ParserCreateNS(nullptr, '!');
            if (m_parser == nullptr)
                return false;
            XML_SetUserData(m_parser, static_cast<T*>(this));
        }
        m_nMode = nMode;
        return true;
    }

    void Destroy() {
        if (m_parser != nullptr) {
            XML_ParserFree(m_parser);
            m_parser = nullptr;
        }
        m_nMode = 0;
        m_lstPath.RemoveAll();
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
};

} // namespace NER

using NER::CExpatParserT;
