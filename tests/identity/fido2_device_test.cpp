/*
 * Exercises TFidoDevice without hardware by handing it a scripted driver that answers from maps
 * and logs calls as text. A test fills the driver's maps, creates devices through DevList or
 * CreateFromPath, then checks the values they report and, where order matters, compares the whole
 * call log. The devices use the driver passed to them, so it is declared first and outlives them.
 * One test goes without the fake and looks at the machine's own /dev, and the last checks how
 * result codes become exceptions.
 */
#include "common/identity/fido2_device.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/identity/auth_data.h"

namespace cv::fido2_device_test {

// Stands in for the keys: each path has its properties; a path listed in
// failing cannot be opened.
class FakeDriver final : public FidoDriver {
  public:
    std::vector<FidoDevInfo> keys;
    std::map<std::string, FidoDevProperties> properties;
    std::map<std::string, Fido2Info> infos;
    std::vector<std::string> failing;
    std::vector<std::string> calls;
    int setPinResult = FIDO_OK;
    // Holds the path for each handle between a successful Open and its Close; the read methods use
    // it to find which key a handle stands for.
    std::map<fido_dev_t*, std::string> open;

    std::vector<FidoDevInfo> Manifest(std::size_t capacity) override {
        calls.push_back("manifest " + std::to_string(capacity));
        return keys;
    }
    int Open(fido_dev_t* device, const std::string& path) override {
        calls.push_back("open " + path);
        // The call is logged before this check, so a failed open still shows in the log but leaves
        // no entry in the handle map.
        if (std::find(failing.begin(), failing.end(), path) != failing.end()) {
            return FIDO_ERR_RX;
        }
        open[device] = path;
        return FIDO_OK;
    }
    void Close(fido_dev_t* device) noexcept override {
        // The path must be logged before the entry is erased. Indexing with [] logs an empty path
        // for an unknown handle, where at() would throw out of a noexcept method.
        calls.push_back("close " + open[device]);
        open.erase(device);
    }
    FidoDevProperties ReadProperties(fido_dev_t* device) override {
        // A handle that is not open throws std::out_of_range here, while an open path with no
        // scripted properties yields default ones.
        return properties[open.at(device)];
    }
    Fido2Info ReadInfo(fido_dev_t* device) override { return infos[open.at(device)]; }
    bool HasPin(fido_dev_t* /*device*/) override { return true; }
    int SetPin(fido_dev_t* /*device*/, const char* newPin, const char* oldPin) override {
        // Logs the PIN's length and whether an old PIN was passed: a null oldPin gives "set pin 4
        // first", a non-null one "set pin 5 change".
        calls.push_back(std::string("set pin ") + std::to_string(std::string(newPin).size()) +
                        (oldPin == nullptr ? " first" : " change"));
        return setPinResult;
    }
    int Reset(fido_dev_t* device) override {
        calls.push_back("reset " + open[device]);
        return FIDO_OK;
    }
};

TEST(FidoDevice, WithNoKeyTheListIsEmpty) {
    bool hidraw = false;
    for (const auto& entry : std::filesystem::directory_iterator("/dev")) {
        hidraw = hidraw || entry.path().filename().string().rfind("hidraw", 0) == 0;
    }
    const auto devices = TFidoDevice::DevList();
    // This runs against the real system, so an empty list is asserted only when /dev has no hidraw
    // node. Otherwise the test just requires that listing does not throw.
    if (!hidraw) {
        EXPECT_TRUE(devices.empty());
    }
}

TEST(FidoDevice, ListsTheKeysThatOpenAndReadsThem) {
    FakeDriver driver;
    driver.keys = {{"/dev/hidraw1", "Maker", "Key A", 0x1050, 0x0407},
                   {"/dev/hidraw2", "Maker", "Broken", 1, 2},
                   {"/dev/hidraw3", "Other", "U2F only", 3, 4}};
    driver.failing = {"/dev/hidraw2"};
    FidoDevProperties fido2;
    // 0x05 sets the wink (0x01) and CBOR (0x04) bits. The 0x08 bit means that plain messages are
    // not supported, so its absence is what yields dfMSg below.
    fido2.flags = 0x05;
    fido2.isFido2 = true;
    fido2.major = 5;
    fido2.minor = 4;
    fido2.build = 3;
    fido2.retryCnt = -1;
    fido2.supportsPin = true;
    driver.properties["/dev/hidraw1"] = fido2;
    Fido2Info info;
    // The extension name is in upper case, and HasBlobSupport is still expected to be true.
    info.extensions = {"hmac-secret", "CREDBLOB"};
    info.uuid = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    info.options = {{"rk", true}, {"clientPin", false}};
    driver.infos["/dev/hidraw1"] = info;
    FidoDevProperties u2f;
    // 0x0C is CBOR (0x04) plus the inverted message bit (0x08), so only dfCBOR is expected.
    u2f.flags = 0x0C;
    driver.properties["/dev/hidraw3"] = u2f;

    auto devices = TFidoDevice::DevList(driver);
    // Three keys are listed but one fails to open; it is skipped without an exception, and the U2F
    // key moves up to index 1.
    ASSERT_EQ(devices.size(), 2u);
    const TFidoDevice& key = *devices[0];
    EXPECT_EQ(key.USBPath(), "/dev/hidraw1");
    EXPECT_EQ(key.ProductInfo(), "Key A");
    EXPECT_EQ(key.Vendor(), 0x1050);
    EXPECT_NE(key.DevHdl(), nullptr);
    EXPECT_EQ(key.Flags(),
              (TFidoDevFlags{TFido2DevFlag::dfWink, TFido2DevFlag::dfCBOR, TFido2DevFlag::dfMSg}));
    EXPECT_EQ(key.Firmware(), "5.4.3");
    EXPECT_EQ(key.RetryCnt(), -1);
    EXPECT_TRUE(key.HasBlobSupport());
    ASSERT_NE(key.cbor(), nullptr);
    // The first three GUID groups are read as little-endian numbers, so bytes 1,2,3,4 print as
    // 04030201 and 5,6 as 0605; the last eight bytes keep their order.
    EXPECT_EQ(key.cbor()->Guid(), "{04030201-0605-0807-090A-0B0C0D0E0F10}");
    EXPECT_EQ(key.cbor()->Options(1).name(), "clientPin");
    // Options are indexed from zero, so with two of them index 2 is the first out of range.
    EXPECT_THROW(key.cbor()->Options(2), Exception);
    const TFidoDevice& old = *devices[1];
    EXPECT_EQ(old.Flags(), TFidoDevFlags{TFido2DevFlag::dfCBOR});
    EXPECT_EQ(old.cbor(), nullptr);
    EXPECT_FALSE(old.HasBlobSupport());

    // Destroying the devices closes their handles, which must happen before the log is compared.
    // The references key and old dangle from here on. No close is expected for hidraw2, as it
    // never opened.
    devices.clear();
    EXPECT_EQ(driver.calls, (std::vector<std::string>{"manifest 64", "open /dev/hidraw1",
                                                      "open /dev/hidraw2", "open /dev/hidraw3",
                                                      "close /dev/hidraw1", "close /dev/hidraw3"}));
}

TEST(FidoDevice, PinAndReset) {
    FakeDriver driver;
    auto device = TFidoDevice::CreateFromPath("/dev/hidraw7", driver);
    EXPECT_EQ(device->USBPath(), "/dev/hidraw7");
    EXPECT_EQ(device->RetryCnt(), 0);  // not read
    // Starts non-empty to show that a successful SetPin clears the text left by an earlier call.
    std::string error = "previous";
    const struct {
        std::string newPin;
        bool accepted;
    } pins[] = {{"123", false},
                {"1234", true},
                {std::string(255, '7'), true},
                {std::string(256, '7'), false}};
    for (const auto& pin : pins) {
        SCOPED_TRACE(pin.newPin.size());
        EXPECT_EQ(device->SetPin("", pin.newPin, error), pin.accepted);
        EXPECT_EQ(error, pin.accepted ? "" : "4 <= pin length <= 255");
    }
    driver.setPinResult = FIDO_ERR_PIN_INVALID;
    EXPECT_FALSE(device->SetPin("0000", "12345", error));
    EXPECT_EQ(error, fido_strerr(FIDO_ERR_PIN_INVALID));
    // The refused lengths 3 and 256 are missing from the log, so the length check comes before any
    // driver call. An empty old PIN reaches the driver as null, hence "first".
    EXPECT_EQ(driver.calls, (std::vector<std::string>{"open /dev/hidraw7", "set pin 4 first",
                                                      "set pin 255 first", "set pin 5 change"}));

    EXPECT_TRUE(device->HasPin());
    device->Reset();
    // Reset leaves the object without a handle, so the calls below must throw; each has its own
    // message text.
    EXPECT_EQ(device->DevHdl(), nullptr);
    try {
        device->HasPin();
        ADD_FAILURE() << "HasPin without a device";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "error no device assigned");
    }
    try {
        device->SetTimeout(100);
        ADD_FAILURE() << "SetTimeout without a device";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Error no device opened");
    }
    driver.failing = {"/dev/hidraw8"};
    EXPECT_THROW(TFidoDevice::CreateFromPath("/dev/hidraw8", driver), EFidoException);
}

TEST(FidoDevice, ResultsCarryTheLibraryText) {
    const EFidoException error(0x31);
    EXPECT_EQ(error.ErrCode(), 0x31);
    EXPECT_STREQ(error.what(), fido_strerr(0x31));
    // FIDO_OK passes silently, while an error code is turned into an exception.
    EXPECT_NO_THROW(CheckFidoResult(FIDO_OK));
    EXPECT_THROW(CheckFidoResult(FIDO_ERR_INVALID_SIG), EFidoException);
}

}  // namespace cv::fido2_device_test
