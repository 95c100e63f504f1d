// The WebDAV peers of the tests, each on a free port of 127.0.0.1 (never 80 or 443, so every
// MOVE and COPY there names the port in its Destination):
//
// ApachePeer: Debian's apache2 with mod_dav and mod_dav_fs, one process in the foreground, its
// configuration, lock database, logs and served folder (<folder>/root, owned by www-data) in the
// test's folder.
//
// NginxDav: Debian's nginx with its DAV module and the dav-ext module (PROPFIND, OPTIONS), one
// process in the foreground, everything in the test's folder, the served folder <folder>/root.
//
// LighttpdDav: Debian's lighttpd with mod_webdav, in the foreground, everything in the test's
// folder, the served folder <folder>/root.
//
// WebdavServerPeer: the npm package webdav-server, with the faults its script can stage.
//
// ScriptedDav: a server of the test's own on a thread, for what no real server does on demand:
// each request (method, target, head) goes to the test's handler, which returns the whole
// response (ending with kHangUp to close the connection after it); every request is recorded.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "portable/tests/support/http_test_util.h"
#include "portable/tests/support/test_peer.h"

namespace davtest {

// Start writes the configuration, launches the server and returns once the port accepts a
// connection. It hands folders to www-data, so the test needs the right to chown, in practice
// root.
class ApachePeer {
public:
    static bool Available() {
        struct stat st;
        return ::stat("/usr/sbin/apache2", &st) == 0 &&
               ::stat("/usr/lib/apache2/modules/mod_dav_fs.so", &st) == 0 &&
               ::getpwnam("www-data") != nullptr;
    }

    // Basic authentication for user/password when user is not empty.
    bool Start(const std::string& folder, std::string* why, const std::string& user = std::string(),
               const std::string& password = std::string()) {
        const passwd* www = ::getpwnam("www-data");
        if (www == nullptr) {
            *why = "no www-data user (tools/install-deps installs apache2)";
            return false;
        }
        m_root = folder + "/root";
        // The server's user must reach the served folder through the test's own.
        const size_t parent = folder.rfind('/');
        // Opens just the direct parent: for "/tmp/a/b" that is "/tmp/a", and folders higher up
        // must already let www-data pass. The test for parent > 0 leaves out a folder such as
        // "/x", whose parent is the root directory.
        if (parent != std::string::npos && parent > 0)
            ::chmod(folder.substr(0, parent).c_str(), 0755);
        ::mkdir(folder.c_str(), 0755);
        ::mkdir(m_root.c_str(), 0755);
        ::mkdir((folder + "/lock").c_str(), 0755);
        // The mkdir results above go unchecked because an existing folder is fine; one that could
        // not be made shows up here, as chown then fails.
        if (::chown(m_root.c_str(), www->pw_uid, www->pw_gid) != 0 ||
            ::chown((folder + "/lock").c_str(), www->pw_uid, www->pw_gid) != 0) {
            *why = "cannot give the served folder to www-data";
            return false;
        }
        m_port = testutil::FreeLoopbackPort();
        const std::string mods = "/usr/lib/apache2/modules/";
        const std::string conf = folder + "/apache2.conf";
        std::ofstream f(conf);
        f << "ServerRoot " << folder << "\nPidFile " << folder << "/apache2.pid\nListen 127.0.0.1:" << m_port
          << "\nServerName 127.0.0.1\nUser www-data\nGroup www-data\nErrorLog " << folder
          << "/error.log\nLogLevel warn\n"
          << "LoadModule mpm_prefork_module " << mods << "mod_mpm_prefork.so\n"
          << "LoadModule authz_core_module " << mods << "mod_authz_core.so\n"
          << "LoadModule dav_module " << mods << "mod_dav.so\n"
          << "LoadModule dav_fs_module " << mods << "mod_dav_fs.so\n";
        // These modules serve just the Basic login. mod_authz_core is loaded in both cases, since
        // "Require all granted" needs it too.
        if (!user.empty())
            f << "LoadModule auth_basic_module " << mods << "mod_auth_basic.so\n"
              << "LoadModule authn_core_module " << mods << "mod_authn_core.so\n"
              << "LoadModule authn_file_module " << mods << "mod_authn_file.so\n"
              << "LoadModule authz_user_module " << mods << "mod_authz_user.so\n";
        // MaxKeepAliveRequests 0 means no limit, so a long test can stay on one connection.
        // DavLock is the base name of files the server creates itself, hence the lock folder owned
        // by www-data; it lies beside the root, so no listing of the root shows it.
        f << "KeepAlive On\nMaxKeepAliveRequests 0\nDavLockDB " << folder << "/lock/DavLock\nDocumentRoot "
          << m_root << "\n<Directory " << m_root << ">\n  Dav On\n  Options None\n  AllowOverride None\n";
        if (user.empty()) {
            f << "  Require all granted\n";
        } else {
            f << "  AuthType Basic\n  AuthName dav\n  AuthUserFile " << folder
              << "/users\n  Require valid-user\n";
            // The users file also lies outside the served root. Its stream closes at the end of
            // this block, so the text is on disk before apache starts.
            const std::string hash = Crypt(password);
            std::ofstream users(folder + "/users");
            users << user << ":" << hash << "\n";
        }
        f << "</Directory>\n";
        // Flushes the configuration before the server reads it; the stream would otherwise stay
        // open until Start returns.
        f.close();
        // With -X apache neither forks nor detaches, so the process started here is the server
        // itself. It handles one connection at a time: a second client waits while a first one is
        // kept alive.
        if (!m_program.Start({"/usr/sbin/apache2", "-X", "-DFOREGROUND", "-f", conf}, why))
            return false;
        if (!WaitForPort(m_port)) {
            std::ifstream log(folder + "/error.log");
            // The extra parentheses around the first iterator keep this from being parsed as a
            // function declaration.
            std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
            *why = "apache2 did not listen: " + m_program.Output() + text;
            return false;
        }
        return true;
    }

