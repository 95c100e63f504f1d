// OneFile_FileSys: connection and the container, listing and information, the namespace
// operations, and files by handle and by transfer.
#include "krfilesys/wrap/OneFileFileSys.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <new>

#include "krfilesys/core/KrUrl.h"
#include "portable/base/ner-base.h"
#include "portable/formats/ner-crypt.h"
#include "portable/formats/ner-stream-layers.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

constexpr const char16_t* kPrefix = u"onefile://";

// Returns false in every case, so that a failing method can fill both error outputs and leave in
// one statement, as in "return Fail(...)".
bool Fail(DWORD code, const CStringW& text, DWORD& eErr, CStringW& sErr) {
    eErr = code;
    sErr = text;
    return false;
}

// Seconds since 1970 cut to the 32 bits in which the node records keep their times.
DWORD Now() {
    return static_cast<DWORD>(std::time(nullptr));
}

// The last component of a full path inside the container.
CStringW LastName(const CStringW& sFull) {
    // "/docs/a.txt" has its last slash at 5, so Mid(6) gives "a.txt". Without a slash ReverseFind
    // gives -1, the start becomes 0 and the whole string is the name.
    return sFull.Mid(sFull.ReverseFind(u'/') + 1);
}

// "/docs/a.txt" gives "/docs". An item directly below the root, such as "/a.txt", has its slash at
// 0 and gives the empty string, as does a path without any slash.
CStringW ParentOf(const CStringW& sFull) {
    const int slash = sFull.ReverseFind(u'/');
    return slash <= 0 ? CStringW() : sFull.Left(slash);
}

// Shared by the methods that let a body grow. They all refuse with >=, so a body stays strictly
// shorter than kOneFileMaxBody.
bool TooLong(DWORD& eErr, CStringW& sErr) {
    return Fail(6, u"File too long for One File FS", eErr, sErr);
}

} // namespace

// Disconnect brings the fields to their unconnected state. No save can start here, because m_pRoot
// is still null and Disconnect flushes only when there is a tree. The call is qualified, since a
// virtual call from a constructor would not reach a derived class anyway.
OneFile_FileSys::OneFile_FileSys() : m_openFiles(17, 0.75f, 0.25f, 2.25f, 10) {
    OneFile_FileSys::Disconnect();
}

// Disconnect makes the last attempt to save a changed tree, so the connection data and container
// path must still be intact at this point.
OneFile_FileSys::~OneFile_FileSys() {
    OneFile_FileSys::Disconnect();
    m_openFiles.RemoveAll();
}

// The caller owns the new object. When there is no memory for it the result is null, not an
// exception.
KrFileSys* OneFile_FileSys::NewInstance() {
    return new (std::nothrow) OneFile_FileSys();
}

// --- properties and options ---------------------------------------------------------------------

bool OneFile_FileSys::GetFSpropBool(int id) {
    switch (id) {
    case kKrPropBlockOps:
    case kKrPropLinks:
    case kKrPropCopyInside:
    case kKrPropMoveFolder:
    case kKrPropSetModTime:
    case 36:
    case kKrPropFolderModTimes:
    case kKrPropListsServers:
    case kKrPropNoTempFile:
    case kKrPropNeedsLogin:
    case 121:
        return true;
    default:
        return false;
    }
}

CStringW OneFile_FileSys::GetFsString(int id) {
    switch (id) {
    case kKrPropDisplayName:
        return u"One File";
    case kKrPropUrlPrefix:
        return kPrefix;
    default:
        return CStringW();
    }
}

int OneFile_FileSys::GetFSpropInt(int id) {
    return id == kKrPropTransferSize ? 32768 : 0;
}

// There are no options to set, so a call to this method or to SetOptionString is reported as a
// programming error and changes nothing.
void OneFile_FileSys::SetOptionBool(int, bool) {
    NerAssertReport("OneFileFileSys.cpp", __LINE__, 0, u"false", 0);
}

void OneFile_FileSys::SetOptionString(int, const CStringW&) {
    NerAssertReport("OneFileFileSys.cpp", __LINE__, 0, u"false", 0);
}

// --- connection and the container ---------------------------------------------------------------

bool OneFile_FileSys::Connect(const KrConnectInfo& conn, ICopyProgress* pProgress, DWORD& eErr,
                              CStringW& sErr) {
    // This has to come before m_Conn is replaced. Disconnect may still save the previous
    // container, and StreamPassword takes the password from m_Conn, so with the order reversed the
    // old container would be written with the new connection's password.
    OneFile_FileSys::Disconnect();
    m_Conn = conn;
    m_pProgress = pProgress;
    CStringW rest;
    CStringW container;
    if (NerStripPrefixNoCase(conn.m_sUrl, CStringW(kPrefix), rest)) {
        // The container's own path travels in the key-file field; without one the URL names it,
        // "|" standing for "/".
        container = conn.m_sPvtKeyPath;
        if (container.IsEmpty()) {
            const int slash = rest.FindChar(u'/');
            container = slash < 0 ? rest : rest.Left(slash);
            container.ReplaceChar(u'|', u'/');
        }
    } else if (conn.m_sUrl.StartsWith(u"file://")) {
        // A plain file URL names the container directly, with no "|" to translate and no folder
        // part inside the container.
        container = KrUrlToLocalPath(conn.m_sUrl);
    } else {
        return Fail(9, CStringW(u"Wrong OneFile URL: ") + conn.m_sUrl, eErr, sErr);
    }
    if (container.IsEmpty())
        return Fail(9, CStringW(u"Wrong OneFile URL: ") + conn.m_sUrl, eErr, sErr);
    const int slash = rest.FindChar(u'/');
    m_sRootUrlPrefix = CStringW(kPrefix) + (slash < 0 ? rest : rest.Left(slash));
    m_sRootDir = slash < 0 ? CStringW() : rest.Mid(slash);
    NerRemoveTrailingSlash(m_sRootDir);
    m_sRootText = CStringW(u"One File from: ") + container;
    // The path and the connected flag are set only after a successful load. On failure m_pRoot
    // stays null, so Full turns down later path operations.
    if (!LoadContainer(container, eErr, sErr))
        return false;
    m_sContainerPath = container;
    m_bConnected = true;
    return true;
}

