/* A host written in C11 against the public headers alone, linked with
 * libQELproxy and libQELsdk only: it processes messages through a
 * MsgWorkOnly context. A message that needs nothing comes back as the
 * host's own bytes and is claimed as one buffer; a message that cannot be
 * parsed passes when nothing was to be secured and fails, with the error
 * event, when it was to be signed. Argument: Alice's public key file. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "QELproxy.h"
#include "QELsdk.h"

static int failures = 0;
static int summaries = 0;
static int errors = 0;
static u32 errorLength = 0;

static void check(int ok, const char* what)
{
    if (!ok) {
        fprintf(stderr, "msg_work_only_host: %s\n", what);
        ++failures;
    }
}

static QELError handler(QELProxyEvent* event, void* user)
{
    (void)user;
    if (event->type == kQELProxyEvent_MessageSummary)
        ++summaries;
    if (event->type == kQELProxyEvent_Error) {
        ++errors;
        errorLength = event->data.error.length;
    }
    return kQELError_NoErr;
}

static char* readFile(const char* path, u32* length)
{
    FILE* file = fopen(path, "rb");
    char* bytes = NULL;
    long size = 0;
    if (file == NULL)
        return NULL;
    if (fseek(file, 0, SEEK_END) == 0 && (size = ftell(file)) > 0 && fseek(file, 0, SEEK_SET) == 0 &&
        (bytes = malloc((size_t)size)) != NULL && fread(bytes, 1, (size_t)size, file) != (size_t)size) {
        free(bytes);
        bytes = NULL;
    }
    fclose(file);
    *length = (u32)size;
    return bytes;
}

static QELKeyDBObj* firstKey(QELKeyDB* db)
{
    QELKeyIter* iter = NULL;
    QELKeyDBObj* key = NULL;
    if (QELNewKeyIterFromKeyDB(db, &iter) == kQELError_NoErr) {
        QELKeyIterNextKeyDBObj(iter, kQELKeyDBObjType_Key, &key);
        QELFreeKeyIter(iter);
    }
    return key;
}

static const char kPlain[] = "From: Alice <alice@example.com>\r\n"
                             "To: Bob <bob@example.com>\r\n"
                             "Subject: Plan\r\n"
                             "\r\n"
                             "Hello Bob.\r\n";

/* Multiparts nested deeper than the mail library builds. */
static char* tooDeep(u32* length)
{
    char* text = malloc(16000);
    size_t at = 0;
    int i;
    if (text == NULL)
        return NULL;
    for (i = 0; i < 101; ++i)
        at += (size_t)sprintf(text + at, "Content-Type: multipart/mixed; boundary=\"b%d\"\r\n\r\n--b%d\r\n", i, i);
    at += (size_t)sprintf(text + at, "Content-Type: text/plain\r\n\r\ndeep\r\n");
    *length = (u32)at;
    return text;
}

static int contains(const u8* data, u32 size, const char* text)
{
    const size_t length = strlen(text);
    u32 at;
    for (at = 0; length <= size && at <= size - length; ++at) {
        if (memcmp(data + at, text, length) == 0)
            return 1;
    }
    return 0;
}

/* Decrypts the message with the secret key and claims the result. */
static void decrypt(QELContext* sdk, QELProxyContextRef context, const char* keyPath, const char* messagePath,
                    const char* plain)
{
    QELProxyMailProcessMessageOptions options;
    QELIOVec* out = NULL;
    QELKeyDB* keys = NULL;
    u8 changed = 0;
    u8 sawCrypto = 0;
    u8* data = NULL;
    u32 size = 0;
    u32 keyLength = 0;
    u32 messageLength = 0;
    char* key = readFile(keyPath, &keyLength);
    char* message = readFile(messagePath, &messageLength);
    const int before = summaries;

    check(key != NULL && message != NULL, "secret key and message read");
    QELProxyMailInitProcessMessageOptions(&options);
    check(key != NULL && QELImport(sdk, &keys, QELOInputBuffer(key, keyLength), QELOImportSecretKeys(1),
                                   QELOLastOption) == kQELError_NoErr,
          "secret key import");
    /* The options record owns what it holds: it gets the database itself. */
    options.decryptKeyDB = keys;
    out = QELNewIOVec();
    check(message != NULL &&
              QELProxyMailIOVecSetToProcessedMessage(context, out, (const u8*)message, messageLength, &options,
                                                     &changed, &sawCrypto, NULL) == kQELError_NoErr,
          "encrypted message processed");
    check(changed == 1 && sawCrypto == 1 && summaries == before + 1, "decrypted, with a summary");
    check(QELIOVecClaimData(out, &data, &size) == kQELError_NoErr && data != NULL, "decrypted output claimed");
    check(data != NULL && contains(data, size, plain) && !contains(data, size, "BEGIN PGP MESSAGE"),
          "plain text in the output");
    free(data);
    QELFreeIOVec(out);
    QELProxyMailFreeProcessMessageOptions(&options);
    free(message);
    free(key);
}

