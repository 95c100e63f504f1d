// Block transfers with checksums: when a file changed and an older version of it (the basis) is
// at the destination, only the pieces that differ cross the network. Between a near file system
// and a remote one that speaks the own transfer protocol's block verbs ("DownloadFileBlock",
// "UploadFileBlock-CompareCRC", "UploadFileBlock-SendBlocks"): the near side describes each
// 262144-byte block of the common part by the checksums of its pieces of up to 32768 bytes, the
// remote side answers which pieces are equal, and only the others travel; the part of the source
// beyond the basis travels whole. Up to the remote's conveyor depth (integer property 107)
// requests are kept in flight; replies come in the order of the requests.
//
// Wire format (8-bit text, numbers in upper-case hexadecimal): piece lines "%llX %X %s\n"
// (offset, length, checksum); answer lines of a marker "=" (equal) or "!" (differs) and the same
// three fields; an answer line of length 0 says the remote source ends at its offset; in a
// "DownloadFileBlock" answer the raw bytes of a "!" piece follow its line; a send-blocks body
// holds keep lines "=%llX %X %s\n" and data lines "!%llX %X %s\n" with the bytes after each.
//
// Answers come from the peer, which chooses offsets and lengths: a line with fewer than three
// fields fails with "bad checksum received"; a piece longer than 32768 bytes, one outside the
// block that was asked about, an answer with more lines than pieces asked, raw bytes beyond the
// end of the answer and an unknown marker fail with code 9 and "bad format of returned chunk
// prefix". Nothing of such an answer is written.
//
// Destination handles (OpenFile numbers): when the destination path is the basis path (the
// one-file case) one file under handle 0, read and written; otherwise the basis under 0 (read)
// and the destination under 1 (written anew). A routine that fails leaves that output partly
// written: the caller gives it a temporary name (KrCopyFileBetweenFs does) and puts it in place
// only after success. The near source's download is its handle 0.
//
// Attempts: only the source's open is repeated on codes 4 and 12 (at most 19 attempts, then
// "; KrDownloadFileBlock: too many retries" or "; KrUploadFileBlock: too many retries"); code 8
// while reading the source starts one more attempt through a snapshot where the source's
// connection copies locked files; every other failure ends the routine.
//
// Threads: the caller's thread; neither file system serves another transfer meanwhile.
#pragma once

#include "krfilesys/core/KrFileSys.h"

namespace NER {

constexpr LONGLONG kKrBlockSize = 262144;
constexpr DWORD kKrBlockPieceSize = 32768;
// A copy at least this long says which conveyor depth it uses.
constexpr LONGLONG kKrConveyorNoteSize = 67108864;

// The remote source to the near destination. nBasisLength is the basis's size (limited to the
// source's); nLength in is the source's length, out the bytes written to the destination.
bool KrDownloadFileBlock(KrFileSys* pSrc, const CStringW& sSrcPath, KrFileSys* pDst, const CStringW& sDstPath,
                         const CStringW& sBasisPath, LONGLONG nBasisLength, LONGLONG& nLength, DWORD& eErr,
                         CStringW& sErr);
// The near source to the remote destination. nLength in is the length announced when opening
// the source, out the bytes of the destination accounted for.
bool KrUploadFileBlock(KrFileSys* pSrc, const CStringW& sSrcPath, KrFileSys* pDst, const CStringW& sDstPath,
                       const CStringW& sBasisPath, LONGLONG& nLength, DWORD& eErr, CStringW& sErr);

// Appends the piece lines of the range of the file under handle 0 of the file system.
bool KrMakeBlockCheckLines(LONGLONG nPosn, LONGLONG nLength, KrFileSys* pFS, CStringA& sLines, DWORD& eErr,
                           CStringW& sErr);

// The block a request asked about, to check its answer against: its offset, its length and the
// number of piece lines it held.
struct KrBlockRequest {
    LONGLONG m_nPosn = 0;
    LONGLONG m_nLength = 0;
    int m_nPieces = 0;
};

// Applies one "DownloadFileBlock" answer to the destination's output (handle 0 in the one-file
// case, else 1, with the basis under 0). Counts the pieces compared and found equal; the output
// position grows by each piece; bEnd tells that the remote source ended.
bool KrApplyDownloadBlockReply(KrFileSys* pDst, const CStringA& sAnswer, const KrBlockRequest& block,
                               bool bOneFile, LONGLONG& nCompared, LONGLONG& nEqual, LONGLONG& nOutPosn,
                               bool& bEnd, DWORD& eErr, CStringW& sErr);
// Turns one "UploadFileBlock-CompareCRC" answer into the body of the following
// "UploadFileBlock-SendBlocks" request, reading the differing pieces from the source's handle 0.
bool KrMakeSendBlocksBody(const CStringA& sAnswer, const KrBlockRequest& block, CStringA& sBody,
                          KrFileSys* pSrc, LONGLONG& nCompared, LONGLONG& nEqual, LONGLONG& nOutPosn,
                          bool& bEnd, DWORD& eErr, CStringW& sErr);

} // namespace NER

using NER::KrApplyDownloadBlockReply;
using NER::KrBlockRequest;
using NER::KrDownloadFileBlock;
using NER::KrMakeBlockCheckLines;
using NER::KrMakeSendBlocksBody;
using NER::KrUploadFileBlock;
