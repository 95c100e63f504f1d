// A service manager for the tests that set up kr-server's service as the program does: a
// systemctl stand-in (a shell script) that the systemd back end runs as it runs systemctl,
// either in this process (the back end made with the script's path) or in a started program,
// over whose /usr/bin/systemctl the script is bound in a mount namespace of the program's own.
// The script keeps each unit's state in a file and hands every start and stop to this
// process, whose serving thread does them (here: kr-server's test fixture stands for the
// service) and then writes the state the request led to. So a start the program waits for
// reads "active" only once the stand-in's work is done, and the program's next request finds
// it there.
//
// The script answers link, daemon-reload, enable, disable, show, start and stop as systemctl
// does for a unit file outside the manager's folders; every call is recorded, one line each.
//
// Threads: the serving thread calls the work; the test's thread makes and ends the stand-in.
#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace NER::korvelan_x11 {

class CServiceManagerStandIn {
public:
    // The work of a request ("start" or "stop") for the unit; false leaves the unit failed.
    using Work = std::function<bool(const std::string& verb, const std::string& unit)>;

    CServiceManagerStandIn(const std::string& folder, Work work) : m_folder(folder), m_work(std::move(work)) {
        std::filesystem::create_directories(m_folder);
        std::ofstream script(Script());
        script
            << "#!/bin/sh\n"
               "# systemctl as the tests' service manager: the units' states are files here, and\n"
               "# each start and stop is a request that the test serves.\n"
               "S='"
            << m_folder
            << "'\n"
               "printf '%s\\n' \"$*\" >> \"$S/calls\"\n"
               "verb=$1\n"
               "unit=\n"
               "named=\n"
               "for a in \"$@\"; do\n"
               "  [ -n \"$named\" ] && unit=${a##*/}\n"
               "  [ \"$a\" = \"--\" ] && named=1\n"
               "done\n"
               "put() { printf '%s\\n' \"$2\" > \"$S/$1.tmp\" && mv -f \"$S/$1.tmp\" \"$S/$1\"; }\n"
               "case \"$verb\" in\n"
               "  link) [ -f \"$S/$unit.state\" ] || put \"$unit.state\" inactive ;;\n"
               "  show)\n"
               "    if [ -f \"$S/$unit.state\" ]; then\n"
               "      st=$(cat \"$S/$unit.state\")\n"
               "      errno=0\n"
               "      [ \"$st\" = failed ] && errno=1\n"
               "      printf 'LoadState=loaded\\nActiveState=%s\\nSubState=\\nMainPID=0\\nResult=success\\n"
               "ExecMainStatus=0\\nStatusErrno=%s\\n' \"$st\" \"$errno\"\n"
               "    else\n"
               "      printf 'LoadState=not-found\\nActiveState=inactive\\n'\n"
               "    fi ;;\n"
               "  start) put \"$unit.state\" activating; put \"$unit.want\" start ;;\n"
               "  stop) put \"$unit.state\" deactivating; put \"$unit.want\" stop ;;\n"
               "esac\n"
               "exit 0\n";
        script.close();
        std::filesystem::permissions(Script(), std::filesystem::perms::owner_all);
        m_thread = std::thread([this] { Serve(); });
    }
    ~CServiceManagerStandIn() {
        m_bStop = true;
        m_thread.join();
    }
    CServiceManagerStandIn(const CServiceManagerStandIn&) = delete;
    CServiceManagerStandIn& operator=(const CServiceManagerStandIn&) = delete;

    std::string Script() const { return m_folder + "/systemctl"; }
    // The systemctl calls so far, one line each (the arguments joined by blanks).
    std::string Calls() const { return Read(m_folder + "/calls"); }
    void ForgetCalls() const { std::filesystem::remove(m_folder + "/calls"); }
    // The unit's state ("active", "inactive", ...), empty for a unit the manager does not know.
    std::string State(const std::string& unit) const {
        std::string state = Read(m_folder + "/" + unit + ".state");
        return state.substr(0, state.find('\n'));
    }
    // The manager forgets the unit.
    void Forget(const std::string& unit) const {
        std::filesystem::remove(m_folder + "/" + unit + ".state");
        std::filesystem::remove(m_folder + "/" + unit + ".want");
    }

private:
    static std::string Read(const std::string& path) {
        std::ifstream in(path);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    void Put(const std::string& name, const std::string& text) const {
        const std::string tmp = m_folder + "/" + name + ".serving";
        std::ofstream(tmp) << text << "\n";
        std::filesystem::rename(tmp, m_folder + "/" + name);
    }
    void Serve() {
        const std::string suffix = ".want";
        while (!m_bStop.load()) {
            std::error_code ec;
            std::vector<std::filesystem::path> wanted;
            for (const auto& e : std::filesystem::directory_iterator(m_folder, ec)) {
                const std::string name = e.path().filename().string();
                if (name.size() > suffix.size() &&
                    name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                    wanted.push_back(e.path());
            }
            for (const std::filesystem::path& want : wanted) {
                const std::string name = want.filename().string();
                std::string verb = Read(want.string());
                verb = verb.substr(0, verb.find('\n'));
                std::filesystem::remove(want, ec);
                const std::string unit = name.substr(0, name.size() - suffix.size());
                const bool done = m_work(verb, unit);
                Put(unit + ".state", !done ? "failed" : verb == "start" ? "active" : "inactive");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    std::string m_folder;
    Work m_work;
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
};

} // namespace NER::korvelan_x11
