// A message set of the classic IMAP4 tests that frees itself.
#pragma once

#include <vector>

#include <gtest/gtest.h>

#include "mailproxy/imap4/imap4_message_sets.h"

namespace imap4test {

class OwnedSet {
public:
    OwnedSet() = default;
    explicit OwnedSet(const std::vector<u32>& numbers)
    {
        for (u32 n : numbers)
            EXPECT_EQ(QELProxyIMAP4IDMapAdd(&root, n), kQELError_NoErr);
    }
    ~OwnedSet() { QELProxyIMAP4IDMapFree(&root); }
    OwnedSet(const OwnedSet&) = delete;
    OwnedSet& operator=(const OwnedSet&) = delete;

    QELProxyTree** get() { return &root; }

    // The numbers in order.
    std::vector<u32> Numbers()
    {
        std::vector<u32> numbers;
        QELProxyTreeTraverse(
            &root,
            [](void* data, void* arg) {
                static_cast<std::vector<u32>*>(arg)->push_back(
                    static_cast<QELProxyIMAP4IDMapNode*>(data)->number);
                return true;
            },
            &numbers);
        return numbers;
    }

    QELProxyTree* root = nullptr;
};

} // namespace imap4test
