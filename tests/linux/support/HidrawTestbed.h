#pragma once
// hidraw devices emulated in the test process with umockdev: sysfs and udev records of a USB device,
// its HID interface and hidraw node, a device side that answers the hidraw calls as a device would
// (report descriptor, ids, feature and input reports over the control pipe, output reports and
// interrupt input), and hot-plug uevents. The process must run under the umockdev preload
// (RunUnderPreload).
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;

namespace kvetest {

using Bytes = std::vector<uint8_t>;

// Re-executes the process with the umockdev preload (and what AddressSanitizer needs beside it)
// unless it already runs under it.
void RunUnderPreload(char** argv);

struct EmulatedIdentity {
    uint16_t vendorId = 0x1038;
    uint16_t productId = 0x1414;
    std::string manufacturer = "Maker";
    std::string product = "Emulated Device";  // the USB product string; empty: no USB product string
    Bytes descriptor;                          // the report descriptor
    bool usb = true;  // a USB device and interface above the HID device; otherwise a Bluetooth one
};

// The device side of one emulated hidraw node. Reports are in the host's form (report id first, 0
// when the device numbers no reports) except interrupt input, which is queued as the device sends it
// on the wire (without an id byte when the device numbers no reports).
class EmulatedHidraw {
public:
    EmulatedHidraw(EmulatedIdentity identity, std::string devnode);

    const EmulatedIdentity& Identity() const { return identity; }
    const std::string& Devnode() const { return devnode; }

    // What the device answers to a get feature / get input report request for the report id.
    void SetFeatureAnswer(Bytes report);
    void SetInputAnswer(Bytes report);
    // Queues interrupt input for the host's reads.
    void QueueInput(Bytes wireReport);
    // After each output report, the answer (an input report, id first) becomes what a get input
    // report request for its id returns; an empty answer changes nothing. Runs on umockdev's thread
    // with the device locked: it must not call the device.
    void AnswerOutputs(std::function<Bytes(const Bytes& output)> answer);
    // Fails get input report requests with the errno (0: answers them again), as a kernel without
    // that request does.
    void FailInputRequests(int error);

    std::vector<Bytes> OutputReports() const;
    std::vector<Bytes> FeatureWrites() const;
    // How many hidraw requests (ioctls) the node has answered.
    size_t Requests() const;
    // How many times the node was opened.
    size_t Opens() const;

    virtual ~EmulatedHidraw() = default;

    // umockdev handlers (run on umockdev's thread).
    virtual bool HandleIoctl(UMockdevIoctlClient* client);
    bool HandleRead(UMockdevIoctlClient* client);
    virtual bool HandleWrite(UMockdevIoctlClient* client);
    void HandleOpen();

protected:
    void CountRequest();

private:
    friend class HidrawTestbed;
    void Attach(UMockdevTestbed* testbed);
    void Detach();
    // Keeps one byte in the node's stream while input is queued, so that poll() tells the truth.
    void SignalInput();
    void WakeReaders();

    EmulatedIdentity identity;
    std::string devnode;
    mutable std::mutex lock;
    UMockdevTestbed* testbed = nullptr;
    std::map<uint8_t, Bytes> featureAnswers;
    std::map<uint8_t, Bytes> inputAnswers;
    std::deque<Bytes> input;
    std::vector<Bytes> outputs;
    std::vector<Bytes> featureWrites;
    std::function<Bytes(const Bytes&)> outputAnswer;
    int inputRequestError = 0;
    size_t requests = 0;
    size_t opens = 0;
    bool plugged = false;
};

// An input device (keyboard or mouse) as its evdev node shows it.
struct EmulatedInputIdentity {
    uint16_t vendorId = 0x1038;
    uint16_t productId = 0x1610;
    std::string name = "Emulated Keyboard";
    std::vector<uint16_t> keys;  // the key and button codes it has
    bool relative = false;       // relative X, Y and wheel (a mouse)
};

// The device side of an emulated evdev node: answers the evdev ioctls from its identity (no key
// held, no repeat) and hands the events it is given to reads, one event per read.
class EmulatedEvdev : public EmulatedHidraw {
public:
    EmulatedEvdev(EmulatedInputIdentity identity, std::string devnode);
    // Queues the events of a recording in evemu's text form: "E: <seconds> <type> <code> <value>"
    // lines, type and code in hexadecimal, value in decimal; other lines are ignored.
    void Replay(const std::string& recording);
    bool HandleIoctl(UMockdevIoctlClient* client) override;
    // Whether a reader holds the node grabbed (EVIOCGRAB) now.
    bool Grabbed() const;

private:
    EmulatedInputIdentity input;
    std::atomic<bool> grabbed{false};
};

// /dev/uinput: the devices made through it (set-up, capabilities, creation, destruction) and the
// events written to them. One device at a time is being made; events go to the newest one.
class EmulatedUinput : public EmulatedHidraw {
public:
    struct Event {
        uint16_t type, code;
        int32_t value;
        bool operator==(const Event&) const = default;
    };
    struct Device {
        std::string name;
        uint16_t vendorId = 0, productId = 0;
        std::vector<uint16_t> keys, relative;
        bool created = false, destroyed = false;
        std::vector<Event> events;
    };
    EmulatedUinput();
    std::vector<Device> Devices() const;
    bool HandleIoctl(UMockdevIoctlClient* client) override;
    bool HandleWrite(UMockdevIoctlClient* client) override;

private:
    mutable std::mutex devicesLock;
    std::vector<Device> devices;
};

class HidrawTestbed {
public:
    HidrawTestbed();
    ~HidrawTestbed();
    HidrawTestbed(const HidrawTestbed&) = delete;
    HidrawTestbed& operator=(const HidrawTestbed&) = delete;

    // Plugs a device in (its uevents reach udev monitors); nodes are numbered in plug order.
    std::shared_ptr<EmulatedHidraw> Plug(const EmulatedIdentity& identity);
    // Plugs an input device in: its input device record and evdev node /dev/input/eventN.
    std::shared_ptr<EmulatedEvdev> PlugInput(const EmulatedInputIdentity& identity);
    // /dev/uinput, emulated.
    std::shared_ptr<EmulatedUinput> PlugUinput();
    // Unplugs it: removal uevents, children first, then the records go.
    void Unplug(const std::shared_ptr<EmulatedHidraw>& device);

private:
    struct Plugged {
        std::shared_ptr<EmulatedHidraw> device;
        UMockdevIoctlBase* handler;
        std::vector<std::string> syspaths;  // parents first
    };
    UMockdevTestbed* testbed;
    std::vector<Plugged> plugged;
    void Attach(const std::shared_ptr<EmulatedHidraw>& device, const std::string& records,
                std::vector<std::string> syspaths);
    unsigned nextNumber = 0;
    unsigned nextInput = 0;
};

}  // namespace kvetest
