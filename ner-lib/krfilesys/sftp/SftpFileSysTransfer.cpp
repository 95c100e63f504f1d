// The SFTP file system's uploads and downloads: WRITE and READ blocks pipelined up to 16 x 32 KiB,
// handed over strictly in offset order. Requests wait in the channel's queue until the next wait
// for a reply: a small file's WRITE leaves with its time and its CLOSE, a download's READs
// together.
#include <cstring>

#include "krfilesys/sftp/SftpFileSys.h"
#include "ssh/base/ssh-error.h"
#include "ssh/base/ssh-memory.h"
#include "ssh/tree/counted-tree.h"

namespace NER {

namespace {

// The uploads waiting for their renames that are remembered: a commit batch's worth and more.
constexpr size_t kKeptUploads = 4096;

} // namespace

sftp_pkt* SftpFileSys::ReceiveOne(DWORD& eErr, CStringW& sErr) {
    SftpNoStop section(m_pProgress);
    int code = 0;
    CStringW message;
    sftp_pkt* p = sftp_recv(&m_link, &code, &message);
    if (!p) {
        eErr = static_cast<DWORD>(code);
        sErr = message;
    }
    return p;
}

void SftpFileSys::BeginTransfer(const CStringW& sPath, ULONGLONG nLength) {
    DropTransfer();
    m_sTransferPath = sPath;
    m_nTransferSize = nLength;
    m_nTransferDone = 0;
    m_nRequested = 0;
}

// --- uploads ----------------------------------------------------------------------------------

bool SftpFileSys::OpenUpload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) {
    BeginTransfer(sPath, nLength);
    // The copy routines hand the source's record over before they open the upload (after
    // BeginOperation, which forgets an older one): a record of this length is this file's.
    const NerFileInfo& source = m_TransferInfo;
    m_nUploadTime =
        source.m_nModTime != 0 && source.m_nSize == static_cast<LONGLONG>(nLength) ? source.m_nModTime : 0;
    try {
        sftp_req_entry* req = sftp_build_open(&m_link, ServerPath(sPath).GetString(),
                                              SSH_FXF_WRITE | SSH_FXF_CREAT | SSH_FXF_TRUNC);
        if (!SftpRequest(&req, eErr, sErr))
            return false;
        m_pFileHandle = sftp_open_reply(&m_link, SftpTakeReply(req), req);
        if (!m_pFileHandle) {
            FormatError(eErr, sErr);
            sErr = CStringW(u"Cannot open SFTP file for write: ") + sErr;
            return false;
        }
        m_pTransfer = sftp_pipeline_create(m_pFileHandle, 0, nLength);
        m_pTransfer->eof = 1;
        m_bUploading = true;
        return true;
    } catch (const SftpException& e) {
        eErr = static_cast<DWORD>(e.code);
        sErr = CStringW(u"cannot upload file: ") + e.message;
        return false;
    }
}

namespace {

// The reply of one WRITE: false (with the texts) unless it acknowledged a block.
bool TakeWriteAck(SftpFileSys& fs, DWORD& eErr, CStringW& sErr, sftp_pkt* reply) {
    if (sftp_pipeline_write_reply(&fs.m_link, fs.m_pTransfer, reply) == 1)
        return true;
    fs.FormatError(eErr, sErr);
    sErr = CStringW(u"error while uploading file: ") + sErr;
    return false;
}

// A WRITE refused while another request waited for its reply.
bool UploadRefused(const SftpFileSys& fs, DWORD& eErr, CStringW& sErr) {
    if (!fs.m_pTransfer->error)
        return false;
    const int status = fs.m_nTransferStatus;
    eErr = SftpFileSys::CodeOfStatus(status);
    sErr = CStringW(u"error while uploading file: ") + CStringW(sftp_status_text(status));
    return true;
}

} // namespace

