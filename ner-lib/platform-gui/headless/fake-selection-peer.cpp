// The fake desktop peer: the other program's clipboard in memory.
#include "platform-gui/headless/fake-selection-peer.h"

#include <algorithm>

namespace NER::gui {

// The clipboard has one holder at a time, so an offer from the program discards the other
// program's data.
void CNerFakeSelectionPeer::OfferClipboard(const std::vector<std::string>& types) {
    m_offered = types;
    m_foreignHolds = false;
    m_foreign.clear();
}

void CNerFakeSelectionPeer::WithdrawClipboard() {
    m_offered.clear();
}

bool CNerFakeSelectionPeer::ListForeignClipboard(std::vector<std::string>& types) {
    types.clear();
    if (!m_foreignHolds)
        return false;
    for (const auto& [type, bytes] : m_foreign)
        types.push_back(type);
    return true;
}

// Counts the attempt before any check, so refused fetches count too. Data of exactly limit bytes
// passes, and bytes is left alone on failure.
bool CNerFakeSelectionPeer::FetchForeignClipboard(const std::string& type, size_t limit, std::string& bytes) {
    ++m_fetches;
    if (!m_foreignHolds)
        return false;
    for (const auto& [t, b] : m_foreign) {
        if (t == type) {
            if (b.size() > limit)
                return false;
            bytes = b;
            return true;
        }
    }
    return false;
}

bool CNerFakeSelectionPeer::FetchForeignClipboardPieces(const std::string& type, size_t limit,
                                                        INerPieceSink& sink) {
    std::string bytes;
    if (!FetchForeignClipboard(type, limit, bytes))
        return false;
    // The min keeps the unsigned subtraction from wrapping when the shortfall exceeds the data.
    sink.Expect(bytes.size() - std::min(bytes.size(), m_announcedShort));
    // Ten bytes with a piece size of 4 arrive as 4, 4 and 2. The step is at least 1, and empty
    // data gives an Expect but no Take.
    size_t step = m_pieceSize == 0 ? std::max<size_t>(bytes.size(), 1) : m_pieceSize;
    for (size_t at = 0; at < bytes.size(); at += step)
        sink.Take(bytes.data() + at, std::min(step, bytes.size() - at));
    return true;
}

void CNerFakeSelectionPeer::TakeClipboard(const std::vector<std::pair<std::string, std::string>>& offer,
                                          bool quietly) {
    m_foreign = offer;
    m_foreignHolds = true;
    // The new state is complete before the program is told of its loss, so a handler asking back
    // sees the new holder.
    m_offered.clear();
    if (!quietly)
        NerClipboardTakenByPeer();
}

// Only types in the current offer are served, so nothing can be read after a withdrawal or a
// takeover.
bool CNerFakeSelectionPeer::Read(const std::string& type, std::string& bytes) {
    if (std::find(m_offered.begin(), m_offered.end(), type) == m_offered.end())
        return false;
    return NerClipboardServeMime(type, bytes);
}

} // namespace NER::gui
