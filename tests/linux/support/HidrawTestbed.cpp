/*
 * The device side of emulated hidraw, evdev and uinput nodes under umockdev, and the testbed that
 * writes their sysfs and udev records. umockdev calls the free handlers below on its own thread,
 * with the raw EmulatedHidraw pointer as user data. Each handler takes the device's lock, answers
 * from the state the test thread set through the locked setters, and completes the client. Plug
 * builds the records and Attach connects the handlers, marks the device plugged and then adds the
 * records. Unplug detaches the device, sends removal uevents children first, and then drops the
 * records.
 */
#include "HidrawTestbed.h"


#include <linux/hidraw.h>
#include <linux/input.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace kvetest {

namespace {

// The umockdev preload library; RunUnderPreload puts it first in LD_PRELOAD.
constexpr const char* kPreload = "libumockdev-preload.so.0";

// Two uppercase hex digits per byte, high nibble first: {0x05, 0xA1} gives "05A1". Used for the
// report_descriptor attribute.
std::string Hex(const Bytes& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

// Only the low 16 bits are printed, always as four uppercase digits: 0x1038 gives "1038", and
// 0x12345 gives "2345".
std::string Hex4(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", value & 0xFFFF);
    return text;
}

// The errno reaches umockdev only for a negative result, so callers may keep a default failure
// such as EPIPE and still complete with success whenever the result is zero or more.
void Complete(UMockdevIoctlClient* client, long result, int error) {
    umockdev_ioctl_client_complete(client, result, result < 0 ? error : 0);
}

// The pointer stays valid because the testbed's plugged list holds the device's shared pointer
// alongside the handler. HandleIoctl and HandleWrite are virtual, so evdev and uinput nodes get
// their own handling. A false return leaves the request unhandled here.
gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer device) {
    return static_cast<EmulatedHidraw*>(device)->HandleIoctl(client);
}
gboolean OnRead(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer device) {
    return static_cast<EmulatedHidraw*>(device)->HandleRead(client);
}
gboolean OnWrite(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer device) {
    return static_cast<EmulatedHidraw*>(device)->HandleWrite(client);
}
// Runs once per client connection, which is how Opens() counts opens of the node.
void OnConnected(UMockdevIoctlBase*, UMockdevIoctlClient*, gpointer device) {
    static_cast<EmulatedHidraw*>(device)->HandleOpen();
}

// Copies an answer into the caller's buffer: the report id byte stays the caller's.
long Answer(const std::map<uint8_t, Bytes>& answers, uint8_t* buffer, size_t size) {
    // An empty buffer cannot carry a report id, so the request fails.
    if (size == 0) return -1;
    auto it = answers.find(buffer[0]);
    // An id with no stored answer fails with -1, which HandleIoctl completes with its default
    // EPIPE, as a stalling device would.
    if (it == answers.end()) return -1;
    // The answer is truncated to the caller's buffer. A stored 5-byte answer copies 3 bytes and
    // returns 3 into a 3-byte buffer, and returns 5 from a 64-byte one.
    const size_t n = std::min(size, it->second.size());
    std::memcpy(buffer, it->second.data(), n);
    return static_cast<long>(n);
}

}  // namespace

void RunUnderPreload(char** argv) {
    const char* preload = std::getenv("LD_PRELOAD");
    // The re-executed process inherits LD_PRELOAD, so this early return is what keeps it from
    // re-executing forever.
    if (preload != nullptr && std::strstr(preload, "libumockdev-preload") != nullptr) return;
    std::string value = kPreload;
    // Any existing preload is kept after umockdev's, for example
    // "libumockdev-preload.so.0:libother.so".
    if (preload != nullptr && *preload != 0) value += std::string(":") + preload;
    setenv("LD_PRELOAD", value.c_str(), 1);
    // AddressSanitizer wants to come first among the loaded libraries; the preload comes first.
    std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    // Existing options are kept, with a colon before the appended one.
    setenv("ASAN_OPTIONS", (asan.empty() ? asan : asan + ":").append("verify_asan_link_order=0").c_str(), 1);
    // The thread sanitizer cannot see the emulation's own synchronisation.
    std::string tsan = std::getenv("TSAN_OPTIONS") ? std::getenv("TSAN_OPTIONS") : "";
    // KVE_TSAN_SUPPRESSIONS is a string literal joined to "suppressions=" at compile time.
    setenv("TSAN_OPTIONS", (tsan.empty() ? tsan : tsan + ":").append("suppressions=" KVE_TSAN_SUPPRESSIONS).c_str(), 1);
    // Restarts the same binary with the same argv and the new environment. execv returns only on
    // failure, and _Exit(127) then ends the process without running destructors or atexit
    // handlers.
    execv("/proc/self/exe", argv);
    std::perror("re-executing under the umockdev preload");
    std::_Exit(127);
}

