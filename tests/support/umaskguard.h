#pragma once
// Sets the process's umask for the lifetime of the guard, so that the modes
// of new files are known whatever the test runner's umask is.

#include <sys/stat.h>

namespace vorntest {

class UmaskGuard
{
public:
    explicit UmaskGuard(mode_t mask)
        : m_saved(::umask(mask))
    {
    }
    ~UmaskGuard() { ::umask(m_saved); }
    UmaskGuard(const UmaskGuard &) = delete;
    UmaskGuard &operator=(const UmaskGuard &) = delete;

private:
    mode_t m_saved;
};

} // namespace vorntest
