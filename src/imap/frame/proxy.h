// The base of every object-based proxy: it runs one whole connection and
// raises host events through ApplicationService.
#pragma once

#include "QELproxy.h"
#include "core/service/proxy_context.h"

namespace QELProxy {

// Calls the host's handler directly, on the calling thread, without the
// journal bookkeeping of the core's dispatcher; a non-zero answer is thrown
// as the exception of that code.
class ApplicationService {
public:
    explicit ApplicationService(QELProxyContext& context) noexcept : context_(context) {}
    void SendEvent(QELProxyEvent& event);

protected:
    QELProxyContext& ProxyContext() const noexcept { return context_; }

private:
    QELProxyContext& context_;
};

class Proxy : private ApplicationService {
public:
    explicit Proxy(QELProxyContext& context) noexcept : ApplicationService(context) {}
    virtual ~Proxy() = default;
    Proxy(const Proxy&) = delete;
    Proxy& operator=(const Proxy&) = delete;

    virtual void FilterStream() = 0;
    virtual void Idle(long& /*milliseconds*/) {}

protected:
    using ApplicationService::ProxyContext;
    using ApplicationService::SendEvent;
};

// The least concrete proxy: returns at once and touches neither side.
class PassthroughProxy : public Proxy {
public:
    explicit PassthroughProxy(QELProxyContext& context) noexcept : Proxy(context) {}
    void FilterStream() override {}
};

} // namespace QELProxy
