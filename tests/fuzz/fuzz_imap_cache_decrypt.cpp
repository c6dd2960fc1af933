// libFuzzer target: record decryption over fuzzed bytes with a fixed
// passphrase. Only success, a damaged record (-11444) or an error code of
// the crypto layer may come out; nothing crashes or leaks.
#include <string>

#include "QELsdk.h"
#include "fuzz_support.h"
#include "imap/cache/imap_cache_io.h"
#include "imap/frame/exception.h"

namespace {

QELContext* sSDK()
{
    static QELContext* sdk = [] {
        QELContext* made = nullptr;
        QELNewContext(kQELAPIVersion, &made);
        return made;
    }();
    return sdk;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace QELProxy;
    static const std::string phrase(64, 'a');
    IMAPCacheSecret passphrase(phrase.size());
    phrase.copy(reinterpret_cast<char*>(passphrase.data()), phrase.size());
    unsigned char* out = nullptr;
    unsigned long outLength = 0;
    try {
        sDecryptBytes(sSDK(), data, size, passphrase, &out, &outLength);
    } catch (const QELException& e) {
        // An error code (-11444, or one of the layer's); -12000 only for the
        // empty input, and never a missing passphrase.
        qelfuzz::Check(e.code() < 0 && e.code() != -11489);
        qelfuzz::Check(e.code() != -12000 || size == 0);
        qelfuzz::Check(out == nullptr);
        return 0;
    }
    QELFreeData(out);
    return 0;
}