void OneFile_FileSys::Disconnect() {
    // The save comes first, because it needs the tree, the container path and the connection's
    // password, and the lines below start to take these away. Disconnect has no way to return an
    // error, so a failed save is logged and shown to the user, and the tree is then dropped all
    // the same.
    if (m_bChanged && m_pRoot) {
        DWORD eErr = 0;
        CStringW sErr;
        if (!Flush(eErr, sErr)) {
            const CStringW text = CStringW(u"OneFile FS: cannot save ") + m_sContainerPath +
                                  u"; the changes of this connection are lost: " + sErr;
            NerMainLog().Printf(u"%s\n", text);
            Message(1, text);
        }
    }
    // The open-file records hold plain pointers into the tree, so they go before the nodes they
    // point to.
    m_openFiles.RemoveAll();
    m_pRoot.reset();
    m_bChanged = false;
    m_bUploading = false;
    m_upload.clear();
    m_sUploadPath.Empty();
    m_sContainerPath.Empty();
    KrFileSys::Disconnect();
}

// Without changes this succeeds at once and the container is not rewritten. Otherwise the whole
// tree is written again, however small the change was.
bool OneFile_FileSys::Flush(DWORD& eErr, CStringW& sErr) {
    if (!m_bChanged)
        return true;
    // The changed flag stays when the save fails, so the next flush tries again.
    return SaveContainer(m_sContainerPath, eErr, sErr);
}

// Used for loading and for saving alike, so that both turn the stored password into the same UTF-8
// bytes. Having no password is not an error: the result is empty and the stream is opened with
// that.
bool OneFile_FileSys::StreamPassword(CStringA& sPassword, DWORD& eErr, CStringW& sErr) const {
    sPassword.Empty();
    if (m_Conn.m_sPasswordEncryptedA.IsEmpty())
        return true;
    CStringW plain, why;
    if (!m_Conn.DecryptPassword(plain, why))
        return Fail(6, CStringW(u"Cannot read the password of the one file: ") + why, eErr, sErr);
    sPassword = NerWideToUtf8(plain);
    return true;
}

bool OneFile_FileSys::LoadContainer(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    // The old tree and the records pointing into it are given up before anything can fail, so a
    // failed load leaves no tree at all and not the previous one.
    m_openFiles.RemoveAll();
    m_pRoot.reset();
    CStringA password;
    if (!StreamPassword(password, eErr, sErr))
        return false;
    CNerStreamPtr stream;
    DWORD eOpen = 0;
    CStringW sOpen;
    if (!NerOpenReadStream(sPath, true, password, stream, eOpen, sOpen)) {
        // Only "not found" may lead to an empty tree. If another open error, such as a wrong
        // password or a denied access, were treated this way, the next save would replace an
        // existing container with an almost empty one. The changed flag stays false, so connecting
        // to a new path and leaving again creates no file.
        if (eOpen == kNerErrKindNotFound) {
            // A container that does not exist yet is an empty tree; the first save makes it.
            m_pRoot = OneFileNode::NewFolder(CStringW());
            m_bChanged = false;
            return true;
        }
        return Fail(eOpen, CStringW(u"Cannot open one file: ") + sPath + u": " + sOpen, eErr, sErr);
    }
    if (!ReadTree(*stream, eErr, sErr)) {
        // A tree that was read in part must not survive, or a later save could write the partial
        // content over the full container.
        m_pRoot.reset();
        sErr = CStringW(u"Cannot read one file: ") + sPath + u": " + sErr;
        return false;
    }
    m_bChanged = false;
    return true;
}

bool OneFile_FileSys::SaveContainer(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    CStringA password;
    if (!StreamPassword(password, eErr, sErr))
        return false;
    // The stream stack writes a temporary file beside the container and renames it into place
    // only at its close: until then, and after any failure, the old container stays whole.
    CNerStreamPtr stream;
    if (!NerOpenWriteStream(sPath, true, password, stream, eErr, sErr)) {
        sErr = CStringW(u"opening one file: ") + sErr;
        return false;
    }
    if (!WriteTree(*stream, eErr, sErr)) {
        sErr = CStringW(u"writing one file: ") + sErr;
        return false;
    }
    if (!stream->Close(eErr, sErr)) {
        sErr = CStringW(u"closing one file: ") + sErr;
        return false;
    }
    m_bChanged = false;
    return true;
}

bool OneFile_FileSys::ReadTree(CNerStream& stream, DWORD& eErr, CStringW& sErr) {
    // LoadContainer has already dropped the old tree. The check reports a caller that did not, and
    // the resets below keep the records and the tree consistent even then.
    if (m_pRoot)
        NerAssertReport("OneFileFileSys.cpp", __LINE__, 0, u"!m_pRoot", 0);
    m_openFiles.RemoveAll();
    m_pRoot.reset();
    return OneFileReadContent(stream, m_pRoot, eErr, sErr);
}

bool OneFile_FileSys::WriteTree(CNerStream& stream, DWORD& eErr, CStringW& sErr) {
    return OneFileWriteContent(stream, m_pRoot.get(), eErr, sErr);
}

