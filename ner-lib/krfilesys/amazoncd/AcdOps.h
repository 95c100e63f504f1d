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
#include "krfilesys/core/KrHashWorker.h"
#include "portable/formats/ner-crypt.h"

namespace NER {

// The one transfer an instance carries at a time.
struct AcdTransfer {
    NerHttpTxn txn;
    CStringW sCachePath, sParent; // an upload's target and its folder
    bool bReplace = false;
    CStringA sBoundary; // set while an upload's body is open
    LONGLONG nSize = 0, nDone = 0;
    CStringW sPath;     // a download's path, its listed MD5 and the hash of what came
    CStringA sWantMd5;
    KrPipedMd5 md5;
    bool bReceiving = false;
    NerHttpConnection* pFrom = nullptr; // the connection a download's body comes on
};

struct AcdFs {
    AcdClient& c;
    AcdCache& cache;
    AcdTransfer m_transfer{};

    bool GetInfo(const CStringW& sPath, NerFileInfo& fi, DWORD& eErr, CStringW& sErr);
    bool ListDir(const CStringW& sPath, CNerList<NerFileInfo>& items, DWORD& eErr, CStringW& sErr);
    bool Move(bool bFolder, const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr);
    bool DeleteFile(const CStringW& sPath, DWORD& eErr, CStringW& sErr);
    bool MakeFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr);
    bool DeleteFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr);
    // Streamed transfers on the content connection: an upload is one multipart request (a new
    // node, or a new version of an existing one) whose head goes at the open, the file's
    // pieces as they come and the closing delimiter at the close; a download is one GET whose
    // body the caller reads piece by piece, hashed on the way.
    bool OpenUpload(const CStringW& sPath, LONGLONG nSize, DWORD& eErr, CStringW& sErr);
    bool UploadBuf(const void* pData, DWORD nCount, DWORD& eErr, CStringW& sErr);
    bool CloseUpload(bool bCommit, DWORD& eErr, CStringW& sErr);
    bool OpenDownload(const CStringW& sPath, DWORD& eErr, CStringW& sErr);
    // nGot below nSize: the body ended (and its MD5 was checked).
    bool DownloadBuf(void* pBuffer, DWORD nSize, DWORD& nGot, DWORD& eErr, CStringW& sErr);
    bool CloseDownload(bool bComplete, DWORD& eErr, CStringW& sErr);
    // The same for a file held in memory.
    bool Upload(const CStringW& sPath, const CStringA& sData, DWORD& eErr, CStringW& sErr);
    bool Download(const CStringW& sPath, CStringA& sData, DWORD& eErr, CStringW& sErr);
    // The transfer abandoned: its request and the content connection dropped.
    void DropTransfer();
};

} // namespace NER
