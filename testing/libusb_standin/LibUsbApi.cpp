// libusb's C functions, as the shipped link library calls them, over the stand-in's bus.

#include "testing/libusb_standin/StandInBus.h"

#include <algorithm>

using pellion::testing::TStandInBus;

namespace {
// Every exported function goes through the process's one TStandInBus, which is made on first use,
// so the bus exists before any libusb_init.
TStandInBus& Bus() {
    return TStandInBus::Instance();
}
} // namespace

extern "C" {

int LIBUSB_CALL libusb_init(libusb_context** ctx) {
    return Bus().Init(ctx);
}

void LIBUSB_CALL libusb_exit(libusb_context* ctx) {
    Bus().Exit(ctx);
}

// Names a fixed set of codes, and every other value gets the same "**UNKNOWN**"; the strings are
// literals, which the caller must not free.
const char* LIBUSB_CALL libusb_error_name(int errcode) {
    switch (errcode) {
    case LIBUSB_SUCCESS: return "LIBUSB_SUCCESS";
    case LIBUSB_ERROR_IO: return "LIBUSB_ERROR_IO";
    case LIBUSB_ERROR_INVALID_PARAM: return "LIBUSB_ERROR_INVALID_PARAM";
    case LIBUSB_ERROR_ACCESS: return "LIBUSB_ERROR_ACCESS";
    case LIBUSB_ERROR_NO_DEVICE: return "LIBUSB_ERROR_NO_DEVICE";
    case LIBUSB_ERROR_NOT_FOUND: return "LIBUSB_ERROR_NOT_FOUND";
    case LIBUSB_ERROR_BUSY: return "LIBUSB_ERROR_BUSY";
    case LIBUSB_ERROR_NOT_SUPPORTED: return "LIBUSB_ERROR_NOT_SUPPORTED";
    default: return "**UNKNOWN**";
    }
}

ssize_t LIBUSB_CALL libusb_get_device_list(libusb_context* ctx, libusb_device*** list) {
    return Bus().GetDeviceList(ctx, list);
}

// Any nonzero unref_devices drops the reference the list gave each listed device; zero leaves
// those references held.
void LIBUSB_CALL libusb_free_device_list(libusb_device** list, int unref_devices) {
    Bus().FreeDeviceList(list, unref_devices != 0);
}

// Returns its argument, as libusb does; a device the bus never listed is recorded as a violation
// and is still returned.
libusb_device* LIBUSB_CALL libusb_ref_device(libusb_device* dev) {
    Bus().Ref(dev);
    return dev;
}

// A null device is ignored here, before the bus's lock is taken.
void LIBUSB_CALL libusb_unref_device(libusb_device* dev) {
    if (dev)
        Bus().Unref(dev);
}

// A device's descriptor, bus and ports are fixed when it is enumerated: no lock needed.
int LIBUSB_CALL libusb_get_device_descriptor(libusb_device* dev, struct libusb_device_descriptor* desc) {
    *desc = dev->Descriptor;
    return LIBUSB_SUCCESS;
}

uint8_t LIBUSB_CALL libusb_get_bus_number(libusb_device* dev) {
    // The bus number comes from the TUsbPlace the test attached the device with, and every
    // enumeration of that device shares it.
    return dev->Owner->Place.Bus;
}

uint8_t LIBUSB_CALL libusb_get_device_address(libusb_device* dev) {
    return dev->Address;
}

int LIBUSB_CALL libusb_get_port_numbers(libusb_device* dev, uint8_t* port_numbers, int port_numbers_len) {
    const std::vector<std::uint8_t>& ports = dev->Owner->Place.Ports;
    // A zero or negative buffer length is rejected before the size check, so it never reports an
    // overflow.
    if (port_numbers_len <= 0)
        return LIBUSB_ERROR_INVALID_PARAM;
    // Example: with Ports {1, 4} and a buffer of 7, the two ports are copied and 2 is returned;
    // with a buffer of 1, nothing is copied and LIBUSB_ERROR_OVERFLOW is returned.
    if (ports.size() > std::size_t(port_numbers_len))
        return LIBUSB_ERROR_OVERFLOW;
    std::copy(ports.begin(), ports.end(), port_numbers);
    return int(ports.size());
}

int LIBUSB_CALL libusb_get_active_config_descriptor(libusb_device* dev, struct libusb_config_descriptor** config) {
    return Bus().GetConfig(dev, config);
}

void LIBUSB_CALL libusb_free_config_descriptor(struct libusb_config_descriptor* config) {
    Bus().FreeConfig(config);
}

int LIBUSB_CALL libusb_open(libusb_device* dev, libusb_device_handle** dev_handle) {
    return Bus().Open(dev, dev_handle);
}

void LIBUSB_CALL libusb_close(libusb_device_handle* dev_handle) {
    Bus().Close(dev_handle);
}

// The flag's value is not used: any open handle gets success, and a handle that is not open gets
// LIBUSB_ERROR_INVALID_PARAM.
int LIBUSB_CALL libusb_set_auto_detach_kernel_driver(libusb_device_handle* dev_handle, int) {
    return Bus().SetAutoDetach(dev_handle);
}

int LIBUSB_CALL libusb_claim_interface(libusb_device_handle* dev_handle, int interface_number) {
    return Bus().Claim(dev_handle, interface_number);
}

int LIBUSB_CALL libusb_release_interface(libusb_device_handle* dev_handle, int interface_number) {
    return Bus().Release(dev_handle, interface_number);
}

struct libusb_transfer* LIBUSB_CALL libusb_alloc_transfer(int iso_packets) {
    return Bus().Alloc(iso_packets);
}

void LIBUSB_CALL libusb_free_transfer(struct libusb_transfer* transfer) {
    Bus().Free(transfer);
}

int LIBUSB_CALL libusb_submit_transfer(struct libusb_transfer* transfer) {
    return Bus().Submit(transfer);
}

int LIBUSB_CALL libusb_cancel_transfer(struct libusb_transfer* transfer) {
    return Bus().Cancel(transfer);
}

// The completed flag is read during the wait: once it is nonzero, the wait ends even when no
// transfer is ready.
int LIBUSB_CALL libusb_handle_events_timeout_completed(libusb_context* ctx, struct timeval* tv, int* completed) {
    return Bus().HandleEvents(ctx, tv, completed);
}

int LIBUSB_CALL libusb_handle_events_timeout(libusb_context* ctx, struct timeval* tv) {
    // Without a completed flag, only a ready transfer or the end of tv ends the wait.
    return Bus().HandleEvents(ctx, tv, nullptr);
}

libusb_device* LIBUSB_CALL libusb_get_device(libusb_device_handle* dev_handle) {
    // The handle's device is returned without a new reference; a handle that is not open gives
    // null and records a violation.
    return Bus().DeviceOf(dev_handle);
}

int LIBUSB_CALL libusb_reset_device(libusb_device_handle* dev_handle) {
    return Bus().Reset(dev_handle);
}

} // extern "C"
