/*
 * Simulates a headset chip that takes fixed-size command messages in output reports and answers
 * through input reports read over the control pipe, with a flash memory reached through a transfer
 * buffer. Each Cx20805Headset is one appearance of the chip on the bench, and all of them share
 * one State. That State keeps the flash, buffer, staged reply, fault rules, armed power cut and
 * command log across power cycles, and PowerOn makes a fresh interface for it. An output report
 * goes from Take to Execute and the buffer or memory handlers, then to Show, which stages what
 * later fetches return. Tests inject per-occurrence faults and arm one-shot power cuts; a cut
 * powers the chip off, and the interface is unplugged after the chip lock is released.
 */
#include "Cx20805Headset.h"

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <optional>

#include "platform/sim/Bench.h"

namespace kve::sim {

namespace {

// Usage, usage page and interface number go only into the identity built by IdentityFor.
constexpr uint16_t kUsage = 0x0001;
constexpr uint16_t kUsagePage = 0xFFC0;
constexpr unsigned kInterfaceNumber = 3;
// A message is 15 little-endian words: a header word, the module word and 13 payload words, so an
// accepted report must be at least 2 + 60 = 62 bytes.
constexpr size_t kMessageWords = 15;
constexpr size_t kPayloadWords = 13;
constexpr size_t kMessageOffset = 2;  // report id, then a zero byte
// Set in every header built by ReplyHeader and cleared in the interim echo, so a host can tell the
// chip's answer from its own command.
constexpr uint32_t kReplyFlag = 0x80000000u;
// Used only when the config gives no size and SpiFlash::SizeOf does not know the identification;
// 0x400000 bytes is 4 MiB.
constexpr uint32_t kDefaultMemorySize = 0x400000;

using Message = std::array<uint32_t, kMessageWords>;

// A module id packed from its four characters.
constexpr uint32_t PackModule(char c0, char c1, char c2, char c3) {
    // Each character, less 0x20, takes a 6-bit field starting at bits 8, 14, 20 and 26, so only
    // characters from 0x20 to 0x5F fit without spilling into the next field.
    return (static_cast<uint32_t>(c0 - 0x20) << 8) | (static_cast<uint32_t>(c1 - 0x20) << 14) |
           (static_cast<uint32_t>(c2 - 0x20) << 20) | (static_cast<uint32_t>(c3 - 0x20) << 26);
}
// Keeps the header's module constant and this packing in step; the build fails if they differ.
static_assert(PackModule('C', 'T', 'R', 'L') == Cx20805Headset::kModuleCtrl);

// Header layout: bit 31 reply flag, bits 16 to 30 command id, bits 0 to 15 word count, or a
// negative device error in a reply.
uint16_t IdOf(const Message& m) { return static_cast<uint16_t>((m[0] >> 16) & 0x7FFF); }
int16_t WordsOf(const Message& m) { return static_cast<int16_t>(m[0] & 0xFFFF); }

Message ReplyHeader(uint16_t id, int32_t words, uint32_t module) {
    Message reply{};
    // The low 16 bits carry the result word count or the error, so a negative error is stored as
    // its two's-complement low half and WordsOf reads it back as negative.
    reply[0] = kReplyFlag | (static_cast<uint32_t>(id) << 16) | (static_cast<uint32_t>(words) & 0xFFFF);
    reply[1] = module;
    return reply;
}

// Only the count field changes; the flag, id and module stay as they were.
void SetWords(Message& m, int32_t words) {
    m[0] = (m[0] & 0xFFFF0000u) | (static_cast<uint32_t>(words) & 0xFFFF);
}

// Little-endian: byte `at` is the lowest byte of the word. The caller must ensure that at + 4 is
// within the vector.
uint32_t LoadWord(const std::vector<uint8_t>& bytes, size_t at) {
    uint32_t word = 0;
    for (size_t i = 0; i < 4; ++i) word |= static_cast<uint32_t>(bytes[at + i]) << (8 * i);
    return word;
}

void StoreWord(std::vector<uint8_t>& bytes, size_t at, uint32_t word) {
    for (size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(word >> (8 * i));
}

// The commands that config.knowsCommand12 gates; the probe is not among them.
bool IsMemoryCommand(uint16_t id) {
    switch (id) {
        case Cx20805Headset::kCmdBuffer:
        case Cx20805Headset::kCmdPush:
        case Cx20805Headset::kCmdPull:
        case Cx20805Headset::kCmdProgram:
        case Cx20805Headset::kCmdFetch:
        case Cx20805Headset::kCmdErase:
        case Cx20805Headset::kCmdProtect:
        case Cx20805Headset::kCmdIdentify: return true;
        default: return false;
    }
}

// A nonzero config.memorySize wins, then the size SpiFlash derives from the identification, then
// the default.
uint32_t MemorySizeFor(const Cx20805Headset::Config& config) {
    if (config.memorySize != 0) return config.memorySize;
    return SpiFlash::SizeOf(config.identification).value_or(kDefaultMemorySize);
}

}  // namespace

// The chip itself, outliving its interfaces. Its mutex guards every field, and interface methods
// lock it before touching anything.
struct Cx20805Headset::State : std::enable_shared_from_this<State> {
    using When = PowerCut::When;

