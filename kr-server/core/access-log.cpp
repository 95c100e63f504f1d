#include "kr-server/core/access-log.h"

#include "portable/system/ner-logescape.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

constexpr const char16_t* kDefaultPrefix = u"kaccess";

// One field of a line: printable ASCII, with no line feed of its own. Every request writes a
// line: it is put together as the bytes the file gets.
void AppendField(CStringA& line, const CStringA& text) {
    if (text.IsEmpty()) {
        line += "-";
        return;
    }
    CStringA field = NerEscapeForLogAsciiA(text);
    field.Replace("\n", "\\n");
    line += field;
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
    CStringA line;
    AppendField(line, server);
    line += " ";
    AppendField(line, client);
    line += " u=";
    AppendField(line, user);
    line += " ";
    AppendField(line, KrAccessLogTarget(target));
    line += " ";
    AppendField(line, outcome);
    line += "\n";
    m_log.WriteLine(line, true);
}

} // namespace NER
