// Every default of the file-system base, on a backend that supplies only what it must: the result,
// the error code and the error text of each, and the answers of the properties and options.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>

#include "krfilesys/core/KrFileSys.h"
#include "krfilesys/core/KrTransfer.h"
#include "krfilesys/tests/support/mem_filesys.h"
#include "portable/tests/support/test_util.h"

using namespace NER;
using fstest::BareFileSys;
using testutil::U;

namespace {

// The record types of the extended listings, the change monitor and the own protocol come with
// their subsystems; the defaults never touch an argument of those types.
template <class T>
T& Untouched() {
    // Being static inside a template, the buffer exists once per T, is zero-filled, and lives for
    // the whole run, so references to it stay valid. The alignment suits any ordinary type, so
    // forming the reference does not depend on what T needs.
    alignas(std::max_align_t) static unsigned char storage[1024];
    // No constructor of T runs here, so there is no live object behind the reference. It may be
    // handed on to a default, but a test must not read, write or copy through it. If a default
    // begins to use such an argument, its row needs a real object instead.
    return *reinterpret_cast<T*>(storage);
}

// One row of the table: an operation packed as a callable, and what the loop expects after it has
// run. Argument lists differ from operation to operation, so each lambda supplies its own and
// leaves only the file system and the two error outputs open.
struct DefaultCase {
    const char* name;
    // The error code and text go in by reference, so the loop sees exactly what the operation
    // wrote. A lambda that has no use for one of them, as in the CheckNewPath row, leaves it at
    // the value the loop set.
    std::function<bool(KrFileSys&, DWORD&, CStringW&)> call;
    bool result;
    DWORD code;           // 99: untouched
    const char16_t* text; // nullptr: untouched
};

// Attaches a bare backend without a progress sink. ASSERT_TRUE returns from this helper only:
// after a failed connect the failure is recorded, but the calling test goes on with an unconnected
// object.
void Connect(KrFileSys& fs) {
    KrConnectInfo conn;
    conn.m_sUrl = u"bare://";
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(fs.Connect(conn, nullptr, eErr, sErr));
}

} // namespace

