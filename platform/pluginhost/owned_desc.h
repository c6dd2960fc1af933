// OwnedDesc: a descriptor of the plug-in host disposed of at the end of its
// scope, for C++ callers on either side of the plug-in ABI.
#pragma once

#include "platform/pluginhost/plugin_host.h"

#include <utility>

namespace platform {

class OwnedDesc {
public:
    OwnedDesc() { QELAEInitializeDesc(&desc_); }
    ~OwnedDesc() { QELAEDisposeDesc(&desc_); }
    OwnedDesc(OwnedDesc&& other) noexcept : desc_(std::exchange(other.desc_, {kQELTypeNull, nullptr})) {}
    OwnedDesc& operator=(OwnedDesc&& other) noexcept
    {
        if (this != &other) {
            QELAEDisposeDesc(&desc_);
            desc_ = std::exchange(other.desc_, {kQELTypeNull, nullptr});
        }
        return *this;
    }
    OwnedDesc(const OwnedDesc&) = delete;
    OwnedDesc& operator=(const OwnedDesc&) = delete;

    QELAEDesc* get() { return &desc_; }
    const QELAEDesc* get() const { return &desc_; }
    QELDescType type() const { return desc_.descriptorType; }

private:
    QELAEDesc desc_;
};

} // namespace platform