    int Port() const { return m_port; }
    const std::string& Root() const { return m_root; }

    // Tries to connect every 50 ms until something listens on the loopback port; the default of
    // 10000 makes at most 200 tries. The time spent in connect is not counted, and ms of 0 returns
    // false without a try. The nginx and lighttpd classes use it too. The server sees the
    // successful probe as a connection closed without a request.
    static bool WaitForPort(int port, int ms = 10000) {
        for (int waited = 0; waited < ms; waited += 50) {
            // A new socket for every try, because the state of a socket after a failed connect is
            // unspecified.
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in in{};
            in.sin_family = AF_INET;
            in.sin_port = htons(static_cast<uint16_t>(port));
            in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&in), sizeof in) == 0;
            ::close(fd);
            if (ok)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

private:
    // The password file's form apache reads itself: the APR1 MD5 hash.
    static std::string Crypt(const std::string& password) {
        // Runs openssl and takes the first line it prints as the hash. An empty result means that
        // openssl could not be started or gave no line.
        testpeer::TestProgram p;
        std::string why;
        if (!p.Start({"/usr/bin/openssl", "passwd", "-apr1", password}, &why))
            return std::string();
        std::string line;
        p.ReadLine(line, 5000);
        return line;
    }

    int m_port = 0;
    std::string m_root;
    testpeer::TestProgram m_program;
};

// Needs no chown, unlike ApachePeer: with master_process off, nginx keeps the user that started
// it, who also made the folders.
class NginxDav {
public:
    static constexpr const char* kModule = "/usr/lib/nginx/modules/ngx_http_dav_ext_module.so";
    static bool Available() {
        struct stat st;
        return ::stat("/usr/sbin/nginx", &st) == 0 && ::stat(kModule, &st) == 0;
    }

