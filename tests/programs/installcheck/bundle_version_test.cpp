// Reading CFBundleVersion: the parts of a version text, and which property
// lists count as an installed edition.
#include "programs/installcheck/varo_installer.h"

#include <gtest/gtest.h>

namespace {

constexpr unsigned kUnset = 0xdead;

struct VersionCase {
    std::optional<std::string> text;
    unsigned parts[4];
};

TEST(ParseBundleVersion, PartsReadUntilOneHasNoText)
{
    const VersionCase cases[] = {
        {"2.5.1 (Build 100)", {2, 5, 1, 100}},
        {"2.5", {2, 5, kUnset, kUnset}},
        {"2", {2, kUnset, kUnset, kUnset}},
        {"", {kUnset, kUnset, kUnset, kUnset}},
        {std::nullopt, {kUnset, kUnset, kUnset, kUnset}},
        {"garbage", {0, kUnset, kUnset, kUnset}},
        {"2..1", {2, kUnset, kUnset, kUnset}},
        {"10.4.11 (Build 8S165", {10, 4, 11, 8}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.value_or("(nil)"));
        unsigned v[4] = {kUnset, kUnset, kUnset, kUnset};
        CVaroInstaller::parseBundleVersion(c.text, &v[0], &v[1], &v[2], &v[3]);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(v[i], c.parts[i]) << "part " << i;
    }
}

TEST(ParseBundleVersion, NullOutPointerStopsAndKeepsWhatWasRead)
{
    for (int stop = 0; stop < 4; ++stop) {
        SCOPED_TRACE(stop);
        unsigned v[4] = {kUnset, kUnset, kUnset, kUnset};
        unsigned* out[4] = {&v[0], &v[1], &v[2], &v[3]};
        out[stop] = nullptr;
        CVaroInstaller::parseBundleVersion("2.5.1 (Build 100)", out[0], out[1], out[2], out[3]);
        const unsigned full[4] = {2, 5, 1, 100};
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(v[i], i < stop ? full[i] : kUnset) << "part " << i;
    }
}

std::string plist(const std::string& versionEntry)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + versionEntry +
           "</dict></plist>\n";
}

TEST(PlistText, WhichListsNameAnInstalledMajor)
{
    const std::string v251 = plist("<key>CFBundleVersion</key><string>2.5.1 (Build 100)</string>");
    EXPECT_TRUE(CVaroInstaller::plistText(v251, 2, std::nullopt));
    EXPECT_FALSE(CVaroInstaller::plistText(v251, 1, std::nullopt));
    EXPECT_FALSE(CVaroInstaller::plistText(v251, std::nullopt, std::nullopt)) << "no major asked";
    EXPECT_TRUE(CVaroInstaller::plistText(v251, 2, 5u));
    EXPECT_FALSE(CVaroInstaller::plistText(v251, 2, 4u)) << "a given minor must match";
    EXPECT_FALSE(CVaroInstaller::plistText(plist("<key>CFBundleVersion</key><string>2</string>"), 2, 0u))
        << "a minor the version lacks matches nothing";
    // An unset major matches nothing, not even a major of 0.
    EXPECT_FALSE(CVaroInstaller::plistText(plist("<key>CFBundleName</key><string>x</string>"), 0, std::nullopt));
    EXPECT_FALSE(CVaroInstaller::plistText(plist("<key>CFBundleVersion</key><string></string>"), 0, std::nullopt));
    EXPECT_FALSE(CVaroInstaller::plistText(plist("<key>CFBundleVersion</key><integer>2</integer>"), 2, std::nullopt));
    EXPECT_FALSE(CVaroInstaller::plistText("<plist><dict><key>CFBundleVersion</key>", 2, std::nullopt));
    EXPECT_FALSE(CVaroInstaller::plistText("", 2, std::nullopt));
    EXPECT_FALSE(CVaroInstaller::plistText("<?xml version=\"1.0\"?><plist version=\"1.0\"><string>2.0</string></plist>",
                                           2, std::nullopt))
        << "not a dictionary";
}

} // namespace
