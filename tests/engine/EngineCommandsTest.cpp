// Engine command chunks through the C interface, down to what the bench's engine driver keeps:
// raw events, macros and their truncation, curves, smoothing, CPI steps, command bindings, the
// handle rules, the payload check and the statuses a host sees.
#include <gtest/gtest.h>

#include <cstring>

#include "devicelib/engine/EngineChunkFits.h"
#include "devicelib/engine/KVECmdLib.h"
#include "support/EngineDriverFixture.h"

namespace kvetest {
namespace {

using Trigger = VirtualEngineDriver::Trigger;
using Points = std::array<uint32_t, 10>;

// Names no listed device. It is used both for the NOT_FOUND answers and for the commands that
// ignore the handle.
constexpr uint32_t kUnknownHandle = 0x7777;

// The curve payload is two 32-bit words followed by the isAccel and level bytes, 10 bytes in all.
// The 9-byte curve case further down is too short.
Bytes Accel(uint32_t maxFactor, uint32_t maxIPS, uint8_t isAccel, uint8_t level) {
    Bytes payload = Concat({U32Bytes(maxFactor), U32Bytes(maxIPS)});
    payload.push_back(isAccel);
    payload.push_back(level);
    return payload;
}

// The binding payload is the trigger event followed by a 32-bit command id.
Bytes Binding(const Bytes& trigger, uint32_t id) { return Concat({trigger, U32Bytes(id)}); }

// Makes kind-2 events with codes cycling through 0x04 to 0x1D and a last field alternating 0 and
// 1. For example, i = 27 gives code 0x05 with value 1.
std::vector<Bytes> Events(size_t count) {
    std::vector<Bytes> events;
    for (size_t i = 0; i < count; ++i)
        events.push_back(RawEvent(2, 7, static_cast<uint16_t>(0x04 + i % 26), i % 2));
    return events;
}

class EngineCommandsTest : public EngineDriverTest {
protected:
    void SetUp() override {
        EngineDriverTest::SetUp();
        StartLibrary();
        // Clears the start-up requests so that Sent counts only what each test causes.
        driver->ClearRequests();
    }
    // The requests after the library's start-up ones.
    size_t Sent() const { return driver->Requests().size(); }
};

TEST_F(EngineCommandsTest, RawEventsBecomeTriggersOrAreRefused) {
    struct Case {
        Bytes raw;
        uint32_t status;
        Trigger trigger;  // as the driver keeps it, when accepted
    };
    // What the cases expect. Kind 0 accepts codes 1 and 32 and refuses 0, 3 and 256, and its value
    // is kept as 0 or 1 (5 becomes 1). For kind 1 the code is stored as 0, value 1 stays 1 and
    // value 2 becomes 0. For kind 2 a second field of 0 or 8 is stored as 1 while 7 is kept. Kinds
    // 3 and 4 are stored as kind 0 with code 0 and their value untouched. Kinds 5, 9 and 255 are
    // refused.
    const Case cases[] = {
        {RawEvent(0, 1, 32, 5), KVECMD_OK, {0x1038, 0x1369, 0, 1, 32, 1}},
        {RawEvent(0, 1, 1, 0), KVECMD_OK, {0x1038, 0x1369, 0, 1, 1, 0}},
        {RawEvent(0, 1, 3, 1), KVECMD_BAD_DATA, {}},
        {RawEvent(0, 1, 0, 1), KVECMD_BAD_DATA, {}},
        {RawEvent(0, 1, 256, 1), KVECMD_BAD_DATA, {}},
        {RawEvent(1, 1, 7, 2), KVECMD_OK, {0x1038, 0x1369, 1, 1, 0, 0}},
        {RawEvent(1, 1, 7, 1), KVECMD_OK, {0x1038, 0x1369, 1, 1, 0, 1}},
        {RawEvent(2, 7, 0x04, 9), KVECMD_OK, {0x1038, 0x1369, 2, 7, 0x04, 1}},
        {RawEvent(2, 0, 0x04, 0), KVECMD_OK, {0x1038, 0x1369, 2, 1, 0x04, 0}},
        {RawEvent(2, 8, 0x04, 0), KVECMD_OK, {0x1038, 0x1369, 2, 1, 0x04, 0}},
        {RawEvent(3, 12, 9, 77), KVECMD_OK, {0x1038, 0x1369, 0, 12, 0, 77}},
        {RawEvent(4, 1, 9, 0xFFFFFFFF), KVECMD_OK, {0x1038, 0x1369, 0, 1, 0, 0xFFFFFFFF}},
        {RawEvent(5, 1, 0, 0), KVECMD_BAD_DATA, {}},
        {RawEvent(9, 1, 0, 0), KVECMD_BAD_DATA, {}},
        {RawEvent(255, 1, 0, 0), KVECMD_BAD_DATA, {}},
    };
    // Counts the bindings accepted so far. A refused event must leave the stored list at exactly
    // this count.
    size_t accepted = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.raw));
        EXPECT_EQ(Write(mouse, OneChunk(DLTID_ADDKVECOMMAND, Binding(c.raw, 11))), c.status);
        // The driver keeps its settings per vendor and product id pair; this pair is the mouse's.
        const auto bindings = driver->Store(0x1038, 0x1369).bindings;
        if (c.status != KVECMD_OK) {
            EXPECT_EQ(bindings.size(), accepted);
            continue;
        }
        ASSERT_EQ(bindings.size(), ++accepted);
        EXPECT_EQ(bindings.back().trigger, c.trigger);
        EXPECT_EQ(bindings.back().commandId, 11u);
    }
}

