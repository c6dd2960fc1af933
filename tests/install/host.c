/* A small C host built against an installed prefix with pkg-config: it
 * makes an SDK context, initialises the proxy, which loads the debug
 * journal from its own folder, runs a Debug connection (a console only the
 * journal gives) and configures the journal directly. Exits 0 when all of
 * that behaved. */
#include <stdio.h>
#include <string.h>

#include "QELdyndebug.h"
#include "QELproxy.h"
#include "QELsdk.h"

static int failures = 0;

static void check(int ok, const char* what)
{
    if (!ok) {
        fprintf(stderr, "host: %s\n", what);
        ++failures;
    }
}

/* Answers every read with a closed connection: the console ends. */
static QELError handler(QELProxyEvent* event, void* user)
{
    (void)user;
    if (event->type == kQELProxyEvent_Read)
        return QELProxyReadEventSetBufferSize(event, 0);
    return kQELError_NoErr;
}

int main(void)
{
    QELContext* sdk = NULL;
    QELProxyContextRef console = NULL;
    char digest[32];
    QELHashContext* hash = NULL;

    check(QELNewContext(kQELAPIVersion, &sdk) == kQELError_NoErr, "no SDK context");
    check(QELNewHashContext(sdk, kQELHashAlgorithm_SHA256, &hash) == kQELError_NoErr &&
              QELContinueHash(hash, "abc", 3) == kQELError_NoErr &&
              QELFinalizeHash(hash, digest) == kQELError_NoErr && (unsigned char)digest[0] == 0xba,
          "SHA-256 of abc");
    QELFreeHashContext(hash);

    check(QELProxyLibGetVersion()->major == 1, "version");
    check(QELProxyLibInit() == kQELError_NoErr, "initialisation");
    check(QELProxyNewContext(sdk, kQELProxyService_Debug, handler, NULL, &console) == kQELError_NoErr,
          "Debug context");
    /* -11975 would mean that no journal library was found beside libQELproxy. */
    check(QELProxyFilterStream(console) == kQELError_NotConnected, "the journal's console");
    QELProxyFreeContext(console);
    check(QELProxyLibCleanup() == kQELError_NoErr, "cleanup");

    check((bQELDBG_Capabilities() & kQELDBG_Capability_Journal) != 0, "journal capabilities");
    QELFreeContext(sdk);
    if (failures == 0)
        printf("host: ok\n");
    return failures == 0 ? 0 : 1;
}
