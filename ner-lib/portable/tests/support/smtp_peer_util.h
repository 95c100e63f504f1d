// aiosmtpd as the tests' mail server (tools/test-peers/smtp-server.py, under the system's
// python3, which has Debian's python3-aiosmtpd) on a free port of 127.0.0.1, and Python's email
// module as the reader of the messages it stored.
//
// Threads: one object per test thread.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "portable/tests/support/python_oracle.h"
#include "portable/tests/support/test_peer.h"

namespace smtptest {

// The messages aiosmtpd stored, parsed by Python's email module: one line per message with the
// hex of From, To, Subject, the Date's presence, the top content type, the (first) text body
// with its line ends as LF, the attachment's file name and decoded bytes, and the longest line
// of the raw message's body (the header block is not folded).
inline const char* kParseScript = R"(
import email, sys
def h(b):
    if isinstance(b, str):
        b = b.encode("utf-8")
    return b.hex() or "-"
for path in open(sys.argv[1]).read().split():
    raw = open(path, "rb").read()
    m = email.message_from_bytes(raw)
    body, name, data = b"", "", b""
    for part in m.walk():
        if part.is_multipart():
            continue
        if part.get_filename():
            name, data = part.get_filename(), part.get_payload(decode=True)
        elif not body:
            body = part.get_payload(decode=True) or b""
    longest = max(len(line) for line in raw.split(b"\r\n\r\n", 1)[-1].split(b"\r\n"))
    print(" ".join([h(m["From"] or ""), h(m["To"] or ""), h(m["Subject"] or ""), "1" if m["Date"] else "0",
                    h(m.get_content_type()), h(body.replace(b"\r\n", b"\n")), h(name), h(data), str(longest)]))
)";

struct Parsed {
    std::string from, to, subject, contentType, body, fileName, file;
    bool date = false;
    size_t longest = 0;
};

inline std::vector<Parsed> ParseMessages(const std::vector<std::string>& paths) {
    std::string input;
    for (const std::string& p : paths)
        input += p + " ";
    std::vector<Parsed> out;
    for (const std::string& line : oracle::Run(kParseScript, {input})) {
        std::vector<std::string> f;
        size_t at = 0;
        while (at <= line.size()) {
            const size_t sp = line.find(' ', at);
            f.push_back(line.substr(at, sp == std::string::npos ? std::string::npos : sp - at));
            if (sp == std::string::npos)
                break;
            at = sp + 1;
        }
        if (f.size() != 9) {
            ADD_FAILURE() << "parser said: " << line;
            continue;
        }
        Parsed p;
        p.from = oracle::Unhex(f[0]);
        p.to = oracle::Unhex(f[1]);
        p.subject = oracle::Unhex(f[2]);
        p.date = f[3] == "1";
        p.contentType = oracle::Unhex(f[4]);
        p.body = oracle::Unhex(f[5]);
        p.fileName = oracle::Unhex(f[6]);
        p.file = oracle::Unhex(f[7]);
        p.longest = std::stoul(f[8]);
        out.push_back(p);
    }
    return out;
}

class SmtpPeer : public testpeer::TestProgram {
public:
    bool Start(const std::string& folder, const std::vector<std::string>& args, std::string* error) {
        std::vector<std::string> argv = {"/usr/bin/python3", testpeer::PeersFolder() + "/smtp-server.py",
                                         "--folder", folder};
        argv.insert(argv.end(), args.begin(), args.end());
        if (!TestProgram::Start(argv, error))
            return false;
        std::string line;
        if (!WaitForLine("PORT ", &line, 15000)) {
            *error = "the SMTP server did not start: " + Output();
            return false;
        }
        m_port = std::stoi(line.substr(5));
        return true;
    }
    // Everything it said so far.
    std::string Said() {
        std::string line;
        while (ReadLine(line, 300)) {
        }
        return Output();
    }
    // The paths of the stored messages, in order.
    std::vector<std::string> Messages() {
        std::vector<std::string> paths;
        const std::string said = Said();
        for (size_t at = said.find("MESSAGE "); at != std::string::npos; at = said.find("MESSAGE ", at + 1))
            paths.push_back(said.substr(at + 8, said.find(' ', at + 8) - at - 8));
        return paths;
    }
    int Port() const { return m_port; }

private:
    int m_port = 0;
};

} // namespace smtptest
