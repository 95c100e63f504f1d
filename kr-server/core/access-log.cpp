#include "kr-server/core/access-log.h"

#include "portable/system/ner-logescape.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

constexpr const char16_t* kDefaultPrefix = u"kaccess";

// One field of a line: printable, with no line feed of its own.
CStringW Field(const CStringA& text) {
    if (text.IsEmpty())
        return CStringW(u"-");
    CStringW field = NerEscapeForLogA(text);
    field.Replace(u"\n", u"\\n");
    return field;
}

} // namespace

KrAccessLog& KrServerAccessLog() {
    static KrAccessLog log;
    return log;
}

CStringA KrAccessLogTarget(const CStringA& target) {
    const int query = target.Find("?");
    return query < 0 ? target : target.Left(query) + "?...";
}

void KrAccessLog::Configure(const NerFileServerSettings& settings) {
    m_sFolder = settings.m_sAccessLogFolder.IsEmpty() ? settings.m_sLogFolder : settings.m_sAccessLogFolder;
    m_sPrefix =
        settings.m_sAccessLogPrefix.IsEmpty() ? CStringW(kDefaultPrefix) : settings.m_sAccessLogPrefix;
    m_log.SetFolder(m_sFolder);
    m_log.SetPrefix(m_sPrefix, false, false);
}

void KrAccessLog::Write(const CStringA& server, const CStringA& client, const CStringA& user,
                        const CStringA& target, const CStringA& outcome) {
    // One line for every request: put together, not formatted.
    CStringW line = Field(server);
    line += u" ";
    line += Field(client);
    line += u" u=";
    line += Field(user);
    line += u" ";
    line += Field(KrAccessLogTarget(target));
    line += u" ";
    line += Field(outcome);
    line += u"\n";
    m_log.Write(line, true);
}

} // namespace NER