    bool Start(const std::string& folder, std::string* why) {
        m_root = folder + "/root";
        ::mkdir(folder.c_str(), 0755);
        ::mkdir(m_root.c_str(), 0755);
        ::mkdir((folder + "/body").c_str(), 0700);
        m_port = testutil::FreeLoopbackPort();
        const std::string conf = folder + "/nginx.conf";
        std::ofstream f(conf);
        // The temporary paths replace the built-in ones, which may lie where the test cannot
        // write. A PUT body is collected in body and then moved into the root.
        // client_max_body_size 0 turns off the size check, whose default of 1 MB would refuse
        // larger uploads with 413.
        f << "load_module " << kModule << ";\ndaemon off; master_process off; worker_processes 1; pid "
          << folder << "/nginx.pid;\nerror_log " << folder
          << "/error.log;\nevents { worker_connections 64; }\n"
          << "http { access_log off; client_body_temp_path " << folder << "/body; proxy_temp_path " << folder
          << "/proxy; fastcgi_temp_path " << folder << "/fastcgi; uwsgi_temp_path " << folder
          << "/uwsgi; scgi_temp_path " << folder
          << "/scgi;\n  keepalive_requests 100000; client_max_body_size 0;\n"
          << "  server { listen 127.0.0.1:" << m_port << "; server_name localhost; root " << m_root << ";\n"
          << "    location / { dav_methods PUT DELETE MKCOL COPY MOVE; dav_ext_methods PROPFIND OPTIONS;\n"
          << "      dav_access user:rw group:r all:r; }\n  }\n}\n";
        f.close();
        // -e names the error log for the time before the configuration is read, so early messages
        // go to the test's folder as well.
        if (!m_program.Start({"/usr/sbin/nginx", "-p", folder, "-e", folder + "/error.log", "-c", conf}, why))
            return false;
        if (!ApachePeer::WaitForPort(m_port)) {
            *why = "nginx did not listen: " + m_program.Output();
            return false;
        }
        return true;
    }

    int Port() const { return m_port; }
    const std::string& Root() const { return m_root; }

private:
    int m_port = 0;
    std::string m_root;
    testpeer::TestProgram m_program;
};

class LighttpdDav {
public:
    static bool Available() {
        struct stat st;
        return ::stat("/usr/sbin/lighttpd", &st) == 0 && ::stat("/usr/lib/lighttpd/mod_webdav.so", &st) == 0;
    }

    bool Start(const std::string& folder, std::string* why) {
        m_root = folder + "/root";
        ::mkdir(folder.c_str(), 0755);
        ::mkdir(m_root.c_str(), 0755);
        m_port = testutil::FreeLoopbackPort();
        const std::string conf = folder + "/lighttpd.conf";
        std::ofstream f(conf);
        // Names no user, so lighttpd keeps the rights of the test. Uploads are buffered in the
        // folder, beside the root and not in it. No webdav.sqlite-db-name is set, and mod_webdav
        // needs that database to store properties and locks.
        f << "server.modules = (\"mod_webdav\")\nserver.document-root = \"" << m_root
          << "\"\nserver.bind = \"127.0.0.1\"\nserver.port = " << m_port << "\nserver.errorlog = \"" << folder
          << "/error.log\"\nserver.upload-dirs = (\"" << folder << "\")\nwebdav.activate = \"enable\"\n"
          << "webdav.is-readonly = \"disable\"\n";
        f.close();
        if (!m_program.Start({"/usr/sbin/lighttpd", "-D", "-f", conf}, why))
            return false;
        if (!ApachePeer::WaitForPort(m_port)) {
            *why = "lighttpd did not listen: " + m_program.Output();
            return false;
        }
        return true;
    }

    int Port() const { return m_port; }
    const std::string& Root() const { return m_root; }

private:
    int m_port = 0;
    std::string m_root;
    testpeer::TestProgram m_program;
};

// webdav-server, the pinned npm package of tools/test-peers, through webdav-peer.js: the
// folder <folder>/root under /dav on a free port of 127.0.0.1, a Basic login, the faults asked
// ("busy=N", "no-overwrite", "hostile").
class WebdavServerPeer : public testpeer::PortProgram {
public:
    bool Start(const std::string& folder, const std::string& user, const std::string& password,
               const std::vector<std::string>& faults, std::string* why) {
        m_root = folder + "/root";
        ::mkdir(folder.c_str(), 0755);
        ::mkdir(m_root.c_str(), 0755);
        std::vector<std::string> argv = {"node",   testpeer::PeersFolder() + "/webdav-peer.js",
                                         "--root", m_root,
                                         "--user", user,
                                         "--password", password};
        // Each fault becomes its own pair of arguments: {"busy=2", "hostile"} gives --fault busy=2
        // --fault hostile.
        for (const std::string& f : faults) {
            argv.push_back("--fault");
            argv.push_back(f);
        }
        return StartForPort(argv, "PORT ", why);
    }