TEST_F(EngineCommandsTest, AMacroWithARefusedEventSendsNothing) {
    // The first two events are acceptable, but the kind-9 third event refuses the whole macro.
    // Because of that, no request at all goes out.
    Bytes payload = MacroPayload(RawEvent(2, 7, 0x04, 1), 3,
                                 {RawEvent(2, 7, 0x05, 1), RawEvent(0, 1, 1, 1), RawEvent(9, 1, 0, 0)});
    EXPECT_EQ(Write(mouse, OneChunk(DLTID_ADDMACRO, payload)), KVECMD_BAD_DATA);
    EXPECT_EQ(Sent(), 0u);
}

TEST_F(EngineCommandsTest, LongMacrosAreCutTo128Events) {
    // With 200 events the macro is truncated and a message is printed. With exactly 128 it is kept
    // as is and nothing is printed.
    for (uint32_t count : {200u, 128u}) {
        SCOPED_TRACE(count);
        Bytes stream = OneChunk(DLTID_ADDMACRO, MacroPayload(RawEvent(0, 1, 2, 1), count, Events(count)));
        std::string output;
        uint32_t status;
        {
            CapturedOutput out;
            status = DeviceLib_Write(mouse, DLLIB_KVE, stream.data(), static_cast<uint32_t>(stream.size()));
            output = out.Take();
        }
        EXPECT_EQ(status, 0u);
        EXPECT_EQ(output.find("exceeds") != std::string::npos, count == 200);
        if (count == 200) {
            EXPECT_NE(output.find("\n200 macro events exceeds the maximum per macro (128). Truncating...\n"),
                      std::string::npos)
                << output;
        }
        uint32_t left;
        // The count word sits at payload offset 8. In both runs the library leaves 128 there in
        // the caller's own buffer.
        std::memcpy(&left, stream.data() + 8 + 8, 4);
        EXPECT_EQ(left, 128u) << "the count in the caller's payload";
        // Each pass adds one macro, so back() is the macro written in this pass.
        EXPECT_EQ(driver->Store(0x1038, 0x1369).macros.back().steps.size(), 128u);
    }
    // The events kept are the first ones, in order: A released (break flag), B pressed.
    const auto steps = driver->Store(0x1038, 0x1369).macros.at(0).steps;
    // The Step's fourth field packs the flag above bit 16 and the stored code below it, as in
    // 0x0001001E. An event value of 0 is kept with flag 1, and a value of 1 with flag 0.
    EXPECT_EQ(steps[0], (VirtualEngineDriver::Step{2, 0x1E, 1, 0x0001001E}));
    EXPECT_EQ(steps[1], (VirtualEngineDriver::Step{2, 0x30, 0, 0x00000030}));
}

