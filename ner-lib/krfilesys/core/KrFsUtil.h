// Folder and file utilities written once against the KrFileSys interface, for the sync engine,
// the folder monitor and the wrappers: making a folder with its missing parents, deleting or
// emptying a folder tree, reading and writing a file through a buffer over the streaming
// transfers, comparing the bodies of two files on two file systems, a small self-test of a
// file system, the oldest modification time in a tree, and the suffixes of the layer's
// temporary and lock files.
//
// Paths are relative to the file system's root and begin with "/". Every call returns true on
// success and otherwise leaves the failing operation's code in eErr and its text in sErr, with
// the context texts quoted below in front.
//
// Links: KrDeleteFolderTree and KrEmptyFolder never descend into a link. A link (to a folder or
// to anything else) is removed with DeleteLink and its target is left as it is; the tree's own
// folders are told from links by GetInfo, which describes a link itself.
//
// Threads: the calls run on the caller's thread and use the given file systems for their whole
// duration (a download per file system in KrCompareFileBodies, an upload in KrTestFileSys);
// nothing else may use those file systems meanwhile.
#pragma once

#include <memory>

#include "krfilesys/core/KrFileSys.h"

namespace NER {

// A buffer over one streaming transfer of a file system: a download (reading) or an upload.
struct KrBufferedStream {
    std::unique_ptr<BYTE[]> m_pBuffer;
    DWORD m_nCapacity = 0;
    DWORD m_nCount = 0;    // bytes in the buffer (downloads)
    DWORD m_nPosition = 0; // next byte to hand out (downloads) or to fill (uploads)
    bool m_bReading = false;
    bool m_bEnd = false; // a download returned no more bytes
    ULONGLONG m_nTotal = 0;
    DWORD m_nMarker = 0xFFFFFFFF;

    // Allocates again only when the size changes; false when there is no memory for it.
    bool Resize(DWORD nCapacity);
};

// Creates the folder and every missing parent. bRemoveFile: a file in the way of a folder is
// deleted (once) and the folder made in its place; otherwise that is a failure naming it. A
// path shorter than two characters or not beginning with "/" is refused with "not absolute path
// specified" and no code.
bool KrMakeFolderPath(KrFileSys* pFS, const CStringW& sPath, bool bRemoveFile, DWORD& eErr, CStringW& sErr);

// Deletes a file, a link or a whole folder tree. Each item deleted, or that cannot be, is one
// message to the sink (level 2) when a sink is given; an item that cannot be deleted does not
// stop the walk, nor does the folder itself. False when the top cannot be described, a folder
// cannot be listed, or a subtree fails.
bool KrDeleteFolderTree(KrFileSys* pFS, const CStringW& sPath, ICopyProgress* pSink, DWORD& eErr,
                        CStringW& sErr);
// Deletes everything inside the folder and keeps the folder.
bool KrEmptyFolder(KrFileSys* pFS, const CStringW& sPath, ICopyProgress* pSink, DWORD& eErr, CStringW& sErr);
// Lowers nOldest to the oldest non-zero modification time in the tree (links are not entered).
bool KrGetOldestModTime(const CStringW& sPath, KrFileSys* pFS, DWORD& nOldest, CStringW& sErr);

// Buffered reading of a download: the buffer holds the file system's preferred transfer size,
// at least 32768 bytes. nRead 0 (or bEnd) is the end of the file. The caller closes the
// download (CloseDownload) when done.
bool KrOpenBufferedDownload(KrFileSys* pFS, const CStringW& sPath, ULONGLONG nLength,
                            KrBufferedStream& stream, DWORD& eErr, CStringW& sErr);
bool KrReadBuffered(KrFileSys* pFS, KrBufferedStream& stream, void* pDest, DWORD nCount, DWORD& nRead,
                    DWORD& eErr, CStringW& sErr);
bool KrReadBufferedChar(KrFileSys* pFS, KrBufferedStream& stream, BYTE& byte, bool& bEnd, DWORD& eErr,
                        CStringW& sErr);
// Buffered writing of an upload: full buffers go out as they fill; a count of 0 flushes what is
// held (an empty buffer is sent as a zero-length piece). The caller closes the upload.
bool KrOpenBufferedUpload(KrFileSys* pFS, const CStringW& sPath, ULONGLONG nLength, KrBufferedStream& stream,
                          DWORD& eErr, CStringW& sErr);
bool KrWriteBuffered(KrFileSys* pFS, KrBufferedStream& stream, const void* pSource, DWORD nCount, DWORD& eErr,
                     CStringW& sErr);

// True when the comparison could be made; bSame tells the answer. Different bodies leave
// "differ at pos N" in sErr (a body that is only longer leaves sErr alone). The opens are tried
// up to 19 times (codes 4 and 12; code 8 once more through a snapshot where the connection
// copies locked files). The sink is asked every 32768 bytes whether to go on.
bool KrCompareFileBodies(KrFileSys* pFS1, KrFileSys* pFS2, const CStringW& sPath1, const CStringW& sPath2,
                         ULONGLONG nLength1, ULONGLONG nLength2, bool& bSame, ICopyProgress* pSink,
                         DWORD& eErr, CStringW& sErr);
// Writes a small file at the root, dates it three days back, reads the date back and deletes it.
bool KrTestFileSys(KrFileSys* pFS, DWORD& eErr, CStringW& sErr);

// The suffix of a temporary file for the path: the store's own (string property 3), else the
// path's extension with its dot, else ".tmp".
CStringW KrGetTempSuffix(const CStringW& sPath, KrFileSys* pFS);
// The store's own suffix, else ".krl".
CStringW KrGetLockFileSuffix(KrFileSys* pFS);
CStringW KrGetTempSuffixOr(KrFileSys* pFS, const CStringW& sDefault);

// A fresh temporary name for a file that will become sDst: its folder, "/", 32 hexadecimal
// digits that no other call gives (NerUniqueNameHex), and KrGetTempSuffix of sDst.
CStringW KrMakeStoreTempName(KrFileSys* pFS, const CStringW& sDst);
// Puts the complete temporary file under its name: MoveFile, and on a store whose MoveFile
// refuses an existing target (code 20), DeleteFile of the old file and MoveFile once more. The
// old file goes only after its replacement is complete. On failure the temporary file is removed
// while the old file is still there (unless bKeepTemp: a resumable copy keeps it), and kept when
// it is the only copy left.
bool KrMoveTempIntoPlace(KrFileSys* pFS, const CStringW& sTemp, const CStringW& sDst, DWORD& eErr,
                         CStringW& sErr, bool bKeepTemp = false);

} // namespace NER

using NER::KrBufferedStream;
using NER::KrCompareFileBodies;
using NER::KrDeleteFolderTree;
using NER::KrEmptyFolder;
using NER::KrGetLockFileSuffix;
using NER::KrGetOldestModTime;
using NER::KrGetTempSuffix;
using NER::KrGetTempSuffixOr;
using NER::KrMakeFolderPath;
using NER::KrMakeStoreTempName;
using NER::KrMoveTempIntoPlace;
using NER::KrOpenBufferedDownload;
using NER::KrOpenBufferedUpload;
using NER::KrReadBuffered;
using NER::KrReadBufferedChar;
using NER::KrTestFileSys;
using NER::KrWriteBuffered;
