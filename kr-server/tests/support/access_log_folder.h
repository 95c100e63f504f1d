// The server's access log written into a folder of a test's own for the test's length, and the
// lines its files hold now (read from the folder: asking the log for its file would write what
// it gathered).
#pragma once

#include <filesystem>
#include <string>

#include "kr-server/core/access-log.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/test_util.h"

namespace krservertest {

class AccessLogFolder {
public:
    explicit AccessLogFolder(std::string folder) : m_folder(std::move(folder)) {
        std::filesystem::create_directories(m_folder);
        NerFileServerSettings settings;
        settings.m_sAccessLogFolder = NER::NerUtf8ToWide(CStringA(m_folder.c_str()));
        KrServerAccessLog().Configure(settings);
    }
    ~AccessLogFolder() { KrServerAccessLog().Configure(NerFileServerSettings()); }
    AccessLogFolder(const AccessLogFolder&) = delete;
    AccessLogFolder& operator=(const AccessLogFolder&) = delete;

    std::string Lines() const {
        std::string all;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(m_folder, ec))
            all += testutil::ReadAll(entry.path().string());
        return all;
    }

private:
    std::string m_folder;
};

} // namespace krservertest