TEST_F(EngineCommandsTest, CurvePointsFollowTheFixedArithmetic) {
    // Worked out by hand (single-precision steps where the arithmetic takes them) for each case.
    struct Case {
        uint32_t maxFactor, maxIPS;
        uint8_t isAccel, level;
        uint32_t factor;
        Points points;
    };
    // In every case the factor is maxFactor * level / 10, truncated. For example, 255 * 7 / 10 =
    // 178.5, which gives 178. Acceleration points step by maxIPS * 100, and single-precision
    // rounding gives 6299 and 29699 at the ninth point. Level 0 gives a factor of 0, disables the
    // curve, and yields 2000000 for every acceleration point and 0 for every deceleration point.
    const Case cases[] = {
        {30, 10, 1, 5, 15, {1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000, 9000, 10000}},
        {30, 10, 1, 0, 0, {2000000, 2000000, 2000000, 2000000, 2000000, 2000000, 2000000, 2000000, 2000000, 2000000}},
        {7, 7, 1, 3, 2, {700, 1400, 2100, 2800, 3500, 4200, 4900, 5600, 6299, 7000}},
        {255, 33, 1, 7, 178, {3300, 6600, 9900, 13200, 16500, 19800, 23100, 26400, 29699, 33000}},
        {30, 10, 0, 5, 15, {0, 256, 527, 816, 1127, 1464, 1837, 2261, 2763, 3418}},
        {30, 10, 0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {7, 7, 0, 3, 2, {0, 107, 221, 343, 473, 615, 771, 949, 1160, 1435}},
        {255, 33, 0, 7, 178, {0, 1185, 2438, 3773, 5206, 6765, 8490, 10447, 12769, 15795}},
        {1000, 3, 0, 10, 1000, {0, 153, 316, 490, 676, 878, 1102, 1356, 1658, 2051}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.maxFactor << " " << c.maxIPS << " " << int{c.isAccel}
                                        << " " << int{c.level});
        ASSERT_EQ(Write(mouse, OneChunk(DLTID_SETMOUSEACCELDECEL, Accel(c.maxFactor, c.maxIPS, c.isAccel, c.level))),
                  0u);
        const auto settings = driver->Store(0x1038, 0x1369);
        // isAccel picks which of the two stored curves this write replaced.
        const auto& curve = c.isAccel ? settings.acceleration : settings.deceleration;
        ASSERT_TRUE(curve);
        EXPECT_EQ(curve->factor, c.factor);
        EXPECT_EQ(curve->enabled, c.level != 0);
        EXPECT_EQ(curve->points, c.points);
    }
    // A factor past the 32-bit range stays at its end.
    EXPECT_EQ(KVECmdLib::AccelerationCurve(0xFFFFFFFF, 1, 255).factor, 0xFFFFFFFFu);
}

TEST_F(EngineCommandsTest, CurvesOfAnotherMakersDevice) {
    std::string output;
    {
        CapturedOutput out;
        // The chunk is still handled for the foreign device, and the parameters it read show in
        // its diagnostic line.
        ASSERT_EQ(Write(foreign, OneChunk(DLTID_SETMOUSEACCELDECEL, Accel(30, 10, 0, 5))), 0u);
        output = out.Take();
    }
    EXPECT_NE(output.find("*DEVICELIB* - unsigned int DeviceLib::HandleKVECmd(unsigned int, DeviceChunk*)\n\t"
                          "accelParams data: isAccel: 0, maxFactor: 30, maxIPS: 10, level: 5\n"),
              std::string::npos)
        << output;
    ASSERT_EQ(Write(foreign, OneChunk(DLTID_SETMOUSEACCELDECEL, Accel(30, 10, 1, 5))), 0u);
    // Deceleration always goes out under the maker's vendor id; acceleration under the device's.
    EXPECT_TRUE(driver->Store(0x1038, kForeignProductId).deceleration);
    EXPECT_FALSE(driver->Store(0x1038, kForeignProductId).acceleration);
    EXPECT_TRUE(driver->Store(kForeignVendorId, kForeignProductId).acceleration);
    EXPECT_FALSE(driver->Store(kForeignVendorId, kForeignProductId).deceleration);
}

TEST_F(EngineCommandsTest, SmoothingAndCpiSteps) {
    EXPECT_EQ(Write(mouse, OneChunk(DLTID_SETMOUSESMOOTHING, Concat({U32Bytes(3), U32Bytes(2)}))), 0u);
    struct Case {
        uint32_t type, value, status;
    };
    // CPI values are checked first in the library: a zero low byte or a zero second byte gives
    // BAD_DATA. Active CPI 0 and 3 are answered with CALL_FAILED while 2 is taken.
    const Case cases[] = {
        {DLTID_SETCPIVALUES, 512, KVECMD_BAD_DATA},     // bits 0-7 zero
        {DLTID_SETCPIVALUES, 0x00010001, KVECMD_BAD_DATA},  // bits 8-15 zero
        {DLTID_SETCPIVALUES, 257, KVECMD_CALL_FAILED},  // high half zero: the client refuses
        {DLTID_SETCPIVALUES, (800u << 16) | 400u, KVECMD_OK},
        {DLTID_SETACTIVECPI, 0, KVECMD_CALL_FAILED},
        {DLTID_SETACTIVECPI, 3, KVECMD_CALL_FAILED},
        {DLTID_SETACTIVECPI, 2, KVECMD_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " " << c.value);
        EXPECT_EQ(Write(mouse, OneChunk(c.type, U32Bytes(c.value))), c.status);
    }
    const auto settings = driver->Store(0x1038, 0x1369);
    ASSERT_TRUE(settings.smoothing);
    EXPECT_TRUE(settings.smoothing->enabled);
    EXPECT_EQ(settings.smoothing->first, 3u);
    EXPECT_EQ(settings.smoothing->second, 1600u);
    EXPECT_EQ(settings.cpi, std::make_pair(800u, 400u));
    EXPECT_EQ(settings.activeCpi, 2u);
    // The three requests are the smoothing, the 800/400 CPI pair and active CPI 2.
    EXPECT_EQ(Sent(), 3u) << "refused steps never reach the driver";

    // Through Read the chunk is not served at all.
    EXPECT_EQ(Read(mouse, OneChunk(DLTID_SETACTIVECPI, U32Bytes(1))), 0u);
    EXPECT_EQ(Sent(), 3u);
    EXPECT_EQ(driver->Store(0x1038, 0x1369).activeCpi, 2u);
}

TEST_F(EngineCommandsTest, ClearingIsPerDeviceAndPerKind) {
    // Both devices get one macro and one binding. The mouse then loses only its macros and the
    // foreign device only its bindings.
    for (uint32_t handle : {mouse, foreign}) {
        ASSERT_EQ(Write(handle, OneChunk(DLTID_ADDMACRO, MacroPayload(RawEvent(0, 1, 1, 1), 1, Events(1)))), 0u);
        ASSERT_EQ(Write(handle, OneChunk(DLTID_ADDKVECOMMAND, Binding(RawEvent(0, 1, 2, 1), 4))), 0u);
    }
    ASSERT_EQ(Write(mouse, OneChunk(DLTID_CLEARMACROS, {})), 0u);
    ASSERT_EQ(Write(foreign, OneChunk(DLTID_CLEARKVECOMMANDS, {})), 0u);
    const auto mouseSettings = driver->Store(0x1038, 0x1369);
    const auto foreignSettings = driver->Store(kForeignVendorId, kForeignProductId);
    EXPECT_TRUE(mouseSettings.macros.empty());
    EXPECT_EQ(mouseSettings.bindings.size(), 1u);
    EXPECT_EQ(foreignSettings.macros.size(), 1u);
    EXPECT_TRUE(foreignSettings.bindings.empty());

    // The driver's defaults are restored whatever the handle is.
    EXPECT_EQ(Write(kUnknownHandle, OneChunk(DLTID_RESTOREDRIVERDEFAULTS, {})), 0u);
    EXPECT_TRUE(driver->Stores().empty());
}

TEST_F(EngineCommandsTest, AnUnknownHandleIsRefusedBeforeThePayloadIsLookedAt) {
    const Bytes badEvent = RawEvent(9, 1, 0, 0);
    // Each chunk carries a payload the library would refuse: a kind-9 event, CPI 512 or active CPI
    // 7. NOT_FOUND from every one shows the handle is checked first.
    const Bytes chunks[] = {
        OneChunk(DLTID_ADDMACRO, MacroPayload(badEvent, 1, {badEvent})),
        OneChunk(DLTID_CLEARMACROS, {}),
        OneChunk(DLTID_ADDKVECOMMAND, Binding(badEvent, 1)),
        OneChunk(DLTID_CLEARKVECOMMANDS, {}),
        OneChunk(DLTID_SETMOUSEACCELDECEL, Accel(1, 1, 1, 1)),
        OneChunk(DLTID_SETMOUSESMOOTHING, Concat({U32Bytes(1), U32Bytes(1)})),
        OneChunk(DLTID_SETCPIVALUES, U32Bytes(512)),
        OneChunk(DLTID_SETACTIVECPI, U32Bytes(7)),
    };
    for (const Bytes& chunk : chunks) {
        SCOPED_TRACE(testing::PrintToString(chunk));
        EXPECT_EQ(Write(kUnknownHandle, chunk), KVECMD_NOT_FOUND);
    }
    EXPECT_EQ(Sent(), 0u);
}

TEST_F(EngineCommandsTest, DriverCommandsAreAcceptedWithoutEffect) {
    // Command 5, two values, the skipped word, three bytes.
    const Bytes payload = Concat({U32Bytes(5), U32Bytes(2), U32Bytes(10), U32Bytes(11), U32Bytes(0xFFFFFFFF),
                                  U32Bytes(3), Bytes{1, 2, 3}});
    // Accepted both for a listed device and for an unknown handle, and neither sends a request.
    EXPECT_EQ(Write(mouse, OneChunk(DLTID_DRIVERCMD, payload)), 0u);
    EXPECT_EQ(Write(kUnknownHandle, OneChunk(DLTID_DRIVERCMD, payload)), 0u);
    EXPECT_EQ(KVECmdLib::Instance()->ReservedCommand(1, 2, 3, 4, 5, 6, 7, 8, 9, 10), KVECMD_OK);
    EXPECT_EQ(Sent(), 0u);
}

TEST_F(EngineCommandsTest, AFailedCommandStopsTheStream) {
    // The driver fails the clear-macros request. That request still counts as sent, but the
    // smoothing chunk after it is never handled.
    driver->FailCode(VirtualEngineDriver::kClearMacros);
    const Bytes stream = Concat({OneChunk(DLTID_CLEARMACROS, {}),
                                 OneChunk(DLTID_SETMOUSESMOOTHING, Concat({U32Bytes(1), U32Bytes(1)}))});
    EXPECT_EQ(Write(mouse, stream), KVECMD_CALL_FAILED);
    EXPECT_EQ(Sent(), 1u);
    EXPECT_FALSE(driver->Store(0x1038, 0x1369).smoothing);
}

TEST_F(EngineCommandsTest, PayloadsTooShortForWhatTheyClaimRefuseTheStream) {
    struct Case {
        const char* what;
        uint32_t type;
        Bytes payload;
        bool fits;
    };
    const Bytes trigger = RawEvent(0, 1, 1, 1);
    // Notes on the cases. "200 claimed, 128 there" fits because only the 128 events kept after
    // truncation must be present. A count near 2^32 must not wrap into a small need. For the
    // driver command, n = 0x40000000 times four wraps to 0 in 32 bits and still must not fit, and
    // m = 0xFFFFFFFC must not wrap when rounded up. A flagged chunk is skipped, so it always fits.
    const Case cases[] = {
        {"macro header cut", DLTID_ADDMACRO, Bytes(11, 0), false},
        {"macro events missing", DLTID_ADDMACRO, MacroPayload(trigger, 2, Events(1)), false},
        {"200 claimed, 127 there", DLTID_ADDMACRO, MacroPayload(trigger, 200, Events(127)), false},
        {"200 claimed, 128 there", DLTID_ADDMACRO, MacroPayload(trigger, 200, Events(128)), true},
        {"count near 2^32", DLTID_ADDMACRO, MacroPayload(trigger, 0xFFFFFFFF, Events(2)), false},
        {"binding", DLTID_ADDKVECOMMAND, Bytes(11, 0), false},
        {"curve", DLTID_SETMOUSEACCELDECEL, Bytes(9, 0), false},
        {"smoothing", DLTID_SETMOUSESMOOTHING, Bytes(7, 0), false},
        {"cpi", DLTID_SETCPIVALUES, Bytes(3, 0), false},
        {"active cpi", DLTID_SETACTIVECPI, Bytes{}, false},
        {"driver command header", DLTID_DRIVERCMD, Bytes(7, 0), false},
        {"driver command values", DLTID_DRIVERCMD, Concat({U32Bytes(1), U32Bytes(3), Bytes(12, 0)}), false},
        {"driver command n wraps", DLTID_DRIVERCMD, Concat({U32Bytes(1), U32Bytes(0x40000000), Bytes(8, 0)}), false},
        {"driver command bytes", DLTID_DRIVERCMD, Concat({U32Bytes(1), U32Bytes(0), U32Bytes(0), U32Bytes(2), Bytes(1, 0)}), false},
        {"driver command m wraps", DLTID_DRIVERCMD, Concat({U32Bytes(1), U32Bytes(0), U32Bytes(0), U32Bytes(0xFFFFFFFC)}), false},
        {"driver command whole", DLTID_DRIVERCMD, Concat({U32Bytes(1), U32Bytes(0), U32Bytes(0), U32Bytes(0)}), true},
        {"not read", DLTID_CLEARMACROS, Bytes{}, true},
        {"read flag: skipped", DLTID_SETACTIVECPI | DEVICELIB_READ_FLAG, Bytes{}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(EngineChunkFits(c.type, c.payload.data(), static_cast<uint32_t>(c.payload.size())), c.fits);
        // Only unflagged chunks that do not fit go on to the stream checks.
        if (c.fits || (c.type & DEVICELIB_READ_FLAG) != 0) continue;
        // Behind a good chunk: nothing of the stream is sent, the caller's payload is untouched.
        Bytes stream = Concat({OneChunk(DLTID_SETACTIVECPI, U32Bytes(1)), OneChunk(c.type, c.payload)});
        const Bytes before = stream;
        EXPECT_EQ(Write(mouse, stream), DL_STATUS_BAD_CHUNK);
        EXPECT_EQ(DeviceLib_SendCommand(mouse, DLLIB_KVE, stream.data(), static_cast<uint32_t>(stream.size())),
                  DL_STATUS_BAD_CHUNK);
        // Even a macro count that would be cut to 128 is left as the caller wrote it, because
        // refusal comes before any chunk is handled.
        EXPECT_EQ(stream, before);
    }
    EXPECT_EQ(Sent(), 0u);
}

class EngineWithoutDriverTest : public EngineDriverTest {
protected:
    void SetUp() override {
        EngineDriverTest::SetUp();
        // The driver is removed before the library starts, so the library starts with no driver to
        // open.
        VirtualEngineDriver::Uninstall();
        StartLibrary();
    }
};

TEST_F(EngineWithoutDriverTest, EveryCommandAnswersAsTheDriverCannotBeOpened) {
    const Bytes trigger = RawEvent(0, 1, 1, 1);
    struct Case {
        uint32_t handle;
        Bytes chunk;
        uint32_t status;
    };
    // Nearly every command fails with CALL_FAILED. CPI 512 still gets BAD_DATA because the payload
    // check comes before the driver. The driver command needs no driver and gets OK. An unknown
    // handle gets NOT_FOUND because the handle is checked first. 0x01010101 passes the CPI byte
    // checks.
    const Case cases[] = {
        {mouse, OneChunk(DLTID_ADDMACRO, MacroPayload(trigger, 1, Events(1))), KVECMD_CALL_FAILED},
        {mouse, OneChunk(DLTID_CLEARMACROS, {}), KVECMD_CALL_FAILED},
        {mouse, OneChunk(DLTID_ADDKVECOMMAND, Binding(trigger, 1)), KVECMD_CALL_FAILED},
        {mouse, OneChunk(DLTID_CLEARKVECOMMANDS, {}), KVECMD_CALL_FAILED},
        {mouse, OneChunk(DLTID_SETMOUSEACCELDECEL, Accel(1, 1, 0, 1)), KVECMD_CALL_FAILED},
        {mouse, OneChunk(DLTID_SETMOUSESMOOTHING, Concat({U32Bytes(1), U32Bytes(1)})), KVECMD_CALL_FAILED},
        {mouse, OneChunk(DLTID_SETCPIVALUES, U32Bytes(0x01010101)), KVECMD_CALL_FAILED},
        {mouse, OneChunk(DLTID_SETCPIVALUES, U32Bytes(512)), KVECMD_BAD_DATA},
        {mouse, OneChunk(DLTID_SETACTIVECPI, U32Bytes(1)), KVECMD_CALL_FAILED},
        {mouse, OneChunk(DLTID_RESTOREDRIVERDEFAULTS, {}), KVECMD_CALL_FAILED},
        {mouse, OneChunk(DLTID_DRIVERCMD, Bytes(16, 0)), KVECMD_OK},
        {kUnknownHandle, OneChunk(DLTID_CLEARMACROS, {}), KVECMD_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.chunk));
        EXPECT_EQ(Write(c.handle, c.chunk), c.status);
    }
    // With no driver, the binding listener notice fails as well.
    EXPECT_EQ(KVECmdLib::Instance()->NotifyBindingListenerReady(), KVECMD_CALL_FAILED);
}

}  // namespace
}  // namespace kvetest
