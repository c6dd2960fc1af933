// Stand-in service rows for tests of the core: every row of the table gets
// routines that record their calls, a row's init can be made to fail, and the
// filter routine's body can be replaced. The fixture registers them in SetUp
// and leaves the library uninitialised, the rows and hooks as it found them
// and the tuning options at their defaults in TearDown.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "QELproxy.h"
#include "core/service/proxy_context.h"

namespace fake {

struct Context {
    QELProxyContext header;
    u32 filterRuns;
};

// Calls in order, as "init SMTP", "cleanup POP3", "mail init", ...
std::vector<std::string> Calls();
void ClearCalls();

// Row whose init fails with `code` (-1: none).
void FailInitOfRow(int row, QELError code);
// Result of every new-context routine.
void FailNewContext(QELError code);
// What the filter routine does (default: relay client bytes to the server
// until the client closes, then 0).
void SetFilterBody(std::function<QELError(QELProxyContext*)> body);
// The relay the default filter runs; usable from other bodies.
QELError Relay(QELProxyContext* context);

// Registers the stand-ins for all rows (MsgWorkOnly without a filter
// routine, SMTP with an idle routine storing 1234) and the mail-layer hooks,
// remembering what was registered before; UnregisterAll puts that back.
void RegisterAll();
void UnregisterAll();

} // namespace fake

class FakeServicesTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};
