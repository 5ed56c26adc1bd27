#pragma once
// The headset on the bench: a CX20805 audio chip with its SPI serial flash, written from the chip's
// command tables (the device side). Its command interface (vendor 0x1038, product 0x1216, usage
// page 0xFFC0, usage 1) has 62-byte input and output reports with report id 1 and no feature
// reports.
//
// Wire format. The host writes one command per output report: byte 0 report id 1, byte 1 zero,
// bytes 2..61 one 60-byte message of fifteen little-endian words:
//   word 0   bits 0-15 number of meaningful payload words (signed in a reply: negative = device
//            error), bits 16-30 command id, bit 31 reply flag (set by the chip in its reply)
//   word 1   module id; the chip serves module "CTRL" (0xB32D2300) only
//   2..14    payload (payload word 0 is message word 2)
// The host then fetches input reports over the control pipe (get input report) until one carries
// the reply flag. The chip shows its latest reply there; while a command is still being worked on
// (or was never answered), it shows that command as received, reply flag clear. Before the first
// command it shows zeros.
//
// Commands (payload words after payload word 0, which is 0):
//   8           known; with no payload words answered with device error -1058
//   12          grant / release the transfer buffer: 1, size, size, 0 (size 0 releases). A size
//               above Config::maxBufferSize or listed in Config::refusedBufferSizes is refused
//               with -1049; no payload words: -1058
//   13          push n data words (n <= 12, declared n + 1) into the buffer
//   13 + 256    pull: payload word 1 = bytes wanted (52); the reply carries up to 13 words from
//               payload word 0 on, as many as the last copy into the buffer has left, 0 at the end
//   14          program the buffer into the memory: address, length (programming ANDs)
//   14 + 256    copy memory into the buffer: address, length
//   15          erase the 4096-byte block holding the address (payload word 1): all 0xFF
//   16          write protection: 0 lifts it, 1 restores it
//   11 + 256    identification of the memory in payload word 0 of the reply
// Replies of commands without results declare 0 words (12 declares 1: the granted size).
// The chip's own device errors (besides -1049 and -1058):
//   kErrUnknownCommand  a command id the chip does not know (every memory command, 12 included,
//                       on a chip without command 12), or a module other than CTRL
//   kErrNoBuffer        13, 14, 13 + 256 or 14 + 256 without a granted buffer
//   kErrBufferOverrun   more data than the granted buffer holds
//   kErrAddress         a range outside the memory
//   kErrProtected       an erase or program while write protection is on (unless
//                       Config::ignoreWritesWhenProtected: then they are dropped and answered OK)
//   kErrBadArguments    (-1058) too few or too many payload words for the command
//
// Power. The chip starts with no buffer, write protection as Config::writeProtectedAtPowerOn, and
// its memory as it was. A power cut takes the interface off the bench (announced as a removal, so
// pending and later transfers fail) with the memory kept; PowerOn() plugs a new interface of the
// same chip (same path, new object, hence a new handle in the host's list).
//
// Every interface of one chip shares its state, so the object a test holds keeps steering and
// inspecting the chip after power cycles.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/sim/VirtualHid.h"
#include "platform/sim/devices/SfsImage.h"
#include "platform/sim/devices/SpiFlash.h"

namespace kve::sim {

class Cx20805Headset : public VirtualHid {
public:
    static constexpr uint16_t kProductId = 0x1216;
    static constexpr uint16_t kReportLength = 62;
    static constexpr uint8_t kReportId = 1;
    static constexpr uint32_t kModuleCtrl = 0xB32D2300;

    // Command ids.
    static constexpr uint16_t kCmdProbe8 = 8;
    static constexpr uint16_t kCmdBuffer = 12;
    static constexpr uint16_t kCmdPush = 13;
    static constexpr uint16_t kCmdPull = 13 + 256;
    static constexpr uint16_t kCmdProgram = 14;
    static constexpr uint16_t kCmdFetch = 14 + 256;
    static constexpr uint16_t kCmdErase = 15;
    static constexpr uint16_t kCmdProtect = 16;
    static constexpr uint16_t kCmdIdentify = 11 + 256;

