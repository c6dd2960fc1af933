#include "core/fake_services.h"

#include <mutex>

#include "core/service/event_dispatch.h"
#include "core/service/service_registry.h"
#include "core/service/service_table.h"
#include "core/service/tuning_options.h"

namespace fake {
namespace {

std::mutex sMutex;
std::vector<std::string> sCalls;
int sFailingRow = -1;
QELError sFailingCode = 0;
QELError sNewContextResult = 0;
std::function<QELError(QELProxyContext*)> sFilterBody;

// What was registered before the stand-ins (the real mail layer and its
// MsgWorkOnly row are linked into every test program), put back afterwards.
const QELProxyServiceRoutines* sFoundRows[kQELProxyServiceRowCount] = {};
const QELProxyMailLayerHooks* sFoundMailLayer = nullptr;
bool sRegistered = false;

void Record(const std::string& call)
{
    std::lock_guard lock(sMutex);
    sCalls.push_back(call);
}

const char* Name(int row) { return QELProxyServiceRow(static_cast<u16>(row)).name; }

template <int Row>
QELError Init()
{
    Record(std::string("init ") + Name(Row));
    return Row == sFailingRow ? sFailingCode : kQELError_NoErr;
}

template <int Row>
QELError Cleanup()
{
    Record(std::string("cleanup ") + Name(Row));
    return kQELError_Unknown; // the core ignores it
}

QELError NewContext(QELProxyContext* context)
{
    reinterpret_cast<Context*>(context)->filterRuns = 0;
    return sNewContextResult;
}

void FreeContext(QELProxyContext* /*context*/) {}

QELError FilterStream(QELProxyContext* context)
{
    ++reinterpret_cast<Context*>(context)->filterRuns;
    return sFilterBody ? sFilterBody(context) : Relay(context);
}

QELError Idle(QELProxyContext* /*context*/, u32* next)
{
    *next = 1234;
    return kQELError_NoErr;
}

template <int Row>
constexpr QELProxyServiceRoutines kRoutines = {sizeof(Context), Init<Row>,  Cleanup<Row>,
                                               NewContext,      FreeContext, FilterStream,
                                               nullptr};

constexpr QELProxyServiceRoutines kSMTP = {sizeof(Context), Init<0>,     Cleanup<0>, NewContext,
                                           FreeContext,     FilterStream, Idle};
constexpr QELProxyServiceRoutines kMsgWorkOnly = {sizeof(Context), nullptr,     nullptr,
                                                  NewContext,      FreeContext, nullptr,
                                                  nullptr};
// The two OSCAR rows share their routines, as the real ones do.
constexpr QELProxyServiceRoutines kOSCAR = kRoutines<6>;

QELError MailInit()
{
    Record("mail init");
    return kQELError_NoErr;
}
void MailCleanup() { Record("mail cleanup"); }
constexpr QELProxyMailLayerHooks kMailLayer = {MailInit, MailCleanup};

} // namespace

std::vector<std::string> Calls()
{
    std::lock_guard lock(sMutex);
    return sCalls;
}

void ClearCalls()
{
    std::lock_guard lock(sMutex);
    sCalls.clear();
}

void FailInitOfRow(int row, QELError code)
{
    sFailingRow = row;
    sFailingCode = code;
}

void FailNewContext(QELError code) { sNewContextResult = code; }

void SetFilterBody(std::function<QELError(QELProxyContext*)> body) { sFilterBody = std::move(body); }

QELError Relay(QELProxyContext* context)
{
    for (;;) {
        u8 buffer[64];
        QELProxyEvent read{};
        read.type = kQELProxyEvent_Read;
        read.context = context;
        read.data.read = {kQELProxyDirection_FromClient, buffer, 0, sizeof buffer};
        QELError err = QELProxyLibCallEventHandler(context, context->handler, context->userValue,
                                                   &read);
        if (err != kQELError_NoErr || read.data.read.count == 0)
            return err;
        QELProxyWriteBuffer out = {buffer, read.data.read.count};
        QELProxyEvent write{};
        write.type = kQELProxyEvent_Write;
        write.context = context;
        write.data.write = {kQELProxyDirection_ToServer, 1, &out};
        err = QELProxyLibCallEventHandler(context, context->handler, context->userValue, &write);
        if (err != kQELError_NoErr)
            return err;
    }
}

void RegisterAll()
{
    if (!sRegistered) {
        for (u16 row = 0; row < kQELProxyServiceRowCount; ++row)
            sFoundRows[row] = QELProxyRegisteredService(row);
        sFoundMailLayer = QELProxyRegisteredMailLayer();
        sRegistered = true;
    }
    QELProxyRegisterService(kQELProxyService_SMTP, &kSMTP);
    QELProxyRegisterService(kQELProxyService_POP3, &kRoutines<1>);
    QELProxyRegisterService(kQELProxyService_IMAP4, &kRoutines<2>);
    QELProxyRegisterService(kQELProxyService_IMAP4b, &kRoutines<3>);
    QELProxyRegisterService(kQELProxyService_Debug, &kRoutines<4>);
    QELProxyRegisterService(kQELProxyService_MsgWorkOnly, &kMsgWorkOnly);
    QELProxyRegisterService(kQELProxyService_OSCAR, &kOSCAR);
    QELProxyRegisterService(kQELProxyService_OSCARDC, &kOSCAR);
    QELProxyRegisterMailLayer(&kMailLayer);
}

void UnregisterAll()
{
    if (!sRegistered)
        return;
    for (u16 row = 0; row < kQELProxyServiceRowCount; ++row)
        QELProxyRegisterService(QELProxyServiceRow(row).service, sFoundRows[row]);
    QELProxyRegisterMailLayer(sFoundMailLayer);
    sRegistered = false;
}

} // namespace fake

void FakeServicesTest::SetUp()
{
    fake::ClearCalls();
    fake::FailInitOfRow(-1, 0);
    fake::FailNewContext(0);
    fake::SetFilterBody(nullptr);
    fake::RegisterAll();
}

void FakeServicesTest::TearDown()
{
    while (QELProxyLibCleanup() == kQELError_NoErr) {
    }
    fake::UnregisterAll();
    fake::SetFilterBody(nullptr);
    QELProxyLibSetEsotericOptions(kQELProxyDefaultEsotericOptions);
}