    struct Rule {
        uint16_t id;
        // Compared with counts[id], which PowerUp never resets, so a rule fires once at most.
        unsigned occurrence;  // of the command id, over the chip's life
        Fault fault;
    };

    // What one command did to the memory, for the power cuts that wait for a block.
    struct Effect {
        // Set only when the whole block was erased, not when a cut stopped the erase partway.
        std::optional<uint32_t> erased;        // address of an erased block
        std::optional<uint32_t> programmedTo;  // one past the last byte programmed
        uint32_t programmedFrom = 0;
    };

    // The contents lambda captures config.contents and config.makeContents by value, preferring
    // the callback when one is set.
    explicit State(const Config& initial)
        : config(initial),
          flash(initial.identification, MemorySizeFor(initial),
                [contents = initial.contents, make = initial.makeContents] {
                    return make ? make() : contents;
                }) {
        PowerUp();
    }

    // Clears only volatile chip state. Flash contents, command counts, fault rules, the armed cut
    // and the log survive. readyAt is set to now, so the chip is not busy at power-up.
    void PowerUp() {
        powered = true;
        buffer.clear();
        pushed = filled = pulled = 0;
        flash.SetWriteProtected(config.writeProtectedAtPowerOn);
        interim = Message{};
        reply.reset();
        interimPolls = 0;
        readyAt = Bench::Instance().Now();
    }

