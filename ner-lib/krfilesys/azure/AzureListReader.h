// AzureListReader: the reader of the blob service's XML replies: the account's containers, the
// blobs below a folder (listed without a delimiter, so deeper names fold into the folder's
// first-level sub-folders, each once) and error documents.
//
// Every name that reaches the list passed KrCheckListedName, so a blob such as "f/../x",
// "f/./y" or "f//z" never becomes a path: it is left out with a warning. The folder's own
// marker, the marker blob of a continuation page and blobs without a size or a time are left
// out too.
//
// Threads: one reader on one thread.
#pragma once

#include "portable/base/ner-string.h"
#include "portable/collections/ner-list.h"
#include "portable/formats/ner-expat.h"
#include "portable/system/ner-copyprogress.h"
#include "portable/system/ner-fileinfo.h"
#include "platform/types.h"

#include <string>
#include <unordered_set>

namespace NER {

// The item flag of the account root (no files there).
constexpr DWORD kAzureFolderFlagNoFiles = 1;

// Base64 Content-MD5 to upper-case hexadecimal; an empty value gives an empty checksum. Code 6
// and "failed to decode Content-MD5 (%S)" for a value that is no Base64.
bool AzureDecodeContentMd5(const CStringA& sValue, CStringA& sChecksum, DWORD& eErr, CStringW& sErr);

class AzureListReader : public CExpatParserT<AzureListReader> {
public:
    explicit AzureListReader(ICopyProgress* pProgress = nullptr);

    // Reads one listing page into the list. sFolderPath: the listed folder with its container
    // first ("c/f"). A document Expat refuses fails with code 9.
    bool ParseReply(const CStringA& sBody, CNerList<NerFileInfo>& list, const CStringW& sContainer,
                    const CStringW& sFolderPath, DWORD& eErr, CStringW& sErr);

    void OnStartElement(const char*, const char**) {}
    void OnEndElement(const char* name);
    void OnText(const CStringA& text);

    bool m_bTruncated = false;
    CStringA m_sMarker; // the page's marker, set by the caller before a continuation page
    CStringA m_sNextMarker;
    bool m_bError = false;
    CStringA m_sErrorCode;
    CStringA m_sErrorMessage;

private:
    void Append();
    void Skip(const CStringW& sWhy);

    CNerList<NerFileInfo>* m_pList = nullptr;
    ICopyProgress* m_pProgress;
    NerFileInfo m_fi;
    CStringW m_sContainer;
    CStringW m_sFolderPath;
    CStringW m_sPrefix; // the folder path without its container
    // The names this reader put in the list, files and folders apart, so that a name a page
    // repeats is found without walking the whole list (a container of a million blobs).
    std::unordered_set<std::u16string> m_listed[2];
    bool m_bTime = false;
    bool m_bSize = false;
    bool m_bColl = false;
    bool m_bErr = false;
};

} // namespace NER

using NER::AzureListReader;
