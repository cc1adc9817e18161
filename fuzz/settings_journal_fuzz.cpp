// Feeds arbitrary bytes to the reader of the settings journal's records, as
// a start applies them over the settings file: here settings of an account,
// a group, a database, a tenant and a provider (record_stores.h). What must
// hold: a record that is not one is refused with the system's exception, and
// one that is taken leaves a storage the server could go on with.
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/model/server_settings_storage.h"
#include "platform/exceptions.h"
#include "record_stores.h"
#include "server/store/commit/settings_changes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    cv::TCRVServerSettingsStorage storage;
    cv::fuzz::FillSmallStorage(storage);
    try {
        cv::SettingsChanges::Apply(storage, std::span(data, size));
    } catch (const cv::Exception&) {
    }
    return 0;
}
