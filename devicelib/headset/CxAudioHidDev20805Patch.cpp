// The firmware upgrade: an SFS image laid into the chip's memory by its upgrade plan, with the valid
// partition header switched last. One run is a sequence of named steps that stops at the first
// failure, then the clean-up, which runs after a failure too.
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "CxAudioHidDev20805.h"
#include "CxConditions.h"
#include "SfsImage.h"
#include "devicelib/FailureCause.h"
#include "devicelib/LittleEndian.h"

using kve::FailureCause;
using kve::headset::Check;

namespace {

// The signature text of the diagnostic lines, as hosts know it.
constexpr const char* kSigEepromPatch =
    "uint32_t CxAudioHidDev20805::EepromPatch(uint32_t, const std::u16string&, CxUpgradeProgress*)";

// What a CX_ERROR says went wrong.
std::string ErrorText(uint32_t error) {
    const char* text = nullptr;
    switch (error) {
        case CX_ERR_CANCELLED: text = "cancelled"; break;
        case CX_ERR_NO_MEMORY: text = "out of memory"; break;
        case CX_ERR_NOT_SUPPORTED: text = "the chip does not know the memory commands"; break;
        case CX_ERR_INVALID_ARG: text = "invalid argument"; break;
        case CX_ERR_READ_FAILED: text = "the chip's reply could not be read"; break;
        case CX_ERR_WRITE_FAILED: text = "the command could not be written"; break;
        case CX_ERR_FILE_READ: text = "the image does not hold the block"; break;
        case CX_ERR_BAD_IMAGE: text = "the image breaks the layout of its format"; break;
        case CX_ERR_BAD_SIZE: text = "a size does not fit"; break;
        case CX_ERR_VERIFY_MISMATCH: text = "the memory differs from the image"; break;
        case CX_ERR_DEVICE: text = "the chip refused or did not answer"; break;
        case CX_ERR_NO_UPGRADE_PATH: text = "no upgrade leads from the memory's format to the image's"; break;
        default: break;
    }
    // Known codes yield their phrase followed by the number in parentheses. Unknown codes yield
    // just "error N".
    const std::string code = "error " + std::to_string(error);
    return text != nullptr ? std::string(text) + " (" + code + ")" : code;
}

}  // namespace

// Holds the state of one EepromPatch run: the scanned image, the memory's summary, the plan, the
// block buffers and the counters. It lives only for that call.
class CxAudioHidDev20805::Upgrade {
    using Step = uint32_t (Upgrade::*)();
    struct NamedStep {
        const char* name;
        Step run;
    };

public:
    // Both flags may be set. write then also decides that header blocks are invalidated in
    // RunBlock and that a verify mismatch fails the run.
    Upgrade(CxAudioHidDev20805& chip_, uint32_t flags_, std::span<const uint8_t> image_, CxUpgradeProgress* progress_)
        : chip(chip_),
          flags(flags_),
          write((flags_ & SFS_UPGRADE_WRITE) != 0),
          verify((flags_ & SFS_UPGRADE_VERIFY) != 0),
          image(image_),
          progress(progress_) {}

    uint32_t Run(FailureCause& cause) {
        static constexpr NamedStep kSteps[] = {
            {"scanning the image", &Upgrade::ScanImage},
            // A verify changes nothing in the memory, not even the header magic of a blank one.
            {"reading the memory's summary", &Upgrade::ReadMemorySummary},
            {"finding the memory's size", &Upgrade::KnowMemorySize},
            {"planning the upgrade", &Upgrade::PlanUpgrade},
            {"fitting the plan into the memory", &Upgrade::FitPlan},
            {"allocating block buffers", &Upgrade::AllocateBuffers},
            {"opening the chip's transfer buffer", &Upgrade::OpenTransferBuffer},
            {"lifting write protection", &Upgrade::LiftWriteProtection},
            {"laying the image into the memory", &Upgrade::RunActions},
        };
        // The steps' order carries their dependencies: the plan needs the image scan and the
        // summary, FitPlan needs the memory size, and RunActions needs the buffers. With neither
        // flag set, no step runs and CleanUp still runs with CX_OK. A failing step's detail, when
        // it set one, is preferred over the bare error text.
        uint32_t result = CX_OK;
        if (write || verify) {
            for (const NamedStep& step : kSteps) {
                result = (this->*step.run)();
                if (result != CX_OK) {
                    cause = FailureCause(step.name, detail.empty() ? ErrorText(result) : detail);
                    break;
                }
            }
        }
        return CleanUp(result, cause);
    }

private:

    uint32_t ScanImage() { return ReadImageInfo(image.data(), image.size(), &fileInfo); }

    uint32_t ReadMemorySummary() { return chip.ReadFlashInfo(&flashInfo, write); }

    uint32_t KnowMemorySize() {
        // A memory size still at kUnknownSize, as after a constructor probe that did not run
        // FindMemorySize, fails the run here with CX_ERR_BAD_SIZE before any planning.
        return Check(kUnknownSize != chip.memorySize, kSigEepromPatch, "((DWORD)-1) != eepromSize") ? CX_OK
                                                                                                    : CX_ERR_BAD_SIZE;
    }

