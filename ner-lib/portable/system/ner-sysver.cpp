/*
 * The tests return constants and consult nothing, whenever they are called.
 */
#include "portable/system/ner-sysver.h"

namespace NER {

bool g_bWow64 = false;

bool NerIsWow64() {
    return false;
}

bool NerIsVistaOrLater() {
    return true;
}

bool NerIsServerOs() {
    return false;
}

} // namespace NER
