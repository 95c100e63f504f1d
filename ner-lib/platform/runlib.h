// A shared library of the system that only some back ends (or steps) need, opened when one of
// them is first used instead of at the program's start: libcurl, libmtp and libpam, with what
// they pull in, are most of the libraries a program would otherwise load and relocate before its
// first line, for jobs that never touch them. The library is opened once and kept for the life of the process (its
// callbacks and threads may outlive any one caller); its calls are taken by name into a table of
// the caller's, typed by the library's own declarations. A missing library or call is no
// failure of the program, only of the back end that needs it, which says so with Error().
//
// Threads: fill the table once (a function-local static does) and read it from any thread.
#pragma once

#include <string>

namespace NER {

class NerRunLib {
public:
    // Opens soname (RTLD_NOW | RTLD_LOCAL); Error() says why when it cannot.
    explicit NerRunLib(const char* soname);
    NerRunLib(const NerRunLib&) = delete;
    NerRunLib& operator=(const NerRunLib&) = delete;

    // Sets fn to the library's call of that name; a missing one leaves fn null and is kept in
    // Error() (the first one only).
    template <typename Fn>
    void Take(Fn& fn, const char* name) {
        fn = reinterpret_cast<Fn>(Symbol(name));
    }

    // True when the library opened and every call taken so far was found.
    bool Ok() const { return m_error.empty(); }
    // "libcurl.so.4 cannot be loaded: <the loader's reason>", "libcurl.so.4 lacks curl_easy_init".
    const std::string& Error() const { return m_error; }

private:
    void* Symbol(const char* name);

    std::string m_soname;
    void* m_handle = nullptr;
    std::string m_error;
};

} // namespace NER

using NER::NerRunLib;
