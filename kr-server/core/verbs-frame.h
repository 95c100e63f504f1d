// The verb dispatcher of the file protocol: one verb of one session, carried out on the
// session's file system, its answer (status, error kind, reason text, header lines, body) left
// in the request record for the caller to send. Every verb returns true with an answer set,
// failures included.
//
// Before any verb: the path (the request's "uri", percent-decoded UTF-8) and the "dest" and
// "target" headers must keep to the path rule: empty, or a leading "/", no component "." or
// "..", no control character and no "\" (Connect also takes a file-system URL, "qhome://" or
// "scheme://..."). A path is judged after decoding, so an encoded form is refused like the plain
// one.
//
// SetLocalSystemUserId names the system user the file system acts for; it is accepted only from
// an administrator on a connection from this computer, and otherwise logged and ignored (the
// account's SysUserID stays).
//
// Threads: the thread that holds the session; no lock of its own.
#pragma once

#include "krfilesys/krtp/NerFileServerSettings.h"
#include "kr-server/core/session-fs.h"
#include "portable/net/ner-server-txn.h"
#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

class ICopyProgress;
class KrServerContext;

bool KrtpExecuteVerb(NerServerTxn& txn, const NerFileServerAccount& account, KrSessionFsState& state,
                     KrServerContext& server, ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr);

// The path rule: true when the decoded path may be used. bUrlForm lets a "scheme://" URL pass
// without a leading "/" (Connect).
bool KrtpPathAllowed(const CStringW& sPath, bool bUrlForm);

// The answers of the verbs.
// Status and kind as given, the text in UTF-8 with CR and LF as "_".
void KrtpSetStatusError(NerServerTxn& txn, int32_t status, DWORD kind, const CStringW& text);
// The kind from the status; the text as it is.
void KrtpSetStatus(NerServerTxn& txn, int32_t status, const CStringA& text);
// The kind from the status, the text in UTF-8, the header lines replaced.
void KrtpSetStatusHeaders(NerServerTxn& txn, int32_t status, const CStringW& text, const CStringA& headers);
// A failed operation's answer (507 for a full disk or a passed quota, else 500; its kind and
// text), no body: nothing half-written goes out. Always true (answered).
bool KrtpFailed(NerServerTxn& txn, DWORD eErr, const CStringW& sErr);
// One item-info record appended to the response body.
bool KrtpAppendInfo(NerServerTxn& txn, const NerFileInfo& info, DWORD& eErr, CStringW& sErr);
// A wide text one character a byte, "?" above U+00FF.
CStringA KrtpNarrowText(const CStringW& text);

// The verb families; each returns false when the verb is not one of its own.
bool KrtpListingVerbs(NerServerTxn& txn, const CStringW& sPath, const NerFileServerAccount& account,
                      KrSessionFsState& state, DWORD& eErr, CStringW& sErr);

// Open files, their blocks and the no-op.
bool KrtpHandleVerbs(NerServerTxn& txn, const CStringW& sPath, const NerFileServerAccount& account,
                     KrSessionFsState& state, DWORD& eErr, CStringW& sErr);
// The largest block a read verb serves.
constexpr uint32_t kKrtpMaxReadLength = 16u * 1024u * 1024u;

// The "dix" descriptor (0 when absent); false with the 400 answer set.
bool KrtpReadDescriptor(NerServerTxn& txn, uint64_t& h);
// A numeric header as the verbs read it: "no <name>" when absent, "bad <name>: <value>" when not
// a number; false with the 400 answer set.
bool KrtpReadNumber(NerServerTxn& txn, const char* name, uint64_t& value);
bool KrtpReadNumber32(NerServerTxn& txn, const char* name, uint32_t& value);
// "info-mode", required; false with 400 "bad info mode" set.
bool KrtpReadInfoMode(NerServerTxn& txn, uint32_t& mode);

// Whole files, blocks, checksums, copies and snapshots.
bool KrtpTransferVerbs(NerServerTxn& txn, const CStringW& sPath, const NerFileServerAccount& account,
                       KrSessionFsState& state, ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr);
// Moves, deletes, folders and links.
bool KrtpNamespaceVerbs(NerServerTxn& txn, const CStringW& sPath, const NerFileServerAccount& account,
                        KrSessionFsState& state, DWORD& eErr, CStringW& sErr);
// Attributes, times, lengths by name, owners, access lists and extended attributes.
bool KrtpMetaVerbs(NerServerTxn& txn, const CStringW& sPath, const NerFileServerAccount& account,
                   KrSessionFsState& state, DWORD& eErr, CStringW& sErr);
// Change monitoring of a folder of the session.
bool KrtpMonitorVerbs(NerServerTxn& txn, const CStringW& sPath, const NerFileServerAccount& account,
                      KrSessionFsState& state, DWORD& eErr, CStringW& sErr);
// The write check of a verb on an open file or its blocks: with a path the full guard, without
// one (the open already judged the file) the connection and the read-only right.
bool KrtpCheckDescriptorWrite(const NerFileServerAccount& account, KrSessionFsState& state,
                              const CStringW& sPath, DWORD& eErr, CStringW& sErr);
// The largest block the block verbs take or serve.
constexpr uint32_t kKrtpMaxBlockLength = 32768;

} // namespace NER

using NER::kKrtpMaxReadLength;
using NER::KrtpAppendInfo;
using NER::KrtpCheckDescriptorWrite;
using NER::KrtpExecuteVerb;
using NER::KrtpFailed;
using NER::KrtpHandleVerbs;
using NER::KrtpListingVerbs;
using NER::KrtpNarrowText;
using NER::KrtpPathAllowed;
using NER::KrtpReadDescriptor;
using NER::KrtpReadInfoMode;
using NER::KrtpReadNumber;
using NER::KrtpReadNumber32;
using NER::KrtpSetStatus;
using NER::KrtpSetStatusError;
using NER::KrtpSetStatusHeaders;