bool OneFile_FileSys::ListServers(const KrConnectInfo& conn, CNerList<KrConnectInfo>& servers, ICopyProgress*,
                                  DWORD&, CStringW&) {
    servers.RemoveAll();
    KrConnectInfo entry = conn;
    CStringW named = conn.m_sPvtKeyPath;
    named.ReplaceChar(u'/', u'|');
    entry.m_sUrl = CStringW(kPrefix) + named;
    entry.m_sDisplayName = u"One File";
    entry.m_sComment = CStringW(u"From ") + conn.m_sPvtKeyPath;
    servers.AddTail(entry);
    return true;
}

// The folder is not looked up here, so a wrong one shows up at the first path operation. Full puts
// this text directly before paths that bring their own leading slash, and a slash left at the end
// would turn "/docs/" and "/a.txt" into "/docs//a.txt".
bool OneFile_FileSys::SetRootDir(const CStringW& sRootDir, DWORD&, CStringW&) {
    m_sRootDir = sRootDir;
    NerRemoveTrailingSlash(m_sRootDir);
    return true;
}

bool OneFile_FileSys::GetFreeDiskSpace(const CStringW&, LONGLONG& nFreeToCaller, LONGLONG& nTotal,
                                       LONGLONG& nFree, DWORD&, CStringW&) {
    // Fixed figures, not measurements: neither the disk that holds the container nor the size
    // limit of a body is consulted.
    nFreeToCaller = 1000000;
    nFree = 1000000;
    nTotal = 10000000;
    return true;
}

// --- paths ----------------------------------------------------------------------------------------

bool OneFile_FileSys::Full(const CStringW& sPath, CStringW& sFull, DWORD& eErr, CStringW& sErr) {
    sFull = m_sRootDir + sPath;
    if (m_bConnected && m_pRoot)
        return true;
    NerAssertReport("OneFileFileSys.cpp", __LINE__, 0, u"m_bConnected", 0);
    return Fail(6, u"OneFile FS is not connected", eErr, sErr);
}

// The node still belongs to the tree. The pointer is good until something destroys that node, so
// it must not be kept past a delete, a replacing move or a disconnect.
bool OneFile_FileSys::Find(const CStringW& sPath, OneFileNode*& node, CStringW& sFull, DWORD& eErr,
                           CStringW& sErr) {
    if (!Full(sPath, sFull, eErr, sErr))
        return false;
    node = OneFileFindNodeAtPath(m_pRoot.get(), sFull, eErr, sErr);
    return node != nullptr;
}

// Works on a copy of the record, so the note about m_sSi appears in listings and in GetInfo but
// does not get into the stored comment. An m_sSi of "x" shows as "[si:x]".
NerFileInfo OneFile_FileSys::Listed(const OneFileNode& node) {
    NerFileInfo info = node.m_info;
    if (!node.m_sSi.IsEmpty())
        info.m_sComment = CStringW(u"[si:") + NerUtf8ToWide(node.m_sSi) + u"]";
    return info;
}

// Takes ownership of a subtree that is already detached. Before the nodes go, each open-file
// record that points into the subtree is emptied, or a later read or write by handle would use
// freed memory. The map entries stay until CloseFile, and Handle reports an emptied one as not
// open.
void OneFile_FileSys::Destroy(std::unique_ptr<OneFileNode> node) {
    if (!node)
        return;
    for (POSITION pos = m_openFiles.GetStartPosition(); pos != nullptr;) {
        OneFileOpenFile& file = m_openFiles.GetNextValue(pos);
        if (file.m_pNode && node->Contains(file.m_pNode))
            file = OneFileOpenFile();
    }
    node.reset();
}

// --- listing and information ----------------------------------------------------------------------

bool OneFile_FileSys::ListDir(const CStringW& sPath, CNerList<NerFileInfo>& items, DWORD& eErr,
                              CStringW& sErr) {
    OneFileNode* node = nullptr;
    CStringW full;
    if (!Find(sPath, node, full, eErr, sErr))
        return false;
    // One level only. The entries are appended, so whatever the caller already had in the list
    // stays there.
    for (const auto& child : node->Children())
        items.AddTail(Listed(*child));
    return true;
}

bool OneFile_FileSys::GetInfo(const CStringW& sPath, NerFileInfo& info, DWORD& eErr, CStringW& sErr) {
    OneFileNode* node = nullptr;
    CStringW full;
    if (!Find(sPath, node, full, eErr, sErr))
        return false;
    info = Listed(*node);
    return true;
}

bool OneFile_FileSys::GetLinkInfo(const CStringW& sPath, CStringW& sTarget, bool& bMustDrillDown, DWORD& eErr,
                                  CStringW& sErr) {
    bMustDrillDown = false;
    OneFileNode* node = nullptr;
    CStringW full;
    if (!Find(sPath, node, full, eErr, sErr))
        return false;
    if (!node->m_info.m_bLink)
        return Fail(6, CStringW(u"Not a link: ") + sPath, eErr, sErr);
    // A link keeps its target as native path bytes in the body, written there by CreateLink, and
    // this is the reverse conversion.
    sTarget = NerPathFromNative(node->m_body.data(), static_cast<int>(node->m_body.size()));
    return true;
}

bool OneFile_FileSys::GetLinkTargetInfo(const CStringW& sPath, NerFileInfo& info, DWORD& eErr,
                                        CStringW& sErr) {
    CStringW target;
    bool drill = false;
    if (!GetLinkInfo(sPath, target, drill, eErr, sErr))
        return false;
    return GetInfo(target, info, eErr, sErr);
}