// Runs every row through the same loop, so a new default needs only a new row. A row fixes three
// things at once: the result, the code and the exact text. Rewording an error message in the base
// therefore fails here as surely as changing its result.
TEST(FileSysDefaults, EveryOperationWithItsResultCodeAndText) {
    // These locals serve as arguments for the rows, which capture them by reference. They must be
    // declared before the table and live until the loop ends. They are shared between rows, so
    // what one operation writes is still there when the next one runs.
    NerFileInfo info, info2, info3;
    CStringW w;
    CStringA a;
    // Starts as true so that clearing it can be seen. The loop sets it again before each row,
    // because other rows share these variables.
    bool b = true;
    DWORD d = 0, d2 = 0;
    LONGLONG n1 = 0, n2 = 0, n3 = 0;
    ULONGLONG u = 0;
    // The read rows ask for 4 bytes, so a default that did fill the buffer would stay well within
    // its 16.
    char buf[16];
    KrConnectInfo conn;
    KrExtAttrMap attrs;
    // Empty here, so the ListServers row shows only the error. That the list is emptied is proved
    // in a test of its own, which starts with an entry in it.
    CNerList<KrConnectInfo> servers;
    CNerList<CStringW> names;
    // The five references below have no constructed object behind them. They exist only to
    // complete the argument lists of the extended listing, monitoring, own protocol and socket
    // rows.
    auto& infoEx = Untouched<NerFileInfoEx>();
    auto& listEx = Untouched<CNerList<NerFileInfoEx>>();
    auto& changes = Untouched<CNerList<ChangedItem>>();
    auto& txn = Untouched<NerHttpTxn>();
    auto& socket = Untouched<NerSocket>();
    using F = KrFileSys&;
    // The text column does not always follow the name of the operation. Several Ex rows expect the
    // text of the plain operation, and the positioned reads and writes expect that of SetFilePosn,
    // the step they need first. For example, ReadBufPosn must fail with "SetFilePosn not
    // implemented", not with a text of its own.
    const DefaultCase cases[] = {
        // Succeed doing nothing.
        {"Flush", [&](F fs, DWORD& e, CStringW& s) { return fs.Flush(e, s); }, true, 99, nullptr},
        {"SetAttributes", [&](F fs, DWORD& e, CStringW& s) { return fs.SetAttributes(u"/f", 1, e, s); }, true,
         99, nullptr},
        {"PostCopyFolderOperations",
         [&](F fs, DWORD& e, CStringW& s) { return fs.PostCopyFolderOperations(u"/d", w, e, s); }, true, 99,
         nullptr},
        {"PostCopyFileOperations",
         [&](F fs, DWORD& e, CStringW& s) { return fs.PostCopyFileOperations(u"/f", w, e, s); }, true, 99,
         nullptr},
        // Their own texts.
        {"CheckNewPath", [&](F fs, DWORD&, CStringW& s) { return fs.CheckNewPath(u"/n", false, s); }, false,
         99, u"CheckNewPath not implemented"},
        {"GetFreeDiskSpace",
         [&](F fs, DWORD& e, CStringW& s) { return fs.GetFreeDiskSpace(u"/", n1, n2, n3, e, s); }, false, 6,
         u"GetFreeDiskSpace not available"},
        {"GetInfoExReq", [&](F fs, DWORD& e, CStringW& s) { return fs.GetInfoExReq(u"/f", e, s); }, false, 6,
         u"GetInfoEx not implemented"},
        {"OpenFileReqEx", [&](F fs, DWORD& e, CStringW& s) { return fs.OpenFileReqEx(1, u"/f", 8, 1, e, s); },
         false, 6, u"OpenFileReq not implemented"},
        {"CloseFileReq", [&](F fs, DWORD& e, CStringW& s) { return fs.CloseFileReq(1, e, s); }, false, 6,
         u"CloseFile not implemented"},
        {"CloseFileResp", [&](F fs, DWORD& e, CStringW& s) { return fs.CloseFileResp(e, s); }, false, 6,
         u"CloseFile not implemented"},
        {"MultiplexingOn",
         [&](F fs, DWORD& e, CStringW& s) {
             // Both flags are local to the row and are not looked at afterwards; only the result,
             // the code and the text count here.
             bool sent = true, got = true;
             return fs.MultiplexingOn(true, true, sent, got, nullptr, 0, e, s);
         },
         false, 6, u"Multiplexing not implemented"},
        {"MultiplexingOff", [&](F fs, DWORD& e, CStringW& s) { return fs.MultiplexingOff(e, s); }, false, 6,
         u"Multiplexing not implemented"},
        {"GetFileCheckSum(kind 1)",
         [&](F fs, DWORD& e, CStringW& s) { return fs.GetFileCheckSum(u"/f", 1, a, u, e, s); }, false, 6,
         u"KrFileSys::GetFileCheckSum: non-MD5 checksum not implemented"},
        // Not implemented.
        {"GetCredentialsFromUser",
         [&](F fs, DWORD& e, CStringW& s) { return fs.GetCredentialsFromUser(conn, nullptr, nullptr, e, s); },
         false, 6, u"GetCredentialsFromUser not implemented"},
        {"ListServers",
         [&](F fs, DWORD& e, CStringW& s) { return fs.ListServers(conn, servers, nullptr, e, s); }, false, 6,
         u"ListServers not implemented"},
        {"DetachSocketTo", [&](F fs, DWORD& e, CStringW& s) { return fs.DetachSocketTo(socket, e, s); },
         false, 6, u"DetachSocketTo not implemented"},
        {"ListDirEx",
         [&](F fs, DWORD& e, CStringW& s) { return fs.ListDirEx(u"/", 0, 10, names, listEx, e, s); }, false,
         6, u"ListDirEx not implemented"},
        {"ListDirExReq",
         [&](F fs, DWORD& e, CStringW& s) { return fs.ListDirExReq(u"/", 0, 10, names, e, s); }, false, 6,
         u"ListDirExReq not implemented"},
        {"ListDirExResp", [&](F fs, DWORD& e, CStringW& s) { return fs.ListDirExResp(listEx, e, s); }, false,
         6, u"ListDirExResp not implemented"},
        {"GetInfoReq", [&](F fs, DWORD& e, CStringW& s) { return fs.GetInfoReq(u"/f", e, s); }, false, 6,
         u"GetInfoReq not implemented"},
        {"GetInfoResp", [&](F fs, DWORD& e, CStringW& s) { return fs.GetInfoResp(info, e, s); }, false, 6,
         u"GetInfoResp not implemented"},
        {"GetInfoEx", [&](F fs, DWORD& e, CStringW& s) { return fs.GetInfoEx(u"/f", infoEx, e, s); }, false,
         6, u"GetInfoEx not implemented"},
        {"GetInfoExResp", [&](F fs, DWORD& e, CStringW& s) { return fs.GetInfoExResp(infoEx, e, s); }, false,
         6, u"GetInfoExResp not implemented"},
        {"MoveFile", [&](F fs, DWORD& e, CStringW& s) { return fs.MoveFile(u"/a", u"/b", e, s); }, false, 6,
         u"MoveFile not implemented"},
        {"MoveFileEx",
         [&](F fs, DWORD& e, CStringW& s) {
             // The expected text names MoveFile, without the Ex. A caller of the extended form
             // therefore sees the same message as a caller of the plain one, and giving MoveFileEx
             // its own text would fail this row.
             return fs.MoveFileEx(u"/a", u"/b", 3, info, info2, info3, e, s);
         },
         false, 6, u"MoveFile not implemented"},
        {"MoveFileFromLocal",
         [&](F fs, DWORD& e, CStringW& s) { return fs.MoveFileFromLocal(u"/l", u"/b", e, s); }, false, 6,
         u"MoveFileFromLocal not implemented"},
        {"MoveFolder", [&](F fs, DWORD& e, CStringW& s) { return fs.MoveFolder(u"/a", u"/b", e, s); }, false,
         6, u"MoveFolder not implemented"},
        {"MoveFolderEx",
         [&](F fs, DWORD& e, CStringW& s) {
             return fs.MoveFolderEx(u"/a", u"/b", 3, info, info2, info3, e, s);
         },
         false, 6, u"MoveFile not implemented"},
        {"MakeFolder", [&](F fs, DWORD& e, CStringW& s) { return fs.MakeFolder(u"/d", e, s); }, false, 6,
         u"MakeFolder not implemented"},
        {"MakeFolderEx",
         [&](F fs, DWORD& e, CStringW& s) { return fs.MakeFolderEx(u"/d", 3, info, info2, e, s); }, false, 6,
         u"MakeFolder not implemented"},
        {"DeleteFolder", [&](F fs, DWORD& e, CStringW& s) { return fs.DeleteFolder(u"/d", e, s); }, false, 6,
         u"DeleteFolder not implemented"},
        {"DeleteFolderEx",
         [&](F fs, DWORD& e, CStringW& s) { return fs.DeleteFolderEx(u"/d", 2, info, e, s); }, false, 6,
         u"DeleteFolder not implemented"},
        {"GetLinkInfo", [&](F fs, DWORD& e, CStringW& s) { return fs.GetLinkInfo(u"/l", w, b, e, s); }, false,
         6, u"GetLinkInfo not implemented"},
        {"GetLinkTargetInfo",
         [&](F fs, DWORD& e, CStringW& s) { return fs.GetLinkTargetInfo(u"/l", info, e, s); }, false, 6,
         u"GetLinkTargetInfo not implemented"},
        {"CreateLink", [&](F fs, DWORD& e, CStringW& s) { return fs.CreateLink(u"/l", u"/t", e, s); }, false,
         6, u"CreateLink not implemented"},
        {"CreateLinkEx",
         [&](F fs, DWORD& e, CStringW& s) { return fs.CreateLinkEx(u"/l", u"/t", 3, info, info2, e, s); },
         false, 6, u"CreateLink not implemented"},
        {"DeleteLink", [&](F fs, DWORD& e, CStringW& s) { return fs.DeleteLink(u"/l", e, s); }, false, 6,
         u"DeleteLink not implemented"},
        {"DeleteLinkEx", [&](F fs, DWORD& e, CStringW& s) { return fs.DeleteLinkEx(u"/l", 2, info, e, s); },
         false, 6, u"DeleteLink not implemented"},
        {"DownloadThumb",
         [&](F fs, DWORD& e, CStringW& s) { return fs.DownloadThumb(u"/p", a, d, d2, e, s); }, false, 6,
         u"DownloadThumb not implemented"},
        {"CopyFileFs", [&](F fs, DWORD& e, CStringW& s) { return fs.CopyFileFs(u"/a", u"/b", e, s); }, false,
         6, u"CopyFileFs not implemented"},
        {"SendRecvKrtpReqResp",
         [&](F fs, DWORD& e, CStringW& s) { return fs.SendRecvKrtpReqResp(txn, "Ping", u"", e, s); }, false,
         6, u"SendRecvKrtpReqResp not implemented"},
        {"SendRecvKrtpReq",
         [&](F fs, DWORD& e, CStringW& s) { return fs.SendRecvKrtpReq(txn, "Ping", u"", e, s); }, false, 6,
         u"SendRecvKrtpReq not implemented"},
        {"SendRecvKrtpResp", [&](F fs, DWORD& e, CStringW& s) { return fs.SendRecvKrtpResp(txn, e, s); },
         false, 6, u"SendRecvKrtpResp not implemented"},
        {"GetShadowCopy", [&](F fs, DWORD& e, CStringW& s) { return fs.GetShadowCopy(u"/f", w, e, s); },
         false, 6, u"GetShadowCopy not implemented"},
        {"GetVolumeSnapshot",
         [&](F fs, DWORD& e, CStringW& s) { return fs.GetVolumeSnapshot(u"/", w, e, s); }, false, 6,
         u"GetVolumeSnapshot not implemented"},
        {"OpenFile", [&](F fs, DWORD& e, CStringW& s) { return fs.OpenFile(1, u"/f", 8, e, s); }, false, 6,
         u"OpenFile not implemented"},
        {"OpenFileEx",
         [&](F fs, DWORD& e, CStringW& s) { return fs.OpenFileEx(1, u"/f", 8, 3, info, info2, e, s); }, false,
         6, u"OpenFile not implemented"},
        {"GetInfoByHandle", [&](F fs, DWORD& e, CStringW& s) { return fs.GetInfoByHandle(1, info, e, s); },
         false, 6, u"GetInfoByHandle not implemented"},
        {"OpenFileReq", [&](F fs, DWORD& e, CStringW& s) { return fs.OpenFileReq(1, u"/f", 8, e, s); }, false,
         6, u"OpenFileReq not implemented"},
        {"OpenFileResp", [&](F fs, DWORD& e, CStringW& s) { return fs.OpenFileResp(e, s); }, false, 6,
         u"OpenFileResp not implemented"},
        {"OpenFileRespEx",
         [&](F fs, DWORD& e, CStringW& s) { return fs.OpenFileRespEx(3, info, info2, e, s); }, false, 6,
         u"OpenFileRespEx not implemented"},
        {"SetSleepMode", [&](F fs, DWORD& e, CStringW& s) { return fs.SetSleepMode(true, e, s); }, false, 6,
         u"SetSleepMode not implemented"},
        {"GetFileModePath", [&](F fs, DWORD& e, CStringW& s) { return fs.GetFileModePath(1, d, w, e, s); },
         false, 6, u"GetFileModePath not implemented"},
        {"FlushFile", [&](F fs, DWORD& e, CStringW& s) { return fs.FlushFile(1, e, s); }, false, 6,
         u"FlushFile not implemented"},
        {"CloseFile", [&](F fs, DWORD& e, CStringW& s) { return fs.CloseFile(1, e, s); }, false, 6,
         u"CloseFile not implemented"},
        {"CloseFileEx", [&](F fs, DWORD& e, CStringW& s) { return fs.CloseFileEx(1, u"/f", 1, info, e, s); },
         false, 6, u"CloseFile not implemented"},
        {"CloseFileReqEx", [&](F fs, DWORD& e, CStringW& s) { return fs.CloseFileReqEx(1, u"/f", 1, e, s); },
         false, 6, u"CloseFileReqEx not implemented"},
        {"CloseFileRespEx", [&](F fs, DWORD& e, CStringW& s) { return fs.CloseFileRespEx(1, info, e, s); },
         false, 6, u"CloseFileRespEx not implemented"},
        {"GetFilePosn", [&](F fs, DWORD& e, CStringW& s) { return fs.GetFilePosn(1, n1, e, s); }, false, 6,
         u"GetFilePosn not implemented"},
        {"SetFilePosn", [&](F fs, DWORD& e, CStringW& s) { return fs.SetFilePosn(1, 5, e, s); }, false, 6,
         u"SetFilePosn not implemented"},
        {"SetFileLength", [&](F fs, DWORD& e, CStringW& s) { return fs.SetFileLength(1, 5, e, s); }, false, 6,
         u"SetFileLength not implemented"},
        {"SetFileLengthEx",
         [&](F fs, DWORD& e, CStringW& s) { return fs.SetFileLengthEx(1, 5, 1, info, e, s); }, false, 6,
         u"SetFileLength not implemented"},
        {"ReadBufPosn", [&](F fs, DWORD& e, CStringW& s) { return fs.ReadBufPosn(1, 0, buf, 4, d, e, s); },
         false, 6, u"SetFilePosn not implemented"},
        {"ReadBufPosnReq", [&](F fs, DWORD& e, CStringW& s) { return fs.ReadBufPosnReq(1, 0, 4, e, s); },
         false, 6, u"ReadBufPosnReq not implemented"},
        {"ReadBufPosnResp", [&](F fs, DWORD& e, CStringW& s) { return fs.ReadBufPosnResp(buf, 4, d, e, s); },
         false, 6, u"ReadBufPosnResp not implemented"},
        {"ReadBuf", [&](F fs, DWORD& e, CStringW& s) { return fs.ReadBuf(1, buf, 4, d, e, s); }, false, 6,
         u"ReadBuf not implemented"},
        {"ReadBufReq", [&](F fs, DWORD& e, CStringW& s) { return fs.ReadBufReq(1, 4, e, s); }, false, 6,
         u"ReadBufReq not implemented"},
        {"ReadBufResp", [&](F fs, DWORD& e, CStringW& s) { return fs.ReadBufResp(buf, 4, d, e, s); }, false,
         6, u"ReadBufResp not implemented"},
        {"ReadBufCrc", [&](F fs, DWORD& e, CStringW& s) { return fs.ReadBufCrc(1, a, 4, d, e, s); }, false, 6,
         u"ReadBufCrc not implemented"},
        {"ReadBufCrcPosn",
         [&](F fs, DWORD& e, CStringW& s) { return fs.ReadBufCrcPosn(1, 0, a, 4, d, e, s); }, false, 6,
         u"SetFilePosn not implemented"},
        {"WriteBufPosn", [&](F fs, DWORD& e, CStringW& s) { return fs.WriteBufPosn(1, 0, "abcd", 4, e, s); },
         false, 6, u"SetFilePosn not implemented"},
        {"WriteBufPosnEx",
         [&](F fs, DWORD& e, CStringW& s) { return fs.WriteBufPosnEx(1, 0, "abcd", 4, 1, info, e, s); },
         false, 6, u"SetFilePosn not implemented"},
        {"WriteBufPosnReq",
         [&](F fs, DWORD& e, CStringW& s) { return fs.WriteBufPosnReq(1, 0, "abcd", 4, e, s); }, false, 6,
         u"WriteBufPosnReq not implemented"},
        {"WriteBufPosnResp", [&](F fs, DWORD& e, CStringW& s) { return fs.WriteBufPosnResp(e, s); }, false, 6,
         u"WriteBufPosnResp not implemented"},
        {"WriteBuf", [&](F fs, DWORD& e, CStringW& s) { return fs.WriteBuf(1, "abcd", 4, e, s); }, false, 6,
         u"WriteBuf not implemented"},
        {"WriteBufReq", [&](F fs, DWORD& e, CStringW& s) { return fs.WriteBufReq(1, "abcd", 4, e, s); },
         false, 6, u"WriteBufReq not implemented"},
        {"WriteBufResp", [&](F fs, DWORD& e, CStringW& s) { return fs.WriteBufResp(e, s); }, false, 6,
         u"WriteBufResp not implemented"},
        {"SetFileModTime", [&](F fs, DWORD& e, CStringW& s) { return fs.SetFileModTime(u"/f", 1, 2, e, s); },
         false, 6, u"SetFileModTime not implemented"},
        {"SetFileModTimeByHandle",
         [&](F fs, DWORD& e, CStringW& s) { return fs.SetFileModTimeByHandle(1, 1, 2, e, s); }, false, 6,
         u"SetFileModTimeByHandle not implemented"},
        {"SetFileModTimeEx",
         [&](F fs, DWORD& e, CStringW& s) { return fs.SetFileModTimeEx(u"/f", 1, 2, 1, info, e, s); }, false,
         6, u"SetFileModTime not implemented"},
        {"SetFileModTimeByHandleEx",
         [&](F fs, DWORD& e, CStringW& s) { return fs.SetFileModTimeByHandleEx(1, 1, 2, 1, info, e, s); },
         false, 6, u"SetFileModTimeByHandle not implemented"},
        {"SetFolderModTime",
         [&](F fs, DWORD& e, CStringW& s) { return fs.SetFolderModTime(u"/d", 1, 2, e, s); }, false, 6,
         u"SetFolderModTime not implemented"},
        {"GetFileOwnerACL", [&](F fs, DWORD& e, CStringW& s) { return fs.GetFileOwnerACL(u"/f", w, e, s); },
         false, 6, u"GetFileOwnerACL not implemented"},
        {"SetFileOwnerACL",
         [&](F fs, DWORD& e, CStringW& s) { return fs.SetFileOwnerACL(u"/f", u"O:", e, s); }, false, 6,
         u"SetFileOwnerACL not implemented"},
        {"GetFileOwner", [&](F fs, DWORD& e, CStringW& s) { return fs.GetFileOwner(u"/f", w, e, s); }, false,
         6, u"GetFileOwner not implemented"},
        {"SetFileOwner", [&](F fs, DWORD& e, CStringW& s) { return fs.SetFileOwner(u"/f", u"bob", e, s); },
         false, 6, u"SetFileOwner not implemented"},
        {"SetFileOwnerIfYouCan",
         [&](F fs, DWORD& e, CStringW& s) { return fs.SetFileOwnerIfYouCan(u"/f", e, s); }, false, 6,
         u"SetFileOwnerIfYouCan not implemented"},
        {"GetFileACL", [&](F fs, DWORD& e, CStringW& s) { return fs.GetFileACL(u"/f", w, e, s); }, false, 6,
         u"GetFileACL not implemented"},
        {"SetFileACL", [&](F fs, DWORD& e, CStringW& s) { return fs.SetFileACL(u"/f", u"D:", e, s); }, false,
         6, u"SetFileACL not implemented"},
        {"GetExtendedAttrs",
         [&](F fs, DWORD& e, CStringW& s) { return fs.GetExtendedAttrs(u"/f", attrs, e, s); }, false, 6,
         u"GetExtendedAttrs not implemented"},
        {"SetExtendedAttrs",
         [&](F fs, DWORD& e, CStringW& s) { return fs.SetExtendedAttrs(u"/f", attrs, e, s); }, false, 6,
         u"SetExtendedAttrs not implemented"},
        {"SetExtendedAttrsEx",
         [&](F fs, DWORD& e, CStringW& s) { return fs.SetExtendedAttrsEx(u"/f", attrs, 1, info, e, s); },
         false, 6, u"SetExtendedAttrs not implemented"},
        {"SetFileLengthByName",
         [&](F fs, DWORD& e, CStringW& s) { return fs.SetFileLengthByName(u"/f", 5, 0, e, s); }, false, 6,
         u"SetFileLengthByName not implemented"},
        {"SetFileLengthByNameEx",
         [&](F fs, DWORD& e, CStringW& s) { return fs.SetFileLengthByNameEx(u"/f", 5, 0, 1, info, e, s); },
         false, 6, u"SetFileLengthByName not implemented"},
        {"ReadFileToStr", [&](F fs, DWORD& e, CStringW& s) { return fs.ReadFileToStr(u"/f", a, e, s); },
         false, 6, u"ReadFileToStr not implemented"},
        {"WriteFileFromStr",
         [&](F fs, DWORD& e, CStringW& s) { return fs.WriteFileFromStr(u"/f", "x", e, s); }, false, 6,
         u"WriteFileFromStr not implemented"},
        {"StartMonitoring", [&](F fs, DWORD& e, CStringW& s) { return fs.StartMonitoring(u"/", e, s); },
         false, 6, u"StartMonitoring not implemented"},
        {"GetChangedItems", [&](F fs, DWORD& e, CStringW& s) { return fs.GetChangedItems(changes, e, s); },
         false, 6, u"GetChangedItems not implemented"},
        {"StopMonitoring", [&](F fs, DWORD& e, CStringW& s) { return fs.StopMonitoring(e, s); }, false, 6,
         u"StopMonitoring not implemented"},
        {"GetFileIdentifier",
         [&](F fs, DWORD& e, CStringW& s) { return fs.GetFileIdentifier(u"/f", u, e, s); }, false, 6,
         u"GetFileIdentifier not implemented"},
        {"Ping", [&](F fs, DWORD& e, CStringW& s) { return fs.Ping(e, s); }, false, 6,
         u"Ping not implemented"},
    };
    // EXPECT checks do not end the loop, so one run reports every row that differs rather than
    // just the first.
    for (const DefaultCase& c : cases) {
        // Adds the row's name to each failure message below; without it a failure would show only
        // the values and not the operation they belong to.
        SCOPED_TRACE(c.name);
        // A new object for each row keeps apart whatever an operation stores in the file system.
        // ListServers, for instance, keeps its record and sink, and a later row must not inherit
        // them.
        BareFileSys fs;
        // The rows run on a connected file system, so an error can't be put down to a missing
        // connection.
        Connect(fs);
        // No row expects 99 as a code that an operation sets, so finding it afterwards means the
        // output was left alone. The text below works in the same way. With 0 as the start value,
        // a default that wrote 0 could not be told from one that wrote nothing.
        DWORD eErr = 99;
        CStringW sErr = u"untouched";
        // Set again for each row, since the variables outlive the row. The GetLinkInfo check needs
        // true beforehand, or a flag cleared earlier would let it pass without the call having
        // done anything.
        b = true;
        // Any value other than 0 would do: it lets the GetFileIdentifier check tell a written 0
        // from an untouched variable. GetFileCheckSum is handed the same variable.
        u = 77;
        // This statement makes the call, so it has to come before the checks of the code and the
        // text, which read what it left behind.
        EXPECT_EQ(c.call(fs, eErr, sErr), c.result);
        EXPECT_EQ(eErr, c.code);
        // A null text column stands for the start value, so such a row demands that the text is
        // still "untouched". An empty text would not pass, which keeps "wrote nothing" apart from
        // "cleared the text".
        EXPECT_EQ(U(sErr), c.text ? std::u16string(c.text) : std::u16string(u"untouched"));
        // The extra checks find their row by its name in the table. Renaming that row would skip
        // the check without any failure, so both strings have to change together.
        if (std::string(c.name) == "GetLinkInfo") {
            // The call fails and still writes this output: a caller that ignores the result finds
            // false, not its own start value.
            EXPECT_FALSE(b) << "GetLinkInfo clears the drill-down flag";
        }
        if (std::string(c.name) == "GetFileIdentifier") {
            // With 77 going in, a 0 can only come from the call. The output is defined even though
            // the operation reports failure.
            EXPECT_EQ(u, 0u) << "GetFileIdentifier sets the identifier to 0";
        }
    }
}