    // Device errors (negative num_32b_words of a reply).
    static constexpr int32_t kErrBufferRefused = -1049;
    static constexpr int32_t kErrBadArguments = -1058;
    static constexpr int32_t kErrUnknownCommand = -1001;
    static constexpr int32_t kErrNoBuffer = -1002;
    static constexpr int32_t kErrBufferOverrun = -1003;
    static constexpr int32_t kErrAddress = -1004;
    static constexpr int32_t kErrProtected = -1005;

    struct Config {
        uint32_t identification = 0x1620C2;  // answer of 11 + 256 (a 4 MiB memory)
        uint32_t memorySize = 0;  // 0: the size the identification stands for (4 MiB if unknown)
        bool knowsCommand12 = true;  // false: the memory commands are unknown to the chip
        uint32_t maxBufferSize = 4096;           // larger grants are refused (-1049)
        std::vector<uint32_t> refusedBufferSizes;  // grants of these sizes are refused too
        bool writeProtectedAtPowerOn = false;
        bool ignoreWritesWhenProtected = false;  // protected erases/programs dropped silently
        unsigned replyPolls = 0;    // every reply shows only after this many fetches
        unsigned erasePolls = 0;    // further fetches before the reply of an erase (busy)
        unsigned programPolls = 0;  // further fetches before the reply of a program (busy)
        // Time the memory is busy, on the bench clock: the reply of an erase or a program shows
        // once that much time has passed since the command (as well as after the fetches above).
        uint32_t eraseBusyMs = 0;
        uint32_t programBusyMs = 0;
        std::vector<uint8_t> contents;  // memory at creation from address 0; the rest erased
        // When set, stands for `contents` and is called when the memory is first used: a chip
        // that is never used never makes them.
        std::function<std::vector<uint8_t>()> makeContents;
        unsigned instance = 2;          // instance part of the interface path
        std::u16string product = u"Tavrin Headset";
    };

    // How one command's reply goes wrong (InjectFault).
    struct Fault {
        enum class Kind {
            Late,         // done; the reply shows after `polls` fetches (the command echoed before)
            Missing,      // done; no reply shows until the next command
            Stale,        // done; the previous reply (reply flag set, its own command id) shows
                          // for `polls` fetches, then the reply
            Error,        // not done; the reply carries device error `error`
            ClaimWords,   // done; the reply declares `words` payload words (any value, e.g. 14 or
                          // 0x7FFF, or 0 to end a pull early)
            WrongModule,  // done; the reply carries another module id
            WrongId,      // done; the reply carries another command id (forever, as Missing)
            Ignored,      // not done, no reply: a command the chip never saw (still logged, not
                          // counted by power cuts)
        };
        Kind kind = Kind::Late;
        unsigned polls = 0;
        int32_t error = 0;
        int16_t words = 0;

        static Fault Late(unsigned polls) { return {Kind::Late, polls, 0, 0}; }
        static Fault Missing() { return {Kind::Missing, 0, 0, 0}; }
        static Fault Stale(unsigned polls) { return {Kind::Stale, polls, 0, 0}; }
        static Fault Error(int32_t error) { return {Kind::Error, 0, error, 0}; }
        static Fault ClaimWords(int16_t words) { return {Kind::ClaimWords, 0, 0, words}; }
        static Fault WrongModule() { return {Kind::WrongModule, 0, 0, 0}; }
        static Fault WrongId() { return {Kind::WrongId, 0, 0, 0}; }
        static Fault Ignored() { return {Kind::Ignored, 0, 0, 0}; }
    };

