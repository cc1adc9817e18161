#include "server/core/connection_quota.h"

namespace cv {

ConnectionQuota::Admission ConnectionQuota::Enter(const std::string& address) {
    Admission admission;
    const auto found = byAddress_.find(address);
    const unsigned fromAddress = found != byAddress_.end() ? found->second : 0;
    if (perAddress_ != 0 && fromAddress >= perAddress_) {
        admission.refusal = Refusal::Address;
        admission.firstOfEpisode = refusedAddresses_.insert(address).second;
    } else if (total_ != 0 && count_ >= total_) {
        admission.refusal = Refusal::Total;
        admission.firstOfEpisode = !refusingTotal_;
        refusingTotal_ = true;
    } else {
        ++byAddress_[address];
        ++count_;
    }
    return admission;
}

void ConnectionQuota::Leave(const std::string& address) noexcept {
    unsigned left = 0;
    if (const auto found = byAddress_.find(address); found != byAddress_.end()) {
        left = --found->second;
        if (left == 0) {
            byAddress_.erase(found);
        }
    }
    if (left < perAddress_) {
        refusedAddresses_.erase(address);
    }
    if (count_ != 0) {
        --count_;
    }
    if (count_ < total_) {
        refusingTotal_ = false;
    }
}

void ConnectionQuota::Clear() noexcept {
    byAddress_.clear();
    count_ = 0;
    refusedAddresses_.clear();
    refusingTotal_ = false;
}

}  // namespace cv
