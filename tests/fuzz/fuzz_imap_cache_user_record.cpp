// libFuzzer target: a user-secret record read into a user. Either the
// record is refused (-11408 without the magic, -11444 otherwise) and the
// user stays without secrets, or both secrets are 64 lowercase hexadecimal
// digits and write back as the record's first 163 bytes.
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

const unsigned char* sBytes(const char* text)
{
    return reinterpret_cast<const unsigned char*>(text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QELProxyContext context{};
    IMAPCacheSite* site = nullptr;
    IMAPCacheSite::MakeSite(1 << 20, 0, &site);
    IMAPCacheServer* server = site->AcquireServer(&context, sBytes("s"), 1);
    IMAPCacheUser* user = server->AcquireUser(&context, sBytes("u"), 1);
    {
        IMAPCacheReader reader(&context, user);
        auto* copy = static_cast<unsigned char*>(std::malloc(size + 1));
        if (size != 0)
            std::memcpy(copy, data, size);
        reader.Adopt(copy, size, std::free);
        try {
            user->ReadSecretRecord(reader);
        } catch (const QELException& e) {
            qelfuzz::Check(e.code() == -11444 || e.code() == -11408);
        }
        if (user->HasSecrets()) {
            IMAPCacheWriter writer(&context, user, 1);
            user->WriteSecretRecord(writer);
            qelfuzz::Check(writer.Used() == kIMAPCacheUserRecordSize);
            qelfuzz::Check(size >= writer.Used() &&
                           std::memcmp(writer.Data(), data, writer.Used()) == 0);
        }
    }
    user->Release(&context);
    server->Release(&context);
    IMAPCacheSite::DeleteSite(site);
    return 0;
}
