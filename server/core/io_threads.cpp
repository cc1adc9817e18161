#include "server/core/io_threads.h"

#include <algorithm>

namespace cv {

unsigned ProcessorCount() noexcept {
    return std::max(1u, std::thread::hardware_concurrency());
}

IoThreads::~IoThreads() {
    ReleaseWork();
    StopThreads();
    Release();
}

void IoThreads::Prepare(unsigned contexts, unsigned threadsPerContext) {
    threadsPerContext_ = std::max(1u, threadsPerContext);
    const int hint = threadsPerContext_ == 1 ? 1 : BOOST_ASIO_CONCURRENCY_HINT_DEFAULT;
    for (unsigned i = 0; i < std::max(1u, contexts); ++i) {
        contexts_.push_back(std::make_unique<boost::asio::io_context>(hint));
    }
}

void IoThreads::Run(unsigned workers) {
    workers_ = std::make_unique<boost::asio::thread_pool>(workers);
    for (const auto& context : contexts_) {
        work_.push_back(boost::asio::make_work_guard(*context));
        for (unsigned i = 0; i < threadsPerContext_; ++i) {
            threads_.emplace_back([&io = *context] { io.run(); });
        }
    }
}

boost::asio::io_context& IoThreads::NextContext() noexcept {
    return *contexts_[next_.fetch_add(1, std::memory_order_relaxed) % contexts_.size()];
}

void IoThreads::JoinWorkers() {
    if (workers_ != nullptr) {
        workers_->join();
    }
}

void IoThreads::ReleaseWork() noexcept {
    work_.clear();
}

void IoThreads::StopThreads() noexcept {
    for (const auto& context : contexts_) {
        context->stop();
    }
    for (auto& thread : threads_) {
        thread.join();
    }
    threads_.clear();
}

void IoThreads::Release() noexcept {
    contexts_.clear();
    workers_.reset();
}

}  // namespace cv
