#pragma once
// Keeps a short-lived whole copy of a store (a fold builds one from the file
// and the journal's records) out of the heap that the live store and the
// requests use. Where the program allocates through jemalloc, the thread's
// allocations go to an arena that only such copies use while the scope
// lasts, and when the scope ends that arena's free pages go back to the
// system at once. The copy's pages then leave as a few large runs, one
// step of the thread that made them; left to the allocator's decay, they
// went back run by run over the next seconds, and each return stopped every
// thread of the process for a moment, the changers among them. Elsewhere
// (the C library's allocator, the sanitizers') the scope does nothing.

namespace cv {

class CopyArenaScope {
  public:
    CopyArenaScope() noexcept;
    ~CopyArenaScope();
    CopyArenaScope(const CopyArenaScope&) = delete;
    CopyArenaScope& operator=(const CopyArenaScope&) = delete;

  private:
    unsigned previous_ = 0;
    bool bound_ = false;
};

}  // namespace cv