bool SftpFileSys::UploadBuf(const void* pData, DWORD nCount, DWORD& eErr, CStringW& sErr) {
    if (!m_pTransfer || !m_bUploading) {
        eErr = 9;
        sErr = u"cannot upload file: no upload is open";
        return false;
    }
    try {
        if (UploadRefused(*this, eErr, sErr))
            return false;
        while (m_pTransfer->in_flight >= m_pTransfer->limit) {
            sftp_pkt* reply = ReceiveOne(eErr, sErr);
            if (!reply || !TakeWriteAck(*this, eErr, sErr, reply))
                return false;
        }
        {
            // A whole block leaves at once (the channel's queue sends it); a short one, a small
            // file's or a file's last, waits for the close to go with it.
            SftpNoStop section(m_pProgress);
            sftp_pipeline_add_write(&m_link, m_pTransfer, pData, static_cast<int>(nCount));
        }
        m_nTransferDone += nCount;
        return KrProgressContinue(m_pProgress, m_nTransferDone, 0, eErr, sErr);
    } catch (const SftpException& e) {
        eErr = static_cast<DWORD>(e.code);
        sErr = CStringW(u"cannot upload file: ") + e.message;
        return false;
    }
}

bool SftpFileSys::CloseUpload(bool, DWORD& eErr, CStringW& sErr) {
    if (!m_pTransfer || !m_bUploading) {
        DropTransfer();
        eErr = 9;
        sErr = u"cannot close upload: no upload is open";
        return false;
    }
    sftp_req_entry* times = nullptr;
    sftp_req_entry* close = nullptr;
    try {
        SftpNoStop section(m_pProgress);
        // The file takes the source's time while it has its temporary name (the rename keeps
        // it): it never stands under its final name with the time of the copy, and the time the
        // engine sets afterwards finds nothing to change.
        if (m_nUploadTime != 0 && m_bSetStatTimes) {
            sftp_attr_set attrs{};
            attrs.flags = SSH_FILEXFER_ATTR_ACMODTIME;
            attrs.atime = 0;
            attrs.mtime = m_nUploadTime;
            times = sftp_build_fsetstat(&m_link, m_pFileHandle, attrs);
            sftp_pkt_send(&m_link, times->request);
            times->registered = 1;
        }
        sftp_file_handle* h = m_pFileHandle;
        m_pFileHandle = nullptr;
        close = sftp_build_close(&m_link, h);
        sftp_pkt_send(&m_link, close->request);
        close->registered = 1;
        // The blocks' acknowledgements, the time's and the close's answers come back together;
        // the connection is not made anew here: the copy starts over on a new one.
        bool answered = AwaitReply(close, eErr, sErr) && (!times || AwaitReply(times, eErr, sErr));
        while (answered && m_pTransfer->first) {
            sftp_pkt* reply = ReceiveOne(eErr, sErr);
            answered = reply && TakeWriteAck(*this, eErr, sErr, reply);
        }
        if (!answered) {
            DropRequest(&times);
            DropRequest(&close);
            DropTransfer();
            return false;
        }
        DWORD eRefused = 0;
        CStringW sRefused;
        const bool refused = UploadRefused(*this, eRefused, sRefused);
        sftp_pipeline_free(m_pTransfer);
        m_pTransfer = nullptr;
        m_bUploading = false;
        // A server that takes no FSETSTAT leaves the time to the SETSTAT after the rename.
        bool timed = false;
        if (times) {
            timed = sftp_status_reply(&m_link, SftpTakeReply(times), times);
            times = nullptr;
        }
        if (refused) {
            DropRequest(&close);
            eErr = eRefused;
            sErr = sRefused;
            return false;
        }
        // A server that reports a failed write only at the close has not stored the file.
        const bool closed = sftp_status_reply(&m_link, SftpTakeReply(close), close);
        close = nullptr;
        if (!closed) {
            FormatError(eErr, sErr);
            sErr = CStringW(u"error while uploading file: ") + sErr;
            return false;
        }
        // Uploads that are never renamed (a copy that failed after its close) are not kept for ever.
        if (m_uploaded.size() >= kKeptUploads)
            m_uploaded.clear();
        m_uploaded[std::u16string(m_sTransferPath.GetString())] =
            Uploaded{m_nTransferSize, timed ? m_nUploadTime : 0};
        return true;
    } catch (const SftpException& e) {
        DropRequest(&times);
        DropRequest(&close);
        DropTransfer();
        eErr = static_cast<DWORD>(e.code);
        sErr = CStringW(u"cannot close upload: ") + e.message;
        return false;
    }
}

