// The built plug-in loaded with dlopen: its factory answers only the
// contextual-menu type, Query hands out only the two interfaces it has and
// counts them, and the last release frees the instance, removes its
// registration and releases its UUID (LSan sees anything left).
#include "platform/pluginhost/cmhost/context_menu_host.h"

#include <gtest/gtest.h>

namespace {

using platform::ContextMenuModule;

class PlugInInterface : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        module_ = ContextMenuModule::load(QEL_TEST_CONTEXT_MODULE, error);
        ASSERT_TRUE(module_) << error;
    }

    void* make(QELUUIDBytes type)
    {
        QELUUIDRef typeID = QELUUIDCreateFromBytes(type);
        void* instance = module_->factory(nullptr, typeID);
        QELUUIDRelease(typeID);
        return instance;
    }

    static const QELContextualMenuInterface& table(void* instance)
    {
        return **static_cast<QELContextualMenuInterface**>(instance);
    }

    const QELUUIDBytes factoryID_ = QEL_UUID_QELCONTEXT_FACTORY;
    std::unique_ptr<ContextMenuModule> module_;
};

TEST_F(PlugInInterface, FactoryMakesInstancesOnlyForTheContextualMenuType)
{
    const QELPlugInFactoryCounters before = QELPlugInCountersForFactory(factoryID_);
    EXPECT_EQ(make(QELUUIDBytes QEL_UUID_IUNKNOWN), nullptr);
    EXPECT_EQ(make(QELUUIDBytes QEL_UUID_CONTEXTUAL_MENU_INTERFACE), nullptr);
    EXPECT_EQ(module_->factory(nullptr, nullptr), nullptr);
    EXPECT_EQ(QELPlugInCountersForFactory(factoryID_).added, before.added) << "nothing registered";

    void* instance = make(QELUUIDBytes QEL_UUID_CONTEXTUAL_MENU_TYPE);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(QELPlugInCountersForFactory(factoryID_).live, before.live + 1);
    EXPECT_EQ(table(instance).reserved, nullptr);
    EXPECT_EQ(table(instance).Release(instance), 0u);
}

TEST_F(PlugInInterface, QueryCountsReferencesAndTheLastReleaseFreesEverything)
{
    const QELPlugInFactoryCounters before = QELPlugInCountersForFactory(factoryID_);
    const u64 uuidsBefore = QELUUIDLiveCount();
    void* instance = make(QELUUIDBytes QEL_UUID_CONTEXTUAL_MENU_TYPE);
    ASSERT_NE(instance, nullptr);
    const QELContextualMenuInterface& t = table(instance);
    EXPECT_EQ(QELUUIDLiveCount(), uuidsBefore + 1) << "the retained factory UUID";

    void* result = &result;
    EXPECT_EQ(t.QueryInterface(instance, QELUUIDBytes QEL_UUID_CONTEXTUAL_MENU_TYPE, &result), kQELNoInterface);
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(t.QueryInterface(instance, factoryID_, &result), kQELNoInterface);
    EXPECT_EQ(t.AddRef(instance), 2u) << "a refused query leaves the count at 1";
    EXPECT_EQ(t.Release(instance), 1u);

    EXPECT_EQ(t.QueryInterface(instance, QELUUIDBytes QEL_UUID_CONTEXTUAL_MENU_INTERFACE, &result), 0);
    EXPECT_EQ(result, instance);
    result = nullptr;
    EXPECT_EQ(t.QueryInterface(instance, QELUUIDBytes QEL_UUID_IUNKNOWN, &result), 0);
    EXPECT_EQ(result, instance);
    EXPECT_EQ(t.AddRef(instance), 4u) << "each query added one";

    // The table's other slots answer 0 and touch nothing without a selection.
    EXPECT_EQ(t.ExamineContext(instance, nullptr, nullptr), 0);
    EXPECT_EQ(t.HandleSelection(instance, nullptr, 5), 0);
    t.PostMenuCleanup(instance);

    EXPECT_EQ(t.Release(instance), 3u);
    EXPECT_EQ(t.Release(instance), 2u);
    EXPECT_EQ(t.Release(instance), 1u);
    EXPECT_EQ(QELPlugInCountersForFactory(factoryID_).live, before.live + 1) << "still registered";
    EXPECT_EQ(t.Release(instance), 0u);

    const QELPlugInFactoryCounters after = QELPlugInCountersForFactory(factoryID_);
    EXPECT_EQ(after.live, before.live);
    EXPECT_EQ(after.removed, before.removed + 1);
    EXPECT_EQ(QELUUIDLiveCount(), uuidsBefore) << "the factory UUID was released";
}

} // namespace
