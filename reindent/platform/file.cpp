// The File owner's moves, the same on every platform; closing is the
// platform's (reset, in its source file).
#include "reindent/platform.h"

#include <cerrno>

#include <utility>

namespace reindent::platform {

// Closes an owned handle without reporting a failure; a caller that must know whether closing
// succeeded calls close first.
File::~File()
{
    reset();
}

// The source is left like a default File, handle -1 and not owned, so its destructor closes
// nothing and the handle keeps a single owner.
File::File(File &&other) noexcept
    : handle_(std::exchange(other.handle_, -1)),
      owned_(std::exchange(other.owned_, false)),
      at_offsets_(std::exchange(other.at_offsets_, false)),
      position_(std::exchange(other.position_, 0))
{
}

File &File::operator=(File &&other) noexcept
{
    // Without this test a self-move would close the handle in reset and then keep nothing.
    if (this != &other) {
        reset();
        handle_ = std::exchange(other.handle_, -1);
        owned_ = std::exchange(other.owned_, false);
        at_offsets_ = std::exchange(other.at_offsets_, false);
        position_ = std::exchange(other.position_, 0);
    }
    return *this;
}

File File::adopt(std::intptr_t handle, bool owned, bool at_offsets)
{
    File file;
    file.handle_ = handle;
    file.owned_ = owned;
    file.at_offsets_ = at_offsets;
    return file;
}

int errno_value(const std::error_code &error)
{
    const std::error_condition condition = error.default_error_condition();
    if (condition.category() != std::generic_category() || condition.value() == 0) {
        return EIO;
    }
#if defined(_WIN32)
    // The C runtime names only its own values, to EILSEQ; past them (the
    // POSIX ones MinGW-w64 adds, such as EOVERFLOW for ERROR_MORE_DATA) it
    // says "Unknown error".
    if (condition.value() > EILSEQ) {
        return EIO;
    }
#endif
    return condition.value();
}

} // namespace reindent::platform
