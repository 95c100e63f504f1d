// A test's own installation: a platform root (so the protected-data key is the test's) and a
// profile folder whose key file holds the installation secrets, both temporary; the secrets
// folder that was set before comes back afterwards.
#pragma once

#include <string>

#include "portable/formats/ner-secrets.h"
#include "portable/tests/support/test_util.h"
#include "platform/tests/platform_test_util.h"

namespace secretstest {

// The secrets of another profile folder for the life of the object, as a program of that profile
// has them; the folder set before comes back at the end.
class SecretsFolderScope {
public:
    explicit SecretsFolderScope(const CStringW& folder) : m_old(NER::NerGetSecretsFolder()) {
        NER::NerSetSecretsFolder(folder);
    }
    ~SecretsFolderScope() { NER::NerSetSecretsFolder(m_old); }
    SecretsFolderScope(const SecretsFolderScope&) = delete;
    SecretsFolderScope& operator=(const SecretsFolderScope&) = delete;

private:
    CStringW m_old;
};

class TestInstallation {
public:
    TestInstallation()
        : m_root("kr-install-root"), m_profile("kr-profile"), m_old(NER::NerGetSecretsFolder()) {
        NER::NerSetSecretsFolder(m_profile.W());
    }
    ~TestInstallation() { NER::NerSetSecretsFolder(m_old); }
    TestInstallation(const TestInstallation&) = delete;
    TestInstallation& operator=(const TestInstallation&) = delete;

    const testutil::TempFolder& Profile() const { return m_profile; }
    std::string KeyFile() const { return m_profile.Path("install-secrets.key"); }

private:
    platformtest::PlatformRoot m_root;
    testutil::TempFolder m_profile;
    CStringW m_old;
};

} // namespace secretstest