bool OneFile_FileSys::GetFileModTime(const CStringW& sPath, DWORD& nModTime, DWORD& nCreTime, DWORD& eErr,
                                     CStringW& sErr) {
    OneFileNode* node = nullptr;
    CStringW full;
    if (!Find(sPath, node, full, eErr, sErr))
        return false;
    nModTime = node->m_info.m_nModTime;
    nCreTime = node->m_info.m_nCreTime;
    return true;
}

bool OneFile_FileSys::GetFolderModTime(const CStringW& sPath, DWORD& nModTime, DWORD& nCreTime, DWORD& eErr,
                                       CStringW& sErr) {
    // Files and folders keep their times in the same node record, so the file version serves both.
    return GetFileModTime(sPath, nModTime, nCreTime, eErr, sErr);
}

bool OneFile_FileSys::SetFileModTime(const CStringW& sPath, DWORD nModTime, DWORD nCreTime, DWORD& eErr,
                                     CStringW& sErr) {
    OneFileNode* node = nullptr;
    CStringW full;
    if (!Find(sPath, node, full, eErr, sErr))
        return false;
    // Setting the times a node already has does not mark the tree as changed, which spares a
    // rewrite of the whole container.
    if (node->m_info.m_nModTime != nModTime || node->m_info.m_nCreTime != nCreTime) {
        node->m_info.m_nModTime = nModTime;
        node->m_info.m_nCreTime = nCreTime;
        m_bChanged = true;
    }
    return true;
}

bool OneFile_FileSys::SetFolderModTime(const CStringW& sPath, DWORD nModTime, DWORD nCreTime, DWORD& eErr,
                                       CStringW& sErr) {
    return SetFileModTime(sPath, nModTime, nCreTime, eErr, sErr);
}

bool OneFile_FileSys::SetAttributes(const CStringW& sPath, DWORD, DWORD& eErr, CStringW& sErr) {
    OneFileNode* node = nullptr;
    CStringW full;
    if (!Find(sPath, node, full, eErr, sErr))
        return false;
    m_bChanged = true;
    return true;
}

bool OneFile_FileSys::GetFileCheckSum(const CStringW& sPath, int kind, CStringA& sCheckSumA,
                                      ULONGLONG& nLength, DWORD& eErr, CStringW& sErr) {
    // Kind 0 is MD5, the one checksum offered. Other kinds are refused before the path is even
    // looked up.
    if (kind != 0)
        return Fail(6, u"OneFile_FileSys::GetFileCheckSum: non-MD5 checksum not implemented", eErr, sErr);
    OneFileNode* node = nullptr;
    CStringW full;
    if (!Find(sPath, node, full, eErr, sErr))
        return false;
    if (!node->IsPlainFile())
        return Fail(17, CStringW(u"file not found: ") + sPath, eErr, sErr);
    NerMd5Digest digest;
    CStringW why;
    if (!NerMd5(node->m_body.data(), static_cast<int>(node->m_body.size()), digest, why))
        return Fail(6, why, eErr, sErr);
    sCheckSumA = KrDigestText(digest.bytes);
    nLength = node->m_body.size();
    return true;
}

// --- namespace ------------------------------------------------------------------------------------

bool OneFile_FileSys::MakeFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    CStringW full;
    if (!Full(sPath, full, eErr, sErr))
        return false;
    // Cleared before the attempt, so that afterwards the flag tells whether this very call met an
    // existing folder.
    m_bCreatedAlready = false;
    std::unique_ptr<OneFileNode> node = OneFileNode::NewFolder(LastName(full));
    bool inserted = false;
    // A null result is an error. A node with inserted still false is the one that already holds
    // the name, and the new node was not used. An existing folder then counts as success, with
    // m_bCreatedAlready set and the tree left unmarked.
    OneFileNode* at = OneFileAddNodeAtPath(m_pRoot.get(), full, node, inserted, eErr, sErr);
    if (!at) {
        sErr = CStringW(u"Cannot create folder '") + full + u"': " + sErr;
        return false;
    }
    if (inserted) {
        m_bChanged = true;
        return true;
    }
    if (at->IsPlainFolder()) {
        m_bCreatedAlready = true;
        return true;
    }
    return Fail(6, CStringW(u"Cannot create folder, because a file took its name already: ") + full, eErr,
                sErr);
}

bool OneFile_FileSys::DeleteAny(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    OneFileNode* node = nullptr;
    CStringW full;
    if (!Find(sPath, node, full, eErr, sErr))
        return false;
    // Detach takes a node away from its parent, but the root belongs to m_pRoot itself and has to
    // exist for as long as the connection does.
    if (node == m_pRoot.get())
        return Fail(6, u"Cannot delete the root folder of One File FS", eErr, sErr);
    Destroy(node->Detach());
    m_bChanged = true;
    return true;
}

bool OneFile_FileSys::DeleteFile(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    return DeleteAny(sPath, eErr, sErr);
}

bool OneFile_FileSys::DeleteFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    // A folder delete takes an empty folder only: what arrived in it since the caller looked
    // must not go with it (KrDeleteFolderTree removes a tree item by item).
    OneFileNode* node = nullptr;
    CStringW full;
    if (!Find(sPath, node, full, eErr, sErr))
        return false;
    // A link to a folder passes this test, since deleting it removes just the link. The root
    // passes too and is refused by DeleteAny with its own message.
    if (node != m_pRoot.get() && node->m_info.m_bFolder && !node->m_info.m_bLink && !node->Children().empty())
        return Fail(kNerErrKindNotEmpty, CStringW(u"The folder is not empty: ") + full, eErr, sErr);
    return DeleteAny(sPath, eErr, sErr);
}

bool OneFile_FileSys::DeleteLink(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    return DeleteAny(sPath, eErr, sErr);
}