    uint32_t PlanUpgrade() {
        const uint32_t result = GenerateUpgradeInfo(flags, &fileInfo, &flashInfo, &plan);
        // totalBlocks is widened before the multiplication, so the total is the plan's block count
        // times SFS_BLOCK_SIZE in 32 bits.
        if (result == CX_OK && progress != nullptr) progress->totalBytes = uint32_t{plan.totalBlocks} * SFS_BLOCK_SIZE;
        return result;
    }

    // Every destination of the plan lies inside the memory.
    uint32_t FitPlan() {
        for (uint32_t i = 0; i < plan.rangeCount; ++i) {
            const SfsUpgradeRange& range = plan.range[i];
            if (!Fits(range.aStart, range.aCount) || !Fits(range.bStart, range.bCount)) {
                detail = "range " + std::to_string(i) + " ends past the memory's " + std::to_string(chip.memorySize) +
                         " bytes";
                return CX_ERR_BAD_SIZE;
            }
        }
        return CX_OK;
    }
    bool Fits(uint32_t start, uint32_t count) const {
        // Computed in 64 bits so that start plus count, times the block size, cannot wrap.
        // Example: a range starting at block 2 with 3 blocks needs 5 * SFS_BLOCK_SIZE bytes of
        // memory. An empty range fits wherever it starts.
        return count == 0 || (uint64_t{start} + count) * SFS_BLOCK_SIZE <= chip.memorySize;
    }

    uint32_t AllocateBuffers() {
        // nothrow new turns a failed allocation into a null pointer and CX_ERR_NO_MEMORY rather
        // than an exception. The compare buffer is allocated only for a verify.
        block.reset(new (std::nothrow) uint8_t[SFS_BLOCK_SIZE]);
        if (verify) compare.reset(new (std::nothrow) uint8_t[SFS_BLOCK_SIZE]);
        return !block || (verify && !compare) ? CX_ERR_NO_MEMORY : CX_OK;
    }

    uint32_t OpenTransferBuffer() {
        uint32_t wanted = 4096;
        // Asks OpenBuffer for 4096 in steps of 1024. A chip that answers CX_ERR_DEVICE is asked
        // again for 1024 in steps of 256. Any other failure is returned as it is.
        uint32_t result = chip.OpenBuffer(&wanted, 1024);
        if (result == CX_ERR_DEVICE) {
            wanted = 1024;
            result = chip.OpenBuffer(&wanted, 256);
        }
        return result;
    }

    // A verify-only run never touches write protection, and CleanUp restores it only when write is
    // set, so the two stay paired.
    uint32_t LiftWriteProtection() { return write ? chip.SetWriteProtect(0) : CX_OK; }

    uint32_t RunActions() {
        uint32_t result = CX_OK;
        // Actions run in plan order and stop at the first failure; SFS_ACTION_NONE entries are
        // skipped. Bits 4 to 7 equal to 1 select partition B, any other value A. Bits 8 to 11
        // select the kind. For B, the header action writes block 1 and the invalidation writes at
        // byte address SFS_BLOCK_SIZE; for A, block 0 and address 0. An unknown kind trips Check
        // and leaves the result unchanged.
        for (uint32_t i = 0; result == CX_OK && i < plan.actionCount; ++i) {
            const uint32_t action = plan.action[i];
            if (action == SFS_ACTION_NONE) continue;
            const bool targetB = ((action >> 4) & 0xF) == 1;
            switch (action & 0xF00) {
                case SFS_ACTION_VERIFY_A: result = RunRanges(targetB, false); break;
                case SFS_ACTION_WRITE_A: result = RunRanges(targetB, true); break;
                case SFS_ACTION_HEADER_0: result = WriteHeader(targetB ? 1 : 0); break;
                case SFS_ACTION_INVALIDATE_0: result = InvalidateHeader(targetB ? SFS_BLOCK_SIZE : 0); break;
                default: Check(false, kSigEepromPatch, "0 && upgrade_info.action[i]"); break;
            }
        }
        return result;
    }

    // Writes or verifies every range of the plan at its destinations on the target.
    uint32_t RunRanges(bool targetB, bool writing) {
        uint32_t result = CX_OK;
        for (uint32_t r = 0; result == CX_OK && r < plan.rangeCount; ++r) {
            const SfsUpgradeRange& range = plan.range[r];
            const uint32_t start = targetB ? range.bStart : range.aStart;
            const uint32_t count = targetB ? range.bCount : range.aCount;
            // Source block k goes to destination start + k. Only as many blocks as both counts
            // allow are handled: a 5-block source into a 3-block destination handles blocks 0 to
            // 2.
            for (uint32_t k = 0; result == CX_OK && k < range.sourceCount && k < count; ++k) {
                result = RunBlock(uint32_t{range.sourceStart} + k, start + k, writing);
                // The caller hears of every block, a failed one too; a non-zero answer cancels.
                if (chip.progressCallback != nullptr &&
                    chip.progressCallback(chip.progressContext, done, progress) != 0 && result == CX_OK)
                    result = CX_ERR_CANCELLED;
            }
        }
        return result;
    }

