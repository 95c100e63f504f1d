// One environment variable set (or removed) for the life of a test and put back afterwards.
// The environment belongs to the whole process: a test that holds one must not run beside
// another test thread that reads the same variable.
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace envtest {

class ScopedEnv {
public:
    // A null value removes the variable for the object's life.
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name))
            m_old = old;
        Put(value);
    }
    ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name, value.c_str()) {}
    ~ScopedEnv() { Put(m_old ? m_old->c_str() : nullptr); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void Put(const char* value) {
        if (value)
            ::setenv(m_name.c_str(), value, 1);
        else
            ::unsetenv(m_name.c_str());
        // The C library reads TZ only here, so a changed zone takes effect at once.
        ::tzset();
    }

    std::string m_name;
    std::optional<std::string> m_old;
};

} // namespace envtest