EmulatedHidraw::EmulatedHidraw(EmulatedIdentity id, std::string node)
    : identity(std::move(id)), devnode(std::move(node)) {}

void EmulatedHidraw::SetFeatureAnswer(Bytes report) {
    std::lock_guard<std::mutex> hold(lock);
    // at(0) throws std::out_of_range on an empty report. A second answer for the same id replaces
    // the first.
    featureAnswers[report.at(0)] = std::move(report);
}

void EmulatedHidraw::SetInputAnswer(Bytes report) {
    std::lock_guard<std::mutex> hold(lock);
    inputAnswers[report.at(0)] = std::move(report);
}

void EmulatedHidraw::AnswerOutputs(std::function<Bytes(const Bytes&)> answer) {
    std::lock_guard<std::mutex> hold(lock);
    outputAnswer = std::move(answer);
}

void EmulatedHidraw::FailInputRequests(int error) {
    std::lock_guard<std::mutex> hold(lock);
    inputRequestError = error;
}

void EmulatedHidraw::QueueInput(Bytes wireReport) {
    std::lock_guard<std::mutex> hold(lock);
    input.push_back(std::move(wireReport));
    // Signalled under the lock, so a reader woken by this byte finds the report already queued.
    SignalInput();
}

std::vector<Bytes> EmulatedHidraw::OutputReports() const {
    std::lock_guard<std::mutex> hold(lock);
    return outputs;
}

std::vector<Bytes> EmulatedHidraw::FeatureWrites() const {
    std::lock_guard<std::mutex> hold(lock);
    return featureWrites;
}

void EmulatedHidraw::CountRequest() {
    std::lock_guard<std::mutex> hold(lock);
    ++requests;
}

size_t EmulatedHidraw::Requests() const {
    std::lock_guard<std::mutex> hold(lock);
    return requests;
}

size_t EmulatedHidraw::Opens() const {
    std::lock_guard<std::mutex> hold(lock);
    return opens;
}

void EmulatedHidraw::HandleOpen() {
    std::lock_guard<std::mutex> hold(lock);
    ++opens;
}

// Called by the testbed before the records exist, so the node answers as soon as a client can find
// it.
void EmulatedHidraw::Attach(UMockdevTestbed* bed) {
    std::lock_guard<std::mutex> hold(lock);
    testbed = bed;
    plugged = true;
}

void EmulatedHidraw::Detach() {
    std::lock_guard<std::mutex> hold(lock);
    // After this, ioctls fail with ENODEV and reads and writes fail with EIO.
    plugged = false;
    // As the system wakes the node's readers when the device goes; their reads then fail.
    WakeReaders();
}

void EmulatedHidraw::SignalInput() {
    // Called with the lock held. Each call while plugged with input queued adds one wake byte to
    // the node's stream.
    if (plugged && !input.empty()) WakeReaders();
}

void EmulatedHidraw::WakeReaders() {
    // The testbed side of the node. A byte written there makes the client's end readable. With no
    // such fd (a negative value), nothing is written.
    const int fd = umockdev_testbed_get_dev_fd(testbed, devnode.c_str());
    const uint8_t token = 1;
    if (fd >= 0) [[maybe_unused]] ssize_t n = write(fd, &token, 1);
}

