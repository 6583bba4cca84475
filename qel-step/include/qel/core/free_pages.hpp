// Returning freed memory to the system between the steps of a conversion.
#pragma once

namespace qel {

// Hands back to the system the whole free pages the C library's allocator keeps
// for reuse, in every arena (glibc; a no-op elsewhere). Freed memory otherwise
// stays resident, and a later peak of a conversion adds to it instead of
// reusing it. Costs one walk of the allocator's free lists.
void return_free_pages() noexcept;

// As return_free_pages, unless this thread last handed pages back through this
// function less than 300 ms ago; whether it did so now. The walk costs a system
// call per free run, and the pages it hands back fault in again when the next
// step allocates: a conversion of many short steps pays that at every step,
// while a step as long as the gap still hands back what it freed.
// Nothing is handed back either while a KeepFreePages lives on this thread.
bool return_free_pages_unless_recent() noexcept;

// While one lives, return_free_pages_unless_recent keeps this thread's free
// pages: a pass that makes and drops model-sized tables again and again would
// otherwise fault them in anew after every hand-back. The next call after it
// ends hands them back.
class KeepFreePages {
public:
    KeepFreePages() noexcept;
    ~KeepFreePages();
    KeepFreePages(const KeepFreePages&) = delete;
    KeepFreePages& operator=(const KeepFreePages&) = delete;

private:
    bool before_;
};

}  // namespace qel