bool OneFile_FileSys::CreateLink(const CStringW& sPath, const CStringW& sTarget, DWORD& eErr,
                                 CStringW& sErr) {
    CStringW target = sTarget;
    CStringW rest;
    bool toFolder = false;
    // The prefixes are taken off in this order, so "dirlink:junction:/x" ends as "/x" with
    // toFolder set. "junction:/x" alone also ends as "/x", but toFolder stays false.
    if (NerStripPrefixNoCase(target, CStringW(u"dirlink:"), rest)) {
        target = rest;
        toFolder = true;
    }
    if (NerStripPrefixNoCase(target, CStringW(u"junction:"), rest))
        target = rest;
    CStringW full;
    if (!Full(sPath, full, eErr, sErr))
        return false;
    // The node goes in with nothing but its name. The link fields are filled in below through the
    // returned pointer, so a new link and an existing one that gets a new target take the same
    // path.
    auto node = std::make_unique<OneFileNode>();
    node->m_info.m_sName = LastName(full);
    bool inserted = false;
    OneFileNode* at = OneFileAddNodeAtPath(m_pRoot.get(), full, node, inserted, eErr, sErr);
    if (!at) {
        sErr = CStringW(u"Cannot create link '") + full + u"': " + sErr;
        return false;
    }
    if (!inserted && at->IsPlainFile())
        return Fail(6, CStringW(u"Cannot create link, because a file took its name already: ") + full, eErr,
                    sErr);
    if (!inserted && at->IsPlainFolder())
        return Fail(6, CStringW(u"Cannot create link, because a folder took its name already: ") + full, eErr,
                    sErr);
    // What gets here is either the new node or an existing one that is neither a plain file nor a
    // plain folder, and the latter is redirected in place. The size is shown as 0 although the
    // body holds the bytes of the target.
    at->m_info.m_bFolder = toFolder;
    at->m_info.m_bLink = true;
    at->m_info.m_bFile = false;
    at->m_info.m_nSize = 0;
    const CStringA bytes = NerPathToNative(target);
    at->m_body.assign(bytes.GetString(), static_cast<size_t>(bytes.GetLength()));
    m_bChanged = true;
    return true;
}

bool OneFile_FileSys::MoveFile(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) {
    return MoveOrCopy(sFrom, sTo, true, true, eErr, sErr);
}

bool OneFile_FileSys::MoveFolder(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) {
    return MoveOrCopy(sFrom, sTo, true, false, eErr, sErr);
}

bool OneFile_FileSys::CopyFileFs(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) {
    return MoveOrCopy(sFrom, sTo, false, true, eErr, sErr);
}

// Common body of the file move, folder move and file copy. The checks come before the first change
// to the tree, and what follows is one of three cases: the target is the source itself, the target
// exists and is overwritten in place, or the name is free and a node is inserted.
bool OneFile_FileSys::MoveOrCopy(const CStringW& sFrom, const CStringW& sTo, bool bMove, bool bFile,
                                 DWORD& eErr, CStringW& sErr) {
    OneFileNode* source = nullptr;
    CStringW fullFrom, fullTo;
    if (!Find(sFrom, source, fullFrom, eErr, sErr) || !Full(sTo, fullTo, eErr, sErr))
        return false;
    const NerFileInfo& kind = source->m_info;
    // A link is accepted both as a file and as a folder, so either kind of call can move it.
    if (bFile && !(kind.m_bFile || kind.m_bLink))
        return Fail(17, CStringW(u"file not found: ") + fullFrom, eErr, sErr);
    if (!bFile && !(kind.m_bFolder || kind.m_bLink))
        return Fail(17, CStringW(u"folder not found: ") + fullFrom, eErr, sErr);
    if (source == m_pRoot.get())
        return Fail(6, u"Cannot move or copy the root folder of One File FS", eErr, sErr);
    const CStringW parentPath = ParentOf(fullTo);
    const CStringW name = LastName(fullTo);
    OneFileNode* parent = OneFileFindNodeAtPath(m_pRoot.get(), parentPath, eErr, sErr);
    if (!parent) {
        // The lookup's own message is replaced only for "not found", so that the user sees it is
        // the destination that is missing. Other errors keep their text.
        if (eErr == 17)
            sErr = CStringW(u"Destination folder not found: ") + parentPath;
        return false;
    }
    // A folder moved below itself would leave the tree with nothing holding it.
    if (bMove && source->Contains(parent))
        return Fail(6, CStringW(u"Cannot move a folder into its own subtree: ") + fullTo, eErr, sErr);
    OneFileNode* existing = parent->FindChild(name);
    // The target name leads back to the source, so at most the spelling of the name changes. This
    // has to be settled before the replace branch, which on a move would destroy the very node it
    // had just filled.
    if (existing == source) {
        if (source->SetName(name))
            m_bChanged = true;
        return true;
    }
    if (existing) {
        if (!bFile)
            return Fail(6, CStringW(u"Cannot move a folder onto an existing item: ") + fullTo, eErr, sErr);
        // A folder has children a file record cannot hold.
        if (existing->IsPlainFolder() || !existing->Children().empty())
            return Fail(6, CStringW(u"Cannot replace a folder with a file: ") + fullTo, eErr, sErr);
        // The target node is kept and given new content, so handles open on it remain valid and
        // see the new body. The record copied from the source carries the source's name, hence the
        // next line.
        existing->m_info = source->m_info;
        existing->m_info.m_sName = name;
        existing->m_body = source->m_body;
        // Only a move hands over m_sSi. After a copy the overwritten node keeps its own value.
        if (bMove) {
            existing->m_sSi = source->m_sSi;
            Destroy(source->Detach());
        }
        m_bChanged = true;
        return true;
    }
    // Checked before the source is detached, so that a bad name is refused while the tree is still
    // untouched.
    if (!OneFileCheckName(name, eErr, sErr))
        return false;
    if (bMove) {
        // The old parent and name are noted while the source is still attached, because a refused
        // insert has to put it back. InsertChild takes the pointer by reference, so after a
        // failure moved still owns the node. The errors of the way back go into separate
        // variables, and the caller gets the reason for the first failure.
        OneFileNode* oldParent = source->Parent();
        const CStringW oldName = source->Name();
        std::unique_ptr<OneFileNode> moved = source->Detach();
        if (!parent->InsertChild(name, moved, eErr, sErr)) {
            DWORD eBack = 0;
            CStringW sBack;
            oldParent->InsertChild(oldName, moved, eBack, sBack);
            return false;
        }
    } else {
        // The copy takes the record and the body. Children and m_sSi are not carried over.
        auto copy = std::make_unique<OneFileNode>();
        copy->m_info = source->m_info;
        copy->m_body = source->m_body;
        if (!parent->InsertChild(name, copy, eErr, sErr))
            return false;
    }
    m_bChanged = true;
    return true;
}

