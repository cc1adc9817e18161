#pragma once
// The threads a listener runs on: its I/O contexts, each run by threads of
// its own, and the worker pool on which requests are answered. Both
// listeners start and stop them through this one sequence, whose order
// matters: requests finish while the I/O threads still serve their
// connections, and the contexts go only after what holds their strands.
//
// No completion ends the process: what a handler raises is caught where the
// thread runs its context, reported once, and the thread runs on. The
// handler's own objects, the connection's hold on itself among them, are
// gone by then; a connection whose steps catch for themselves closes
// itself, and this catch is the last line behind them.

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

namespace cv {

// How many threads a listener gets when its options leave it to the machine.
unsigned ProcessorCount() noexcept;

class IoThreads final {
  public:
    // Told what a completion handler raised, on the thread that ran it.
    using FaultReport = std::function<void(std::string_view what)>;

    IoThreads() = default;
    ~IoThreads();
    IoThreads(const IoThreads&) = delete;
    IoThreads& operator=(const IoThreads&) = delete;

    // Makes the contexts, not yet running, so that acceptors can be opened
    // on them: one shared by threadsPerContext threads, or one per thread
    // (concurrency hint 1) so that a connection's handlers all run on one
    // thread without a strand.
    void Prepare(unsigned contexts, unsigned threadsPerContext);
    // Starts the worker pool and the I/O threads; the contexts keep running
    // with nothing queued until ReleaseWork.
    void Run(unsigned workers, FaultReport report = {});

    boost::asio::io_context& Context(std::size_t index = 0) { return *contexts_[index]; }
    // Each context in turn.
    boost::asio::io_context& NextContext() noexcept;
    boost::asio::io_context& Workers() { return *workers_; }

    // Waits for the requests being answered; the I/O threads still run.
    void JoinWorkers();
    // Lets the contexts run out once their queued handlers are through.
    void ReleaseWork() noexcept;
    // Stops the contexts and joins their threads.
    void StopThreads() noexcept;
    // Frees the contexts with whatever is still queued on them, then the
    // pool. Call it after everything made on the contexts is gone.
    void Release() noexcept;

  private:
    using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
    // Runs the context until it stops or runs out of work, whatever its
    // handlers raise.
    void RunContext(boost::asio::io_context& io) const noexcept;
    void Report(std::string_view what) const noexcept;

    std::vector<std::unique_ptr<boost::asio::io_context>> contexts_;
    std::vector<WorkGuard> work_;
    std::atomic<std::size_t> next_{0};
    unsigned threadsPerContext_ = 1;
    std::vector<std::thread> threads_;
    FaultReport report_;
    std::unique_ptr<boost::asio::io_context> workers_;
    std::optional<WorkGuard> workerWork_;
    std::vector<std::thread> workerThreads_;
};

}  // namespace cv