// --- downloads --------------------------------------------------------------------------------

bool SftpFileSys::AddReads(bool bAtOpen, DWORD& eErr, CStringW& sErr) {
    sftp_pipeline* pl = m_pTransfer;
    const LONGLONG size = static_cast<LONGLONG>(m_nTransferSize);
    SftpNoStop section(m_pProgress);
    for (;;) {
        bool more;
        if (bAtOpen)
            more = pl->in_flight < pl->limit && m_nRequested < size + kSftpBlockSize;
        else
            more = !pl->eof && !pl->error &&
                   ((pl->in_flight < pl->limit && m_nRequested < size) || pl->in_flight == 0);
        if (!more)
            break;
        sftp_pipeline_add_read(&m_link, pl);
        m_nRequested += kSftpBlockSize;
    }
    // The blocks asked for leave together, while the caller goes on.
    sftp_flush_bytes(&m_link);
    return m_connection.m_sock.Flush(eErr, sErr);
}

bool SftpFileSys::OpenDownload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) {
    BeginTransfer(sPath, nLength);
    try {
        const CStringA full = ServerPath(sPath);
        sftp_req_entry* req = sftp_build_open(&m_link, full.GetString(), SSH_FXF_READ);
        if (!SftpRequest(&req, eErr, sErr))
            return false;
        m_pFileHandle = sftp_open_reply(&m_link, SftpTakeReply(req), req);
        if (!m_pFileHandle) {
            FormatError(eErr, sErr);
            sErr = CStringW(u"Cannot open SFTP file for read: ") + sErr;
            return false;
        }
        m_pTransfer = sftp_pipeline_create(m_pFileHandle, 0, nLength);
        return AddReads(true, eErr, sErr);
    } catch (const SftpException& e) {
        eErr = static_cast<DWORD>(e.code);
        sErr.Format(u"cannot download file '%s': %s", GetRelativePath(sPath), e.message);
        return false;
    }
}

// Takes one READ reply into its block.
bool SftpFileSys::TakeReadReply(DWORD& eErr, CStringW& sErr) {
    sftp_pkt* reply = ReceiveOne(eErr, sErr);
    if (!reply)
        return false;
    sftp_req_entry* req = sftp_check_reply(&m_link, reply);
    if (!req) {
        eErr = 9;
        sErr = u"downloading: cannot find request";
        return false;
    }
    sftp_block* b = sftp_req_block(req);
    if (!b) {
        sftp_pkt_release(reply);
        sftp_request_free(req);
        eErr = 9;
        sErr = u"downloading: not userdata";
        return false;
    }
    b->result = sftp_read_reply(&m_link, reply, req, b->buffer, b->length);
    b->done = b->result > 0 ? 1 : -1;
    b->status = b->result < 0 ? sftp_last_error_code(&m_link) : 0;
    return true;
}