    // One output report from the host. Returns whether the chip took it, and whether the power
    // went (the caller takes the interface away, outside the lock).
    bool Take(const Report& report, bool& cutNow) {
        std::lock_guard<std::mutex> hold(mutex);
        // A powered-off chip, a short report or a wrong report id makes the write fail, and
        // nothing is counted or logged.
        if (!powered || report.size() < kMessageOffset + 4 * kMessageWords || report[0] != kReportId)
            return false;
        Message message{};
        for (size_t i = 0; i < kMessageWords; ++i)
            message[i] = LoadWord(report, kMessageOffset + 4 * i);
        const uint16_t id = IdOf(message);
        // Counts include commands that a fault will ignore or fail, because rules match on this
        // life-long occurrence number.
        const unsigned occurrence = ++counts[id];
        ++commandsSeen;
        const std::optional<Fault> fault = FaultFor(id, occurrence);

        Command record;
        record.at = Bench::Instance().Now();
        record.index = commandsSeen;
        record.id = id;
        record.words = WordsOf(message);
        record.message.assign(message.begin(), message.end());

        // An ignored command is logged but changes nothing: no execution, no cut counting, and the
        // previously staged reply stays.
        if (fault && fault->kind == Fault::Kind::Ignored) {
            log.push_back(std::move(record));
            return true;
        }

        // A cut in the middle of this command leaves a program or an erase partly done and
        // everything else undone.
        const bool cutDuring = cut && cut->when == When::DuringCommand && ++cutCounter >= cut->count;
        Effect effect;
        Message answer{};
        int32_t error = 0;
        // An injected error replaces execution entirely, so memory and buffer stay unchanged. Only
        // an AfterCommand cut can still count it, since its effect is empty.
        if (fault && fault->kind == Fault::Kind::Error) {
            error = fault->error;
            answer = ReplyHeader(id, error, message[1]);
        } else if (cutDuring) {
            // When the cut fires during a command, only program and erase run, limited to
            // cut->bytes, and no reply is staged. A DuringCommand cut that has not reached its
            // count lets the command run normally.
            if (id == kCmdProgram || id == kCmdErase) Execute(message, answer, effect, cut->bytes);
        } else {
            error = Execute(message, answer, effect, UINT32_MAX);
        }
        record.error = error;

        // Short-circuit: CutAfter is not evaluated once a DuringCommand cut has fired. A firing
        // cut disarms itself, powers the chip off and leaves the unplugging to OnOutputReport.
        if (cutDuring || CutAfter(effect)) {
            log.push_back(std::move(record));
            cut.reset();
            powered = false;
            reply.reset();
            cutNow = true;
            return true;
        }

        // Staging happens after execution, so the reply reflects the command's result and any
        // reply fault.
        Show(message, answer, fault, id);
        record.answered = reply.has_value();
        log.push_back(std::move(record));
        return true;
    }

    // Makes the reply the next fetches show, with its delays and faults.
    void Show(const Message& message, Message answer, const std::optional<Fault>& fault, uint16_t id) {
        // Kept for the Stale fault, which shows the reply of the command before this one.
        const std::optional<Message> previous = reply;
        // Until the reply is ready, fetches return the host's own message with the reply flag
        // cleared.
        interim = message;
        interim[0] &= ~kReplyFlag;
        // Example: replyPolls 2 plus erasePolls 3 means five fetches show the interim before the
        // reply, if the busy time has also passed.
        interimPolls = config.replyPolls;
        if (id == kCmdErase) interimPolls += config.erasePolls;
        if (id == kCmdProgram) interimPolls += config.programPolls;
        // Only erase and program make the memory busy; their bench-time delay is checked
        // separately from the poll count.
        const uint32_t busyMs = id == kCmdErase ? config.eraseBusyMs : id == kCmdProgram ? config.programBusyMs : 0;
        readyAt = Bench::Instance().Now() + busyMs;
        reply = answer;
        // Each fault below works on the reply that was just staged, so dereferencing reply is
        // valid in these cases.
        if (!fault) return;
        switch (fault->kind) {
            case Fault::Kind::Late: interimPolls += fault->polls; break;
            // Without a reply, fetches keep returning the interim until the next command stages
            // one.
            case Fault::Kind::Missing: reply.reset(); break;
            case Fault::Kind::Stale:
                // With no earlier reply, a header with the next id, zero words and the CTRL module
                // is shown instead.
                interim = previous ? *previous : ReplyHeader(static_cast<uint16_t>((id + 1) & 0x7FFF), 0, kModuleCtrl);
                interimPolls += fault->polls;
                break;
            // Only the count field changes; the results after the header are untouched.
            case Fault::Kind::ClaimWords: SetWords(*reply, fault->words); break;
            // Flipping bit 8 changes the lowest character field of the packed module.
            case Fault::Kind::WrongModule: (*reply)[1] ^= 0x100; break;
            // Keeps the flag and count bits and puts id + 1 in the id field, wrapped to 15 bits.
            case Fault::Kind::WrongId:
                (*reply)[0] = ((*reply)[0] & 0x8000FFFFu) | (static_cast<uint32_t>((id + 1) & 0x7FFF) << 16);
                break;
            case Fault::Kind::Error:
            case Fault::Kind::Ignored: break;
        }
    }

