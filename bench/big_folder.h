// A folder of many small files for the listing benchmarks, made once in the temporary folder and
// removed with the object: every seventh file holds 8 bytes, the others are empty. The files may
// stand in a folder of their own below the made one (sub), so that the made folder lists one
// entry.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

class BigFolder {
public:
    BigFolder(int nEntries, const char* pszTag, const std::string& sub = std::string()) {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + pszTag + "-XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (!::mkdtemp(buf.data()))
            return;
        m_made = buf.data();
        m_path = sub.empty() ? m_made : m_made + "/" + sub;
        if (!sub.empty())
            ::mkdir(m_path.c_str(), 0700);
        char name[32];
        for (int i = 0; i < nEntries; ++i) {
            std::snprintf(name, sizeof name, "/file-%06d.dat", i);
            int fd = ::open((m_path + name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd >= 0) {
                if (i % 7 == 0)
                    (void)::write(fd, name, 8);
                ::close(fd);
            }
        }
    }
    ~BigFolder() {
        std::error_code ec;
        if (!m_made.empty())
            std::filesystem::remove_all(m_made, ec);
    }
    BigFolder(const BigFolder&) = delete;
    BigFolder& operator=(const BigFolder&) = delete;

    // The folder that holds the files; the made folder.
    const std::string& Path() const { return m_path; }
    const std::string& Made() const { return m_made; }

private:
    std::string m_made;
    std::string m_path;
};
