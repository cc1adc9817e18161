/*
 * Runs a listener's I/O contexts and its worker pool through one cycle: Prepare, Run, JoinWorkers,
 * ReleaseWork, StopThreads, Release. Work guards keep run() from returning while a queue is empty,
 * and dropping them lets the threads finish. The destructor skips JoinWorkers, so requests still
 * queued for unjoined workers are dropped.
 */
#include "server/core/io_threads.h"

#include <algorithm>
#include <exception>

#include "server/core/contained.h"

namespace cv {

unsigned ProcessorCount() noexcept {
    // hardware_concurrency may return 0 when the count is unknown.
    return std::max(1u, std::thread::hardware_concurrency());
}

IoThreads::~IoThreads() {
    ReleaseWork();
    StopThreads();
    Release();
}

void IoThreads::Prepare(unsigned contexts, unsigned threadsPerContext) {
    threadsPerContext_ = std::max(1u, threadsPerContext);
    // Hint 1 promises Asio that a single thread runs the context, so it must not be given when
    // several do.
    const int hint = threadsPerContext_ == 1 ? 1 : BOOST_ASIO_CONCURRENCY_HINT_DEFAULT;
    for (unsigned i = 0; i < std::max(1u, contexts); ++i) {
        contexts_.push_back(std::make_unique<boost::asio::io_context>(hint));
    }
}

void IoThreads::Run(unsigned workers, FaultReport report) {
    // Set before the first thread starts, because the threads read it without a lock.
    report_ = std::move(report);
    workers_ = std::make_unique<boost::asio::io_context>();
    workerWork_.emplace(boost::asio::make_work_guard(*workers_));
    for (unsigned i = 0; i < std::max(1u, workers); ++i) {
        workerThreads_.emplace_back([this] { RunContext(*workers_); });
    }
    for (const auto& context : contexts_) {
        // The guard comes before the threads; otherwise run() could return at once on an empty
        // context.
        work_.push_back(boost::asio::make_work_guard(*context));
        for (unsigned i = 0; i < threadsPerContext_; ++i) {
            threads_.emplace_back([this, &io = *context] { RunContext(io); });
        }
    }
}

void IoThreads::RunContext(boost::asio::io_context& io) const noexcept {
    // After a handler raised, the context runs on without a restart.
    for (bool ended = false; !ended;) {
        RunContained(
            [&] {
                io.run();
                // Reached only when run() returns normally; a throw skips it and the loop calls
                // run() again.
                ended = true;
            },
            [this](std::string_view what) { Report(what); });
    }
}

void IoThreads::Report(std::string_view what) const noexcept {
    if (!report_) {
        return;
    }
    try {
        report_(what);
    } catch (...) {
    }
}

boost::asio::io_context& IoThreads::NextContext() noexcept {
    // Three contexts are handed out as 0, 1, 2, 0. Prepare must have run, since an empty list
    // would divide by zero.
    return *contexts_[next_.fetch_add(1, std::memory_order_relaxed) % contexts_.size()];
}

void IoThreads::JoinWorkers() {
    // The workers run out once the requests queued are answered.
    workerWork_.reset();
    for (auto& thread : workerThreads_) {
        thread.join();
    }
    // The empty list tells StopThreads that the pool is already finished.
    workerThreads_.clear();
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
    // Workers not joined yet drop what is still queued for them.
    if (!workerThreads_.empty()) {
        workers_->stop();
        for (auto& thread : workerThreads_) {
            thread.join();
        }
        workerThreads_.clear();
    }
}

void IoThreads::Release() noexcept {
    contexts_.clear();
    // The guard refers to the pool's context, so it goes first.
    workerWork_.reset();
    workers_.reset();
}

}  // namespace cv
