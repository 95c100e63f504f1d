// The process facts of the file-system layer.
#include "krfilesys/core/KrFileSysSession.h"

namespace NER {

std::atomic<bool> g_bKrFileSysUnattended{false};
CStringW g_sKrFileSysProfileFolder;

} // namespace NER
