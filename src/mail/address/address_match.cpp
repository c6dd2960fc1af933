// Sender addresses against the addresses of a key.
#include "mail/address/address_match.h"

#include "core/log/logging.h"
#include "mail/address/key_addresses.h"
#include "mail/tree/mail_tree_support.h"
#include "mail/address/notes_address.h"

#include <cctype>
#include <string_view>

using namespace qelmail;

namespace {

struct Match {
    std::string address;
    bool dotMarker = false;
    size_t best = 0;  // where the best common ending so far starts
    bool addressHasDomain = false;
    u8 exact = 0;
    u8 partial = 0;
    QELKeyDBObj* bestUserID = nullptr;
};

char sLower(char c)
{
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// Where the ending that `address` and `candidate` share starts in
// `address`, moved forward to its first '@' or '.' so that only whole
// domain labels count; the address's length when there is none.
size_t sCommonEndingStart(std::string_view address, std::string_view candidate)
{
    size_t i = address.size(), j = candidate.size();
    while (i > 0 && j > 0 && sLower(address[i - 1]) == sLower(candidate[j - 1])) {
        --i;
        --j;
    }
    while (i < address.size() && address[i] != '@' && address[i] != '.')
        ++i;
    return i;
}

void sExamine(Match& m, QELKeyDBObj* userID, const std::string& candidate)
{
    if (m.dotMarker) {
        const size_t start = sCommonEndingStart(m.address, candidate);
        if (start < m.best) {
            m.best = start;
            m.partial = 1;
            m.bestUserID = userID;
        }
    }
    const bool equal = CaseEqual(m.address, candidate);
    const bool sameNotesName =
        (QELMailIsHierarchicalNameInt(candidate.c_str()) || QELMailIsHierarchicalNameInt(m.address.c_str())) &&
        sSameNotesAddress(m.address.c_str(), candidate.c_str(), !m.addressHasDomain);
    if (equal || sameNotesName) {
        m.exact = 1;
        m.partial = 1;
        m.bestUserID = userID;
    }
}

} // namespace

QELError sMatchEmailToKey(const char* address, QELKeyDBObj* key, u8 smime, u8& exact,
                          QELKeyDBObj** bestUserID, u8* partial,
                          std::optional<std::string>* lastEmail)
{
    exact = 0;
    if (bestUserID)
        *bestUserID = nullptr;
    if (partial)
        *partial = 0;
    if (lastEmail)
        lastEmail->reset();
    if (address == nullptr || key == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "sMatchEmailToKey bad parameters");
    const std::string_view text(address);
    const size_t marker = text.rfind('.');
    if (marker == std::string_view::npos && text.find('/') == std::string_view::npos)
        return 0;
    Match m;
    const QELError error = Guard([&]() {
        m.address = text;
        m.best = marker;
        m.dotMarker = marker != std::string_view::npos;
        m.addressHasDomain = text.find('@') != std::string_view::npos;
        QELMailForEachKeyAddressInt(key, smime, [&](QELKeyDBObj* userID, const std::string& candidate) {
            sExamine(m, userID, candidate);
            if (lastEmail)
                *lastEmail = candidate;
            return m.exact != 0;
        });
        return QELError{0};
    });
    if (error)
        return QELProxyLogResult(error, "sMatchEmailToKey");
    exact = m.exact;
    if (bestUserID)
        *bestUserID = m.bestUserID;
    if (partial)
        *partial = m.partial;
    return 0;
}