// --- files by handle --------------------------------------------------------------------------------

bool OneFile_FileSys::Handle(DWORD64 h, OneFileOpenFile*& file, DWORD& eErr, CStringW& sErr) {
    auto* pair = m_openFiles.Lookup(h);
    if (pair && pair->m_value.m_pNode) {
        file = &pair->m_value;
        return true;
    }
    CStringW text;
    text.Format(u"OneFile FS: no file is open under handle %llu", h);
    return Fail(6, text, eErr, sErr);
}

bool OneFile_FileSys::OpenFile(DWORD64 h, const CStringW& sPath, DWORD openMode, DWORD& eErr,
                               CStringW& sErr) {
    CStringW full;
    if (!Full(sPath, full, eErr, sErr))
        return false;
    // Any one of these three flags means the file is made when it is missing and emptied when it
    // exists. Without them a missing file is an error and the body is left as it is.
    const bool writing = (openMode & (kKrOpenCreateNew | kKrOpenAlways | kKrOpenCreateAlways)) != 0;
    OneFileNode* node = OneFileFindNodeAtPath(m_pRoot.get(), full, eErr, sErr);
    if (!node) {
        if (!writing)
            return false;
        std::unique_ptr<OneFileNode> made = OneFileNode::NewFile(LastName(full));
        bool inserted = false;
        node = OneFileAddNodeAtPath(m_pRoot.get(), full, made, inserted, eErr, sErr);
        if (!node) {
            sErr = CStringW(u"Cannot create file '") + full + u"': " + sErr;
            return false;
        }
        node->m_info.m_nCreTime = Now();
        m_bChanged = true;
    }
    if (node->IsPlainFolder())
        return Fail(6, CStringW(u"Cannot open a folder as a file: ") + full, eErr, sErr);
    // Creates the record or takes over the one already under this handle, so opening a handle
    // again starts at position 0 on the new node.
    OneFileOpenFile& file = m_openFiles[h];
    file.m_pNode = node;
    file.m_nPosn = 0;
    if (writing) {
        m_bChanged = true;
        node->m_info.m_nModTime = Now();
        node->m_info.m_nSize = 0;
        node->m_body.clear();
    }
    // Handle 0 belongs to downloads. Its information is a snapshot taken at opening, which
    // GetInfoByHandle returns in place of the live record used for other handles.
    if (h == 0)
        m_TransferInfo = node->m_info;
    return true;
}

bool OneFile_FileSys::GetInfoByHandle(DWORD64 h, NerFileInfo& info, DWORD& eErr, CStringW& sErr) {
    OneFileOpenFile* file = nullptr;
    if (!Handle(h, file, eErr, sErr))
        return false;
    info = h == 0 ? m_TransferInfo : file->m_pNode->m_info;
    return true;
}

// An unknown handle is not an error, so closing twice does no harm. Before the record goes, the
// body is asked to give back the spare capacity that repeated writes may have built up.
bool OneFile_FileSys::CloseFile(DWORD64 h, DWORD&, CStringW&) {
    if (auto* pair = m_openFiles.Lookup(h)) {
        if (pair->m_value.m_pNode)
            pair->m_value.m_pNode->m_body.shrink_to_fit();
        m_openFiles.RemoveKey(h);
    }
    return true;
}

bool OneFile_FileSys::GetFilePosn(DWORD64 h, LONGLONG& nPosn, DWORD& eErr, CStringW& sErr) {
    OneFileOpenFile* file = nullptr;
    if (!Handle(h, file, eErr, sErr))
        return false;
    nPosn = file->m_nPosn;
    return true;
}

bool OneFile_FileSys::SetFilePosn(DWORD64 h, LONGLONG nPosn, DWORD& eErr, CStringW& sErr) {
    OneFileOpenFile* file = nullptr;
    if (!Handle(h, file, eErr, sErr))
        return false;
    // Positions past the end are allowed. A read there gets nothing, and a write fills the gap
    // with zeros.
    if (nPosn < 0)
        return Fail(6, u"OneFile FS: negative file position", eErr, sErr);
    file->m_nPosn = nPosn;
    return true;
}