// The defaults without error outputs.
TEST(FileSysDefaults, PlainAnswers) {
    // Stays unconnected for most of this test: the answers up to the Connect call below must be
    // available without a connection.
    BareFileSys fs;
    EXPECT_EQ(U(fs.GetConnectionStatus()), u"no stat");
    EXPECT_EQ(U(fs.GetNativePath()), u"");
    // The base answers with its own address, so a caller that asks for the target always gets a
    // usable pointer from a plain file system, not null.
    EXPECT_EQ(fs.GetTargetFileSys(), &fs);
    EXPECT_FALSE(fs.IsConnected());
    // The two start values differ and are also the expected ones. A default that leaves both flags
    // alone passes, while one that sets both to the same value fails on one of them.
    bool f1 = true, f2 = false;
    fs.GetConnectionFlags(f1, f2);
    EXPECT_TRUE(f1);
    EXPECT_FALSE(f2);
    // The account name is stored exactly as given, domain and backslash included; the doubled
    // backslash is only the C++ escape for one.
    fs.SetSystemUserId(u"DOMAIN\\bob");
    EXPECT_EQ(U(fs.m_sSystemUserId), u"DOMAIN\\bob");
    // These two calls have no result to check. The test shows only that they can be made on a file
    // system that was never connected, and that the Connect after them still works.
    fs.AbortPendingIo();
    fs.BeginOperation();
    Connect(fs);
    // Paired with the check before Connect, this shows that the answer follows the connection and
    // is no constant.
    EXPECT_TRUE(fs.IsConnected());
}

