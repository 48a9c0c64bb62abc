// The utility's lock and its own instance, with the Xtra linked into this test: the first Call
// creates the lock, destroying the own instance deletes it, and the process goes on.
#include <gtest/gtest.h>

#include <string>

#include "host/host.h"
#include "host/linked_xtra.h"
#include "utility/utility_lock.h"

namespace {

using host::Value;
using utility::UtilityLock;

TEST(UtilityLock, FirstCallCreatesItAndTheOwnInstanceDeletesIt) {
    for (int load = 0; load < 2; ++load) {  // a second load starts over
        host::Host h;
        std::string error;
        host::Xtra* xtra = h.loadLinked(host::linkedEntryPoints(), &error);
        ASSERT_NE(xtra, nullptr) << error;
        ASSERT_EQ(xtra->registrationResult(), moa::kOk);
        EXPECT_FALSE(UtilityLock::exists()) << "load " << load;

        // Any selector creates it, one outside the table too.
        EXPECT_EQ(xtra->callSelector(77, {}).code, moa::kOk);
        EXPECT_TRUE(UtilityLock::exists());

        // A child object's destruction leaves the lock alone.
        {
            host::CallResult child = xtra->newObject({});
            ASSERT_EQ(child.code, moa::kOk);
        }
        EXPECT_TRUE(UtilityLock::exists());
        EXPECT_EQ(xtra->call("vnutByteToString", {Value::integer(65)}).result.asString(), "A");

        EXPECT_EQ(h.unload(xtra), moa::kOk);  // no interface object left
        EXPECT_FALSE(UtilityLock::exists());
    }
}

}  // namespace
