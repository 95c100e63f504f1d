// The readers of the Azure Files service's XML replies: a directory page (files with their
// sizes, directories, the next marker), a page of the account's shares and an error reply.
// They walk the text once with the markup tokenizer of the streams (ner-html.h), build no tree
// and decode no entities but "&amp;" in listed names. Element names compare without case; an
// expected element is found at any depth inside its parent; the end of the text is accepted
// only once the top element is closed (else kind 19), a tokenizer failure is kind 6.
//
// The readers judge no names beyond the empty ones: the backend passes every listed name
// through KrCheckListedName before it becomes a path.
//
// Threads: one reader on one thread.
#pragma once

#include "portable/base/ner-string.h"
#include "portable/collections/ner-list.h"
#include "portable/formats/ner-stream.h"
#include "portable/system/ner-fileinfo.h"
#include "platform/types.h"

namespace NER {

// One page of a listing: its entries and the marker of the next page (empty on the last).
struct AzureFileListPage {
    CNerList<NerFileInfo> m_items;
    CStringW m_sNextMarker;
};

// The Code and the first line of the Message of an error reply.
struct AzureFileErrorPair {
    CStringW m_sCode;
    CStringW m_sMessage;
};

// EnumerationResults/Entries/File (Name, Properties/Content-Length) and Directory (Name), and
// NextMarker. An empty name fails with "empty file name" or "empty directory name", a size that
// is no number with "parsing file size: ...", both kind 6.
bool AzureFileListReader(AzureFileListPage& page, CNerStream& in, DWORD& eErr, CStringW& sErr);
// EnumerationResults/Shares/Share/Name (one byte a character) and NextMarker; each share is a
// folder entry appended to the page.
bool AzureShareListReader(AzureFileListPage& page, CNerStream& in, DWORD& eErr, CStringW& sErr);
// Error/Code and the first line of Error/Message, trimmed.
bool AzureFileErrorReader(AzureFileErrorPair& pair, CNerStream& in, DWORD& eErr, CStringW& sErr);

// The same over a reply body held in memory.
bool AzureFileReadListBody(const CStringA& sBody, AzureFileListPage& page, bool bShares, DWORD& eErr,
                           CStringW& sErr);
bool AzureFileReadErrorBody(const CStringA& sBody, AzureFileErrorPair& pair, DWORD& eErr, CStringW& sErr);

} // namespace NER

using NER::AzureFileErrorPair;
using NER::AzureFileListPage;
