// Error containment of the exported functions: no exception crosses into C.
#pragma once

#include "boundary/path_conversion.hpp"
#include "common/message.hpp"
#include "common/texts.hpp"

#include <korvix_images_checker.h>

#include <boost/filesystem/path.hpp>

#include <exception>
#include <optional>
#include <string>
#include <utility>

namespace kic {

constexpr const char* UNKNOWN_ERROR_MESSAGE = "Unknown error";

// Runs `operation` and returns its result code. An exception ends the call with
// RESULT_FAILED and its text on standard output; the operation's own objects have been
// released by then, which closes (and flushes) a partial manifest.
template <typename Operation>
int guarded_call(Operation&& operation) noexcept
{
    try {
        return std::forward<Operation>(operation)();
    } catch (const std::exception& error) {
        write_message(error.what());
    } catch (...) {
        write_message(UNKNOWN_ERROR_MESSAGE);
    }
    return RESULT_FAILED;
}

using scatter_operation = int (*)(const boost::filesystem::path& scatter_path,
                                  const images_checker_callbacks* callbacks);

// The body of both exported functions: the UTF-8 path becomes the scatter path inside the
// guarded region. A null path is a missing one, and so is a path that the ANSI code page
// cannot spell exactly: it names no file that the narrow file APIs could reach.
inline int run_exported(const char* path, const images_checker_callbacks* callbacks,
                        scatter_operation operation) noexcept
{
    if (path == nullptr) {
        return RESULT_NOT_FOUND;
    }
    return guarded_call([&] {
        const std::optional<std::string> scatter_path = utf8_to_code_page(path, CODE_PAGE_ANSI);
        if (!scatter_path) {
            return RESULT_NOT_FOUND;
        }
        return operation(boost::filesystem::path(*scatter_path), callbacks);
    });
}

}  // namespace kic