    const std::string& Root() const { return m_root; }

private:
    std::string m_root;
};

// One request as ScriptedDav::Serve cut it from the stream. head holds the request line and the
// headers, each with its closing CRLF, without the blank line; body holds as many bytes as
// Content-Length gave.
struct Seen {
    std::string method;
    std::string target;
    std::string head;
    std::string body;
    std::string Header(const std::string& name) const {
        // The colon belongs to the comparison, so "Content" does not match "Content-Length: 5".
        std::string lower = Lower(name) + ":";
        size_t at = 0;
        // Starting from the first CRLF skips the request line. The search for the line's end
        // leaves at on the line's start, so the next round finds that same CRLF and moves on. The
        // last CRLF yields an empty line, which cannot match because lower holds at least the
        // colon.
        while ((at = head.find("\r\n", at)) != std::string::npos) {
            at += 2;
            const size_t end = head.find("\r\n", at);
            const std::string line = head.substr(at, end == std::string::npos ? std::string::npos : end - at);
            if (Lower(line.substr(0, lower.size())) == lower) {
                size_t v = lower.size();
                while (v < line.size() && line[v] == ' ')
                    ++v;
                return line.substr(v);
            }
        }
        return "<none>";
    }
    static std::string Lower(std::string s) {
        // tolower is undefined for negative values, which a plain char above 127 can have, hence
        // the cast to unsigned char.
        for (char& c : s)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    }
};

// The whole response for a request; an empty text closes the connection without one.
using Handler = std::function<std::string(const Seen& request)>;

// Every line in headers must end with its own CRLF, since the blank line is added right after
// them. Reply(201, "Created", "", "") gives "HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n".
// The length is that of body, so a response with a false length has to be written by hand.
inline std::string Reply(int code, const std::string& reason, const std::string& headers,
                         const std::string& body) {
    return "HTTP/1.1 " + std::to_string(code) + " " + reason +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + headers + "\r\n" + body;
}

// A reply that ends with this is sent without it, and the connection is closed after it.
inline const std::string kHangUp = std::string("\x7f<hang up>\x7f");

// Binds the prefix D to the DAV: namespace, so the response elements passed in can use D: without
// declaring it.
inline std::string Multistatus(const std::string& responses) {
    return Reply(207, "Multi-Status", "Content-Type: text/xml\r\n",
                 "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:multistatus xmlns:D=\"DAV:\">" + responses +
                     "</D:multistatus>");
}

// One thread accepts a connection and serves it to its end before taking the next, so a second
// client waits in the backlog meanwhile. The handler runs on that thread, so whatever it shares
// with the test needs its own protection.
class ScriptedDav {
public:
    explicit ScriptedDav(Handler handler) : m_handler(std::move(handler)) {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port stays zero, which makes bind choose a free one; getsockname below reads back
        // which.
        sockaddr_in in{};
        in.sin_family = AF_INET;
        in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int one = 1;
        ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&in), sizeof in);
        ::listen(m_listen, 8);
        socklen_t len = sizeof in;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&in), &len);
        m_port = ntohs(in.sin_port);
        // Started last, when the socket listens and the port is known, so a client can connect as
        // soon as the constructor returns.
        m_thread = std::thread([this] { Run(); });
    }
    // Shutdown wakes the thread blocked in accept4, which then fails and ends Run. Serve does not
    // look at m_stop, so with a client still connected join waits until that client closes or the
    // read times out. Close clients first to avoid the delay.
    ~ScriptedDav() {
        m_stop = true;
        ::shutdown(m_listen, SHUT_RDWR);
        ::close(m_listen);
        m_thread.join();
    }
    int Port() const { return m_port; }
    // Returns a copy made under the lock, so the caller can walk it while the thread records more
    // requests.
    std::vector<Seen> Requests() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_seen;
    }
    // The order of requests as one line to compare, for example "PROPFIND /a; MOVE /b; ", with the
    // separator after the last one too.
    std::string Story() {
        std::string s;
        for (const Seen& r : Requests())
            s += r.method + " " + r.target + "; ";
        return s;
    }

