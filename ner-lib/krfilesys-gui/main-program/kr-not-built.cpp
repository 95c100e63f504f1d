// The once-per-name note of parts this build does not hold.
#include "krfilesys-gui/main-program/kr-not-built.h"

#include <mutex>
#include <set>
#include <string>

#include "portable/system/ner-log.h"

namespace NER {

namespace {

std::mutex& Lock() {
    static std::mutex m;
    return m;
}

std::set<std::u16string>& Logged() {
    static std::set<std::u16string> names;
    return names;
}

} // namespace

bool KrLogNotInThisBuild(const char16_t* szName) {
    const std::u16string name = szName != nullptr ? szName : u"";
    {
        std::lock_guard<std::mutex> hold(Lock());
        if (!Logged().insert(name).second)
            return false;
    }
    NerMainLog().Printf(u"%s: not in this build\n", name.c_str());
    return true;
}

bool KrWasLoggedNotInThisBuild(const char16_t* szName) {
    std::lock_guard<std::mutex> hold(Lock());
    return Logged().count(szName != nullptr ? szName : u"") != 0;
}

void KrResetNotInThisBuildForTesting() {
    std::lock_guard<std::mutex> hold(Lock());
    Logged().clear();
}

} // namespace NER
