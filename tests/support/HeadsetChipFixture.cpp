/*
 * Speaks the chip's protocol straight to the bench's chip model. A command is a 62-byte report
 * with report id 1, a word packing the word count and the 15-bit id, a module word, and up to 13
 * little-endian payload words. Each Send is one output report followed by one fetched input
 * report, which is decoded as the reply. Grant, WriteThroughBuffer and ReadThroughBuffer build on
 * Send to move data through the chip's buffer.
 */
#include "support/HeadsetChipFixture.h"

#include <algorithm>

namespace kvetest {

namespace {

void Put32(Report& report, size_t at, uint32_t value) {
    // Writes little-endian whatever the host's byte order.
    for (size_t i = 0; i < 4; ++i) report[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t Get32(const Report& report, size_t at) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) value |= static_cast<uint32_t>(report[at + i]) << (8 * i);
    return value;
}

}  // namespace

Report CommandReport(uint16_t id, const std::vector<uint32_t>& payload, int words, uint32_t module) {
    Report report(62, 0);
    report[0] = 1;
    // A negative `words` uses the payload's size. The count is masked to 16 bits and the id to 15,
    // so the top bit, which DecodeReply reads as the reply flag, stays clear.
    const uint32_t count = static_cast<uint32_t>(words < 0 ? static_cast<int>(payload.size()) : words);
    Put32(report, 2, (count & 0xFFFF) | (static_cast<uint32_t>(id & 0x7FFF) << 16));
    Put32(report, 6, module);
    for (size_t i = 0; i < payload.size() && i < 13; ++i) Put32(report, 10 + 4 * i, payload[i]);
    return report;
}

ChipReply DecodeReply(const Report& report) {
    ChipReply reply;
    const uint32_t word0 = Get32(report, 2);
    reply.reply = (word0 & 0x80000000u) != 0;
    reply.id = static_cast<uint16_t>((word0 >> 16) & 0x7FFF);
    // The low 16 bits are read as signed, so a negative count shows as negative.
    reply.words = static_cast<int16_t>(word0 & 0xFFFF);
    reply.module = Get32(report, 6);
    for (size_t i = 0; i < 13; ++i) reply.payload[i] = Get32(report, 10 + 4 * i);
    return reply;
}

ChipReply FetchReply(Cx20805Headset& chip) {
    Report input(62, 0);
    input[0] = 1;
    EXPECT_TRUE(chip.OnGetInputReport(input));
    EXPECT_EQ(input[0], 1);
    return DecodeReply(input);
}

ChipReply Send(Cx20805Headset& chip, uint16_t id, const std::vector<uint32_t>& payload, int words) {
    EXPECT_TRUE(chip.OnOutputReport(CommandReport(id, payload, words)));
    return FetchReply(chip);
}

bool Grant(Cx20805Headset& chip, uint32_t size) {
    // Command 12 with the payload 0, 1, size, size, 0. It counts as granted only when a one-word
    // reply echoes `size`.
    const ChipReply reply = Send(chip, 12, {0, 1, size, size, 0});
    return reply.reply && reply.words == 1 && reply.payload[0] == size;
}

ChipReply WriteThroughBuffer(Cx20805Headset& chip, uint32_t address, const std::vector<uint8_t>& bytes) {
    // Each command 13 carries a leading 0 word and up to 12 data words (48 bytes), and a final
    // partial word is zero-filled. For example, 50 bytes take two pushes: 12 words, then 1 word.
    for (size_t at = 0; at < bytes.size(); at += 48) {
        std::vector<uint32_t> payload{0};
        for (size_t i = at; i < std::min(bytes.size(), at + 48); i += 4) {
            uint32_t word = 0;
            for (size_t k = 0; k < 4 && i + k < bytes.size(); ++k)
                word |= static_cast<uint32_t>(bytes[i + k]) << (8 * k);
            payload.push_back(word);
        }
        const ChipReply pushed = Send(chip, 13, payload);
        // Returns the first push that is not a reply or that reports a negative count, without
        // programming.
        if (!pushed.reply || pushed.words < 0) return pushed;
    }
    return Send(chip, 14, {0, address, static_cast<uint32_t>(bytes.size())});
}

std::vector<uint8_t> ReadThroughBuffer(Cx20805Headset& chip, uint32_t address, uint32_t length) {
    std::vector<uint8_t> out;
    // Command 270 copies `length` bytes into the buffer. A nonzero count in its reply gives an
    // empty result.
    if (Send(chip, 270, {0, address, length}).words != 0) return out;
    for (;;) {
        // Command 269 pulls up to 52 bytes. Pulling ends at a reply of 0 or fewer words, or of
        // more than 13, so the result always holds a multiple of 4 bytes.
        const ChipReply pulled = Send(chip, 269, {0, 52}, 13);
        if (pulled.words <= 0 || pulled.words > 13) break;
        for (int w = 0; w < pulled.words; ++w)
            for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(pulled.payload[static_cast<size_t>(w)] >> (8 * k)));
    }
    return out;
}

}  // namespace kvetest
