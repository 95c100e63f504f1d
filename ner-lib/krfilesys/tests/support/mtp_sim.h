// A simulated portable device for the mtp:// tests: a folder of the test's own holding the
// device list and one folder per device and storage, named by KR_MTP_SIMULATED while it lives
// (the portable-devices layer then serves it in place of libmtp).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "krfilesys/mtp/MtpFileSys.h"
#include "krfilesys/tests/support/local_test_util.h"

namespace mtptest {

class SimDevices : public localtest::Tree {
public:
    // One device "phone" named "My Phone" with the storage Card; options as the device list takes them.
    explicit SimDevices(const std::string& options = "") : Tree("kr-mtpsim") {
        Folder("phone");
        Folder("phone/Card");
        SetDevices("phone\tMy Phone\t" + options + "\n");
        const char* old = std::getenv("KR_MTP_SIMULATED");
        m_old = old ? old : "";
        m_hadOld = old != nullptr;
        ::setenv("KR_MTP_SIMULATED", Path().c_str(), 1);
    }
    ~SimDevices() {
        if (m_hadOld)
            ::setenv("KR_MTP_SIMULATED", m_old.c_str(), 1);
        else
            ::unsetenv("KR_MTP_SIMULATED");
    }
    void SetDevices(const std::string& lines) const { File("devices", lines); }
    void Options(const std::string& options) const { SetDevices("phone\tMy Phone\t" + options + "\n"); }

    // A file system connected to mtp://My_Phone followed by root.
    bool Connect(NER::MtpFileSys& fs, const std::string& root, DWORD& eErr, CStringW& sErr,
                 NER::ICopyProgress* sink = nullptr) const {
        NER::KrConnectInfo conn;
        conn.m_sUrl = localtest::W("mtp://My_Phone" + root);
        return fs.Connect(conn, sink, eErr, sErr);
    }

private:
    std::string m_old;
    bool m_hadOld = false;
};

} // namespace mtptest
