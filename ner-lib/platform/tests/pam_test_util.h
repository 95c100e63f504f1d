// A PAM configuration of the test's own for the service "korvelan", under KR_PLATFORM_ROOT, so
// that password checks run through real PAM without any system password: pam_exec hands the
// password to a script that knows a few accounts and their passwords, and a second script
// refuses the accounts listed as locked in the account step.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace pamtest {

class PamConfig {
public:
    // folder: the platform root; users: account name and password pairs PAM accepts; locked:
    // accounts whose password is right but whose account PAM refuses. With a service file (the
    // one the installation ships), it is the service's configuration and the test's rules stand
    // in for the system's common-auth and common-account, which it includes.
    PamConfig(const std::string& folder, const std::vector<std::pair<std::string, std::string>>& users,
              const std::vector<std::string>& locked = {}, const std::string& serviceFile = {})
        : m_folder(folder) {
        std::filesystem::create_directories(folder + "/etc/pam.d");
        std::string known, refused;
        for (const auto& u : users)
            known += u.first + ":" + u.second + "\n";
        for (const std::string& l : locked)
            refused += l + "\n";
        Write(folder + "/pam-users", known, 0600);
        Write(folder + "/pam-locked", refused, 0600);
        Write(folder + "/pam-check",
              "#!/bin/sh\npw=$(tr -d '\\000')\nexec grep -qxF -- \"$PAM_USER:$pw\" '" + folder +
                  "/pam-users'\n",
              0700);
        Write(folder + "/pam-account",
              "#!/bin/sh\n! grep -qxF -- \"$PAM_USER\" '" + folder + "/pam-locked'\n", 0700);
        const std::string auth = "auth [success=1 default=ignore] pam_exec.so quiet expose_authtok " +
                                 folder +
                                 "/pam-check\n"
                                 "auth requisite pam_deny.so\n"
                                 "auth required pam_permit.so\n";
        const std::string account = "account [success=1 default=ignore] pam_exec.so quiet " + folder +
                                    "/pam-account\n"
                                    "account requisite pam_deny.so\n"
                                    "account required pam_permit.so\n";
        if (serviceFile.empty()) {
            Write(File(), auth + account, 0644);
            return;
        }
        Write(folder + "/etc/pam.d/common-auth", auth, 0644);
        Write(folder + "/etc/pam.d/common-account", account, 0644);
        // PAM looks for an included file in the system's folder whatever folder the service's
        // file came from: the includes are made to name the root's own files.
        std::ifstream in(serviceFile);
        std::string text;
        for (std::string line; std::getline(in, line);) {
            const std::string include = "@include ";
            if (line.rfind(include, 0) == 0 && line.size() > include.size() && line[include.size()] != '/')
                line = include + folder + "/etc/pam.d/" + line.substr(include.size());
            text += line + "\n";
        }
        Write(File(), text, 0644);
    }
    std::string File() const { return m_folder + "/etc/pam.d/korvelan"; }

private:
    static void Write(const std::string& path, const std::string& text, mode_t mode) {
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out << text;
        }
        ::chmod(path.c_str(), mode);
    }
    std::string m_folder;
};

} // namespace pamtest

// Skips a test that asks PAM for another account's password: only root can.
#define PAMTEST_REQUIRE_ROOT()                                                                               \
    PLATFORMTEST_REQUIRE_ROOT("checking another account's password through PAM needs root")