bool EmulatedHidraw::HandleIoctl(UMockdevIoctlClient* client) {
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    // Only hidraw ('H') requests are taken. The rest go back unhandled, which lets the evdev and
    // uinput subclasses filter their own types.
    if (_IOC_TYPE(request) != 'H') return false;
    std::lock_guard<std::mutex> hold(lock);
    // Counted even when the device is unplugged.
    ++requests;
    if (!plugged) {
        Complete(client, -1, ENODEV);
        return true;
    }
    // The buffer length is encoded in the request itself: HIDIOCGFEATURE(64) carries 64.
    const size_t size = _IOC_SIZE(request);
    GError* error = nullptr;
    UMockdevIoctlData* data =
        umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, size, &error);
    if (data == nullptr) {
        g_clear_error(&error);
        Complete(client, -1, EFAULT);
        return true;
    }
    uint8_t* buffer = data->data;
    const auto text = [&](const std::string& value) {
        // The terminating NUL is copied too, unless the buffer truncates it. "Maker Emulated
        // Device" returns 22.
        const size_t n = std::min(size, value.size() + 1);
        std::memcpy(buffer, value.c_str(), n);
        return static_cast<long>(n);
    };
    long result = -1;
    int failure = EPIPE;  // what a device that stalls the request gives
    // Cases match on the request number only, because the size part varies with the caller's
    // buffer.
    switch (_IOC_NR(request)) {
        case _IOC_NR(HIDIOCGRDESCSIZE): {
            const int length = static_cast<int>(identity.descriptor.size());
            std::memcpy(buffer, &length, sizeof length);
            result = 0;
            break;
        }
        case _IOC_NR(HIDIOCGRDESC): {
            hidraw_report_descriptor descriptor{};
            // The caller fills in the size it wants. At most that many descriptor bytes are copied
            // after the size field.
            std::memcpy(&descriptor.size, buffer, sizeof descriptor.size);
            const size_t n = std::min<size_t>(descriptor.size, identity.descriptor.size());
            std::memcpy(buffer + offsetof(hidraw_report_descriptor, value), identity.descriptor.data(), n);
            result = 0;
            break;
        }
        case _IOC_NR(HIDIOCGRAWINFO): {
            // The vendor and product keep their bit patterns in the kernel's signed fields.
            const hidraw_devinfo info{3, static_cast<__s16>(identity.vendorId), static_cast<__s16>(identity.productId)};
            std::memcpy(buffer, &info, sizeof info);
            result = 0;
            break;
        }
        case _IOC_NR(HIDIOCGRAWNAME(0)): result = text(identity.manufacturer + " " + identity.product); break;
        case _IOC_NR(HIDIOCGRAWPHYS(0)): result = text("usb-0000:00:14.0-1/input0"); break;
        // An empty string still returns 1, for the NUL.
        case _IOC_NR(HIDIOCGRAWUNIQ(0)): result = text(""); break;
        case _IOC_NR(HIDIOCSFEATURE(0)):
            // The whole buffer is recorded, report id first, and success reports every byte as
            // written.
            featureWrites.emplace_back(buffer, buffer + size);
            result = static_cast<long>(size);
            break;
        case _IOC_NR(HIDIOCGFEATURE(0)): result = Answer(featureAnswers, buffer, size); break;
        case _IOC_NR(HIDIOCGINPUT(0)):
            // A set error overrides stored answers, and result stays -1 so the error is what the
            // caller sees.
            if (inputRequestError != 0)
                failure = inputRequestError;
            else
                result = Answer(inputAnswers, buffer, size);
            break;
        // Unknown hidraw requests fail as unsupported ioctls.
        default: failure = ENOTTY; break;
    }
    Complete(client, result, failure);
    return true;
}

bool EmulatedHidraw::HandleRead(UMockdevIoctlClient* client) {
    UMockdevIoctlData* buffer = umockdev_ioctl_client_get_arg(client);
    std::lock_guard<std::mutex> hold(lock);
    if (!plugged) {
        Complete(client, -1, EIO);
        return true;
    }
    // Takes the wake-up bytes out of the node's stream (the reader polled for them, or the read
    // finds none and comes back empty), then hands out one whole report.
    int error = 0;
    // Performs the client's read on the node's stream, consuming wake bytes into the client's
    // buffer. The report copied below then overwrites those bytes.
    umockdev_ioctl_client_execute(client, &error, nullptr);
    if (input.empty()) {
        // A read with nothing queued fails with EAGAIN rather than blocking.
        Complete(client, -1, EAGAIN);
        return true;
    }
    const Bytes report = std::move(input.front());
    input.pop_front();
    // One report per read. Bytes beyond the client's buffer are dropped with the report.
    const size_t n = std::min(static_cast<size_t>(buffer->data_len), report.size());
    std::memcpy(buffer->data, report.data(), n);
    // Writes a new wake byte while more reports wait, so poll() keeps showing the node readable.
    SignalInput();
    Complete(client, static_cast<long>(n), 0);
    return true;
}