    // The next fetch of an input report.
    Message Fetch() {
        // Every fetch counts, including those that return the interim.
        std::lock_guard<std::mutex> hold(mutex);
        ++fetches;
        // A signed difference keeps the busy test correct when the 32-bit bench time wraps around.
        const bool busy = static_cast<int32_t>(Bench::Instance().Now() - readyAt) < 0;
        // Both conditions must pass: polls are used up only while they remain, so busy time does
        // not consume them, and the reply appears only when no polls are left and the memory is
        // idle.
        if (interimPolls > 0 || !reply || busy) {
            if (interimPolls > 0) --interimPolls;
            return interim;
        }
        return *reply;
    }

    std::optional<Fault> FaultFor(uint16_t id, unsigned occurrence) const {
        // The first matching rule wins; rules stay in the list after firing.
        for (const Rule& rule : faults)
            if (rule.id == id && rule.occurrence == occurrence) return rule.fault;
        return std::nullopt;
    }

    bool CutAfter(const Effect& effect) {
        if (!cut) return false;
        switch (cut->when) {
            // Counts every command that reaches this point, including those answered with an
            // injected error.
            case When::AfterCommand: return ++cutCounter >= cut->count;
            // Only complete erases of the chosen block count toward cut->count, and the block is
            // the erase address divided by the block size.
            case When::AfterBlockErased:
                return effect.erased && *effect.erased / SpiFlash::kBlockSize == cut->block &&
                       ++cutCounter >= cut->count;
            case When::AfterBlockWritten: {
                if (!effect.programmedTo) return false;
                // Computed in 64 bits so a high block number cannot overflow. The cut counts a
                // program whose byte range covers the block's last byte, which is the program that
                // completes the block.
                const uint64_t last = static_cast<uint64_t>(cut->block) * SpiFlash::kBlockSize +
                                      SpiFlash::kBlockSize - 1;
                return effect.programmedFrom <= last && *effect.programmedTo > last &&
                       ++cutCounter >= cut->count;
            }
            case When::DuringCommand: return false;
        }
        return false;
    }

    // The reply to one command: an error alone, or the results already placed after the header.
    struct Replying {
        Message& answer;
        uint16_t id;
        uint32_t module;
        // An error reply carries no results; its count field holds the error.
        int32_t Fail(int32_t error) {
            answer = ReplyHeader(id, error, module);
            return error;
        }
        // Results the handler wrote to answer[2..] are kept under the new header. Words past them
        // stay zero because Take starts with a zeroed answer.
        int32_t Done(int32_t resultWords) {
            const Message results = answer;
            answer = ReplyHeader(id, resultWords, module);
            std::copy(results.begin() + 2, results.end(), answer.begin() + 2);
            return 0;
        }
    };

    // Carries out one command; fills the reply and returns the device error (0: none).
    int32_t Execute(const Message& m, Message& answer, Effect& effect, uint32_t bytesBeforeCut) {
        const uint16_t id = IdOf(m);
        const int16_t words = WordsOf(m);
        const uint32_t* p = m.data() + 2;  // payload words
        Replying out{answer, id, m[1]};
        // The module is checked first, so a wrong module is refused even for known ids.
        if (m[1] != kModuleCtrl) return out.Fail(kErrUnknownCommand);
        // Without that feature, every buffer and memory command is unknown, but the probe still
        // answers.
        if (!config.knowsCommand12 && IsMemoryCommand(id)) return out.Fail(kErrUnknownCommand);
        // The count must lie in 0..13; a negative count would be a reply-style header.
        if (words < 0 || words > static_cast<int16_t>(kPayloadWords))
            return out.Fail(kErrBadArguments);

        switch (id) {
            case kCmdProbe8:
                // The probe needs at least one payload word and returns no results.
                return words == 0 ? out.Fail(kErrBadArguments) : out.Done(0);
            case kCmdBuffer:
            case kCmdPush:
            case kCmdPull:
                return BufferCommand(id, words, p, out);
            case kCmdProgram:
            case kCmdFetch:
            case kCmdErase:
                return MemoryCommand(id, words, p, out, effect, bytesBeforeCut);
            case kCmdProtect:
                // The protect flag is p[1] and must be 0 or 1; p[0] is not read by any command
                // here.
                if (words < 2 || p[1] > 1) return out.Fail(kErrBadArguments);
                flash.SetWriteProtected(p[1] == 1);
                return out.Done(0);
            case kCmdIdentify:
                // The flash identification is the single result word.
                answer[2] = flash.Identification();
                return out.Done(1);
            default: return out.Fail(kErrUnknownCommand);
        }
    }

