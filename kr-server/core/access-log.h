// The access log: one line for every request a server of the program answered, in a file of its
// own beside the program log, so that who asked for what can be read without the program's
// diagnostics.
//
// The file lies in AccessLogFolder, else the program's log folder, named from AccessLogPrefix
// (else "kaccess") and the date. A line is
//   <server> <client address> u=<user> <target> <outcome>
// where the outcome is what the server gives (the file port: the method and the status).
// The target is cut at its query: a query may carry a token or a password a client put there,
// and nothing in this log may let a reader log in. No Authorization value or header is ever
// written, nor a session id, which may stand for a login; the user is the id the login named. Control
// characters are shown escaped, so a client cannot start a line of its own.
//
// Threads: any thread may write; the log object serialises its lines. Configure runs on the
// start's thread while no server runs.
#pragma once

#include "krfilesys/krtp/NerFileServerSettings.h"
#include "portable/base/ner-string.h"
#include "portable/system/ner-log.h"

namespace NER {

class KrAccessLog {
public:
    // The folder and prefix from the settings (with the defaults above).
    void Configure(const NerFileServerSettings& settings);
    void Write(const CStringA& server, const CStringA& client, const CStringA& user, const CStringA& target,
               const CStringA& outcome);
    // While some connection holds the log, its lines gather in memory; Release gives one hold
    // back and writes what gathered, Flush writes it while the holds stay. Whoever holds it
    // releases or flushes before it answers the requests whose lines gathered.
    void Hold() { m_log.Hold(); }
    void Release() {
        m_log.Release();
        m_log.Flush();
    }
    void Flush() { m_log.Flush(); }
    CStringW Folder() const { return m_sFolder; }
    CStringW Prefix() const { return m_sPrefix; }
    // The file the latest line went to (empty before the first).
    void GetFilePath(CStringW& path) { m_log.GetFilePath(path); }

private:
    CNerLog m_log;
    CStringW m_sFolder;
    CStringW m_sPrefix;
};

// The program's one access log.
KrAccessLog& KrServerAccessLog();

// The target as the access log shows it: the path, and "?..." for a query.
CStringA KrAccessLogTarget(const CStringA& target);

} // namespace NER

using NER::KrAccessLog;
using NER::KrAccessLogTarget;
using NER::KrServerAccessLog;