int main(int argc, char** argv)
{
    QELContext* sdk = NULL;
    QELProxyContextRef context = NULL;
    QELProxyMailProcessMessageOptions options;
    QELIOVec* out = NULL;
    u8 changed = 9;
    u8* data = NULL;
    u32 size = 0;
    char* armored = NULL;
    char* deep = NULL;
    u32 armoredLength = 0;
    u32 deepLength = 0;
    QELKeyDB* db = NULL;

    if ((argc != 2 && argc != 5) || (armored = readFile(argv[1], &armoredLength)) == NULL) {
        fprintf(stderr, "usage: msg_work_only_host alice.pub.asc [alice.sec.asc message.eml plain-text]\n");
        return 2;
    }
    check(QELNewContext(kQELAPIVersion, &sdk) == kQELError_NoErr, "no SDK context");
    check(QELProxyLibInit() == kQELError_NoErr, "initialisation");
    check(QELProxyNewContext(sdk, kQELProxyService_MsgWorkOnly, handler, NULL, &context) == kQELError_NoErr,
          "MsgWorkOnly context");

    /* A message that needs nothing: the host's own bytes, then one buffer. */
    QELProxyMailInitProcessMessageOptions(&options);
    check(options.decodeStatusVerbosity == 2 && options.annotationLevel == 1, "initial options");
    out = QELNewIOVec();
    check(QELProxyMailIOVecSetToProcessedMessage(context, out, (const u8*)kPlain, sizeof kPlain - 1, &options,
                                                 &changed, NULL, NULL) == kQELError_NoErr,
          "plain message processed");
    check(changed == 0 && out->count == 1 && out->items[0].data == (const u8*)kPlain &&
              out->kinds[0] == kQELIOVecReference,
          "plain message by reference");
    check(QELIOVecClaimData(out, &data, &size) == kQELError_NoErr && size == sizeof kPlain - 1 &&
              memcmp(data, kPlain, size) == 0,
          "claimed bytes");
    free(data);
    QELFreeIOVec(out);
    check(summaries == 1 && errors == 0, "one summary event, no error event");

    /* An unparseable message: passed on when nothing was to be secured ... */
    deep = tooDeep(&deepLength);
    out = QELNewIOVec();
    check(QELProxyMailIOVecSetToProcessedMessage(context, out, (const u8*)deep, deepLength, &options, NULL, NULL,
                                                 NULL) == kQELError_NoErr &&
              out->count == 0 && errors == 1 && errorLength == deepLength,
          "unparseable message passed on as it came");

    /* ... and refused when it was to be signed. */
    check(QELImport(sdk, &db, QELOInputBuffer(armored, armoredLength), QELOLastOption) == kQELError_NoErr,
          "key import");
    options.signingKey = firstKey(db);
    check(options.signingKey != NULL && QELIncKeyDBRefCount(db) == kQELError_NoErr, "signing key");
    check(QELProxyMailIOVecSetToProcessedMessage(context, out, (const u8*)deep, deepLength, &options, NULL, NULL,
                                                 NULL) != kQELError_NoErr &&
              out->count == 0 && errors == 2,
          "unparseable message to be signed refused");
    QELFreeIOVec(out);
    QELProxyMailFreeProcessMessageOptions(&options);
    check(options.signingKey == NULL, "options released");

    if (argc == 5)
        decrypt(sdk, context, argv[2], argv[3], argv[4]);

    QELFreeKeyDB(db);
    free(deep);
    free(armored);
    QELProxyFreeContext(context);
    check(QELProxyLibCleanup() == kQELError_NoErr, "cleanup");
    QELFreeContext(sdk);
    if (failures == 0)
        printf("msg_work_only_host: ok\n");
    return failures == 0 ? 0 : 1;
}
