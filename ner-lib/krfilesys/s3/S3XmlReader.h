// S3XmlReader: the reader of the S3 service's XML replies: bucket lists, one level of a
// bucket's folders and objects (Contents and CommonPrefixes), the start of a multipart upload,
// the copy of a part, and error documents.
//
// Listed names are relative to the listed folder; every name that reaches the list passed
// KrCheckListedName, so a key such as "a/../b", "a//b" or one outside the listed prefix never
// becomes a path: it is left out with a warning. Folder marker objects (keys ending in "/"),
// the marker key of a continuation page and duplicates are left out too.
//
// Threads: one reader on one thread.
#pragma once

#include "portable/base/ner-string.h"
#include "portable/collections/ner-list.h"
#include "portable/formats/ner-expat.h"
#include "portable/system/ner-copyprogress.h"
#include "portable/system/ner-fileinfo.h"
#include "platform/types.h"

namespace NER {

// The item flag of a bucket in listings, and the flag of the account root (no files there).
constexpr DWORD kS3FolderFlagNoFiles = 1;
constexpr DWORD kS3FolderFlagBucket = 8;

class S3XmlReader : public CExpatParserT<S3XmlReader> {
public:
    explicit S3XmlReader(ICopyProgress* pProgress);

    // Parses one whole reply into the list. sFolderPath is the listed folder with its bucket
    // first ("b/a"); sPath the listing's path for the warnings. A document Expat refuses fails
    // with code 9; the items read before stay in the list.
    bool ReadList(const CStringA& sBody, CNerList<NerFileInfo>& list, const CStringW& sBucket,
                  const CStringW& sFolderPath, const CStringW& sPath, DWORD& eErr, CStringW& sErr);

    void OnStartElement(const char*, const char**) {}
    void OnEndElement(const char* name);
    void OnText(const CStringA& text);

    bool m_bTruncated = false;
    CStringA m_sMarker; // the page's marker, set by the caller before a continuation page
    CStringA m_sNextMarker;
    bool m_bError = false;
    CStringA m_sErrorCode;
    CStringA m_sErrorMessage;
    CStringA m_sUploadId;
    CStringA m_sCopyPartETag;
    // Listed names refused by KrCheckListedName, and records left out as incomplete: the listed
    // folder held keys all the same.
    int m_nLeftOut = 0;

private:
    bool DecodeItemName(const CStringA& key);
    void AddItem(const char16_t* pszWarning);
    void SkipRecord(const char16_t* pszWhat);

    CNerList<NerFileInfo>* m_pList = nullptr;
    ICopyProgress* m_pProgress;
    NerFileInfo m_fi;
    CStringW m_sBucket;
    CStringW m_sFolderPath;
    CStringW m_sPath;
    bool m_bColl = false;
    bool m_bSize = false;
    bool m_bTime = false;
    bool m_bErr = false;
};

} // namespace NER

using NER::S3XmlReader;