    // The transfer buffer: granted (or given back), filled by pushes, emptied by pulls.
    int32_t BufferCommand(uint16_t id, int16_t words, const uint32_t* p, Replying& out) {
        // Size zero means no buffer, so a grant of zero and a release look the same.
        const bool open = !buffer.empty();
        const uint32_t granted = static_cast<uint32_t>(buffer.size());
        if (id == kCmdBuffer) {
            // A grant needs p[1] equal to 1 and the size given twice, in p[2] and p[3].
            if (words < 5 || p[1] != 1 || p[2] != p[3]) return out.Fail(kErrBadArguments);
            const uint32_t size = p[2];
            // A zero size gives the buffer back and resets all three counters.
            if (size == 0) {
                buffer.clear();
                pushed = filled = pulled = 0;
                return out.Done(0);
            }
            // A refused size leaves any existing buffer and its counters as they were.
            const auto& refused = config.refusedBufferSizes;
            if (size > config.maxBufferSize ||
                std::find(refused.begin(), refused.end(), size) != refused.end())
                return out.Fail(kErrBufferRefused);
            // A new grant is zero-filled, so program bytes not pushed since the grant are zeros.
            buffer.assign(size, 0);
            pushed = filled = pulled = 0;
            out.answer[2] = size;
            return out.Done(1);
        }
        // Push and pull both need a granted buffer.
        if (!open) return out.Fail(kErrNoBuffer);
        if (id == kCmdPush) {
            if (words < 1) return out.Fail(kErrBadArguments);
            // The data words follow p[0]. Example: 13 words push 12 data words, 48 bytes, at
            // offset `pushed`.
            const uint32_t n = static_cast<uint32_t>(words - 1);
            // A push that would pass the granted size is refused whole, and nothing is stored.
            if (pushed + 4 * n > granted) return out.Fail(kErrBufferOverrun);
            for (uint32_t i = 0; i < n; ++i) StoreWord(buffer, pushed + 4 * i, p[1 + i]);
            pushed += 4 * n;
            return out.Done(0);
        }
        if (words < 2) return out.Fail(kErrBadArguments);  // a pull
        // Pulls read only what the last fetch filled. Example: filled 100, pulled 48 and p[1] 64
        // give left 13 and p[1]/4 16, so 13 words (52 bytes) are pulled.
        const uint32_t left = filled > pulled ? (filled - pulled) / 4 : 0;
        // A request that is not a multiple of four is rounded down, and 13 words at most fit in
        // one reply.
        const uint32_t n =
            std::min<uint32_t>({p[1] / 4, static_cast<uint32_t>(kPayloadWords), left});
        for (uint32_t i = 0; i < n; ++i) out.answer[2 + i] = LoadWord(buffer, pulled + 4 * i);
        pulled += 4 * n;
        return out.Done(static_cast<int32_t>(n));
    }