bool EmulatedHidraw::HandleWrite(UMockdevIoctlClient* client) {
    UMockdevIoctlData* buffer = umockdev_ioctl_client_get_arg(client);
    std::lock_guard<std::mutex> hold(lock);
    if (!plugged) {
        Complete(client, -1, EIO);
        return true;
    }
    // Recorded as written, report id first.
    outputs.emplace_back(buffer->data, buffer->data + buffer->data_len);
    if (outputAnswer) {
        Bytes answer = outputAnswer(outputs.back());
        // The answer is stored under its first byte and replaces any earlier input answer for that
        // id.
        if (!answer.empty()) inputAnswers[answer[0]] = std::move(answer);
    }
    Complete(client, buffer->data_len, 0);
    return true;
}

// The hidraw identity takes the input device's ids and its name as the product, with no
// manufacturer and an empty report descriptor.
EmulatedEvdev::EmulatedEvdev(EmulatedInputIdentity identity_, std::string node)
    : EmulatedHidraw(EmulatedIdentity{identity_.vendorId, identity_.productId, "", identity_.name, {}}, std::move(node)),
      input(std::move(identity_)) {}

void EmulatedEvdev::Replay(const std::string& recording) {
    size_t at = 0;
    // Splits the recording on newlines. A final line without a newline is still parsed.
    while (at < recording.size()) {
        size_t end = recording.find('\n', at);
        if (end == std::string::npos) end = recording.size();
        const std::string line = recording.substr(at, end - at);
        at = end + 1;
        double seconds = 0;
        unsigned type = 0, code = 0;
        int value = 0;
        // Lines not in the "E:" form are skipped.
        if (std::sscanf(line.c_str(), "E: %lf %x %x %d", &seconds, &type, &code, &value) != 4) continue;
        input_event event{};
        event.input_event_sec = static_cast<long>(seconds);
        // "E: 0.500000 0001 001e 1" gives sec 0, usec 500000, type 1, code 0x1E and value 1.
        event.input_event_usec = static_cast<long>((seconds - static_cast<long>(seconds)) * 1e6);
        event.type = static_cast<uint16_t>(type);
        event.code = static_cast<uint16_t>(code);
        event.value = value;
        const auto* bytes = reinterpret_cast<const uint8_t*>(&event);
        // Each event is queued as its own report, so the inherited HandleRead hands out one event
        // per read.
        QueueInput(Bytes(bytes, bytes + sizeof event));
    }
}

