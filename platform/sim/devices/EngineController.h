#pragma once
// The engine-class game controller on the bench, written from the controller's command tables
// (the device side). Its command interface (usage page 0xFFC0, usage 1) has 33-byte input and
// output reports and 515-byte feature reports, report id 0.
//
// Normal mode answers the version queries (command 0x10 with sub-command 0x00: system version,
// 0x02: radio version text, 0x03: a third query) and switches to update mode on 0x02 / 0x10.
// Update mode answers readiness (0x22), the update information (0x21), starts programming on 0x23,
// takes block addresses (0x24) and data blocks (feature report 0x25) into its firmware store, and
// leaves on 0x01: the controller then re-enumerates in normal mode, with the versions of the new
// firmware when the whole image arrived.
//
// Steered faults make chosen exchanges fail, go unanswered or take the controller off the bench:
// one occurrence of a command, every exchange of a command, or every exchange at all.
//
// One physical controller shows one interface at a time. Re-enumerating (a bench unplug + plug)
// replaces the interface object; every interface of one controller shares its state, so any of
// them, also one that has left the bench, inspects and steers the controller.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/sim/VirtualHid.h"

namespace kve::sim {

class EngineController : public VirtualHid {
public:
    struct Config {
        uint16_t appProductId = 0x1414;     // product id in normal operation
        uint16_t updateProductId = 0x1414;  // product id in update mode
        // On 0x02: false switches mode on the same interface (same handle); true leaves the bench
        // and re-enumerates under updateProductId.
        bool reEnumerateForUpdate = false;
        bool startInUpdateMode = false;  // plugged in update mode (under updateProductId)
        unsigned instance = 1;           // instance part of the interface path
        std::u16string product = u"Tavrin Wireless Controller";
        // Collection usage of the interface (usage page 0xFFC0); 1 is the command interface, any
        // other value shows one of the controller's other collections.
        uint16_t usage = 0x0001;

        // The firmware in place: answers of the version queries.
        uint8_t systemVersion = 0x44;
        uint8_t systemVersionLow = 0x00;  // byte 1 of the system version answer
        std::string radioText = "Radio 20140107";
        std::vector<uint8_t> thirdQueryReply = {0x01};  // from byte 1 of the answer
        // The firmware a complete update installs.
        uint8_t newSystemVersion = 0x45;
        std::string newRadioText = "Radio 20140107";

        // Update mode.
        unsigned readyAfterPolls = 0;  // 0x22 answers "not ready" this many times first
        uint16_t blockSize = 128;      // announced in the update information
        uint16_t imageSize = 0x4000;
        uint16_t startAddress = 0x8000;
        // Older protocol: no answer to 0x23 nor to data blocks; the host must keep the announced
        // delays (a block address or data block that comes sooner is refused: busy).
        bool legacy = false;
        uint16_t preparationDelayMs = 0;
        uint16_t blockDelayMs = 0;
    };

    enum class Mode { Normal, Update, Programming };

    enum class Fault {
        Fail,    // the exchange fails
        Silent,  // the exchange is taken, but no answer is queued
        Unplug,  // the controller leaves the bench during the exchange (which fails)
    };

    struct Exchange {
        uint32_t at = 0;       // bench time
        bool feature = false;  // feature report (data block); else output report
        bool accepted = false;
        Report report;
    };

    struct Block {
        uint16_t address = 0;
        std::vector<uint8_t> data;  // the bytes the controller kept (the image's part of the report)
    };

    // A controller in its first mode; plug it with Bench::Instance().Plug().
    static std::shared_ptr<EngineController> Create(const Config& config);

    struct State;
    EngineController(std::shared_ptr<State> state, HidIdentity identity);
    ~EngineController() override;

    // ---- steering ----
    void Reconfigure(const std::function<void(Config&)>& change);
    // The `occurrence`-th exchange (from 1, over the controller's life) whose command byte (byte
    // 1; 0x25 for data blocks) is `command` meets the fault; with kEveryOccurrence every such
    // exchange does.
    static constexpr unsigned kEveryOccurrence = 0;
    void InjectFault(uint8_t command, unsigned occurrence, Fault fault);
    // Every exchange, whatever its command byte, meets the fault. Where several injected faults
    // match an exchange, the one injected first applies.
    void InjectFaultOnEveryExchange(Fault fault);
    // Takes the controller off the bench, whichever interface it shows.
    void UnplugNow();
    // Switches the controller off and on: it leaves the bench (if it is there) and comes back in
    // normal operation with the firmware it holds, under a new interface.
    void PowerCycle();

    // ---- inspection ----
    Mode CurrentMode() const;
    // The interface the controller shows now (null when it never re-enumerated and was dropped).
    std::shared_ptr<EngineController> Present() const;
    uint8_t SystemVersion() const;
    std::string RadioText() const;
    // Everything the host sent to any of the controller's interfaces, in order.
    std::vector<Exchange> Exchanges() const;
    // How many exchanges carried this command byte.
    unsigned Count(uint8_t command) const;
    // Data blocks of the last programming run, in arrival order.
    std::vector<Block> Blocks() const;
    // The firmware store from `address` (16-bit, wrapping); 0xFF where nothing was programmed.
    std::vector<uint8_t> Memory(uint16_t address, size_t length) const;

    // ---- device side ----
    bool OnOutputReport(const Report& report) override;
    bool OnSetFeature(const Report& report) override;
    bool OnGetFeature(Report& report) override;

private:
    std::shared_ptr<State> state;
};

}  // namespace kve::sim