private:
    void Run() {
        while (!m_stop) {
            const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                return;
            // A client silent for 10 seconds makes recv fail, so Serve drops the connection and
            // the thread is free again.
            timeval tv{10, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            Serve(fd);
            ::close(fd);
        }
    }
    void Serve(int fd) {
        // Lives as long as the connection: bytes received beyond one request are the beginning of
        // the next and must be kept.
        std::string buffer;
        for (;;) {
            size_t end;
            while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
                if (!Read(fd, buffer))
                    return;
            }
            Seen r;
            // end + 2 keeps the CRLF of the last header line, while the erase below also removes
            // the blank line.
            r.head = buffer.substr(0, end + 2);
            buffer.erase(0, end + 4);
            // For "PROPFIND /a HTTP/1.1" sp1 is 8 and sp2 is 11, so the method is the first 8
            // characters and the target the 2 after the space, "/a".
            const size_t sp1 = r.head.find(' '), sp2 = r.head.find(' ', sp1 + 1);
            r.method = r.head.substr(0, sp1);
            r.target = r.head.substr(sp1 + 1, sp2 - sp1 - 1);
            const std::string length = r.Header("content-length");
            const size_t n = length == "<none>" ? 0 : std::stoul(length);
            while (buffer.size() < n) {
                if (!Read(fd, buffer))
                    return;
            }
            r.body = buffer.substr(0, n);
            buffer.erase(0, n);
            {
                // Recorded before the handler runs, so the handler finds the current request in
                // Requests(). The lock ends with this block; held any longer, a handler calling
                // Requests() or Story() would deadlock.
                std::lock_guard<std::mutex> lock(m_mutex);
                m_seen.push_back(r);
            }
            std::string reply = m_handler(r);
            if (reply.empty())
                return;
            // The size test comes first because the subtraction would wrap round for a reply
            // shorter than the marker. A reply of kHangUp alone sends nothing and closes, like an
            // empty one.
            const bool hangUp = reply.size() >= kHangUp.size() &&
                                reply.compare(reply.size() - kHangUp.size(), kHangUp.size(), kHangUp) == 0;
            if (hangUp)
                reply.resize(reply.size() - kHangUp.size());
            size_t sent = 0;
            while (sent < reply.size()) {
                // send may take just part of the data, hence the loop. MSG_NOSIGNAL turns writing
                // to a client that has gone into an error instead of a SIGPIPE, which would end
                // the test process.
                const ssize_t k = ::send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
                if (k <= 0)
                    return;
                sent += static_cast<size_t>(k);
            }
            if (hangUp)
                return;
        }
    }
    // Appends what one recv delivers, which may be less or more than the caller needs, so callers
    // loop. False covers a closed connection, an error and the timeout set in Run alike.
    static bool Read(int fd, std::string& buffer) {
        char chunk[65536];
        const ssize_t k = ::recv(fd, chunk, sizeof chunk, 0);
        if (k <= 0)
            return false;
        buffer.append(chunk, static_cast<size_t>(k));
        return true;
    }

    Handler m_handler;
    int m_listen = -1;
    int m_port = 0;
    // Atomic because the destructor sets it on the test's thread while Run reads it on the
    // server's.
    std::atomic<bool> m_stop{false};
    // Guards m_seen, which the server thread fills while the test reads it.
    std::mutex m_mutex;
    std::vector<Seen> m_seen;
    std::thread m_thread;
};

} // namespace davtest