bool EmulatedEvdev::HandleIoctl(UMockdevIoctlClient* client) {
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    // Only evdev ('E') requests are taken; others return unhandled.
    if (_IOC_TYPE(request) != 'E') return false;
    CountRequest();
    const size_t size = _IOC_SIZE(request);
    const unsigned nr = _IOC_NR(request);
    // Matched on the full request. The grab state follows the argument word: nonzero grabs, while
    // zero or no data releases.
    if (request == EVIOCGRAB) {
        grabbed = umockdev_ioctl_client_get_arg(client)->data != nullptr &&
                  *reinterpret_cast<const unsigned long*>(umockdev_ioctl_client_get_arg(client)->data) != 0;
        Complete(client, 0, 0);
        return true;
    }
    if (nr == _IOC_NR(EVIOCGPHYS(0)) || nr == _IOC_NR(EVIOCGUNIQ(0))) {
        Complete(client, -1, ENOENT);
        return true;
    }
    // Requests that return no data succeed without touching the caller's memory.
    if ((_IOC_DIR(request) & _IOC_READ) == 0 || size == 0) {  // grab, clock choice and the like
        Complete(client, 0, 0);
        return true;
    }
    GError* error = nullptr;
    UMockdevIoctlData* data = umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, size, &error);
    if (data == nullptr) {
        g_clear_error(&error);
        Complete(client, -1, EFAULT);
        return true;
    }
    uint8_t* buffer = data->data;
    // Zeroed first, so every bit and field not set below reads as absent.
    std::memset(buffer, 0, size);
    const auto set = [&](unsigned bit) {
        // Bit n goes into byte n/8 at bit n%8, so KEY_A (30) sets byte 3, bit 6. Bits past the
        // buffer are dropped.
        if (bit / 8 < size) buffer[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
    };
    // Bit queries return the whole buffer size. The version and id queries return 0, and the name
    // query returns the bytes copied.
    long result = static_cast<long>(size);
    if (nr == _IOC_NR(EVIOCGVERSION)) {
        const int version = EV_VERSION;
        std::memcpy(buffer, &version, std::min(size, sizeof version));
        result = 0;
    } else if (nr == _IOC_NR(EVIOCGID)) {
        // A fixed version word of 0x0111.
        const input_id id{BUS_USB, input.vendorId, input.productId, 0x0111};
        std::memcpy(buffer, &id, std::min(size, sizeof id));
        result = 0;
    } else if (nr == _IOC_NR(EVIOCGNAME(0))) {
        const size_t n = std::min(size, input.name.size() + 1);
        std::memcpy(buffer, input.name.c_str(), n);
        result = static_cast<long>(n);
    } else if (nr == _IOC_NR(EVIOCGBIT(0, 0))) {
        set(EV_SYN);
        set(EV_KEY);
        if (input.relative) set(EV_REL);
    } else if (nr == _IOC_NR(EVIOCGBIT(EV_KEY, 0))) {
        for (uint16_t key : input.keys) set(key);
    } else if (nr == _IOC_NR(EVIOCGBIT(EV_REL, 0)) && input.relative) {
        set(REL_X);
        set(REL_Y);
        set(REL_WHEEL);
    }
    // Everything else reads as nothing: no properties, no key held, no other capabilities.
    Complete(client, result, 0);
    return true;
}

bool EmulatedEvdev::Grabbed() const { return grabbed; }

EmulatedUinput::EmulatedUinput() : EmulatedHidraw(EmulatedIdentity{}, "/dev/uinput") {}

std::vector<EmulatedUinput::Device> EmulatedUinput::Devices() const {
    std::lock_guard<std::mutex> hold(devicesLock);
    return devices;
}

bool EmulatedUinput::HandleIoctl(UMockdevIoctlClient* client) {
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    // Only uinput requests are taken.
    if (_IOC_TYPE(request) != UINPUT_IOCTL_BASE) return false;
    CountRequest();
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    // The argument's first word, used as the event type or code for the SET_*BIT requests.
    const unsigned long value = arg->data != nullptr ? *reinterpret_cast<const unsigned long*>(arg->data) : 0;
    std::lock_guard<std::mutex> hold(devicesLock);
    // Every request but the destruction is about the device being made.
    if (request != UI_DEV_DESTROY && (devices.empty() || devices.back().created)) devices.emplace_back();
    // This emplace runs only for a destruction arriving with no device in the list, and it appends
    // a blank device.
    Device& device = devices.empty() ? devices.emplace_back() : devices.back();
    long result = 0;
    int failure = 0;
    // Event types are accepted without being recorded.
    if (request == UI_SET_EVBIT) {
    } else if (request == UI_SET_KEYBIT) {
        device.keys.push_back(static_cast<uint16_t>(value));
    } else if (request == UI_SET_RELBIT) {
        device.relative.push_back(static_cast<uint16_t>(value));
    } else if (request == UI_DEV_SETUP) {
        GError* error = nullptr;
        UMockdevIoctlData* data = umockdev_ioctl_data_resolve(arg, 0, sizeof(uinput_setup), &error);
        if (data == nullptr) {
            g_clear_error(&error);
            result = -1, failure = EFAULT;
        } else {
            uinput_setup setup;
            std::memcpy(&setup, data->data, sizeof setup);
            // The name is copied up to its NUL.
            device.name = setup.name;
            device.vendorId = setup.id.vendor;
            device.productId = setup.id.product;
        }
    } else if (request == UI_DEV_CREATE) {
        device.created = true;
    } else if (request == UI_DEV_DESTROY) {
        // Marks the newest created device that is not yet destroyed. With none, nothing changes
        // and the request still succeeds.
        for (auto made = devices.rbegin(); made != devices.rend(); ++made) {
            if (made->created && !made->destroyed) {
                made->destroyed = true;
                break;
            }
        }
    } else {
        // Other uinput requests fail as unsupported.
        result = -1, failure = ENOTTY;
    }
    Complete(client, result, failure);
    return true;
}