    // The memory: a block erased, the buffer programmed into it or fetched from it.
    int32_t MemoryCommand(uint16_t id, int16_t words, const uint32_t* p, Replying& out,
                          Effect& effect, uint32_t bytesBeforeCut) {
        if (id == kCmdErase) {
            // The erase address need not be block-aligned; AfterBlockErased matches its block by
            // division.
            if (words < 2) return out.Fail(kErrBadArguments);
            const uint32_t address = p[1];
            if (!flash.Contains(address, 1)) return out.Fail(kErrAddress);
            // With ignoreWritesWhenProtected the erase reports success but changes nothing, so no
            // effect is recorded and no block cut fires.
            if (flash.WriteProtected())
                return config.ignoreWritesWhenProtected ? out.Done(0) : out.Fail(kErrProtected);
            // bytesBeforeCut is UINT32_MAX except during a DuringCommand cut.
            flash.EraseBlockPartly(address, bytesBeforeCut);
            if (bytesBeforeCut >= SpiFlash::kBlockSize) effect.erased = address;
            return out.Done(0);
        }
        // Fetch and program both need a granted buffer and move `length` bytes from its start.
        if (buffer.empty()) return out.Fail(kErrNoBuffer);
        if (words < 3) return out.Fail(kErrBadArguments);
        const uint32_t address = p[1];
        const uint32_t length = p[2];
        // The length is checked against the granted size, not against the bytes pushed.
        if (length > buffer.size()) return out.Fail(kErrBufferOverrun);
        if (!flash.Contains(address, length)) return out.Fail(kErrAddress);
        // A fetch works while write-protected and makes the data ready for pulls from the start.
        if (id == kCmdFetch) {
            flash.Read(address, buffer.data(), length);
            filled = length;
            pulled = 0;
            return out.Done(0);
        }
        // Pushes start again from offset zero after any valid program request, even one then
        // refused or ignored for protection. The buffer bytes themselves stay.
        pushed = 0;
        if (flash.WriteProtected())
            return config.ignoreWritesWhenProtected ? out.Done(0) : out.Fail(kErrProtected);
        // Programs `length` bytes from the buffer start, whatever was pushed, stopping after
        // bytesBeforeCut bytes when cut.
        flash.Program(address, buffer.data(), length, bytesBeforeCut);
        effect.programmedFrom = address;
        // Example: address 0x1000, length 0x100 and a cut at 0x40 bytes give programmedTo 0x1040.
        effect.programmedTo = address + std::min(length, bytesBeforeCut);
        return out.Done(0);
    }

    mutable std::mutex mutex;
    Config config;
    SpiFlash flash;
    bool powered = true;
    // The interface now standing for the chip. It is weak because each interface holds the State.
    std::weak_ptr<Cx20805Headset> current;

    // The chip's transfer buffer: granted size, bytes pushed since the last program, bytes the
    // last fetch put there and bytes pulled out of them.
    std::vector<uint8_t> buffer;
    // Offsets are in bytes. `pushed` is where the next push writes, and pulls read between
    // `pulled` and `filled`.
    uint32_t pushed = 0;
    uint32_t filled = 0;
    uint32_t pulled = 0;

    // What fetches show: `interim` while `interimPolls` remain or when there is no reply.
    Message interim{};
    std::optional<Message> reply;
    unsigned interimPolls = 0;
    // Compared with a signed difference in Fetch.
    uint32_t readyAt = 0;  // bench time before which the memory is busy

