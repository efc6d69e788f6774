// Calls into the caller's callback record; a null record or field omits the call.
#include "checksum/callbacks.hpp"

namespace kic {

void report_progress(const images_checker_callbacks* callbacks, std::int32_t percent,
                     std::uint64_t bytes_processed, const std::string& name)
{
    if (callbacks != nullptr && callbacks->on_progress != nullptr) {
        callbacks->on_progress(callbacks->user_data, percent, bytes_processed, name.c_str());
    }
}

bool cancel_requested(const images_checker_callbacks* callbacks)
{
    return callbacks != nullptr && callbacks->is_cancelled != nullptr
           && callbacks->is_cancelled(callbacks->user_data);
}

}  // namespace kic