bool EmulatedUinput::HandleWrite(UMockdevIoctlClient* client) {
    UMockdevIoctlData* buffer = umockdev_ioctl_client_get_arg(client);
    std::lock_guard<std::mutex> hold(devicesLock);
    const size_t length = static_cast<size_t>(buffer->data_len);
    // Writes need a created newest device and whole input_event structs. Otherwise they fail with
    // EINVAL.
    if (devices.empty() || !devices.back().created || length % sizeof(input_event) != 0) {
        Complete(client, -1, EINVAL);
        return true;
    }
    for (size_t at = 0; at < length; at += sizeof(input_event)) {
        input_event event;
        std::memcpy(&event, buffer->data + at, sizeof event);
        // Only type, code and value are kept; timestamps are dropped.
        devices.back().events.push_back({event.type, event.code, event.value});
    }
    Complete(client, static_cast<long>(buffer->data_len), 0);
    return true;
}

HidrawTestbed::HidrawTestbed() : testbed(umockdev_testbed_new()) {}

HidrawTestbed::~HidrawTestbed() {
    // Each handler is released before the testbed.
    for (Plugged& p : plugged) g_object_unref(p.handler);
    g_object_unref(testbed);
}

std::shared_ptr<EmulatedHidraw> HidrawTestbed::Plug(const EmulatedIdentity& identity) {
    // Node numbers follow plug order: the first Plug makes /dev/hidraw0 on USB port 1-1.
    const unsigned number = nextNumber++;
    const std::string n = std::to_string(number);
    auto device = std::make_shared<EmulatedHidraw>(identity, "/dev/hidraw" + n);

    const std::string usb = "/devices/pci0000:00/0000:00:14.0/usb1/1-" + std::to_string(number + 1);
    const std::string interface = usb + "/1-" + std::to_string(number + 1) + ":1.0";
    const char* bus = identity.usb ? "0003" : "0005";
    char hidName[32];
    // The first USB plug of vendor 0x1038 and product 0x1414 gives "0003:1038:1414.0001".
    std::snprintf(hidName, sizeof hidName, "%s:%04X:%04X.%04X", bus, identity.vendorId, identity.productId, number + 1);
    // A non-USB device sits under the virtual uhid directory, with bus 0005.
    const std::string hid = (identity.usb ? interface : "/devices/virtual/misc/uhid") + "/" + hidName;
    const std::string node = hid + "/hidraw/hidraw" + n;

    std::string records;
    if (identity.usb) {
        records = "P: " + usb + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nA: idVendor=" + Hex4(identity.vendorId) +
                  "\nA: idProduct=" + Hex4(identity.productId) + "\nA: manufacturer=" + identity.manufacturer + "\n";
        // An empty product leaves out the attribute entirely.
        if (!identity.product.empty()) records += "A: product=" + identity.product + "\n";
        records += "\nP: " + interface + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nA: bInterfaceNumber=00\n\n";
    }
    // HID_ID pads each id to eight digits, as in 0003:00001038:00001414.
    records += "P: " + hid + "\nE: SUBSYSTEM=hid\nE: HID_ID=" + bus + ":0000" + Hex4(identity.vendorId) + ":0000" +
               Hex4(identity.productId) + "\nE: HID_NAME=" + identity.manufacturer + " " + identity.product +
               "\nE: HID_UNIQ=\nH: report_descriptor=" + Hex(identity.descriptor) + "\n";
    // The kernel links each hidraw node to its HID device ("device") before it announces the node,
    // as readers of sysfs expect: the node's directory is <hid>/hidraw/hidrawN.
    records += "\nP: " + node + "\nN: hidraw" + n + "\nE: SUBSYSTEM=hidraw\nE: DEVNAME=/dev/hidraw" + n +
               "\nL: device=../../../" + hidName + "\n";
    // The paths are listed parents first, which Unplug walks in reverse.
    Attach(device, records, identity.usb ? std::vector<std::string>{usb, interface, hid, node}
                                         : std::vector<std::string>{hid, node});
    return device;
}