    std::optional<PowerCut> cut;
    unsigned cutCounter = 0;
    std::vector<Rule> faults;
    // Occurrences per command id over the chip's life, for fault rules.
    std::map<uint16_t, unsigned> counts;
    unsigned commandsSeen = 0;
    unsigned fetches = 0;
    // The command record that Commands returns and ClearCommands empties; Count reads it too,
    // while CommandCount reads commandsSeen.
    std::vector<Command> log;
};

// The identity comes from the config alone, so a reconfigured product or instance shows only on
// the interface made by the next PowerOn.
HidIdentity Cx20805Headset::IdentityFor(const Config& config) {
    return MakeIdentity(0x1038, kProductId, config.instance, kUsage, kUsagePage, kReportLength,
                        kReportLength, 0, config.product, kInterfaceNumber);
}

std::shared_ptr<Cx20805Headset> Cx20805Headset::Create(const Config& config) {
    // The State exists before its first interface, and current is set only after the interface has
    // been made.
    auto state = std::make_shared<State>(config);
    auto headset = std::make_shared<Cx20805Headset>(state, IdentityFor(config));
    // This interface is not plugged here; PowerOn plugs the ones it makes.
    state->current = headset;
    return headset;
}

Cx20805Headset::Cx20805Headset(std::shared_ptr<State> shared, HidIdentity interfaceIdentity)
    : VirtualHid(std::move(interfaceIdentity)), state(std::move(shared)) {}

Cx20805Headset::~Cx20805Headset() = default;

void Cx20805Headset::Reconfigure(const std::function<void(Config&)>& change) {
    // Config changes apply to later commands and fetches; the flash size and the initial contents
    // are fixed at construction.
    std::lock_guard<std::mutex> hold(state->mutex);
    change(state->config);
}

void Cx20805Headset::InjectFault(uint16_t commandId, unsigned nth, Fault fault) {
    std::lock_guard<std::mutex> hold(state->mutex);
    // nth counts from the next command of that id, and 0 counts as 1. Example: counts 4 and nth 2
    // give occurrence 6.
    state->faults.push_back({commandId, state->counts[commandId] + std::max(nth, 1u), fault});
}

void Cx20805Headset::ClearFaults() {
    std::lock_guard<std::mutex> hold(state->mutex);
    state->faults.clear();
}

void Cx20805Headset::ArmPowerCut(PowerCut cut) {
    std::lock_guard<std::mutex> hold(state->mutex);
    // Replaces any armed cut and restarts its count.
    state->cut = cut;
    state->cutCounter = 0;
}

void Cx20805Headset::DisarmPowerCut() {
    std::lock_guard<std::mutex> hold(state->mutex);
    state->cut.reset();
}

void Cx20805Headset::PowerOff() {
    std::shared_ptr<Cx20805Headset> shown;
    {
        std::lock_guard<std::mutex> hold(state->mutex);
        // Powering off twice does nothing the second time.
        if (!state->powered) return;
        state->powered = false;
        state->reply.reset();
        // Unplugging happens after the chip lock is released.
        shown = state->current.lock();
    }
    if (shown) Bench::Instance().Unplug(shown->Identity().path);
}

void Cx20805Headset::PowerOn() {
    std::shared_ptr<Cx20805Headset> next;
    std::shared_ptr<Cx20805Headset> old;
    {
        std::lock_guard<std::mutex> hold(state->mutex);
        if (state->powered) return;
        // The flash, counts, faults and log stay, while the buffer, reply and protect state
        // restart.
        state->PowerUp();
        // The old interface is unplugged before the new one is plugged, since IdentityFor gives
        // both the same path and paths are unique on the bench.
        old = state->current.lock();
        // The new interface shares this State, so tests holding the old object still see the same
        // chip.
        next = std::make_shared<Cx20805Headset>(state, IdentityFor(state->config));
        // The same chip on the same bus: the new interface keeps the bus timing.
        if (old) next->SetLatency(old->GetLatency());
        state->current = next;
    }
    // A cut interface has left the bench already; one never plugged is not there either.
    if (old) Bench::Instance().Unplug(old->Identity().path);
    // Plugged after the lock is released.
    Bench::Instance().Plug(next);
}

bool Cx20805Headset::Powered() const {
    std::lock_guard<std::mutex> hold(state->mutex);
    return state->powered;
}

std::shared_ptr<Cx20805Headset> Cx20805Headset::Present() const {
    std::lock_guard<std::mutex> hold(state->mutex);
    // Null while the power is off, even though current may still point at the last interface.
    return state->powered ? state->current.lock() : nullptr;
}

std::vector<uint8_t> Cx20805Headset::Memory() const {
    std::lock_guard<std::mutex> hold(state->mutex);
    return state->flash.Contents();
}

std::vector<uint8_t> Cx20805Headset::Memory(uint32_t address, uint32_t length) const {
    std::lock_guard<std::mutex> hold(state->mutex);
    const std::vector<uint8_t>& all = state->flash.Contents();
    // Clamped to the flash. Example: size 0x400000, address 0x3FFFF0 and length 0x100 return 16
    // bytes; an address at or past the end returns nothing.
    if (address >= all.size()) return {};
    const size_t n = std::min<size_t>(length, all.size() - address);
    return std::vector<uint8_t>(all.begin() + address, all.begin() + static_cast<std::ptrdiff_t>(address + n));
}

uint32_t Cx20805Headset::MemorySize() const {
    std::lock_guard<std::mutex> hold(state->mutex);
    return state->flash.Size();
}

void Cx20805Headset::LoadMemory(const std::vector<uint8_t>& contents) {
    std::lock_guard<std::mutex> hold(state->mutex);
    state->flash.Load(contents);
}

void Cx20805Headset::SetMemory(uint32_t address, const std::vector<uint8_t>& data) {
    std::lock_guard<std::mutex> hold(state->mutex);
    state->flash.Set(address, data);
}

// Copies the whole memory under the lock, then checks the copy without it.
SfsBoot Cx20805Headset::Boot() const { return CheckSfsBoot(Memory()); }

bool Cx20805Headset::WriteProtected() const {
    std::lock_guard<std::mutex> hold(state->mutex);
    return state->flash.WriteProtected();
}

unsigned Cx20805Headset::Erases() const {
    std::lock_guard<std::mutex> hold(state->mutex);
    return state->flash.Erases();
}

unsigned Cx20805Headset::Programs() const {
    std::lock_guard<std::mutex> hold(state->mutex);
    return state->flash.Programs();
}

std::vector<Cx20805Headset::Command> Cx20805Headset::Commands() const {
    std::lock_guard<std::mutex> hold(state->mutex);
    return state->log;
}

unsigned Cx20805Headset::CommandCount() const {
    std::lock_guard<std::mutex> hold(state->mutex);
    return state->commandsSeen;
}

unsigned Cx20805Headset::FetchCount() const {
    std::lock_guard<std::mutex> hold(state->mutex);
    return state->fetches;
}

unsigned Cx20805Headset::Count(uint16_t commandId) const {
    std::lock_guard<std::mutex> hold(state->mutex);
    // Counts only logged commands, so ClearCommands resets it, while fault occurrences keep
    // counting.
    return static_cast<unsigned>(std::count_if(state->log.begin(), state->log.end(),
                                               [&](const Command& c) { return c.id == commandId; }));
}

uint32_t Cx20805Headset::GrantedBufferSize() const {
    std::lock_guard<std::mutex> hold(state->mutex);
    return static_cast<uint32_t>(state->buffer.size());
}

// Fault counts and commandsSeen are not touched.
void Cx20805Headset::ClearCommands() {
    std::lock_guard<std::mutex> hold(state->mutex);
    state->log.clear();
}

bool Cx20805Headset::OnOutputReport(const Report& report) {
    bool cutNow = false;
    const bool taken = state->Take(report, cutNow);
    // Take has released the chip lock, so this interface is unplugged without holding it.
    if (cutNow) Bench::Instance().Unplug(Identity().path);
    return taken;
}

bool Cx20805Headset::OnGetInputReport(Report& report) {
    // A too-short request fails without consuming a fetch or an interim poll.
    if (report.size() < kMessageOffset + 4 * kMessageWords) return false;
    const Message shown = state->Fetch();
    // Bytes past the message stay zero, and byte 1 stays zero after the report id.
    std::fill(report.begin(), report.end(), 0);
    report[0] = kReportId;
    for (size_t i = 0; i < kMessageWords; ++i) StoreWord(report, kMessageOffset + 4 * i, shown[i]);
    return true;
}

// The chip has no feature reports.
bool Cx20805Headset::OnGetFeature(Report&) { return false; }

}  // namespace kve::sim
