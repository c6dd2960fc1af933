// Several connections secure their own messages at once with one shared key
// set and signing key (run under the tsan preset as well).
#include "mail/encrypt/encrypt_fixture.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace encrypttest {
namespace {

TEST(EncryptConcurrencyTest, ThreadsSecureTheirOwnMessagesWithSharedKeys)
{
    QELContext* context = nullptr;
    ASSERT_EQ(QELNewContext(kQELAPIVersion, &context), 0);
    {
        EncryptKeys keys(context);
        QELKeySet* openPGPSet = keys.Set({keys.alice, keys.bob});
        QELKeySet* smimeSet = keys.Set({keys.aliceRSA});
        std::vector<std::thread> threads;
        std::vector<QELError> errors(4, -1);
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                // One SDK context per connection, as a host runs them.
                QELContext* own = nullptr;
                if (QELNewContext(kQELAPIVersion, &own) != 0)
                    return;
                const bool openPGP = t % 2 == 0;
                QELMailEncryptAndSignOptions options{};
                options.encodeFormat = openPGP ? 'M' : 'S';
                options.keySet = openPGP ? openPGPSet : smimeSet;
                options.signingKey = openPGP ? keys.alice : keys.aliceRSA;
                QELError error = 0;
                for (int round = 0; round < 3 && error == 0; ++round) {
                    const std::string message = "Subject: " + std::to_string(t) +
                                                "\r\nContent-Type: text/plain\r\n\r\nthread body\r\n";
                    const Secured out = Secure(own, message, options);
                    error = out.error != 0 ? out.error : (out.result.changed ? 0 : -1);
                }
                errors[t] = error;
                QELFreeContext(own);
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        for (QELError error : errors)
            EXPECT_EQ(error, 0);
    }
    QELFreeContext(context);
}

} // namespace
} // namespace encrypttest