    // When the power goes (ArmPowerCut). Commands and blocks are counted from the moment of arming.
    struct PowerCut {
        enum class When {
            AfterCommand,       // right after the `count`-th command from now was carried out
            DuringCommand,      // in the `count`-th command: a program (14) keeps only its first
                                // `bytes` bytes, an erase (15) only the first `bytes` bytes of the
                                // block; any other command is not carried out
            AfterBlockErased,   // right after the `count`-th erase of block `block`
            AfterBlockWritten,  // right after the `count`-th program that reaches the last byte
                                // of block `block`
        };
        When when = When::AfterCommand;
        unsigned count = 1;
        uint32_t block = 0;
        uint32_t bytes = 0;

        static PowerCut AfterCommand(unsigned n) { return {When::AfterCommand, n, 0, 0}; }
        static PowerCut DuringCommand(unsigned n, uint32_t bytesDone) {
            return {When::DuringCommand, n, 0, bytesDone};
        }
        static PowerCut AfterBlockErased(uint32_t blockNumber, unsigned n = 1) {
            return {When::AfterBlockErased, n, blockNumber, 0};
        }
        static PowerCut AfterBlockWritten(uint32_t blockNumber, unsigned n = 1) {
            return {When::AfterBlockWritten, n, blockNumber, 0};
        }
    };

    // One command as the chip received it.
    struct Command {
        uint32_t at = 0;       // bench time
        uint32_t index = 0;    // 1 for the chip's first command
        uint16_t id = 0;
        int16_t words = 0;     // num_32b_words as sent
        int32_t error = 0;     // device error of the reply (0: none)
        bool answered = false; // a reply was made (it may still have been late or faulty)
        std::vector<uint32_t> message;  // the fifteen words
    };

    // A chip powered on; plug it with Bench::Instance().Plug().
    static std::shared_ptr<Cx20805Headset> Create(const Config& config);
    static std::shared_ptr<Cx20805Headset> Create() { return Create(Config{}); }
    static HidIdentity IdentityFor(const Config& config);

    struct State;
    Cx20805Headset(std::shared_ptr<State> shared, HidIdentity interfaceIdentity);
    ~Cx20805Headset() override;

    // ---- steering ----
    void Reconfigure(const std::function<void(Config&)>& change);
    // The `nth` command with this id from now on (1 = the next one) meets the fault.
    void InjectFault(uint16_t commandId, unsigned nth, Fault fault);
    void ClearFaults();
    void ArmPowerCut(PowerCut cut);
    void DisarmPowerCut();
    // Cuts the power now (no-op when it is off).
    void PowerOff();
    // After a cut: a fresh chip (no buffer, protection as at power-on, no reply) on a new
    // interface, memory kept. No-op while the power is on. The removal and the arrival reach the
    // host's message loops asynchronously.
    void PowerOn();
    bool Powered() const;
    // The interface the chip shows now (null while the power is off).
    std::shared_ptr<Cx20805Headset> Present() const;

    // ---- memory ----
    std::vector<uint8_t> Memory() const;
    std::vector<uint8_t> Memory(uint32_t address, uint32_t length) const;
    uint32_t MemorySize() const;
    void LoadMemory(const std::vector<uint8_t>& contents);  // from 0, the rest erased
    void SetMemory(uint32_t address, const std::vector<uint8_t>& data);
    SfsBoot Boot() const;
    bool WriteProtected() const;
    unsigned Erases() const;
    unsigned Programs() const;

    // ---- what the chip saw ----
    std::vector<Command> Commands() const;
    unsigned CommandCount() const;  // commands received over the chip's life
    // Input reports fetched over the chip's life: with CommandCount, how many fetches went to
    // replies that were not ready yet (each exchange needs at least one).
    unsigned FetchCount() const;
    unsigned Count(uint16_t commandId) const;
    uint32_t GrantedBufferSize() const;  // 0 when no buffer is granted
    void ClearCommands();

    // ---- device side ----
    bool OnOutputReport(const Report& report) override;
    bool OnGetInputReport(Report& report) override;
    bool OnGetFeature(Report& report) override;

private:
    std::shared_ptr<State> state;
};

}  // namespace kve::sim
