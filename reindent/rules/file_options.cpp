// The options a file's .editorconfig files give (sqlindent_options_for_path
// in <reindent/rules.h>), for the editors that load the rules at run time
// and have no .editorconfig reading of their own: read as sqlindent and the
// language server read them.
#include <reindent/rules.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include <reindent/settings.h>

extern "C" int32_t sqlindent_options_for_path(const char *path, sqlindent_options *options,
                                              char *error, int64_t error_size)
{
    if (error != nullptr && error_size > 0) {
        error[0] = '\0';
    }
    if (path == nullptr || options == nullptr) {
        return SQLINDENT_BAD_OPTIONS;
    }
    // What the editor has is what its request would ask for: the files win
    // over it, as they do in the server.
    reindent::GivenIndentation requested;
    reindent::indentation_from(*options, requested);
    reindent::Indentation found;
    std::string reason;
    try {
        if (!reindent::resolve_indentation(path, {}, requested, found, reason)) {
            if (error != nullptr && error_size > 0) {
                const std::size_t size =
                    std::min(reason.size(), static_cast<std::size_t>(error_size - 1));
                std::memcpy(error, reason.data(), size);
                error[size] = '\0';
            }
            return SQLINDENT_BAD_FILE;
        }
    } catch (const std::bad_alloc &) {
        return SQLINDENT_NO_MEMORY;
    }
    *options = reindent::options_from(found);
    return SQLINDENT_OK;
}