// Every integer property is 0 in the base, and options leave the base unchanged.
TEST(FileSysDefaults, PropertiesAndOptions) {
    BareFileSys fs;
    // The list mixes the named property ids with the bare numbers 0 and 200, so the answer 0 is
    // tested for more than the named ids. The id is streamed into the message because all of them
    // share one check.
    for (int id : {0, kKrPropChecksumKind, kKrPropTransferSize, kKrPropBlockDepth, kKrPropMaxParallel, 200})
        EXPECT_EQ(fs.GetFSpropInt(id), 0) << id;
    Connect(fs);
    // Taken before the options are set and compared with a second call afterwards, so the test
    // does not depend on what the URL looks like, only on its not changing.
    const CStringW before = fs.MakeFullUrl(u"/x");
    // Each id goes through all four setters, whatever type its name suggests. The base must
    // therefore ignore an option of the wrong type as well as one of the right type.
    for (int id : {kKrOptHomeInt, kKrOptHomeString, kKrOptHomeBool, kKrOptEncryptFiles, kKrOptEncryptPaths,
                   kKrOptEncryptPassword, kKrOptRetryConnection}) {
        // A base that acted on this call for the encryption ids would switch on the flags in
        // m_Opts, which are checked to be false below.
        fs.SetOptionBool(id, true);
        fs.SetOptionInt(id, 1);
        fs.SetOptionString(id, u"value");
        fs.SetOptionStringA(id, "value");
    }
    // The transfer size is asked for again because this property would affect the buffer: with the
    // answer still 0, the buffer size checked last is the lower limit itself.
    EXPECT_EQ(fs.GetFSpropInt(kKrPropTransferSize), 0);
    EXPECT_EQ(U(fs.MakeFullUrl(u"/x")), U(before));
    EXPECT_FALSE(fs.m_Opts.bEncryptFiles);
    EXPECT_FALSE(fs.m_Opts.bEncryptPaths);
    // The layer's transfer buffer never falls below 32768 bytes.
    EXPECT_EQ(KrFsBufferSize(&fs), 32768u);
}

// ListServers keeps the record and the sink and empties the list before failing.
TEST(FileSysDefaults, ListServersKeepsRecordAndSink) {
    // Left unconnected on purpose: the URL and the sink checked at the end can then have come only
    // from ListServers.
    BareFileSys fs;
    ICopyProgress sink;
    KrConnectInfo conn;
    conn.m_sUrl = u"bare://server/x";
    CNerList<KrConnectInfo> servers;
    // One entry going in makes the count of 0 afterwards meaningful; with an empty list the check
    // would pass even if nothing were cleared.
    servers.AddTail(conn);
    DWORD eErr = 0;
    CStringW sErr;
    // The call fails and yet has three lasting effects: the record and the sink stay in the file
    // system, and the caller's list is emptied. A caller must not count on its old entries after a
    // failure.
    EXPECT_FALSE(fs.ListServers(conn, servers, &sink, eErr, sErr));
    EXPECT_EQ(servers.GetCount(), 0u);
    EXPECT_EQ(U(fs.m_Conn.m_sUrl), u"bare://server/x");
    // The comparison is by address: the file system keeps a pointer to the caller's sink, not a
    // sink of its own.
    EXPECT_EQ(fs.GetProgress(), &sink);
}
