// The defaults of the file-system base that a backend does not override: the operations that
// fail as not implemented (code 6 and a text naming the operation), the few that have their own
// text, and those that succeed doing nothing. One line of code each, so that a change of a
// default is seen at a glance.
#include "krfilesys/core/KrFileSys.h"

#include "portable/system/ner-error.h"

namespace NER {

namespace {

// Sets both outputs and returns false, so a default can end with "return Fails(...)" and the
// caller gets the code, the text and the result together. Whatever the caller had in eErr and sErr
// is overwritten.
bool Fails(const char16_t* sText, DWORD& eErr, CStringW& sErr) {
    eErr = kNerErrKindGeneral;
    sErr = sText;
    return false;
}

} // namespace

// --- properties, options and connection facts --------------------------------------------------

int KrFileSys::GetFSpropInt(int) {
    // Zero for whichever property number is asked, so a backend that gives zero a meaning of its
    // own must override this to be told apart from one that does not know the property.
    return 0;
}

// An option that a backend does not override is dropped without a sign: there is no result to
// test. KrMakeEncryptingFileSys sets its two encryption switches through this call, so the backend
// behind them has to override it.
void KrFileSys::SetOptionBool(int, bool) {}

void KrFileSys::SetOptionInt(int, int) {}

void KrFileSys::SetOptionString(int, const CStringW&) {}

// Separate from SetOptionString, and neither forwards to the other: a backend that takes options
// in both string types overrides both. The encryption password arrives through this one.
void KrFileSys::SetOptionStringA(int, const CStringA&) {}

bool KrFileSys::Flush(DWORD&, CStringW&) {
    // Success with eErr and sErr left as they were, so a caller reads them only after false. A
    // backend that holds back written data must override this, or the caller is told that the
    // flush succeeded while nothing was sent.
    return true;
}

// Returns at once and interrupts nothing: with this default a blocked call ends only in its own
// way.
void KrFileSys::AbortPendingIo() {}

void KrFileSys::BeginOperation() {}

CStringW KrFileSys::GetConnectionStatus() {
    // A fixed text and not an empty string, so a test for emptiness does not find the backends
    // without a status.
    return CStringW(u"no stat");
}

// Both flags stay as the caller passed them. Set them before the call, since no value is written
// here and there is no result to warn of it.
void KrFileSys::GetConnectionFlags(bool&, bool&) {}

CStringW KrFileSys::GetNativePath() {
    return CStringW();
}

CStringW KrFileSys::TakeConnectNotice() {
    return CStringW();
}

KrFileSys* KrFileSys::GetTargetFileSys() {
    // A file system that wraps no other is its own target, so the result is not null and can be
    // used without a test. It is the same object, not a new instance: it lives as long as this one
    // and must not be deleted in addition to it.
    return this;
}

// --- the defaults with an effect or a text of their own ----------------------------------------

bool KrFileSys::CheckNewPath(const CStringW&, bool, CStringW& sErr) {
    // There is no error code among the parameters, so this default cannot go through Fails and
    // sets the text alone.
    sErr = u"CheckNewPath not implemented";
    return false;
}

bool KrFileSys::GetLinkInfo(const CStringW&, CStringW&, bool& bMustDrillDown, DWORD& eErr, CStringW& sErr) {
    // Cleared before the failure is reported, so the caller finds a defined value even if it looks
    // at the flag after false. The link text output is left untouched.
    bMustDrillDown = false;
    return Fails(u"GetLinkInfo not implemented", eErr, sErr);
}

bool KrFileSys::GetFileIdentifier(const CStringW&, ULONGLONG& nId, DWORD& eErr, CStringW& sErr) {
    // Zero is written together with the failure, so an identifier left from an earlier file is not
    // taken for this one. The result, and not the zero, tells that there is no identifier.
    nId = 0;
    return Fails(u"GetFileIdentifier not implemented", eErr, sErr);
}

bool KrFileSys::SetAttributes(const CStringW&, DWORD, DWORD&, CStringW&) {
    // Unlike the other setters below, this reports success although nothing was stored. True is
    // therefore no proof that the attributes changed.
    return true;
}

bool KrFileSys::PostCopyFolderOperations(const CStringW&, CStringW&, DWORD&, CStringW&) {
    // Success without any work lets a backend that needs no step after a folder copy leave this
    // alone. The string output is not written, so it keeps what the caller put in.
    return true;
}

bool KrFileSys::PostCopyFileOperations(const CStringW&, CStringW&, DWORD&, CStringW&) {
    return true;
}

// --- not implemented ----------------------------------------------------------------------------

bool KrFileSys::GetCredentialsFromUser(KrConnectInfo&, HWND, ICopyProgress*, DWORD& eErr, CStringW& sErr) {
    return Fails(u"GetCredentialsFromUser not implemented", eErr, sErr);
}

bool KrFileSys::DetachSocketTo(NerSocket&, DWORD& eErr, CStringW& sErr) {
    return Fails(u"DetachSocketTo not implemented", eErr, sErr);
}

bool KrFileSys::ListDirInParts(const CStringW& sPath, const ListPartFn& onPart, DWORD& eErr, CStringW& sErr) {
    // The whole folder is gathered first and handed over as a single part, so this default saves
    // neither memory nor time on a large folder. A backend that can list piecemeal overrides it.
    CNerList<NerFileInfo> items{10};
    // After a failed listing onPart is not called, even if some entries were already read. The
    // error is the one ListDir left.
    if (!ListDir(sPath, items, eErr, sErr))
        return false;
    // An empty folder succeeds without a call of onPart; a folder of 300 entries gives one call
    // with 300. The result of onPart becomes the result of the listing, so a receiver that returns
    // false makes it fail.
    return items.IsEmpty() || onPart(items, eErr, sErr);
}

bool KrFileSys::ListDirTo(const CStringW& sPath, ListSink& sink, DWORD& eErr, CStringW& sErr) {
    CNerList<NerFileInfo> items{10};
    // The result is kept and not acted on yet, because the entries read before a failure are still
    // passed on below.
    const bool listed = ListDir(sPath, items, eErr, sErr);
    // Runs after a failure too: if ListDir put 5 entries in the list and then failed, the sink
    // gets those 5 and the caller gets false. This differs from ListDirInParts, which hands over
    // nothing then. GetNext moves pos on, and pos is null after the last entry.
    for (POSITION pos = items.GetHeadPosition(); pos != nullptr;)
        sink.Add(items.GetNext(pos));
    return listed;
}

bool KrFileSys::ListDirEx(const CStringW&, DWORD, int, const CNerList<CStringW>&, CNerList<NerFileInfoEx>&,
                          DWORD& eErr, CStringW& sErr) {
    // Not composed of ListDirExReq and ListDirExResp: a backend that overrides only that pair
    // still fails here. The same holds for the other calls below that exist both whole and as a
    // request and a response.
    return Fails(u"ListDirEx not implemented", eErr, sErr);
}

bool KrFileSys::ListDirExReq(const CStringW&, DWORD, int, const CNerList<CStringW>&, DWORD& eErr,
                             CStringW& sErr) {
    return Fails(u"ListDirExReq not implemented", eErr, sErr);
}

bool KrFileSys::ListDirExResp(CNerList<NerFileInfoEx>&, DWORD& eErr, CStringW& sErr) {
    return Fails(u"ListDirExResp not implemented", eErr, sErr);
}

bool KrFileSys::GetInfoReq(const CStringW&, DWORD& eErr, CStringW& sErr) {
    return Fails(u"GetInfoReq not implemented", eErr, sErr);
}

bool KrFileSys::GetInfoResp(NerFileInfo&, DWORD& eErr, CStringW& sErr) {
    return Fails(u"GetInfoResp not implemented", eErr, sErr);
}

bool KrFileSys::GetInfoEx(const CStringW&, NerFileInfoEx&, DWORD& eErr, CStringW& sErr) {
    return Fails(u"GetInfoEx not implemented", eErr, sErr);
}

bool KrFileSys::GetInfoExReq(const CStringW&, DWORD& eErr, CStringW& sErr) {
    return Fails(u"GetInfoEx not implemented", eErr, sErr);
}

bool KrFileSys::GetInfoExResp(NerFileInfoEx&, DWORD& eErr, CStringW& sErr) {
    return Fails(u"GetInfoExResp not implemented", eErr, sErr);
}

bool KrFileSys::GetFreeDiskSpace(const CStringW&, LONGLONG&, LONGLONG&, LONGLONG&, DWORD& eErr,
                                 CStringW& sErr) {
    // The three numbers are not written, so after false they hold what the caller had in them and
    // say nothing about the disk.
    return Fails(u"GetFreeDiskSpace not available", eErr, sErr);
}

bool KrFileSys::MoveFile(const CStringW&, const CStringW&, DWORD& eErr, CStringW& sErr) {
    // There is no fallback to a copy and a delete here; a caller that wants one has to do it after
    // this failure.
    return Fails(u"MoveFile not implemented", eErr, sErr);
}

bool KrFileSys::TakesMovesAhead() {
    // Goes together with SendMovesAhead, whose default drops the list it is given. A backend that
    // answers true here must override that one as well.
    return false;
}

void KrFileSys::SendMovesAhead(const std::vector<KrMoveAhead>&) {}

bool KrFileSys::MoveFileFromLocal(const CStringW&, const CStringW&, DWORD& eErr, CStringW& sErr) {
    return Fails(u"MoveFileFromLocal not implemented", eErr, sErr);
}

bool KrFileSys::MoveFolder(const CStringW&, const CStringW&, DWORD& eErr, CStringW& sErr) {
    return Fails(u"MoveFolder not implemented", eErr, sErr);
}

bool KrFileSys::MakeFolder(const CStringW&, DWORD& eErr, CStringW& sErr) {
    return Fails(u"MakeFolder not implemented", eErr, sErr);
}

bool KrFileSys::DeleteFolder(const CStringW&, DWORD& eErr, CStringW& sErr) {
    return Fails(u"DeleteFolder not implemented", eErr, sErr);
}

bool KrFileSys::GetLinkTargetInfo(const CStringW&, NerFileInfo&, DWORD& eErr, CStringW& sErr) {
    return Fails(u"GetLinkTargetInfo not implemented", eErr, sErr);
}

bool KrFileSys::CreateLink(const CStringW&, const CStringW&, DWORD& eErr, CStringW& sErr) {
    return Fails(u"CreateLink not implemented", eErr, sErr);
}

bool KrFileSys::DeleteLink(const CStringW&, DWORD& eErr, CStringW& sErr) {
    return Fails(u"DeleteLink not implemented", eErr, sErr);
}

bool KrFileSys::DownloadThumb(const CStringW&, CStringA&, DWORD&, DWORD&, DWORD& eErr, CStringW& sErr) {
    return Fails(u"DownloadThumb not implemented", eErr, sErr);
}

bool KrFileSys::CopyFileFs(const CStringW&, const CStringW&, DWORD& eErr, CStringW& sErr) {
    return Fails(u"CopyFileFs not implemented", eErr, sErr);
}

bool KrFileSys::SendRecvKrtpReqResp(NerHttpTxn&, const CStringA&, const CStringW&, DWORD& eErr,
                                    CStringW& sErr) {
    return Fails(u"SendRecvKrtpReqResp not implemented", eErr, sErr);
}

bool KrFileSys::SendRecvKrtpReq(NerHttpTxn&, const CStringA&, const CStringW&, DWORD& eErr, CStringW& sErr) {
    return Fails(u"SendRecvKrtpReq not implemented", eErr, sErr);
}

bool KrFileSys::SendRecvKrtpResp(NerHttpTxn&, DWORD& eErr, CStringW& sErr) {
    return Fails(u"SendRecvKrtpResp not implemented", eErr, sErr);
}

bool KrFileSys::GetShadowCopy(const CStringW&, CStringW&, DWORD& eErr, CStringW& sErr) {
    return Fails(u"GetShadowCopy not implemented", eErr, sErr);
}

bool KrFileSys::GetVolumeSnapshot(const CStringW&, CStringW&, DWORD& eErr, CStringW& sErr) {
    return Fails(u"GetVolumeSnapshot not implemented", eErr, sErr);
}

bool KrFileSys::OpenFile(DWORD64, const CStringW&, DWORD, DWORD& eErr, CStringW& sErr) {
    // The handle calls from here on fail one by one and share no state. A backend that overrides
    // the opening of files must also override the reads, writes and closing it wants to offer.
    return Fails(u"OpenFile not implemented", eErr, sErr);
}

bool KrFileSys::GetInfoByHandle(DWORD64, NerFileInfo&, DWORD& eErr, CStringW& sErr) {
    return Fails(u"GetInfoByHandle not implemented", eErr, sErr);
}

bool KrFileSys::OpenFileReq(DWORD64, const CStringW&, DWORD, DWORD& eErr, CStringW& sErr) {
    return Fails(u"OpenFileReq not implemented", eErr, sErr);
}

bool KrFileSys::OpenFileResp(DWORD& eErr, CStringW& sErr) {
    return Fails(u"OpenFileResp not implemented", eErr, sErr);
}

bool KrFileSys::OpenFileReqEx(DWORD64, const CStringW&, DWORD, DWORD, DWORD& eErr, CStringW& sErr) {
    return Fails(u"OpenFileReq not implemented", eErr, sErr);
}

bool KrFileSys::OpenFileRespEx(DWORD, NerFileInfo&, NerFileInfo&, DWORD& eErr, CStringW& sErr) {
    return Fails(u"OpenFileRespEx not implemented", eErr, sErr);
}

bool KrFileSys::SetSleepMode(bool, DWORD& eErr, CStringW& sErr) {
    return Fails(u"SetSleepMode not implemented", eErr, sErr);
}

bool KrFileSys::GetFileModePath(DWORD64, DWORD&, CStringW&, DWORD& eErr, CStringW& sErr) {
    return Fails(u"GetFileModePath not implemented", eErr, sErr);
}

bool KrFileSys::FlushFile(DWORD64, DWORD& eErr, CStringW& sErr) {
    return Fails(u"FlushFile not implemented", eErr, sErr);
}

bool KrFileSys::CloseFile(DWORD64, DWORD& eErr, CStringW& sErr) {
    return Fails(u"CloseFile not implemented", eErr, sErr);
}

bool KrFileSys::CloseFileReq(DWORD64, DWORD& eErr, CStringW& sErr) {
    return Fails(u"CloseFile not implemented", eErr, sErr);
}

bool KrFileSys::CloseFileResp(DWORD& eErr, CStringW& sErr) {
    return Fails(u"CloseFile not implemented", eErr, sErr);
}

bool KrFileSys::CloseFileReqEx(DWORD64, const CStringW&, DWORD, DWORD& eErr, CStringW& sErr) {
    return Fails(u"CloseFileReqEx not implemented", eErr, sErr);
}

bool KrFileSys::CloseFileRespEx(DWORD, NerFileInfo&, DWORD& eErr, CStringW& sErr) {
    return Fails(u"CloseFileRespEx not implemented", eErr, sErr);
}

bool KrFileSys::GetFilePosn(DWORD64, LONGLONG&, DWORD& eErr, CStringW& sErr) {
    return Fails(u"GetFilePosn not implemented", eErr, sErr);
}

bool KrFileSys::SetFilePosn(DWORD64, LONGLONG, DWORD& eErr, CStringW& sErr) {
    return Fails(u"SetFilePosn not implemented", eErr, sErr);
}

bool KrFileSys::SetFileLength(DWORD64, LONGLONG, DWORD& eErr, CStringW& sErr) {
    return Fails(u"SetFileLength not implemented", eErr, sErr);
}

bool KrFileSys::ReadBufPosnReq(DWORD64, LONGLONG, DWORD, DWORD& eErr, CStringW& sErr) {
    return Fails(u"ReadBufPosnReq not implemented", eErr, sErr);
}

bool KrFileSys::ReadBufPosnResp(void*, DWORD, DWORD&, DWORD& eErr, CStringW& sErr) {
    return Fails(u"ReadBufPosnResp not implemented", eErr, sErr);
}

bool KrFileSys::ReadBuf(DWORD64, void*, DWORD, DWORD&, DWORD& eErr, CStringW& sErr) {
    // Neither the buffer nor the DWORD output is written. After false the caller must not use them
    // as data that was read.
    return Fails(u"ReadBuf not implemented", eErr, sErr);
}

bool KrFileSys::ReadBufReq(DWORD64, DWORD, DWORD& eErr, CStringW& sErr) {
    return Fails(u"ReadBufReq not implemented", eErr, sErr);
}

bool KrFileSys::ReadBufResp(void*, DWORD, DWORD&, DWORD& eErr, CStringW& sErr) {
    return Fails(u"ReadBufResp not implemented", eErr, sErr);
}

bool KrFileSys::ReadBufCrc(DWORD64, CStringA&, DWORD, DWORD&, DWORD& eErr, CStringW& sErr) {
    return Fails(u"ReadBufCrc not implemented", eErr, sErr);
}

bool KrFileSys::WriteBufPosnReq(DWORD64, LONGLONG, const void*, DWORD, DWORD& eErr, CStringW& sErr) {
    return Fails(u"WriteBufPosnReq not implemented", eErr, sErr);
}

bool KrFileSys::WriteBufPosnResp(DWORD& eErr, CStringW& sErr) {
    return Fails(u"WriteBufPosnResp not implemented", eErr, sErr);
}

bool KrFileSys::WriteBuf(DWORD64, const void*, DWORD, DWORD& eErr, CStringW& sErr) {
    return Fails(u"WriteBuf not implemented", eErr, sErr);
}

bool KrFileSys::WriteBufReq(DWORD64, const void*, DWORD, DWORD& eErr, CStringW& sErr) {
    return Fails(u"WriteBufReq not implemented", eErr, sErr);
}

bool KrFileSys::WriteBufResp(DWORD& eErr, CStringW& sErr) {
    return Fails(u"WriteBufResp not implemented", eErr, sErr);
}

bool KrFileSys::SetFileModTime(const CStringW&, DWORD, DWORD, DWORD& eErr, CStringW& sErr) {
    return Fails(u"SetFileModTime not implemented", eErr, sErr);
}

bool KrFileSys::SetFileModTimeByHandle(DWORD64, DWORD, DWORD, DWORD& eErr, CStringW& sErr) {
    return Fails(u"SetFileModTimeByHandle not implemented", eErr, sErr);
}

bool KrFileSys::SetFolderModTime(const CStringW&, DWORD, DWORD, DWORD& eErr, CStringW& sErr) {
    return Fails(u"SetFolderModTime not implemented", eErr, sErr);
}

bool KrFileSys::GetFileOwnerACL(const CStringW&, CStringW&, DWORD& eErr, CStringW& sErr) {
    return Fails(u"GetFileOwnerACL not implemented", eErr, sErr);
}

bool KrFileSys::SetFileOwnerACL(const CStringW&, const CStringW&, DWORD& eErr, CStringW& sErr) {
    return Fails(u"SetFileOwnerACL not implemented", eErr, sErr);
}

bool KrFileSys::GetFileOwner(const CStringW&, CStringW&, DWORD& eErr, CStringW& sErr) {
    return Fails(u"GetFileOwner not implemented", eErr, sErr);
}

bool KrFileSys::GetFolderOwners(const CStringW&, const CNerList<NerFileInfo>&, const OwnerFn&) {
    // No error parameters exist here, so false is the only sign. The OwnerFn is not called, not
    // even once for a non-empty list.
    return false;
}

bool KrFileSys::SetFileOwner(const CStringW&, const CStringW&, DWORD& eErr, CStringW& sErr) {
    return Fails(u"SetFileOwner not implemented", eErr, sErr);
}

bool KrFileSys::SetFileOwnerIfYouCan(const CStringW&, DWORD& eErr, CStringW& sErr) {
    // Despite the lenient name the default fails like the rest; a caller for which the owner is
    // optional has to ignore the false itself.
    return Fails(u"SetFileOwnerIfYouCan not implemented", eErr, sErr);
}

bool KrFileSys::GetFileACL(const CStringW&, CStringW&, DWORD& eErr, CStringW& sErr) {
    return Fails(u"GetFileACL not implemented", eErr, sErr);
}

bool KrFileSys::SetFileACL(const CStringW&, const CStringW&, DWORD& eErr, CStringW& sErr) {
    return Fails(u"SetFileACL not implemented", eErr, sErr);
}

bool KrFileSys::GetExtendedAttrs(const CStringW&, KrExtAttrMap&, DWORD& eErr, CStringW& sErr) {
    return Fails(u"GetExtendedAttrs not implemented", eErr, sErr);
}

bool KrFileSys::SetExtendedAttrs(const CStringW&, const KrExtAttrMap&, DWORD& eErr, CStringW& sErr) {
    return Fails(u"SetExtendedAttrs not implemented", eErr, sErr);
}

bool KrFileSys::SetFileLengthByName(const CStringW&, LONGLONG, DWORD, DWORD& eErr, CStringW& sErr) {
    return Fails(u"SetFileLengthByName not implemented", eErr, sErr);
}

bool KrFileSys::ReadFileToStr(const CStringW&, CStringA&, DWORD& eErr, CStringW& sErr) {
    // Not built from the open, read and close calls: a backend that overrides those still has to
    // override this one to read a file in one step.
    return Fails(u"ReadFileToStr not implemented", eErr, sErr);
}

bool KrFileSys::WriteFileFromStr(const CStringW&, const CStringA&, DWORD& eErr, CStringW& sErr) {
    return Fails(u"WriteFileFromStr not implemented", eErr, sErr);
}

bool KrFileSys::StartMonitoring(const CStringW&, DWORD& eErr, CStringW& sErr) {
    return Fails(u"StartMonitoring not implemented", eErr, sErr);
}

bool KrFileSys::GetChangedItems(CNerList<ChangedItem>&, DWORD& eErr, CStringW& sErr) {
    // The list is left as it was, so entries from an earlier call stay in it. Look at the result
    // before the list.
    return Fails(u"GetChangedItems not implemented", eErr, sErr);
}

bool KrFileSys::StopMonitoring(DWORD& eErr, CStringW& sErr) {
    return Fails(u"StopMonitoring not implemented", eErr, sErr);
}

bool KrFileSys::Ping(DWORD& eErr, CStringW& sErr) {
    // False comes also from a backend that simply has no such call, so the result alone does not
    // prove a dead connection.
    return Fails(u"Ping not implemented", eErr, sErr);
}

bool KrFileSys::MultiplexingOn(bool, bool, bool&, bool&, NerSocket*, int, DWORD& eErr, CStringW& sErr) {
    // The two bool outputs are not written. The text is shared with MultiplexingOff and so does
    // not tell which of the two calls failed.
    return Fails(u"Multiplexing not implemented", eErr, sErr);
}

bool KrFileSys::MultiplexingOff(DWORD& eErr, CStringW& sErr) {
    return Fails(u"Multiplexing not implemented", eErr, sErr);
}

} // namespace NER