bool OneFile_FileSys::ReadBuf(DWORD64 h, void* pBuffer, DWORD nCount, DWORD& nGot, DWORD& eErr,
                              CStringW& sErr) {
    nGot = 0;
    OneFileOpenFile* file = nullptr;
    if (!Handle(h, file, eErr, sErr))
        return false;
    const std::string& body = file->m_pNode->m_body;
    const auto length = static_cast<LONGLONG>(body.size());
    // At or past the end the call succeeds with nGot 0, which is how a caller sees the end of the
    // file. With a body of 100 bytes, the position at 90 and nCount 32, it copies 10 bytes and
    // moves to 100.
    if (file->m_nPosn < length) {
        nGot = static_cast<DWORD>(std::min<LONGLONG>(nCount, length - file->m_nPosn));
        std::memcpy(pBuffer, body.data() + file->m_nPosn, nGot);
        file->m_nPosn += nGot;
    }
    return true;
}

// Reads through ReadBuf, so the position advances as in a normal read. The result is the MD5 of
// the bytes actually read, in hex; the zeros behind them in the scratch buffer are not included.
bool OneFile_FileSys::ReadBufCrc(DWORD64 h, CStringA& sCrcA, DWORD nCount, DWORD& nGot, DWORD& eErr,
                                 CStringW& sErr) {
    std::string scratch(nCount, '\0');
    if (!ReadBuf(h, scratch.data(), nCount, nGot, eErr, sErr))
        return false;
    sCrcA = NerMd5Hex(scratch.data(), static_cast<int>(nGot));
    return true;
}

bool OneFile_FileSys::WriteBuf(DWORD64 h, const void* pData, DWORD nCount, DWORD& eErr, CStringW& sErr) {
    OneFileOpenFile* file = nullptr;
    if (!Handle(h, file, eErr, sErr))
        return false;
    // The count is compared with the room that is left, not added to the position, because
    // SetFilePosn accepts any value from 0 up and a sum could overflow. With 10 bytes of room a
    // write of 9 passes and one of 10 is refused.
    if (file->m_nPosn >= kOneFileMaxBody || static_cast<LONGLONG>(nCount) >= kOneFileMaxBody - file->m_nPosn)
        return TooLong(eErr, sErr);
    m_bChanged = true;
    OneFileNode& node = *file->m_pNode;
    const auto end = static_cast<size_t>(file->m_nPosn) + nCount;
    // The body grows when needed but does not shrink. With 10 bytes stored, 4 bytes written at
    // position 15 make end 19: bytes 10 to 14 become zeros and the data follows.
    if (end > node.m_body.size())
        node.m_body.resize(end, '\0');
    if (nCount > 0)
        std::memcpy(&node.m_body[static_cast<size_t>(file->m_nPosn)], pData, nCount);
    file->m_nPosn += nCount;
    node.m_info.m_nSize = static_cast<LONGLONG>(node.m_body.size());
    node.m_info.m_nModTime = Now();
    return true;
}

// Shortens the body or extends it with zeros. The positions of open handles are not moved, so one
// may end up past the new end, which ReadBuf and WriteBuf can deal with.
bool OneFile_FileSys::SetLength(OneFileNode& node, LONGLONG nLength, DWORD& eErr, CStringW& sErr) {
    if (nLength < 0)
        return Fail(6, u"OneFile FS: negative file length", eErr, sErr);
    if (nLength >= kOneFileMaxBody)
        return TooLong(eErr, sErr);
    if (static_cast<size_t>(nLength) != node.m_body.size()) {
        node.m_body.resize(static_cast<size_t>(nLength), '\0');
        node.m_body.shrink_to_fit();
        // The record follows the body, or listings would show a size the file no longer has.
        node.m_info.m_nSize = nLength;
        m_bChanged = true;
    }
    return true;
}

bool OneFile_FileSys::SetFileLength(DWORD64 h, LONGLONG nLength, DWORD& eErr, CStringW& sErr) {
    OneFileOpenFile* file = nullptr;
    if (!Handle(h, file, eErr, sErr))
        return false;
    return SetLength(*file->m_pNode, nLength, eErr, sErr);
}

bool OneFile_FileSys::SetFileLengthByName(const CStringW& sPath, LONGLONG nLength, DWORD, DWORD& eErr,
                                          CStringW& sErr) {
    OneFileNode* node = nullptr;
    CStringW full;
    if (!Find(sPath, node, full, eErr, sErr))
        return false;
    return SetLength(*node, nLength, eErr, sErr);
}

bool OneFile_FileSys::ReadFileToStr(const CStringW& sPath, CStringA& sText, DWORD& eErr, CStringW& sErr) {
    OneFileNode* node = nullptr;
    CStringW full;
    if (!Find(sPath, node, full, eErr, sErr))
        return false;
    sText = CStringA(node->m_body.data(), static_cast<int>(node->m_body.size()));
    return true;
}

bool OneFile_FileSys::WriteFileFromStr(const CStringW& sPath, const CStringA& sText, DWORD& eErr,
                                       CStringW& sErr) {
    CStringW full;
    if (!Full(sPath, full, eErr, sErr))
        return false;
    if (sText.GetLength() >= kOneFileMaxBody)
        return TooLong(eErr, sErr);
    bool made = false;
    OneFileNode* node = OneFileFindNodeAtPath(m_pRoot.get(), full, eErr, sErr);
    if (node && node->IsPlainFolder())
        return Fail(6,
                    CStringW(u"Cannot create file '") + full + u"': folder with the same name already exists",
                    eErr, sErr);
    if (!node) {
        std::unique_ptr<OneFileNode> fresh = OneFileNode::NewFile(LastName(full));
        bool inserted = false;
        node = OneFileAddNodeAtPath(m_pRoot.get(), full, fresh, inserted, eErr, sErr);
        if (!node) {
            sErr = CStringW(u"Cannot create file '") + full + u"': " + sErr;
            return false;
        }
        made = true;
    }
    m_bChanged = true;
    const DWORD now = Now();
    // A new node, or an existing one that was not a plain file, becomes a file created now. An
    // existing plain file keeps its creation time and gets just a new modification time.
    if (made || !node->IsPlainFile()) {
        node->m_info.SetIsFile();
        node->m_info.m_nCreTime = now;
    }
    node->m_info.m_nModTime = now;
    node->m_info.m_nSize = sText.GetLength();
    node->m_body.assign(sText.GetString(), static_cast<size_t>(sText.GetLength()));
    return true;
}