std::shared_ptr<EmulatedEvdev> HidrawTestbed::PlugInput(const EmulatedInputIdentity& identity) {
    // A separate counter from hidraw nodes, on USB bus 2, so the first input device is
    // /dev/input/event0.
    const unsigned number = nextInput++;
    const std::string n = std::to_string(number);
    auto device = std::make_shared<EmulatedEvdev>(identity, "/dev/input/event" + n);
    const std::string usb = "/devices/pci0000:00/0000:00:14.0/usb2/2-" + std::to_string(number + 1);
    const std::string input = usb + "/2-" + std::to_string(number + 1) + ":1.0/input/input" + n;
    const std::string node = input + "/event" + n;
    char ids[64];
    // These attributes use lowercase hex, as in "1038".
    std::snprintf(ids, sizeof ids, "A: id/bustype=0003\nA: id/vendor=%04x\nA: id/product=%04x\n",
                  identity.vendorId, identity.productId);
    const std::string records = "P: " + usb + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n\nP: " + input +
                                "\nE: SUBSYSTEM=input\nA: name=" + identity.name + "\n" + ids + "\nP: " + node +
                                "\nN: input/event" + n + "\nE: SUBSYSTEM=input\nE: DEVNAME=/dev/input/event" + n + "\n";
    Attach(device, records, {usb, input, node});
    return device;
}

std::shared_ptr<EmulatedUinput> HidrawTestbed::PlugUinput() {
    auto device = std::make_shared<EmulatedUinput>();
    // Always the same path and node, so only one uinput per testbed is expected.
    Attach(device, "P: /devices/virtual/misc/uinput\nN: uinput\nE: SUBSYSTEM=misc\nE: DEVNAME=/dev/uinput\n",
           {"/devices/virtual/misc/uinput"});
    return device;
}

void HidrawTestbed::Attach(const std::shared_ptr<EmulatedHidraw>& device, const std::string& records,
                           std::vector<std::string> syspaths) {
    UMockdevIoctlBase* handler = umockdev_ioctl_base_new();
    // The raw pointer stays valid while plugged holds the shared pointer.
    g_signal_connect(handler, "handle-ioctl", G_CALLBACK(OnIoctl), device.get());
    g_signal_connect(handler, "handle-read", G_CALLBACK(OnRead), device.get());
    g_signal_connect(handler, "handle-write", G_CALLBACK(OnWrite), device.get());
    g_signal_connect(handler, "client-connected", G_CALLBACK(OnConnected), device.get());
    GError* error = nullptr;
    // Marked plugged before the records appear, so a client that opens the node on its add uevent
    // finds it answering.
    device->Attach(testbed);
    if (!umockdev_testbed_attach_ioctl(testbed, device->Devnode().c_str(), handler, &error) ||
        !umockdev_testbed_add_from_string(testbed, records.c_str(), &error)) {
        const std::string message = error ? error->message : "unknown error";
        g_clear_error(&error);
        g_object_unref(handler);
        // On failure, the handler is released and the umockdev message, or "unknown error", is
        // thrown.
        throw std::runtime_error("umockdev: " + message);
    }
    plugged.push_back({device, handler, std::move(syspaths)});
}

void HidrawTestbed::Unplug(const std::shared_ptr<EmulatedHidraw>& device) {
    auto it = std::find_if(plugged.begin(), plugged.end(), [&](const Plugged& p) { return p.device == device; });
    // A device this testbed did not plug is ignored.
    if (it == plugged.end()) return;
    // Detaching first makes reads by woken readers fail, before the removal uevents go out.
    device->Detach();
    for (auto path = it->syspaths.rbegin(); path != it->syspaths.rend(); ++path)
        umockdev_testbed_uevent(testbed, ("/sys" + *path).c_str(), "remove");
    for (auto path = it->syspaths.rbegin(); path != it->syspaths.rend(); ++path)
        umockdev_testbed_remove_device(testbed, ("/sys" + *path).c_str());
    // A second Unplug then sends nothing. The entry stays, so the destructor still releases its
    // handler.
    it->syspaths.clear();
}



}  // namespace kvetest
