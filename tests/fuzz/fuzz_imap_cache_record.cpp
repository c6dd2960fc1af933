// libFuzzer target: a mailbox record's plain form read into a mailbox. The
// first byte chooses index or full mode and the padding; the rest is the
// record after its magic, and the check value is appended so that the
// reader gets past it and into the fields. Whether or not the record is
// refused: a part the mailbox held is never replaced, entries are created
// only in index mode, a refused record loads nothing, and nothing leaks.
#include <cstdlib>
#include <cstring>
#include <string>

#include "QELsdk.h"
#include "core/service/proxy_context.h"
#include "fuzz_support.h"
#include "imap/cache/imap_cache_io.h"
#include "imap/frame/exception.h"

namespace {

using namespace QELProxy;

QELContext* sSDK()
{
    static QELContext* sdk = [] {
        QELContext* made = nullptr;
        QELNewContext(kQELAPIVersion, &made);
        return made;
    }();
    return sdk;
}

const unsigned char* sBytes(const std::string& text)
{
    return reinterpret_cast<const unsigned char*>(text.data());
}

std::string sEnvelopeOf(QELProxyContext* context, IMAPCacheMailbox* mailbox, unsigned uid)
{
    IMAPCacheMessage* message =
        mailbox->AddAndAcquireMessage(context, nullptr, 0, nullptr, 0, nullptr, 0, uid, false);
    if (message == nullptr)
        return "<none>";
    const unsigned char* data = nullptr;
    unsigned long length = 0;
    std::string text;
    if (message->PeekEnvelope(context, &data, &length))
        text.assign(reinterpret_cast<const char*>(data), length);
    message->Release();
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const bool indexOnly = (data[0] & 1) != 0;
    const bool padded = (data[0] & 2) != 0;
    QELProxyContext context{};
    context.sdkContext = sSDK();
    std::string plain(kIMAPCacheMagic, kIMAPCacheMagicSize);
    plain.append(reinterpret_cast<const char*>(data + 1), size - 1);
    Buffer<unsigned char, MallocAllocator> check;
    sCRCBytes(context.sdkContext, sBytes(plain), plain.size(), check);
    plain.append(reinterpret_cast<const char*>(check.data()), check.size());

    IMAPCacheSite* site = nullptr;
    IMAPCacheSite::MakeSite(1 << 24, 0, &site);
    IMAPCacheServer* server = site->AcquireServer(&context, sBytes("s"), 1);
    IMAPCacheUser* user = server->AcquireUser(&context, sBytes("u"), 1);
    IMAPCacheMailbox* mailbox =
        user->AcquireMailbox(&context, sBytes("INBOX"), 5, 1234, padded ? 1 : 0);
    const std::string held = "(held)";
    auto* envelope = static_cast<unsigned char*>(std::malloc(held.size()));
    std::memcpy(envelope, held.data(), held.size());
    mailbox->AddAndAcquireMessage(&context, nullptr, 0, envelope, held.size(), nullptr, 0, 1, true)
        ->Release();
    {
        IMAPCacheReader reader(&context, mailbox);
        auto* copy = static_cast<unsigned char*>(std::malloc(plain.size()));
        std::memcpy(copy, plain.data(), plain.size());
        reader.Adopt(copy, plain.size(), std::free);
        bool refused = false;
        try {
            mailbox->ReadPlainRecord(&context, reader, indexOnly ? 1 : 0);
        } catch (const QELException& e) {
            refused = true;
            qelfuzz::Check(e.code() == -11444 || e.code() == -11408);
        }
        qelfuzz::Check(sEnvelopeOf(&context, mailbox, 1) == held);
        if (refused || !indexOnly)
            qelfuzz::Check(mailbox->MessageCount() == 1);
    }
    mailbox->Release(&context);
    user->Release(&context);
    server->Release(&context);
    IMAPCacheSite::DeleteSite(site);
    return 0;
}