// --- transfers ------------------------------------------------------------------------------------

bool OneFile_FileSys::OpenUpload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) {
    CStringW full;
    if (!Full(sPath, full, eErr, sErr))
        return false;
    // Whatever an earlier upload left is dropped first. The flag is set again only on the last
    // lines, so after a failed open UploadBuf and CloseUpload both refuse.
    m_bUploading = false;
    m_upload.clear();
    m_nCounter = 0;
    m_nDeclaredSize = nLength;
    if (nLength >= static_cast<ULONGLONG>(kOneFileMaxBody))
        return TooLong(eErr, sErr);
    // Where the file will stand is checked now, so that the upload fails at its start; the
    // tree itself changes only at the commit.
    DWORD eFind = 0;
    CStringW sFind;
    if (OneFileNode* node = OneFileFindNodeAtPath(m_pRoot.get(), full, eFind, sFind)) {
        if (node->IsPlainFolder())
            return Fail(
                6, CStringW(u"Cannot create file '") + full + u"': folder with the same name already exists",
                eErr, sErr);
    } else {
        OneFileNode* parent = OneFileFindNodeAtPath(m_pRoot.get(), ParentOf(full), eErr, sErr);
        if (!parent || !OneFileCheckName(LastName(full), eErr, sErr)) {
            sErr = CStringW(u"Cannot create file '") + full + u"': " + sErr;
            return false;
        }
    }
    // The path is kept, not the node, because the tree may change before the commit. CloseUpload
    // therefore looks the path up again and repeats the folder check.
    m_sUploadPath = sPath;
    m_bUploading = true;
    return true;
}

bool OneFile_FileSys::UploadBuf(const void* pData, DWORD nCount, DWORD& eErr, CStringW& sErr) {
    if (!m_bUploading)
        return Fail(6, u"UploadBuf: no upload open", eErr, sErr);
    // The length declared at the start is not relied on: what has really arrived is checked with
    // each block. A refused block leaves the earlier data and the open upload as they were.
    if (static_cast<LONGLONG>(m_upload.size()) + nCount >= kOneFileMaxBody)
        return TooLong(eErr, sErr);
    m_upload.append(static_cast<const char*>(pData), nCount);
    m_nCounter += nCount;
    return true;
}

bool OneFile_FileSys::CloseUpload(bool bCommit, DWORD& eErr, CStringW& sErr) {
    if (!m_bUploading)
        return Fail(6, u"CloseUpload: no upload open", eErr, sErr);
    // The upload ends here whatever the outcome. The data moves to a local variable, so it is
    // released on every way out, and a commit that fails cannot be tried again without sending the
    // data anew.
    m_bUploading = false;
    std::string body;
    body.swap(m_upload);
    if (!bCommit)
        return true;
    CStringW full;
    if (!Full(m_sUploadPath, full, eErr, sErr))
        return false;
    OneFileNode* node = OneFileFindNodeAtPath(m_pRoot.get(), full, eErr, sErr);
    const DWORD now = Now();
    if (!node) {
        std::unique_ptr<OneFileNode> fresh = OneFileNode::NewFile(LastName(full));
        bool inserted = false;
        node = OneFileAddNodeAtPath(m_pRoot.get(), full, fresh, inserted, eErr, sErr);
        if (!node) {
            sErr = CStringW(u"Cannot create file '") + full + u"': " + sErr;
            return false;
        }
        node->m_info.m_nCreTime = now;
    } else if (node->IsPlainFolder()) {
        return Fail(6,
                    CStringW(u"Cannot create file '") + full + u"': folder with the same name already exists",
                    eErr, sErr);
    } else if (!node->IsPlainFile()) {
        node->m_info.SetIsFile();
        node->m_info.m_nCreTime = now;
    }
    // The swap hands over the collected data without copying it. An existing node is filled in
    // place, so handles open on it stay valid and go on with the new content.
    node->m_body.swap(body);
    node->m_body.shrink_to_fit();
    node->m_info.m_nSize = static_cast<LONGLONG>(node->m_body.size());
    node->m_info.m_nModTime = now;
    m_bChanged = true;
    return true;
}

bool OneFile_FileSys::OpenDownload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) {
    m_nCounter = 0;
    m_nDeclaredSize = nLength;
    // A download runs as an ordinary open file under handle 0, so only one can be active at a
    // time. The old record and snapshot are removed first, or a failed open would leave those of
    // the previous download in place.
    m_openFiles.RemoveKey(0);
    m_TransferInfo.Clear();
    return OpenFile(0, sPath, kKrOpenExisting, eErr, sErr);
}

bool OneFile_FileSys::DownloadBuf(void* pBuffer, DWORD nSize, DWORD& nGot, DWORD& eErr, CStringW& sErr) {
    if (!ReadBuf(0, pBuffer, nSize, nGot, eErr, sErr))
        return false;
    m_nCounter += nGot;
    return true;
}

// The flag makes no difference, because a download has changed nothing in the tree that would need
// a commit or an undo.
bool OneFile_FileSys::CloseDownload(bool, DWORD& eErr, CStringW& sErr) {
    return CloseFile(0, eErr, sErr);
}

} // namespace NER
