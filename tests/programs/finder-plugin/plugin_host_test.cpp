// The plug-in host's ABI: UUID objects, the factory registry and its
// counters, descriptors (deep copies, keyed records, coercion to file
// references and lists), the host's bundle identifier and HFS types read
// from the Finder-information attribute.
#include "platform/pluginhost/owned_desc.h"
#include "platform/support/helper_processes.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/xattr.h>

namespace {

using platform::OwnedDesc;

constexpr QELError kCoercionFailed = kQELError_Unrecognized;

QELUUIDBytes uniqueBytes(u8 tag)
{
    QELUUIDBytes bytes{};
    bytes.bytes[0] = 0xA5;
    bytes.bytes[15] = tag;
    return bytes;
}

std::string bytesOf(const QELAEDesc* desc)
{
    size_t size = 0;
    if (QELAEGetDescData(desc, nullptr, 0, &size) != 0)
        return "<none>";
    std::string text(size, '\0');
    QELAEGetDescData(desc, text.data(), text.size(), &size);
    return text;
}

long countOf(const QELAEDesc* list)
{
    long count = -1;
    return QELAECountItems(list, &count) == 0 ? count : -1;
}

TEST(PlugInUUID, BytesEqualityAndReferenceCount)
{
    const u64 before = QELUUIDLiveCount();
    const QELUUIDBytes type = QEL_UUID_CONTEXTUAL_MENU_TYPE;
    QELUUIDRef a = QELUUIDCreateFromBytes(type);
    QELUUIDRef b = QELUUIDCreateFromBytes(type);
    QELUUIDRef other = QELUUIDCreateFromBytes(QELUUIDBytes QEL_UUID_IUNKNOWN);
    ASSERT_TRUE(a && b && other);
    EXPECT_EQ(QELUUIDLiveCount(), before + 3);
    EXPECT_TRUE(QELUUIDBytesEqual(QELUUIDGetBytes(a), type));
    EXPECT_EQ(QELUUIDGetBytes(a).bytes[0], 0x2F);
    EXPECT_EQ(QELUUIDGetBytes(a).bytes[15], 0xBC);
    EXPECT_TRUE(QELUUIDEqual(a, b));
    EXPECT_FALSE(QELUUIDEqual(a, other));
    EXPECT_FALSE(QELUUIDEqual(a, nullptr));
    EXPECT_TRUE(QELUUIDEqual(nullptr, nullptr));
    EXPECT_TRUE(QELUUIDBytesEqual(QELUUIDGetBytes(nullptr), QELUUIDBytes{}));

    EXPECT_EQ(QELUUIDRetain(a), a);
    QELUUIDRelease(a);
    EXPECT_EQ(QELUUIDLiveCount(), before + 3) << "one reference is left";
    QELUUIDRelease(a);
    QELUUIDRelease(b);
    QELUUIDRelease(other);
    QELUUIDRelease(nullptr);
    EXPECT_EQ(QELUUIDLiveCount(), before);
}

TEST(PlugInRegistry, CountersFollowAddsAndRemoves)
{
    const QELUUIDBytes bytes = uniqueBytes(1);
    QELUUIDRef factory = QELUUIDCreateFromBytes(bytes);
    QELUUIDRef sameFactory = QELUUIDCreateFromBytes(bytes);
    ASSERT_TRUE(factory && sameFactory);

    EXPECT_EQ(QELPlugInRemoveInstanceForFactory(factory), kQELError_BadParameters) << "nothing registered";
    EXPECT_EQ(QELPlugInAddInstanceForFactory(factory), 0);
    EXPECT_EQ(QELPlugInAddInstanceForFactory(sameFactory), 0) << "the same factory through another object";
    QELPlugInFactoryCounters counters = QELPlugInCountersForFactory(bytes);
    EXPECT_EQ(counters.live, 2u);
    EXPECT_EQ(counters.added, 2u);
    EXPECT_EQ(counters.removed, 0u);
    EXPECT_EQ(QELPlugInCountersForFactory(uniqueBytes(2)).added, 0u) << "another factory";

    EXPECT_EQ(QELPlugInRemoveInstanceForFactory(sameFactory), 0);
    EXPECT_EQ(QELPlugInRemoveInstanceForFactory(factory), 0);
    EXPECT_EQ(QELPlugInRemoveInstanceForFactory(factory), kQELError_BadParameters);
    counters = QELPlugInCountersForFactory(bytes);
    EXPECT_EQ(counters.live, 0u);
    EXPECT_EQ(counters.added, 2u);
    EXPECT_EQ(counters.removed, 2u);

    EXPECT_EQ(QELPlugInAddInstanceForFactory(nullptr), kQELError_BadParameters);
    EXPECT_EQ(QELPlugInRemoveInstanceForFactory(nullptr), kQELError_BadParameters);
    QELUUIDRelease(factory);
    QELUUIDRelease(sameFactory);
}

TEST(PlugInDescriptors, RecordKeysAreReplacedAndReadBack)
{
    OwnedDesc record;
    ASSERT_EQ(QELAECreateList(1, record.get()), 0);
    EXPECT_EQ(record.type(), kQELTypeAERecord);
    const std::string first = "first", second = "Encrypt & Sign";
    const i32 id = 3;
    ASSERT_EQ(QELAEPutKeyPtr(record.get(), kQELMenuKeyTitle, kQELTypeUTF8Text, first.data(), first.size()), 0);
    ASSERT_EQ(QELAEPutKeyPtr(record.get(), kQELMenuKeyCommandID, kQELTypeSInt32, &id, sizeof id), 0);
    ASSERT_EQ(QELAEPutKeyPtr(record.get(), kQELMenuKeyTitle, kQELTypeUTF8Text, second.data(), second.size()), 0);
    EXPECT_EQ(countOf(record.get()), 2);

    OwnedDesc title;
    ASSERT_EQ(QELAEGetKeyDesc(record.get(), kQELMenuKeyTitle, title.get()), 0);
    EXPECT_EQ(title.type(), kQELTypeUTF8Text);
    EXPECT_EQ(bytesOf(title.get()), second);
    OwnedDesc missing;
    EXPECT_EQ(QELAEGetKeyDesc(record.get(), kQELMenuKeyAttributes, missing.get()), kQELError_BadParameters);
    EXPECT_EQ(missing.type(), kQELTypeNull);

    // Keyed calls need a record; a list is refused.
    OwnedDesc list;
    ASSERT_EQ(QELAECreateList(0, list.get()), 0);
    EXPECT_EQ(QELAEPutKeyPtr(list.get(), kQELMenuKeyTitle, kQELTypeUTF8Text, "x", 1), kQELError_BadParameters);
    EXPECT_EQ(QELAEGetKeyDesc(list.get(), kQELMenuKeyTitle, missing.get()), kQELError_BadParameters);
}

// Items of a selection read as file references: only an 'fsrf' whose bytes
// are a path coerces; the index runs from 1.
TEST(PlugInDescriptors, NthItemCoercedToAFileReference)
{
    OwnedDesc selection;
    ASSERT_EQ(QELAECreateList(0, selection.get()), 0);
    const std::string path = "/tmp/a file\nwith \"quotes\"";
    const std::string withNul("/a\0b", 4);
    OwnedDesc nested;
    ASSERT_EQ(QELAECreateList(1, nested.get()), 0);
    ASSERT_EQ(QELAEPutPtr(selection.get(), kQELTypeFSRef, path.data(), path.size()), 0);
    ASSERT_EQ(QELAEPutPtr(selection.get(), kQELTypeFSRef, "", 0), 0);
    ASSERT_EQ(QELAEPutPtr(selection.get(), kQELTypeFSRef, withNul.data(), withNul.size()), 0);
    ASSERT_EQ(QELAEPutPtr(selection.get(), kQELTypeUTF8Text, path.data(), path.size()), 0);
    ASSERT_EQ(QELAEPutDesc(selection.get(), nested.get()), 0);
    ASSERT_EQ(countOf(selection.get()), 5);

    size_t size = 0;
    QELDescType type = 0;
    QELKeyword key = 99;
    ASSERT_EQ(QELAEGetNthPtr(selection.get(), 1, kQELTypeFSRef, &key, &type, nullptr, 0, &size), 0);
    EXPECT_EQ(size, path.size());
    EXPECT_EQ(type, kQELTypeFSRef);
    EXPECT_EQ(key, 0u);
    std::string read(size, '\0');
    ASSERT_EQ(QELAEGetNthPtr(selection.get(), 1, kQELTypeFSRef, nullptr, nullptr, read.data(), read.size(), &size), 0);
    EXPECT_EQ(read, path);
    char small[4] = {};
    ASSERT_EQ(QELAEGetNthPtr(selection.get(), 1, kQELTypeFSRef, nullptr, nullptr, small, sizeof small, &size), 0);
    EXPECT_EQ(std::string(small, 4), path.substr(0, 4)) << "a short buffer gets the first bytes";
    EXPECT_EQ(size, path.size()) << "and the whole size";

    for (long index : {2L, 3L, 4L, 5L})
        EXPECT_EQ(QELAEGetNthPtr(selection.get(), index, kQELTypeFSRef, nullptr, nullptr, nullptr, 0, &size),
                  kCoercionFailed)
            << "item " << index;
    for (long index : {0L, 6L, -1L})
        EXPECT_EQ(QELAEGetNthPtr(selection.get(), index, kQELTypeFSRef, nullptr, nullptr, nullptr, 0, &size),
                  kQELError_BadParameters)
            << "index " << index;
    EXPECT_EQ(QELAEGetNthPtr(selection.get(), 1, kQELTypeFSRef, nullptr, nullptr, nullptr, 4, &size),
              kQELError_BadParameters)
        << "no buffer for four bytes";
}

TEST(PlugInDescriptors, DuplicatesAreDeepAndDisposeLeavesTheNullDescriptor)
{
    OwnedDesc list, record, copy;
    ASSERT_EQ(QELAECreateList(0, list.get()), 0);
    ASSERT_EQ(QELAECreateList(1, record.get()), 0);
    ASSERT_EQ(QELAEPutKeyPtr(record.get(), kQELMenuKeyTitle, kQELTypeUTF8Text, "Shred", 5), 0);
    ASSERT_EQ(QELAEPutDesc(list.get(), record.get()), 0);
    ASSERT_EQ(QELAEPutDesc(list.get(), list.get()), 0) << "a list put into itself is a copy of it";
    ASSERT_EQ(QELAEDuplicateDesc(list.get(), copy.get()), 0);
    QELAEDisposeDesc(list.get());
    QELAEDisposeDesc(record.get());
    EXPECT_EQ(list.type(), kQELTypeNull);
    QELAEDisposeDesc(list.get()); // twice is harmless
    QELAEDisposeDesc(nullptr);

    // The copy lives on its own (ASan would see a shared node).
    ASSERT_EQ(countOf(copy.get()), 2);
    OwnedDesc inner, innerRecord, title;
    ASSERT_EQ(QELAEGetNthDesc(copy.get(), 2, nullptr, inner.get()), 0);
    EXPECT_EQ(countOf(inner.get()), 1);
    ASSERT_EQ(QELAEGetNthDesc(inner.get(), 1, nullptr, innerRecord.get()), 0);
    ASSERT_EQ(QELAEGetKeyDesc(innerRecord.get(), kQELMenuKeyTitle, title.get()), 0);
    EXPECT_EQ(bytesOf(title.get()), "Shred");
}

TEST(PlugInDescriptors, CoercionOfASelectionToAList)
{
    OwnedDesc list, file, record, nullDesc, result;
    ASSERT_EQ(QELAECreateList(0, list.get()), 0);
    ASSERT_EQ(QELAEPutPtr(list.get(), kQELTypeFSRef, "/a", 2), 0);
    ASSERT_EQ(QELAECreateDesc(kQELTypeFSRef, "/b", 2, file.get()), 0);
    ASSERT_EQ(QELAECreateList(1, record.get()), 0);

    ASSERT_EQ(QELAECoerceDesc(list.get(), kQELTypeAEList, result.get()), 0);
    EXPECT_EQ(countOf(result.get()), 1);
    QELAEDisposeDesc(result.get()); // an output is overwritten, never freed
    ASSERT_EQ(QELAECoerceDesc(file.get(), kQELTypeAEList, result.get()), 0) << "one item becomes a list of it";
    EXPECT_EQ(result.type(), kQELTypeAEList);
    EXPECT_EQ(countOf(result.get()), 1);
    size_t size = 0;
    char path[2];
    EXPECT_EQ(QELAEGetNthPtr(result.get(), 1, kQELTypeFSRef, nullptr, nullptr, path, 2, &size), 0);
    EXPECT_EQ(std::string(path, 2), "/b");
    QELAEDisposeDesc(result.get());

    EXPECT_EQ(QELAECoerceDesc(record.get(), kQELTypeAEList, result.get()), kCoercionFailed);
    EXPECT_EQ(result.type(), kQELTypeNull);
    EXPECT_EQ(QELAECoerceDesc(nullDesc.get(), kQELTypeAEList, result.get()), kCoercionFailed);
    EXPECT_EQ(QELAECoerceDesc(file.get(), kQELTypeSInt32, result.get()), kCoercionFailed);
    EXPECT_EQ(QELAECoerceDesc(nullptr, kQELTypeAEList, result.get()), kQELError_BadParameters);

    // Typed bytes cannot claim to be containers, and bytes need a pointer.
    EXPECT_EQ(QELAECreateDesc(kQELTypeAEList, "x", 1, result.get()), kQELError_BadParameters);
    EXPECT_EQ(QELAECreateDesc(kQELTypeAERecord, "x", 1, result.get()), kQELError_BadParameters);
    EXPECT_EQ(QELAECreateDesc(kQELTypeFSRef, nullptr, 3, result.get()), kQELError_BadParameters);
    EXPECT_EQ(QELAEPutPtr(file.get(), kQELTypeFSRef, "/c", 2), kQELError_BadParameters) << "not a list";
}

// Work stays linear: a selection of 100 000 files is built and read back.
TEST(PlugInDescriptors, LargeSelectionIsReadInLinearTime)
{
    constexpr long kItems = 100000;
    OwnedDesc selection;
    ASSERT_EQ(QELAECreateList(0, selection.get()), 0);
    for (long i = 0; i < kItems; ++i) {
        const std::string path = "/files/" + std::to_string(i);
        ASSERT_EQ(QELAEPutPtr(selection.get(), kQELTypeFSRef, path.data(), path.size()), 0);
    }
    ASSERT_EQ(countOf(selection.get()), kItems);
    char buffer[32];
    size_t size = 0;
    for (long i = 1; i <= kItems; ++i)
        ASSERT_EQ(QELAEGetNthPtr(selection.get(), i, kQELTypeFSRef, nullptr, nullptr, buffer, sizeof buffer, &size), 0);
    EXPECT_EQ(std::string(buffer, size), "/files/99999");
}

TEST(PlugInHost, BundleIdentifierAsTheHostSetsIt)
{
    EXPECT_EQ(QELPlugInHostSetBundleIdentifier("com.apple.finder"), 0);
    EXPECT_STREQ(QELPlugInHostBundleIdentifier(), "com.apple.finder");
    EXPECT_EQ(QELPlugInHostSetBundleIdentifier(nullptr), 0);
    EXPECT_EQ(QELPlugInHostBundleIdentifier(), nullptr);
}

// The attribute is written in the build tree, whose file system keeps user
// attributes (TMPDIR may be a tmpfs that refuses them).
TEST(PlugInHost, HFSTypeFromTheFinderInformation)
{
    qeltest::TempFolder folder(QEL_TEST_BUILD_DIR);
    struct Case {
        const char* name;
        std::string attribute; // empty: none
        QELError status;
        u32 type;
    };
    const Case cases[] = {
        {"disk", std::string("Dsk1QELd") + std::string(24, '\0'), 0, QEL_FOUR_CHAR_CODE('D', 's', 'k', '1')},
        {"text", "TEXT", 0, QEL_FOUR_CHAR_CODE('T', 'E', 'X', 'T')},
        {"short", "Ds", kQELError_NotAvailable, 0},
        {"none", "", kQELError_NotAvailable, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.file(c.name);
        std::ofstream(path) << "content";
        if (!c.attribute.empty()) {
            ASSERT_EQ(::setxattr(path.c_str(), "user.com.apple.FinderInfo", c.attribute.data(), c.attribute.size(), 0), 0)
                << "the build tree's file system refuses user attributes: " << std::strerror(errno);
        }
        u32 type = 0;
        EXPECT_EQ(QELFileHFSType(path.c_str(), &type), c.status);
        EXPECT_EQ(type, c.type);
    }
    u32 type = 0;
    EXPECT_EQ(QELFileHFSType(folder.file("missing").c_str(), &type), kQELError_NotAvailable);
    EXPECT_EQ(QELFileHFSType(nullptr, &type), kQELError_BadParameters);
    EXPECT_EQ(QELFileHFSType(folder.file("disk").c_str(), nullptr), kQELError_BadParameters);
}

} // namespace
