/* The public header compiled as C: a host written in C calls both operations. */
#include <korvix_images_checker.h>

#include <stddef.h>

static bool keep_going(void* user_data)
{
    (void)user_data;
    return false;
}

static void count_progress(void* user_data, int32_t percent, uint64_t bytes_processed,
                           const char* name)
{
    (void)percent;
    (void)bytes_processed;
    (void)name;
    ++*(int*)user_data;
}

/* Labels then verifies `scatter_path`; returns the verify result, or the label result
   when labelling fails. Counts progress calls into *progress_calls. */
int c_host_label_and_verify(const char* scatter_path, int* progress_calls)
{
    images_checker_callbacks callbacks = {progress_calls, keep_going, count_progress};
    const int labelled = korvix_images_checker_label(scatter_path, &callbacks);
    if (labelled != KORVIX_IMAGES_CHECKER_OK) {
        return labelled;
    }
    return korvix_images_checker_verify(scatter_path, &callbacks);
}

/* The record's layout is part of the ABI: three pointer-sized fields in this order. */
int c_host_record_layout_ok(void)
{
    return sizeof(images_checker_callbacks) == 3 * sizeof(void*)
           && offsetof(images_checker_callbacks, user_data) == 0
           && offsetof(images_checker_callbacks, is_cancelled) == sizeof(void*)
           && offsetof(images_checker_callbacks, on_progress) == 2 * sizeof(void*);
}

static int answer_256(void* user_data)
{
    (void)user_data;
    return 256;
}

/* A cancellation query whose answer has nonzero bits only above the low 8, as a host
   written in another language may return: the ABI passes it through the bool return. */
images_checker_cancel_fn c_host_cancel_answering_256(void)
{
    return (images_checker_cancel_fn)(void (*)(void))answer_256;
}