bool SftpFileSys::DownloadBuf(void* pBuffer, DWORD nSize, DWORD& nGot, DWORD& eErr, CStringW& sErr) {
    nGot = 0;
    sftp_pipeline* pl = m_pTransfer;
    if (!pl || m_bUploading) {
        eErr = 9;
        sErr = u"cannot download file: no download is open";
        return false;
    }
    try {
        for (;;) {
            if (sftp_pipeline_done(pl)) {
                if (m_bAborting) {
                    eErr = 13;
                    if (sErr.IsEmpty())
                        sErr = u"download stopped";
                    return false;
                }
                return true;
            }
            if (!m_bAborting && !pl->eof && !AddReads(false, eErr, sErr))
                return false;
            // A block that came earlier than the ones before it waits in the pipeline: once
            // those are handed over it goes next, without waiting for another reply.
            if (!(pl->first && pl->first->done) && !TakeReadReply(eErr, sErr))
                return false;
            while (pl->first && pl->first->done) {
                sftp_block* b = pl->first;
                bool handed = false;
                if (!m_bAborting && !pl->eof) {
                    if (b->result == 0 || (b->result < 0 && b->status == SSH_FX_EOF)) {
                        pl->eof = 1;
                    } else if (b->result < 0) {
                        pl->error = 1;
                        sftp_pipeline_drop_block(pl, b);
                        eErr = 9;
                        sErr = u"error while downloading file";
                        return false;
                    } else if (static_cast<DWORD>(b->result) > nSize) {
                        eErr = 6;
                        sErr = u"download: packet longer than buffer";
                        return false;
                    } else {
                        // A reply shorter than asked before the end the file is known to have:
                        // the rest is asked for at once and comes next, ahead of every later block.
                        const uint64_t end = b->offset + static_cast<uint64_t>(b->result);
                        if (b->result < b->length && end < m_nTransferSize) {
                            SftpNoStop section(m_pProgress);
                            sftp_pipeline_add_read_at(&m_link, pl, end, b->length - b->result, b);
                        }
                        std::memcpy(pBuffer, b->buffer, static_cast<size_t>(b->result));
                        nGot = static_cast<DWORD>(b->result);
                        m_nTransferDone += b->result;
                        handed = true;
                        if (!KrProgressContinue(m_pProgress, m_nTransferDone, 0, eErr, sErr)) {
                            pl->error = 1;
                            m_bAborting = true;
                            handed = false;
                            nGot = 0;
                        }
                    }
                }
                sftp_pipeline_drop_block(pl, b);
                if (handed)
                    return true;
            }
        }
    } catch (const SftpException& e) {
        eErr = static_cast<DWORD>(e.code);
        sErr = CStringW(u"cannot download file: ") + e.message;
        return false;
    }
}

bool SftpFileSys::CloseDownload(bool, DWORD& eErr, CStringW& sErr) {
    if (!m_pTransfer || m_bUploading) {
        DropTransfer();
        return true;
    }
    try {
        bool ok = true;
        while (ok && m_pTransfer->first && m_connection.m_sock.IsConnected() && m_link.ssh) {
            if (!TakeReadReply(eErr, sErr)) {
                ok = false;
                break;
            }
            while (m_pTransfer->first && m_pTransfer->first->done)
                sftp_pipeline_drop_block(m_pTransfer, m_pTransfer->first);
        }
        sftp_pipeline_free(m_pTransfer);
        m_pTransfer = nullptr;
        sftp_file_handle* h = m_pFileHandle;
        m_pFileHandle = nullptr;
        m_bAborting = false;
        if (!ok) {
            sftp_handle_free(h);
            // READ requests that will never be answered leave the table with the blocks.
            sftp_free_request_trees(&m_link);
            return false;
        }
        if (!m_connection.m_sock.IsConnected() || !m_link.ssh) {
            sftp_handle_free(h);
            sftp_free_request_trees(&m_link);
            return true;
        }
        SftpNoStop section(m_pProgress);
        sftp_req_entry* req = sftp_build_close(&m_link, h);
        if (!SftpRequest(&req, eErr, sErr))
            return false;
        sftp_close_reply(&m_link, SftpTakeReply(req), req);
        return true;
    } catch (const SftpException& e) {
        DropTransfer();
        eErr = static_cast<DWORD>(e.code);
        sErr = CStringW(u"cannot close download: ") + e.message;
        return false;
    }
}

} // namespace NER
