// The exported sensor base class: construction, copies, ordering, the base bodies and the reference count.
#include "sensors/Sensor.h"
#include "tests/helpers/PlainSensor.h"

#include <gtest/gtest.h>

TEST(Sensor, DefaultConstructionHoldsTheInvalidValues) {
    CPlainSensor sensor;
    EXPECT_EQ(-1, sensor.SensorIndex());
    EXPECT_EQ(0xFFFFFFFFu, sensor.DataReadyMessage());
    EXPECT_EQ(0xFFFFFFFFu, sensor.ReplyReadyMessage());
    EXPECT_EQ(0xFFFFFFFFu, sensor.NotifyThreadId());
    EXPECT_FALSE(sensor.IsStarted());
    EXPECT_FALSE(sensor.ActivateOnStartup());
}

// The last argument counts as a flag: 5 turns activation on and a second Startup with 0 turns it
// off again. The base Startup leaves the started flag clear, so MarkStarted has to set it before
// Shutdown can be seen to clear it.
TEST(Sensor, StartupStoresTheHostValuesButDoesNotStart) {
    CPlainSensor sensor(3);
    ASSERT_TRUE(sensor.Startup(7, 1234, 0x401, 0x402, 5));
    EXPECT_EQ(7, sensor.SensorIndex());
    EXPECT_EQ(1234u, sensor.NotifyThreadId());
    EXPECT_EQ(0x401u, sensor.DataReadyMessage());
    EXPECT_EQ(0x402u, sensor.ReplyReadyMessage());
    EXPECT_TRUE(sensor.ActivateOnStartup());
    EXPECT_FALSE(sensor.IsStarted());
    ASSERT_TRUE(sensor.Startup(7, 1234, 0x401, 0x402, 0));
    EXPECT_FALSE(sensor.ActivateOnStartup());
    sensor.MarkStarted();
    EXPECT_TRUE(sensor.Shutdown());
    EXPECT_FALSE(sensor.IsStarted());
}

// A copy takes the index, thread, messages and activation setting, but the started flag belongs to
// the object: a constructed copy begins with it clear, and an assignment leaves the target's as it
// was, set or clear.
TEST(Sensor, CopiesAreNeverStarted) {
    CPlainSensor source(4);
    source.Startup(4, 99, 0x500, 0x501, 1);
    source.MarkStarted();

    CPlainSensor copy(source);
    EXPECT_EQ(4, copy.SensorIndex());
    EXPECT_EQ(99u, copy.NotifyThreadId());
    EXPECT_EQ(0x500u, copy.DataReadyMessage());
    EXPECT_EQ(0x501u, copy.ReplyReadyMessage());
    EXPECT_TRUE(copy.ActivateOnStartup());
    EXPECT_FALSE(copy.IsStarted());

    CPlainSensor target(9);
    target.MarkStarted();
    target = source;
    EXPECT_EQ(4, target.SensorIndex());
    EXPECT_TRUE(target.IsStarted()); // assignment keeps the target's own started flag
    CPlainSensor idle(1);
    idle = source;
    EXPECT_FALSE(idle.IsStarted());
}

// The index is compared as a signed number: -1 comes before 0, and 2 before 10, which a comparison
// as text would turn round.
TEST(Sensor, OrderAndEquality) {
    EXPECT_TRUE(CPlainSensor(-1) < CPlainSensor(0));
    EXPECT_TRUE(CPlainSensor(2) < CPlainSensor(10));
    EXPECT_FALSE(CPlainSensor(10) < CPlainSensor(2));
    EXPECT_FALSE(CPlainSensor(5) < CPlainSensor(5));
    CPlainSensor sensor(6);
    EXPECT_TRUE(sensor == 6);
    EXPECT_FALSE(sensor == 7);
    sensor.SensorIndex(7);
    EXPECT_TRUE(sensor == 7);
}

TEST(Sensor, BaseBodies) {
    CPlainSensor sensor(1);
    unsigned char buffer[4] = {1, 2, 3, 4};
    DWORD a = 11, b = 22;
    const DWORD size = 4, value = 9;
    EXPECT_TRUE(sensor.Load(buffer, &a, &b));
    EXPECT_TRUE(sensor.SendCommand(1, nullptr));
    EXPECT_TRUE(sensor.RetrieveStatus(buffer, &a, &b));
    EXPECT_TRUE(sensor.IsSensorHealthy());
    EXPECT_TRUE(sensor.Reset());
    EXPECT_TRUE(sensor.RouteMessage(buffer, size, value));
    // The one base body here that says no.
    EXPECT_FALSE(sensor.Identify(nullptr));
    EXPECT_EQ(11u, a); // no base body writes through its pointers
    EXPECT_EQ(22u, b);
    EXPECT_EQ(1, buffer[0]);
}

// The count is shared by the class, so it must start at 0 here and is brought back to 0 at the
// end. A release at 0 gives 0 and not -1; otherwise the first AddRef would return 0 instead of 1.
TEST(Sensor, ReferenceCountStopsAtZero) {
    const int start = CPlainSensor::RefCount();
    ASSERT_EQ(0, start);
    EXPECT_EQ(0, CPlainSensor::ReleaseRef());
    EXPECT_EQ(0, CPlainSensor::RefCount());
    EXPECT_EQ(1, CPlainSensor::AddRef());
    EXPECT_EQ(2, CPlainSensor::AddRef());
    EXPECT_EQ(1, CPlainSensor::ReleaseRef());
    EXPECT_EQ(0, CPlainSensor::ReleaseRef());
}