    uint32_t RunBlock(uint32_t source, uint32_t target, bool writing) {
        uint32_t result = ReadImageBlock(image, source, block.get(), SFS_BLOCK_SIZE);
        if (result == CX_OK && write && source <= 1 && kve::LoadU32(block.get()) == SFS_MAGIC_HEADER) {
            // A header is laid down invalid; its own action validates it last.
            Check(target == source, kSigEepromPatch, "toBlk == blockNo");
            std::memcpy(block.get(), &SFS_MAGIC_INVALID, sizeof SFS_MAGIC_INVALID);
        }
        if (result == CX_OK && writing) {
            result = chip.WriteBlock(target, block.get(), SFS_BLOCK_SIZE, progress);
        } else if (result == CX_OK) {
            result = chip.ReadBlock(target, compare.get(), SFS_BLOCK_SIZE, progress);
            // A mismatch is always counted but fails only when write is set. A verify-only run
            // therefore goes through every block, and the count reaches the caller through
            // CleanUp's summary.
            if (result == CX_OK && std::memcmp(block.get(), compare.get(), SFS_BLOCK_SIZE) != 0) {
                ++mismatches;
                if (write) result = CX_ERR_VERIFY_MISMATCH;
            }
        }
        if (result == CX_OK) {
            // done counts the bytes of successful blocks only, and is the value handed to the
            // progress callback.
            done += SFS_BLOCK_SIZE;
        } else {
            detail = std::string(writing ? "writing" : "verifying") + " block " + std::to_string(target) +
                     " from image block " + std::to_string(source) + ": " + ErrorText(result);
        }
        return result;
    }

    uint32_t WriteHeader(uint32_t header) {
        // Unlike RunBlock, the image's header block is written as it stands, so its valid magic
        // reaches the memory only through this action.
        uint32_t result = ReadImageBlock(image, header, block.get(), SFS_BLOCK_SIZE);
        if (result == CX_OK) result = chip.WriteBlock(header, block.get(), SFS_BLOCK_SIZE, progress);
        if (result != CX_OK) detail = "writing header block " + std::to_string(header) + ": " + ErrorText(result);
        return result;
    }

    uint32_t InvalidateHeader(uint32_t address) {
        // Only the magic's own bytes are overwritten at the byte address; the rest of the header
        // block is left as it is.
        const uint32_t result = chip.WriteMemory(address, sizeof SFS_MAGIC_INVALID,
                                                 reinterpret_cast<const uint8_t*>(&SFS_MAGIC_INVALID),
                                                 sizeof SFS_MAGIC_INVALID, progress);
        if (result != CX_OK) detail = "invalidating the header at " + std::to_string(address) + ": " + ErrorText(result);
        return result;
    }

    // After a failure too: write protection back, the transfer buffer closed, a verify's summary.
    uint32_t CleanUp(uint32_t result, FailureCause& cause) {
        // A failure to restore protection replaces the result only when the run had succeeded; an
        // earlier cause is kept. CloseBuffer runs even when the buffer was never opened, and its
        // result is ignored. The verify summary is written after a failure too.
        if (write) {
            const uint32_t restored = chip.SetWriteProtect(1);
            if (result == CX_OK && restored != CX_OK) {
                result = restored;
                cause = FailureCause("restoring write protection", ErrorText(restored));
            }
        }
        chip.CloseBuffer();
        if (verify && progress != nullptr) {
            progress->verifyDone = 1;
            progress->imageSize = static_cast<uint32_t>(image.size());
            progress->mismatchedBlocks = mismatches;
            progress->reserved = 0;
        }
        return result;
    }

    CxAudioHidDev20805& chip;
    const uint32_t flags;
    const bool write;
    const bool verify;
    const std::span<const uint8_t> image;
    CxUpgradeProgress* const progress;
    SfsFileInfo fileInfo{};
    SfsFlashInfo flashInfo{};
    SfsUpgradeInfo plan{};
    std::unique_ptr<uint8_t[]> block;    // the image block on its way, header magic adjusted
    std::unique_ptr<uint8_t[]> compare;  // the memory's block, for a verify
    // Bytes of blocks done so far across every range pass of the run, written or verified.
    uint32_t done = 0;
    // Differing blocks counted across every verify pass of the run.
    uint32_t mismatches = 0;
    std::string detail;  // what the failing step knows of its failure beyond the error code
};

uint32_t CxAudioHidDev20805::EepromPatch(uint32_t flags, std::span<const uint8_t> image, CxUpgradeProgress* progress,
                                         FailureCause* cause) {
    // A local cause gives Run a target on every call. It is copied out only when the caller asked
    // for one, and the Upgrade is a temporary for this one call.
    FailureCause failure;
    const uint32_t result = Upgrade(*this, flags, image, progress).Run(failure);
    if (cause != nullptr) *cause = failure;
    return result;
}
