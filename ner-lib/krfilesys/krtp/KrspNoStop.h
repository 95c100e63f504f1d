// The no-stop bracket of the own protocol's closes: a plain stop waits until the server has
// closed the file, so that no handle is left open on it.
#pragma once

#include "portable/system/ner-copyprogress.h"

namespace NER {

class KrspNoStop {
public:
    explicit KrspNoStop(ICopyProgress* p) : m_p(p) {
        if (m_p != nullptr)
            m_p->BeginNoStop();
    }
    ~KrspNoStop() {
        if (m_p != nullptr)
            m_p->EndNoStop();
    }
    KrspNoStop(const KrspNoStop&) = delete;
    KrspNoStop& operator=(const KrspNoStop&) = delete;

private:
    ICopyProgress* m_p;
};

} // namespace NER
