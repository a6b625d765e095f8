// Pages of memory with chosen protections, to hand the exports pointers they cannot fully use.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <stdexcept>

class GuardedPages {
public:
    // The page size comes from sysconf, and all count pages start readable and writable.
    explicit GuardedPages(std::size_t count) : count_(count), size_(static_cast<std::size_t>(sysconf(_SC_PAGESIZE)))
    {
        void* base = mmap(nullptr, count_ * size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED)
            throw std::runtime_error("mmap failed");
        base_ = static_cast<char*>(base);
    }
    // Unmaps the whole range whatever protections were set on it.
    ~GuardedPages() { munmap(base_, count_ * size_); }
    GuardedPages(const GuardedPages&) = delete;
    GuardedPages& operator=(const GuardedPages&) = delete;

    // The mprotect result is ignored. For example, protect(1, PROT_NONE) with 4096-byte pages
    // makes any access to bytes 4096 through 8191 fault.
    void protect(std::size_t page, int protection) { mprotect(page_(page), size_, protection); }
    // `bytes` before the end of page `page`.
    char* endOf(std::size_t page, std::size_t bytes) { return page_(page) + size_ - bytes; }
    // Paired with endOf: endOf(0, 6) is base + 4090, so a 6-byte object ends exactly at the
    // boundary of the next page.
    char* start(std::size_t page) { return page_(page); }
    std::size_t pageSize() const { return size_; }

private:
    char* page_(std::size_t page) { return base_ + page * size_; }

    std::size_t count_;
    std::size_t size_;
    char* base_ = nullptr;
};
