// libFuzzer target: BODYSTRUCTURE texts as the cache and the host hand them
// back, through the strict token parser and the size padding. A text the
// parser accepts is written back byte for byte; a padded text is accepted
// again; a refused one leaves no output. Nesting is bounded, so no input can
// exhaust the stack.
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "imap/fetch/bs_padding.h"
#include "imap/fetch/bs_token.h"
#include "imap/frame/exception.h"

using QELProxy::BSToken;

namespace {

std::string sPad(const uint8_t* data, size_t size, QELError& err)
{
    unsigned char* out = nullptr;
    size_t outLength = 0;
    err = QELProxyPadBodystructure(data, size, &out, &outLength);
    if (err != 0) {
        qelfuzz::Check(out == nullptr && outLength == 0);
        return {};
    }
    std::string text(reinterpret_cast<const char*>(out), outLength);
    std::free(out);
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    size_t position = 0;
    try {
        const auto token = BSToken::Deserialize(data, size, &position, 40);
        qelfuzz::Check(position <= size && position > 0);
        unsigned char* buffer = nullptr;
        size_t length = 0, capacity = 0;
        token->Serialize(&buffer, &length, &capacity);
        qelfuzz::Check(length == position &&
                       (length == 0 || std::memcmp(buffer, data, length) == 0));
        std::free(buffer);
    } catch (const QELProxy::QELException& e) {
        qelfuzz::Check(e.code() == QELProxy::kBSMalformed);
    }

    QELError err = 0;
    const std::string padded = sPad(data, size, err);
    qelfuzz::Check(err == 0 || err == QELProxy::kBSMalformed || (err == -12000 && size == 0));
    if (err == 0) {
        QELError again = 0;
        sPad(reinterpret_cast<const uint8_t*>(padded.data()), padded.size(), again);
        qelfuzz::Check(again == 0);
    }
    return 0;
}
