/*
 * Decides whether one more connection fits and keeps the counts behind that decision. Enter asks
 * WouldRefuse, then either counts the connection or opens a refusal episode. Leave takes one
 * counted connection off and closes the episodes that have room again, so it belongs only to
 * connections Enter admitted.
 */
#include "server/core/connection_quota.h"

namespace cv {

unsigned ConnectionQuota::CountOf(const std::string& address) const noexcept {
    const auto found = byAddress_.find(address);
    return found != byAddress_.end() ? found->second : 0;
}

ConnectionQuota::Refusal ConnectionQuota::WouldRefuse(const std::string& address) const noexcept {
    // The address limit is tested first, so a connection past both limits is refused as Address.
    // With a limit of 2, the third from one address is refused.
    if (perAddress_ != 0 && CountOf(address) >= perAddress_) {
        return Refusal::Address;
    }
    if (total_ != 0 && count_ >= total_) {
        return Refusal::Total;
    }
    return Refusal::None;
}

ConnectionQuota::Admission ConnectionQuota::Enter(const std::string& address) {
    Admission admission;
    admission.refusal = WouldRefuse(address);
    if (admission.refusal == Refusal::Address) {
        admission.firstOfEpisode = refusedAddresses_.insert(address).second;
    } else if (admission.refusal == Refusal::Total) {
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
            // Dropping the entry at zero keeps the map from growing with every address ever seen.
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
