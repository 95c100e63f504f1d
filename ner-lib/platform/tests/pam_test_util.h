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
    // accounts whose password is right but whose account PAM refuses.
    PamConfig(const std::string& folder, const std::vector<std::pair<std::string, std::string>>& users,
              const std::vector<std::string>& locked = {})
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
        Write(File(),
              "auth [success=1 default=ignore] pam_exec.so quiet expose_authtok " + folder +
                  "/pam-check\n"
                  "auth requisite pam_deny.so\n"
                  "auth required pam_permit.so\n"
                  "account [success=1 default=ignore] pam_exec.so quiet " +
                  folder +
                  "/pam-account\n"
                  "account requisite pam_deny.so\n"
                  "account required pam_permit.so\n",
              0644);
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
