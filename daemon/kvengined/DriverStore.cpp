/*
 * Turns little-endian request frames into typed requests, keeps per-device settings built from
 * them, and turns those settings back into frames. DecodeDriverRequest checks each request's exact
 * length, reserved zero bytes and value ranges before it fills a DriverRequest, and
 * DriverStore::Apply then changes the settings kept under the (vendor id, product id) key.
 * EncodeDeviceSettings writes each setting that is present as a frame of code, length and body.
 * DecodeDeviceSettings replays such frames through the decoder and Apply on a fresh store, so
 * encoder and decoder must agree on every layout. TakeTriggeredCommands drains a queue of pending
 * command ids into a fixed-size output buffer.
 */
#include "DriverStore.h"

#include <algorithm>

namespace kve::engined {

namespace {

// The input buffer; every read is checked against its length first by the decoder.
struct Bytes {
    const uint8_t* data;
    size_t size;

    // Low byte first: bytes 0x34, 0x12 give 0x1234.
    uint16_t U16(size_t at) const { return static_cast<uint16_t>(data[at] | (data[at + 1] << 8)); }
    uint32_t U32(size_t at) const {
        return uint32_t{data[at]} | (uint32_t{data[at + 1]} << 8) | (uint32_t{data[at + 2]} << 16) |
               (uint32_t{data[at + 3]} << 24);
    }
    // A length of 0 gives true.
    bool Zero(size_t at, size_t length) const {
        return std::all_of(data + at, data + at + length, [](uint8_t byte) { return byte == 0; });
    }
};

void PutU32(uint8_t* to, uint32_t value) {
    for (int i = 0; i < 4; ++i) to[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The 16-byte trigger: vendor, product, kind (0 to 2), reserved, usage page, code, reserved, value.
bool ReadTrigger(const Bytes& b, size_t at, DriverTrigger& t) {
    // Layout from at: vendor 0, product 2, kind 4, reserved byte 5, usage page 6, code 8, reserved
    // u16 10, value 12. The caller must have checked that 16 bytes are present.
    if (b.data[at + 4] > 2 || b.data[at + 5] != 0 || b.U16(at + 10) != 0) return false;
    t.vendorId = b.U16(at);
    t.productId = b.U16(at + 2);
    t.kind = b.data[at + 4];
    t.usagePage = b.U16(at + 6);
    t.code = b.U16(at + 8);
    t.value = b.U32(at + 12);
    return true;
}

// Product id then vendor id, each a u32 that must hold a 16-bit id.
bool ReadDevice(const Bytes& b, DriverDeviceKey& key) {
    const uint32_t product = b.U32(0);
    const uint32_t vendor = b.U32(4);
    // An id above 0xFFFF is rejected, not cut down to 16 bits.
    if (product > 0xFFFF || vendor > 0xFFFF) return false;
    key = {static_cast<uint16_t>(vendor), static_cast<uint16_t>(product)};
    return true;
}

// The 56-byte curve: device, enabled (0 or 1) and three reserved bytes, factor, ten points.
bool ReadCurve(const Bytes& b, DriverDeviceKey& key, DriverCurve& curve) {
    // The size test comes first so that every later read is in bounds: 8 bytes of device, 1
    // enabled, 3 reserved, 4 factor and 40 bytes of points make 56.
    if (b.size != 56 || !ReadDevice(b, key) || b.data[8] > 1 || !b.Zero(9, 3)) return false;
    curve.enabled = b.data[8] == 1;
    curve.factor = b.U32(12);
    for (size_t i = 0; i < 10; ++i) curve.points[i] = b.U32(16 + 4 * i);
    return true;
}

}  // namespace

bool DecodeDriverRequest(uint32_t code, const uint8_t* input, size_t inputLength,
                         uint32_t outputLength, DriverRequest& request) {
    // A null input counts as empty, so it passes only the cases that take no input bytes.
    const Bytes in{input, input != nullptr ? inputLength : 0};
    request.code = code;
    switch (code) {
        case kMacroClientStart:
        case kMacroClientStop:
        case kCommandClientStart:
        case kCommandClientStop:
        // These requests carry no input and expect no output.
        case kRestoreDefaults: return in.size == 0 && outputLength == 0;

        case kAddMacro: {
            // Trigger, count (0 to 128), 128 slots of 8 bytes: type, three reserved bytes, then
            // button flags / scan code and wheel delta / key flags, or the value of type 4.
            if (in.size != 20 + 8 * kMacroSlots) return false;
            DriverMacro& macro = request.macro;
            // The count follows the 16-byte trigger. With the comment's 128 slots the whole input
            // is 20 + 1024 = 1044 bytes.
            const uint32_t count = in.U32(16);
            if (!ReadTrigger(in, 0, macro.trigger) || count > kMacroSlots) return false;
            macro.steps.clear();
            for (size_t i = 0; i < kMacroSlots; ++i) {
                const size_t at = 20 + 8 * i;
                // Slots past the count must be all zero, so the padding is checked as well.
                if (i >= count) {
                    if (!in.Zero(at, 8)) return false;
                    continue;
                }
                DriverStep step;
                step.type = in.data[at];
                if ((step.type > 2 && step.type != 4) || !in.Zero(at + 1, 3)) return false;
                // The same four bytes are read both as two u16 values and as one u32. Bytes 01 00
                // 02 00 give low 1, high 2 and value 0x00020001. The encoder writes value for type
                // 4 and low and high otherwise.
                step.low = in.U16(at + 4);
                step.high = in.U16(at + 6);
                step.value = in.U32(at + 4);
                macro.steps.push_back(step);
            }
            // A macro's device key comes from its trigger and not from a separate field.
            request.device = {macro.trigger.vendorId, macro.trigger.productId};
            return true;
        }

        case kClearMacros:
        case kClearCommandBindings: {
            // (vendor id << 16) | product id
            if (in.size != 4) return false;
            // This packing differs from ReadDevice: the vendor is the high half. 0x12345678 gives
            // vendor 0x1234 and product 0x5678.
            const uint32_t word = in.U32(0);
            request.device = {static_cast<uint16_t>(word >> 16),
                              static_cast<uint16_t>(word & 0xFFFF)};
            return true;
        }

        case kSetAcceleration:
        case kSetDeceleration: return ReadCurve(in, request.device, request.curve);

        case kSetSmoothing:
            // Device, enabled and three reserved bytes, first value, second value.
            if (in.size != 20 || !ReadDevice(in, request.device) || in.data[8] > 1 ||
                !in.Zero(9, 3))
                return false;
            request.smoothing = DriverSmoothing{in.data[8] == 1, in.U32(12), in.U32(16)};
            return true;

        case kSetCpiValues: {
            // Device, high step, low step, 1.
            if (in.size != 20 || !ReadDevice(in, request.device)) return false;
            const uint32_t high = in.U32(8);
            const uint32_t low = in.U32(12);
            // Both steps must be nonzero and fit in 16 bits, and the last word must be 1.
            // EncodeDeviceSettings writes that 1 back.
            if (high == 0 || low == 0 || high > 0xFFFF || low > 0xFFFF || in.U32(16) != 1)
                return false;
            request.cpi = {high, low};
            return true;
        }

        case kSetActiveCpi: {
            // Device, 1, 1, index (1 or 2).
            if (in.size != 20 || !ReadDevice(in, request.device)) return false;
            const uint32_t index = in.U32(16);
            // Only 1 or 2 is accepted, which leaves 0 free to mean "not set" for the encoder.
            if (in.U32(8) != 1 || in.U32(12) != 1 || (index != 1 && index != 2)) return false;
            request.activeCpi = index;
            return true;
        }

        case kAddCommandBinding:
            // Trigger, command id.
            if (in.size != 20 || !ReadTrigger(in, 0, request.binding.trigger)) return false;
            request.binding.commandId = in.U32(16);
            request.device = {request.binding.trigger.vendorId, request.binding.trigger.productId};
            return true;

        case kRegisterBindingEvent:
            // A zero handle is rejected.
            if (in.size != 4 || in.U32(0) == 0) return false;
            request.eventHandle = in.U32(0);
            return true;

        // Only the output size is checked here. TakeTriggeredCommands fills exactly
        // kTriggeredCommandsSize bytes.
        case kGetTriggeredCommands: return in.size == 0 && outputLength >= kTriggeredCommandsSize;

        // Unknown codes fail decoding, so Apply never sees them.
        default: return false;
    }
}

// Expects a request that DecodeDriverRequest accepted. operator[] creates empty settings for a
// device seen for the first time. Macros and bindings are appended, so adding the same one twice
// keeps two copies. The client flags never touch the stores.
void DriverStore::Apply(const DriverRequest& request) {
    switch (request.code) {
        case kMacroClientStart:
        case kMacroClientStop: macroClient = request.code == kMacroClientStart; break;
        case kCommandClientStart:
        case kCommandClientStop: commandClient = request.code == kCommandClientStart; break;
        case kRestoreDefaults: stores.clear(); break;
        case kAddMacro: stores[request.device].macros.push_back(request.macro); break;
        case kClearMacros: stores[request.device].macros.clear(); break;
        case kClearCommandBindings: stores[request.device].bindings.clear(); break;
        case kSetAcceleration: stores[request.device].acceleration = request.curve; break;
        case kSetDeceleration: stores[request.device].deceleration = request.curve; break;
        case kSetSmoothing: stores[request.device].smoothing = request.smoothing; break;
        case kSetCpiValues: stores[request.device].cpi = request.cpi; break;
        case kSetActiveCpi: stores[request.device].activeCpi = request.activeCpi; break;
        case kAddCommandBinding: stores[request.device].bindings.push_back(request.binding); break;
        default: break;
    }
}

// Returns a copy, and default settings when the device has no entry.
DriverSettings DriverStore::Store(uint16_t vendorId, uint16_t productId) const {
    const DriverSettings* found = Find({vendorId, productId});
    return found != nullptr ? *found : DriverSettings{};
}

const DriverSettings* DriverStore::Find(const DriverDeviceKey& device) const {
    auto it = stores.find(device);
    return it == stores.end() ? nullptr : &it->second;
}

namespace {

// Appends little-endian values to a vector it borrows. Only one frame can be open at a time,
// because lengthAt holds a single position.
class Writer {
public:
    explicit Writer(std::vector<uint8_t>& out_) : out(out_) {}
    // Starts the frame of one request; its length is filled in by End.
    void Begin(uint32_t code) {
        U32(code);
        // An offset is kept rather than a pointer, because later appends may reallocate the
        // vector.
        lengthAt = out.size();
        U32(0);
    }
    // The length counts only the body after the length field. A curve body, for example, gives 56.
    void End() { PutU32(out.data() + lengthAt, static_cast<uint32_t>(out.size() - lengthAt - 4)); }
    void U8(uint8_t v) { out.push_back(v); }
    void U16(uint16_t v) {
        U8(static_cast<uint8_t>(v));
        U8(static_cast<uint8_t>(v >> 8));
    }
    void U32(uint32_t v) {
        U16(static_cast<uint16_t>(v));
        U16(static_cast<uint16_t>(v >> 16));
    }
    void Zeros(size_t n) { out.insert(out.end(), n, 0); }
    void Device(const DriverDeviceKey& device) {
        U32(device.second);
        U32(device.first);
    }
    void Trigger(const DriverTrigger& t) {
        U16(t.vendorId);
        U16(t.productId);
        U8(t.kind);
        U8(0);
        U16(t.usagePage);
        U16(t.code);
        U16(0);
        U32(t.value);
    }

private:
    std::vector<uint8_t>& out;
    size_t lengthAt = 0;
};

}  // namespace

std::vector<uint8_t> EncodeDeviceSettings(const DriverDeviceKey& device,
                                          const DriverSettings& settings) {
    std::vector<uint8_t> out;
    Writer w(out);
    // Fixed order: acceleration frame, then deceleration, each written only if set.
    const std::pair<uint32_t, const std::optional<DriverCurve>*> curves[] = {
        {kSetAcceleration, &settings.acceleration}, {kSetDeceleration, &settings.deceleration}};
    for (const auto& [code, curve] : curves) {
        if (!curve->has_value()) continue;
        w.Begin(code);
        w.Device(device);
        w.U8((*curve)->enabled ? 1 : 0);
        w.Zeros(3);
        w.U32((*curve)->factor);
        for (uint32_t point : (*curve)->points) w.U32(point);
        w.End();
    }
    if (settings.smoothing) {
        w.Begin(kSetSmoothing);
        w.Device(device);
        w.U8(settings.smoothing->enabled ? 1 : 0);
        w.Zeros(3);
        w.U32(settings.smoothing->first);
        w.U32(settings.smoothing->second);
        w.End();
    }
    if (settings.cpi) {
        w.Begin(kSetCpiValues);
        w.Device(device);
        w.U32(settings.cpi->first);
        w.U32(settings.cpi->second);
        w.U32(1);
        w.End();
    }
    // 0 means no active index was set, and the decoder never produces 0.
    if (settings.activeCpi != 0) {
        w.Begin(kSetActiveCpi);
        w.Device(device);
        w.U32(1);
        w.U32(1);
        w.U32(settings.activeCpi);
        w.End();
    }
    for (const DriverMacro& macro : settings.macros) {
        w.Begin(kAddMacro);
        w.Trigger(macro.trigger);
        w.U32(static_cast<uint32_t>(macro.steps.size()));
        for (const DriverStep& step : macro.steps) {
            w.U8(step.type);
            w.Zeros(3);
            if (step.type == 4) {
                w.U32(step.value);
            } else {
                w.U16(step.low);
                w.U16(step.high);
            }
        }
        // Pads the frame to kMacroSlots slots so it meets the decoder's fixed size. This assumes
        // at most kMacroSlots steps, which holds for macros the decoder built.
        w.Zeros(8 * (kMacroSlots - macro.steps.size()));
        w.End();
    }
    for (const DriverBinding& binding : settings.bindings) {
        w.Begin(kAddCommandBinding);
        w.Trigger(binding.trigger);
        w.U32(binding.commandId);
        w.End();
    }
    return out;
}

bool DecodeDeviceSettings(const uint8_t* data, size_t length, const DriverDeviceKey& device,
                          DriverSettings& settings) {
    const Bytes in{data, data != nullptr ? length : 0};
    DriverStore store;
    size_t at = 0;
    while (at < in.size) {
        // Each frame needs an 8-byte header of code and length.
        if (in.size - at < 8) return false;
        const uint32_t code = in.U32(at);
        const uint32_t frame = in.U32(at + 4);
        // The comparison is written as a subtraction so the sum cannot overflow. With 30 bytes
        // left, a frame length of 25 exceeds 22 and the data is rejected.
        if (frame > in.size - at - 8) return false;
        DriverRequest request;
        // Output length 0 is passed, so the triggered-commands query would fail anyway. Every
        // frame must name this device, and event, query and restore frames are refused.
        if (!DecodeDriverRequest(code, in.data + at + 8, frame, 0, request) ||
            request.device != device || code == kRegisterBindingEvent ||
            code == kGetTriggeredCommands || code == kRestoreDefaults)
            return false;
        store.Apply(request);
        at += 8 + frame;
    }
    // With no frames the result is default settings.
    settings = store.Store(device.first, device.second);
    return true;
}

size_t TakeTriggeredCommands(std::vector<uint32_t>& pending, uint8_t* output) {
    // Takes the oldest ids, at most kMaxTriggeredIds. Any rest stays pending for the next call.
    const size_t taken = std::min(pending.size(), kMaxTriggeredIds);
    // The buffer is zeroed first, so unused id slots read as 0. With 3 pending ids the output
    // holds 3, then the three ids, then zeros, and pending ends empty.
    std::fill(output, output + kTriggeredCommandsSize, uint8_t{0});
    PutU32(output, static_cast<uint32_t>(taken));
    for (size_t i = 0; i < taken; ++i) PutU32(output + 4 + 4 * i, pending[i]);
    pending.erase(pending.begin(), pending.begin() + static_cast<ptrdiff_t>(taken));
    return taken;
}

}  // namespace kve::engined
