// The folder, file and transfer operations of Amazon Cloud Drive over the request layer and the
// node cache. Paths are the layer's ("/a/b", "" or "/" the root).
//
// A move onto an existing item never loses it: the item is renamed aside first, the source is
// renamed and moved, and only then is the aside item trashed; when the move fails it gets its
// name back. A download is hashed as it is read and fails with kind 4 when its MD5 is not the
// one the listing gave. A new file whose name the service already knows (a node the cache had
// not seen) is put into the cache and answered with kind 12, so the caller uploads again as a
// replacement.
//
// Threads: as AcdClient.
#pragma once

#include "krfilesys/amazoncd/AcdCache.h"

namespace NER {

struct AcdFs {
    AcdClient& c;
    AcdCache& cache;

    bool GetInfo(const CStringW& sPath, NerFileInfo& fi, DWORD& eErr, CStringW& sErr);
    bool ListDir(const CStringW& sPath, CNerList<NerFileInfo>& items, DWORD& eErr, CStringW& sErr);
    bool Move(bool bFolder, const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr);
    bool DeleteFile(const CStringW& sPath, DWORD& eErr, CStringW& sErr);
    bool MakeFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr);
    bool DeleteFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr);
    // The whole file in one request: a new node, or a new version of an existing one.
    bool Upload(const CStringW& sPath, const CStringA& sData, DWORD& eErr, CStringW& sErr);
    bool Download(const CStringW& sPath, CStringA& sData, DWORD& eErr, CStringW& sErr);
};

} // namespace NER
