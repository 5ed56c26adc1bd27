// The daemon's engine: requests decoded from the driver's buffers byte for byte, the store per
// device, and the queues of fired command ids of the listening clients.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "daemon/kvengined/EngineCore.h"

namespace {

using namespace kve::engined;
using Buffer = std::vector<uint8_t>;

// Writes little-endian, low byte first: 0x1038 at 0 gives b[0]=0x38, b[1]=0x10. The buffer must
// already hold at+2 bytes.
void Put16(Buffer& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
// Same as Put16 over four bytes: 0x10381234 is written as 34 12 38 10.
void Put32(Buffer& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Records written from the driver's tables.
Buffer Key(uint16_t vendor, uint16_t product, uint8_t kind, uint16_t page, uint16_t code,
           uint32_t value) {
    // The 16-byte key record holds vendor at 0, product at 2, kind at 4, page at 6, code at 8 and
    // value at 12. Bytes 5, 10 and 11 stay zero, and the cases below expect a nonzero byte 5 or 11
    // to be refused.
    Buffer b(16, 0);
    Put16(b, 0, vendor);
    Put16(b, 2, product);
    b[4] = kind;
    Put16(b, 6, page);
    Put16(b, 8, code);
    Put32(b, 12, value);
    return b;
}
// Trigger key A (usage 4) pressed on 1038:1234; steps as (type, detail) pairs.
Buffer Macro(const std::vector<std::pair<uint8_t, uint32_t>>& steps, uint32_t count) {
    // The trigger is kind 2, page 7, code 0x04, value 1.
    Buffer b = Key(0x1038, 0x1234, 2, 7, 0x04, 1);
    // The size is fixed at 1044 bytes: a 16-byte trigger, a 4-byte count and 128 eight-byte step
    // slots (16+4+1024). A count of 129 or 200 is refused.
    b.resize(1044, 0);
    Put32(b, 16, count);
    // Step i puts its type byte at 20+8i and its detail word at 24+8i. Bytes 21 to 23 of each slot
    // and every slot past the count stay zero.
    for (size_t i = 0; i < steps.size(); ++i) {
        b[20 + 8 * i] = steps[i].first;
        Put32(b, 24 + 8 * i, steps[i].second);
    }
    return b;
}
Buffer Binding(uint32_t id) {
    // The binding is 20 bytes: a key record with kind 0, page 1, code 2, value 1, followed by the
    // command id word at 16.
    Buffer b = Key(0x1038, 0x1234, 0, 1, 2, 1);
    b.resize(20, 0);
    Put32(b, 16, id);
    return b;
}
Buffer Device(uint32_t product, uint32_t vendor, size_t size) {
    // Product comes first and vendor second, each as a 32-bit word, which is the reverse of Key's
    // vendor-then-product 16-bit order.
    Buffer b(size, 0);
    Put32(b, 0, product);
    Put32(b, 4, vendor);
    return b;
}
Buffer Curve(uint8_t enabled) {
    // The curve is 56 bytes: 8 bytes of device, the enabled byte at 8, zeros at 9 to 11, the word
    // 7 at 12, then ten point words at 16..55 (16+40=56).
    Buffer b = Device(0x1234, 0x1038, 56);
    b[8] = enabled;
    Put32(b, 12, 7);
    // The points are 1000, 2000, …, 10000, so points[9] reads back as 10000.
    for (uint32_t i = 0; i < 10; ++i) Put32(b, 16 + 4 * i, 1000 * (i + 1));
    return b;
}
Buffer Words(std::vector<uint32_t> words) {
    // Packs each value as a little-endian word, giving 4*n bytes. It serves the requests whose
    // input is a plain word list.
    Buffer b(4 * words.size());
    for (size_t i = 0; i < words.size(); ++i) Put32(b, 4 * i, words[i]);
    return b;
}
// b is taken by value, so the source buffer stays intact and each call yields a one-byte variant.
Buffer With(Buffer b, size_t at, uint8_t byte) {
    b[at] = byte;
    return b;
}

struct Case {
    std::string name;
    uint32_t code;
    Buffer input;
    // This is the size the caller offers for output; some codes require 0 and one requires exactly
    // 44.
    uint32_t outputLength;
    bool accepted;
};

TEST(DriverRequestTest, EachBufferIsTakenOrRefusedByteForByte) {
    // Two steps with a count of 2 make the valid base buffer that the off-by-one and reserved-byte
    // cases alter.
    const Buffer macro = Macro({{2, 0x0000001E}, {2, 0x0001001E}}, 2);
    const Case cases[] = {
        {"client start", kMacroClientStart, {}, 0, true},
        {"client stop with input", kCommandClientStop, {0}, 0, false},
        {"restore with output", kRestoreDefaults, {}, 4, false},
        {"macro", kAddMacro, macro, 0, true},
        {"macro of no events", kAddMacro, Macro({}, 0), 0, true},
        {"macro one byte short", kAddMacro, Buffer(macro.begin(), macro.end() - 1), 0, false},
        {"macro one byte long", kAddMacro,
         [&] {
             // Appends one byte, giving 1045 bytes, which the fixed-size check refuses.
             Buffer b = macro;
             b.push_back(0);
             return b;
         }(),
         0, false},
        {"macro count 129", kAddMacro, Macro({}, 129), 0, false},
        {"slot past the count filled", kAddMacro, Macro({{2, 0x1E}, {2, 0x1E}}, 1), 0, false},
        {"step of type 3", kAddMacro, Macro({{3, 0}}, 1), 0, false},
        {"step reserved byte", kAddMacro, With(macro, 21, 1), 0, false},
        {"trigger kind 3", kAddMacro, With(macro, 4, 3), 0, false},
        {"trigger reserved byte 5", kAddMacro, With(macro, 5, 1), 0, false},
        {"trigger reserved byte 11", kAddMacro, With(macro, 11, 1), 0, false},
        {"binding", kAddCommandBinding, Binding(9), 0, true},
        {"binding short", kAddCommandBinding, Buffer(16, 0), 0, false},
        {"clear macros", kClearMacros, Words({0x10381234}), 0, true},
        {"clear bindings short", kClearCommandBindings, Buffer(3, 0), 0, false},
        {"acceleration", kSetAcceleration, Curve(1), 0, true},
        {"deceleration enabled 2", kSetDeceleration, Curve(2), 0, false},
        {"curve reserved byte", kSetAcceleration, With(Curve(1), 10, 1), 0, false},
        {"curve product past 16 bits", kSetAcceleration,
         [] {
             // Product 0x10000 does not fit 16 bits, so the curve is refused although every other
             // field is valid.
             Buffer b = Curve(1);
             Put32(b, 0, 0x10000);
             return b;
         }(),
         0, false},
        {"smoothing", kSetSmoothing, With(Device(0x1234, 0x1038, 20), 8, 1), 0, true},
        {"smoothing reserved byte", kSetSmoothing, With(Device(0x1234, 0x1038, 20), 9, 1), 0,
         false},
        {"cpi", kSetCpiValues, Words({0x1234, 0x1038, 800, 400, 1}), 0, true},
        {"cpi low 0", kSetCpiValues, Words({0x1234, 0x1038, 800, 0, 1}), 0, false},
        {"cpi high past 16 bits", kSetCpiValues, Words({0x1234, 0x1038, 0x10000, 400, 1}), 0,
         false},
        {"cpi last word 2", kSetCpiValues, Words({0x1234, 0x1038, 800, 400, 2}), 0, false},
        {"active cpi 2", kSetActiveCpi, Words({0x1234, 0x1038, 1, 1, 2}), 0, true},
        {"active cpi 3", kSetActiveCpi, Words({0x1234, 0x1038, 1, 1, 3}), 0, false},
        {"register event", kRegisterBindingEvent, Words({7}), 0, true},
        {"register handle 0", kRegisterBindingEvent, Words({0}), 0, false},
        {"triggered commands", kGetTriggeredCommands, {}, 44, true},
        {"triggered commands, 43-byte output", kGetTriggeredCommands, {}, 43, false},
        {"unknown code", 0xC0DE000C, {}, 0, false},
        {"code of another device type", 0xC0DF0004, {}, 0, false},
    };
    for (const Case& c : cases) {
        DriverRequest request;
        // The input is copied to a buffer of its exact size, so reading past it is seen by the
        // sanitizers.
        std::vector<uint8_t> exact(c.input);
        // Each case is decoded from its code, input and output length, and only the accept/refuse
        // result is compared.
        EXPECT_EQ(DecodeDriverRequest(c.code, exact.data(), exact.size(), c.outputLength, request),
                  c.accepted)
            << c.name;
    }
}

TEST(DriverRequestTest, MacroStepsAndTriggerAreDecodedFromTheirOffsets) {
    // Step type 4 is accepted here, while type 3 is refused in the previous test.
    const Buffer macro =
        Macro({{0, 0x00000001}, {1, 0xFF880400}, {2, 0x0003001D}, {4, 0xDEADBEEF}}, 4);
    DriverRequest request;
    ASSERT_TRUE(DecodeDriverRequest(kAddMacro, macro.data(), macro.size(), 0, request));
    // Trigger fields compare in the order vendor, product, kind, page, code, value, as Macro wrote
    // them.
    EXPECT_EQ(request.macro.trigger, (DriverTrigger{0x1038, 0x1234, 2, 7, 0x04, 1}));
    // Each step splits its detail word into low and high 16 bits and also keeps it whole:
    // 0xFF880400 gives 0x0400, 0xFF88 and 0xFF880400.
    const std::vector<DriverStep> steps = {
        {0, 0x0001, 0x0000, 0x00000001},
        {1, 0x0400, 0xFF88, 0xFF880400},
        {2, 0x001D, 0x0003, 0x0003001D},
        {4, 0xBEEF, 0xDEAD, 0xDEADBEEF},
    };
    EXPECT_EQ(request.macro.steps, steps);
}

TEST(DriverRequestTest, StoreKeepsEachDeviceApartAndRestoreForgetsAll) {
    EngineCore core;
    auto send = [&](uint32_t code, const Buffer& input) {
        // Every request comes from client 1 with no output buffer, and only the accepted flag is
        // returned.
        return core.Handle(1, code, input.data(), input.size(), 0).accepted;
    };
    ASSERT_TRUE(send(kAddMacro, Macro({{2, 0x1E}}, 1)));
    ASSERT_TRUE(send(kAddCommandBinding, Binding(42)));
    ASSERT_TRUE(send(kSetCpiValues, Words({0x1234, 0x1038, 800, 400, 1})));
    // Targets product 0x5555, not 0x1234, to show that each device keeps its own settings.
    ASSERT_TRUE(send(kSetActiveCpi, Words({0x5555, 0x1038, 1, 1, 2})));
    ASSERT_TRUE(send(kSetAcceleration, Curve(1)));

    const DriverSettings mine = core.Store().Store(0x1038, 0x1234);
    ASSERT_EQ(mine.macros.size(), 1u);
    ASSERT_EQ(mine.bindings.size(), 1u);
    EXPECT_EQ(mine.bindings[0].commandId, 42u);
    EXPECT_EQ(mine.cpi, std::make_pair(800u, 400u));
    // Stays 0 because the active CPI request above named product 0x5555.
    EXPECT_EQ(mine.activeCpi, 0u);  // set for another product
    ASSERT_TRUE(mine.acceleration.has_value());
    EXPECT_EQ(mine.acceleration->points[9], 10000u);
    EXPECT_EQ(core.Store().Store(0x1038, 0x5555).activeCpi, 2u);

    // Clearing macros leaves the bindings; a refused request changes nothing.
    ASSERT_TRUE(send(kClearMacros, Words({0x10381234})));
    // A count of 200 is past the 128 slots, so the refused request leaves the store unchanged.
    EXPECT_FALSE(send(kAddMacro, Macro({}, 200)));
    EXPECT_TRUE(core.Store().Store(0x1038, 0x1234).macros.empty());
    EXPECT_EQ(core.Store().Store(0x1038, 0x1234).bindings.size(), 1u);

    // After a restore the store holds no device entries at all.
    ASSERT_TRUE(send(kRestoreDefaults, {}));
    EXPECT_TRUE(core.Store().Stores().empty());
}

TEST(DriverRequestTest, DeviceSettingsAreWrittenAndReadBackWhole) {
    DriverSettings settings;
    settings.macros.push_back(
        {{0x1038, 0x1234, 2, 7, 0x04, 1},
         {{0, 1, 0, 1}, {1, 0x400, 0xFF88, 0xFF880400}, {4, 0xBEEF, 0xDEAD, 0xDEADBEEF}}});
    settings.macros.push_back({{0x1038, 0x1234, 0, 1, 8, 0}, {}});
    settings.bindings.push_back({{0x1038, 0x1234, 1, 1, 0, 1}, 99});
    settings.acceleration = DriverCurve{true, 7, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}};
    settings.deceleration = DriverCurve{false, 0, {}};
    settings.smoothing = DriverSmoothing{true, 3, 2400};
    settings.cpi = std::make_pair(800u, 400u);
    settings.activeCpi = 2;
    // Encodes the settings of the device {0x1038, 0x1234}; decoding must name the same device.
    const std::vector<uint8_t> dump = EncodeDeviceSettings({0x1038, 0x1234}, settings);

    DriverSettings back;
    ASSERT_TRUE(DecodeDeviceSettings(dump.data(), dump.size(), {0x1038, 0x1234}, back));
    ASSERT_EQ(back.macros.size(), 2u);
    EXPECT_EQ(back.macros[0].trigger, settings.macros[0].trigger);
    EXPECT_EQ(back.macros[0].steps, settings.macros[0].steps);
    EXPECT_TRUE(back.macros[1].steps.empty());
    ASSERT_EQ(back.bindings.size(), 1u);
    EXPECT_EQ(back.bindings[0].commandId, 99u);
    EXPECT_EQ(back.acceleration->points, settings.acceleration->points);
    EXPECT_FALSE(back.deceleration->enabled);
    EXPECT_EQ(back.smoothing->second, 2400u);
    EXPECT_EQ(back.cpi, settings.cpi);
    EXPECT_EQ(back.activeCpi, 2u);

    // A dump cut short, or one about another device, is refused.
    EXPECT_FALSE(DecodeDeviceSettings(dump.data(), dump.size() - 1, {0x1038, 0x1234}, back));
    // Only the product differs here, and the dump is still refused.
    EXPECT_FALSE(DecodeDeviceSettings(dump.data(), dump.size(), {0x1038, 0x1235}, back));
    // A null dump of length 0 is accepted as no settings, and it clears the macros the earlier
    // decode had put in back.
    EXPECT_TRUE(DecodeDeviceSettings(nullptr, 0, {0x1038, 0x1234}, back));
    EXPECT_TRUE(back.macros.empty());
}

TEST(DriverRequestTest, FiredIdsReachEachListeningClientTenAtATime) {
    EngineCore core;
    const Buffer handle = Words({5});
    ASSERT_TRUE(core.Handle(1, kRegisterBindingEvent, handle.data(), 4, 0).accepted);
    ASSERT_TRUE(core.Handle(2, kRegisterBindingEvent, handle.data(), 4, 0).accepted);
    // Each fired id reaches both registered clients, so each call reports 2 recipients.
    for (uint32_t id = 1; id <= 12; ++id) EXPECT_EQ(core.QueueCommand(id).size(), 2u);

    auto fetch = [&](EngineCore::ClientId client) {
        // The 44-byte output holds 11 words: a count first, then up to ten ids.
        EngineCore::Answer answer = core.Handle(client, kGetTriggeredCommands, nullptr, 0, 44);
        EXPECT_TRUE(answer.accepted);
        EXPECT_EQ(answer.bytesReturned, 44u);
        std::vector<uint32_t> words(11);
        for (size_t i = 0; i < 11; ++i)
            words[i] = answer.output[4 * i] | (answer.output[4 * i + 1] << 8) |
                       (answer.output[4 * i + 2] << 16) |
                       (uint32_t{answer.output[4 * i + 3]} << 24);
        return std::make_pair(words, answer.signalAgain);
    };
    auto [first, more] = fetch(1);
    // Of the 12 queued ids, the first fetch returns a count of 10 and ids 1 to 10 in firing order.
    // signalAgain is set because two ids remain.
    EXPECT_EQ(first, (std::vector<uint32_t>{10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_TRUE(more);
    auto [second, none] = fetch(1);
    // The second fetch returns a count of 2, then 11 and 12, with the unused slots zeroed. Nothing
    // is left, so no further signal.
    EXPECT_EQ(second, (std::vector<uint32_t>{2, 11, 12, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_FALSE(none);
    // Client 1's fetches do not touch client 2's queue.
    EXPECT_EQ(core.Waiting(2), 12u);  // the other listener keeps its own

    // A client that does not listen gets nothing; one that left hears no more.
    EXPECT_EQ(fetch(3).first[0], 0u);
    core.DropClient(2);
    // Once client 2 is dropped, only client 1 listens, so id 13 reaches one client.
    EXPECT_EQ(core.QueueCommand(13).size(), 1u);
}

}  // namespace
